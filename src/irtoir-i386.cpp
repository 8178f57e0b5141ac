// The x86 guest of the lifter: register reads and writes, the status flags computed from
// VEX's flag thunk, the helper calls of VEX's x86 front end, and the rewriting of the
// thunk into explicit flag statements.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libvex_guest_x86.h>
}

#include "irtoir-internal.h"

using std::string;
using std::vector;

#define X86_OFFSET(field) ((int)offsetof(VexGuestX86State, field))

Constant c8_0(REG_8, 0), c8_1(REG_8, 1), c8_2(REG_8, 2), c8_3(REG_8, 3), c8_4(REG_8, 4),
    c8_5(REG_8, 5), c8_6(REG_8, 6), c8_7(REG_8, 7);

namespace {

// The unit's own copies of the lifter's message prefixes.
const string uTag = "Unknown: ";
const string sTag = "Skipped: ";

// ---------------------------------------------------------------------------------------
// Registers

const int EAX = X86_OFFSET(guest_EAX), ECX = X86_OFFSET(guest_ECX),
          EDX = X86_OFFSET(guest_EDX), EBX = X86_OFFSET(guest_EBX),
          ESP = X86_OFFSET(guest_ESP), EBP = X86_OFFSET(guest_EBP),
          ESI = X86_OFFSET(guest_ESI), EDI = X86_OFFSET(guest_EDI);
const int CS = X86_OFFSET(guest_CS), DS = X86_OFFSET(guest_DS), ES = X86_OFFSET(guest_ES),
          FS = X86_OFFSET(guest_FS), GS = X86_OFFSET(guest_GS), SS = X86_OFFSET(guest_SS);
const int CC_DEP1 = X86_OFFSET(guest_CC_DEP1);

struct NamedField {
  int offset;
  const char* name;
};

// The guest-state fields that have a name of their own in the lifted IR. EMNOTE, CMSTART
// and CMLEN keep the names of their older layout (EMWARN, TISTART, TILEN).
const NamedField named_fields[] = {
    {EAX, "EAX"}, {ECX, "ECX"}, {EDX, "EDX"}, {EBX, "EBX"},
    {ESP, "ESP"}, {EBP, "EBP"}, {ESI, "ESI"}, {EDI, "EDI"},
    {X86_OFFSET(guest_CC_OP), "CC_OP"}, {CC_DEP1, "CC_DEP1"},
    {X86_OFFSET(guest_CC_DEP2), "CC_DEP2"}, {X86_OFFSET(guest_CC_NDEP), "CC_NDEP"},
    {X86_OFFSET(guest_DFLAG), "DFLAG"}, {X86_OFFSET(guest_IDFLAG), "IDFLAG"},
    {X86_OFFSET(guest_ACFLAG), "ACFLAG"}, {X86_OFFSET(guest_EIP), "EIP"},
    {X86_OFFSET(guest_FPREG), "FPREGS"}, {X86_OFFSET(guest_FPTAG), "FPTAGS"},
    {X86_OFFSET(guest_FPROUND), "FPROUND"}, {X86_OFFSET(guest_FC3210), "FC3210"},
    {X86_OFFSET(guest_FTOP), "FTOP"}, {X86_OFFSET(guest_SSEROUND), "SSEROUND"},
    {X86_OFFSET(guest_XMM0), "XMM0"}, {X86_OFFSET(guest_XMM1), "XMM1"},
    {X86_OFFSET(guest_XMM2), "XMM2"}, {X86_OFFSET(guest_XMM3), "XMM3"},
    {X86_OFFSET(guest_XMM4), "XMM4"}, {X86_OFFSET(guest_XMM5), "XMM5"},
    {X86_OFFSET(guest_XMM6), "XMM6"}, {X86_OFFSET(guest_XMM7), "XMM7"},
    {X86_OFFSET(guest_LDT), "LDT"}, {X86_OFFSET(guest_GDT), "GDT"},
    {X86_OFFSET(guest_EMNOTE), "EMWARN"}, {X86_OFFSET(guest_CMSTART), "TISTART"},
    {X86_OFFSET(guest_CMLEN), "TILEN"}, {X86_OFFSET(guest_NRADDR), "NRADDR"},
};

const char* reg_offset_to_name(int offset) {
  for (const NamedField& field : named_fields)
    if (field.offset == offset) return field.name;
  panic("Unrecognized register name");
}

// The register of which an 8-bit access at `offset` reads or writes a byte, and whether
// it is the second byte (AH, CH, DH, BH).
struct ByteRegister {
  const char* name;
  bool high;
};

bool byte_register(int offset, ByteRegister* byte) {
  const struct { int low; const char* name; } byte_registers[] = {
      {EAX, "EAX"}, {ECX, "ECX"}, {EDX, "EDX"}, {EBX, "EBX"}};
  for (const auto& reg : byte_registers) {
    if (offset == reg.low || offset == reg.low + 1) {
      *byte = {reg.name, offset == reg.low + 1};
      return true;
    }
  }
  return false;
}

// The general register whose low half a 16-bit access at `offset` reaches, or null.
const char* word_register(int offset) {
  const NamedField general[] = {{EAX, "EAX"}, {ECX, "ECX"}, {EDX, "EDX"}, {EBX, "EBX"},
                                {ESP, "ESP"}, {EBP, "EBP"}, {ESI, "ESI"}, {EDI, "EDI"}};
  for (const NamedField& reg : general)
    if (reg.offset == offset) return reg.name;
  return nullptr;
}

// The segment register at `offset`, or null.
const char* segment_register(int offset) {
  const NamedField segments[] = {{CS, "CS"}, {DS, "DS"}, {ES, "ES"},
                                 {FS, "FS"}, {GS, "GS"}, {SS, "SS"}};
  for (const NamedField& reg : segments)
    if (reg.offset == offset) return reg.name;
  return nullptr;
}

inline Exp* translate_get_reg_8(int offset) {
  ByteRegister byte;
  if (!byte_register(offset, &byte)) throw "Unrecognized 8-bit register";
  Exp* reg = mk_reg(byte.name, REG_32);
  if (byte.high) return new Cast(new Cast(reg, REG_16, CAST_LOW), REG_8, CAST_HIGH);
  return new Cast(reg, REG_8, CAST_LOW);
}

inline Exp* translate_get_reg_16(int offset) {
  if (const char* name = word_register(offset))
    return new Cast(mk_reg(name, REG_32), REG_16, CAST_LOW);
  if (const char* name = segment_register(offset)) return mk_reg(name, REG_16);
  throw "Unrecognized register offset";
}

inline Exp* translate_get_reg_32(int offset) {
  assert(offset >= 0);
  return mk_reg(reg_offset_to_name(offset), REG_32);
}

// R := (R & keep) | value: a narrow write merged into its 32-bit register.
Stmt* merge_into(const char* name, uint32_t keep, Exp* value) {
  return new Move(mk_reg(name, REG_32),
                  _ex_or(_ex_and(mk_reg(name, REG_32), ex_const(keep)), value), 0, 0);
}

// A narrow write of the thunk's first operand replaces the whole field.
Stmt* put_cc_dep1(Exp* data) {
  return new Move(mk_reg("CC_DEP1", REG_32), _ex_u_cast(data, REG_32), 0, 0);
}

inline Stmt* translate_put_reg_8(int offset, Exp* data, IRSB* /*irbb*/) {
  assert(data);
  if (offset == CC_DEP1) return put_cc_dep1(data);
  ByteRegister byte;
  if (!byte_register(offset, &byte)) throw "Unrecognized 8-bit register";
  Exp* value = _ex_u_cast(data, REG_32);
  if (byte.high) return merge_into(byte.name, 0xffff00ff, _ex_shl(value, ex_const(8)));
  return merge_into(byte.name, 0xffffff00, value);
}

inline Stmt* translate_put_reg_16(int offset, Exp* data, IRSB* /*irbb*/) {
  assert(data);
  if (offset == CC_DEP1) return put_cc_dep1(data);
  if (const char* name = word_register(offset))
    return merge_into(name, 0xffff0000, _ex_u_cast(data, REG_32));
  if (const char* name = segment_register(offset))
    return new Move(mk_reg(name, REG_16), data, 0, 0);
  throw "Unrecognized register offset";
}

inline Stmt* translate_put_reg_32(int offset, Exp* data, IRSB* /*irbb*/) {
  assert(data);
  return new Move(mk_reg(reg_offset_to_name(offset), REG_32), data, 0, 0);
}

}  // namespace

