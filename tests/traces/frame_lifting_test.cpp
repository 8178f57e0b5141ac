// The trace driver over frame traces written with the library's writer from real
// instruction bytes: the blocks each kind of frame makes, what the first statement of an
// instruction's block carries, where the reading starts and stops, the frames handed out
// whole, and how refused, missing and cut files reach the caller.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "frame_samples.h"
#include "fresh_names.h"
#include "image_insns.h"
#include "pin_trace.h"
#include "reg_mapping.h"
#include "scanlog.h"
#include "subprocess.h"
#include "temp_files.h"
#include "trace_writer.h"

namespace {

using namespace pintrace;
using frame_test::Blocks;
using frame_test::Bytes;
using zimro_test::ChildResult;
using zimro_trace::Entry;

using FrameMaker = std::function<std::unique_ptr<Frame>()>;

template <typename F>
FrameMaker maker(F frame) {
  return [frame] { return std::unique_ptr<Frame>(new F(frame)); };
}

// The frame as the format stores it, header included: equal encodings are equal frames.
std::string encoding(Frame& frame) {
  std::ostringstream out;
  frame.serialize(out, 0);
  return out.str();
}

// Writes the frames with the library's writer and finalizes the trace, with a table of
// contents when `toc` is given.
std::string write_frames(const std::string& name, const std::vector<FrameMaker>& frames, uint32_t* toc = nullptr) {
  const std::string path = zimro_test::temp_path(name + ".frames");
  TraceWriter writer(path.c_str());
  for (const FrameMaker& make : frames) writer.add(*make());
  writer.finalize(toc, false);
  EXPECT_TRUE(writer.good());
  return path;
}

Blocks lift_frames(const std::string& path, uint64_t offset, uint64_t numisns, bool atts) {
  return Blocks(read_trace_from_file(path, offset, numisns, false, atts, true));
}

std::string write_bytes(const std::string& name, const std::string& bytes) {
  const std::string path = zimro_test::temp_path(name + ".frames");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

const std::vector<Entry>& four_insns() {
  static const std::vector<Entry> insns = zimro_trace::code_instructions(zimro_test::fixture("four_insns"));
  return insns;
}

// An instruction frame of a real instruction, without values.
StdFrame2 insn_frame(const Entry& insn, uint32_t tid = 4) {
  StdFrame2 frame;
  frame.addr = insn.address;
  frame.tid = tid;
  frame.insn_length = static_cast<uint8_t>(insn.bytes.size());
  std::memcpy(frame.rawbytes, insn.bytes.data(), insn.bytes.size());
  return frame;
}

struct Value {
  uint32_t type;
  uint32_t loc;
  std::vector<uint8_t> bytes;  // least significant first, as many as the type's width
  uint32_t usage;
  uint32_t taint;
};

void add_value(StdFrame2& frame, const Value& v) {
  const uint32_t i = frame.values_count++;
  frame.types[i] = v.type;
  frame.locs[i] = v.loc;
  frame.usages[i] = v.usage;
  frame.taint[i] = v.taint;
  std::memcpy(frame.values[i].byte, v.bytes.data(), v.bytes.size());
}

// An address label, then the statements; the text is all a block's statements print.
std::vector<std::string> texts(const qev_block_t& block) {
  std::vector<std::string> lines;
  for (Stmt* stmt : *block.qev_ir) lines.push_back(stmt->tostring());
  return lines;
}

std::vector<std::string> without_fresh_numbers(std::vector<std::string> lines) {
  for (std::string& line : lines) line = zimro_test::without_fresh_numbers(line);
  return lines;
}

// What a block is expected to be: an instruction's block names its address in its
// first statement; a marker block holds its one marker.
struct Expected {
  address_t inst;
  stmt_type_t kind;  // of the first statement
  std::string text;  // of the first statement
};

Expected insn_block(const Entry& insn) {
  char label[32];
  std::snprintf(label, sizeof label, "label pc_0x%x:", insn.address);
  return {insn.address, LABEL, label};
}

const Expected module_block = {0, SPECIAL, "special(\"Loaded module libc.so.6 at 100 to 2ff\");"};
const Expected taint_9_block = {9, LABEL, "label ReadSyscall:"};

void expect_blocks(const qev_blocks_t* blocks, const std::vector<Expected>& expected) {
  ASSERT_NE(blocks, nullptr);
  ASSERT_EQ(blocks->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const qev_block_t& block = *(*blocks)[i];
    EXPECT_EQ(block.inst, expected[i].inst);
    ASSERT_FALSE(block.qev_ir->empty());
    const Stmt& first = *block.qev_ir->front();
    EXPECT_EQ(first.stmt_type, expected[i].kind);
    EXPECT_EQ(texts(block).front(), expected[i].text);
    const bool marker = expected[i].kind == SPECIAL || expected[i].text == "label ReadSyscall:";
    EXPECT_EQ(block.vex_ir == nullptr, marker);
    if (marker) {
      // Markers do not pass through the lifter: nothing numbers them or names a thread.
      EXPECT_EQ(block.qev_ir->size(), 1u);
      EXPECT_EQ(first.asm_address, 0u);
      EXPECT_EQ(first.ir_address, 0u);
      EXPECT_EQ(first.attributes.tid, NO_THREAD_ID);
    } else {
      EXPECT_EQ(first.asm_address, block.inst);
      EXPECT_NE(first.ir_address, 0u);
    }
  }
}

const std::vector<FrameMaker>& sequence() {
  static const std::vector<FrameMaker> frames = {
      maker(frame_test::module_frame()), maker(frame_test::key_frame()), maker(insn_frame(four_insns()[0])),
      maker(insn_frame(four_insns()[1])), maker(frame_test::taint_frame(9, 2, 0xbfff1000))};
  return frames;
}

TEST(FrameTraceLifting, EachKindOfFrameMakesItsBlockInTraceOrder) {
  const std::string path = write_frames("sequence", sequence());
  const Expected nop = insn_block(four_insns()[0]);
  const Expected add = insn_block(four_insns()[1]);
  const struct {
    uint64_t offset;
    uint64_t numisns;
    std::vector<Expected> blocks;
  } cases[] = {
      {0, 0, {module_block, nop, add, taint_9_block}},
      {0, 5, {module_block, nop, add, taint_9_block}},
      {0, 99, {module_block, nop, add, taint_9_block}},
      {0, 1, {module_block}},
      {0, 2, {module_block}},  // the key frame counts, though it makes no block
      {0, 3, {module_block, nop}},
      {1, 0, {nop, add, taint_9_block}},
      {3, 0, {add, taint_9_block}},  // the first three are passed over
      {3, 1, {add}},
      {4, 0, {taint_9_block}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", numisns " + std::to_string(c.numisns));
    for (bool atts : {false, true}) {
      expect_blocks(lift_frames(path, c.offset, c.numisns, atts).get(), c.blocks);
    }
  }
}

TEST(FrameTraceLifting, AnOffsetWithoutItsFrameGivesNoResult) {
  const std::string path = write_frames("sequence", sequence());
  const std::string empty = write_frames("empty", {});
  const struct {
    const std::string& file;
    uint64_t offset;
  } cases[] = {{path, 5}, {path, 6}, {path, UINT32_MAX}, {path, 1ull << 32}, {path, (1ull << 32) + 3},
               {path, UINT64_MAX}, {empty, 0}, {empty, 1ull << 32}};
  for (const auto& c : cases) {
    const std::string err = zimro_test::captured_stderr([&] {
      EXPECT_EQ(lift_frames(c.file, c.offset, 0, true).get(), nullptr) << c.offset;
      EXPECT_EQ(read_frames_from_file(c.file, c.offset, 0), nullptr) << c.offset;
    });
    EXPECT_EQ(err, "");
  }
}

// A name that fills its 64 bytes has no NUL byte to end it; the field's end does.
TEST(FrameTraceLifting, ModuleNamesEndAtTheirNulOrWithTheirField) {
  const std::string full(64, 'n');
  const struct {
    std::string name;  // the field's bytes
    std::string text;
  } cases[] = {{"libc.so.6", "libc.so.6"}, {full, full}, {std::string("ld.so\0junk", 10), "ld.so"}, {"", ""}};
  for (const auto& c : cases) {
    LoadModuleFrame module = frame_test::module_frame();
    std::memset(module.name, 0, sizeof module.name);
    std::memcpy(module.name, c.name.data(), c.name.size());
    module.low_addr = 0xf7d00000;
    module.high_addr = 0xf7f2ffff;
    const std::string path = write_frames("module_name", {maker(module)});
    expect_blocks(lift_frames(path, 0, 0, false).get(),
                  {{0, SPECIAL, "special(\"Loaded module " + c.text + " at f7d00000 to f7f2ffff\");"}});
  }
}

TEST(FrameTraceLifting, TaintFramesAmongThosePassedOverMakeNoBlock) {
  const Entry& nop = four_insns()[0];
  const std::string path = write_frames(
      "passed_over", {maker(frame_test::taint_frame(9, 2, 0x5000)), maker(frame_test::key_frame()),
                      maker(frame_test::syscall_frame()), maker(insn_frame(nop)), maker(frame_test::exception_frame())});
  expect_blocks(lift_frames(path, 0, 0, false).get(), {taint_9_block, insn_block(nop)});
  expect_blocks(lift_frames(path, 3, 0, false).get(), {insn_block(nop)});
}

// Pin's register numbers, the widths of the value types, memory addresses and the taint
// tags come back as the recorded operand values of the instruction.
TEST(FrameTraceLifting, FirstStatementCarriesThreadAssemblyAndWithAttsTheValues) {
  const std::vector<Entry>& insns = four_insns();
  StdFrame2 add = insn_frame(insns[1], 77);
  add_value(add, {3, pin::REG_EAX, {0x44, 0x33, 0x22, 0x11}, 1, 5});
  add_value(add, {84, 0xbfff0010, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 2, 6});
  add_value(add, {1, pin::REG_AL, {0xab}, 3, 7});
  add_value(add, {2, 5, {0x34, 0x12}, 4, 8});  // a number without a register name
  add_value(add, {83, 0x8000, {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01}, 0, 0});
  const std::string path = write_frames("values", {maker(insn_frame(insns[0], 0)), maker(add),
                                                   maker(frame_test::taint_frame(9, 2, 0xbfff1000))});
  const std::vector<ConcPair> add_values = {
      {"R_EAX", false, INT_32, 0, {0x11223344}, 1, 5},
      {"mem", true, INT_128, 0xbfff0010, {0x0807060504030201, 0x100f0e0d0c0b0a09}, 2, 6},
      {"R_AL", false, CHR, 0, {0xab}, 3, 7},
      {"Unknown", false, INT_16, 0, {0x1234}, 4, 8},
      {"mem", true, INT_64, 0x8000, {0x0123456789abcdef}, 0, 0},
  };
  const std::vector<ConcPair> taint_values = {{"mem", true, CHR, 0xbfff1000, {}, 0, 9},
                                              {"mem", true, CHR, 0xbfff1001, {}, 0, 9}};
  const std::vector<threadid_t> tids = {0, 77};
  const std::vector<std::string> assembly = {"nop", "add    %ebx,%eax"};
  const std::vector<const std::vector<ConcPair>*> values = {nullptr, &add_values, &taint_values};

  for (bool atts : {false, true}) {
    SCOPED_TRACE(atts ? "atts" : "no atts");
    const Blocks lifted = lift_frames(path, 0, 0, atts);
    const qev_blocks_t* blocks = lifted.get();
    ASSERT_NE(blocks, nullptr);
    ASSERT_EQ(blocks->size(), 3u);
    for (size_t b = 0; b < blocks->size(); ++b) {
      SCOPED_TRACE("block " + std::to_string(b));
      const std::vector<Stmt*>& stmts = *(*blocks)[b]->qev_ir;
      if (b < 2) {
        EXPECT_EQ(stmts.front()->attributes.tid, tids[b]);
        EXPECT_EQ(stmts.front()->assembly, assembly[b]);
      }
      const conc_map_vec* cv = stmts.front()->attributes.cv;
      if (!atts) {
        EXPECT_EQ(cv, nullptr);
      } else {
        // An instruction without values gets an empty vector.
        const std::vector<ConcPair> none;
        const std::vector<ConcPair>& want = values[b] ? *values[b] : none;
        ASSERT_NE(cv, nullptr);
        ASSERT_EQ(cv->size(), want.size());
        for (size_t i = 0; i < cv->size(); ++i) {
          SCOPED_TRACE("value " + std::to_string(i));
          const ConcPair& got = *(*cv)[i];
          EXPECT_EQ(got.name, want[i].name);
          EXPECT_EQ(got.mem, want[i].mem);
          EXPECT_EQ(got.type, want[i].type);
          if (want[i].mem) {
            EXPECT_EQ(got.index, want[i].index);
          }
          EXPECT_EQ(got.value, want[i].value);
          EXPECT_EQ(got.usage, want[i].usage);
          EXPECT_EQ(got.taint, want[i].taint);
        }
      }
      // Only the first statement carries anything of the trace.
      for (size_t s = 1; s < stmts.size(); ++s) {
        EXPECT_EQ(stmts[s]->attributes.cv, nullptr);
        EXPECT_EQ(stmts[s]->attributes.tid, NO_THREAD_ID);
        EXPECT_EQ(stmts[s]->assembly, "");
      }
    }
  }
}

// The versioned path lifts the same bytes at the same addresses; the two must agree on
// every statement, and the assembly text must be the image's own.
TEST(FrameTraceLifting, InstructionsLiftAsTheyDoFromAVersionedTrace) {
  for (const char* fixture : {"dumpil_mix", "hello", "four_insns"}) {
    SCOPED_TRACE(fixture);
    const std::vector<Entry> insns = zimro_trace::code_instructions(zimro_test::fixture(fixture));
    ASSERT_FALSE(insns.empty());
    std::vector<FrameMaker> frames;
    for (const Entry& insn : insns) frames.push_back(maker(insn_frame(insn)));
    const std::string frame_path = write_frames(std::string("lift_") + fixture, frames);
    const std::string versioned_path = zimro_test::temp_path(std::string("lift_") + fixture + ".trace");
    ASSERT_TRUE(zimro_trace::write_file(versioned_path, zimro_trace::make_trace(41, insns, {{.name = "prog"}})));

    std::vector<std::string> assembly;
    asm_program_t* image = zimro_open_file(zimro_test::fixture(fixture).c_str());
    ASSERT_NE(image, nullptr);
    for (const Entry& insn : insns) assembly.push_back(zimro_string_of_insn(image, insn.address));
    zimro_close(image);

    const Blocks from_frames = lift_frames(frame_path, 0, 0, false);
    const Blocks from_entries(read_trace_from_file(versioned_path, 0, 0, false, false, false));
    ASSERT_NE(from_frames.get(), nullptr);
    ASSERT_EQ(from_frames->size(), insns.size());
    ASSERT_EQ(from_entries->size(), insns.size());
    for (size_t i = 0; i < insns.size(); ++i) {
      SCOPED_TRACE(assembly[i]);
      EXPECT_EQ((*from_frames)[i]->inst, insns[i].address);
      EXPECT_EQ(without_fresh_numbers(texts(*(*from_frames)[i])), without_fresh_numbers(texts(*(*from_entries)[i])));
      EXPECT_EQ((*from_frames)[i]->qev_ir->front()->assembly, assembly[i]);
    }
  }
}

TEST(FrameTraceLifting, InstructionFrameWithoutBytesMakesNoBlock) {
  const Entry& nop = four_insns()[0];
  StdFrame2 empty = insn_frame(four_insns()[1]);
  empty.insn_length = 0;
  const std::string path = write_frames("no_bytes", {maker(empty), maker(insn_frame(nop))});
  Blocks blocks;
  const std::string err = zimro_test::captured_stderr([&] { blocks = lift_frames(path, 0, 0, true); });
  EXPECT_EQ(err, path + ": frame 0 holds no instruction bytes; no block is made for it\n");
  expect_blocks(blocks.get(), {insn_block(nop)});
}

// A frame whose bytes end before the instruction they start does (a call without its
// last two bytes) is undecodable, as in a versioned trace.
TEST(FrameTraceLifting, InstructionFrameCutShortOfItsInstructionIsUndecodable) {
  StdFrame2 cut = insn_frame(four_insns()[1]);
  const uint8_t call[] = {0xe8, 0x01, 0x02};
  cut.insn_length = sizeof call;
  std::memcpy(cut.rawbytes, call, sizeof call);
  const std::string path = write_frames("cut_short", {maker(cut)});
  Blocks blocks;
  const std::string err = zimro_test::captured_stderr([&] { blocks = lift_frames(path, 0, 0, false); });
  char label[32], report[96];
  std::snprintf(label, sizeof label, "label pc_0x%x:", cut.addr);
  std::snprintf(report, sizeof report, "translate_insn: the instruction at 0x%x runs past the 3 byte(s)", cut.addr);
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ(texts(*blocks->front()), (std::vector<std::string>{label, "special(\"VEX decode error\");"}));
  EXPECT_NE(err.find(report), std::string::npos) << err;
}

TEST(FrameTraceLifting, StandardFrameEndsTheProcess) {
  const Entry& nop = four_insns()[0];
  const StdFrame standard = frame_test::std_insn(0x8049abc, {0x90});
  const std::string path = write_frames("standard", {maker(frame_test::module_frame()), maker(insn_frame(nop)),
                                                     maker(standard), maker(frame_test::taint_frame(9, 2, 0x10))});
  const ChildResult result = zimro_test::run_in_child([&] {
    qev_blocks_t* blocks = read_trace_from_file(path, 0, 0, false, true, true);
    std::printf("returned %zu blocks\n", blocks ? blocks->size() : 0);
  });
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, path + ": frame 2, at 0x8049abc, is a standard frame, which cannot be lifted\n");
  // Past it, or before it, the reading is an ordinary one.
  expect_blocks(lift_frames(path, 3, 0, false).get(), {{9, LABEL, "label ReadSyscall:"}});
  expect_blocks(lift_frames(path, 0, 2, false).get(), {module_block, insn_block(nop)});
}

// Standard frames stored without their bytes get them back, also after the frames before
// them were passed over.
TEST(FrameTraceLifting, FramesAreHandedOutWhole) {
  const StdFrame first = frame_test::std_insn(0x1000, {0x31, 0xc0}, 2);
  const StdFrame again = frame_test::std_insn(0x1400, {0x31, 0xc0}, 2);  // same slot and bytes: stored without them
  StdFrame2 insn = insn_frame(four_insns()[1]);
  add_value(insn, {3, pin::REG_EAX, {1, 2, 3, 4}, 1, 2});
  const std::vector<FrameMaker> frames = {
      maker(frame_test::module_frame()), maker(first),  maker(frame_test::key_frame()),     maker(again),
      maker(insn),                       maker(again),  maker(frame_test::syscall_frame()), maker(frame_test::taint_frame(7, 3, 0x1000)),
      maker(frame_test::exception_frame())};
  uint32_t toc[] = {1, 24};
  const std::string path = write_frames("handed_out", frames, toc);
  const struct {
    uint64_t offset;
    uint64_t numisns;
    size_t first;
    size_t count;
  } cases[] = {{0, 0, 0, 9}, {0, 4, 0, 4}, {2, 0, 2, 7}, {3, 1, 3, 1}, {5, 0, 5, 4}, {8, 0, 8, 1}, {8, 5, 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", numisns " + std::to_string(c.numisns));
    trace_frames_t* got = read_frames_from_file(path, c.offset, c.numisns);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(encoding(*(*got)[i]), encoding(*frames[c.first + i]())) << "frame " << c.first + i;
    }
    destroy_trace_frames(got);
  }
}

