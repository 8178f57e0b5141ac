#include "ir_printer.h"

#include <cassert>
#include <cstdio>
#include <string>

namespace {

// Appends one block's brace group to `text`; a block that could not be lifted has no
// statements in it.
void append_block(asm_program_t* prog, const qev_block_t* block, std::string& text) {
  text += "  {\n   // ";
  text += zimro_string_of_insn(prog, block->inst);
  text += '\n';
  if (block->qev_ir == nullptr) {
    text += "  }\n";
    return;
  }
  for (Stmt* stmt : *block->qev_ir) {
    text += "     ";
    text += stmt->tostring();
    text += '\n';
  }
  text += "  }\n";
}

}  // namespace

void print_qev_ir(asm_program_t* prog, qev_blocks_t blocks) {
  // One write per block: a whole libc lists several hundred thousand blocks and millions
  // of statements.
  std::string text;
  for (const qev_block_t* block : blocks) {
    assert(block);
    text.clear();
    append_block(prog, block, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}
