// Register numbers of the two trace formats, mapped onto the lifted IR's register
// variables: the versioned format's own ids (100 to 139) and Intel Pin's register
// numbers, which frame records carry. For the versioned ids it also gives each register's
// full 32-bit register, width and write mask, and builds IR that reads or writes it.
#pragma once

#include <cstdint>
#include <string>

#include "exp.h"
#include "stmt.h"

// Pin's register numbers, as frame records store them. Only the registers that have a
// name in the lifted IR are listed, beside the enumeration's two bounds; every other
// number in [REG_INVALID_, REG_LAST] is a register the IR does not name. They live in a
// namespace of their own because the C library declares REG_EAX and the like on i386.
namespace pin {
enum REG : uint32_t {
  REG_INVALID_ = 0,
  REG_EDI = 12,
  REG_ESI = 13,
  REG_EBP = 14,
  REG_ESP = 15,
  REG_EBX = 16,
  REG_EDX = 17,
  REG_ECX = 18,
  REG_EAX = 19,
  REG_SEG_SS = 21,
  REG_EFLAGS = 26,
  REG_EIP = 27,
  REG_AL = 28,
  REG_AH = 29,
  REG_AX = 30,
  REG_CL = 31,
  REG_CH = 32,
  REG_CX = 33,
  REG_DL = 34,
  REG_DH = 35,
  REG_DX = 36,
  REG_BL = 37,
  REG_BH = 38,
  REG_BX = 39,
  REG_BP = 40,
  REG_SI = 41,
  REG_DI = 42,
  REG_XMM0 = 63,
  REG_XMM1 = 64,
  REG_XMM2 = 65,
  REG_XMM3 = 66,
  REG_XMM4 = 67,
  REG_XMM5 = 68,
  REG_XMM6 = 69,
  REG_XMM7 = 70,
  REG_DF_FLAG = 122,
  REG_SEG_GS_BASE = 169,
  REG_SEG_FS_BASE = 170,
  REG_LAST = 268,
};
}  // namespace pin

// True for the 30 register ids of the versioned format; every function below that
// takes an id accepts exactly these and stops the process on any other.
bool is_register_id(uint32_t id);

// The id of the register that holds id's register: itself for a segment or 32-bit
// register, the 32-bit register of the same letter for an 8- or 16-bit one.
uint32_t regid_to_full(uint32_t id);
// The width of the register itself.
reg_t regid_to_type(uint32_t id);
// "R_" and the name of the full register: AL, AH, AX and EAX all give "R_EAX".
std::string register_name(uint32_t id);

// The name of a Pin register number ("R_AL", "SS", "EFLAGS", "XMM3"); "Unknown" for a
// number the IR does not name.
std::string pin_register_name(uint32_t number);

// The value type of a frame operand's type code (1 to 5 registers, 80 to 84 memory, of
// 8 to 128 bits); stops the process on any other code.
cval_type_t get_type(uint32_t code);

// The register's value zero-extended to 32 bits, as a new tree.
Exp* read_reg(uint32_t id);
// The register's byte at offset (0 is the lowest), as a new 8-bit tree. The offset is 0
// to 3, and 0 for AH to BH; any other offset stops the process with a message.
Exp* read_reg(uint32_t id, int offset);
// A new statement that writes val (taken over) into the register, or into its byte at
// offset when offset is 0 or more (the same offsets as above), keeping the full
// register's other bits.
Move* write_reg(uint32_t id, Exp* val, int offset);
