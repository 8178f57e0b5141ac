// Frame-trace files: written by the library's writer and read back field by field, the
// instruction-byte cache on both sides, seeking, corrupt and cut files, and a writer whose
// file cannot be written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame_samples.h"
#include "pin_frame.h"
#include "pin_trace.h"
#include "subprocess.h"

namespace {

using namespace frame_test;
using namespace pintrace;

// Gives each test a new directory of its own. Tests may therefore reuse a name such as
// "seek.trace", and what they leave behind goes in TearDown, whether the test passed or failed.
class TraceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zimro-pin-trace-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // string and is read again only afterwards. On failure the assertion leaves SetUp with dir
    // still empty. GoogleTest then skips the test body but still runs TearDown, where remove_all
    // finds nothing to remove under an empty path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the path is returned. Opening truncates, so a loop can write one name again
  // and again, with a shorter text each time if it likes.
  std::string write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

  // Reads in binary, so the result can be compared byte for byte with what the Bytes builder
  // gives. An empty file gives an empty string, and so does a file that cannot be opened.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir;
};

using FrameMaker = std::function<std::unique_ptr<Frame>()>;

// Turns a function that returns a frame by value into one that returns a new heap copy behind the
// base class. Each call builds the frame afresh, which matters because adding a standard frame to
// a writer can change it. F cannot be deduced from a lambda, so callers name it, as in
// maker<KeyFrame>(key_frame).
template <typename F>
FrameMaker maker(std::function<F()> make) {
  return [make] { return std::unique_ptr<Frame>(new F(make())); };
}

// Writes the frames that the makers make and finalizes the trace without a table.
void write_trace(const std::string& file, const std::vector<FrameMaker>& frames) {
  TraceWriter writer(file.c_str());
  // The temporary pointer lives until the end of the statement, so the frame outlasts the call of
  // add and is freed right after it.
  for (const FrameMaker& make : frames) writer.add(*make());
  writer.finalize(nullptr, false);
}

// Reads from the reader's present position, not from the first frame, and leaves the reader at its
// end. A reader already at the end gives an empty vector. next hands over a raw pointer, which the
// vector's unique_ptr then owns. An exception from next passes through to the caller, and the
// frames read before it are freed.
std::vector<std::unique_ptr<Frame>> read_all(TraceReader& reader) {
  std::vector<std::unique_ptr<Frame>> frames;
  while (!reader.eof()) frames.emplace_back(reader.next(true));
  return frames;
}

// Copies the whole array, its length deduced from the type, so that EXPECT_EQ compares the
// elements and prints them when they differ.
template <typename T, size_t N>
std::vector<T> all_of(const T (&array)[N]) {
  return std::vector<T>(array, array + N);
}