Exp* i386_translate_get(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  int offset = expr->Iex.Get.offset;
  // A Get's type is its own.
  switch (expr->Iex.Get.ty) {
    case Ity_I8: return translate_get_reg_8(offset);
    case Ity_I16: return translate_get_reg_16(offset);
    case Ity_I32: return translate_get_reg_32(offset);
    case Ity_I64: panic("Unhandled register type (I64)");
    case Ity_F32: panic("Unhandled register type (F32)");
    case Ity_F64: panic("Unhandled register type (F64)");
    default: panic("Unrecognized register type");
  }
}

Stmt* i386_translate_put(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  assert(irout);
  int offset = stmt->Ist.Put.offset;
  IRExpr* data = stmt->Ist.Put.data;
  IRType type = typeOfIRExpr(irbb->tyenv, data);
  Exp* value = translate_expr(data, irbb, irout);
  // A refused write (a register without a name, a width without a register) throws
  // before the value has an owner.
  try {
    switch (type) {
      case Ity_I8: return translate_put_reg_8(offset, value, irbb);
      case Ity_I16: return translate_put_reg_16(offset, value, irbb);
      case Ity_I32: return translate_put_reg_32(offset, value, irbb);
      default: panic("Unrecognized register type");
    }
  } catch (const char*) {
    Exp::destroy(value);
    throw;
  }
}

vector<VarDecl*> i386_get_reg_decls() {
  const struct { const char* name; reg_t width; } decls[] = {
      {"EFLAGS", REG_32},
      {"R_LDT", REG_32}, {"R_GDT", REG_32}, {"R_DFLAG", REG_32},
      {"R_CS", REG_16}, {"R_DS", REG_16}, {"R_ES", REG_16},
      {"R_FS", REG_16}, {"R_GS", REG_16}, {"R_SS", REG_16},
      {"R_CF", REG_1}, {"R_CF", REG_1}, {"R_PF", REG_1}, {"R_AF", REG_1},
      {"R_ZF", REG_1}, {"R_SF", REG_1}, {"R_OF", REG_1},
      {"R_CC_OP", REG_32}, {"R_CC_DEP1", REG_32}, {"R_CC_DEP2", REG_32},
      {"R_CC_NDEP", REG_32}, {"R_DFLAG", REG_32},
      {"R_IDFLAG", REG_1}, {"R_ACFLAG", REG_1},
      {"R_EMWARN", REG_32},
      {"R_EAX", REG_32}, {"R_EBX", REG_32}, {"R_ECX", REG_32}, {"R_EDX", REG_32},
      {"R_ESI", REG_32}, {"R_EDI", REG_32}, {"R_EBP", REG_32}, {"R_ESP", REG_32},
      {"R_AX", REG_16}, {"R_BX", REG_16}, {"R_CX", REG_16}, {"R_DX", REG_16},
      {"R_BP", REG_16}, {"R_SI", REG_16}, {"R_DI", REG_16}, {"R_SP", REG_16},
      {"R_AL", REG_8}, {"R_BL", REG_8}, {"R_CL", REG_8}, {"R_DL", REG_8},
      {"R_AH", REG_8}, {"R_BH", REG_8}, {"R_CH", REG_8}, {"R_DH", REG_8},
      {"R_CS_BASE", REG_32}, {"R_DS_BASE", REG_32}, {"R_ES_BASE", REG_32},
      {"R_FS_BASE", REG_32}, {"R_GS_BASE", REG_32}, {"R_SS_BASE", REG_32},
  };
  vector<VarDecl*> result;
  for (const auto& decl : decls) result.push_back(new VarDecl(decl.name, decl.width, 0, 0));
  return result;
}

// ---------------------------------------------------------------------------------------
// Status flags

