// The instructions of an executable's code sections, in order, as trace entries: the
// real instruction bytes that traces are made of in the tests and the benchmark.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "trace_writer.h"

namespace zimro_trace {

// Every instruction of every code section of the executable at `path`, in section and
// address order, each an entry without operands; at most `limit` of them. An instruction
// cut short by its section's end keeps the bytes that are there. Empty when the file
// cannot be opened (the library has said why on standard error). The image is closed
// again, which empties the VEX IR arena: superblocks made before are invalid afterwards.
std::vector<Entry> code_instructions(const std::string& path, size_t limit = SIZE_MAX);

}  // namespace zimro_trace
