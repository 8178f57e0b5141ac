/*
 * Builds paths from the current process id, so a forked child's differ.
 */
#include "temp_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zimro_test {

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "zimro_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace zimro_test
