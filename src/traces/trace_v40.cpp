#include "trace_v40.h"

namespace {

// Version 40 stores the records of the first four bytes of every operand.
constexpr unsigned taint_records_per_operand = 4;

}  // namespace

Trace_v40::Trace_v40(std::ifstream* trace) : Trace(trace) {}

void Trace_v40::read_operand(OperandVal* op) {
  if (!read_operand_fields(op)) return;
  for (unsigned i = 0; i < taint_records_per_operand && !failed(); ++i) {
    read_taint_record(&op->records[i]);
  }
}

void Trace_v40::read_taint_record(taint_record_t* record) {
  // All three byte records are stored, however many numRecords counts.
  if (!read_number(record->taint_propag, 2) || !read_number(record->numRecords, 2)) return;
  for (unsigned i = 0; i < max_taint_byte_records && !failed(); ++i) {
    read_taint_byte_record(&record->taintBytes[i]);
  }
}