// Every field of two frames of one class, in memory.
void expect_same(const Frame& want, const Frame& got, const std::string& what) {
  SCOPED_TRACE(what);
  // The casts below rely on the type field alone, so a mismatch has to return here, before a frame
  // is read as a class it is not. The return leaves only this helper; the calling test goes on.
  ASSERT_EQ(want.type, got.type);
  switch (want.type) {
    case FRM_KEY: {
      const auto& w = static_cast<const KeyFrame&>(want);
      const auto& g = static_cast<const KeyFrame&>(got);
      EXPECT_EQ(w.pos, g.pos);
      EXPECT_EQ((std::vector<uint32_t>{w.eax, w.ebx, w.ecx, w.edx, w.esi, w.edi, w.esp, w.ebp, w.eflags}),
                (std::vector<uint32_t>{g.eax, g.ebx, g.ecx, g.edx, g.esi, g.edi, g.esp, g.ebp, g.eflags}));
      EXPECT_EQ((std::vector<uint16_t>{w.cs, w.ds, w.ss, w.es, w.fs, w.gs}),
                (std::vector<uint16_t>{g.cs, g.ds, g.ss, g.es, g.fs, g.gs}));
      break;
    }
    case FRM_LOADMOD: {
      const auto& w = static_cast<const LoadModuleFrame&>(want);
      const auto& g = static_cast<const LoadModuleFrame&>(got);
      EXPECT_EQ((std::vector<uint32_t>{w.low_addr, w.high_addr, w.start_addr, w.load_offset}),
                (std::vector<uint32_t>{g.low_addr, g.high_addr, g.start_addr, g.load_offset}));
      EXPECT_EQ(all_of(w.name), all_of(g.name));
      break;
    }
    case FRM_SYSCALL: {
      const auto& w = static_cast<const SyscallFrame&>(want);
      const auto& g = static_cast<const SyscallFrame&>(got);
      EXPECT_EQ((std::vector<uint32_t>{w.addr, w.tid, w.callno}), (std::vector<uint32_t>{g.addr, g.tid, g.callno}));
      EXPECT_EQ(all_of(w.args), all_of(g.args));
      break;
    }
    case FRM_TAINT: {
      const auto& w = static_cast<const TaintFrame&>(want);
      const auto& g = static_cast<const TaintFrame&>(got);
      EXPECT_EQ((std::vector<uint32_t>{w.id, w.length, w.addr}), (std::vector<uint32_t>{g.id, g.length, g.addr}));
      break;
    }
    case FRM_EXCEPT: {
      const auto& w = static_cast<const ExceptionFrame&>(want);
      const auto& g = static_cast<const ExceptionFrame&>(got);
      EXPECT_EQ((std::vector<uint32_t>{w.exception, w.tid, w.from_addr, w.to_addr}),
                (std::vector<uint32_t>{g.exception, g.tid, g.from_addr, g.to_addr}));
      break;
    }
    case FRM_STD: {
      const auto& w = static_cast<const StdFrame&>(want);
      const auto& g = static_cast<const StdFrame&>(got);
      EXPECT_EQ((std::vector<uint32_t>{w.addr, w.tid, w.insn_length, w.values_count}),
                (std::vector<uint32_t>{g.addr, g.tid, g.insn_length, g.values_count}));
      // Whole arrays are compared here and in the lines below, not just the first insn_length or
      // values_count elements. Slots that a frame does not use must therefore hold the same
      // contents after reading as in a newly made frame.
      EXPECT_EQ(all_of(w.rawbytes), all_of(g.rawbytes));
      EXPECT_EQ(all_of(w.cachemask), all_of(g.cachemask));
      EXPECT_EQ(all_of(w.values), all_of(g.values));
      EXPECT_EQ(all_of(w.types), all_of(g.types));
      EXPECT_EQ(all_of(w.usages), all_of(g.usages));
      EXPECT_EQ(all_of(w.locs), all_of(g.locs));
      EXPECT_EQ(all_of(w.taint), all_of(g.taint));
      break;
    }
    case FRM_STD2: {
      const auto& w = static_cast<const StdFrame2&>(want);
      const auto& g = static_cast<const StdFrame2&>(got);
      EXPECT_EQ((std::vector<uint32_t>{w.addr, w.tid, w.insn_length, w.values_count}),
                (std::vector<uint32_t>{g.addr, g.tid, g.insn_length, g.values_count}));
      EXPECT_EQ(all_of(w.rawbytes), all_of(g.rawbytes));
      EXPECT_EQ(all_of(w.cachemask), all_of(g.cachemask));
      // Each value is a struct around a byte array, so the values are compared one at a time and
      // the index printed tells which one differed.
      for (size_t i = 0; i < MAX_STD2_VALUES; ++i) EXPECT_EQ(all_of(w.values[i].byte), all_of(g.values[i].byte)) << i;
      EXPECT_EQ(all_of(w.types), all_of(g.types));
      EXPECT_EQ(all_of(w.usages), all_of(g.usages));
      EXPECT_EQ(all_of(w.locs), all_of(g.locs));
      EXPECT_EQ(all_of(w.taint), all_of(g.taint));
      break;
    }
    // A frame class without a case of its own fails the test here instead of passing with nothing
    // compared.
    default: ADD_FAILURE() << "frame type " << int(want.type);
  }
}

// std2_with_values deals these codes out in turn: value i gets entry i % 10, so value 12 gets code
// 3. Any count from 10 upwards covers all ten.
const uint32_t value_types[] = {1, 2, 3, 4, 5, 80, 81, 82, 83, 84};

