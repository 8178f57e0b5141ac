#include "trace_vXX.h"

#include <cxxabi.h>

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reg_mapping.h"

// Numbers are read straight into host fields.
static_assert(std::endian::native == std::endian::little);

namespace {

// The fixed part of a version 40 or 41 entry, address to aidt, is read in one piece.
constexpr size_t entry_fixed_size = 44;
static_assert(offsetof(EntryHeader, aidt) + sizeof(uint32_t) == entry_fixed_size);

// type, usage, length, addr, value and tainted of a version 40 or 41 operand.
constexpr size_t operand_fields_size = 28;

// A process record's name, pid and n_mods; version 50 adds ldt_base.
constexpr size_t process_record_size = 40;
static_assert(offsetof(ProcRecord, n_mods) + sizeof(uint32_t) == process_record_size);
constexpr size_t module_record_size = 40;
static_assert(sizeof(ModuleRecord) == module_record_size);
static_assert(sizeof(TaintByteRecord) == 12);

// A trace file whose contents break a limit the reading cannot go on from: the process
// ends after the line, with whatever standard output already holds written out.
[[noreturn]] void refuse_operand(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(1);
}

// Sets bad on the stream without the exception that the stream may ask for.
void mark_bad(std::ios& stream) {
  try {
    stream.setstate(std::ios::badbit);
  } catch (const std::ios_base::failure&) {
  }
}

}  // namespace

Trace::Trace(std::ifstream* trace) : trace(trace) {}

bool Trace::read_bytes(void* into, size_t count) {
  // What the stream's read does, without the sentry that each of the few reads of every
  // entry would build: a stream that is not good reads nothing and fails, a short read
  // sets eof and fail, and a buffer that throws sets bad, its exception going on where
  // the stream asks for exceptions on bad.
  if (!trace->good()) {
    trace->setstate(std::ios::failbit);
    return false;
  }
  if (std::ostream* tied = trace->tie()) tied->flush();
  const auto wanted = static_cast<std::streamsize>(count);
  std::streamsize got = 0;
  try {
    got = trace->rdbuf()->sgetn(static_cast<char*>(into), wanted);
  } catch (abi::__forced_unwind&) {
    mark_bad(*trace);
    throw;
  } catch (...) {
    mark_bad(*trace);
    if (trace->exceptions() & std::ios::badbit) throw;
    return false;
  }
  if (got != wanted) trace->setstate(std::ios::eofbit | std::ios::failbit);
  return got == wanted;
}

bool Trace::failed() const { return trace->fail(); }

void Trace::report_number(const char* label, unsigned number) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s%u\n", label, number);
  std::fflush(stderr);
}

void Trace::read_entry_header(EntryHeader* eh) {
  if (!read_bytes(eh, entry_fixed_size)) return;
  read_operand(&eh->oper);
  read_operands(eh->operand, eh->num_operands);
  read_raw_bytes(eh);
}

void Trace::read_raw_bytes(EntryHeader* eh) {
  if (failed()) return;
  if (eh->inst_size > max_instruction_size) throw "instruction size exceeds maximum";
  read_bytes(eh->rawbytes, eh->inst_size);
}

void Trace::read_operands(OperandVal* operands, uint8_t count) {
  if (failed()) return;
  if (count > max_operands) {
    report_number("num: ", count);
    throw "number of operands exceeds maximum";
  }
  for (unsigned i = 0; i < count && !failed(); ++i) read_operand(&operands[i]);
}

bool Trace::read_operand_fields(OperandVal* op) {
  // Read in one piece and taken apart field by field: the 64-bit tainted sits at offset
  // 20 on disk, which a structure's layout need not match.
  unsigned char fields[operand_fields_size];
  if (!read_bytes(fields, sizeof fields)) return false;
  take_number(op->type, fields, 4);
  take_number(op->usage, fields + 4, 4);
  take_number(op->length, fields + 8, 4);
  take_number(op->addr, fields + 12, 4);
  take_number(op->value, fields + 16, 4);
  take_number(op->tainted, fields + 20, 8);
  return true;
}

void Trace::read_operand(OperandVal* op) {
  if (!read_operand_fields(op)) return;
  read_records(op->records, op->length, op->tainted);
}

void Trace::read_records(taint_record_t* records, uint32_t length, uint64_t tainted) {
  if (length > max_operand_length) throw "operand length exceeds maximum";
  read_tainted_bytes(records, length, tainted);
}

void Trace::read_tainted_bytes(taint_record_t* records, uint32_t length, uint64_t tainted) {
  for (uint32_t i = 0; i < length && !failed(); ++i) {
    if ((tainted >> i) & 1) read_taint_record(&records[i]);
  }
}

void Trace::read_taint_record(taint_record_t* record) {
  if (!read_number(record->taint_propag, 2) || !read_number(record->numRecords, 2)) return;
  read_counted_byte_records(record);
}

void Trace::read_counted_byte_records(taint_record_t* record) {
  if (record->numRecords > max_taint_byte_records) {
    report_number("num: ", record->numRecords);
    throw "taintbyte records number exceeds maximum";
  }
  for (unsigned i = 0; i < record->numRecords && !failed(); ++i) {
    read_taint_byte_record(&record->taintBytes[i]);
  }
}

void Trace::read_taint_byte_record(TaintByteRecord* record) { read_bytes(record, sizeof *record); }

void Trace::consume_header(TraceHeader* hdr) { read_procs(hdr); }

void Trace::read_procs(TraceHeader* hdr) {
  // Each record read either succeeds or throws, so a count larger than the file holds
  // stops at the file's end.
  for (uint32_t i = 0; i < hdr->n_procs; ++i) read_process();
}

void Trace::read_process() { read_process_record(process_record_size); }

void Trace::read_process_record(size_t size) {
  ProcRecord process;
  if (!read_bytes(&process, size)) throw "trace ends inside a process record";
  for (uint32_t i = 0; i < process.n_mods; ++i) read_module();
}

void Trace::read_module() {
  ModuleRecord module;
  if (!read_bytes(&module, module_record_size)) throw "trace ends inside a module record";
}

cval_type_t Trace::opsize_to_type(int bits) {
  switch (bits) {
    case 1: return BOOL;
    case 8: return CHR;
    case 16: return INT_16;
    case 32: return INT_32;
    case 64: return INT_64;
    default: return NONE;
  }
}

conc_map_vec* Trace::operand_status(EntryHeader* eh) {
  auto* values = new conc_map_vec;
  for (unsigned i = 0; i < eh->num_operands; ++i) {
    const OperandVal& op = eh->operand[i];
    // Only version 40 lets a length above 8 through; its bit count must not wrap.
    const cval_type_t type =
        op.length <= max_operand_length ? opsize_to_type(static_cast<int>(op.length * 8)) : NONE;
    const big_val_t value{op.value};
    const int taint = static_cast<int>(static_cast<uint32_t>(op.tainted));
    switch (op.type) {
      case TRegister:
        if (!is_register_id(op.addr)) {
          refuse_operand("register operand id " + std::to_string(op.addr) + " names no register");
        }
        values->push_back(new ConcPair(register_name(op.addr), false, type, 0, value, 0, taint));
        break;
      case TMemLoc:
        values->push_back(new ConcPair("mem", true, type, op.addr, value, 0, taint));
        break;
      case TImmediate:
      case TJump:
      case TFloatRegister:
      case TMemAddress:
        break;
      default:
        refuse_operand("type: " + std::to_string(static_cast<int>(op.type)));
    }
  }
  return values;
}
