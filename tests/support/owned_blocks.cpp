/*
 * Frees lifted blocks from the inside out: operand values go before the statement that points to
 * them, and statements before their vector. A block listed twice would be freed twice.
 */
#include "owned_blocks.h"

#include "stmt.h"

namespace zimro_test {

void free_blocks(qev_blocks_t& blocks) {
  for (qev_block_t* block : blocks) {
    if (block->qev_ir != nullptr) {
      for (Stmt* stmt : *block->qev_ir) {
        if (conc_map_vec* values = stmt->attributes.cv) {
          for (ConcPair* value : *values) delete value;
          delete values;
        }
        Stmt::destroy(stmt);
      }
      delete block->qev_ir;
    }
    delete block;
  }
  blocks.clear();
}

void free_blocks(qev_blocks_t* blocks) {
  if (blocks == nullptr) return;
  free_blocks(*blocks);
  delete blocks;
}

}  // namespace zimro_test
