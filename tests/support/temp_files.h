// Files of one test process alone: test programs run in parallel, and several builds of
// the tree may run side by side.
#pragma once

#include <string>
#include <vector>

namespace zimro_test {

// A path in the test's temporary directory that no other process uses.
std::string temp_path(const std::string& name);

// A path that names no ordinary file, and what it names.
struct NotAFile {
  std::string kind;
  std::string path;
};

// One of each kind of path that the programs refuse to read: a FIFO, a directory and a
// socket made in the test's temporary directory, and the character device /dev/zero.
std::vector<NotAFile> paths_of_no_regular_file();

}  // namespace zimro_test
