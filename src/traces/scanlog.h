// The trace driver: reads a trace file and lifts every traced instruction into one block.
#pragma once

#include <cstdint>
#include <string>

#include "irtoir.h"
#include "pin_frame.h"

// Lifts the instructions of the trace in `filename`, in trace order, into a new vector of
// new blocks; the caller owns the vector, the blocks, their statements and the operand
// vectors hung on them. With `atts` the first statement of each instruction's block
// carries its recorded operand values. `pintrace` chooses the frame format over the
// versioned one.
//
// A versioned trace is read to its end; `offset` entries are read and passed over before
// lifting starts, `numisns` is not used. With `print` every lifted statement is printed
// on standard output, one per line. A file that cannot be opened, is no versioned trace,
// or holds operand values the format cannot express (with `atts`) ends the process with
// status 1 after a line on standard error. A broken count in the trace, or an instruction
// the lifter gives up on, stops the reading with its text on standard output; the blocks
// made before stay in the result. A file that ends inside an entry ends the reading
// there, after a warning on standard error.
//
// A frame trace is read from frame number `offset` on, at most `numisns` frames of any
// type (0: all of them); the result is null when the trace has no frame `offset`. `print`
// has no effect. Each instruction frame (FRM_STD2) becomes a lifted block whose first
// statement also carries the thread id and the assembly text; the VEX arena is emptied
// after each one, so the blocks' vex_ir pointers are stale, though not null, when the
// call returns. A module-load frame becomes a block at address 0 holding one Special
// "Loaded module NAME at LOW to HIGH", a taint frame a block at its taint tag holding
// one Label "ReadSyscall" (with `atts`, carrying one "mem" value per tainted byte); both
// have a null vex_ir. Other frames make no block. A standard frame (FRM_STD) cannot be
// lifted: it ends the process with status 1 after a line on standard error.
//
// The frame path lets every failure through to the caller and frees the blocks made so
// far: a pintrace::TraceExn, after "Trace exception: " and its text on standard error;
// the stream's std::ios_base::failure for a file that cannot be opened or ends too soon;
// a text the lifter throws.
qev_blocks_t* read_trace_from_file(const std::string& filename, uint64_t offset, uint64_t numisns,
                                   bool print, bool atts, bool pintrace);

// The frames of the frame trace in `filename` from frame number `offset` on, at most
// `numisns` of them (0: all), each read whole, with the instruction bytes of standard
// frames stored without them restored; null when the trace has no frame `offset`. The
// caller owns the vector and the frames and frees them with destroy_trace_frames.
// Failures go to the caller as on the frame path of read_trace_from_file.
trace_frames_t* read_frames_from_file(const std::string& filename, uint64_t offset, uint64_t numisns);

// Deletes every frame of `v`, then `v`; a null `v` is nothing to free.
void destroy_trace_frames(trace_frames_t* v);
