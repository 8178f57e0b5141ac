// The versioned trace readers against traces written from the format's layout: where
// each record ends, what every field reads back as, and the recorded operand values an
// entry gives.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image_insns.h"
#include "subprocess.h"
#include "temp_files.h"
#include "trace_v40.h"
#include "trace_v41.h"
#include "trace_v50.h"
#include "trace_writer.h"

namespace {

using zimro_trace::Entry;
using zimro_trace::Module;
using zimro_trace::Operand;
using zimro_trace::Process;
using zimro_trace::TaintBytes;
using zimro_trace::TaintRecord;
using zimro_trace::TraceBuilder;

const uint32_t kVersions[] = {40, 41, 50};

// Sizes on disk, from the format's tables.
size_t header_size(uint32_t version) { return version == 50 ? 20 : 12; }
size_t process_size(uint32_t version) { return version == 50 ? 44 : 40; }
constexpr size_t kModuleSize = 40;
// Counts neither the instruction bytes nor any operand. In 40 and 41 the position checks also add
// one operand slot beyond the operands written, which 50 does not have.
size_t entry_fixed_size(uint32_t version) { return version == 50 ? 24 : 44; }
// 28 fixed bytes and four taint records of three byte records each: 28 + 4 * (4 + 12 * 3) = 188.
constexpr size_t kV40OperandSize = 188;
size_t operand_fixed_size(uint32_t version) { return version == 50 ? 14 : 28; }
size_t taint_record_size(uint32_t version, size_t byte_records) {
  return (version == 50 ? 1 : 4) + 12 * byte_records;
}

std::unique_ptr<Trace> reader_for(uint32_t version, std::ifstream* stream) {
  switch (version) {
    case 40: return std::make_unique<Trace_v40>(stream);
    case 41: return std::make_unique<Trace_v41>(stream);
    default: return std::make_unique<Trace_v50>(stream);
  }
}

// A trace file opened as the driver opens it: the first 12 header bytes are read, then
// the version's reader consumes the rest of the header.
struct OpenTrace {
  // The order of the steps matters: consume_header expects the stream just past the 12 bytes
  // already in hdr, where versions 40 and 41 have nothing left to consume and version 50 has
  // another 8 bytes. The reader points at the stream member, so an OpenTrace must stay where it
  // was built.
  OpenTrace(const std::string& bytes, uint32_t version)
      : path(zimro_test::temp_path("reader_" + std::to_string(version) + ".trace")) {
    EXPECT_TRUE(zimro_trace::write_file(path, bytes));
    stream.open(path, std::ios::binary);
    stream.read(reinterpret_cast<char*>(&hdr), 12);
    reader = reader_for(version, &stream);
    reader->consume_header(&hdr);
  }

  // On a failed stream tellg gives -1, which turns into the largest size_t here and so matches no
  // expected position.
  size_t position() { return static_cast<size_t>(stream.tellg()); }

