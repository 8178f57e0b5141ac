// A frame trace through the container's reader (every frame in order, then a seek), the
// frame reading of the trace driver and its frame path, which lifts the instructions. The
// first byte picks the options: bit 0 attaches the operand values, bits 1 to 3 the first
// frame, bits 4 and 5 how many frames are read (0: all); the rest is the trace file.
#include <cstddef>
#include <cstdint>
#include <ios>

#include "fuzz_support.h"
#include "owned_blocks.h"
#include "pin_trace.h"
#include "scanlog.h"

namespace {

// Every path of the readers is reached by traces of a few frames.
constexpr size_t max_trace_size = 64 * 1024;

struct Options {
  bool atts;
  uint64_t offset;
  uint64_t numisns;
};

void read_every_frame_then_seek(const char* path, uint32_t to) {
  pintrace::TraceReader reader(path);
  while (!reader.eof()) delete reader.next(true);
  if (reader.seek(to)) delete reader.next(true);
}

void lift_and_free(const std::string& path, const Options& options) {
  zimro_test::free_blocks(read_trace_from_file(path, options.offset, options.numisns, false, options.atts, true));
}

// The frame readers end a reading by throwing; the texts come from the lifter.
template <typename Body>
void within_reading(Body body) {
  try {
    body();
  } catch (const pintrace::TraceExn&) {
  } catch (const std::ios_base::failure&) {
  } catch (const char*) {
  }
}

void read_all_ways(const std::string& path, const Options& options) {
  within_reading([&] { read_every_frame_then_seek(path.c_str(), static_cast<uint32_t>(options.offset)); });
  within_reading([&] { destroy_trace_frames(read_frames_from_file(path, options.offset, options.numisns)); });
  within_reading([&] { lift_and_free(path, options); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zimro_fuzz::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > max_trace_size) return 0;
  const Options options{(data[0] & 1) != 0, (data[0] >> 1) & 7u, (data[0] >> 4) & 3u};
  zimro_fuzz::InputFile file(data + 1, size - 1);
  // Contents the format cannot hold (an unknown frame type, a standard frame on the frame
  // path) end the process; only a trace read to its end without that is read again under
  // the leak check.
  if (zimro_fuzz::returns_without_exit([&] { read_all_ways(file.path(), options); })) {
    read_all_ways(file.path(), options);
  }
  return 0;
}
