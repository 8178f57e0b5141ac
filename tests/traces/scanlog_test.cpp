// The trace driver over versioned traces written from real instruction bytes: the blocks
// it makes, the operand values it hangs on them, and how it ends on files cut short at
// every byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "image_insns.h"
#include "scanlog.h"
#include "subprocess.h"
#include "temp_files.h"
#include "trace_writer.h"

namespace {

using zimro_test::ChildResult;
using zimro_trace::Entry;
using zimro_trace::make_operand;
using zimro_trace::Operand;
using zimro_trace::with_taint;

// In these tests 40 and 41 share the same record sizes, while 50 has a longer header and a longer
// process record.
const uint32_t kVersions[] = {40, 41, 50};

// The fixture's instructions, each with operands of every kind that gives a value.
std::vector<Entry> entries_with_operands(const std::string& fixture) {
  std::vector<Entry> entries = zimro_trace::code_instructions(zimro_test::fixture(fixture));
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    entries[i].tid = 3;
    // The values carry the entry's index: entry 2 has register value 0x1002 and memory value
    // 0x2002 at 0xbfff0008. Operands hung on the wrong block therefore show up as wrong values.
    entries[i].operands = {with_taint(make_operand(zimro_trace::kRegister, 4, zimro_trace::kRegEAX, 0x1000 + n), 0x3),
                           make_operand(zimro_trace::kImmediate, 4, 0, n),
                           make_operand(zimro_trace::kMemory, 4, 0xbfff0000 + 4 * n, 0x2000 + n)};
    // Odd entries get a fourth operand, one byte wide. This varies the number of values from block
    // to block and brings in the CHR type.
    if (i % 2 == 1) entries[i].operands.push_back(make_operand(zimro_trace::kRegister, 1, zimro_trace::kRegAL, n & 0xff));
  }
  return entries;
}

// Lower case, without prefix or padding, to match the %llx of read_in_child and the driver's
// labels. A 32-bit value has at most eight digits, so the buffer is ample.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string write_trace(uint32_t version, const std::vector<Entry>& entries, const std::string& name) {
  const std::string path = zimro_test::temp_path(name + "_v" + std::to_string(version) + ".trace");
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns one. The version in the path keeps the versions' files apart.
  EXPECT_TRUE(zimro_trace::write_file(path, zimro_trace::make_trace(version, entries, {{.name = "prog"}})));
  return path;
}

// The recorded values of the entry's register and memory operands, as the format defines
// them, with the register named by its full register.
void expect_values(const conc_map_vec& values, const Entry& entry) {
  size_t next = 0;
  for (const Operand& op : entry.operands) {
    // Immediates are left out of the recorded values, so next counts only registers and memory and
    // falls behind the operand's own index.
    if (op.type == zimro_trace::kImmediate) continue;
    ASSERT_LT(next, values.size());
    const ConcPair& pair = *values[next++];
    const bool memory = op.type == zimro_trace::kMemory;
    // The one-byte register operand is expected under R_EAX as well; only its type, CHR, tells it
    // from the four-byte one.
    EXPECT_EQ(pair.name, memory ? "mem" : "R_EAX");
    EXPECT_EQ(pair.mem, memory);
    EXPECT_EQ(pair.type, op.length == 1 ? CHR : INT_32);
    if (memory) {
      EXPECT_EQ(pair.index, op.addr);
    }
    EXPECT_EQ(pair.value, big_val_t{op.value});
    EXPECT_EQ(pair.taint, static_cast<int>(op.tainted));
  }
  // Catches values recorded beyond those the entry's operands account for.
  EXPECT_EQ(next, values.size());
}

