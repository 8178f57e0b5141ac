// Frames: their bytes on disk against hand-laid encodings, reading them back, passing over
// them by size, their recorded operand values, and the contents the format refuses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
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

// Takes a non-const reference because serialize is called on the frame itself, so callers pass a
// named frame or one held by a pointer rather than a fresh temporary.
std::string encoded(Frame& frame) {
  std::ostringstream out;
  frame.serialize(out, 0);
  return out.str();
}

// The exception mask turns a short read into std::ios_base::failure instead of a partly filled
// frame. Bytes that end exactly where the frame ends do not trip it, since a read of the exact
// count does not set eofbit. The second argument asks for the frame itself; with false,
// unserialize passes over it and returns null.
std::unique_ptr<Frame> decoded(const std::string& bytes) {
  std::istringstream in(bytes);
  in.exceptions(std::ios::badbit | std::ios::eofbit | std::ios::failbit);
  return std::unique_ptr<Frame>(Frame::unserialize(in, true));
}

// The frame type cannot be deduced from the bytes, so callers name it. Ownership moves from the
// base pointer to the typed one through release, which leaves a single owner to delete the frame.
template <typename F>
std::unique_ptr<F> decoded_as(const std::string& bytes) {
  std::unique_ptr<Frame> frame = decoded(bytes);
  EXPECT_NE(dynamic_cast<F*>(frame.get()), nullptr);
  return std::unique_ptr<F>(static_cast<F*>(frame.release()));
}

// Takes over what getOperands returns: a heap vector of heap pairs, both freed here. Hand each
// vector to one guard only, because a second guard on it would delete the pairs twice. Indexing
// goes through at(), so an operand that is missing throws instead of reading past the end.
struct OwnedOperands {
  explicit OwnedOperands(conc_map_vec* v) : pairs(v) {}
  ~OwnedOperands() {
    for (ConcPair* pair : *pairs) delete pair;
    delete pairs;
  }
  const ConcPair& operator[](size_t i) const { return *pairs->at(i); }
  size_t size() const { return pairs->size(); }
  conc_map_vec* pairs;
};

// The frame is built inside a callable because serialize needs a frame it can modify, while the
// table is const. The expected bytes are laid by hand and owe nothing to the library's writer.
struct FixedCase {
  const char* what;
  std::function<std::string()> encode;
  std::string bytes;
};

// The name field has a fixed width of 64 bytes, so the 9 characters are followed by 55 zeros. With
// the 3-byte header and four 32-bit addresses this gives the declared size, 3 + 16 + 64 = 83.
std::string module_name_bytes() {
  std::string name = "libc.so.6";
  name.resize(64, '\0');
  return name;
}

// Tests below pick rows by position (0 key, 1 load module, 4 exception), so new rows belong at the
// end. Declared sizes include the 3-byte header: the key frame is 3 + 8 + 9 * 4 + 6 * 2 = 59. The
// taint row spells out single bytes, which pins the little-endian order without relying on the
// integer helpers of Bytes.
const FixedCase fixed_cases[] = {
    {"key", [] { KeyFrame f = key_frame(); return encoded(f); },
     Bytes().frame(1, 59).u64(0x0102030405060708).u32(0x11).u32(0x22).u32(0x33).u32(0x44)
         .u32(0x55).u32(0x66).u32(0x77).u32(0x88).u32(0x246).u16(0x23).u16(0x2b).u16(0x2b)
         .u16(0x2b).u16(0).u16(0x63).str()},
    {"load module", [] { LoadModuleFrame f = module_frame(); return encoded(f); },
     Bytes().frame(3, 83).u32(0x100).u32(0x2ff).u32(0x180).u32(0x40).raw(module_name_bytes()).str()},
    {"system call", [] { SyscallFrame f = syscall_frame(); return encoded(f); },
     Bytes().frame(4, 51).u32(0x8048000).u32(7).u32(3).u32(0xa0).u32(0xa1).u32(0xa2).u32(0xa3)
         .u32(0xa4).u32(0xa5).u32(0xa6).u32(0xa7).u32(0xa8).str()},
    {"taint", [] { TaintFrame f = taint_frame(7, 3, 0x1000); return encoded(f); },
     Bytes().raw({0x05, 0x0F, 0x00, 0x07, 0, 0, 0, 0x03, 0, 0, 0, 0x00, 0x10, 0, 0}).str()},
    {"exception", [] { ExceptionFrame f = exception_frame(); return encoded(f); },
     Bytes().frame(7, 19).u32(11).u32(2).u32(0x1234).u32(0x5678).str()},
};