// An instruction frame with `count` values of every type in turn, every byte of each value
// within its width distinct, and every mask byte the format carries set.
StdFrame2 std2_with_values(uint32_t count, uint8_t insn_length) {
  StdFrame2 frame;
  frame.addr = 0x8049000 + count;
  frame.tid = 3;
  frame.insn_length = insn_length;
  for (uint8_t i = 0; i < insn_length; ++i) frame.rawbytes[i] = static_cast<uint8_t>(0xc0 + i);
  frame.values_count = static_cast<uint8_t>(count);
  // One mask byte serves up to eight values, rounded up: no values need no byte, 9 need two (0x81,
  // 0x82), 17 need three and 48 need six. The counts in round_trip are picked from both sides of
  // such steps.
  for (uint32_t i = 0; i < (count + 7) / 8; ++i) frame.cachemask[i] = static_cast<uint8_t>(0x81 + i);
  for (uint32_t i = 0; i < count; ++i) {
    frame.types[i] = value_types[i % 10];
    frame.usages[i] = 100 + i;
    frame.locs[i] = 0x7000 + i;
    frame.taint[i] = 200 + i;
    // Bytes past the value's width keep what the frame's constructor gave them. Value 4 has code 5
    // and starts 5, 12, 19. The largest result for a 16-byte value, 47 + 7 * 15 + 1 = 153, still
    // fits a byte, so the cast loses nothing.
    for (uint32_t b = 0; b < bytesOfType(frame.types[i]); ++b) frame.values[i].byte[b] = static_cast<uint8_t>(i + 7 * b + 1);
  }
  return frame;
}

// One frame of the round trip. The maker is called several times for each entry: for the size, for
// the writer and for the comparison.
struct Written {
  const char* what;
  FrameMaker make;
  bool without_bytes;  // a standard frame whose bytes the writer leaves out
};

// Fifteen bytes is the longest instruction the tests expect the writer to take;
// WriterRefusesFramesItCannotEncode tries 16. The list has static storage, so the array behind it
// is still there when the lambdas below run.
const std::initializer_list<uint8_t> fifteen = {0x26, 0x66, 0x67, 0xf3, 0x3e, 0x36, 0x2e, 0x64, 0x65, 0xf0, 0x81, 0x84, 0x18, 0x44, 0x33};

// Order matters, because each standard frame meets the cache as the entries before it left it.
// Addresses 0x400 apart share a slot. {0x90} at 0x1000 fills slot 0 and hits again at 0x1400;
// {0x40} replaces it there, and is then a hit at 0x1000. The first all-zero instruction must be
// written although a zero-filled slot would match its bytes. The three-byte prefix must be written
// although the slot begins with the same bytes, so length counts too. StdFrame2 entries keep their
// bytes even when repeated.
const Written round_trip[] = {
    {"key", maker<KeyFrame>(key_frame), false},
    {"load module", maker<LoadModuleFrame>(module_frame), false},
    {"system call", maker<SyscallFrame>(syscall_frame), false},
    {"taint", maker<TaintFrame>([] { return taint_frame(9, 2, 0xbfff1000); }), false},
    {"exception", maker<ExceptionFrame>(exception_frame), false},
    {"0 values", maker<StdFrame2>([] { return std2_with_values(0, 1); }), false},
    {"9 values", maker<StdFrame2>([] { return std2_with_values(9, 2); }), false},
    {"17 values", maker<StdFrame2>([] { return std2_with_values(17, 7); }), false},
    {"48 values, 15 bytes", maker<StdFrame2>([] { return std2_with_values(48, 15); }), false},
    {"two-byte values, same bytes again", maker<StdFrame2>([] { return std2_with_values(48, 15); }), false},
    {"first in slot 0", maker<StdFrame>([] { return std_insn(0x1000, {0x90}); }), false},
    {"same bytes 0x400 on", maker<StdFrame>([] { return std_insn(0x1400, {0x90}, 2); }), true},
    {"other bytes in slot 0", maker<StdFrame>([] { return std_insn(0x1400, {0x40}); }), false},
    {"back at 0x1000, hit", maker<StdFrame>([] { return std_insn(0x1000, {0x40}, 9); }), true},
    {"all-zero instruction", maker<StdFrame>([] { return std_insn(0x2004, {0x00, 0x00}); }), false},
    {"all-zero again", maker<StdFrame>([] { return std_insn(0x2004, {0x00, 0x00}); }), true},
    {"15 bytes, 15 values", maker<StdFrame>([] { return std_insn(0x3008, fifteen, 15); }), false},
    {"a prefix of them", maker<StdFrame>([] { return std_insn(0x3008, {0x26, 0x66, 0x67}); }), false},
    {"the prefix again", maker<StdFrame>([] { return std_insn(0x3008, {0x26, 0x66, 0x67}); }), true},
    {"other slot untouched", maker<StdFrame>([] { return std_insn(0x3009, {0xc3}); }), false},
};