namespace {

Exp* c32(const_val_t value) { return ex_const(REG_32, value); }
// A negative 32-bit constant, stored sign-extended.
Exp* c32_signed(int32_t value) { return ex_const(REG_32, (const_val_t)(int64_t)value); }
Exp* flag(const char* name) { return mk_reg(name, REG_1); }
Exp* eflags() { return new Temp(REG_32, "EFLAGS"); }
Exp* true_bit() { return ecl(&Constant::t); }
Exp* false_bit() { return ecl(&Constant::f); }

unsigned bits_of(reg_t type) { return Exp::reg_to_bits(type); }

// The statements of one flag computation, a dozen or so, in room taken once rather than
// grown statement by statement: a quarter of all instructions write the flags.
vector<Stmt*> flag_statements() {
  constexpr size_t room = 16;
  vector<Stmt*> out;
  out.reserve(room);
  return out;
}

// EQ(1, BITAND(1, RSHIFT(x, width - 1))): the sign bit of x, which it takes over.
Exp* sign_of(Exp* x, reg_t type) {
  return _ex_eq(c32(1), _ex_and(c32(1), _ex_shr(x, c32(bits_of(type) - 1))));
}

// LOW(RSHIFT(x, bit), REG_1) & true: one bit of x, which it takes over.
Exp* bit_of(Exp* x, unsigned bit) {
  return _ex_and(_ex_l_cast(_ex_shr(x, c32(bit)), REG_1), true_bit());
}

void set(vector<Stmt*>& out, const char* name, Exp* cond) {
  set_flag(&out, REG_1, flag(name), cond);
}

// PF: 1 when the low byte of s (taken over) holds an even number of set bits.
void append_parity(vector<Stmt*>& out, Exp* s) {
  Temp* pf8 = mk_temp(Ity_I8, &out);
  out.push_back(new Move(pf8, _ex_l_cast(s, REG_8), 0, 0));
  Constant* amounts[] = {&c8_7, &c8_6, &c8_5, &c8_4, &c8_3, &c8_2, &c8_1};
  Exp* shifted[7];
  for (int k = 0; k < 7; k++) shifted[k] = _ex_shr(ecl(pf8), ecl(amounts[k]));
  Exp* all = _ex_xor(shifted[0], shifted[1], shifted[2], shifted[3], shifted[4], shifted[5],
                     shifted[6], ecl(pf8));
  set(out, "PF", _ex_not(_ex_l_cast(all, REG_1)));
}

// Unsigned comparisons over the operands given, which they take over.
Exp* less(Exp* a, Exp* b) { return new BinOp(LT, a, b); }
Exp* less_or_equal(Exp* a, Exp* b) { return new BinOp(LE, a, b); }

// AF: bit 4 of res ^ left ^ right (all three taken over).
Exp* aux_carry(Exp* res, Exp* left, Exp* right) {
  return _ex_eq(c32(0x10), _ex_and(c32(0x10), _ex_xor(res, _ex_xor(left, right))));
}

// OF: the operands agree in sign (an addition) or differ (a subtraction) and the result
// differs from the left operand. `right` and `res` are taken over.
Exp* overflow_of(reg_t type, Exp* cc_dep1, Exp* right, Exp* res, bool subtraction) {
  Exp* operands = subtraction ? _ex_xor(ecl(cc_dep1), right)
                              : _ex_xor(ecl(cc_dep1), _ex_xor(right, c32_signed(-1)));
  Exp* both = _ex_and(operands, _ex_xor(ecl(cc_dep1), res));
  return _ex_eq(c32(1), _ex_and(c32(1), _ex_shr(both, c32(bits_of(type) - 1))));
}

// The statements of an addition or subtraction after the declaration of res: res cut to
// the operand width, CF, parity, AF, ZF, SF, OF. `right` is the right operand as AF and OF
// see it; value, carry and right are taken over.
vector<Stmt*> arith_flags(reg_t type, Exp* cc_dep1, Temp* res, Exp* value, Exp* carry,
                          Exp* right, bool subtraction, vector<Stmt*> out) {
  out.push_back(new Move(res, mask_overflow(value, type), 0, 0));
  set(out, "CF", carry);
  append_parity(out, ecl(res));
  set(out, "AF", aux_carry(ecl(res), ecl(cc_dep1), ecl(right)));
  set(out, "ZF", _ex_eq(ecl(res), c32(0)));
  set(out, "SF", sign_of(ecl(res), type));
  set(out, "OF", overflow_of(type, cc_dep1, right, ecl(res), subtraction));
  return out;
}

// carry_in = cc_ndep & 1, argR = cc_dep2 ^ carry_in: fresh trees at every use.
Exp* carry_in(Exp* cc_ndep) { return _ex_and(ecl(cc_ndep), c32(1)); }
Exp* arg_right(Exp* cc_dep2, Exp* cc_ndep) { return _ex_xor(ecl(cc_dep2), carry_in(cc_ndep)); }

// The eight core statements of a shift; `carry` is the last bit shifted out and `zero`
// the value whose zero test is ZF (both taken over).
vector<Stmt*> shift_core(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* carry, Exp* zero) {
  vector<Stmt*> out = flag_statements();
  set(out, "CF", carry);
  append_parity(out, ecl(cc_dep1));
  set(out, "AF", false_bit());
  set(out, "ZF", _ex_eq(zero, c32(0)));
  set(out, "SF", sign_of(ecl(cc_dep1), type));
  set(out, "OF", bit_of(_ex_xor(ecl(cc_dep1), ecl(cc_dep2)), bits_of(type) - 1));
  return out;
}

// The core guarded by the block's shift count, so that a zero count keeps every flag.
// `core_after_first` says which of the two labels that the member draws begins the core.
vector<Stmt*> guarded_shift(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* carry, Exp* zero,
                            bool core_after_first) {
  Label* first = mk_label();
  Label* second = mk_label();
  vector<Stmt*> core = shift_core(type, cc_dep1, cc_dep2, carry, zero);
  if (use_eflags_thunks) {
    Stmt::destroy(first);
    Stmt::destroy(second);
    return core;
  }
  Label* core_label = core_after_first ? first : second;
  Label* end_label = core_after_first ? second : first;
  vector<Stmt*> out = flag_statements();
  if (count_opnd) {
    out.push_back(new CJmp(_ex_eq(ecl(count_opnd), ex_const(REG_8, 0)),
                           ex_name(end_label->label), ex_name(core_label->label), 0, 0));
    out.push_back(core_label);
  } else {
    out.push_back(new Jmp(ex_name(end_label->label), 0, 0));
    Stmt::destroy(core_label);
  }
  out.insert(out.end(), core.begin(), core.end());
  out.push_back(end_label);
  return out;
}

// The double width of a multiply's product.
reg_t double_width(reg_t type) {
  switch (type) {
    case REG_8: return REG_16;
    case REG_16: return REG_32;
    default: return REG_64;
  }
}

vector<Stmt*> multiply_flags(reg_t type, Exp* cc_dep1, Exp* cc_dep2, bool is_signed) {
  vector<Stmt*> out = flag_statements();
  reg_t wide = double_width(type);
  Temp* res = mk_temp(wide, &out);
  Temp* lo = mk_temp(type, &out);
  Temp* hi = mk_temp(type, &out);
  auto widen = [&](Exp* e) {
    return is_signed ? _ex_s_cast(_ex_l_cast(ecl(e), type), wide)
                     : _ex_u_cast(_ex_l_cast(ecl(e), type), wide);
  };
  Exp* top_bit = ex_const(type, bits_of(type) - 1);
  out.push_back(new Move(res, _ex_mul(widen(cc_dep1), widen(cc_dep2)), 0, 0));
  out.push_back(new Move(lo, _ex_l_cast(ecl(res), type), 0, 0));
  out.push_back(new Move(hi, ex_h_cast(res, type), 0, 0));
  set(out, "CF", is_signed ? _ex_neq(ecl(hi), _ex_sar(ecl(lo), ecl(top_bit)))
                           : _ex_neq(ecl(hi), ex_const(type, 0)));
  append_parity(out, ecl(res));
  set(out, "AF", false_bit());
  set(out, "ZF", _ex_eq(ecl(lo), ex_const(type, 0)));
  set(out, "SF", _ex_l_cast(_ex_shr(ecl(lo), top_bit), REG_1));
  set(out, "OF", flag("CF"));
  return out;
}

// The six flags with their bit in EFLAGS, in the order CF, PF, AF, ZF, SF, OF.
const struct { const char* name; unsigned bit; } eflags_bits[] = {
    {"CF", 0}, {"PF", 2}, {"AF", 4}, {"ZF", 6}, {"SF", 7}, {"OF", 11}};

}  // namespace

