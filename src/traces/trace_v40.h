// Version 40 of the versioned trace format: every operand carries four taint records of
// three byte records each (188 bytes an operand), whatever its length and taint bits say.
#pragma once

#include <fstream>

#include "trace_vXX.h"

class Trace_v40 : public Trace {
 public:
  explicit Trace_v40(std::ifstream* trace);

  void read_taint_record(taint_record_t* record) override;
  void read_operand(OperandVal* op) override;
};