TEST(Frame, FixedFramesAreWrittenAndReadFieldByField) {
  for (const FixedCase& c : fixed_cases) {
    EXPECT_EQ(c.encode(), c.bytes) << c.what;
    // Reading gives back every field: writing the frame read reproduces the bytes.
    std::unique_ptr<Frame> frame = decoded(c.bytes);
    EXPECT_EQ(encoded(*frame), c.bytes) << c.what;
  }
  // Direct looks at fields from the start, middle and end of the key frame: pos comes first,
  // eflags follows the eight 32-bit registers, and gs is the last 16-bit field.
  auto key = decoded_as<KeyFrame>(fixed_cases[0].bytes);
  EXPECT_EQ(key->pos, 0x0102030405060708u);
  EXPECT_EQ(key->eflags, 0x246u);
  EXPECT_EQ(key->gs, 0x63u);
  auto module = decoded_as<LoadModuleFrame>(fixed_cases[1].bytes);
  EXPECT_STREQ(module->name, "libc.so.6");
  EXPECT_EQ(module->high_addr, 0x2ffu);
}

// Most arrays get their own range (0x100, 0x200, 0x300, 0x400), so two arrays written in the wrong
// order would show in the bytes. Mask 0x5 marks values 0 and 2 as cached.
StdFrame std_frame() {
  StdFrame frame;
  frame.addr = 0x8048100;
  frame.tid = 5;
  frame.insn_length = 2;
  frame.rawbytes[0] = 0x89;
  frame.rawbytes[1] = 0xd8;
  frame.values_count = 3;
  frame.cachemask[0] = 0x5;
  for (uint32_t i = 0; i < 3; ++i) {
    frame.values[i] = 0x100 + i;
    frame.types[i] = 3;
    frame.usages[i] = 0x200 + i;
    frame.locs[i] = 0x300 + i;
    frame.taint[i] = 0x400 + i;
  }
  return frame;
}

// The byte 0x23 holds the instruction length 2 in its high half and the value count 3 in its low
// half. One mask byte covers three values, and five arrays of three 32-bit entries follow, so the
// size is 3 + 8 + 1 + 2 + 1 + 60 = 75.
TEST(Frame, StandardFrameCountsShareOneByte) {
  StdFrame frame = std_frame();
  const std::string expected = Bytes()
                                   .frame(2, 75)
                                   .u32(0x8048100)
                                   .u32(5)
                                   .u8(0x23)
                                   .raw({0x89, 0xd8})
                                   .u8(0x5)
                                   .u32(0x100).u32(0x101).u32(0x102)
                                   .u32(3).u32(3).u32(3)
                                   .u32(0x200).u32(0x201).u32(0x202)
                                   .u32(0x300).u32(0x301).u32(0x302)
                                   .u32(0x400).u32(0x401).u32(0x402)
                                   .str();
  ASSERT_EQ(encoded(frame), expected);
  EXPECT_EQ(encoded(*decoded(expected)), expected);

  // Passed over by its size, the frame leaves the stream on the next one.
  std::istringstream in(expected + fixed_cases[4].bytes);
  // Null here means that the frame was skipped, not that the stream ended. The position must land
  // exactly on 75, or the next header would be read from the middle of a frame.
  EXPECT_EQ(Frame::unserialize(in, false), nullptr);
  EXPECT_EQ(in.tellg(), 75);
  std::unique_ptr<Frame> next(Frame::unserialize(in, true));
  EXPECT_EQ(next->type, FRM_EXCEPT);
}

