// Writes the first corpus of a fuzz target into a folder, from the executables the build
// assembles from the test fixtures.
//
//   fuzz_seeds insn DIR EXECUTABLE...   one input per distinct instruction of the code
//                                       sections, with the guest selector the target reads
//   fuzz_seeds trace DIR EXECUTABLE...  short versioned traces (versions 40, 41 and 50) of
//                                       each executable's first instructions, with register
//                                       and tainted memory operands, under each option byte
//   fuzz_seeds frame DIR EXECUTABLE...  short frame traces of each executable's first
//                                       instructions among frames of every other type
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "asm_program.h"
#include "image_insns.h"
#include "irtoir.h"
#include "pin_trace.h"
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

// The entry's address and instruction bytes, into either kind of standard frame.
template <typename StandardFrame>
void take_instruction(StandardFrame& frame, const zimro_trace::Entry& entry) {
  frame.addr = entry.address;
  frame.insn_length = static_cast<uint8_t>(std::min<size_t>(entry.bytes.size(), pintrace::MAX_INSN_BYTES));
  std::memcpy(frame.rawbytes, entry.bytes.data(), frame.insn_length);
}

pintrace::StdFrame2 instruction_frame(const zimro_trace::Entry& entry, uint32_t n) {
  pintrace::StdFrame2 frame;
  take_instruction(frame, entry);
  frame.tid = 1;
  frame.values_count = 2;
  frame.types[0] = 3;  // a 32-bit register
  frame.locs[0] = 19;  // Pin's EAX
  frame.values[0].dword[0] = 0x1000 + n;
  frame.types[1] = 82;  // a 32-bit memory operand
  frame.locs[1] = 0x8049000 + 4 * n;
  frame.values[1].dword[0] = n;
  frame.taint[1] = 9;
  return frame;
}

// Every frame type around the instructions; the instructions come twice, so that the
// second time their bytes are left to the reader's cache.
void write_frame_trace(const std::string& path, const std::vector<zimro_trace::Entry>& entries, bool with_std) {
  pintrace::TraceWriter writer(path.c_str());
  pintrace::LoadModuleFrame module;
  module.low_addr = 0x8048000;
  module.high_addr = 0x8049fff;
  std::strcpy(module.name, "fixture");
  writer.add(module);
  pintrace::KeyFrame key;
  key.setAll(1, 2, 3, 4, 5, 6, 0xbffff000, 0xbffff010, 0x202, 0x73, 0x7b, 0x7b, 0x7b, 0, 0x33);
  writer.add(key);
  for (int round = 0; round < 2; ++round) {
    for (uint32_t i = 0; i < entries.size(); ++i) {
      pintrace::StdFrame2 frame = instruction_frame(entries[i], i);
      writer.add(frame);
    }
  }
  pintrace::TaintFrame taint;
  taint.id = 9;
  taint.length = 4;
  taint.addr = 0x804a000;
  writer.add(taint);
  pintrace::SyscallFrame syscall;
  syscall.callno = 3;
  syscall.args[1] = 0x804a000;
  syscall.args[2] = 4;
  writer.add(syscall);
  pintrace::ExceptionFrame exception;
  exception.exception = 11;
  writer.add(exception);
  if (with_std && !entries.empty()) {
    pintrace::StdFrame frame;
    take_instruction(frame, entries[0]);
    writer.add(frame);
  }
  uint32_t toc[] = {1, 0};
  writer.finalize(with_std ? nullptr : toc, false);
}

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int frame_seeds(const std::string& dir, const std::vector<std::string>& executables) {
  constexpr size_t instructions_per_trace = 6;
  const std::string scratch = dir + "/.frame-trace";
  std::set<Bytes> seeds;
  for (const std::string& file : executables) {
    const auto entries = zimro_trace::code_instructions(file, instructions_per_trace);
    for (bool with_std : {false, true}) {
      write_frame_trace(scratch, entries, with_std);
      const Bytes trace = file_bytes(scratch);
      for (unsigned char options : {0x00, 0x01, 0x02, 0x13, 0x20}) {
        Bytes seed{options};
        seed.insert(seed.end(), trace.begin(), trace.end());
        seeds.insert(seed);
      }
    }
  }
  std::remove(scratch.c_str());
  return write_seeds(dir, seeds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_seeds insn|trace|frame DIR [EXECUTABLE...]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string dir = argv[2];
  const std::vector<std::string> files(argv + 3, argv + argc);
  if (kind == "insn") return insn_seeds(dir, files);
  if (kind == "trace") return trace_seeds(dir, files);
  if (kind == "frame") return frame_seeds(dir, files);
  std::fprintf(stderr, "fuzz_seeds: no seeds of kind '%s'\n", kind.c_str());
  return 2;
}
