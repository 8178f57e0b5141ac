// What every fuzz target needs: the input as a file the library can open, and the freeing
// of everything a run made, so that the sanitizer's leak check sees only real leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Runs body; false when it called exit, which the readers do on trace contents they
// refuse. The fuzz targets that use it are linked with --wrap=exit, so that such a stop
// returns here instead of ending the run. What the body held then stays allocated, as it
// would at a real exit: the leak check is off while the body runs (so run the paths that
// cannot exit outside it), and the files it opened are closed after such a stop. Once
// the sanitizer's heap has grown to a gibibyte, the process ends with status 0, as a job
// of `-fork` ends; the fuzzer starts another.
bool returns_without_exit(const std::function<void()>& body);

// VEX's listings and diagnostics go to standard output, the library's warnings to standard
// error: thousands of lines a second that would only slow a run down. Standard error
// stays for the sanitizers' reports.
void silence_standard_output();

}  // namespace zimro_fuzz
