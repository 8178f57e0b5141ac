// Writes the first corpus of a fuzz target into a folder, from the executables the build
// assembles from the test fixtures.
//
//   fuzz_seeds insn DIR EXECUTABLE...   one input per distinct instruction of the code
//                                       sections, with the guest selector the target reads
//   fuzz_seeds trace DIR EXECUTABLE...  short versioned traces (versions 40, 41 and 50) of
//                                       each executable's first instructions, with register
//                                       and tainted memory operands, under each option byte
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "asm_program.h"
#include "image_insns.h"
#include "irtoir.h"
#include "trace_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

void collect_instructions(asm_program_t* prog, unsigned char selector, std::set<Bytes>& seeds) {
  for (const section_t* section = prog->segs; section != nullptr; section = section->next) {
    if (!section->is_code) continue;
    for (bfd_vma addr = section->start_addr; addr < section->end_addr;) {
      const int length = zimro_get_instr_length(prog, addr);
      if (length <= 0) break;
      const unsigned char* bytes = zimro_get_ptr_to_instr(prog, addr);
      Bytes seed{selector};
      seed.insert(seed.end(), bytes, bytes + std::min<size_t>(length, zimro_get_bytes_left(prog, addr)));
      seeds.insert(seed);
      addr += static_cast<bfd_vma>(length);
    }
  }
}

int write_seeds(const std::string& dir, const std::set<Bytes>& seeds) {
  int n = 0;
  for (const Bytes& seed : seeds) {
    const std::string path = dir + "/seed-" + std::to_string(n++);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "fuzz_seeds: %d inputs in %s\n", n, dir.c_str());
  return 0;
}

int insn_seeds(const std::string& dir, const std::vector<std::string>& executables) {
  std::set<Bytes> seeds;
  for (const std::string& file : executables) {
    asm_program_t* prog = zimro_open_file(file.c_str());
    if (prog == nullptr) return 1;
    const unsigned char selector = vexarch_of_prog(prog) == VexArchARM ? 1 : 0;
    collect_instructions(prog, selector, seeds);
    zimro_close(prog);
  }
  return write_seeds(dir, seeds);
}

// A few operands of the kinds the readers take apart: a register, a tainted memory
// operand, an immediate.
std::vector<zimro_trace::Operand> sample_operands(uint32_t n) {
  using namespace zimro_trace;
  return {make_operand(kRegister, 4, kRegEAX, 0x1000 + n),
          with_taint(make_operand(kMemory, 4, 0x8049000 + 4 * n, n), 0x5, 2),
          make_operand(kImmediate, 1, 0, n & 0xFF)};
}

int trace_seeds(const std::string& dir, const std::vector<std::string>& executables) {
  constexpr size_t entries_per_trace = 6;
  std::set<Bytes> seeds;
  for (const std::string& file : executables) {
    std::vector<zimro_trace::Entry> entries = zimro_trace::code_instructions(file, entries_per_trace);
    for (uint32_t i = 0; i < entries.size(); ++i) entries[i].operands = sample_operands(i);
    const std::vector<zimro_trace::Process> processes = {{"fixture", 7, 0, {{"fixture", 0x8048000, 0x1000}}}};
    for (uint32_t version : {40u, 41u, 50u}) {
      const std::string trace = zimro_trace::make_trace(version, entries, processes);
      for (unsigned char options : {0, 1, 2, 3, 5}) {
        Bytes seed{options};
        seed.insert(seed.end(), trace.begin(), trace.end());
        seeds.insert(seed);
      }
    }
  }
  return write_seeds(dir, seeds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_seeds insn|trace DIR [EXECUTABLE...]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string dir = argv[2];
  const std::vector<std::string> files(argv + 3, argv + argc);
  if (kind == "insn") return insn_seeds(dir, files);
  if (kind == "trace") return trace_seeds(dir, files);
  std::fprintf(stderr, "fuzz_seeds: no seeds of kind '%s'\n", kind.c_str());
  return 2;
}