void set_flag(vector<Stmt*>* irout, reg_t /*type*/, Exp* flag, Exp* cond) {
  irout->push_back(new Move(flag, cond, 0, 0));
}

Exp* mask_overflow(Exp* e, reg_t to) {
  switch (to) {
    case REG_8: return _ex_and(e, c32(0xff));
    case REG_16: return _ex_and(e, c32(0xffff));
    case REG_32: return e;
    default: assert(0); return e;
  }
}

void get_eflags_bits(vector<Stmt*>* irout) {
  for (const auto& f : eflags_bits)
    set(*irout, f.name,
        _ex_l_cast(_ex_shr(_ex_and(eflags(), c32(1u << f.bit)), c32(f.bit)), REG_1));
}

void set_eflags_bits(vector<Stmt*>* irout, Exp* CF, Exp* PF, Exp* AF, Exp* ZF, Exp* SF,
                     Exp* OF) {
  Exp* cleared = _ex_and(eflags(), c32_signed(-2), c32_signed(-5), c32_signed(-17),
                         c32_signed(-65), c32_signed(-129), c32_signed(-2049));
  irout->push_back(new Move(eflags(), cleared, 0, 0));
  Exp* values[] = {CF, PF, AF, ZF, SF, OF};
  Exp* terms[6];
  for (int k = 0; k < 6; k++)
    terms[k] = _ex_shl(_ex_u_cast(values[k], REG_32), c32(eflags_bits[k].bit));
  irout->push_back(new Move(
      eflags(), _ex_or(eflags(), terms[0], terms[1], terms[2], terms[3], terms[4], terms[5]),
      0, 0));
}

vector<Stmt*> mod_eflags_copy(reg_t /*type*/, Exp* cc_dep1, Exp* /*cc_dep2*/) {
  vector<Stmt*> out = flag_statements();
  Exp* mask = _ex_or(c32(0x1), c32(0x4), c32(0x10), c32(0x40), c32(0x80), c32(0x800));
  out.push_back(new Move(eflags(), _ex_and(ecl(cc_dep1), mask), 0, 0));
  get_eflags_bits(&out);
  return out;
}

vector<Stmt*> mod_eflags_add(reg_t type, Exp* cc_dep1, Exp* cc_dep2) {
  vector<Stmt*> out = flag_statements();
  Temp* res = mk_temp(REG_32, &out);
  return arith_flags(type, cc_dep1, res, _ex_add(ecl(cc_dep1), ecl(cc_dep2)),
                     less(ecl(res), ecl(cc_dep1)), ecl(cc_dep2), false, out);
}

vector<Stmt*> mod_eflags_sub(reg_t type, Exp* cc_dep1, Exp* cc_dep2) {
  vector<Stmt*> out = flag_statements();
  Temp* res = mk_temp(REG_32, &out);
  return arith_flags(type, cc_dep1, res, _ex_sub(ecl(cc_dep1), ecl(cc_dep2)),
                     less(ecl(cc_dep1), ecl(cc_dep2)), ecl(cc_dep2), true, out);
}

vector<Stmt*> mod_eflags_adc(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep) {
  vector<Stmt*> out = flag_statements();
  Temp* res = mk_temp(REG_32, &out);
  Exp* sum = _ex_add(_ex_add(ecl(cc_dep1), arg_right(cc_dep2, cc_ndep)), carry_in(cc_ndep));
  Exp* carry =
      _ex_or(_ex_and(_ex_eq(carry_in(cc_ndep), c32(1)), less_or_equal(ecl(res), ecl(cc_dep1))),
             _ex_and(_ex_eq(carry_in(cc_ndep), c32(0)), less(ecl(res), ecl(cc_dep1))));
  return arith_flags(type, cc_dep1, res, sum, carry, arg_right(cc_dep2, cc_ndep), false, out);
}

vector<Stmt*> mod_eflags_sbb(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep) {
  vector<Stmt*> out = flag_statements();
  Temp* res = mk_temp(REG_32, &out);
  Exp* difference =
      _ex_sub(_ex_sub(ecl(cc_dep1), arg_right(cc_dep2, cc_ndep)), carry_in(cc_ndep));
  Exp* borrow = _ex_or(
      _ex_and(_ex_eq(carry_in(cc_ndep), c32(0)), less(ecl(cc_dep1), arg_right(cc_dep2, cc_ndep))),
      _ex_and(_ex_not(_ex_eq(carry_in(cc_ndep), c32(0))),
              less_or_equal(ecl(cc_dep1), arg_right(cc_dep2, cc_ndep))));
  return arith_flags(type, cc_dep1, res, difference, borrow, arg_right(cc_dep2, cc_ndep), true,
                     out);
}

vector<Stmt*> mod_eflags_logic(reg_t type, Exp* cc_dep1, Exp* /*cc_dep2*/) {
  vector<Stmt*> out = flag_statements();
  set(out, "CF", false_bit());
  append_parity(out, ecl(cc_dep1));
  set(out, "AF", false_bit());
  set(out, "ZF", _ex_eq(ecl(cc_dep1), c32(0)));
  set(out, "SF", sign_of(ecl(cc_dep1), type));
  set(out, "OF", false_bit());
  return out;
}

namespace {

// c_DATA_MASK and c_SIGN_MASK of an increment or decrement.
Exp* data_mask(reg_t type) {
  switch (type) {
    case REG_8: return c32(0xff);
    case REG_16: return c32(0xffff);
    default: return c32(0xffffffff);
  }
}
Exp* sign_mask(reg_t type) {
  return c32_signed((int32_t)(1u << (bits_of(type) - 1)));
}

// Parity, AF, ZF, SF and OF of an increment or decrement, whose operand before the step is
// `before` (taken over) and whose overflow value is `overflow_result` (taken over).
void step_flags(vector<Stmt*>& out, reg_t type, Exp* cc_dep1, Exp* before,
                Exp* overflow_result) {
  append_parity(out, ecl(cc_dep1));
  set(out, "AF", aux_carry(ecl(cc_dep1), before, c32(1)));
  set(out, "ZF", _ex_eq(ecl(cc_dep1), c32(0)));
  set(out, "SF", sign_of(ecl(cc_dep1), type));
  set(out, "OF", _ex_eq(_ex_and(ecl(cc_dep1), data_mask(type)), overflow_result));
}

}  // namespace

