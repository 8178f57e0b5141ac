#include "capture.h"

#include <unistd.h>

#include <cstdio>

namespace zimro_test {

std::string captured_stdout(const std::function<void()>& body) {
  std::fflush(stdout);
  int saved = dup(1);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  std::rewind(capture);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, capture)) > 0) text.append(chunk, n);
  std::fclose(capture);
  return text;
}

std::string listing(const IRSB* bb) {
  return captured_stdout([bb] { ppIRSB(bb); });
}

}  // namespace zimro_test
