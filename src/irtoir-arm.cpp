// The ARM guest of the lifter: register reads and writes and helper calls. ARM's status
// flags have no model: VEX's flag thunk stays as four ordinary variables, and the helpers
// that evaluate conditions and flags from it stay as unknown values.
#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

extern "C" {
#include <libvex_guest_arm.h>
}

#include "irtoir-internal.h"

using std::string;
using std::vector;

#define ARM_OFFSET(field) ((int)offsetof(VexGuestARMState, field))

namespace {

struct NamedField {
  int offset;
  const char* name;
};

// The guest-state fields that have a variable in the lifted IR. The host fields before
// R0, and everything after the thunk (QFLAG32, the GE flags, IP_AT_SYSCALL, the VFP
// registers, ITSTATE ...), have none.
const NamedField named_fields[] = {
    {ARM_OFFSET(guest_R0), "R0"},       {ARM_OFFSET(guest_R1), "R1"},
    {ARM_OFFSET(guest_R2), "R2"},       {ARM_OFFSET(guest_R3), "R3"},
    {ARM_OFFSET(guest_R4), "R4"},       {ARM_OFFSET(guest_R5), "R5"},
    {ARM_OFFSET(guest_R6), "R6"},       {ARM_OFFSET(guest_R7), "R7"},
    {ARM_OFFSET(guest_R8), "R8"},       {ARM_OFFSET(guest_R9), "R9"},
    {ARM_OFFSET(guest_R10), "R10"},     {ARM_OFFSET(guest_R11), "R11"},
    {ARM_OFFSET(guest_R12), "R12"},     {ARM_OFFSET(guest_R13), "R13"},
    {ARM_OFFSET(guest_R14), "R14"},     {ARM_OFFSET(guest_R15T), "R15T"},
    {ARM_OFFSET(guest_CC_OP), "CC_OP"}, {ARM_OFFSET(guest_CC_DEP1), "CC_DEP1"},
    {ARM_OFFSET(guest_CC_DEP2), "CC_DEP2"}, {ARM_OFFSET(guest_CC_NDEP), "CC_NDEP"},
};

string reg_offset_to_name(int offset) {
  assert(offset >= 0);
  for (const NamedField& field : named_fields)
    if (field.offset == offset) return field.name;
  panic("reg_offset_to_name(arm): Unrecognized register offset");
}

// An ARM register variable carries the field's plain name, without the "R_" that the
// x86 unit's mk_reg puts before it.
inline Temp* arm_mk_reg(const string& name, reg_t width) { return new Temp(width, name); }

// Only whole 32-bit registers are lifted; the others are refused before the map is asked.
void require_32_bits(IRType type) {
  if (type != Ity_I32) panic("Unhandled register type (arm): only 32-bit registers are lifted");
}

Exp* translate_get_reg_32(int offset) {
  assert(offset >= 0);
  return arm_mk_reg(reg_offset_to_name(offset), REG_32);
}

Stmt* translate_put_reg_32(int offset, Exp* data, IRSB* /*irbb*/) {
  assert(data);
  return new Move(arm_mk_reg(reg_offset_to_name(offset), REG_32), data, 0, 0);
}

}  // namespace

Exp* arm_translate_get(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  require_32_bits(typeOfIRExpr(irbb->tyenv, expr));
  return translate_get_reg_32(expr->Iex.Get.offset);
}

Stmt* arm_translate_put(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  assert(irout);
  IRExpr* data = stmt->Ist.Put.data;
  // The value is translated first: what its translation appends stays even when the
  // write is refused.
  Exp* value = translate_expr(data, irbb, irout);
  try {
    require_32_bits(typeOfIRExpr(irbb->tyenv, data));
    return translate_put_reg_32(stmt->Ist.Put.offset, value, irbb);
  } catch (const char*) {
    Exp::destroy(value);
    throw;
  }
}

Exp* arm_translate_ccall(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  return new Unknown("CCall: " + string(expr->Iex.CCall.cee->name), regt_of_irexpr(irbb, expr));
}

// VEX's ARM flag thunk is kept as it stands.
void arm_modify_flags(asm_program_t* /*prog*/, qev_block_t* /*block*/) {}

vector<VarDecl*> arm_get_reg_decls() {
  const char* names[] = {"R0",  "R1",  "R2",  "R3",  "R4",  "R5",    "R6",      "R7",     "R8", "R9",
                         "R10", "R11", "R12", "R13", "R14", "R15", "CC_OP", "CC_DEP1", "CC_DEP2"};
  vector<VarDecl*> result;
  for (const char* name : names) result.push_back(new VarDecl(name, REG_32, 0, 0));
  return result;
}