vector<Stmt*> mod_eflags_inc(reg_t type, Exp* cc_dep1, Exp* /*cc_dep2*/, Exp* /*cc_ndep*/) {
  vector<Stmt*> out = flag_statements();
  step_flags(out, type, cc_dep1, _ex_sub(ecl(cc_dep1), c32(1)), sign_mask(type));
  return out;
}

vector<Stmt*> mod_eflags_dec(reg_t type, Exp* cc_dep1, Exp* /*cc_dep2*/, Exp* cc_ndep) {
  vector<Stmt*> out = flag_statements();
  set(out, "CF", bit_of(ecl(cc_ndep), 0));
  step_flags(out, type, cc_dep1, _ex_add(ecl(cc_dep1), c32(1)),
             _ex_sub(sign_mask(type), c32(1)));
  return out;
}

vector<Stmt*> mod_eflags_shl(reg_t type, Exp* cc_dep1, Exp* cc_dep2) {
  // A narrow left shift leaves the unmasked shifted value in the thunk: its zero test
  // must look at the operand's width only.
  return guarded_shift(type, cc_dep1, cc_dep2, bit_of(ecl(cc_dep2), bits_of(type) - 1),
                       mask_overflow(ecl(cc_dep1), type), true);
}

vector<Stmt*> mod_eflags_shr(reg_t type, Exp* cc_dep1, Exp* cc_dep2) {
  return guarded_shift(type, cc_dep1, cc_dep2, _ex_l_cast(ecl(cc_dep2), REG_1), ecl(cc_dep1),
                       false);
}

vector<Stmt*> mod_eflags_rol(reg_t type, Exp* cc_dep1, Exp* /*cc_dep2*/, Exp* /*cc_ndep*/) {
  vector<Stmt*> out = flag_statements();
  set(out, "CF", _ex_l_cast(ecl(cc_dep1), REG_1));
  set(out, "OF", _ex_xor(flag("CF"),
                         _ex_l_cast(_ex_shr(ecl(cc_dep1), c32(bits_of(type) - 1)), REG_1)));
  return out;
}

vector<Stmt*> mod_eflags_ror(reg_t type, Exp* cc_dep1, Exp* /*cc_dep2*/, Exp* /*cc_ndep*/) {
  vector<Stmt*> out = flag_statements();
  set(out, "CF", _ex_l_cast(_ex_shr(ecl(cc_dep1), c32(bits_of(type) - 1)), REG_1));
  set(out, "OF", _ex_xor(flag("CF"),
                         _ex_l_cast(_ex_shr(ecl(cc_dep1), c32(bits_of(type) - 2)), REG_1)));
  return out;
}

vector<Stmt*> mod_eflags_umul(reg_t type, Exp* cc_dep1, Exp* cc_dep2) {
  return multiply_flags(type, cc_dep1, cc_dep2, false);
}

vector<Stmt*> mod_eflags_smul(reg_t type, Exp* cc_dep1, Exp* cc_dep2) {
  return multiply_flags(type, cc_dep1, cc_dep2, true);
}

// ---------------------------------------------------------------------------------------
// Helper calls

