/*
 * Hands the stream to the base class and overrides no step.
 */
#include "trace_v41.h"

Trace_v41::Trace_v41(std::ifstream* trace) : Trace(trace) {}
