// The trace driver: reads a trace file and lifts every traced instruction into one block.
#pragma once

#include <cstdint>
#include <string>

#include "irtoir.h"

// Lifts the instructions of the trace in `filename`, in trace order, into a new vector of
// new blocks; the caller owns the vector, the blocks, their statements and the operand
// vectors hung on them. `offset` entries are read and passed over before lifting starts.
// With `print` every lifted statement is printed on standard output, one per line; with
// `atts` the first statement of each block carries the entry's recorded operand values.
// `pintrace` chooses the frame format over the versioned one; `numisns` bounds the
// number of frames read from a frame trace.
//
// A versioned trace is read to its end. A file that cannot be opened, is no versioned
// trace, or holds operand values the format cannot express (with `atts`) ends the
// process with status 1 after a line on standard error. A broken count in the trace, or
// an instruction the lifter gives up on, stops the reading with its text on standard
// output; the blocks made before stay in the result. A file that ends inside an entry
// ends the reading there, after a warning on standard error.
qev_blocks_t* read_trace_from_file(const std::string& filename, uint64_t offset, uint64_t numisns,
                                   bool print, bool atts, bool pintrace);
