// Version 41 of the versioned trace format: the layout the base reader reads.
#pragma once

#include <fstream>

#include "trace_vXX.h"

class Trace_v41 : public Trace {
 public:
  explicit Trace_v41(std::ifstream* trace);
};
