// The lifter's internals, shared by the generic unit and the guest units.
// A translation failure is thrown as a plain character string holding its cause.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "irtoir.h"

// ---- Settings ----
extern bool use_eflags_thunks;
extern bool use_simple_segments;
extern bool print_warnings;
extern bool translate_calls_and_returns;

// ---- Per-block state ----
// Architecture of the block being lifted; read by every guest dispatcher.
extern VexArch guest_arch;
// The shift count that guards a shift's flags (a node inside the block's IR, never freed
// through this pointer): the count of the first shift of the block, until the flag
// rewriting finds the count that the instruction's thunk select tests; null at the start
// of each block's translation.
extern Exp* count_opnd;

// Prefixes of the texts that mark constructs the lifter does not model.
extern std::string uTag;  // "Unknown: "
extern std::string sTag;  // "Skipped: "

// ---- Guest dispatch ----
Exp* translate_get(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* translate_put(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_ccall(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
void modify_flags(asm_program_t* prog, qev_block_t* block);

// Throws "Panic: " followed by msg as a character string.
[[noreturn]] void panic(std::string msg);
bool is_special(bfd_vma inst);
std::vector<Stmt*>* translate_special(bfd_vma inst);
void do_cleanups_before_processing();

// ---- Statements and exits ----
std::vector<Stmt*>* translate_irbb(IRSB* irbb);
Stmt* translate_stmt(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* translate_imark(IRStmt* stmt, IRSB* irbb);
Stmt* translate_tmp_st(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* translate_store(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
// Guarded loads and stores: a conditional jump on the guard around the memory access.
Stmt* translate_loadg(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* translate_storeg(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* translate_exit(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* translate_jumpkind(IRSB* irbb, std::vector<Stmt*>* irout);
Name* mk_dest_name(address_t addr);
Label* mk_dest_label(address_t addr);

// ---- Expressions and operators ----
Exp* translate_expr(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
// The width of a VEX type; a floating-point type warns, a type without a width throws.
// Every temporary and register access asks: the integer types are answered in place.
reg_t float_or_unknown_to_reg_type(IRType type);
inline reg_t IRType_to_reg_type(IRType type) {
  switch (type) {
    case Ity_I1: return REG_1;
    case Ity_I8: return REG_8;
    case Ity_I16: return REG_16;
    case Ity_I32: return REG_32;
    case Ity_I64: return REG_64;
    default: return float_or_unknown_to_reg_type(type);
  }
}
reg_t regt_of_irexpr(IRSB* irbb, IRExpr* expr);

Exp* translate_tmp_ex(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_load(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_mux0x(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_triop(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_binop(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_unop(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_const(IRExpr* expr);

// Operator tables; null for an operator without an entry.
Exp* translate_simple_binop(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_simple_unop(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);

Exp* translate_Clz32(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_Ctz32(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* translate_CmpF64(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);

// Builders over two translated operands; each takes ownership of both.
Exp* translate_32HLto64(Exp* high, Exp* low);
Exp* translate_64HLto64(Exp* high, Exp* low);
Exp* translate_DivModU64to32(Exp* dividend, Exp* divisor);
Exp* translate_DivModS64to32(Exp* dividend, Exp* divisor);
Exp* translate_MullS8(Exp* a, Exp* b);
Exp* translate_MullU32(Exp* a, Exp* b);
Exp* translate_MullS32(Exp* a, Exp* b);

// A select written out as two declarations and two moves; cond (taken over) is 1 when
// exp0 is to be taken; exp0 and expX stay the caller's, the statements hold copies.
Temp* emit_mux0x(std::vector<Stmt*>* irout, reg_t type, Exp* cond, Exp* exp0, Exp* expX);
// 0 when the four statements from position i are those emit_mux0x appends, else -1.
int match_mux0x(std::vector<Stmt*>* ir, unsigned int i, Exp** cond, Exp** exp0,
                Exp** expX, Exp** res);

// Fresh temporaries (declared in the vector) and the names of VEX temporaries.
Temp* mk_temp(reg_t type, std::vector<Stmt*>* irout);
Temp* mk_temp(IRType type, std::vector<Stmt*>* irout);
Temp* mk_temp(std::string name, IRType type);

reg_t get_exp_type(Exp* exp);
reg_t get_exp_type_from_cast(Cast* cast);

// ---- Block lifting ----
void insert_specials(qev_block_t* block);
// Removes the copies of the flag-thunk variables (x86 unit).
void del_get_thunk(asm_program_t* prog, qev_block_t* block);

// ---- Guest entry points of the dispatchers ----
Exp* i386_translate_get(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* i386_translate_put(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* i386_translate_ccall(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
void i386_modify_flags(asm_program_t* prog, qev_block_t* block);
std::vector<VarDecl*> i386_get_reg_decls();

// ARM guest (src/irtoir-arm.cpp): registers by their plain names, the flag thunk kept as
// four variables, every helper call an unknown value.
Exp* arm_translate_get(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
Stmt* arm_translate_put(IRStmt* stmt, IRSB* irbb, std::vector<Stmt*>* irout);
Exp* arm_translate_ccall(IRExpr* expr, IRSB* irbb, std::vector<Stmt*>* irout);
void arm_modify_flags(asm_program_t* prog, qev_block_t* block);
std::vector<VarDecl*> arm_get_reg_decls();

// x86 guest
// Registers, status flags, helper calls and flag-thunk rewriting of the x86 guest
// (src/irtoir-i386.cpp).

// The name of a register's variable: "R_" followed by the register's name. Every block
// reads and writes registers: the short name is written in place.
inline std::string register_variable_name(std::string_view name) {
  std::string full(2 + name.size(), '_');
  full[0] = 'R';
  for (std::size_t i = 0; i < name.size(); ++i) full[2 + i] = name[i];
  return full;
}

// A new register variable.
inline Temp* mk_reg(std::string_view name, reg_t width) {
  return new Temp(width, register_variable_name(name));
}

// Shift amounts of the parity computation (values 0 to 7, 8 bits wide); they enter trees
// only as copies.
extern Constant c8_0, c8_1, c8_2, c8_3, c8_4, c8_5, c8_6, c8_7;

// VEX's x86 flag-thunk operations: COPY, then byte, word and long forms of each kind.
enum {
  X86G_CC_OP_COPY = 0,
  X86G_CC_OP_ADDB, X86G_CC_OP_ADDW, X86G_CC_OP_ADDL,
  X86G_CC_OP_SUBB, X86G_CC_OP_SUBW, X86G_CC_OP_SUBL,
  X86G_CC_OP_ADCB, X86G_CC_OP_ADCW, X86G_CC_OP_ADCL,
  X86G_CC_OP_SBBB, X86G_CC_OP_SBBW, X86G_CC_OP_SBBL,
  X86G_CC_OP_LOGICB, X86G_CC_OP_LOGICW, X86G_CC_OP_LOGICL,
  X86G_CC_OP_INCB, X86G_CC_OP_INCW, X86G_CC_OP_INCL,
  X86G_CC_OP_DECB, X86G_CC_OP_DECW, X86G_CC_OP_DECL,
  X86G_CC_OP_SHLB, X86G_CC_OP_SHLW, X86G_CC_OP_SHLL,
  X86G_CC_OP_SHRB, X86G_CC_OP_SHRW, X86G_CC_OP_SHRL,
  X86G_CC_OP_ROLB, X86G_CC_OP_ROLW, X86G_CC_OP_ROLL,
  X86G_CC_OP_RORB, X86G_CC_OP_RORW, X86G_CC_OP_RORL,
  X86G_CC_OP_UMULB, X86G_CC_OP_UMULW, X86G_CC_OP_UMULL,
  X86G_CC_OP_SMULB, X86G_CC_OP_SMULW, X86G_CC_OP_SMULL,
  X86G_CC_OP_NUMBER
};

// VEX's x86 condition numbers, the first argument of x86g_calculate_condition.
typedef enum {
  X86CondO = 0, X86CondNO = 1, X86CondB = 2, X86CondNB = 3,
  X86CondZ = 4, X86CondNZ = 5, X86CondBE = 6, X86CondNBE = 7,
  X86CondS = 8, X86CondNS = 9, X86CondP = 10, X86CondNP = 11,
  X86CondL = 12, X86CondNL = 13, X86CondLE = 14, X86CondNLE = 15,
  X86CondAlways = 16
} X86Condcode;

// The flag family: each member returns the statements that set R_CF ... R_OF from one
// thunk. The operands are borrowed; nothing of them enters the result.
typedef std::vector<Stmt*> (*Mod_Func_0)(void);
typedef std::vector<Stmt*> (*Mod_Func_2)(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
typedef std::vector<Stmt*> (*Mod_Func_3)(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);

std::vector<Stmt*> mod_eflags_copy(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_add(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_sub(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_adc(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);
std::vector<Stmt*> mod_eflags_sbb(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);
std::vector<Stmt*> mod_eflags_logic(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_inc(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);
std::vector<Stmt*> mod_eflags_dec(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);
std::vector<Stmt*> mod_eflags_shl(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_shr(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_rol(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);
std::vector<Stmt*> mod_eflags_ror(reg_t type, Exp* cc_dep1, Exp* cc_dep2, Exp* cc_ndep);
std::vector<Stmt*> mod_eflags_umul(reg_t type, Exp* cc_dep1, Exp* cc_dep2);
std::vector<Stmt*> mod_eflags_smul(reg_t type, Exp* cc_dep1, Exp* cc_dep2);

// Appends flag := cond, taking over both nodes.
void set_flag(std::vector<Stmt*>* irout, reg_t type, Exp* flag, Exp* cond);
// e cut to the width `to` (8 or 16 bits); a 32-bit e is returned as it is.
Exp* mask_overflow(Exp* e, reg_t to);
// The six flag variables from EFLAGS.
void get_eflags_bits(std::vector<Stmt*>* irout);
// EFLAGS from six one-bit flag expressions, which it takes over.
void set_eflags_bits(std::vector<Stmt*>* irout, Exp* CF, Exp* PF, Exp* AF, Exp* ZF,
                     Exp* SF, Exp* OF);

// Flag-thunk rewriting.
void get_thunk_index(std::vector<Stmt*>* ir, int* op, int* dep1, int* dep2, int* ndep,
                     int* mux0x);
int del_put_thunk(std::vector<Stmt*>* ir, std::string op, int opi, int dep1, int dep2,
                  int ndep, int mux0x);
// True for right shifts ("shr", "sar"), whose thunk stays in the lifted IR.
bool i386_op_is_very_broken(std::string op_string);
std::string inst_to_str(asm_program_t* prog, address_t inst);
std::string get_op_str(asm_program_t* prog, address_t inst);
