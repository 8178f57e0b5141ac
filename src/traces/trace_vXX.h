// The reader of the versioned trace format. Its own operations read the version 41
// layout; Trace_v40 and Trace_v50 override the steps whose layout differs in their
// version, and every step reaches the others through virtual calls.
//
// A broken trace is reported by throwing the message text as a plain character string
// (some first write a line to standard error). A file that ends early is not an error
// here: once a read comes up short the stream has failed, every later step of the entry
// returns without reading or checking anything, and the caller tests the stream. Only a
// file cut inside its header or its process and module records throws, since no entry
// could follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "stmt.h"
#include "trace.h"

class Trace {
 public:
  // The reader neither owns, opens nor positions the stream.
  explicit Trace(std::ifstream* trace);
  virtual ~Trace() = default;

  // One whole entry, operands and raw bytes included.
  virtual void read_entry_header(EntryHeader* eh);
  virtual void read_taint_record(taint_record_t* record);
  // The taint records of the bytes below length whose bit in tainted is set.
  virtual void read_records(taint_record_t* records, uint32_t length, uint64_t tainted);
  virtual void read_operand(OperandVal* op);
  // The rest of the header after its first 12 bytes, and every process and module record,
  // so that the stream then stands at the first entry.
  virtual void consume_header(TraceHeader* hdr);
  virtual void read_process();

  // The recorded values of the entry's register and memory operands, in a new vector of
  // new pairs that the caller owns. An operand type outside the format, or a register
  // operand whose id names no register, ends the process with status 1.
  conc_map_vec* operand_status(EntryHeader* eh);
  cval_type_t opsize_to_type(int bits);
  void read_taint_byte_record(TaintByteRecord* record);
  // Refuses a count above the array's 30 operands.
  void read_operands(OperandVal* operands, uint8_t count);
  void read_module();
  void read_procs(TraceHeader* hdr);

  std::ifstream* trace;

 protected:
  // False when the stream could not deliver them all (it has failed then).
  bool read_bytes(void* into, size_t count);
  // An unsigned little-endian number of `width` bytes, zero-extended into `field`.
  template <typename Field>
  bool read_number(Field& field, size_t width);
  // The same number taken from bytes already read.
  template <typename Field>
  static void take_number(Field& field, const void* at, size_t width);
  // The 28 bytes that open an operand in versions 40 and 41.
  bool read_operand_fields(OperandVal* op);
  // The loop of read_records once length has passed its check.
  void read_tainted_bytes(taint_record_t* records, uint32_t length, uint64_t tainted);
  // numRecords checked against 3, then that many byte records.
  void read_counted_byte_records(taint_record_t* record);
  // A process record of `size` bytes, then its modules.
  void read_process_record(size_t size);
  void read_raw_bytes(EntryHeader* eh);
  // Writes "label" and the number on standard error, after what standard output holds.
  void report_number(const char* label, unsigned number);
  bool failed() const;
};

template <typename Field>
void Trace::take_number(Field& field, const void* at, size_t width) {
  uint64_t value = 0;  // the host is little-endian, like the format
  std::memcpy(&value, at, width);
  field = static_cast<Field>(value);
}

template <typename Field>
bool Trace::read_number(Field& field, size_t width) {
  unsigned char bytes[sizeof(uint64_t)];
  if (!read_bytes(bytes, width)) return false;
  take_number(field, bytes, width);
  return true;
}