TEST(FrameTraceLifting, RefusedTracesAreReportedAndThrownOn) {
  const std::string frame = Bytes().frame(5, 15).u32(1).u32(1).u32(0x10).str();
  const struct {
    const char* what;
    std::string bytes;
    uint64_t offset;
    std::string msg;
  } cases[] = {
      {"bad magic", Bytes().raw("GVNR").u32(4).u64(1).u64(0).raw(frame).str(), 0, "Bad magic value."},
      {"never finalized", Bytes().zeros(24).raw(frame).str(), 0, "Bad magic value."},
      {"bad version", Bytes().trace_header(1, 0, 5).raw(frame).str(), 0, "Bad version."},
      {"size below 3", Bytes().trace_header(3).raw(frame).frame(7, 2).raw(frame).str(), 0,
       "Frame of type 7 has size 2, below its 3-byte header."},
      {"size below 3, passed over", Bytes().trace_header(3).raw(frame).frame(7, 2).raw(frame).str(), 2,
       "Frame of type 7 has size 2, below its 3-byte header."},
      {"taint wrapping 2^32", Bytes().trace_header(2).raw(frame).frame(5, 15).u32(1).u32(0x20).u32(0xfffffff0).str(), 0,
       "Taint frame of 32 bytes at 0xfffffff0 passes the end of the address space."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_bytes("refused", c.bytes);
    const std::function<void()> readings[] = {
        [&] { lift_frames(path, c.offset, 0, true); },
        [&] { read_frames_from_file(path, c.offset, 0); },
    };
    for (const auto& reading : readings) {
      std::string msg;
      const std::string err = zimro_test::captured_stderr([&] {
        try {
          reading();
          ADD_FAILURE() << "nothing thrown";
        } catch (const TraceExn& e) {
          msg = e.msg;
        }
      });
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(err, "Trace exception: " + c.msg + "\n");
    }
  }
}

// The values of taint frames all stay with their blocks: a reading whose taint frames add
// up to more bytes than values can be held for is refused with the values of the first
// frames freed, and without values nothing is refused.
TEST(FrameTraceLifting, TaintFramesTooLongInAllAreRefusedWithValues) {
  const uint32_t rest = pintrace::MAX_BYTE_VALUES - 2;
  const std::string path = write_bytes(
      "taint_in_all", Bytes().trace_header(2).frame(5, 15).u32(1).u32(3).u32(0x1000).frame(5, 15).u32(2).u32(rest).u32(0x2000).str());
  std::string msg;
  const std::string err = zimro_test::captured_stderr([&] {
    try {
      lift_frames(path, 0, 0, true);
      ADD_FAILURE() << "nothing thrown";
    } catch (const TraceExn& e) {
      msg = e.msg;
    }
  });
  EXPECT_EQ(msg, "Taint frames of 1048577 bytes in all have more bytes than operand values can be made for (1048576).");
  EXPECT_EQ(err, "Trace exception: " + msg + "\n");
  EXPECT_EQ(lift_frames(path, 0, 0, false)->size(), 2u);
}

TEST(FrameTraceLifting, FilesThatCannotBeReadRaiseTheStreamFailureUnreported) {
  const std::string cut_frame = Bytes().trace_header(2).frame(5, 15).u32(1).u32(1).u32(0x10).frame(1, 59).zeros(20).str();
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing file", zimro_test::temp_path("missing.frames")},
      {"directory", zimro_test::temp_path("")},
      {"empty file", write_bytes("empty_file", "")},
      {"header cut short", write_bytes("short_header", Bytes().raw("GVNQ").u32(4).u32(1).str())},
      {"frame cut short", write_bytes("cut_frame", cut_frame)},
      {"fewer frames than counted", write_bytes("few", Bytes().trace_header(2).frame(5, 15).u32(1).u32(1).u32(0x10).str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = zimro_test::captured_stderr([&] {
      EXPECT_THROW(lift_frames(c.path, 0, 0, true), std::ios_base::failure);
      EXPECT_THROW(read_frames_from_file(c.path, 0, 0), std::ios_base::failure);
    });
    EXPECT_EQ(err, "");
  }
}

// A trace of every kind of frame the lifting reads, then standard frames (which only
// read_frames_from_file takes), and a table of contents. Cut anywhere, each reading either
// takes every frame it asks for or raises the stream failure.
TEST(FrameTraceLifting, EveryCutOfATraceEndsInTheStreamFailure) {
  const std::vector<Entry>& insns = four_insns();
  StdFrame2 add = insn_frame(insns[1]);
  add_value(add, {3, pin::REG_EAX, {1, 2, 3, 4}, 1, 2});
  add_value(add, {82, 0xbfff0000, {5, 6, 7, 8}, 0, 0});
  const StdFrame standard = frame_test::std_insn(0x2000, {0xc3}, 1);
  const std::vector<FrameMaker> frames = {
      maker(frame_test::module_frame()), maker(frame_test::key_frame()), maker(insn_frame(insns[0])),
      maker(frame_test::syscall_frame()), maker(frame_test::taint_frame(9, 2, 0x5000)), maker(frame_test::exception_frame()),
      maker(add), maker(standard), maker(standard)};
  const uint64_t lifted_frames = 7;  // the standard frames would end the process
  uint32_t toc[] = {2, 24, 27};
  const std::string path = write_frames("whole", frames, toc);
  std::ifstream in(path, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Where each frame ends in the file, as the writer stored it.
  std::vector<size_t> ends;
  {
    TraceWriter sizes(zimro_test::temp_path("sizes.frames").c_str());
    size_t end = TRACE_HEADER_BYTES;
    for (const FrameMaker& make : frames) {
      std::unique_ptr<Frame> frame = make();
      sizes.add(*frame);
      end += encoding(*frame).size();
      ends.push_back(end);
    }
  }
  ASSERT_EQ(ends.back() + 12, whole.size());

  const std::string cut_path = zimro_test::temp_path("cut.frames");
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(zimro_trace::write_file(cut_path, whole, cut));
    const std::string err = zimro_test::captured_stderr([&] {
      try {
        const Blocks blocks = lift_frames(cut_path, 0, lifted_frames, true);
        EXPECT_GE(cut, ends[lifted_frames - 1]);
        ASSERT_NE(blocks.get(), nullptr);
        EXPECT_EQ(blocks->size(), 4u);
      } catch (const std::ios_base::failure&) {
        EXPECT_LT(cut, ends[lifted_frames - 1]);
      }
      try {
        trace_frames_t* got = read_frames_from_file(cut_path, 3, 0);
        EXPECT_GE(cut, ends.back());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->size(), frames.size() - 3);
        destroy_trace_frames(got);
      } catch (const std::ios_base::failure&) {
        EXPECT_LT(cut, ends.back());
      }
    });
    EXPECT_EQ(err, "");
  }
}

}  // namespace
