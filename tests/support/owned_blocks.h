// Freeing lifted blocks as their owner must: the statements, the operand values hung on
// them (which freeing a statement leaves alone), the statement vectors and the blocks.
#pragma once

#include "irtoir.h"

namespace zimro_test {

// Frees every block and empties the vector.
void free_blocks(qev_blocks_t& blocks);

// The same for a vector the trace driver made, and the vector itself; null is nothing.
void free_blocks(qev_blocks_t* blocks);

}  // namespace zimro_test
