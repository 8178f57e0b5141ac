// Files of one test process alone: test programs run in parallel, and several builds of
// the tree may run side by side.
#pragma once

#include <string>

namespace zimro_test {

// A path in the test's temporary directory that no other process uses.
std::string temp_path(const std::string& name);

}  // namespace zimro_test