namespace {

// Appends the call of a flag helper that the thunk setting keeps in the IR.
void keep_helper_call(vector<Stmt*>* irout, const char* name) {
  if (use_eflags_thunks) irout->push_back(new Call(nullptr, name, {}, 0, 0));
}

Exp* condition_value(uint32_t cond) {
  switch (cond) {
    case X86CondO: return flag("OF");
    case X86CondNO: return _ex_not(flag("OF"));
    case X86CondB: return flag("CF");
    case X86CondNB: return _ex_not(flag("CF"));
    case X86CondZ: return flag("ZF");
    case X86CondNZ: return _ex_not(flag("ZF"));
    case X86CondBE: return _ex_or(flag("CF"), flag("ZF"));
    case X86CondNBE: return _ex_not(_ex_or(flag("CF"), flag("ZF")));
    case X86CondS: return flag("SF");
    case X86CondNS: return _ex_not(flag("SF"));
    case X86CondP: return flag("PF");
    case X86CondNP: return _ex_not(flag("PF"));
    case X86CondL: return _ex_xor(flag("SF"), flag("OF"));
    case X86CondNL: return _ex_not(_ex_xor(flag("SF"), flag("OF")));
    case X86CondLE: return _ex_or(_ex_xor(flag("SF"), flag("OF")), flag("ZF"));
    case X86CondNLE: return _ex_not(_ex_or(_ex_xor(flag("SF"), flag("OF")), flag("ZF")));
    default: panic("Unrecognized condition for x86g_calculate_condition");
  }
}

Exp* translate_condition(IRExpr* expr, vector<Stmt*>* irout) {
  keep_helper_call(irout, "x86g_calculate_eflags_all");
  IRExpr* cond = expr->Iex.CCall.args[0];
  if (cond->tag != Iex_Const || cond->Iex.Const.con->tag != Ico_U32)
    panic("Unrecognized condition for x86g_calculate_condition");
  return _ex_u_cast(condition_value(cond->Iex.Const.con->Ico.U32), REG_32);
}

// The flags word as the six flag variables hold it now: EFLAGS is rebuilt from them first,
// so that a read of the word never sees flags older than the variables.
Exp* translate_eflags_all(vector<Stmt*>* irout) {
  keep_helper_call(irout, "x86g_calculate_eflags_all");
  set_eflags_bits(irout, flag("CF"), flag("PF"), flag("AF"), flag("ZF"), flag("SF"),
                  flag("OF"));
  return eflags();
}

// The statement of the superblock that writes VEX temporary `tmp`.
IRStmt* write_of_temp(IRSB* irbb, IRTemp tmp) {
  for (int i = 0; i < irbb->stmts_used; i++) {
    IRStmt* stmt = irbb->stmts[i];
    if (stmt->tag == Ist_WrTmp && stmt->Ist.WrTmp.tmp == tmp) return stmt;
  }
  panic("Unable to find write to temporary");
}

// The flat base of the segment register that the selector was read from.
Exp* simple_segment_base(IRExpr* selector, IRSB* irbb) {
  if (selector->tag != Iex_RdTmp) {
    std::cerr << (int)selector->tag << "\n";
    panic("Expected unop.");
  }
  IRExpr* widened = write_of_temp(irbb, selector->Iex.RdTmp.tmp)->Ist.WrTmp.data;
  if (widened->tag != Iex_Unop) panic("Expected unop");
  IRExpr* narrow = widened->Iex.Unop.arg;
  if (narrow->tag != Iex_RdTmp) panic("Expected read temp");
  IRExpr* get = write_of_temp(irbb, narrow->Iex.RdTmp.tmp)->Ist.WrTmp.data;
  if (get->tag != Iex_Get) panic("Expected get");
  int offset = get->Iex.Get.offset;
  if (offset == CS || offset == DS || offset == ES || offset == SS) return c32(0);
  if (offset == FS) return mk_reg("FS_BASE", REG_32);
  if (offset == GS) return mk_reg("GS_BASE", REG_32);
  throw "Unrecognized register offset";
}

// u32(Mem(desc + k, REG_8)) * scale: one byte of a descriptor's segment base.
Exp* descriptor_byte(Temp* desc, uint32_t k, uint32_t scale) {
  Exp* byte = _ex_u_cast(new Mem(_ex_add(ecl(desc), c32(k)), REG_8), REG_32);
  return scale == 1 ? byte : _ex_mul(byte, c32(scale));
}

// The segment base read from the descriptor table that the selector's table bit names.
Exp* descriptor_segment_address(IRExpr** args, IRSB* irbb, vector<Stmt*>* irout) {
  Exp* ldt = translate_expr(args[0], irbb, irout);
  Exp* gdt = translate_expr(args[1], irbb, irout);
  Exp* seg_selector = translate_expr(args[2], irbb, irout);
  Exp* virtual_addr = translate_expr(args[3], irbb, irout);
  Exp* u_seg_selector = _ex_and(seg_selector, c32(65535));
  Exp* tibit = _ex_and(ecl(u_seg_selector), c32(4));
  Exp* seg_offset = _ex_mul(_ex_shr(u_seg_selector, c32(3)), c32(8));
  Exp* ldt_ptr = _ex_add(ldt, ecl(seg_offset));
  Exp* gdt_ptr = _ex_add(gdt, seg_offset);
  Exp* cond = _ex_eq(tibit, c32(0));
  Label* b1 = mk_label();
  Label* b2 = mk_label();
  Label* b3 = mk_label();
  Temp* desc = mk_temp(REG_32, irout);
  irout->push_back(new CJmp(cond, ex_name(b1->label), ex_name(b2->label), 0, 0));
  irout->push_back(b1);
  irout->push_back(new Move(ecl(desc), gdt_ptr, 0, 0));
  irout->push_back(new Jmp(ex_name(b3->label), 0, 0));
  irout->push_back(b2);
  irout->push_back(new Move(ecl(desc), ldt_ptr, 0, 0));
  irout->push_back(b3);
  Exp* address = _ex_add(
      descriptor_byte(desc, 2, 1),
      _ex_add(descriptor_byte(desc, 3, 256),
              _ex_add(descriptor_byte(desc, 4, 65536),
                      _ex_add(descriptor_byte(desc, 7, 16777216), virtual_addr))));
  Exp::destroy(desc);
  return address;
}

Exp* translate_seg_selector(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  irout->push_back(new Comment("x86g_use_seg_selector", 0, 0));
  IRExpr** args = expr->Iex.CCall.args;
  if (!use_simple_segments)
    return _ex_u_cast(descriptor_segment_address(args, irbb, irout), REG_64);
  Exp* virtual_addr = translate_expr(args[3], irbb, irout);
  Exp* base;
  try {
    base = simple_segment_base(args[2], irbb);
  } catch (...) {
    Exp::destroy(virtual_addr);
    throw;
  }
  return _ex_u_cast(_ex_add(base, virtual_addr), REG_64);
}

// Rotate through carry left, as VEX's helper computes it: the flags word in the upper
// half of the result, the rotated value in the lower half.
Exp* translate_rcl(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  Exp* arg = translate_expr(expr->Iex.CCall.args[0], irbb, irout);
  Exp* rot_amt = translate_expr(expr->Iex.CCall.args[1], irbb, irout);
  Exp* eflags_in = translate_expr(expr->Iex.CCall.args[2], irbb, irout);
  assert(expr->Iex.CCall.args[3]->tag == Iex_Const);
  assert(expr->Iex.CCall.args[3]->Iex.Const.con->tag == Ico_U32);
  uint32_t w = 8 * expr->Iex.CCall.args[3]->Iex.Const.con->Ico.U32;

  irout->push_back(new Comment("x86g_calculate_RCL", 0, 0));
  // The CPU takes the count modulo 32 before it reduces it modulo the width plus one.
  Temp* n = mk_temp(REG_32, irout);
  irout->push_back(
      new Move(ecl(n), new BinOp(MOD, _ex_and(rot_amt, c32(31)), c32(w + 1)), 0, 0));
  Temp* answer = mk_temp(REG_32, irout);
  Temp* new_eflags = mk_temp(REG_32, irout);
  Label* non_zero = mk_label();
  Label* zero = mk_label();
  Label* out = mk_label();
  irout->push_back(new CJmp(_ex_eq(ecl(n), c32(0)), ex_name(zero->label),
                            ex_name(non_zero->label), 0, 0));
  irout->push_back(non_zero);
  irout->push_back(new Move(
      ecl(answer),
      _ex_or(_ex_shl(ecl(arg), ecl(n)),
             _ex_shl(_ex_u_cast(flag("CF"), REG_32), _ex_sub(ecl(n), c32(1))),
             _ex_shr(ecl(arg), _ex_sub(c32(w + 1), ecl(n)))),
      0, 0));
  Exp* new_cf = _ex_l_cast(_ex_shr(ecl(arg), _ex_sub(c32(w), ecl(n))), REG_1);
  Exp* of = _ex_xor(_ex_l_cast(_ex_shr(ecl(answer), c32(w - 1)), REG_1), ecl(new_cf));
  irout->push_back(new Move(ecl(new_eflags),
                            _ex_or(_ex_and(ecl(eflags_in), c32(4294965246u)),
                                   _ex_shl(_ex_u_cast(of, REG_32), c32(11)),
                                   _ex_shl(_ex_u_cast(new_cf, REG_32), c32(0))),
                            0, 0));
  irout->push_back(new Jmp(ex_name(out->label), 0, 0));
  irout->push_back(zero);
  irout->push_back(new Move(ecl(answer), arg, 0, 0));
  irout->push_back(new Move(ecl(new_eflags), eflags_in, 0, 0));
  irout->push_back(out);
  Temp* r = mk_temp(REG_64, irout);
  irout->push_back(new Move(ecl(r),
                            _ex_or(_ex_shl(_ex_u_cast(new_eflags, REG_64), c32(32)),
                                   _ex_u_cast(answer, REG_64)),
                            0, 0));
  Exp::destroy(n);
  return r;
}

}  // namespace

Exp* i386_translate_ccall(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  string name = expr->Iex.CCall.cee->name;
  if (name == "x86g_calculate_condition") return translate_condition(expr, irout);
  if (name == "x86g_calculate_eflags_c") {
    keep_helper_call(irout, "x86g_calculate_eflags_c");
    return _ex_u_cast(flag("CF"), REG_32);
  }
  if (name == "x86g_calculate_eflags_all") return translate_eflags_all(irout);
  if (name == "x86g_use_seg_selector") return translate_seg_selector(expr, irbb, irout);
  if (name == "x86g_calculate_RCL") return translate_rcl(expr, irbb, irout);
  return new Unknown("CCall: " + name, regt_of_irexpr(irbb, expr));
}