// One register value and one memory value, told apart by type: for type 3, locs holds a register
// number, for type 84 an address. The register fills only the first dword of its slot, the memory
// value all 16 bytes. Its two qwords come out on disk as the bytes 00 to 0f in order, so a swap
// would be plain to see.
StdFrame2 std2_frame() {
  StdFrame2 frame;
  frame.addr = 0x8048200;
  frame.tid = 9;
  frame.insn_length = 3;
  frame.rawbytes[0] = 0x8b;
  frame.rawbytes[1] = 0x45;
  frame.rawbytes[2] = 0x08;
  frame.values_count = 2;
  frame.types[0] = 3;
  frame.locs[0] = 19;  // EAX
  frame.usages[0] = 1;
  frame.taint[0] = 4;
  frame.values[0].dword[0] = 0xdeadbeef;
  frame.types[1] = 84;
  frame.locs[1] = 0xbfff0000;
  frame.usages[1] = 2;
  frame.taint[1] = 5;
  frame.values[1].qword[0] = 0x0706050403020100;
  frame.values[1].qword[1] = 0x0f0e0d0c0b0a0908;
  return frame;
}

// Unlike the standard frame, count and length take a byte each, and values come last, packed to
// their own widths rather than to 16-byte slots. The size is 3 + 10 + 3 + 1 + 32 for four arrays
// of two entries + 4 + 16 = 69.
TEST(Frame, TwoByteValueFrameWritesTheCountBeforeTheLength) {
  StdFrame2 frame = std2_frame();
  const std::string expected = Bytes()
                                   .frame(6, 69)
                                   .u32(0x8048200)
                                   .u32(9)
                                   .u8(2)
                                   .u8(3)
                                   .raw({0x8b, 0x45, 0x08})
                                   .u8(0)
                                   .u32(3).u32(84)
                                   .u32(1).u32(2)
                                   .u32(19).u32(0xbfff0000)
                                   .u32(4).u32(5)
                                   .u32(0xdeadbeef)
                                   .u64(0x0706050403020100).u64(0x0f0e0d0c0b0a0908)
                                   .str();
  ASSERT_EQ(encoded(frame), expected);
  auto back = decoded_as<StdFrame2>(expected);
  EXPECT_EQ(encoded(*back), expected);
  EXPECT_EQ(back->values[0].dword[0], 0xdeadbeefu);
  EXPECT_EQ(back->values[0].dword[1], 0u);  // the rest of a value's slot stays zero
}

// The counts need 0, 2, 3 and 6 mask bytes, so partly used bytes and the full mask are both
// covered. A one-byte value costs 17 bytes: four 32-bit array entries and the value itself.
TEST(Frame, TwoByteValueFrameKeepsEveryMaskByte) {
  for (uint32_t count : {0u, 9u, 17u, 48u}) {
    StdFrame2 frame;
    frame.values_count = static_cast<uint8_t>(count);
    const uint32_t mask_bytes = (count + 7) / 8;
    for (uint32_t i = 0; i < mask_bytes; ++i) frame.cachemask[i] = static_cast<uint8_t>(0xa0 + i);
    for (uint32_t i = 0; i < count; ++i) frame.types[i] = 1;
    const std::string bytes = encoded(frame);
    EXPECT_EQ(bytes.size(), 3 + 10 + mask_bytes + 17 * count) << count;
    // With no instruction bytes the mask starts at 13, after the 3-byte header and 10 fixed bytes.
    // For count 0 that is also the end of the string, where substr still gives an empty result.
    EXPECT_EQ(bytes.substr(13, mask_bytes), std::string(reinterpret_cast<char*>(frame.cachemask), mask_bytes))
        << count;
    auto back = decoded_as<StdFrame2>(bytes);
    // Comparing the whole array also checks that mask bytes beyond those stored in the frame
    // agree.
    EXPECT_EQ(std::memcmp(back->cachemask, frame.cachemask, sizeof frame.cachemask), 0) << count;
  }
}

