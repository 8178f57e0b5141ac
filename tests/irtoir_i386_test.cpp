// The x86 guest: register reads and writes, helper calls and the flag-thunk rewriting,
// checked on hand-made VEX IR and, through VEX and the whole lifting, against the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libvex_guest_x86.h>
}

#include "asm_program.h"
#include "hand_made.h"
#include "ir_eval.h"
#include "irtoir-internal.h"

using namespace zimro_test;

namespace {

// VEX IR names a guest register by its byte offset in the guest state, so a case can add 1 to
// reach the second byte of a little-endian register: guest_EAX + 1 is AH.
#define X86_OFFSET(field) ((int)offsetof(VexGuestX86State, field))

// Translates one hand-made Get and returns its printed form. The statement list is thrown away,
// and a refusal leaves as the translator's exception, which the tests catch with thrown_by.
std::string get_text(int offset, IRType type) {
  IRSB* irbb = empty_superblock();
  std::vector<Stmt*> out;
  return i386_translate_get(IRExpr_Get(offset, type), irbb, &out)->tostring();
}

// The data temporary is the first of a fresh superblock, so its number is 0 and its name depends
// on the type alone: T_8t0, T_16t0 or T_32t0 in the expected texts. Sharing one superblock between
// calls would shift those numbers.
std::string put_text(int offset, IRType type) {
  IRSB* irbb = empty_superblock();
  IRTemp data = newIRTemp(irbb->tyenv, type);
  std::vector<Stmt*> out;
  return i386_translate_put(IRStmt_Put(offset, IRExpr_RdTmp(data)), irbb, &out)->tostring();
}

struct RegisterCase {
  int offset;
  IRType type;
  const char* text;  // the printed read, or the text thrown
};

// A narrow read is printed as casts of the full register. AH takes two steps, the low 16 bits and
// then the high 8 of those, because a cast keeps one end of its operand. CS and SS are 16-bit
// variables of their own and need no cast.
TEST(I386Registers, ReadsNameTheRegisterOrRefuseTheOffset) {
  const RegisterCase cases[] = {
      {X86_OFFSET(guest_EAX), Ity_I8, "cast(R_EAX:reg32_t)L:reg8_t"},
      {X86_OFFSET(guest_EAX) + 1, Ity_I8, "cast(cast(R_EAX:reg32_t)L:reg16_t)H:reg8_t"},
      {X86_OFFSET(guest_EBX) + 1, Ity_I8, "cast(cast(R_EBX:reg32_t)L:reg16_t)H:reg8_t"},
      {X86_OFFSET(guest_ESP), Ity_I16, "cast(R_ESP:reg32_t)L:reg16_t"},
      {X86_OFFSET(guest_CS), Ity_I16, "R_CS:reg16_t"},
      {X86_OFFSET(guest_SS), Ity_I16, "R_SS:reg16_t"},
      {X86_OFFSET(guest_EIP), Ity_I32, "R_EIP:reg32_t"},
      {X86_OFFSET(guest_XMM0), Ity_I32, "R_XMM0:reg32_t"},
      {X86_OFFSET(guest_XMM7), Ity_I32, "R_XMM7:reg32_t"},
      {X86_OFFSET(guest_LDT), Ity_I32, "R_LDT:reg32_t"},
      {X86_OFFSET(guest_GDT), Ity_I32, "R_GDT:reg32_t"},
      {X86_OFFSET(guest_EMNOTE), Ity_I32, "R_EMWARN:reg32_t"},
      {X86_OFFSET(guest_CMSTART), Ity_I32, "R_TISTART:reg32_t"},
      {X86_OFFSET(guest_CMLEN), Ity_I32, "R_TILEN:reg32_t"},
      {X86_OFFSET(guest_FTOP), Ity_I32, "R_FTOP:reg32_t"},
  };
  for (const RegisterCase& c : cases) EXPECT_EQ(get_text(c.offset, c.type), c.text);

  // A refusal depends on offset and type together: guest_EAX + 2 fails as a byte and as a word
  // with different texts, and the first byte of ESP fails although its low 16 bits can be read.
  const RegisterCase refused[] = {
      {X86_OFFSET(guest_EAX) + 2, Ity_I8, "Unrecognized 8-bit register"},
      {X86_OFFSET(guest_ESP), Ity_I8, "Unrecognized 8-bit register"},
      {X86_OFFSET(guest_CC_DEP1), Ity_I16, "Unrecognized register offset"},
      {X86_OFFSET(guest_CS) + 1, Ity_I16, "Unrecognized register offset"},
      {X86_OFFSET(guest_SC_CLASS), Ity_I32, "Panic: Unrecognized register name"},
      {X86_OFFSET(guest_IP_AT_SYSCALL), Ity_I32, "Panic: Unrecognized register name"},
      {X86_OFFSET(guest_EAX) + 2, Ity_I32, "Panic: Unrecognized register name"},
      {X86_OFFSET(guest_FPREG), Ity_I64, "Panic: Unhandled register type (I64)"},
      {X86_OFFSET(guest_FPREG), Ity_F32, "Panic: Unhandled register type (F32)"},
      {X86_OFFSET(guest_FPREG), Ity_F64, "Panic: Unhandled register type (F64)"},
      {X86_OFFSET(guest_XMM0), Ity_V128, "Panic: Unrecognized register type"},
      {X86_OFFSET(guest_EAX), Ity_I1, "Panic: Unrecognized register type"},
  };
  // The printed result is dropped here, since the thrown text is what counts. Several cases share
  // one text, so the offset is added to a failure message to tell them apart.
  for (const RegisterCase& c : refused)
    EXPECT_EQ(thrown_by([&] { get_text(c.offset, c.type); }), c.text) << c.offset;
}

// A narrow write to a general register must keep the other bits. For CH the mask 4294902015 is
// 0xffff00ff, which clears bits 8 to 15 before the byte shifted left by 8 is put in; for SP the
// mask 4294901760 is 0xffff0000. A narrow write to CC_DEP1 instead replaces the whole variable
// with the zero-extended value, so no old bits stay in the thunk operand.
TEST(I386Registers, WritesMergeNarrowPartsAndReplaceTheThunkOperand) {
  const RegisterCase cases[] = {
      {X86_OFFSET(guest_ECX) + 1, Ity_I8,
       "R_ECX:reg32_t = ((R_ECX:reg32_t&4294902015:reg32_t)"
       "|(cast(T_8t0:reg8_t)U:reg32_t<<8:reg32_t));"},
      {X86_OFFSET(guest_ESP), Ity_I16,
       "R_ESP:reg32_t = ((R_ESP:reg32_t&4294901760:reg32_t)|cast(T_16t0:reg16_t)U:reg32_t);"},
      {X86_OFFSET(guest_CS), Ity_I16, "R_CS:reg16_t = T_16t0:reg16_t;"},
      {X86_OFFSET(guest_CC_DEP1), Ity_I8, "R_CC_DEP1:reg32_t = cast(T_8t0:reg8_t)U:reg32_t;"},
      {X86_OFFSET(guest_CC_DEP1), Ity_I16, "R_CC_DEP1:reg32_t = cast(T_16t0:reg16_t)U:reg32_t;"},
      {X86_OFFSET(guest_EIP), Ity_I32, "R_EIP:reg32_t = T_32t0:reg32_t;"},
  };
  for (const RegisterCase& c : cases) EXPECT_EQ(put_text(c.offset, c.type), c.text);

  // The widening of narrow writes holds for CC_DEP1 but not for CC_OP, whose 16-bit write is
  // refused like an unknown offset.
  const RegisterCase refused[] = {
      {X86_OFFSET(guest_EAX) + 3, Ity_I8, "Unrecognized 8-bit register"},
      {X86_OFFSET(guest_CC_OP), Ity_I16, "Unrecognized register offset"},
      {X86_OFFSET(guest_SC_CLASS), Ity_I32, "Panic: Unrecognized register name"},
      {X86_OFFSET(guest_FPREG), Ity_I64, "Panic: Unrecognized register type"},
  };
  for (const RegisterCase& c : refused)
    EXPECT_EQ(thrown_by([&] { put_text(c.offset, c.type); }), c.text) << c.offset;
}

// The comparison is element by element, so the order of the declarations and the two repeated
// names are part of what is checked, not just the set of names.
TEST(I386Registers, DeclaresTheFiftyFiveVariables) {
  // Runs of names with one width, in the order of the list; R_CF and R_DFLAG stand twice.
  const struct { reg_t width; std::vector<std::string> names; } runs[] = {
      {REG_32, {"EFLAGS", "R_LDT", "R_GDT", "R_DFLAG"}},
      {REG_16, {"R_CS", "R_DS", "R_ES", "R_FS", "R_GS", "R_SS"}},
      {REG_1, {"R_CF", "R_CF", "R_PF", "R_AF", "R_ZF", "R_SF", "R_OF"}},
      {REG_32, {"R_CC_OP", "R_CC_DEP1", "R_CC_DEP2", "R_CC_NDEP", "R_DFLAG"}},
      {REG_1, {"R_IDFLAG", "R_ACFLAG"}},
      {REG_32, {"R_EMWARN", "R_EAX", "R_EBX", "R_ECX", "R_EDX", "R_ESI", "R_EDI", "R_EBP",
                "R_ESP"}},
      {REG_16, {"R_AX", "R_BX", "R_CX", "R_DX", "R_BP", "R_SI", "R_DI", "R_SP"}},
      {REG_8, {"R_AL", "R_BL", "R_CL", "R_DL", "R_AH", "R_BH", "R_CH", "R_DH"}},
      {REG_32, {"R_CS_BASE", "R_DS_BASE", "R_ES_BASE", "R_FS_BASE", "R_GS_BASE", "R_SS_BASE"}},
  };
  std::vector<std::string> expected, declared;
  for (const auto& run : runs)
    for (const std::string& name : run.names)
      expected.push_back("var " + name + ":" + Exp::string_type(run.width) + ";");
  for (VarDecl* decl : i386_get_reg_decls()) declared.push_back(decl->tostring());
  // This checks the table above rather than the translator: 4+6+7+5+2+9+8+8+6 = 55. A name lost
  // from a run shows up here as a wrong count before the long list comparison fails.
  EXPECT_EQ(expected.size(), 55u);
  EXPECT_EQ(declared, expected);
}

// ---------------------------------------------------------------------------------------
// Helper calls on hand-made IR

IRExpr* condition_call(IRExpr* condition) {
  // The condition is the helper's first argument; the four after it are the thunk's operation, two
  // operands and NDEP. One zero node can stand for all four because these tests fail on the
  // condition.
  IRExpr* zero = IRExpr_Const(IRConst_U32(0));
  // VEX insists on a non-null callee address. The value 1 satisfies that, and the helper is never
  // run through it here.
  IRCallee* callee = mkIRCallee(0, "x86g_calculate_condition", (void*)0x1);
  return IRExpr_CCall(callee, Ity_I32, mkIRExprVec_5(condition, zero, zero, zero, zero));
}

// Three ways to miss a usable condition: a temporary, a constant of the wrong width, and a 32-bit
// constant that names the always-true condition. The 8-bit constant holds 4, a valid condition
// number, so its width alone causes the refusal.
TEST(I386HelperCalls, RefuseAConditionThatIsNoThirtyTwoBitConstant) {
  IRSB* irbb = empty_superblock();
  IRTemp temp = newIRTemp(irbb->tyenv, Ity_I32);
  const char* refusal = "Panic: Unrecognized condition for x86g_calculate_condition";
  std::vector<IRExpr*> conditions = {IRExpr_RdTmp(temp), IRExpr_Const(IRConst_U8(4)),
                                     IRExpr_Const(IRConst_U32(X86CondAlways))};
  for (IRExpr* condition : conditions) {
    std::vector<Stmt*> out;
    EXPECT_EQ(thrown_by([&] { i386_translate_ccall(condition_call(condition), irbb, &out); }),
              refusal);
  }
}

// A helper without a translation of its own does not throw. It yields an unknown value that
// carries the helper's name and the call's return width, here 64 bits, and it adds no statement to
// the block.
TEST(I386HelperCalls, OtherHelpersBecomeUnknownValues) {
  IRSB* irbb = empty_superblock();
  IRCallee* callee = mkIRCallee(0, "x86g_calculate_RCR", (void*)0x1);
  IRExpr* zero = IRExpr_Const(IRConst_U32(0));
  std::vector<Stmt*> out;
  Exp* value = i386_translate_ccall(
      IRExpr_CCall(callee, Ity_I64, mkIRExprVec_4(zero, zero, zero, zero)), irbb, &out);
  EXPECT_EQ(value->tostring(), "unknown \"CCall: x86g_calculate_RCR\" : reg64_t");
  EXPECT_TRUE(out.empty());
}

// The selector's shapes, each a step further along the way from the selector to the
// segment register's read, and the refusal of each.
TEST(I386HelperCalls, SimpleSegmentsFollowTheSelectorToItsRegister) {
  // The order of the shapes matters: the test below compares with >= UNWRITTEN_NARROW to give the
  // last four shapes the same widening write. A new shape must be placed with that in mind.
  enum Shape { CONSTANT_SELECTOR, UNWRITTEN, NOT_WIDENED, WIDENED_CONSTANT, UNWRITTEN_NARROW,
               NOT_READ, ODD_OFFSET, FS_READ };
  // The two unop refusals differ by the final full stop. That tells a selector that is no
  // temporary at all from a temporary whose written value is not a widening.
  const struct { Shape shape; const char* result; } cases[] = {
      {CONSTANT_SELECTOR, "Panic: Expected unop."},
      {UNWRITTEN, "Panic: Unable to find write to temporary"},
      {NOT_WIDENED, "Panic: Expected unop"},
      {WIDENED_CONSTANT, "Panic: Expected read temp"},
      {UNWRITTEN_NARROW, "Panic: Unable to find write to temporary"},
      {NOT_READ, "Panic: Expected get"},
      {ODD_OFFSET, "Unrecognized register offset"},
      {FS_READ, "cast((R_FS_BASE:reg32_t+T_32t2:reg32_t))U:reg64_t"},
  };
  for (const auto& c : cases) {
    IRSB* irbb = empty_superblock();
    // Temporaries are numbered across types in the order they are made, so wide is 0, narrow is 1
    // and offset is 2. The expected T_32t2 in the FS case depends on this order.
    IRTemp wide = newIRTemp(irbb->tyenv, Ity_I32), narrow = newIRTemp(irbb->tyenv, Ity_I16);
    IRTemp offset = newIRTemp(irbb->tyenv, Ity_I32);
    auto write = [&](IRTemp temp, IRExpr* data) { addStmtToIRSB(irbb, IRStmt_WrTmp(temp, data)); };
    IRExpr* zero16 = IRExpr_Const(IRConst_U16(0));
    if (c.shape == NOT_WIDENED) write(wide, IRExpr_Const(IRConst_U32(0)));
    if (c.shape == WIDENED_CONSTANT) write(wide, IRExpr_Unop(Iop_16Uto32, zero16));
    // From here on the selector is the widened narrow temporary, and the shapes differ in what is
    // written to narrow: nothing, a constant, a read one byte into DS, or a proper read of FS.
    if (c.shape >= UNWRITTEN_NARROW) write(wide, IRExpr_Unop(Iop_16Uto32, IRExpr_RdTmp(narrow)));
    if (c.shape == NOT_READ) write(narrow, zero16);
    // The read has the right form but a wrong offset, so the refusal comes with the same text as
    // an unknown register offset in the register tests.
    if (c.shape == ODD_OFFSET) write(narrow, IRExpr_Get(X86_OFFSET(guest_DS) + 1, Ity_I16));
    if (c.shape == FS_READ) write(narrow, IRExpr_Get(X86_OFFSET(guest_FS), Ity_I16));
    IRExpr* zero = IRExpr_Const(IRConst_U32(0));
    IRExpr* selector = c.shape == CONSTANT_SELECTOR ? zero : IRExpr_RdTmp(wide);
    IRCallee* callee = mkIRCallee(0, "x86g_use_seg_selector", (void*)0x1);
    // The arguments are the LDT, the GDT, the selector and the offset within the segment, so the
    // selector has to be third. The call returns 64 bits, which is why the 32-bit sum of base and
    // offset is widened in the expected text.
    IRExpr* call = IRExpr_CCall(callee, Ity_I64,
                                mkIRExprVec_4(zero, zero, selector, IRExpr_RdTmp(offset)));
    std::vector<Stmt*> out;
    std::string result;
    testing::internal::CaptureStderr();
    // The exception is caught here, not left to the framework, so that the capture of stderr is
    // closed for refused shapes too and the checks below run for all of them.
    try {
      result = i386_translate_ccall(call, irbb, &out)->tostring();
    } catch (const char* text) {
      result = text;
    }
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << c.shape;
    // A constant selector also prints its expression tag as a number on stderr before it is
    // refused; the other shapes must print nothing.
    EXPECT_EQ(errors, c.shape == CONSTANT_SELECTOR ? std::to_string((int)Iex_Const) + "\n" : "")
        << c.shape;
    // The comment naming the helper is added before the selector is followed, so it is in the list
    // even when the translation then throws.
    ASSERT_EQ(out.size(), 1u) << c.shape;
    EXPECT_EQ(out[0]->tostring(), "//x86g_use_seg_selector") << c.shape;
  }
}

// ---------------------------------------------------------------------------------------
// The flag family on its own

struct MemberCase {
  const char* name;
  // One signature for members with two and three operands: the lambdas of the two-operand members
  // ignore the third argument, so the loop can call them all alike.
  std::function<std::vector<Stmt*>(Exp*, Exp*, Exp*)> member;
  size_t statements;
};

// The operands are freed before the result is run, so a member that put an operand itself into its
// statements, and not a copy, would leave freed nodes in them. The statement counts pin down the
// shape of each member.
TEST(I386FlagFamily, MembersOwnTheirResultAndHaveTheirShape) {
  const MemberCase cases[] = {
      {"copy", [](Exp* a, Exp* b, Exp*) { return mod_eflags_copy(REG_32, a, b); }, 7},
      {"add", [](Exp* a, Exp* b, Exp*) { return mod_eflags_add(REG_8, a, b); }, 10},
      {"sub", [](Exp* a, Exp* b, Exp*) { return mod_eflags_sub(REG_16, a, b); }, 10},
      {"adc", [](Exp* a, Exp* b, Exp* c) { return mod_eflags_adc(REG_32, a, b, c); }, 10},
      {"sbb", [](Exp* a, Exp* b, Exp* c) { return mod_eflags_sbb(REG_8, a, b, c); }, 10},
      {"logic", [](Exp* a, Exp* b, Exp*) { return mod_eflags_logic(REG_32, a, b); }, 8},
      {"inc", [](Exp* a, Exp* b, Exp* c) { return mod_eflags_inc(REG_32, a, b, c); }, 7},
      {"dec", [](Exp* a, Exp* b, Exp* c) { return mod_eflags_dec(REG_16, a, b, c); }, 8},
      {"shl", [](Exp* a, Exp* b, Exp*) { return mod_eflags_shl(REG_8, a, b); }, 10},
      {"shr", [](Exp* a, Exp* b, Exp*) { return mod_eflags_shr(REG_32, a, b); }, 10},
      {"rol", [](Exp* a, Exp* b, Exp* c) { return mod_eflags_rol(REG_32, a, b, c); }, 2},
      {"ror", [](Exp* a, Exp* b, Exp* c) { return mod_eflags_ror(REG_8, a, b, c); }, 2},
      {"umul", [](Exp* a, Exp* b, Exp*) { return mod_eflags_umul(REG_32, a, b); }, 14},
      {"smul", [](Exp* a, Exp* b, Exp*) { return mod_eflags_smul(REG_16, a, b); }, 14},
  };
  // The shift members look at this global. With a count set they add a guard, which would make the
  // 10 statements expected for shl and shr into 11.
  count_opnd = nullptr;
  for (const MemberCase& c : cases) {
    Exp* dep1 = new Temp(REG_32, "T_32t1");
    Exp* dep2 = new Temp(REG_32, "T_32t2");
    Exp* ndep = new Temp(REG_32, "T_32t3");
    std::vector<Stmt*> result = c.member(dep1, dep2, ndep);
    // Nothing of the operands is in the result: it still runs once they are freed.
    Exp::destroy(dep1);
    Exp::destroy(dep2);
    Exp::destroy(ndep);
    EXPECT_EQ(result.size(), c.statements) << c.name;
    IrState state;
    // The state is keyed by name, so it can stand in for the freed operand objects. The old carry
    // gets a value as well, for members that use it.
    state.vars = {{"T_32t1", 0x80}, {"T_32t2", 0x7f}, {"T_32t3", 1}, {"R_CF", 0}};
    EXPECT_NO_THROW(run_block(result, state)) << c.name;
  }
}

// Checks that a count known to the block makes the flag changes conditional. The value under test
// is 0, so an unguarded run would set ZF; ZF starts clear, and with count 0 it must stay 0 while
// with count 3 it must become 1.
TEST(I386FlagFamily, ShiftsAreGuardedByTheBlocksCount) {
  Temp dep1(REG_32, "T_32t1"), dep2(REG_32, "T_32t2"), count(REG_8, "T_8t9");
  // The global points at a local of this test, so it must be set back to null before the function
  // ends or later tests would follow a dangling pointer. The checks here are EXPECTs, which do not
  // return early, so the reset is reached after a failed one.
  count_opnd = &count;
  std::vector<Stmt*> guarded = mod_eflags_shl(REG_32, &dep1, &dep2);
  EXPECT_EQ(guarded.size(), 11u);
  for (uint64_t n : {0, 3}) {
    IrState state;
    state.vars = {{"T_32t1", 0}, {"T_32t2", 0x80000000}, {"T_8t9", n}, {"R_ZF", 0}};
    run_block(guarded, state);
    EXPECT_EQ(state.vars["R_ZF"], n == 0 ? 0u : 1u) << n;  // a zero count keeps the flags
  }
  // With the thunk setting on, the same call gives 8 statements although the count is still set,
  // against 10 for a bare shr.
  set_use_eflags_thunks(true);
  EXPECT_EQ(mod_eflags_shr(REG_32, &dep1, &dep2).size(), 8u);
  set_use_eflags_thunks(false);
  count_opnd = nullptr;
}

// VEX leaves a narrow left shift's value unmasked in the thunk, a right shift's value fits
// its width: only the left shift cuts the value before its zero test.
TEST(I386FlagFamily, OnlyLeftShiftsCutTheirResultForTheZeroTest) {
  struct ZeroCase {
    const char* name;
    std::vector<Stmt*> (*member)(reg_t, Exp*, Exp*);
    reg_t type;
    const char* zf;
  };
  // Example for the 8-bit left shift: 0x80 shifted by 1 leaves 0x100 in the thunk. Without the
  // mask 255 that is not zero, yet the 8-bit result is 0 and ZF must be 1.
  const ZeroCase cases[] = {
      {"shl", mod_eflags_shl, REG_8, "R_ZF:reg1_t = ((T_32t1:reg32_t&255:reg32_t)==0:reg32_t);"},
      {"shl", mod_eflags_shl, REG_16,
       "R_ZF:reg1_t = ((T_32t1:reg32_t&65535:reg32_t)==0:reg32_t);"},
      {"shl", mod_eflags_shl, REG_32, "R_ZF:reg1_t = (T_32t1:reg32_t==0:reg32_t);"},
      {"shr", mod_eflags_shr, REG_8, "R_ZF:reg1_t = (T_32t1:reg32_t==0:reg32_t);"},
      {"shr", mod_eflags_shr, REG_16, "R_ZF:reg1_t = (T_32t1:reg32_t==0:reg32_t);"},
  };
  Temp dep1(REG_32, "T_32t1"), dep2(REG_32, "T_32t2");
  count_opnd = nullptr;
  for (const ZeroCase& c : cases) {
    std::vector<std::string> zf;
    for (Stmt* stmt : c.member(c.type, &dep1, &dep2))
      if (stmt->tostring().rfind("R_ZF", 0) == 0) zf.push_back(stmt->tostring());
    // Comparing with a list of one element fails both when no ZF write is found and when there are
    // several.
    EXPECT_EQ(zf, std::vector<std::string>{c.zf}) << c.name << " " << Exp::reg_to_bits(c.type);
  }
}

// ---------------------------------------------------------------------------------------
// Flag-thunk rewriting on hand-made blocks

Stmt* move_into(const char* name, Exp* value) {
  // Builds a thunk write by hand. The destination is a 32-bit Temp that carries the register's
  // name, so it prints like a translated register write.
  return new Move(new Temp(REG_32, name), value, 0, 0);
}

// Takes a snapshot as text. Pointers would not do for a before-and-after comparison, since a
// statement could be changed in place and still compare equal.
std::vector<std::string> texts_of(const std::vector<Stmt*>& stmts) {
  std::vector<std::string> texts;
  for (Stmt* stmt : stmts) texts.push_back(stmt->tostring());
  return texts;
}

// The trace program object that reads the instruction's text for the mnemonic tests.
asm_program_t* program_reading(const std::vector<uint8_t>& insn, uint32_t addr) {
  // The program object is made on the first call and kept for the process, while the bytes and
  // address are set anew each time. Call this right before the code that needs the instruction's
  // text, as the next call replaces them.
  static asm_program_t* prog = zimro_trace_asmp_for_arch(bfd_arch_i386);
  set_trace_bytes(insn.data(), insn.size(), addr);
  return prog;
}

TEST(I386FlagRewriting, AThunkAtTheBlockStartIsRewritten) {
  // The first thunk write is the very first statement, with no label in front, so the rewriting
  // has to cope with a thunk that starts at index 0.
  qev_block_t block = {0x8048000, nullptr, new std::vector<Stmt*>{
      move_into("R_CC_OP", ex_const(X86G_CC_OP_ADDL)),
      move_into("R_CC_DEP1", new Temp(REG_32, "T_32t1")),
      move_into("R_CC_DEP2", new Temp(REG_32, "T_32t2")),
      move_into("R_CC_NDEP", ex_const(0))}};
  i386_modify_flags(program_reading({0x01, 0xc8}, 0x8048000), &block);
  ASSERT_FALSE(block.qev_ir->empty());
  // The thunk writes are gone from the front of the block and the comment naming the operation has
  // taken their place.
  EXPECT_EQ(block.qev_ir->front()->tostring(), "//eflags thunk: add");
  IrState state;
  // 0xffffffff + 1 wraps to 0: the carry and zero flags are set, while as signed numbers -1 + 1 =
  // 0 does not overflow.
  state.vars = {{"T_32t1", 0xffffffff}, {"T_32t2", 1}};
  run_block(*block.qev_ir, state);
  EXPECT_EQ(state.vars["R_CF"], 1u);
  EXPECT_EQ(state.vars["R_ZF"], 1u);
  EXPECT_EQ(state.vars["R_OF"], 0u);
}

TEST(I386FlagRewriting, AMissingOperandWriteLeavesTheBlockAsItIs) {
  // An untranslated statement stands where the write of CC_DEP2 would be, so three of the four
  // thunk writes are present. The block must then be left alone, with a warning that gives the
  // instruction's text and its hexadecimal address.
  qev_block_t block = {0x8048000, nullptr, new std::vector<Stmt*>{
      new Label("pc_0x8048000", 0, 0),
      move_into("R_CC_OP", ex_const(X86G_CC_OP_ADDL)),
      move_into("R_CC_DEP1", new Temp(REG_32, "T_32t1")),
      new Special("Untranslated IR statement. Cause: Unrecognized binary op", 0, 0),
      move_into("R_CC_NDEP", ex_const(0))}};
  std::vector<std::string> before = texts_of(*block.qev_ir);
  asm_program_t* prog = program_reading({0x01, 0xc8}, 0x8048000);
  testing::internal::CaptureStderr();
  i386_modify_flags(prog, &block);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning! Flags not handled for add    %ecx,%eax at 8048000\n");
  EXPECT_EQ(texts_of(*block.qev_ir), before);
}

// ---------------------------------------------------------------------------------------
// Whole instructions through VEX, against the CPU

struct InstructionCase {
  const char* name;
  std::vector<std::vector<uint8_t>> insns;  // run one after the other
  std::vector<X86Regs> inputs;              // ESP is set to the middle of the scratch
  // Mask of the flags compared after the run. A case narrows it when the processor leaves some
  // flags undefined, because the CPU's value for those is no reference.
  uint32_t defined_flags = kStatusFlags;
};

// The fields run EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, EFLAGS. In the first row the bytes within
// a general register differ, so taking the wrong part shows. The flags 0x8d7 have all six status
// flags set, 0x2 has none.
const std::vector<X86Regs> register_inputs = {
    {0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00, 0, 0x01234567, 0x89abcdef, 0xfedcba98, 0x2},
    {0xffffffff, 0x80000000, 0x7fffffff, 0x00000080, 0, 0x0000ff00, 0x00008000, 0, 0x8d7},
};

// EAX and ECX operand pairs with different flags before.
std::vector<X86Regs> operand_inputs() {
  // Seven values for each operand and four flag words give 7 * 7 * 4 = 196 inputs. The values sit
  // at the edges of 8, 16 and 32 bits; the flag words are none set, all set, CF with ZF, and SF
  // with OF.
  std::vector<X86Regs> inputs;
  const uint32_t values[] = {0, 1, 0x7f, 0x80, 0xffff, 0x80000000, 0xffffffff};
  const uint32_t flags[] = {0x2, 0x8d7, 0x43, 0x882};
  for (uint32_t a : values)
    for (uint32_t b : values)
      for (uint32_t f : flags) inputs.push_back({a, b, 0x12345678, 0x9abcdef0, 0, 0, 0, 0, f});
  return inputs;
}

// In the pairs the second instruction uses or stores the flags of the first, so flags are tested
// across a block boundary: pushf puts them in memory, lahf in AH, adc adds the carry. The masks
// drop undefined flags: 0x10 is AF after test, 0x810 is OF and AF after a shift by CL, 0x800 is OF
// after rcl, and bsf keeps just ZF, 0x40.
std::vector<InstructionCase> instruction_cases() {
  std::vector<X86Regs> operands = operand_inputs();
  return {
      {"mov %ah,%bl", {{0x88, 0xe3}}, register_inputs},
      {"mov %al,%ch", {{0x88, 0xc5}}, register_inputs},
      {"mov %dh,%bh", {{0x88, 0xf7}}, register_inputs},
      {"mov %cx,%dx", {{0x66, 0x89, 0xca}}, register_inputs},
      {"mov %bp,%sp", {{0x66, 0x89, 0xec}}, register_inputs},
      {"mov %esi,%edi", {{0x89, 0xf7}}, register_inputs},
      {"movzbl %ah,%eax", {{0x0f, 0xb6, 0xc4}}, register_inputs},
      {"movsbw %ch,%si", {{0x66, 0x0f, 0xbe, 0xf5}}, register_inputs},
      {"xchg %ah,%al", {{0x86, 0xc4}}, register_inputs},
      {"xchg %bx,%cx", {{0x66, 0x87, 0xd9}}, register_inputs},
      {"cmp %ecx,%eax", {{0x39, 0xc8}}, operands},
      {"test %cl,%al", {{0x84, 0xc8}}, operands, kStatusFlags & ~0x10u},
      {"bsf %ecx,%eax", {{0x0f, 0xbc, 0xc1}}, operands, 0x40},
      {"setl %bl", {{0x0f, 0x9c, 0xc3}}, operands},
      {"cmove %ecx,%eax", {{0x0f, 0x44, 0xc1}}, operands},
      {"cmovbe %cx,%ax", {{0x66, 0x0f, 0x46, 0xc1}}, operands},
      {"add; adc", {{0x01, 0xc8}, {0x11, 0xc8}}, operands},
      {"add; pushf", {{0x01, 0xc8}, {0x9c}}, operands},
      {"sub; lahf", {{0x29, 0xc8}, {0x9f}}, operands},
      {"sahf", {{0x9e}}, operands},
      {"add; clc", {{0x01, 0xc8}, {0xf8}}, operands},
      {"add; stc", {{0x01, 0xc8}, {0xf9}}, operands},
      {"sub; cmc", {{0x29, 0xc8}, {0xf5}}, operands},
      {"inc; setz", {{0x40}, {0x0f, 0x94, 0xc3}}, operands},
      {"shl $0; pushf", {{0xc1, 0xe0, 0x00}, {0x9c}}, operands},
      {"shl %cl; pushf", {{0xd3, 0xe0}, {0x9c}}, operands, kStatusFlags & ~0x810u},
      {"rcl %cl,%al; pushf", {{0xd2, 0xd0}, {0x9c}}, operands, kStatusFlags & ~0x800u},
  };
}

// Each instruction is lifted once and its blocks are run again for each input, so the statements
// must not depend on state left by an earlier run. The lifted run and the native run start from
// the same registers and scratch contents.
TEST(I386Instructions, MatchTheCpu) {
  for (const InstructionCase& c : instruction_cases()) {
    std::vector<qev_block_t*> blocks;
    for (const std::vector<uint8_t>& insn : c.insns) blocks.push_back(lift_x86(insn));
    for (X86Regs in : c.inputs) {
      Scratch scratch{};
      // The input is a loop copy, so the table keeps its zero ESP. With ESP at byte 256 of the
      // scratch, a 4-byte push lands in bytes 252 to 255, inside the memory that is compared.
      in.esp = scratch.address(256);
      X86Outcome lifted = run_lifted_on(blocks, in, scratch);
      X86Outcome native = run_native_on(c.insns, in, scratch);
      X86Regs l = lifted.regs, n = native.regs;
      // A pushed flags word holds the flags that the instruction before left undefined.
      for (size_t i = 252; i < 256 && c.defined_flags != kStatusFlags; i++)
        native.memory[i] = lifted.memory[i] = 0;
      std::vector<uint32_t> lr = {l.eax, l.ecx, l.edx, l.ebx, l.esp, l.ebp, l.esi, l.edi,
                                  l.eflags & c.defined_flags};
      std::vector<uint32_t> nr = {n.eax, n.ecx, n.edx, n.ebx, n.esp, n.ebp, n.esi, n.edi,
                                  n.eflags & c.defined_flags};
      EXPECT_EQ(lr, nr) << c.name << " eax=0x" << std::hex << in.eax << " ecx=0x" << in.ecx
                        << " flags=0x" << in.eflags;
      EXPECT_EQ(lifted.memory, native.memory) << c.name;
      // One mismatch is enough for a case: the remaining inputs are skipped to keep the output
      // short, and the next instruction is still tested.
      if (lr != nr || lifted.memory != native.memory) break;
    }
  }
}

// The segment register is part of the instruction's text and cannot be chosen at run time, so each
// needs its own asm statement. The numbers 0 to 2 give DS, ES and SS; other values give GS.
uint16_t native_selector(int which) {
  uint16_t value = 0;
  switch (which) {
    case 0: asm("mov %%ds, %0" : "=r"(value)); break;
    case 1: asm("mov %%es, %0" : "=r"(value)); break;
    case 2: asm("mov %%ss, %0" : "=r"(value)); break;
    default: asm("mov %%gs, %0" : "=r"(value)); break;
  }
  return value;
}

TEST(I386Instructions, SegmentPrefixedLoadsMatchTheCpu) {
  uint32_t gs_base = 0;
  // Because that first word holds the block's own linear address, loading it through GS yields the
  // segment base without reading a descriptor.
  asm("movl %%gs:0, %0" : "=r"(gs_base));  // the thread block points to itself
  const std::vector<std::vector<uint8_t>> loads = {
      {0x3e, 0x8b, 0x01},                    // mov %ds:(%ecx),%eax
      {0x26, 0x8b, 0x01},                    // mov %es:(%ecx),%eax
      {0x36, 0x8b, 0x01},                    // mov %ss:(%ecx),%eax
      {0x65, 0xa1, 0x00, 0x00, 0x00, 0x00},  // mov %gs:0x0,%eax
  };
  for (const std::vector<uint8_t>& load : loads) {
    qev_block_t* block = lift_x86(load);
    Scratch scratch{};
    // The step 7 is odd, so a byte value returns only after 256 bytes and a load from a nearby
    // wrong address is noticed. ECX points at byte 100, where the bytes are bd c4 cb d2, so the
    // loads through ECX give 0xd2cbc4bd.
    for (size_t i = 0; i < sizeof scratch.bytes; i++) scratch.bytes[i] = (uint8_t)(i * 7 + 1);
    X86Regs in = {0, scratch.address(100), 0, 0, scratch.address(256), 0, 0, 0, 0x2};
    IrState state;
    state.vars = {{"R_DS", native_selector(0)}, {"R_ES", native_selector(1)},
                  {"R_SS", native_selector(2)}, {"R_GS", native_selector(3)},
                  {"R_LDT", 0}, {"R_GDT", 0}, {"R_GS_BASE", gs_base}};
    // The evaluator needs the word at the GS base in its own memory, so it is copied from the
    // running process. The native run reads the real one, and both must give the thread block's
    // address.
    state.put_bytes(gs_base, reinterpret_cast<const void*>(gs_base), 4);
    X86Outcome lifted = run_lifted_on({block}, in, scratch, state);
    X86Outcome native = run_native_on({load}, in, scratch);
    EXPECT_EQ(lifted.regs.eax, native.regs.eax) << std::hex << int(load[0]);
  }
}

TEST(I386Instructions, DescriptorTablesGiveTheSegmentBaseWithoutSimpleSegments) {
  // The setting matters while the instruction is lifted, so it is switched off around that call
  // alone. It is global and has to be back on before the other tests lift their blocks.
  zimro_set_use_simple_segments(false);
  qev_block_t* block = lift_x86({0x3e, 0x8b, 0x01});  // mov %ds:(%ecx),%eax
  zimro_set_use_simple_segments(true);
  const uint32_t gdt = 0x1000, ldt = 0x2000, base = 0x40302010;
  // Descriptor 5 of each table: base bits 0-23 in bytes 2 to 4, bits 24-31 in byte 7.
  const uint8_t descriptor[8] = {0xff, 0xff, 0x10, 0x20, 0x30, 0x92, 0xcf, 0x40};
  // Both selectors have index 5, since 0x2b >> 3 and 0x2f >> 3 are 5, and differ in bit 2. The
  // descriptor is written to the chosen table alone, at offset 5 * 8 = 40, so a lookup in the
  // other table would not find it.
  for (uint16_t selector : {0x2b, 0x2f}) {  // table bit clear: GDT; set: LDT
    uint32_t table = selector & 4 ? ldt : gdt;
    IrState state;
    state.vars = {{"R_DS", selector}, {"R_LDT", ldt}, {"R_GDT", gdt}};
    state.put_bytes(table + 5 * 8, descriptor, sizeof descriptor);
    uint32_t word = 0xcafef00d;
    // ECX is 0x10, so the load must reach 0x40302010 + 0x10 = 0x40302020. The word is stored just
    // there, which makes the value in EAX proof that the base was put together correctly.
    state.put_bytes(base + 0x10, &word, 4);
    X86Regs in = {0, 0x10, 0, 0, 0, 0, 0, 0, 0x2};
    load_registers(state, in);
    run_block(*block->qev_ir, state);
    EXPECT_EQ(state.vars["R_EAX"], word) << selector;
  }
}

// ---------------------------------------------------------------------------------------
// Block lifting

struct MarkerCase {
  const char* name;
  std::vector<uint8_t> insn;
  std::vector<std::string> last;  // the block's last statements, printed
};

// The marker must be the last statement, except after ret, where a label follows it. For call the
// jump stands before the marker: with displacement 0 its target is the next instruction, 0x8048000
// + 5.
TEST(I386Blocks, CallsReturnsAndSystemCallsEndWithTheirMarker) {
  const MarkerCase cases[] = {
      {"call", {0xe8, 0x00, 0x00, 0x00, 0x00}, {"jmp(name(pc_0x8048005));", "special(\"call\");"}},
      {"ret", {0xc3}, {"special(\"ret\");"}},
      {"int $0x80", {0xcd, 0x80}, {"special(\"syscall\");"}},
      {"sysenter", {0x0f, 0x34}, {"special(\"syscall\");"}},
  };
  for (const MarkerCase& c : cases) {
    std::vector<std::string> texts = texts_of(*lift_x86(c.insn)->qev_ir);
    // For ret the count includes the trailing label and the range below leaves it out again: count
    // is 2, and the range goes from end - 2 to end - 1. For call the count is also 2, and the
    // range runs to the end.
    size_t count = c.last.size() + (c.insn[0] == 0xc3 ? 1 : 0);
    // This must stop the test on failure, since the iterator arithmetic that follows would
    // otherwise start before the beginning of the list.
    ASSERT_GE(texts.size(), count) << c.name;
    std::vector<std::string> last(texts.end() - count, texts.end() - (count - c.last.size()));
    EXPECT_EQ(last, c.last) << c.name;
  }
  std::vector<Stmt*> ret = *lift_x86({0xc3})->qev_ir;
  EXPECT_EQ(ret.back()->stmt_type, LABEL);
}

TEST(I386Blocks, FlagStatementsComeLastAfterTheExit) {
  std::vector<Stmt*> ir = *lift_x86({0xf3, 0xa6})->qev_ir;  // repz cmpsb
  // The size of the list means that no thunk comment was found, and the ASSERT below turns that
  // into a failure before the loop over the flags starts behind it.
  size_t comment = ir.size(), last_jump = 0;
  for (size_t i = 0; i < ir.size(); i++) {
    if (ir[i]->stmt_type == JMP || ir[i]->stmt_type == CJMP) last_jump = i;
    if (ir[i]->stmt_type == COMMENT && ir[i]->tostring() == "//eflags thunk: sub") comment = i;
  }
  ASSERT_LT(comment, ir.size());
  EXPECT_GT(comment, last_jump);
  std::vector<std::string> flags_written;
  for (size_t i = comment + 1; i < ir.size(); i++) {
    std::string text = ir[i]->tostring();
    // Four characters cover a flag name such as R_CF. The flags are gathered in order and compared
    // as a list, so a missing, repeated or reordered flag write fails.
    if (text.rfind("R_", 0) == 0) flags_written.push_back(text.substr(0, 4));
    EXPECT_EQ(text.find("CC_"), std::string::npos) << text;
  }
  EXPECT_EQ(flags_written,
            (std::vector<std::string>{"R_CF", "R_PF", "R_AF", "R_ZF", "R_SF", "R_OF"}));
}

// Even with the thunk setting off, a right shift keeps its four writes of operation, two operands
// and NDEP beside the computed flags. An arithmetic shift is handled under the name shr, as its
// comment shows.
TEST(I386Blocks, RightShiftsKeepTheirThunk) {
  std::vector<std::string> texts = texts_of(*lift_x86({0xc1, 0xf8, 0x03})->qev_ir);  // sar $3
  int thunk_writes = 0;
  for (const std::string& text : texts)
    if (text.rfind("R_CC_", 0) == 0) thunk_writes++;
  EXPECT_EQ(thunk_writes, 4);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "//eflags thunk: shr"), texts.end());
}