// Works out the expected file size from each frame serialized alone, then writes all frames
// through one writer and reads them back. The size check catches bytes written in vain, the
// comparison catches bytes wrongly left out.
TEST_F(TraceFiles, EveryFrameTypeComesBackFieldByField) {
  const std::string file = path("all.trace");
  TraceWriter writer(file.c_str());
  size_t frame_bytes = 0;
  for (const Written& w : round_trip) {
    std::unique_ptr<Frame> original = w.make();
    std::ostringstream alone;
    original->serialize(alone, 0);
    frame_bytes += alone.str().size();
    // On a hit the writer saves exactly the instruction bytes. A frame with one instruction byte
    // and no values takes 13 bytes alone and 12 in the file.
    if (w.without_bytes) frame_bytes -= static_cast<const StdFrame&>(*original).insn_length;

    // The writer gets a second copy, since add sets insn_length to 0 in a standard frame whose
    // bytes it leaves out. The size sum above needs the real length.
    std::unique_ptr<Frame> frame = w.make();
    writer.add(*frame);
    if (frame->type == FRM_STD) {
      // The caller's frame tells whether its bytes went into the file.
      EXPECT_EQ(static_cast<const StdFrame&>(*frame).insn_length == 0, w.without_bytes) << w.what;
    }
  }
  EXPECT_EQ(writer.count(), std::size(round_trip));
  writer.finalize(nullptr, false);
  ASSERT_TRUE(writer.good());
  EXPECT_EQ(std::filesystem::file_size(file), TRACE_HEADER_BYTES + frame_bytes);

  // The writer still exists at this point, so the reading also depends on finalize having brought
  // the whole file to disk.
  TraceReader reader(file.c_str());
  EXPECT_EQ(reader.count(), std::size(round_trip));
  std::vector<std::unique_ptr<Frame>> back = read_all(reader);
  ASSERT_EQ(back.size(), std::size(round_trip));
  // The expected frame is made anew with its full bytes, so for the cache hits this shows that the
  // reader put back both the bytes and insn_length.
  for (size_t i = 0; i < back.size(); ++i) expect_same(*round_trip[i].make(), *back[i], round_trip[i].what);
  EXPECT_EQ(reader.next(true), nullptr);
}

TEST_F(TraceFiles, EmptyTraceIsItsHeaderAlone) {
  const std::string file = path("empty.trace");
  TraceWriter(file.c_str()).finalize(nullptr, false);
  EXPECT_EQ(contents(file), Bytes().trace_header(0).str());
  TraceReader reader(file.c_str());
  EXPECT_EQ(reader.count(), 0u);
  EXPECT_TRUE(reader.eof());
  // With no frames there is no frame 0 either, so even a seek to the start is refused. Reading
  // gives null and throws nothing.
  EXPECT_FALSE(reader.seek(0));
  EXPECT_EQ(reader.next(true), nullptr);
}