// The frame claims 17 instruction bytes while 15 are kept, so the reader has to consume the other
// two as well. Stopping after 15 would take the byte 16 for the cache mask and shift the fields
// after it, which is why the mask, type, address, taint and value are checked too.
TEST(Frame, TwoByteValueFrameReadsPastAnOverlongInstruction) {
  Bytes bytes;
  bytes.frame(6, 3 + 10 + 17 + 1 + 16 + 4).u32(0x1000).u32(1).u8(1).u8(17);
  for (uint8_t b = 1; b <= 17; ++b) bytes.u8(b);
  bytes.u8(0x1).u32(82).u32(0).u32(0x2000).u32(6).u32(0xcafef00d);
  auto frame = decoded_as<StdFrame2>(bytes.str());
  EXPECT_EQ(frame->insn_length, 15);
  EXPECT_EQ(frame->rawbytes[14], 15);
  EXPECT_EQ(frame->cachemask[0], 1);
  EXPECT_EQ(frame->types[0], 82u);
  EXPECT_EQ(frame->locs[0], 0x2000u);
  EXPECT_EQ(frame->taint[0], 6u);
  EXPECT_EQ(frame->values[0].dword[0], 0xcafef00du);
}

// Left-out values close the gap, so a pair's position is not its value's position: frame values 0,
// 1, 2 and 5 become pairs 0 to 3. Type 6 is merely dropped in this conversion, whereas reading
// such a frame stops the process.
TEST(Frame, TwoByteValueOperandsAreRegistersAndMemory) {
  StdFrame2 frame = std2_frame();
  frame.values_count = 6;
  frame.types[2] = 1;
  frame.locs[2] = 28;  // AL
  frame.values[2].byte[0] = 0xab;
  frame.types[3] = 0;  // no value: left out
  frame.types[4] = 6;  // no such type: left out
  frame.types[5] = 2;
  frame.locs[5] = 300;  // a number the IR does not name
  OwnedOperands pairs(frame.getOperands());
  ASSERT_EQ(pairs.size(), 4u);

  EXPECT_EQ(pairs[0].name, "R_EAX");
  EXPECT_FALSE(pairs[0].mem);
  EXPECT_EQ(pairs[0].type, INT_32);
  EXPECT_EQ(pairs[0].index, 0u);
  EXPECT_EQ(pairs[0].value, big_val_t{0xdeadbeef});
  EXPECT_EQ(pairs[0].usage, 1);
  EXPECT_EQ(pairs[0].taint, 4);

  EXPECT_EQ(pairs[1].name, "mem");
  EXPECT_TRUE(pairs[1].mem);
  EXPECT_EQ(pairs[1].type, INT_128);
  EXPECT_EQ(pairs[1].index, 0xbfff0000u);
  // A 128-bit value takes two 64-bit words, low word first; the narrower values above and below
  // take one.
  EXPECT_EQ(pairs[1].value, (big_val_t{0x0706050403020100, 0x0f0e0d0c0b0a0908}));
  EXPECT_EQ(pairs[1].usage, 2);
  EXPECT_EQ(pairs[1].taint, 5);

  EXPECT_EQ(pairs[2].name, "R_AL");
  EXPECT_EQ(pairs[2].type, CHR);
  EXPECT_EQ(pairs[2].value, big_val_t{0xab});

  // An unnamed register number still yields a pair, with its type kept, so the operand is not
  // lost.
  EXPECT_EQ(pairs[3].name, "Unknown");
  EXPECT_EQ(pairs[3].type, INT_16);
}

// The frame records which bytes are tainted but not what they hold, so the pairs have an address
// and the frame's id as taint, with an empty value. A length of 0 gives an empty vector, not null.
TEST(Frame, TaintedInputIsOneMemoryBytePerByte) {
  TaintFrame frame = taint_frame(7, 3, 0x1000);
  OwnedOperands pairs(frame.getOperands());
  ASSERT_EQ(pairs.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pairs[i].name, "mem");
    EXPECT_TRUE(pairs[i].mem);
    EXPECT_EQ(pairs[i].type, CHR);
    EXPECT_EQ(pairs[i].index, 0x1000u + i);
    EXPECT_TRUE(pairs[i].value.empty());
    EXPECT_EQ(pairs[i].usage, 0);
    EXPECT_EQ(pairs[i].taint, 7);
  }
  TaintFrame empty = taint_frame(7, 0, 0x1000);
  EXPECT_EQ(OwnedOperands(empty.getOperands()).size(), 0u);
}