// ---------------------------------------------------------------------------------------
// Flag-thunk rewriting

namespace {

enum ThunkField { NOT_THUNK, THUNK_OP, THUNK_DEP1, THUNK_DEP2, THUNK_NDEP };

// Whether name holds "CC_", as each of the four thunk names does: most variables are told
// apart by that alone. Names are a few characters long, and every statement of every
// block is asked: a loop in place is cheaper than a search through the library.
inline bool holds_cc(std::string_view name) {
  for (size_t i = 2; i < name.size(); ++i)
    if (name[i] == '_' && name[i - 1] == 'C' && name[i - 2] == 'C') return true;
  return false;
}

// The thunk field of a name that holds "CC_".
ThunkField field_of_cc_name(const string& name) {
  if (name.find("CC_OP") != string::npos) return THUNK_OP;
  if (name.find("CC_DEP1") != string::npos) return THUNK_DEP1;
  if (name.find("CC_DEP2") != string::npos) return THUNK_DEP2;
  if (name.find("CC_NDEP") != string::npos) return THUNK_NDEP;
  return NOT_THUNK;
}

// Thunk variables are known by name alone, so the ARM guest's plain names match too.
inline ThunkField thunk_field(const string& name) {
  return holds_cc(name) ? field_of_cc_name(name) : NOT_THUNK;
}

// The thunk field that `exp` names when it is a variable.
inline ThunkField thunk_variable(Exp* exp) {
  return exp->exp_type == TEMP ? thunk_field(static_cast<Temp*>(exp)->name) : NOT_THUNK;
}

Move* as_move(Stmt* stmt) {
  return stmt->stmt_type == MOVE ? static_cast<Move*>(stmt) : nullptr;
}

inline bool is_thunk_write(Stmt* stmt) {
  Move* move = as_move(stmt);
  return move && thunk_variable(move->lhs) != NOT_THUNK;
}

inline bool is_thunk_read(Stmt* stmt) {
  Move* move = as_move(stmt);
  return move && thunk_variable(move->rhs) != NOT_THUNK;
}

Exp* rhs_at(vector<Stmt*>* ir, int index) { return static_cast<Move*>(ir->at(index))->rhs; }

// Frees and drops every statement of `ir` that `doomed` picks; the others keep their order.
template <typename Pred>
void drop_statements(vector<Stmt*>* ir, Pred doomed) {
  auto kept = ir->begin();
  for (Stmt* stmt : *ir) {
    if (doomed(stmt))
      Stmt::destroy(stmt);
    else
      *kept++ = stmt;
  }
  ir->erase(kept, ir->end());
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_right_shift(std::string_view op) { return starts_with(op, "shr") || starts_with(op, "sar"); }

// The mnemonic field of an assembly text: what stands between its first tab and the next
// (or its end), or the whole text when it has no tab.
std::string_view op_field(std::string_view text) {
  size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return text;
  size_t next = text.find('\t', tab + 1);
  return text.substr(tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1);
}

// The mnemonic field of the block's instruction, valid until the next disassembly.
std::string_view op_str_of(asm_program_t* prog, const qev_block_t* block) {
  return op_field(insn_text_of(prog, block));
}

// The operand width that a constant CC_OP encodes.
reg_t width_of_cc_op(uint32_t cc_op) {
  switch (cc_op % 3) {
    case 1: return REG_8;
    case 2: return REG_16;
    default: return REG_32;
  }
}

// Where CC_OP is a select (a shift or rotate by CL keeps the old thunk for a zero count),
// the arm that holds the operation's own constant still tells the operand width.
reg_t width_of_selected_cc_op(vector<Stmt*>* ir, int mux0x) {
  Exp* exp0 = nullptr;
  Exp* expX = nullptr;
  if (mux0x >= 0 && match_mux0x(ir, mux0x, nullptr, &exp0, &expX, nullptr) == 0) {
    for (Exp* arm : {exp0, expX})
      if (arm->exp_type == CONSTANT)
        return width_of_cc_op((uint32_t) static_cast<Constant*>(arm)->val);
  }
  return REG_32;
}

// The left operand of `exp` where it is the comparison `left op 0`, else null.
Exp* compared_with_zero(Exp* exp, binop_type_t op) {
  if (exp->exp_type != BINOP) return nullptr;
  BinOp* test = static_cast<BinOp*>(exp);
  bool zero = test->rhs->exp_type == CONSTANT && static_cast<Constant*>(test->rhs)->val == 0;
  return test->binop_type == op && zero ? test->lhs : nullptr;
}

// The value that the last Move before position `end` gives the temporary `temp`, or null.
Exp* definition_before(vector<Stmt*>* ir, int end, Exp* temp) {
  if (temp->exp_type != TEMP) return nullptr;
  const string& name = static_cast<Temp*>(temp)->name;
  for (int i = end - 1; i >= 0; i--) {
    Move* move = as_move((*ir)[i]);
    if (move && move->lhs->exp_type == TEMP && static_cast<Temp*>(move->lhs)->name == name)
      return move->rhs;
  }
  return nullptr;
}

// The count that a CC_OP select tests (VEX keeps the old thunk where it is 0): the
// select's condition is `c == 0` with c defined as `count != 0`. Null where the block
// holds no such shape. The block's first shift is not always this count: an operand's
// scaled index is a shift too, and it comes first.
Exp* count_of_selected_cc_op(vector<Stmt*>* ir, int mux0x) {
  Exp* cond = nullptr;
  if (mux0x < 0 || match_mux0x(ir, mux0x, &cond, nullptr, nullptr, nullptr) != 0)
    return nullptr;
  Exp* nonzero = compared_with_zero(cond, EQ);
  Exp* test = nonzero ? definition_before(ir, mux0x, nonzero) : nullptr;
  return test ? compared_with_zero(test, NEQ) : nullptr;
}

struct FlagFamily {
  Mod_Func_0 member;
  int argnum;
  const char* text;
};

// Members of either arity travel as a Mod_Func_0 and are called back with their own type;
// the detour through void (*)(void) is the compiler's accepted form of that conversion.
template <typename To, typename From>
To function_cast(From function) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(function));
}
Mod_Func_0 as_member(Mod_Func_2 member) { return function_cast<Mod_Func_0>(member); }
Mod_Func_0 as_member(Mod_Func_3 member) { return function_cast<Mod_Func_0>(member); }

