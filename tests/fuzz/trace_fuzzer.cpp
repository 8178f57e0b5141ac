// A versioned trace through the trace driver, as hoistlog reads it. The first byte picks
// the options: bit 0 attaches the operand values, bit 1 prints the statements (to the
// silenced standard output), bits 2 to 4 the number of entries passed over; the rest is
// the trace file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "asm_program.h"
#include "fuzz_support.h"
#include "owned_blocks.h"
#include "scanlog.h"

namespace {

// Every path of the readers is reached by traces of a few entries.
constexpr size_t max_trace_size = 64 * 1024;

// A file that is no versioned trace, or too short for the magic number, version and
// process count that every version's header opens with, ends the process at once:
// nothing to fuzz there.
bool has_trace_start(const uint8_t* data, size_t size) {
  static const uint8_t magic[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  constexpr size_t header_start = 12;
  return size >= header_start && std::memcmp(data, magic, sizeof magic) == 0;
}

void read_and_free(const std::string& path, uint64_t offset, bool print, bool atts) {
  zimro_test::free_blocks(read_trace_from_file(path, offset, 0, print, atts, false));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zimro_fuzz::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > max_trace_size) return 0;
  const bool atts = data[0] & 1;
  const bool print = data[0] & 2;
  const uint64_t offset = (data[0] >> 2) & 7;
  if (!has_trace_start(data + 1, size - 1)) return 0;
  zimro_fuzz::InputFile file(data + 1, size - 1);
  if (atts) {
    // A recorded value the format cannot express ends the process.
    if (!zimro_fuzz::returns_without_exit([&] { read_and_free(file.path(), offset, print, atts); })) {
      vx_set_input_name(nullptr);  // the stop left it naming this input
    }
  } else {
    read_and_free(file.path(), offset, print, atts);
  }
  // The versioned path keeps every superblock of a reading in the arena.
  vx_FreeAll();
  return 0;
}