TEST_F(TraceFiles, TableOfContentsFollowsTheFrames) {
  const std::string file = path("toc.trace");
  TraceWriter writer(file.c_str());
  TaintFrame taint = taint_frame(7, 3, 0x1000);
  writer.add(taint);
  // A table whose first byte would read as an unknown frame type, were it read as a frame.
  uint32_t toc[] = {2, 0x09090909, 24};
  // The table's first word counts the words after it, so 2 means that three words, 12 bytes, go
  // into the file.
  writer.finalize(toc, true);
  // The header's 39 is the table's offset: 24 bytes of header and one taint frame of 15.
  EXPECT_EQ(contents(file),
            Bytes().trace_header(1, 39).frame(5, 15).u32(7).u32(3).u32(0x1000).u32(2).u32(0x09090909).u32(24).str());
  TraceReader reader(file.c_str());
  delete reader.next(true);
  // The end is decided by the frame count in the header, not by the file's end, as 12 bytes are
  // still unread here. Further calls of next, in either mode, leave the position at 1.
  EXPECT_TRUE(reader.eof());
  EXPECT_EQ(reader.next(true), nullptr);
  EXPECT_EQ(reader.next(false), nullptr);
  EXPECT_EQ(reader.pos(), 1u);
}

// Covers the overload of add that takes a vector. The two frames differ in every field, so a swap
// or a repeat would show.
TEST_F(TraceFiles, WriterGivesTaintFramesInOrder) {
  const std::string file = path("taint.trace");
  std::vector<TaintFrame> frames = {taint_frame(1, 1, 0x10), taint_frame(2, 4, 0x20)};
  TraceWriter writer(file.c_str());
  writer.add(frames);
  writer.finalize(nullptr, false);
  TraceReader reader(file.c_str());
  std::vector<std::unique_ptr<Frame>> back = read_all(reader);
  ASSERT_EQ(back.size(), 2u);
  expect_same(frames[0], *back[0], "first");
  expect_same(frames[1], *back[1], "second");
}

// Frames whose standard instructions are stored without bytes where the slot already holds
// them: frames 1, 3 and 6.
const FrameMaker cached_frames[] = {
    maker<StdFrame>([] { return std_insn(0x1000, {0x90}); }),
    maker<StdFrame>([] { return std_insn(0x1000, {0x90}); }),
    maker<StdFrame>([] { return std_insn(0x1400, {0x31, 0xc0}); }),
    maker<StdFrame>([] { return std_insn(0x1000, {0x31, 0xc0}); }),
    maker<KeyFrame>(key_frame),
    maker<TaintFrame>([] { return taint_frame(9, 2, 0x5000); }),
    maker<StdFrame>([] { return std_insn(0x1400, {0x31, 0xc0}); }),
};

// Every standard frame here maps to slot 0. Frame 1 needs the bytes of frame 0, while frames 3 and
// 6 need those of frame 2. A seek therefore has to leave the slot as it stood just before the
// target frame, whatever was read earlier.
TEST_F(TraceFiles, SeekGivesStandardFramesTheirOwnBytes) {
  const std::string file = path("seek.trace");
  // The size checked next comes to 161 bytes: the header's 24, frame 0 with one instruction byte
  // (13), frame 2 with two (14), three hits of 12, the key frame (59) and the taint frame (15).
  write_trace(file, std::vector<FrameMaker>(std::begin(cached_frames), std::end(cached_frames)));
  // Three standard frames are stored as their 12 bytes without an instruction.
  ASSERT_EQ(std::filesystem::file_size(file), 24u + 13 + 14 + 3 * 12 + 59 + 15);

  TraceReader reader(file.c_str());
  struct Step {
    uint32_t seek_to;
    bool read_all_first;
  } steps[] = {{1, false}, {3, false}, {6, false}, {1, true}, {3, true}, {0, true}, {6, true}};
  for (const Step& step : steps) {
    // Reading to the end leaves {0x31, 0xc0} in slot 0. The seek to frame 1 that follows must
    // bring back {0x90}, or the frame would come out with the later instruction's bytes.
    if (step.read_all_first) read_all(reader);
    ASSERT_TRUE(reader.seek(step.seek_to));
    EXPECT_EQ(reader.pos(), step.seek_to);
    std::unique_ptr<Frame> frame(reader.next(true));
    expect_same(*cached_frames[step.seek_to](), *frame, "frame " + std::to_string(step.seek_to));
  }

  // Passing over frames one by one keeps the cache as true as seeking does.
  ASSERT_TRUE(reader.seek(2));
  // With false, next returns null for a frame that exists, so here null does not mean the end;
  // only the position tells. Frame 2 must still fill slot 0 in passing, because frame 3 is stored
  // without its bytes.
  EXPECT_EQ(reader.next(false), nullptr);
  EXPECT_EQ(reader.pos(), 3u);
  expect_same(*cached_frames[3](), *std::unique_ptr<Frame>(reader.next(true)), "frame 3 after passing 2");

  ASSERT_TRUE(reader.seek(5));
  EXPECT_EQ(reader.pos(), 5u);
  expect_same(*cached_frames[5](), *std::unique_ptr<Frame>(reader.next(true)), "frame 5");
}

