/*
 * Serializes a described trace into one growing byte string, with the version choosing field
 * widths and order. Builder calls only append, so callers must go header, processes, entries, as
 * make_trace does. An entry passes its operands down to taint records and byte records, whose
 * numbers are all stored little-endian. Entry ends are noted on the way, so the complete entries
 * of a cut file can be counted.
 */
#include "trace_writer.h"

#include <algorithm>
#include <fstream>

namespace zimro_trace {

namespace {

constexpr size_t kNameSize = 32;
// Version 40 operands have a fixed size: 28 bytes of fields plus four 40-byte taint records, 188
// in all.
constexpr size_t kV40TaintRecords = 4;
constexpr size_t kV40ByteRecords = 3;

}  // namespace

Operand make_operand(uint32_t type, uint32_t length, uint32_t addr, uint32_t value) {
  Operand op;
  op.type = type;
  op.length = length;
  op.addr = addr;
  op.value = value;
  return op;
}

Operand with_taint(Operand op, uint64_t tainted, size_t byte_records) {
  op.tainted = tainted;
  op.taint.clear();
  // The limit of 64 keeps the shift within the mask's width. With length 4 and mask 0x5, bytes 0
  // and 2 get records; bits at or above the length stay in the mask without one.
  for (uint32_t i = 0; i < op.length && i < 64; ++i) {
    if (((tainted >> i) & 1) == 0) continue;
    TaintRecord record{.propagation = 1, .bytes = {}};
    for (size_t k = 0; k < byte_records; ++k) record.bytes.push_back({.source = 1, .origin = 2, .offset = i});
    op.taint.push_back(record);
  }
  return op;
}

TraceBuilder::TraceBuilder(uint32_t version) : version_(version) {}

void TraceBuilder::put(uint64_t value, size_t width) {
  // Lowest byte first on any host: 0x202 in four bytes becomes 02 02 00 00. Bytes above the width
  // are dropped, and the width must not pass 8.
  for (size_t i = 0; i < width; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void TraceBuilder::put_name(const std::string& name) {
  std::string field = name.substr(0, kNameSize);
  // Shorter names are padded with zeros; a full 32-byte name has no terminator.
  field.resize(kNameSize, '\0');
  bytes_ += field;
}

TraceBuilder& TraceBuilder::raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

TraceBuilder& TraceBuilder::header(uint32_t n_procs, uint32_t magic, uint32_t gdt_base, uint32_t idt_base) {
  put(magic, 4);
  put(version_, 4);
  put(n_procs, 4);
  if (version_ == 50) {
    put(gdt_base, 4);
    put(idt_base, 4);
  }
  return *this;
}

TraceBuilder& TraceBuilder::process(const Process& process) {
  put_name(process.name);
  put(process.pid, 4);
  put(process.modules.size(), 4);
  if (version_ == 50) put(process.ldt_base, 4);
  for (const Module& module : process.modules) {
    put_name(module.name);
    put(module.base, 4);
    put(module.size, 4);
  }
  return *this;
}

void TraceBuilder::taint_bytes(const TaintBytes& bytes) {
  put(bytes.source, 4);
  put(bytes.origin, 4);
  put(bytes.offset, 4);
}

void TraceBuilder::taint_record(const TaintRecord& record) {
  // The count follows the description, not what is written: five byte records in version 40 store
  // 5, though three follow.
  const uint16_t count = record.count.value_or(static_cast<uint16_t>(record.bytes.size()));
  if (version_ == 50) {
    put(count, 1);
  } else {
    put(record.propagation, 2);
    put(count, 2);
  }
  if (version_ != 40) {
    for (const TaintBytes& bytes : record.bytes) taint_bytes(bytes);
    return;
  }
  for (size_t i = 0; i < kV40ByteRecords; ++i) {
    taint_bytes(i < record.bytes.size() ? record.bytes[i] : TaintBytes{});
  }
}

void TraceBuilder::operand(const Operand& op) {
  if (version_ == 50) {
    put(op.access, 1);
    put(op.length, 1);
    put(op.tainted, 2);
    put(op.addr, 4);
    put(op.value, 4);
    put(op.type, 1);
    put(op.usage, 1);
  } else {
    put(op.type, 4);
    put(op.usage, 4);
    put(op.length, 4);
    put(op.addr, 4);
    put(op.value, 4);
    put(op.tainted, 8);
  }
  if (version_ != 40) {
    for (const TaintRecord& record : op.taint) taint_record(record);
    return;
  }
  for (size_t i = 0; i < kV40TaintRecords; ++i) {
    taint_record(i < op.taint.size() ? op.taint[i] : TaintRecord{});
  }
}

TraceBuilder& TraceBuilder::entry(const Entry& entry) {
  put(entry.address, 4);
  put(entry.tid, 4);
  put(entry.bytes.size(), 2);
  put(entry.operands.size(), 1);
  put(entry.tp, 1);
  put(entry.eflags, 4);
  put(entry.cc_op, 4);
  put(entry.df, 4);
  const std::string raw_bytes(entry.bytes.begin(), entry.bytes.end());
  if (version_ == 50) {
    bytes_ += raw_bytes;
    for (const Operand& op : entry.operands) operand(op);
  } else {
    for (int field = 0; field < 5; ++field) put(0, 4);  // hflags, aldt, agdt, atr, aidt
    // Not included in the operand count above, so one operand more than counted follows.
    operand(entry.extra);
    for (const Operand& op : entry.operands) operand(op);
    bytes_ += raw_bytes;
  }
  entry_ends_.push_back(bytes_.size());
  return *this;
}

size_t TraceBuilder::entries_within(size_t size) const {
  // Ends only grow, so binary search works. With ends 100 and 150, size 150 gives 2 and 149 gives
  // 1.
  return static_cast<size_t>(std::upper_bound(entry_ends_.begin(), entry_ends_.end(), size) - entry_ends_.begin());
}

std::string make_trace(uint32_t version, const std::vector<Entry>& entries, const std::vector<Process>& processes) {
  TraceBuilder builder(version);
  builder.header(static_cast<uint32_t>(processes.size()));
  for (const Process& process : processes) builder.process(process);
  for (const Entry& entry : entries) builder.entry(entry);
  return builder.bytes();
}

bool write_file(const std::string& path, const std::string& bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(std::min(size, bytes.size())));
  // Flushing brings buffered write errors to light before the result is taken; a failed open also
  // gives false.
  return static_cast<bool>(out.flush());
}

}  // namespace zimro_trace
