// Lifting of VEX IR into the library's IR: the unit of work, the block drivers that
// have VEX translate instructions, the block lifting, and the library's settings.
#pragma once

#include <vector>

// VEX's headers carry no C++ linkage guards of their own.
extern "C" {
#include <libvex.h>
#include <libvex_ir.h>
}

#include "asm_program.h"
#include "common.h"
#include "exp.h"
#include "stmt.h"

// One machine instruction in translation. The block owns its statement vector and the
// statements in it; the superblock belongs to the VEX IR arena.
typedef struct qev_block_s {
  address_t inst;
  IRSB* vex_ir;
  std::vector<Stmt*>* qev_ir;
  // The instruction's assembly text as the walk over an image read it, kept in the
  // image's memory; null in blocks made otherwise (see insn_text_of).
  const char* asm_text = nullptr;
} qev_block_t;

// The block's assembly text: the one kept with it, or else the text that
// zimro_string_of_insn gives for its instruction (valid until that buffer is reused).
const char* insn_text_of(asm_program_t* prog, const qev_block_t* block);

typedef std::vector<qev_block_t*> qev_blocks_t;

// Block drivers: make blocks and have VEX translate their instructions.
qev_block_t* generate_vex_ir(asm_program_t* prog, address_t inst);
qev_blocks_t generate_vex_ir(asm_program_t* prog, address_t start, address_t end);
qev_blocks_t generate_vex_ir(asm_program_t* prog);

// Block lifting: the statements of each block, numbered from one process-wide counter.
void generate_qev_ir_block(asm_program_t* prog, qev_block_t* block);
qev_blocks_t generate_qev_ir(asm_program_t* prog, qev_blocks_t vblocks);

VexArch vexarch_of_bfdarch(bfd_architecture arch);
VexArch vexarch_of_prog(asm_program_t* prog);

// Declarations of the guest's register variables.
std::vector<VarDecl*> get_reg_decls(VexArch arch);
std::vector<VarDecl*> get_reg_decls();

// Settings, read at every use.
void set_use_eflags_thunks(bool value);
bool get_use_eflags_thunks();
void zimro_set_use_simple_segments(bool value);
void zimro_set_print_warning(bool value);
bool zimro_get_print_warning();
void set_call_return_translation(int value);  // deprecated