TEST_F(TraceFiles, FailedSeekMovesNothing) {
  const std::string file = path("seek.trace");
  write_trace(file, std::vector<FrameMaker>(std::begin(cached_frames), std::end(cached_frames)));
  TraceReader reader(file.c_str());
  delete reader.next(true);
  delete reader.next(true);
  // The seven frames are numbered 0 to 6, so 7 is the first number to be refused, and 0xFFFFFFFF
  // is the largest a uint32_t holds.
  for (uint32_t n : {7u, 8u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(reader.seek(n)) << n;
    EXPECT_EQ(reader.pos(), 2u) << n;
  }
  expect_same(*cached_frames[2](), *std::unique_ptr<Frame>(reader.next(true)), "frame 2");
  // Frame 3 is a hit on frame 2's bytes, so it comes out right only if the refused seeks disturbed
  // neither the position nor the cache.
  expect_same(*cached_frames[3](), *std::unique_ptr<Frame>(reader.next(true)), "frame 3");
}

// One damaged file and the complete outcome expected of reading it in a child process.
struct CorruptCase {
  const char* what;
  std::string bytes;
  // 0 where read_whole_trace caught an exception and printed it, 1 where the reading itself ended
  // the process.
  int exit_status;
  std::string out;  // the reading's outcome, or the process's message on standard output
  std::string err;  // expected within standard error
};

// The start of a type 6 frame that claims 40 bytes, at address 0x1000 in thread 1; a case appends
// the value count and what follows. It has to be defined before corrupt_cases, because objects in
// one source file are initialized in the order of their definitions.
const std::string std2_head = Bytes().frame(6, 40).u32(0x1000).u32(1).str();

// A wrong magic is reported even when the version is wrong as well, so the magic is tested first.
// The taint frame's 0x11 bytes from 0xfffffff0 would end at 0x100000001, beyond 32 bits. The small
// standard frame needs 12 + 3 = 15 bytes but claims 14; the valid taint frame after it is there to
// be misread if the size were believed.
const CorruptCase corrupt_cases[] = {
    {"empty file", "", 0, "stream failure\n", ""},
    {"short header", Bytes().raw("GVNQ").u32(4).u16(0).str(), 0, "stream failure\n", ""},
    {"bad magic", Bytes().raw("GVNR").u32(4).u64(0).u64(0).str(), 0, "TraceExn: Bad magic value.\n", ""},
    {"bad magic and version", Bytes().raw("QNVG").u32(3).u64(0).u64(0).str(), 0, "TraceExn: Bad magic value.\n", ""},
    {"never finalized", Bytes().zeros(24).frame(5, 15).u32(1).u32(1).u32(1).str(), 0, "TraceExn: Bad magic value.\n", ""},
    {"bad version", Bytes().trace_header(0, 0, 3).str(), 0, "TraceExn: Bad version.\n", ""},
    {"fewer frames than counted", Bytes().trace_header(2).frame(5, 15).u32(1).u32(1).u32(1).str(), 0, "stream failure\n", ""},
    {"frame cut short", Bytes().trace_header(1).frame(1, 59).zeros(30).str(), 0, "stream failure\n", ""},
    {"unknown frame type", Bytes().trace_header(1).frame(9, 3).str(), 1, "ERROR: Unknown frame type 9!\n", ""},
    {"size below 3", Bytes().trace_header(2).frame(7, 2).zeros(40).str(), 0,
     "TraceExn: Frame of type 7 has size 2, below its 3-byte header.\n", ""},
    {"49 values", Bytes().trace_header(1).raw(std2_head).u8(49).u8(1).u8(0x90).zeros(40).str(), 1, "",
     "values_count <= 0x30"},
    {"bad value type", Bytes().trace_header(1).raw(std2_head).u8(1).u8(1).u8(0x90).u8(0).u32(85).zeros(40).str(), 1, "",
     "Invalid type\n"},
    {"taint wrapping 2^32", Bytes().trace_header(1).frame(5, 15).u32(1).u32(0x11).u32(0xfffffff0).str(), 0,
     "TraceExn: Taint frame of 17 bytes at 0xfffffff0 passes the end of the address space.\n", ""},
    {"standard frame smaller than its bytes", Bytes().trace_header(2).frame(2, 14).u32(0x10).u32(1).u8(0x30).raw({1, 2, 3}).frame(5, 15).u32(1).u32(1).u32(1).str(), 0,
     "TraceExn: Standard frame at 0x10 has size 14, too small for its 3 instruction bytes.\n", ""},
};

// Opens the trace, seeks to its last frame and reads it, then reads every frame from the
// first, and tells how that ended.
void read_whole_trace(const std::string& file) {
  try {
    TraceReader reader(file.c_str());
    // Without the test for zero frames, count() - 1 would wrap around to 0xFFFFFFFF. Seeking to
    // the last frame first makes the reader pass over all the others, so damage is met while
    // seeking as well as while reading.
    if (reader.count() > 0 && reader.seek(reader.count() - 1)) delete reader.next(true);
    reader.seek(0);
    std::printf("read %zu frames\n", read_all(reader).size());
  } catch (const TraceExn& e) {
    std::printf("TraceExn: %s\n", e.msg.c_str());
  } catch (const std::ios_base::failure&) {
    std::printf("stream failure\n");
  }
}

TEST_F(TraceFiles, CorruptFilesAreRefused) {
  for (const CorruptCase& c : corrupt_cases) {
    const std::string file = write_file("corrupt.trace", c.bytes);
    // Some cases end the process, so each reading runs in a child. A signal of 0 shows that the
    // child ended by exiting and not by a crash.
    zimro_test::ChildResult result = zimro_test::run_in_child([&] { read_whole_trace(file); });
    EXPECT_EQ(result.signal, 0) << c.what;
    EXPECT_EQ(result.exit_status, c.exit_status) << c.what;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
    // Searching for an empty string always succeeds, so the check above proves nothing for these
    // cases. They must leave standard error quite empty.
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "") << c.what;
    }
  }
}