TEST(TraceDriver, AttributesHangTheOperandValuesOnTheFirstStatementOfEachBlock) {
  const std::vector<Entry> entries = entries_with_operands("dumpil_mix");
  for (uint32_t version : kVersions) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string path = write_trace(version, entries, "attributes");
    // The fifth argument is the only one that changes. It must decide whether values are attached
    // and leave the blocks themselves alike.
    for (bool atts : {true, false}) {
      qev_blocks_t* blocks = read_trace_from_file(path, 0, 0, false, atts, false);
      ASSERT_EQ(blocks->size(), entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        const qev_block_t& block = *(*blocks)[i];
        EXPECT_EQ(block.inst, entries[i].address);
        // front() on an empty vector is undefined, so an empty block has to stop the test here.
        ASSERT_FALSE(block.qev_ir->empty());
        Stmt* first = block.qev_ir->front();
        EXPECT_EQ(first->tostring(), "label pc_0x" + hex(entries[i].address) + ":");
        // The entries were written with thread 3, yet the label is expected to carry no thread id
        // in either mode.
        EXPECT_EQ(first->attributes.tid, NO_THREAD_ID);
        if (atts) {
          ASSERT_NE(first->attributes.cv, nullptr);
          expect_values(*first->attributes.cv, entries[i]);
        } else {
          EXPECT_EQ(first->attributes.cv, nullptr);
        }
        for (size_t s = 1; s < block.qev_ir->size(); ++s) EXPECT_EQ((*block.qev_ir)[s]->attributes.cv, nullptr);
      }
    }
  }
}

TEST(TraceDriver, OffsetPassesOverEntriesBeforeLifting) {
  const std::vector<Entry> entries = entries_with_operands("four_insns");
  const std::string path = write_trace(41, entries, "offset");
  // Each pair is an offset and the number of blocks left of the four entries. An offset at or past
  // the end gives an empty list and no error, up to the largest 64-bit value.
  const std::pair<uint64_t, size_t> cases[] = {{0, 4}, {3, 1}, {4, 0}, {9, 0}, {UINT64_MAX, 0}};
  for (const auto& [offset, lifted] : cases) {
    qev_blocks_t* blocks = read_trace_from_file(path, offset, 0, false, false, false);
    ASSERT_EQ(blocks->size(), lifted) << "offset " << offset;
    if (lifted > 0) {
      // The blocks that remain are the last ones: with offset 3 one block is left, and it must be
      // entries[4 - 1].
      EXPECT_EQ(blocks->front()->inst, entries[entries.size() - lifted].address);
    }
  }
}

// The blocks' addresses, one line each, then the driver's own lines.
ChildResult read_in_child(const std::string& path) {
  return zimro_test::run_in_child([&path] {
    const qev_blocks_t* blocks = read_trace_from_file(path, 0, 0, false, true, false);
    for (const qev_block_t* block : *blocks) std::printf("block %llx\n", static_cast<unsigned long long>(block->inst));
  });
}

// Builds the text read_in_child prints for the first count entries; count must not exceed the
// number of entries.
std::string block_lines(const std::vector<Entry>& entries, size_t count) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) {
    lines += "block " + hex(entries[i].address) + "\n";
  }
  return lines;
}

// Where the header and the process and module records end, by the format's sizes.
struct RecordEnds {
  // These are offsets from the start of the file and not sizes. For version 50 the header ends at
  // 20, the process record takes 44 bytes to 64, and the module record 40 bytes to 104.
  size_t header;
  size_t process;
  size_t module;
};

TEST(TraceDriver, AFileCutAtEveryByteKeepsTheEntriesBeforeTheCut) {
  std::vector<Entry> entries = entries_with_operands("four_insns");
  entries.resize(3);
  for (uint32_t version : kVersions) {
    zimro_trace::TraceBuilder builder(version);
    builder.header(1).process({.name = "prog", .pid = 5, .modules = {{"libc.so.6", 0x1000, 0x2000}}});
    // Taken before any entry is added, so it marks where the entries begin.
    const size_t records_end = builder.bytes().size();
    for (const Entry& entry : entries) builder.entry(entry);
    const RecordEnds ends{version == 50 ? 20u : 12u, version == 50 ? 64u : 52u, version == 50 ? 104u : 92u};
    // Ties the written-out offsets to what the builder produced. If they disagreed, the messages
    // expected below would be chosen at the wrong cuts.
    ASSERT_EQ(records_end, ends.module);
    const std::string path = zimro_test::temp_path("cut_v" + std::to_string(version) + ".trace");
    // The last pass writes the whole file, which must read without complaint.
    for (size_t cut = 0; cut <= builder.bytes().size(); ++cut) {
      SCOPED_TRACE("version " + std::to_string(version) + " cut at " + std::to_string(cut));
      ASSERT_TRUE(zimro_trace::write_file(path, builder.bytes(), cut));
      const ChildResult result = read_in_child(path);
      ASSERT_EQ(result.signal, 0) << result.err;
      // Below 12 bytes the driver rejects the file as no versioned trace and exits with 1.
      // Versions 40 and 41 have a 12-byte header, so the message about a cut header is expected
      // only for version 50, at cuts 12 to 19.
      if (cut < 12) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, path + " is no versioned trace: hdr.magicnumber == 0xFFFFFFFF does not hold\n");
        continue;
      }
      EXPECT_EQ(result.exit_status, 0);
      if (cut < records_end) {
        const char* what = cut < ends.header    ? "its header"
                           : cut < ends.process ? "a process record"
                                                : "a module record";
        EXPECT_EQ(result.out, std::string("trace ends inside ") + what + "\n");
        EXPECT_EQ(result.err, "");
        continue;
      }
      // Only entries that lie wholly before the cut make blocks. A cut right after the records
      // gives 0 and so no block lines.
      const size_t complete = builder.entries_within(cut);
      EXPECT_EQ(result.out, block_lines(entries, complete));
      const auto& entry_ends = builder.entry_ends();
      // A file that stops exactly between two entries looks like a shorter complete trace, so no
      // message is expected. Any other cut names the entry it falls in, counted from 1: with two
      // complete entries it is entry 3.
      const bool at_boundary = cut == records_end || std::find(entry_ends.begin(), entry_ends.end(), cut) != entry_ends.end();
      EXPECT_EQ(result.err, at_boundary ? ""
                                        : path + ": entry " + std::to_string(complete + 1) +
                                              " is cut short by the end of the file\n");
    }
  }
}

