/*
 * Runs a function or a program in a forked child with its standard streams on pipes, and collects
 * output, errors and how it ended. The parent writes the whole input, closes that pipe, drains
 * both outputs and only then waits. Input is thus sent before any output is read, so a child that
 * answers early must not fill its output pipe.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zimro_test {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
};

// Reads both pipes until both are closed, so that neither child stream can fill up and
// block the child while the other is being drained.
void drain(int out_fd, int err_fd, ChildResult& result) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, since a closed pipe may report POLLHUP without POLLIN; the read then
      // returns 0 and ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream needs no other bookkeeping.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

void wait_for(pid_t pid, ChildResult& result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

ChildResult run(const std::function<void()>& in_child, const std::string& input) {
  // Text still buffered at the fork would be duplicated and printed by the child as well.
  std::fflush(nullptr);
  Pipe out, err, in;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in.read_end, 0);
    dup2(out.write_end, 1);
    dup2(err.write_end, 2);
    // The child's own copy of the input's write end would keep it from ever seeing end of input.
    for (int fd : {in.read_end, in.write_end, out.read_end, out.write_end, err.read_end, err.write_end})
      close(fd);
    in_child();
    std::fflush(nullptr);
    // Leaves without running the exit handlers and static destructors inherited from the parent.
    _exit(0);
  }
  // While the parent held the write ends, drain would never see end of file.
  close(in.read_end);
  close(out.write_end);
  close(err.write_end);
  // The child may exit before it reads its input; a broken pipe is then no error here.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in.write_end, input.data(), input.size());
    (void)ignored;
  }
  close(in.write_end);
  ChildResult result{};
  drain(out.read_end, err.read_end, result);
  wait_for(pid, result);
  return result;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body) { return run(body, ""); }

ChildResult run_program(const std::vector<std::string>& argv, const std::string& input) {
  return run_program_as(argv[0], argv, input);
}

ChildResult run_program_as(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& input) {
  return run(
      [&path, &argv] {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(path.c_str(), args.data());
        std::perror(path.c_str());
        // Reached only if execv failed; 127 is what shells report for a command not found.
        _exit(127);
      },
      input);
}

std::string fixture(const std::string& name) { return std::string(ZIMRO_FIXTURE_DIR) + "/" + name; }

std::string built(const std::string& relative_path) {
  return std::string(ZIMRO_BINARY_DIR) + "/" + relative_path;
}

}  // namespace zimro_test
