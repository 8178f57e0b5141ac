// The lifted-IR listing of dumpil.
#pragma once

#include "asm_program.h"
#include "irtoir.h"

// Prints each lifted block as one brace group: the instruction's assembly text as a
// comment, then one statement per line (none for a block that is not lifted).
void print_qev_ir(asm_program_t* prog, qev_blocks_t blocks);
