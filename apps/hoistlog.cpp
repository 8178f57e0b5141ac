// hoistlog: lifts every instruction of a versioned execution trace, optionally hanging
// the recorded operand values on the lifted blocks and printing the lifted statements.

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scanlog.h"

namespace {

const std::string help_message =
    "Usage: scanlog [options]\n"
    " -t <trace_file> : read in a trace\n"
    " -o <offset> : skip the first <offset> instructions (for large traces)\n"
    " -a : add context info as attribute\n"
    " -p : print the produced trace on stdout\n"
    " -h : display this help message\n";

const option long_options[] = {
    {"trace", required_argument, nullptr, 't'},
    {"offset", required_argument, nullptr, 'o'},
    {"attribute", no_argument, nullptr, 'a'},
    {"print", no_argument, nullptr, 'p'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

void help() { std::fputs(help_message.c_str(), stdout); }

void Usage(const char* progname) {
  std::fprintf(stderr, "Invalid options for %s!\n", progname);
  help();
}

// Output cut short by a full disk or a closed pipe must not end as a success.
int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("hoistlog: cannot write to standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    help();
    return finish_output();
  }
  std::string trace_file;
  long offset = 0;
  bool print = false;
  bool attribute = false;
  int option;
  while (static_cast<signed char>(option = getopt_long(argc, argv, "ahpt:o:", long_options, nullptr)) > 0) {
    switch (option) {
      case 't': trace_file = optarg; break;
      case 'o': offset = std::strtol(optarg, nullptr, 10); break;
      case 'a': attribute = true; break;
      case 'p': print = true; break;
      case 'h':
        help();
        return finish_output();
      default:
        Usage(argv[0]);
        return -1;
    }
  }
  // One further argument is accepted and has no effect.
  std::string positional;
  if (optind < argc) positional = argv[optind++];
  if (optind < argc) {
    Usage(argv[0]);
    return -1;
  }
  read_trace_from_file(trace_file, static_cast<uint64_t>(static_cast<int64_t>(offset)), 0, print,
                       attribute, false);
  return finish_output();
}
