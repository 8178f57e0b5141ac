/*
 * Maps the versioned format's register ids and Pin's register numbers to names, and builds the IR
 * that reads or writes a register. One table, indexed by id, answers each question about a
 * versioned id through regid_info. The IR builders work on the variable of the full register: a
 * read masks the wanted bits out of it and moves them down, while a partial write ORs the new bits
 * into the ones it keeps. Pin numbers and operand type codes go through switches of their own and
 * never touch the table.
 */
#include "reg_mapping.h"

#include <cassert>

namespace {

constexpr uint32_t first_regid = 100;
constexpr uint32_t last_regid = 139;

struct RegInfo {
  const char* name;  // null for the numbers between the ids that name no register
  // Id of the register whose variable holds this one; segment and 32-bit registers name
  // themselves.
  uint32_t full;
  reg_t type;
  uint32_t write_mask;  // the bits of the full register that a write leaves unchanged
};

// Each mask serves both directions: a write keeps these bits, and a read takes the complement, so
// AH's 0xFFFF00FF selects 0x0000FF00.
constexpr uint32_t keep_high24 = 0xFFFFFF00;
constexpr uint32_t keep_all_but_byte1 = 0xFFFF00FF;
constexpr uint32_t keep_high16 = 0xFFFF0000;

// Indexed by id - first_regid.
constexpr RegInfo regids[last_regid - first_regid + 1] = {
    {"ES", 100, REG_16, 0},
    {"CS", 101, REG_16, 0},
    {"SS", 102, REG_16, 0},
    {"DS", 103, REG_16, 0},
    {"FS", 104, REG_16, 0},
    {"GS", 105, REG_16, 0},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {},  // 106 to 115
    {"AL", 132, REG_8, keep_high24},
    {"CL", 133, REG_8, keep_high24},
    {"DL", 134, REG_8, keep_high24},
    {"BL", 135, REG_8, keep_high24},
    {"AH", 132, REG_8, keep_all_but_byte1},
    {"CH", 133, REG_8, keep_all_but_byte1},
    {"DH", 134, REG_8, keep_all_but_byte1},
    {"BH", 135, REG_8, keep_all_but_byte1},
    {"AX", 132, REG_16, keep_high16},
    {"CX", 133, REG_16, keep_high16},
    {"DX", 134, REG_16, keep_high16},
    {"BX", 135, REG_16, keep_high16},
    {"SP", 136, REG_16, keep_high16},
    {"BP", 137, REG_16, keep_high16},
    {"SI", 138, REG_16, keep_high16},
    {"DI", 139, REG_16, keep_high16},
    {"EAX", 132, REG_32, 0},
    {"ECX", 133, REG_32, 0},
    {"EDX", 134, REG_32, 0},
    {"EBX", 135, REG_32, 0},
    {"ESP", 136, REG_32, 0},
    {"EBP", 137, REG_32, 0},
    {"ESI", 138, REG_32, 0},
    {"EDI", 139, REG_32, 0},
};

const RegInfo& regid_info(uint32_t id) {
  // A range test alone would not do: id 110 lies inside the table, but its name is null and
  // regid_to_name could not build a string from it.
  if (!is_register_id(id)) assert(0);
  return regids[id - first_regid];
}

std::string regid_to_name(uint32_t id) { return regid_info(id).name; }

uint32_t regid_to_write_mask(uint32_t id) { return regid_info(id).write_mask; }

// Tests only the upper bound, so the id must already be known to be valid.
bool is_segment(uint32_t id) { return id <= 105; }

bool is_high_byte(uint32_t id) { return id >= 120 && id <= 123; }

// Shifts by 8 * offset (and 8 more for AH to BH) must stay below the 32 bits of the
// full register.
bool byte_offset_fits(uint32_t id, int offset) {
  // A negative offset passes, which write_reg relies on for writing the whole register.
  return offset <= (is_high_byte(id) ? 0 : 3);
}

// The variable of the full register: 32 bits, or 16 for a segment register.
Temp* full_register(uint32_t id) {
  const uint32_t full = regid_to_full(id);
  return new Temp(regid_to_type(full), "R_" + regid_to_name(full));
}

Constant* c32(const_val_t value) { return new Constant(REG_32, value); }

// val at the full register's width: a constant is retyped in place.
Exp* widen(Exp* val, reg_t width) {
  if (val->exp_type == CONSTANT) {
    static_cast<Constant*>(val)->typ = width;
    return val;
  }
  return new Cast(val, width, CAST_UNSIGNED);
}

// val shifted left by bits: a constant's value moves in place.
Exp* shift_up(Exp* val, unsigned bits) {
  if (val->exp_type == CONSTANT) {
    static_cast<Constant*>(val)->val <<= bits;
    return val;
  }
  return new BinOp(LSHIFT, val, c32(bits));
}

}  // namespace

bool is_register_id(uint32_t id) {
  // The range is tested first, so that the table is never indexed outside its 40 slots.
  return id >= first_regid && id <= last_regid && regids[id - first_regid].name != nullptr;
}

uint32_t regid_to_full(uint32_t id) { return regid_info(id).full; }