TEST_F(TraceFiles, MissingFileRaisesTheStreamFailure) {
  EXPECT_THROW(TraceReader(path("missing.trace").c_str()), std::ios_base::failure);
  // A reader whose opening failed is destroyed like any other.
  zimro_test::ChildResult result = zimro_test::run_in_child([&] {
    // Opened in a second step on purpose: a constructor that throws leaves no object to destroy.
    // This reader outlives the exception caught below, and its destructor runs when the lambda
    // ends, inside the child.
    TraceReader reader;
    try {
      reader.open(path("missing.trace").c_str());
    } catch (const std::ios_base::failure&) {
      std::printf("refused\n");
    }
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "refused\n");
  EXPECT_EQ(result.signal, 0);
}

// Cuts the file at every length short of the whole. A cut before the table must end in a stream
// failure. A cut within the table must change nothing, as the frames are complete and the reader
// does not need the table for them.
TEST_F(TraceFiles, EveryCutOfATraceEndsInAnException) {
  const std::string file = path("whole.trace");
  TraceWriter writer(file.c_str());
  std::vector<std::unique_ptr<Frame>> frames;
  for (const Written& w : round_trip) {
    frames.push_back(w.make());
    writer.add(*frames.back());
  }
  uint32_t toc[] = {1, 24};
  writer.finalize(toc, false);
  const std::string whole = contents(file);
  // The table is two words, the count 1 and one entry, so the frames end 8 bytes before the end of
  // the file.
  const size_t table = whole.size() - 8;

  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string part = write_file("cut.trace", whole.substr(0, cut));
    try {
      TraceReader reader(part.c_str());
      std::vector<std::unique_ptr<Frame>> back = read_all(reader);
      EXPECT_GE(cut, table) << "cut at " << cut << " read whole";
      ASSERT_EQ(back.size(), std::size(round_trip));
      for (size_t i = 0; i < back.size(); ++i) expect_same(*round_trip[i].make(), *back[i], round_trip[i].what);
      // Going back to the last frame after a complete reading shows that the cut table does not
      // hinder seeking either.
      ASSERT_TRUE(reader.seek(reader.count() - 1));
      expect_same(*round_trip[std::size(round_trip) - 1].make(), *std::unique_ptr<Frame>(reader.next(true)), "last");
    } catch (const std::ios_base::failure&) {
      EXPECT_LT(cut, table) << "cut at " << cut;
    }
  }
}

