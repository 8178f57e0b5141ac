// One instruction's bytes through VEX and the lifter, for the x86 and the ARM guest, the
// way the trace driver lifts a traced instruction. The first byte picks the guest and the
// low bits of the address (ARM code at an address that is not a multiple of 4 is its own
// case); the rest are the instruction's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "asm_program.h"
#include "fuzz_support.h"
#include "owned_blocks.h"
#include "irtoir.h"

namespace {

constexpr size_t max_insn_bytes = 15;
constexpr uint32_t base_address = 0x8048000;

struct Guest {
  VexArch arch;
  asm_program_t* prog;
};

const Guest& guest_of(uint8_t selector) {
  static const Guest guests[] = {
      {VexArchX86, zimro_trace_asmp_for_arch(bfd_arch_i386)},
      {VexArchARM, zimro_trace_asmp_for_arch(bfd_arch_arm)},
  };
  return guests[selector & 1];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zimro_fuzz::silence_standard_output();
  translate_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Guest& guest = guest_of(data[0]);
  const uint32_t addr = base_address + ((data[0] >> 1) & 3);
  const uint8_t* bytes = data + 1;
  const size_t length = std::min(size - 1, max_insn_bytes);
  set_trace_bytes(bytes, length, addr);
  qev_blocks_t blocks{new qev_block_t{addr, translate_insn(guest.arch, bytes, addr, length), nullptr}};
  try {
    generate_qev_ir_block(guest.prog, blocks[0]);
  } catch (const char*) {
    // Thrown out of a block's lifting: the caller's to report, no fault of the lifter.
  }
  zimro_test::free_blocks(blocks);
  vx_FreeAll();
  return 0;
}
