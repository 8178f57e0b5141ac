// Writes a versioned trace whose entries are the instructions of an executable's code
// sections in order, as if each had run once, without operands: the input of hoistlog's
// benchmark and of the sample run. Prints the number of entries written.
//
//   trace_of_image [-v 40|41|50] [-n MAX] EXECUTABLE TRACE

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_insns.h"
#include "trace_writer.h"

namespace {

[[noreturn]] void usage() {
  std::fputs("usage: trace_of_image [-v 40|41|50] [-n MAX] EXECUTABLE TRACE\n", stderr);
  std::exit(2);
}

unsigned long number_argument(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0') usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long version = 41;
  size_t limit = SIZE_MAX;
  for (int option; (option = getopt(argc, argv, "v:n:")) != -1;) {
    switch (option) {
      case 'v': version = number_argument(optarg); break;
      case 'n': limit = number_argument(optarg); break;
      default: usage();
    }
  }
  if (argc - optind != 2 || (version != 40 && version != 41 && version != 50)) usage();
  const auto entries = zimro_trace::code_instructions(argv[optind], limit);
  if (entries.empty()) {
    std::fprintf(stderr, "trace_of_image: no instructions in %s\n", argv[optind]);
    return 1;
  }
  const std::string trace = zimro_trace::make_trace(static_cast<uint32_t>(version), entries);
  if (!zimro_trace::write_file(argv[optind + 1], trace)) {
    std::fprintf(stderr, "trace_of_image: cannot write %s\n", argv[optind + 1]);
    return 1;
  }
  std::printf("%zu\n", entries.size());
  return 0;
}