// The rule is that the last byte must have a 32-bit address, so addr + length may equal 2^32 but
// not exceed it. Address 1 with length 0xFFFFFFFF ends on 0xFFFFFFFF and passes; address 2 would
// need one byte more and is refused. Reader and writer both enforce it, and the huge accepted
// lengths are never expanded into operands here.
TEST(Frame, TaintedInputPastTheAddressSpaceIsRefused) {
  struct Case {
    uint32_t addr, length;
    bool refused;
  } cases[] = {{0xFFFFFFFF, 1, false}, {0xFFFFFFFF, 2, true}, {0, 0xFFFFFFFF, false},
               {1, 0xFFFFFFFF, false}, {2, 0xFFFFFFFF, true}, {0x80000000, 0x80000000, false}};
  for (const Case& c : cases) {
    const std::string bytes = Bytes().frame(5, 15).u32(1).u32(c.length).u32(c.addr).str();
    TaintFrame frame = taint_frame(1, c.length, c.addr);
    if (c.refused) {
      EXPECT_THROW(decoded(bytes), TraceExn) << c.addr << "+" << c.length;
      EXPECT_THROW(encoded(frame), TraceExn) << c.addr << "+" << c.length;
    } else {
      EXPECT_EQ(decoded_as<TaintFrame>(bytes)->length, c.length);
      EXPECT_EQ(encoded(frame), bytes);
    }
  }
}

// One value is made per byte; a buffer longer than a 32-bit process could hold the values
// of (in practice a damaged length) is refused before any is made.
TEST(Frame, BuffersTooLongForTheirValuesAreRefused) {
  const uint32_t limit = pintrace::MAX_BYTE_VALUES;
  TaintFrame taint = taint_frame(1, limit + 1, 0x1000);
  try {
    taint.getOperands();
    ADD_FAILURE() << "a taint frame of " << limit + 1 << " bytes was expanded";
  } catch (const TraceExn& e) {
    EXPECT_EQ(e.msg, "Taint frame of 1048577 bytes at 0x1000 has more bytes than operand values can be made "
                     "for (1048576).");
  }
  SyscallFrame syscall = syscall_frame();
  // args[1] is the buffer's address and args[2] its length. 0x2000 + 0xFFFFFF stays well inside 32
  // bits, so only the limit on the number of values can refuse this call.
  syscall.args[1] = 0x2000;
  syscall.args[2] = 0xFFFFFF;
  // source is the running counter from which system call bytes take their taint tags. It must
  // stand still when a call is refused, or tags would be used up for bytes that got no operand.
  const uint32_t first = source;
  EXPECT_THROW(syscall.getOperands(), TraceExn);
  EXPECT_EQ(source, first);
}

// Tags continue across calls: the first call takes first to first + 2, the second starts at first
// + 3. The counter is read beforehand instead of being assumed to be 0, since it is shared by the
// tests of the process.
TEST(Frame, SystemCallBufferBytesGetFreshTags) {
  SyscallFrame frame = syscall_frame();
  frame.callno = 1000;  // not a byte count
  frame.args[1] = 0x2000;
  frame.args[2] = 3;
  const uint32_t first = source;
  OwnedOperands pairs(frame.getOperands());
  ASSERT_EQ(pairs.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pairs[i].name, "mem");
    EXPECT_EQ(pairs[i].type, CHR);
    EXPECT_EQ(pairs[i].index, 0x2000u + i);
    EXPECT_TRUE(pairs[i].value.empty());
    EXPECT_EQ(pairs[i].taint, static_cast<int>(first + i));
  }
  OwnedOperands again(frame.getOperands());
  EXPECT_EQ(again[0].taint, static_cast<int>(first + 3));

  // 0xFFFFFFF0 + 0x20 runs past 2^32, so the call is refused. The counter stays at first + 6, the
  // three tags of each of the two successful calls.
  frame.args[1] = 0xFFFFFFF0;
  frame.args[2] = 0x20;
  EXPECT_THROW(frame.getOperands(), TraceExn);
  EXPECT_EQ(source, first + 6);
}