reg_t regid_to_type(uint32_t id) { return regid_info(id).type; }

std::string register_name(uint32_t id) { return "R_" + regid_to_name(regid_to_full(id)); }

// Unlike register_name, this keeps a partial register's own name: AL gives "R_AL", not "R_EAX".
std::string pin_register_name(uint32_t number) {
  using namespace pin;
  // The XMM numbers are consecutive, so the distance from REG_XMM0 is the index: 66 - 63 gives
  // "XMM3".
  if (number >= REG_XMM0 && number <= REG_XMM7) {
    return "XMM" + std::to_string(number - REG_XMM0);
  }
  switch (number) {
    case REG_EDI: return "R_EDI";
    case REG_ESI: return "R_ESI";
    case REG_EBP: return "R_EBP";
    case REG_ESP: return "R_ESP";
    case REG_EBX: return "R_EBX";
    case REG_EDX: return "R_EDX";
    case REG_ECX: return "R_ECX";
    case REG_EAX: return "R_EAX";
    case REG_SEG_SS: return "SS";
    case REG_EFLAGS: return "EFLAGS";
    case REG_EIP: return "R_EIP";
    case REG_AL: return "R_AL";
    case REG_AH: return "R_AH";
    case REG_AX: return "R_AX";
    case REG_CL: return "R_CL";
    case REG_CH: return "R_CH";
    case REG_CX: return "R_CX";
    case REG_DL: return "R_DL";
    case REG_DH: return "R_DH";
    case REG_DX: return "R_DX";
    case REG_BL: return "R_BL";
    case REG_BH: return "R_BH";
    case REG_BX: return "R_BX";
    case REG_BP: return "R_BP";
    case REG_SI: return "R_SI";
    case REG_DI: return "R_DI";
    case REG_DF_FLAG: return "R_DFLAG";
    case REG_SEG_GS_BASE: return "R_GS_BASE";
    case REG_SEG_FS_BASE: return "R_FS_BASE";
    default: return "Unknown";
  }
}

cval_type_t get_type(uint32_t code) {
  // A memory code is the register code of the same width plus 79: 3 and 82 both give INT_32.
  switch (code) {
    case 1: case 80: return CHR;
    case 2: case 81: return INT_16;
    case 3: case 82: return INT_32;
    case 4: case 83: return INT_64;
    case 5: case 84: return INT_128;
    default: assert(false); return NONE;
  }
}

Exp* read_reg(uint32_t id) {
  Temp* reg = full_register(id);
  // A segment's write mask is 0, whose complement would be wider than its 16-bit variable, hence
  // the explicit 0xFFFF.
  const const_val_t keep = is_segment(id) ? 0xFFFF : ~regid_to_write_mask(id);
  Exp* value = new BinOp(BITAND, reg, new Constant(reg->typ, keep));
  // AH to BH sit in bits 8 to 15 and must come down to bit 0.
  if (is_high_byte(id)) value = new BinOp(RSHIFT, value, c32(8));
  if (reg->typ == REG_32) return value;
  return new Cast(value, REG_32, CAST_UNSIGNED);
}

Exp* read_reg(uint32_t id, int offset) {
  Exp* value = read_reg(id);
  assert(byte_offset_fits(id, offset) && "byte offset beyond the register");
  // The register's value already starts at bit 0 here, so the offset counts from its own lowest
  // byte: offset 2 of EAX shifts by 16.
  if (offset > 0) value = new BinOp(RSHIFT, value, c32(8 * offset));
  value = new BinOp(BITAND, value, c32(255));
  return new Cast(value, REG_8, CAST_LOW);
}

Move* write_reg(uint32_t id, Exp* val, int offset) {
  uint32_t keep = regid_to_write_mask(id);
  assert(byte_offset_fits(id, offset) && "byte offset beyond the register");
  Temp* reg = full_register(id);
  const reg_t width = reg->typ;
  if (is_high_byte(id)) val = shift_up(val, 8);
  Exp* value = widen(val, width);
  if (offset >= 0) {
    // A byte write replaces the table's mask, since all other bytes must survive: offset 1 of EAX
    // gives ~(0xFF << 8) = 0xFFFF00FF.
    keep = ~(0xFFu << (8 * offset + (is_high_byte(id) ? 8 : 0)));
    if (offset > 0) value = shift_up(value, 8 * offset);
  }
  Exp* rhs = value;
  // With nothing to keep, as for all of EAX or a segment register, the old value is not read at
  // all.
  if (keep != 0) {
    const uint32_t written = ~keep;
    if (value->exp_type == CONSTANT) {
      // Bits outside the written part would otherwise be ORed into the kept ones: 0x1234 written
      // to AL is cut to 0x34.
      static_cast<Constant*>(value)->val &= written;
    } else {
      value = new BinOp(BITAND, value, new Constant(width, written));
    }
    // The old value is read through a clone, so that the statement's source and destination do not
    // share one node.
    rhs = new BinOp(BITOR, value, new BinOp(BITAND, new Constant(width, keep), reg->clone()));
  }
  return new Move(reg, rhs, 0, 0);
}
