// Writes traces of the versioned format (versions 40, 41 and 50) from a description of
// their processes and traced instructions. Every count on disk is taken from the
// description as it stands (operands, bytes, taint records), so broken traces are
// described the same way as good ones; the bytes can then be cut anywhere.
//
// Depends on nothing of the library: tests, fuzzers and the benchmark's trace maker
// share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zimro_trace {

constexpr uint32_t kMagic = 0xFFFFFFFF;

// Operand types and the register ids the format stores.
enum : uint32_t { kNone = 0, kRegister = 1, kMemory = 2, kImmediate = 3, kJump = 4 };
enum : uint32_t { kRegAL = 116, kRegAH = 120, kRegAX = 124, kRegEAX = 132, kRegEBX = 135, kRegESP = 136 };

struct TaintBytes {
  uint32_t source = 0;
  uint32_t origin = 0;
  uint32_t offset = 0;
};

// The taint record of one tainted operand byte. Version 40 always stores three byte
// records (the missing ones as zeros, extra ones dropped); version 50 stores no
// propagation field.
struct TaintRecord {
  uint16_t propagation = 0;
  std::vector<TaintBytes> bytes = {};
  // The numRecords stored, when it is not the number of byte records.
  std::optional<uint16_t> count = std::nullopt;
};

struct Operand {
  uint32_t type = kRegister;
  uint32_t usage = 0;
  uint32_t length = 4;
  uint32_t addr = 0;  // a register id or a memory address
  uint32_t value = 0;
  uint64_t tainted = 0;
  uint32_t access = 0;  // version 50 only
  // Written one after the other as they stand: versions 41 and 50 expect one record for
  // each set bit of `tainted` below `length`; version 40 always takes exactly four, so
  // missing ones are written as empty records and extra ones are dropped.
  std::vector<TaintRecord> taint = {};
};

// An operand without taint: its type, width in bytes, register id or address, and value.
Operand make_operand(uint32_t type, uint32_t length, uint32_t addr, uint32_t value);

// `op` tainted in the bytes whose bits are set in `tainted`, below its length, each with a
// taint record of `byte_records` byte records.
Operand with_taint(Operand op, uint64_t tainted, size_t byte_records = 1);

// An operand of no type, as versions 40 and 41 store for an entry without its own.
inline Operand absent_operand() { return make_operand(kNone, 0, 0, 0); }

// One traced instruction. Versions 40 and 41 also store `extra` (the entry's own
// operand, which no operand value is made of) and the system fields.
struct Entry {
  uint32_t address = 0;
  uint32_t tid = 0;
  std::vector<uint8_t> bytes = {};  // inst_size is their number
  std::vector<Operand> operands = {};
  Operand extra = absent_operand();
  uint8_t tp = 0;
  uint32_t eflags = 0x202;
  uint32_t cc_op = 0;
  uint32_t df = 1;
};

struct Module {
  std::string name = {};  // at most 32 bytes are stored
  uint32_t base = 0;
  uint32_t size = 0;
};

struct Process {
  std::string name = {};
  uint32_t pid = 1;
  uint32_t ldt_base = 0;  // version 50 only
  std::vector<Module> modules = {};
};

// Builds a trace file in memory, record by record, and notes where each entry ends.
class TraceBuilder {
 public:
  explicit TraceBuilder(uint32_t version);

  // The header; for a good trace `n_procs` is the number of process() calls that follow.
  TraceBuilder& header(uint32_t n_procs, uint32_t magic = kMagic, uint32_t gdt_base = 0,
                       uint32_t idt_base = 0);
  // A process record and its module records, with n_mods their number.
  TraceBuilder& process(const Process& process);
  TraceBuilder& entry(const Entry& entry);
  // Raw bytes appended as they are.
  TraceBuilder& raw(const std::string& bytes);

  const std::string& bytes() const { return bytes_; }
  // The file size after each entry written, in order.
  const std::vector<size_t>& entry_ends() const { return entry_ends_; }
  // How many entries end at or before byte `size`: the complete entries of a file cut there.
  size_t entries_within(size_t size) const;

 private:
  void operand(const Operand& op);
  void taint_record(const TaintRecord& record);
  void taint_bytes(const TaintBytes& bytes);
  void put(uint64_t value, size_t width);
  void put_name(const std::string& name);

  uint32_t version_;
  std::string bytes_;
  std::vector<size_t> entry_ends_;
};

// A whole good trace: header, the processes with their modules, the entries.
std::string make_trace(uint32_t version, const std::vector<Entry>& entries,
                       const std::vector<Process>& processes = {});

// Writes the first `size` bytes (all by default) to `path`; false when that fails.
bool write_file(const std::string& path, const std::string& bytes, size_t size = std::string::npos);

}  // namespace zimro_trace
