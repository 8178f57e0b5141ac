// Helpers of the tests that lift hand-made VEX IR.
#pragma once

#include <functional>
#include <string>

#include "irtoir.h"

namespace zimro_test {

// A superblock to hang hand-made statements and expressions on; VEX is set up first, since
// it allocates the superblock.
IRSB* empty_superblock();

// The text that `body` throws, or "(nothing thrown)".
std::string thrown_by(const std::function<void()>& body);

}  // namespace zimro_test
