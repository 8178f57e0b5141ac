/*
 * Captures a stream by pointing its descriptor at a temporary file while the body runs, then
 * restores the descriptor and reads the file back from its start.
 */
#include "capture.h"

#include <unistd.h>

#include <cstdio>

namespace zimro_test {

namespace {

std::string captured(FILE* stream, const std::function<void()>& body) {
  const int fd = fileno(stream);
  // Text buffered earlier must leave first, or it would land in the capture.
  std::fflush(stream);
  int saved = dup(fd);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), fd);
  body();
  // The body's buffered text must reach the temporary file before the descriptor switches back.
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::string text;
  std::rewind(capture);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, capture)) > 0) text.append(chunk, n);
  std::fclose(capture);
  return text;
}

}  // namespace

std::string captured_stdout(const std::function<void()>& body) { return captured(stdout, body); }

std::string captured_stderr(const std::function<void()>& body) { return captured(stderr, body); }

std::string listing(const IRSB* bb) {
  return captured_stdout([bb] { ppIRSB(bb); });
}

}  // namespace zimro_test