// The header alone takes 3 bytes, so a smaller size would put the next frame inside this one. Both
// modes must refuse it. The 60 zeros are enough for a whole key frame, which keeps a short read
// from being the cause of the failure.
TEST(Frame, SizeBelowTheHeaderIsRefused) {
  for (uint16_t size : {0, 1, 2}) {
    for (bool noskip : {false, true}) {
      std::istringstream in(Bytes().frame(1, size).zeros(60).str());
      try {
        delete Frame::unserialize(in, noskip);
        ADD_FAILURE() << "size " << size << " accepted";
      } catch (const TraceExn& e) {
        EXPECT_NE(e.msg.find("size " + std::to_string(size)), std::string::npos) << e.msg;
      }
    }
  }
  std::istringstream in(Bytes().frame(9, 3).str());
  EXPECT_EQ(Frame::unserialize(in, false), nullptr);  // a header alone is a frame to skip
  EXPECT_EQ(in.tellg(), 3);
}

// Skipping needs only the size, so a type that is not known is no obstacle to it. Reading one ends
// the process with status 1, hence the child process; 0 and 8 lie just outside the known types 1
// to 7. The message is expected on standard output, not standard error.
TEST(Frame, UnknownTypesAreSkippedBySizeAndStopTheReading) {
  std::istringstream in(Bytes().frame(8, 7).u32(0xffffffff).str() + fixed_cases[4].bytes);
  EXPECT_EQ(Frame::unserialize(in, false), nullptr);
  EXPECT_EQ(in.tellg(), 7);
  for (uint8_t type : {0, 8, 255}) {
    const std::string bytes = Bytes().frame(type, 7).u32(0).str();
    zimro_test::ChildResult result = zimro_test::run_in_child([&] { decoded(bytes); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "ERROR: Unknown frame type " + std::to_string(type) + "!\n");
  }
}

// A body that ends by exiting has its status here and signal 0; one killed by a signal has status
// -1 and the signal's number.
struct StopCase {
  const char* what;
  std::function<void()> body;
  int exit_status;
  int signal;
  const char* err;  // expected within standard error
};

// Only 200 bytes follow the instruction byte, while the types of 49 values alone take 196 after a
// 7-byte mask. The count therefore has to be refused before the value arrays are read, or the
// stream's own failure would come first.
std::string std2_bytes_with_count(uint8_t count) {
  return Bytes().frame(6, 200).u32(0x1000).u32(1).u8(count).u8(1).u8(0x90).zeros(200).str();
}

// The count limit 0x30 is 48, so 49 is the first one refused. The width 79 falls in the gap
// between register types 1 to 5 and memory types 80 to 84.
const StopCase stop_cases[] = {
    {"49 values", [] { decoded(std2_bytes_with_count(49)); }, 1, 0, "values_count <= 0x30"},
    {"255 values", [] { decoded(std2_bytes_with_count(255)); }, 1, 0, "values_count <= 0x30"},
    {"value type 6 read",
     [] { decoded(Bytes().frame(6, 200).u32(0).u32(0).u8(1).u8(0).u8(0).u32(6).zeros(100).str()); },
     1, 0, "Invalid type\n"},
    {"value type 0 written",
     [] {
       // The type is left at 0, which has no width to write. The printf is reached only if
       // serialize returns; the test expects empty standard output, so any text from it would fail
       // the case.
       StdFrame2 frame;
       frame.values_count = 1;
       std::ostringstream out;
       frame.serialize(out, 0);
       std::printf("%zu bytes written", out.str().size());
     },
     1, 0, "Invalid type\n"},
    {"width of 79", [] { bitsOfType(79); }, 1, 0, "Invalid type\n"},
    {"standard frame operands", [] { StdFrame().getOperands(); }, -1, SIGABRT,
     "standard frames have no operand conversion"},
};

TEST(Frame, ContentsTheFormatCannotHoldStopTheProcess) {
  for (const StopCase& c : stop_cases) {
    zimro_test::ChildResult result = zimro_test::run_in_child(c.body);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.what;
    EXPECT_EQ(result.signal, c.signal) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
  }
}

// Half a byte holds at most 15, which bounds both counts of the standard frame; the other kind
// takes 48 values. Refusal has to come before the first byte is written, so that a rejected frame
// leaves no fragment in the trace. The two-byte value cases with values set valid types, because
// type 0 would stop the process instead of throwing.
TEST(Frame, WritingRefusesCountsItsFieldsCannotHold) {
  struct Case {
    const char* what;
    std::function<void(std::ostream&)> write;
    bool refused;
  } cases[] = {
      {"standard, 15 bytes and 15 values",
       [](std::ostream& out) { StdFrame f; f.insn_length = 15; f.values_count = 15; f.serialize(out, 0); }, false},
      {"standard, 16 bytes",
       [](std::ostream& out) { StdFrame f; f.insn_length = 16; f.serialize(out, 0); }, true},
      {"standard, 16 values",
       [](std::ostream& out) { StdFrame f; f.values_count = 16; f.serialize(out, 0); }, true},
      {"two-byte values, 15 bytes and 48 values",
       [](std::ostream& out) {
         StdFrame2 f; f.insn_length = 15; f.values_count = 48;
         for (uint32_t& t : f.types) t = 5;
         f.serialize(out, 0);
       }, false},
      {"two-byte values, 16 bytes",
       [](std::ostream& out) { StdFrame2 f; f.insn_length = 16; f.serialize(out, 0); }, true},
      {"two-byte values, 49 values",
       [](std::ostream& out) {
         StdFrame2 f; f.values_count = 49;
         for (uint32_t& t : f.types) t = 1;
         f.serialize(out, 0);
       }, true},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    if (c.refused) {
      EXPECT_THROW(c.write(out), TraceExn) << c.what;
      EXPECT_EQ(out.str().size(), 0u) << c.what;
    } else {
      EXPECT_NO_THROW(c.write(out)) << c.what;
      EXPECT_NE(out.str().size(), 0u) << c.what;
    }
  }
}

// 48 values of 16 bytes with four 32-bit entries each give 3 + 10 + 15 + 6 + 768 + 768 = 1570, or
// 0x0622, stored as 0x22 then 0x06. The casts keep a byte of 0x80 or more from being sign-extended
// where char is signed.
TEST(Frame, LargestTwoByteValueFrameFitsItsSizeField) {
  StdFrame2 frame;
  frame.insn_length = 15;
  frame.values_count = 48;
  for (uint32_t& t : frame.types) t = 84;
  const std::string bytes = encoded(frame);
  const size_t expected = 3 + 10 + 15 + 6 + 16 * 48 + 16 * 48;
  ASSERT_EQ(bytes.size(), expected);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]) | static_cast<uint8_t>(bytes[2]) << 8, expected);
}

