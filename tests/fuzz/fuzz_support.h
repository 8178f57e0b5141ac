// What every fuzz target needs: the input as a file the library can open, and the freeing
// of everything a run made, so that the sanitizer's leak check sees only real leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "irtoir.h"

namespace zimro_fuzz {

// The bytes as an anonymous in-memory file; path() names it for the library's readers.
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Frees the blocks, their statements and their vectors.
void free_blocks(qev_blocks_t& blocks);

// VEX's listings and diagnostics go to standard output, the library's warnings to standard
// error: thousands of lines a second that would only slow a run down. Standard error
// stays for the sanitizers' reports.
void silence_standard_output();

}  // namespace zimro_fuzz
