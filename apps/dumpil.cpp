// dumpil: prints, for every instruction in the code sections of an executable, its
// assembly text, VEX's listing of its VEX IR, or its lifted IR.
//
// All listings go through C's standard output stream, which VEX's log callback writes
// to as well, so VEX's text and the program's own lines come out in the order written.

#include <cassert>
#include <cstdarg>
#include <cstdio>

#include "asm_program.h"
#include "ir_printer.h"
#include "irtoir.h"

namespace {

void progress(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void usage(const char* program_name) {
  std::printf("Usage: %s filename [option]\n", program_name);
  std::fputs("Options:\n"
             "\t0 - Print only assembly\n"
             "\t1 - Print only VEX IR\n"
             "\t2 - Print only Tesk IR [Default]\n",
             stdout);
}

// Started without a zeroth argument, a program gets none at all or (from Linux) an
// empty one; the usage text still has to name the program.
const char* program_name(int argc, char** argv) {
  return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "dumpil";
}

disassembler_ftype disassembler_of(asm_program_t* prog) {
  bfd* abfd = prog->abfd;
  return disassembler(bfd_get_arch(abfd), bfd_big_endian(abfd), bfd_get_mach(abfd), abfd);
}

// zimro_open_file refuses images without a disassembler. Translation and lifting know
// the x86 and ARM guests alone, so the options above '0' are refused for any other image
// before VEX is asked to translate it.
bool can_run(asm_program_t* prog, const char* filename, signed char option) {
  if (option <= '0' || vexarch_of_prog(prog) != VexArch_INVALID) return true;
  std::fprintf(stderr, "dumpil: %s: cannot translate instructions of architecture %s\n", filename,
               bfd_printable_name(prog->abfd));
  return false;
}

// libopcodes' two printers: the styled one carries most of the text of an instruction,
// the plain one the rest; both write it unchanged.
int print_to_stream(void* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vfprintf(static_cast<FILE*>(stream), format, arguments);
  va_end(arguments);
  return written;
}

int print_styled_to_stream(void* stream, enum disassembler_style, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vfprintf(static_cast<FILE*>(stream), format, arguments);
  va_end(arguments);
  return written;
}

// Reads for the instruction at addr are served from its section alone, as objdump does:
// an instruction cut short by the section's end prints as the bytes that are there,
// never completed with the next section's.
void print_section_insns(asm_program_t* prog, disassembler_ftype disassemble, const section_t* section) {
  disassemble_info* info = &prog->disasm_info;
  info->buffer = section->data;
  info->buffer_vma = section->start_addr;
  info->buffer_length = section->datasize;
  info->section = section->section;
  for (bfd_vma addr = section->start_addr; addr < section->end_addr;) {
    const int length = disassemble(addr, info);
    // A length of 0 or less: libopcodes could not read the instruction and has said so
    // on its own line; nothing after it in the section can be measured.
    if (length <= 0) break;
    std::fputc('\n', stdout);
    addr += static_cast<bfd_vma>(length);
  }
}

// The assembly listing: one instruction's text per line, straight from libopcodes.
void print_prog_insns(asm_program_t* prog) {
  const disassembler_ftype disassemble = disassembler_of(prog);
  disassemble_info* info = &prog->disasm_info;
  const auto image_reader = info->read_memory_func;
  info->fprintf_func = print_to_stream;
  info->fprintf_styled_func = print_styled_to_stream;
  info->stream = stdout;
  info->read_memory_func = buffer_read_memory;
  for (const section_t* section = prog->segs; section != nullptr; section = section->next) {
    if (zimro_section_holds_code(section)) print_section_insns(prog, disassemble, section);
  }
  info->read_memory_func = image_reader;
}

void print_vex_ir(asm_program_t* prog, qev_blocks_t blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const qev_block_t* block = blocks[i];
    assert(block);
    std::printf("\nVEX Block %zu\n   %s\n", i, insn_text_of(prog, block));
    if (block->vex_ir != nullptr) {
      ppIRSB(block->vex_ir);
    } else {
      std::fputs("   Unhandled by VEX\n", stdout);
    }
  }
}

// A block whose lifting throws (a VEX temporary that has no width in the IR, such as a
// NEON vector) stays unlifted and is named on standard error; the blocks after it are
// still lifted, so one such instruction does not cost the whole listing. False when a
// block stayed unlifted.
bool lift_blocks(asm_program_t* prog, const char* filename, const qev_blocks_t& blocks) {
  bool all_lifted = true;
  for (qev_block_t* block : blocks) {
    try {
      generate_qev_ir_block(prog, block);
    } catch (const char* text) {
      std::fprintf(stderr, "dumpil: %s: instruction at 0x%llx not lifted: %s\n", filename,
                   static_cast<unsigned long long>(block->inst), text);
      all_lifted = false;
    }
  }
  return all_lifted;
}

// The lifted-IR listing: every instruction translated, lifted and printed, without the
// progress lines of the other options. False when a block stayed unlifted.
bool print_prog_ir(asm_program_t* prog, const char* filename) {
  qev_blocks_t blocks = generate_vex_ir(prog);
  const bool all_lifted = lift_blocks(prog, filename, blocks);
  print_qev_ir(prog, blocks);
  return all_lifted;
}

// Options by their first character: '2' translates, lifts and prints the lifted IR; any
// other character runs the steps up to its own: above '0' translation, above '1'
// lifting; '0' and '1' print their listings, the rest prints nothing. False when a block
// stayed unlifted.
bool run_option(asm_program_t* prog, const char* filename, signed char option) {
  if (option == '2') return print_prog_ir(prog, filename);
  progress("Translating asm to VEX IR.");
  qev_blocks_t blocks;
  if (option > '0') blocks = generate_vex_ir(prog);
  progress("Translating VEX IR to Tesk IR.");
  const bool all_lifted = option <= '1' || lift_blocks(prog, filename, blocks);
  progress("Printing output:");
  if (option == '0') print_prog_insns(prog);
  if (option == '1') print_vex_ir(prog, blocks);
  return all_lifted;
}

// A listing cut short by a full disk must not end as a success.
int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("dumpil: cannot write the listing to standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(program_name(argc, argv));
    return -1;
  }
  const char* filename = argv[1];
  const signed char option = argc == 2 ? '2' : static_cast<signed char>(argv[2][0]);
  progress("Disassembling binary.");
  asm_program_t* prog = zimro_open_file(filename);
  if (prog == nullptr || !can_run(prog, filename, option)) return 1;
  vx_set_input_name(filename);
  try {
    const bool all_lifted = run_option(prog, filename, option);
    const int status = finish_output();
    return status != 0 || all_lifted ? status : 1;
  } catch (const char* text) {
    std::fprintf(stderr, "dumpil: %s\n", text);
    return 1;
  }
}