// With no rewriting for this instruction, the lifting warns and adds no thunk comment. The
// expected text includes the disassembly and the address that lift_x86 uses when none is given.
TEST(I386Blocks, DoubleShiftLeftByClIsNotRewritten) {
  testing::internal::CaptureStderr();
  std::vector<std::string> texts = texts_of(*lift_x86({0x0f, 0xa5, 0xc8})->qev_ir);  // shld %cl
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning! Flags not handled for shld   %cl,%ecx,%eax at 8048000\n");
  for (const std::string& text : texts) EXPECT_EQ(text.find("eflags thunk"), std::string::npos);
}

// With the setting on, add keeps its four thunk writes next to the comment, and jne gets its flags
// from a helper call without arguments. The call has to stand before the conditional jump, which
// would otherwise test flags not yet computed.
TEST(I386Blocks, TheThunkSettingKeepsThunkWritesAndHelperCalls) {
  set_use_eflags_thunks(true);
  std::vector<Stmt*> add = *lift_x86({0x01, 0xc8})->qev_ir;
  std::vector<Stmt*> jne = *lift_x86({0x75, 0x10})->qev_ir;
  // Both blocks are lifted by now. Resetting here, ahead of the ASSERT below that can leave the
  // test early, keeps the setting from reaching later tests.
  set_use_eflags_thunks(false);
  std::vector<std::string> add_texts = texts_of(add);
  EXPECT_EQ(std::count_if(add_texts.begin(), add_texts.end(),
                          [](const std::string& t) { return t.rfind("R_CC_", 0) == 0; }),
            4);
  EXPECT_NE(std::find(add_texts.begin(), add_texts.end(), "//eflags thunk: add"),
            add_texts.end());
  auto call = std::find_if(jne.begin(), jne.end(), [](Stmt* s) { return s->stmt_type == CALL; });
  ASSERT_NE(call, jne.end());
  EXPECT_EQ(static_cast<Call*>(*call)->callee->tostring(), "name(x86g_calculate_eflags_all)");
  EXPECT_TRUE(static_cast<Call*>(*call)->params.empty());
  auto branch = std::find_if(jne.begin(), jne.end(), [](Stmt* s) { return s->stmt_type == CJMP; });
  EXPECT_LT(call, branch);
}

}  // namespace