// The family member of a constant CC_OP.
FlagFamily family_of_cc_op(uint32_t cc_op) {
  const FlagFamily families[] = {
      {as_member(mod_eflags_copy), 2, "copy"}, {as_member(mod_eflags_add), 2, "add"},
      {as_member(mod_eflags_sub), 2, "sub"},   {as_member(mod_eflags_adc), 3, "adc"},
      {as_member(mod_eflags_sbb), 3, "sbb"},   {as_member(mod_eflags_logic), 2, "logic"},
      {as_member(mod_eflags_inc), 3, "inc"},   {as_member(mod_eflags_dec), 3, "dec"},
      {as_member(mod_eflags_shl), 2, "shl"},   {as_member(mod_eflags_shr), 2, "shr"},
      {as_member(mod_eflags_rol), 3, "rol"},   {as_member(mod_eflags_ror), 3, "ror"},
      {as_member(mod_eflags_umul), 2, "umul"}, {as_member(mod_eflags_smul), 2, "smul"},
  };
  return families[cc_op == X86G_CC_OP_COPY ? 0 : (cc_op - 1) / 3 + 1];
}

// The family member of a shift or rotate whose CC_OP is not a constant, by its mnemonic;
// false when the mnemonic is none of them.
bool family_of_mnemonic(std::string_view text, FlagFamily* family) {
  if (starts_with(text, "rol")) *family = {as_member(mod_eflags_rol), 3, nullptr};
  else if (starts_with(text, "ror")) *family = {as_member(mod_eflags_ror), 3, nullptr};
  else if (is_right_shift(text)) *family = {as_member(mod_eflags_shr), 2, nullptr};
  else if (starts_with(text, "shl") && text.find("shld") == std::string_view::npos)
    *family = {as_member(mod_eflags_shl), 2, nullptr};
  else return false;
  return true;
}

void warn_flags_not_handled(const string& text, address_t inst) {
  std::cerr << "Warning! Flags not handled for " << text << " at " << std::hex << inst
            << std::dec << "\n";
}

// Where a block writes the thunk, as get_thunk_index finds it; -1 for a field not written.
struct ThunkWrites {
  int op = -1, dep1 = -1, dep2 = -1, ndep = -1, mux0x = -1;
};

// Calls one member with the thunk operands, removes the thunk writes and puts the comment
// and the flag statements at the end of the block.
void modify_eflags_helper(string op, reg_t type, vector<Stmt*>* ir, const ThunkWrites& at,
                          int argnum, Mod_Func_0 mod_eflags_func) {
  assert(ir);
  assert(argnum == 2 || argnum == 3);
  assert(mod_eflags_func);
  vector<Stmt*> flags =
      argnum == 2 ? function_cast<Mod_Func_2>(mod_eflags_func)(type, rhs_at(ir, at.dep1),
                                                               rhs_at(ir, at.dep2))
                  : function_cast<Mod_Func_3>(mod_eflags_func)(
                        type, rhs_at(ir, at.dep1), rhs_at(ir, at.dep2), rhs_at(ir, at.ndep));
  int n = del_put_thunk(ir, op, at.op, at.dep1, at.dep2, at.ndep, at.mux0x);
  ir->insert(ir->begin() + n, new Comment("eflags thunk: " + op, 0, 0));
  ir->insert(ir->begin() + n + 1, flags.begin(), flags.end());
}

}  // namespace

void get_thunk_index(vector<Stmt*>* ir, int* op, int* dep1, int* dep2, int* ndep,
                     int* mux0x) {
  assert(ir);
  *op = -1;
  for (unsigned int i = 0; i < ir->size(); i++) {
    Move* move = as_move((*ir)[i]);
    if (!move) continue;
    switch (thunk_variable(move->lhs)) {
      case THUNK_OP:
        *op = i;
        // A select's four statements and the move of its temporary stand before the
        // write; a write nearer the block's start has none.
        if (i >= 5 && match_mux0x(ir, i - 5, nullptr, nullptr, nullptr, nullptr) == 0)
          *mux0x = i - 5;
        break;
      case THUNK_DEP1: *dep1 = i; break;
      case THUNK_DEP2: *dep2 = i; break;
      case THUNK_NDEP: *ndep = i; break;
      case NOT_THUNK: break;
    }
  }
}

void i386_modify_flags(asm_program_t* prog, qev_block_t* block) {
  assert(block);
  vector<Stmt*>* ir = block->qev_ir;
  ThunkWrites at;
  get_thunk_index(ir, &at.op, &at.dep1, &at.dep2, &at.ndep, &at.mux0x);
  if (at.op == -1) return;
  // A thunk field whose write failed to translate leaves nothing to compute the flags from.
  if (at.dep1 == -1 || at.dep2 == -1 || at.ndep == -1) {
    warn_flags_not_handled(string(op_str_of(prog, block)), block->inst);
    return;
  }
  Exp* cc_op = rhs_at(ir, at.op);
  if (cc_op->exp_type == CONSTANT) {
    uint32_t value = (uint32_t) static_cast<Constant*>(cc_op)->val;
    if (value >= X86G_CC_OP_NUMBER) assert(0);
    FlagFamily family = family_of_cc_op(value);
    modify_eflags_helper(family.text, width_of_cc_op(value), ir, at, family.argnum,
                         family.member);
    return;
  }
  string text(op_str_of(prog, block));
  FlagFamily family;
  if (!family_of_mnemonic(text, &family)) {
    warn_flags_not_handled(text, block->inst);
    return;
  }
  // A zero count keeps the flags only where the guard tests the instruction's own count.
  if (Exp* count = count_of_selected_cc_op(ir, at.mux0x)) count_opnd = count;
  modify_eflags_helper(text, width_of_selected_cc_op(ir, at.mux0x), ir, at, family.argnum,
                       family.member);
}

int del_put_thunk(vector<Stmt*>* ir, string op, int opi, int dep1, int dep2, int ndep,
                  int /*mux0x*/) {
  assert(ir);
  assert(opi >= 0 && dep1 >= 0 && dep2 >= 0 && ndep >= 0);
  if (!i386_op_is_very_broken(op) && !use_eflags_thunks)
    drop_statements(ir, [](Stmt* stmt) { return is_thunk_write(stmt); });
  return (int)ir->size();
}

void del_get_thunk(asm_program_t* prog, qev_block_t* block) {
  assert(block);
  if (is_right_shift(op_str_of(prog, block))) return;
  assert(block->qev_ir);
  drop_statements(block->qev_ir, [](Stmt* stmt) { return is_thunk_read(stmt); });
}

bool i386_op_is_very_broken(string op_string) { return is_right_shift(op_string); }

string inst_to_str(asm_program_t* prog, address_t inst) {
  const char* text = zimro_string_of_insn(prog, inst);
  return text ? text : "";
}

string get_op_str(asm_program_t* prog, address_t inst) { return string(op_field(inst_to_str(prog, inst))); }
