// What the frame-trace readings leave allocated when they end in an exception: nothing.
// Live heap blocks (and the IR's pool slots) are counted by replacing the global allocation
// functions of this test program, and the lifter is made to throw by a stand-in for
// libopcodes' `disassembler` whose disassembler throws a text for one chosen address.
#include <dis-asm.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ios>
#include <new>
#include <string>
#include <vector>

#include "capture.h"
#include "counted_heap.h"
#include "exp.h"
#include "frame_samples.h"
#include "image_insns.h"
#include "pin_trace.h"
#include "scanlog.h"
#include "subprocess.h"
#include "temp_files.h"

namespace {

// The instruction address whose text the lifter cannot have; 0 for none.
bfd_vma throw_at = 0;
disassembler_ftype real_disassembler;

int throw_on_chosen(bfd_vma addr, disassemble_info* info) {
  if (throw_at != 0 && addr == throw_at) throw "injected failure while lifting";
  return real_disassembler(addr, info);
}
}  // namespace

extern "C" disassembler_ftype disassembler(enum bfd_architecture arch, bool big, unsigned long mach, bfd* abfd) {
  using lookup = disassembler_ftype (*)(enum bfd_architecture, bool, unsigned long, bfd*);
  real_disassembler = reinterpret_cast<lookup>(dlsym(RTLD_NEXT, "disassembler"))(arch, big, mach, abfd);
  return real_disassembler ? throw_on_chosen : nullptr;
}

namespace {

using namespace pintrace;

using zimro_test::blocks_made_by;

StdFrame2 insn_frame(const zimro_trace::Entry& insn) {
  StdFrame2 frame;
  frame.addr = insn.address;
  frame.tid = 1;
  frame.insn_length = static_cast<uint8_t>(insn.bytes.size());
  std::memcpy(frame.rawbytes, insn.bytes.data(), insn.bytes.size());
  frame.values_count = 1;
  frame.types[0] = 3;
  frame.locs[0] = 19;
  frame.values[0].dword[0] = 0x1234;
  return frame;
}

class FrameOwnership : public ::testing::Test {
 protected:
  void SetUp() override {
    insns = zimro_trace::code_instructions(zimro_test::fixture("four_insns"));
    ASSERT_EQ(insns.size(), 4u);
    throw_at = 0;
  }
  void TearDown() override { throw_at = 0; }

  // Marker and instruction blocks with operand values, every instruction of the fixture,
  // then `tail` as raw bytes (a frame that cannot be read, or nothing).
  std::string write_trace(const std::string& name, const std::string& tail = "", uint64_t extra_frames = 0) {
    const std::string path = zimro_test::temp_path(name + ".frames");
    {
      TraceWriter writer(path.c_str());
      LoadModuleFrame module = frame_test::module_frame();
      writer.add(module);
      TaintFrame taint = frame_test::taint_frame(9, 3, 0x5000);
      writer.add(taint);
      for (const zimro_trace::Entry& insn : insns) {
        StdFrame2 frame = insn_frame(insn);
        writer.add(frame);
      }
      writer.finalize(nullptr, false);
    }
    if (tail.empty()) return path;
    // The tail joins the frames: the header's count grows by its frames.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    std::fseek(file, 8, SEEK_SET);
    const uint64_t count = 2 + insns.size() + extra_frames;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * i));
    std::fwrite(bytes, 1, sizeof bytes, file);
    std::fseek(file, 0, SEEK_END);
    std::fwrite(tail.data(), 1, tail.size(), file);
    std::fclose(file);
    return path;
  }

  // Lifts the trace once untouched, so that whatever the lifting keeps for the rest of the
  // process (its caches, the stream library's) is made before anything is counted, and
  // checks that the result itself held heap blocks.
  void warm_up(const std::string& path) {
    frame_test::Blocks blocks;
    EXPECT_GT(blocks_made_by([&] { blocks.reset(read_trace_from_file(path, 0, 2 + insns.size(), false, true, true)); }), 0);
    ASSERT_NE(blocks.get(), nullptr);
    EXPECT_EQ(blocks->size(), 2 + insns.size());
  }

  std::vector<zimro_trace::Entry> insns;
};

TEST_F(FrameOwnership, ALifterThrowFreesTheBlocksMadeBeforeIt) {
  const std::string path = write_trace("lifter_throw");
  warm_up(path);
  for (size_t failing : {0u, 2u, 3u}) {
    for (bool atts : {false, true}) {
      SCOPED_TRACE("instruction " + std::to_string(failing) + (atts ? ", atts" : ""));
      throw_at = insns[failing].address;
      const char* thrown = nullptr;
      const long left = blocks_made_by([&] {
        try {
          read_trace_from_file(path, 0, 0, false, atts, true);
        } catch (const char* text) {
          thrown = text;
        }
      });
      throw_at = 0;
      EXPECT_STREQ(thrown, "injected failure while lifting");
      EXPECT_EQ(left, 0);
    }
  }
}

TEST_F(FrameOwnership, AFrameThatCannotBeReadFreesTheBlocksMadeBeforeIt) {
  const std::string clean = write_trace("clean");
  warm_up(clean);
  const std::string cut = write_trace("cut", frame_test::Bytes().frame(1, 59).zeros(20).str(), 1);
  const std::string below_header = write_trace("below_header", frame_test::Bytes().frame(7, 2).str(), 1);
  long left = 0;
  const std::string err = zimro_test::captured_stderr([&] {
    left = blocks_made_by([&] {
      try {
        read_trace_from_file(cut, 0, 0, false, true, true);
      } catch (const std::ios_base::failure&) {
      }
      try {
        read_trace_from_file(below_header, 0, 0, false, true, true);
      } catch (const TraceExn&) {
      }
      try {
        read_frames_from_file(cut, 0, 0);
      } catch (const std::ios_base::failure&) {
      }
      try {
        read_frames_from_file(below_header, 1, 0);
      } catch (const TraceExn&) {
      }
    });
  });
  EXPECT_EQ(left, 0);
  const std::string report = "Trace exception: Frame of type 7 has size 2, below its 3-byte header.\n";
  EXPECT_EQ(err, report + report);
}

TEST_F(FrameOwnership, DestroyingTheFramesFreesThemAll) {
  const std::string path = write_trace("frames");
  warm_up(path);
  EXPECT_EQ(blocks_made_by([&] { destroy_trace_frames(read_frames_from_file(path, 1, 0)); }), 0);
  trace_frames_t* empty = new trace_frames_t;
  EXPECT_EQ(blocks_made_by([&] { destroy_trace_frames(empty); }), -1);
  EXPECT_EQ(blocks_made_by([&] { destroy_trace_frames(nullptr); }), 0);
}

}  // namespace
