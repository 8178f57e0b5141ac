// Running code and programs in a child process, for behaviour that ends the process or
// whose output on the standard streams has to be checked exactly.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zimro_test {

struct ChildResult {
  std::string out;     // everything the child wrote to standard output
  std::string err;     // everything the child wrote to standard error
  int exit_status;     // the exit status, or -1 when the child was killed by a signal
  int signal;          // the signal that ended the child, or 0
};

// Runs `body` in a forked child whose standard output and error are pipes; the child
// exits with status 0 when `body` returns.
ChildResult run_in_child(const std::function<void()>& body);

// Runs a program (argv[0] is its path) with the given standard input.
ChildResult run_program(const std::vector<std::string>& argv, const std::string& input = "");

// Runs the program at `path` with exactly `argv` as its argument vector, which need not
// start with the program's path and may be empty (a start without a zeroth argument).
ChildResult run_program_as(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& input = "");

// Path of a fixture built from tests/fixtures.
std::string fixture(const std::string& name);

// Path of a file built into the build tree (a program, a helper).
std::string built(const std::string& relative_path);

}  // namespace zimro_test
