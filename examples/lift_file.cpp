// Lifts every instruction in the code sections of an executable and prints the blocks as
// `dumpil FILE 2` lists them; then frees all that the lifting made.

#include <cstdio>

#include "asm_program.h"
#include "irtoir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lift_file EXECUTABLE\n", stderr);
    return 2;
  }
  asm_program_t* prog = zimro_open_file(argv[1]);
  if (prog == nullptr) {
    std::fprintf(stderr, "lift_file: cannot open %s\n", argv[1]);
    return 1;
  }
  qev_blocks_t blocks = generate_vex_ir(prog);
  int status = 0;
  try {
    blocks = generate_qev_ir(prog, blocks);
  } catch (const char* text) {
    // The failing block and those after it stay without statements.
    std::fprintf(stderr, "lift_file: %s: %s\n", argv[1], text);
    status = 1;
  }
  for (qev_block_t* block : blocks) {
    std::printf("  {\n   // %s\n", insn_text_of(prog, block));
    if (block->qev_ir != nullptr) {
      // An image's statements carry no operand values (attributes.cv): only traces do.
      for (Stmt* stmt : *block->qev_ir) {
        std::printf("     %s\n", stmt->tostring().c_str());
        Stmt::destroy(stmt);
      }
      delete block->qev_ir;
    }
    std::puts("  }");
    delete block;
  }
  // The superblocks, in the VEX arena, and the kept assembly texts go with the image.
  zimro_close(prog);
  return status;
}