  std::string path;
  std::ifstream stream;
  TraceHeader hdr{};
  std::unique_ptr<Trace> reader;
  std::unique_ptr<EntryHeader> entry = std::make_unique<EntryHeader>();
};

// The real bytes of the fixture's instructions: nop, add, int $0x80, ret.
std::vector<Entry> fixture_entries() {
  auto entries = zimro_trace::code_instructions(zimro_test::fixture("four_insns"));
  EXPECT_EQ(entries.size(), 4u);
  return entries;
}

// Covers no process, one without modules, and two with one and two modules. The last layout ends
// at 12 + 2 * 40 + 3 * 40 = 212 in versions 40 and 41 and at 20 + 2 * 44 + 3 * 40 = 228 in version
// 50.
TEST(TraceReaders, HeaderAndRecordsLeaveTheStreamAtTheFirstEntry) {
  const std::vector<std::vector<Process>> layouts = {
      {},
      {{.name = "solo", .pid = 7}},
      {{.name = "first", .pid = 1, .modules = {{"libc.so.6", 0x1000, 0x2000}}},
       {.name = "second", .pid = 2, .modules = {{"a", 1, 2}, {"a-name-longer-than-32-bytes-is-cut", 3, 4}}}},
  };
  for (uint32_t version : kVersions) {
    for (const auto& processes : layouts) {
      size_t modules = 0;
      for (const Process& process : processes) modules += process.modules.size();
      OpenTrace trace(zimro_trace::make_trace(version, fixture_entries(), processes), version);
      EXPECT_EQ(trace.position(), header_size(version) + processes.size() * process_size(version) + modules * kModuleSize)
          << "version " << version << ", " << processes.size() << " processes";
      trace.reader->read_entry_header(trace.entry.get());
      EXPECT_FALSE(trace.stream.fail());
      EXPECT_EQ(trace.entry->address, fixture_entries()[0].address) << "version " << version;
    }
  }
}

// The two bases are the 8 bytes by which this header is longer than the 12 read up front, so they
// reach hdr only through consume_header.
TEST(TraceReaders, Version50HeaderCarriesTheDescriptorTableBases) {
  TraceBuilder builder(50);
  builder.header(0, zimro_trace::kMagic, 0x11223344, 0x55667788);
  OpenTrace trace(builder.bytes(), 50);
  EXPECT_EQ(trace.hdr.gdt_base, 0x11223344u);
  EXPECT_EQ(trace.hdr.idt_base, 0x55667788u);
}

// Derives the values from the seed, so that a record read from the wrong place shows.
// taint_of(200, 2) has propagation 200 and the byte records {201, 202, 0} and {201, 202, 1}.
TaintRecord taint_of(uint32_t seed, size_t byte_records) {
  TaintRecord record{.propagation = static_cast<uint16_t>(seed), .bytes = {}};
  for (size_t i = 0; i < byte_records; ++i) record.bytes.push_back({seed + 1, seed + 2, static_cast<uint32_t>(i)});
  return record;
}

// An entry of every kind of operand: a tainted AL, a memory word tainted in bytes 0 and
// 2, an immediate.
Entry rich_entry() {
  Entry entry = fixture_entries()[1];
  entry.tid = 9;
  entry.eflags = 0x246;
  // The taint vectors match the taint bits, lowest bit first: 0x1 brings one record, 0x5 two and 0
  // none. Versions 41 and 50 read by the bits, so a vector of another length would put what
  // follows out of step.
  entry.operands = {
      {.type = zimro_trace::kRegister, .usage = 1, .length = 1, .addr = zimro_trace::kRegAL, .value = 0x41,
       .tainted = 0x1, .access = 2, .taint = {taint_of(100, 1)}},
      {.type = zimro_trace::kMemory, .usage = 3, .length = 4, .addr = 0xbfff1000, .value = 0xdeadbeef,
       .tainted = 0x5, .access = 3, .taint = {taint_of(200, 2), taint_of(300, 3)}},
      {.type = zimro_trace::kImmediate, .usage = 0, .length = 4, .addr = 0, .value = 16, .tainted = 0, .access = 0,
       .taint = {}},
  };
  return entry;
}

// Version 50 stores no propagation, and its reader gives 0xFFFF instead. The count is asserted
// first so that the loop stays within the records read; a failed ASSERT leaves only this helper,
// not the calling test.
void expect_taint(const taint_record_t& read, const TaintRecord& written, uint32_t version) {
  EXPECT_EQ(read.taint_propag, version == 50 ? 0xFFFF : written.propagation);
  ASSERT_EQ(read.numRecords, written.bytes.size());
  for (size_t i = 0; i < written.bytes.size(); ++i) {
    EXPECT_EQ(read.taintBytes[i].source, written.bytes[i].source);
    EXPECT_EQ(read.taintBytes[i].origin, written.bytes[i].origin);
    EXPECT_EQ(read.taintBytes[i].offset, written.bytes[i].offset);
  }
}

TEST(TraceReaders, EntryFieldsReadBackInEveryVersion) {
  const Entry written = rich_entry();
  for (uint32_t version : kVersions) {
    SCOPED_TRACE("version " + std::to_string(version));
    OpenTrace trace(zimro_trace::make_trace(version, {written}), version);
    EntryHeader& entry = *trace.entry;
    trace.reader->read_entry_header(&entry);
    ASSERT_FALSE(trace.stream.fail());
    EXPECT_EQ(trace.stream.peek(), EOF) << "the whole entry is read";
    EXPECT_EQ(entry.address, written.address);
    EXPECT_EQ(entry.tid, 9u);
    EXPECT_EQ(entry.eflags, 0x246u);
    ASSERT_EQ(entry.inst_size, written.bytes.size());
    EXPECT_EQ(0, std::memcmp(entry.rawbytes, written.bytes.data(), written.bytes.size()));
    ASSERT_EQ(entry.num_operands, 3);
    for (size_t i = 0; i < 3; ++i) {
      const OperandVal& op = entry.operand[i];
      EXPECT_EQ(op.type, written.operands[i].type);
      EXPECT_EQ(op.usage, written.operands[i].usage);
      EXPECT_EQ(op.length, written.operands[i].length);
      EXPECT_EQ(op.addr, written.operands[i].addr);
      EXPECT_EQ(op.value, written.operands[i].value);
      EXPECT_EQ(op.tainted, written.operands[i].tainted);
      if (version == 50) {
        EXPECT_EQ(op.acc, written.operands[i].access);
      }
    }
    expect_taint(entry.operand[0].records[0], written.operands[0].taint[0], version);
    if (version == 40) continue;  // the first four records, in order of storage
    expect_taint(entry.operand[1].records[0], written.operands[1].taint[0], version);
    // Records are indexed by the byte they belong to. The second record of 0x5 belongs to byte 2,
    // so it is found at index 2, whereas version 40 would have it at index 1.
    expect_taint(entry.operand[1].records[2], written.operands[1].taint[1], version);
  }
}

TEST(TraceReaders, Version40OperandsAlwaysHoldFourFullTaintRecords) {
  Entry written = fixture_entries()[0];
  // Four records of three byte records each follow every operand, whatever its length,
  // its taint bits and the records' own counts say.
  std::vector<TaintRecord> records;
  for (uint16_t i = 0; i < 4; ++i) {
    records.push_back(taint_of(10 * (i + 1), 3));
    // Gives counts 0 to 3 while three byte records are written each time, so a reader that went by
    // the count would stop short in the first three records.
    records.back().count = i;
  }
  written.operands = {{.type = zimro_trace::kMemory, .usage = 0, .length = 1, .addr = 0x10, .value = 1,
                       .tainted = 0, .access = 0, .taint = records}};
  OpenTrace trace(zimro_trace::make_trace(40, {written}), 40);
  trace.reader->read_entry_header(trace.entry.get());
  ASSERT_FALSE(trace.stream.fail());
  // One operand was written and two slots are expected, since an entry of this version holds one
  // slot more than its operands. With the one-byte nop that is 12 + 44 + 376 + 1 = 433.
  EXPECT_EQ(trace.position(), header_size(40) + entry_fixed_size(40) + 2 * kV40OperandSize + written.bytes.size());
  for (size_t i = 0; i < 4; ++i) {
    const taint_record_t& read = trace.entry->operand[0].records[i];
    EXPECT_EQ(read.numRecords, i);
    for (size_t b = 0; b < 3; ++b) EXPECT_EQ(read.taintBytes[b].source, records[i].bytes[b].source) << i << " " << b;
  }
}

TEST(TraceReaders, TaintRecordsFollowOnlyTheTaintedBytesBelowTheLength) {
  // Bits 0 and 2 of a 4-byte operand bring records; bits 4 and 6 lie beyond its length.
  for (uint32_t version : {41u, 50u}) {
    Entry written = fixture_entries()[0];
    // 0x55 sets bits 0, 2, 4 and 6. With a length of 4 just the first two count, so two records
    // are written; a reader that also followed bits 4 and 6 would eat into the instruction bytes.
    written.operands = {{.type = zimro_trace::kMemory, .usage = 0, .length = 4, .addr = 0x10, .value = 1,
                         .tainted = 0x55, .access = 0, .taint = {taint_of(1, 1), taint_of(2, 2)}}};
    OpenTrace trace(zimro_trace::make_trace(version, {written}), version);
    EntryHeader& entry = *trace.entry;
    // A pattern instead of zeros, so that a field the reader skips or fills only in part can be
    // told from one it wrote.
    std::memset(&entry, 0xAB, sizeof entry);
    trace.reader->read_entry_header(&entry);
    ASSERT_FALSE(trace.stream.fail());
    // The two taint records hold one and two byte records. Version 41 gives 44 + 28 + 28 + 16 + 28
    // + 1 = 145, version 50 gives 24 + 14 + 13 + 25 + 1 = 77.
    const size_t entry_size = entry_fixed_size(version) + (version == 50 ? 0 : operand_fixed_size(version)) +
                              operand_fixed_size(version) + taint_record_size(version, 1) +
                              taint_record_size(version, 2) + written.bytes.size();
    EXPECT_EQ(trace.position(), header_size(version) + entry_size) << "version " << version;
    const OperandVal& op = entry.operand[0];
    expect_taint(op.records[0], written.operands[0].taint[0], version);
    expect_taint(op.records[2], written.operands[0].taint[1], version);
    EXPECT_EQ(op.records[1].numRecords, 0xABAB) << "an untainted byte's record is left alone";
    // Version 50's narrow fields are widened whatever the entry held before.
    EXPECT_EQ(op.type, TMemLoc);
    EXPECT_EQ(op.tainted, 0x55u);
  }
}

// One operand and the pair expected for it. With gives_pair false the fields after it are not
// looked at, and index counts only for memory.
struct PairCase {
  const char* what;
  Operand op;
  bool gives_pair;
  const char* name;
  bool mem;
  cval_type_t type;
  const_val_t index;
};

Operand op(uint32_t type, uint32_t length, uint32_t addr, uint32_t value, uint64_t tainted = 0, uint32_t usage = 0) {
  Operand operand = zimro_trace::make_operand(type, length, addr, value);
  operand.tainted = tainted;
  operand.usage = usage;
  return operand;
}

// Partial registers are reported under the full register's name, with the width left to the type:
// AL and AH both give R_EAX with CHR, AX gives INT_16. Memory of a width without a type still
// gives a pair, of type NONE.
const PairCase kPairCases[] = {
    {"AL", op(zimro_trace::kRegister, 1, zimro_trace::kRegAL, 0x41), true, "R_EAX", false, CHR, 0},
    {"AH", op(zimro_trace::kRegister, 1, zimro_trace::kRegAH, 0x12), true, "R_EAX", false, CHR, 0},
    {"AX", op(zimro_trace::kRegister, 2, zimro_trace::kRegAX, 0x1234), true, "R_EAX", false, INT_16, 0},
    {"EBX with a usage", op(zimro_trace::kRegister, 4, zimro_trace::kRegEBX, 7, 0, 2), true, "R_EBX", false, INT_32, 0},
    {"ES", op(zimro_trace::kRegister, 2, 100, 0x2b), true, "R_ES", false, INT_16, 0},
    {"SP", op(zimro_trace::kRegister, 2, 128, 0xfff0), true, "R_ESP", false, INT_16, 0},
    {"memory word", op(zimro_trace::kMemory, 4, 0xbfff1000, 0xdeadbeef, 0x5), true, "mem", true, INT_32, 0xbfff1000},
    {"memory quad", op(zimro_trace::kMemory, 8, 0x10, 1), true, "mem", true, INT_64, 0x10},
    {"memory of 3 bytes", op(zimro_trace::kMemory, 3, 0x10, 1), true, "mem", true, NONE, 0x10},
    {"memory of no bytes", op(zimro_trace::kMemory, 0, 0x10, 1), true, "mem", true, NONE, 0x10},
    {"immediate", op(zimro_trace::kImmediate, 4, 0, 5), false, "", false, NONE, 0},
    {"jump", op(zimro_trace::kJump, 4, 0x8048000, 0), false, "", false, NONE, 0},
    {"float register", op(5, 8, 0, 0), false, "", false, NONE, 0},
    {"memory address", op(6, 4, 0x10, 0), false, "", false, NONE, 0},
};

TEST(TraceReaders, OperandStatusGivesRegisterAndMemoryValuesOnly) {
  for (uint32_t version : kVersions) {
    Entry written = fixture_entries()[1];
    for (const PairCase& c : kPairCases) written.operands.push_back(c.op);
    // Position 6 is the memory word, the one row with taint bits, and its 0x5 calls for two
    // records. A row inserted before it in the table would shift this number.
    written.operands[6].taint = {taint_of(1, 1), taint_of(2, 1)};
    OpenTrace trace(zimro_trace::make_trace(version, {written}), version);
    trace.reader->read_entry_header(trace.entry.get());
    ASSERT_FALSE(trace.stream.fail());
    // The vector and the pairs in it belong to the caller: the unique_ptr frees the first, the
    // loop at the end the second.
    std::unique_ptr<conc_map_vec> pairs(trace.reader->operand_status(trace.entry.get()));
    size_t next = 0;
    for (const PairCase& c : kPairCases) {
      // Skipped rows do not move next, so pairs and rows stay in step: fourteen operands give ten
      // pairs, and the check after the loop finds any surplus one.
      if (!c.gives_pair) continue;
      SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
      ASSERT_LT(next, pairs->size());
      const ConcPair& pair = *(*pairs)[next++];
      EXPECT_EQ(pair.name, c.name);
      EXPECT_EQ(pair.mem, c.mem);
      EXPECT_EQ(pair.type, c.type);
      if (c.mem) {
        EXPECT_EQ(pair.index, c.index);
      }
      EXPECT_EQ(pair.value, big_val_t{c.op.value});
      // Zero even for EBX, which was written with a usage of 2.
      EXPECT_EQ(pair.usage, 0);
      EXPECT_EQ(pair.taint, static_cast<int>(c.op.tainted));
    }
    EXPECT_EQ(next, pairs->size());
    for (ConcPair* pair : *pairs) delete pair;
  }
}

// Both vectors are alive when their addresses are compared, so equal addresses could only mean a
// shared vector.
TEST(TraceReaders, OperandStatusOfAnEntryWithoutOperandsIsANewEmptyVector) {
  OpenTrace trace(zimro_trace::make_trace(41, {fixture_entries()[0]}), 41);
  trace.reader->read_entry_header(trace.entry.get());
  std::unique_ptr<conc_map_vec> first(trace.reader->operand_status(trace.entry.get()));
  std::unique_ptr<conc_map_vec> second(trace.reader->operand_status(trace.entry.get()));
  EXPECT_TRUE(first->empty());
  EXPECT_NE(first.get(), second.get());
}

TEST(TraceReaders, OpsizeToTypeNamesTheFiveWidths) {
  // The mapping needs no stream. Its argument is in bits, so 1 means BOOL and a one-byte operand
  // is 8.
  Trace reader(nullptr);
  const std::pair<int, cval_type_t> cases[] = {{1, BOOL}, {8, CHR}, {16, INT_16}, {32, INT_32}, {64, INT_64},
                                               {0, NONE}, {24, NONE}, {128, NONE}, {-8, NONE}};
  for (const auto& [bits, type] : cases) EXPECT_EQ(reader.opsize_to_type(bits), type) << bits;
}

}  // namespace
