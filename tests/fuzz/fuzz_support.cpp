#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zimro_fuzz {

InputFile::InputFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  for (size_t done = 0; done < size;) {
    const ssize_t written = write(fd_, data + done, size - done);
    if (written <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<size_t>(written);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

InputFile::~InputFile() { close(fd_); }

void free_blocks(qev_blocks_t& blocks) {
  for (qev_block_t* block : blocks) {
    if (block->qev_ir != nullptr) {
      for (Stmt* stmt : *block->qev_ir) Stmt::destroy(stmt);
      delete block->qev_ir;
    }
    delete block;
  }
  blocks.clear();
}

void silence_standard_output() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace zimro_fuzz
