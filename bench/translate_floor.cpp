// The floor that VEX sets for dumpil: walks every code section of an executable as the
// block drivers do and has VEX translate each instruction, with no lifting and no
// listing. Prints the number of instructions translated, after the diagnostics that VEX
// writes to standard output.

#include <cstdio>

#include "asm_program.h"

namespace {

unsigned long translate_section(asm_program_t* prog, const section_t* section) {
  unsigned long translated = 0;
  for (bfd_vma addr = section->start_addr; addr < section->end_addr; ++translated) {
    translate_insn(VexArchX86, zimro_get_ptr_to_instr(prog, addr), static_cast<unsigned int>(addr),
                   zimro_get_bytes_left(prog, addr));
    const int length = zimro_get_instr_length(prog, addr);
    if (length <= 0) break;
    addr += static_cast<bfd_vma>(length);
  }
  return translated;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: translate_floor executable\n");
    return 2;
  }
  asm_program_t* prog = zimro_open_file(argv[1]);
  if (prog == nullptr) return 1;
  translate_init();
  unsigned long translated = 0;
  for (const section_t* section = prog->segs; section != nullptr; section = section->next) {
    if (section->is_code) translated += translate_section(prog, section);
  }
  std::printf("%lu\n", translated);
  return 0;
}