TEST(TraceDriver, AnEntryWithoutInstructionBytesMakesNoBlock) {
  std::vector<Entry> entries = entries_with_operands("four_insns");
  // Index 1 is entry 2 in the driver's message, which counts from 1. The entries after it must
  // still be lifted, so three blocks remain.
  entries[1].bytes.clear();
  for (uint32_t version : kVersions) {
    const std::string path = write_trace(version, entries, "empty_insn");
    const ChildResult result = read_in_child(path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, path + ": entry 2 holds no instruction bytes; no block is made for it\n");
    EXPECT_EQ(result.out, block_lines({entries[0], entries[2], entries[3]}, 3)) << "version " << version;
  }
}

// Entries whose bytes end before the instruction they start does: VEX must not complete
// them from zeros, nor from an earlier entry's bytes (a movl $4 comes first). Each is
// undecodable, writes nothing and jumps nowhere, and standard error names its address.
TEST(TraceDriver, EntryCutShortOfItsInstructionIsUndecodable) {
  const Entry full = zimro_trace::code_instructions(zimro_test::fixture("hello"))[0];
  ASSERT_EQ(full.bytes, (std::vector<uint8_t>{0xb8, 4, 0, 0, 0}));
  const std::vector<std::vector<uint8_t>> cut_bytes = {
      {0xb8}, {0xb8, 0x01}, {0xc7, 0x05, 0x00}, {0xe8, 0x01, 0x02}, {0x81, 0x81, 0x81, 0x81}};
  std::vector<Entry> entries = {full};
  for (const std::vector<uint8_t>& bytes : cut_bytes)
    entries.push_back({.address = full.address + 0x10 * static_cast<uint32_t>(entries.size()), .bytes = bytes});
  for (uint32_t version : kVersions) {
    SCOPED_TRACE("version " + std::to_string(version));
    qev_blocks_t* blocks = nullptr;
    const std::string err = zimro_test::captured_stderr(
        [&] { blocks = read_trace_from_file(write_trace(version, entries, "cut_short"), 0, 0, false, false, false); });
    ASSERT_EQ(blocks->size(), entries.size());
    EXPECT_EQ((*blocks)[0]->qev_ir->at(2)->tostring(), "R_EAX:reg32_t = 4:reg32_t;");
    for (size_t i = 1; i < entries.size(); ++i) {
      std::vector<std::string> texts;
      for (Stmt* stmt : *(*blocks)[i]->qev_ir) texts.push_back(stmt->tostring());
      EXPECT_EQ(texts, (std::vector<std::string>{"label pc_0x" + hex(entries[i].address) + ":",
                                                 "special(\"VEX decode error\");"}));
      EXPECT_NE(err.find("translate_insn: the instruction at 0x" + hex(entries[i].address) + " runs past the " +
                         std::to_string(entries[i].bytes.size()) + " byte(s)"),
                std::string::npos)
          << err;
    }
  }
}

}  // namespace