// Each refused frame is one step outside a limit: 16 instruction bytes, 16 values, no instruction
// bytes and 49 values. A refusal must leave the count, the frame, the cache and the stream's state
// as they were.
TEST_F(TraceFiles, WriterRefusesFramesItCannotEncode) {
  const std::string file = path("refused.trace");
  TraceWriter writer(file.c_str());
  StdFrame sixteen = std_insn(0x1000, fifteen);
  sixteen.insn_length = 16;
  StdFrame too_many_values = std_insn(0x1000, fifteen, 15);
  too_many_values.values_count = 16;
  // A length of 0 is what add leaves in a frame whose bytes the cache supplies, so a frame that
  // has no bytes to begin with could not be told from a hit.
  StdFrame no_bytes = std_insn(0x1000, {});
  StdFrame2 forty_nine = std2_with_values(48, 3);
  // The count is raised only after the frame is built, so that std2_with_values does not fill a
  // 49th slot.
  forty_nine.values_count = 49;
  for (Frame* frame : std::initializer_list<Frame*>{&sixteen, &too_many_values, &no_bytes, &forty_nine}) {
    EXPECT_THROW(writer.add(*frame), TraceExn);
  }
  EXPECT_EQ(writer.count(), 0u);
  EXPECT_EQ(sixteen.insn_length, 16);

  // The refused frames left the cache alone: these bytes are still new to slot 0.
  StdFrame first = std_insn(0x1000, fifteen);
  writer.add(first);
  // too_many_values has the same address and the same 15 bytes. Had its refusal come after the
  // slot was filled, this frame would count as a hit and its length would now be 0.
  EXPECT_EQ(first.insn_length, 15);
  writer.finalize(nullptr, false);
  EXPECT_TRUE(writer.good());
  TraceReader reader(file.c_str());
  std::vector<std::unique_ptr<Frame>> back = read_all(reader);
  ASSERT_EQ(back.size(), 1u);
  expect_same(std_insn(0x1000, fifteen), *back[0], "first");
}

// The two files fail at different moments: one cannot be opened at all, while /dev/full opens and
// then refuses the data. Both must surface as a TraceExn from finalize that names the file.
TEST_F(TraceFiles, WriterReportsFilesItCannotWrite) {
  const struct {
    const char* what;
    std::string file;
  } cases[] = {{"no such directory", path("missing/x.trace")}, {"full device", "/dev/full"}};
  for (const auto& c : cases) {
    TraceWriter writer(c.file.c_str());
    // 3000 frames of 15 bytes make 45000 bytes, enough for writes to begin failing before
    // finalize. add is called outside the try block, so it must keep quiet about that.
    std::vector<TaintFrame> frames(3000, taint_frame(1, 1, 0x10));
    writer.add(frames);
    try {
      writer.finalize(nullptr, false);
      ADD_FAILURE() << c.what << ": finalize succeeded";
    } catch (const TraceExn& e) {
      EXPECT_NE(e.msg.find(c.file), std::string::npos) << c.what << ": " << e.msg;
    }
    EXPECT_FALSE(writer.good()) << c.what;
  }
  // A failed opening can be seen at once, before any frame is added.
  TraceWriter missing(path("missing/x.trace").c_str());
  EXPECT_FALSE(missing.good());
}

}  // namespace
