/*
 * Replaces single steps of the inherited reader and returns to its helpers for the rest, so an
 * entry leads to its operands, then to the bytes their taint mask selects, then to counted byte
 * records. The reads follow the order on disk. A short read ends an entry quietly, but inside the
 * header it throws.
 */
#include "trace_v50.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// address to df.
constexpr size_t entry_fixed_size = 24;
static_assert(offsetof(EntryHeader, df) + sizeof(uint32_t) == entry_fixed_size);

constexpr size_t process_record_size = 44;
static_assert(sizeof(ProcRecord) == process_record_size);

constexpr uint16_t no_taint_propagation = 0xFFFF;

}  // namespace

Trace_v50::Trace_v50(std::ifstream* trace) : Trace(trace) {}

void Trace_v50::consume_header(TraceHeader* hdr) {
  if (!read_number(hdr->gdt_base, 4) || !read_number(hdr->idt_base, 4)) {
    throw "trace ends inside its header";
  }
  read_procs(hdr);
}

void Trace_v50::read_process() { read_process_record(process_record_size); }

void Trace_v50::read_entry_header(EntryHeader* eh) {
  if (!read_bytes(eh, entry_fixed_size)) return;
  read_raw_bytes(eh);
  read_operands(eh->operand, eh->num_operands);
}

void Trace_v50::read_operand(OperandVal* op) {
  // Fourteen bytes in all, half the 28 of the base layout.
  if (!read_number(op->acc, 1) || !read_number(op->length, 1) || !read_number(op->tainted, 2) ||
      !read_number(op->addr, 4) || !read_number(op->value, 4) || !read_number(op->type, 1) ||
      !read_number(op->usage, 1)) {
    return;
  }
  read_records(op->records, op->length, op->tainted);
}

void Trace_v50::read_records(taint_record_t* records, uint32_t length, uint64_t tainted) {
  if (length > max_operand_length) {
    report_number("", length);
    throw "operand length exceeds maximum";
  }
  read_tainted_bytes(records, length, tainted);
}

void Trace_v50::read_taint_record(taint_record_t* record) {
  // Set before the read, so it is defined even when the count cannot be read.
  record->taint_propag = no_taint_propagation;
  if (!read_number(record->numRecords, 1)) return;
  read_counted_byte_records(record);
}
