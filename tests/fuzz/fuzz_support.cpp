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
// The sanitizer's runtime has it in both compilers; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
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

// What stopped readings may leave behind in one process before it ends: a stopped frame
// reading can hold a mebibyte of operand values, and a 32-bit worker has little more
// than 2 GiB to give.
constexpr size_t max_left_by_stops = size_t{1} << 30;

// A process that gathered that much of what stopped readings held ends as a fuzzing job
// ends when its time is up (status 0, none of the exit handlers that would take it for
// a target's fault); run with -fork, the fuzzer starts a fresh one and goes on.
void end_when_stops_left_too_much() {
#ifdef ZIMRO_HAVE_LSAN
  if (__sanitizer_get_current_allocated_bytes() < max_left_by_stops) return;
  std::fprintf(stderr, "fuzz: readings stopped by exit left %zu bytes allocated; this process ends\n",
               __sanitizer_get_current_allocated_bytes());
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
    end_when_stops_left_too_much();
  }
  return returned;
}

void silence_standard_output() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace zimro_fuzz