// Value i has bit i % 8 of byte i / 8: value 9 is bit 1 of byte 1 (0x02), and value 47 is bit 7 of
// byte 5 (0x80). Clearing value 9 must leave 47 set.
TEST(Frame, CacheMaskHasOneBitPerValue) {
  StdFrame2 frame;
  frame.setCached(0);
  frame.setCached(9);
  frame.setCached(47);
  EXPECT_EQ(frame.cachemask[0], 0x01);
  EXPECT_EQ(frame.cachemask[1], 0x02);
  EXPECT_EQ(frame.cachemask[5], 0x80);
  EXPECT_TRUE(frame.isCached(9));
  EXPECT_FALSE(frame.isCached(8));
  frame.unsetCached(9);
  EXPECT_FALSE(frame.isCached(9));
  EXPECT_TRUE(frame.isCached(47));
  frame.clearCache();
  for (uint8_t byte : frame.cachemask) EXPECT_EQ(byte, 0);

  StdFrame std;
  std.setCached(15);
  EXPECT_EQ(std.cachemask[1], 0x80);
  std.clearCache();
  EXPECT_FALSE(std.isCached(15));
}

// A memory type is its register type plus 79, and both name the same width, which doubles from 8
// bits at type 1 to 128 at type 5.
TEST(Frame, ValueTypeWidths) {
  const struct {
    uint32_t reg, mem, bits;
  } widths[] = {{1, 80, 8}, {2, 81, 16}, {3, 82, 32}, {4, 83, 64}, {5, 84, 128}};
  for (const auto& w : widths) {
    EXPECT_EQ(bitsOfType(w.reg), w.bits);
    EXPECT_EQ(bitsOfType(w.mem), w.bits);
    EXPECT_EQ(bytesOfType(w.reg), w.bits / 8);
    EXPECT_EQ(bytesOfType(w.mem), w.bits / 8);
  }
}

}  // namespace
