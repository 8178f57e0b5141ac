// Version 50 of the versioned trace format: a 20-byte header with the descriptor table
// bases, process records with ldt_base, a 24-byte entry part with the raw bytes before
// the operands and no extra operand, narrow operand fields, and taint records without
// their propagation field.
#pragma once

#include <fstream>

#include "trace_vXX.h"

class Trace_v50 : public Trace {
 public:
  explicit Trace_v50(std::ifstream* trace);

  void read_entry_header(EntryHeader* eh) override;
  void read_taint_record(taint_record_t* record) override;
  void read_records(taint_record_t* records, uint32_t length, uint64_t tainted) override;
  void read_operand(OperandVal* op) override;
  void consume_header(TraceHeader* hdr) override;
  void read_process() override;
};
