#include "ir_printer.h"

#include <cassert>
#include <cstdio>

namespace {

// Appends one block's brace group to `text`; a block that could not be lifted has no
// statements in it.
void append_block(asm_program_t* prog, const qev_block_t* block, IrText& text) {
  text += "  {\n   // ";
  text += insn_text_of(prog, block);
  text += '\n';
  if (block->qev_ir == nullptr) {
    text += "  }\n";
    return;
  }
  for (const Stmt* stmt : *block->qev_ir) {
    text += "     ";
    Stmt::append_text(stmt, text);
    text += '\n';
  }
  text += "  }\n";
}

// The listing is written in large pieces: a whole libc lists several hundred thousand
// blocks and millions of statements.
constexpr size_t write_at = size_t(1) << 20;

void write_text(IrText& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  text.clear();
}

}  // namespace

void print_qev_ir(asm_program_t* prog, qev_blocks_t blocks) {
  IrText text;
  text.reserve(2 * write_at);
  for (const qev_block_t* block : blocks) {
    assert(block);
    append_block(prog, block, text);
    if (text.size() >= write_at) write_text(text);
  }
  write_text(text);
}
