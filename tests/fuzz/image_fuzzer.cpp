// An executable image from raw bytes: opening it, walking and translating its code
// sections, lifting every block, as dumpil does with options 1 and 2.
#include <cstddef>
#include <cstdint>

#include "asm_program.h"
#include "fuzz_support.h"
#include "owned_blocks.h"
#include "irtoir.h"

namespace {

// Larger images only take longer per run: every header and section path is reached by
// images of this size.
constexpr size_t max_image_size = 16 * 1024;

bool has_lifter(VexArch guest) { return guest == VexArchX86 || guest == VexArchARM; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zimro_fuzz::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_image_size) return 0;
  zimro_fuzz::InputFile file(data, size);
  asm_program_t* prog = zimro_open_file(file.path().c_str());
  if (prog == nullptr) return 0;
  const VexArch guest = vexarch_of_prog(prog);
  if (guest != VexArch_INVALID) {
    qev_blocks_t blocks = generate_vex_ir(prog);
    if (has_lifter(guest)) {
      try {
        blocks = generate_qev_ir(prog, blocks);
      } catch (const char*) {
        // A text thrown out of a block's lifting ends that run, as it ends dumpil.
      }
    }
    zimro_test::free_blocks(blocks);
  }
  zimro_close(prog);
  return 0;
}
