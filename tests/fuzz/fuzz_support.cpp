#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIMRO_HAVE_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZIMRO_HAVE_LSAN 1
#endif
#ifdef ZIMRO_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
// The sanitizer's runtime has them in both compilers; GCC ships no header for them.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_heap_size();
#endif

namespace {

// Where an intercepted exit returns to; null outside returns_without_exit.
std::jmp_buf* exit_return = nullptr;

void disable_leak_check() {
#ifdef ZIMRO_HAVE_LSAN
  __lsan_disable();
#endif
}

void enable_leak_check() {
#ifdef ZIMRO_HAVE_LSAN
  __lsan_enable();
#endif
}

// How much address space the sanitizer's heap may hold in one process. What stopped
// readings held stays allocated (a stopped frame reading can hold a mebibyte of operand
// values), and the heap keeps the room of freed blocks for blocks of their size; a
// 32-bit worker ran out of address space with well below 2 GiB of its heap in use.
constexpr size_t max_heap_size = size_t{1} << 30;

// A process whose heap has grown that far ends as a fuzzing job ends when its time is
// up (status 0, none of the exit handlers that would take it for a target's fault); run
// with -fork, the fuzzer starts a fresh one and goes on.
void end_when_heap_is_spent() {
#ifdef ZIMRO_HAVE_LSAN
  if (__sanitizer_get_heap_size() < max_heap_size) return;
  std::fprintf(stderr,
               "fuzz: the heap holds %zu bytes, %zu of them in use, after readings stopped by exit; "
               "this process ends\n",
               __sanitizer_get_heap_size(), __sanitizer_get_current_allocated_bytes());
  _exit(0);
#endif
}

std::set<int> open_descriptors() {
  std::set<int> fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) fds.insert(fd);
  }
  return fds;
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (exit_return != nullptr) std::longjmp(*exit_return, 1);
  __real_exit(status);
}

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

bool returns_without_exit(const std::function<void()>& body) {
  const std::set<int> open_before = open_descriptors();
  std::jmp_buf stopped;
  disable_leak_check();
  bool returned = true;
  if (setjmp(stopped) == 0) {
    exit_return = &stopped;
    body();
  } else {
    returned = false;
  }
  exit_return = nullptr;
  enable_leak_check();
  if (!returned) {
    for (int fd : open_descriptors()) {
      if (open_before.count(fd) == 0) close(fd);
    }
  }
  end_when_heap_is_spent();
  return returned;
}

void silence_standard_output() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace zimro_fuzz
