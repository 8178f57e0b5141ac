// Records and enumerations of the versioned trace format (versions 40, 41 and 50): a
// header, the processes of the traced run with their modules, then one entry per executed
// instruction with its operands and the taint records of their bytes. On disk every
// number is unsigned little-endian and records follow one another without padding; the
// structures below are what the readers fill in memory, not images of the disk layout.
#pragma once

#include <cstdint>

// The numbers stored in the file. A fixed underlying type makes every number a file can
// hold a defined value, which the readers' checks can then refuse.
enum OpType : uint32_t {
  TNone = 0,
  TRegister = 1,
  TMemLoc = 2,
  TImmediate = 3,
  TJump = 4,
  TFloatRegister = 5,
  TMemAddress = 6,
};

enum OpUsage : uint32_t {
  unknown = 0,
  esp = 1,
  counter = 2,
  membase = 3,
  memindex = 4,
  memsegment = 5,
  memsegent0 = 6,
  memsegent1 = 7,
};

enum OpAccess : uint32_t {
  A_Unknown = 0,
  A_RW = 1,
  A_R = 2,
  A_W = 3,
  A_RCW = 4,
  A_CW = 5,
  A_CRW = 6,
  A_CR = 7,
};

constexpr uint32_t trace_magic_number = 0xFFFFFFFF;

// gdt_base and idt_base are stored by version 50 only.
typedef struct _trace_header {
  uint32_t magicnumber;
  uint32_t version;
  uint32_t n_procs;
  uint32_t gdt_base;
  uint32_t idt_base;
} TraceHeader;

// ldt_base is stored by version 50 only.
typedef struct _proc_record {
  char name[32];
  uint32_t pid;
  uint32_t n_mods;
  uint32_t ldt_base;
} ProcRecord;

typedef struct _module_record {
  char name[32];
  uint32_t base;
  uint32_t size;
} ModuleRecord;

typedef struct _taint_byte_record {
  uint32_t source;
  uint32_t origin;
  uint32_t offset;
} TaintByteRecord;

// Where one tainted byte of an operand came from.
constexpr unsigned max_taint_byte_records = 3;

typedef struct _taint_record {
  uint16_t taint_propag;  // version 50 stores none: 0xFFFF
  uint16_t numRecords;
  TaintByteRecord taintBytes[max_taint_byte_records];
} taint_record_t;

// The widest operand, in bytes; record i belongs to byte i of the operand.
constexpr unsigned max_operand_length = 8;

typedef struct _operand_val {
  OpType type;
  OpUsage usage;
  uint32_t length;  // in bytes
  uint32_t addr;    // a register id for a register operand, else a memory address
  uint32_t value;
  uint64_t tainted;  // bit i set: byte i is tainted
  taint_record_t records[max_operand_length];
  OpAccess acc;  // version 50 only
} OperandVal;

constexpr unsigned max_operands = 30;
// The longest x86 instruction.
constexpr unsigned max_instruction_size = 15;

// One entry. Versions 40 and 41 store every field up to aidt and the extra operand oper;
// version 50 stores address to df. No reader fills memregs.
typedef struct _entry_header {
  uint32_t address;
  uint32_t tid;
  uint16_t inst_size;
  uint8_t num_operands;
  uint8_t tp;
  uint32_t eflags;
  uint32_t cc_op;
  uint32_t df;
  uint32_t hflags;
  uint32_t aldt;
  uint32_t agdt;
  uint32_t atr;
  uint32_t aidt;
  OperandVal oper;
  OperandVal operand[max_operands];
  OperandVal memregs[5][5];
  uint8_t rawbytes[max_instruction_size];
} EntryHeader;
