// The operator tables, the counting loops, the shift-count record and the
// floating-point comparison.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "ir_eval.h"
#include "irtoir-internal.h"

using std::string;
using std::vector;

namespace {

// Translation reads process-wide settings (guest_arch, print_warnings, use_eflags_thunks) and
// leaves a pointer in count_opnd, so the fixture puts these in a known state around each test. A
// test may change them freely, but one that touches another global has to restore it itself.
class Operators : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { translate_init(); }
  // Warnings are off because the table below is full of F64 operators, whose translation would
  // print to stderr. count_opnd is cleared since a shift translated earlier may have left it
  // pointing into a tree that is already destroyed.
  void SetUp() override {
    guest_arch = VexArchX86;
    print_warnings = false;
    count_opnd = nullptr;
  }
  // print_warnings and use_eflags_thunks go back to the values that the Settings test of the
  // Lifting fixture expects to find at its start. guest_arch needs no reset, as both fixtures
  // assign it in SetUp.
  void TearDown() override {
    print_warnings = true;
    use_eflags_thunks = false;
    count_opnd = nullptr;
  }

  // The operation `op` over VEX temporaries 0, 1, ... of its argument types, in a new
  // superblock `sb`.
  static IRExpr* operation(IROp op, IRSB** sb) {
    IRType result, arg[4];
    // typeOfPrimop leaves the unused argument slots at Ity_INVALID, which is what ends the loop
    // below and gives the operator's arity.
    typeOfPrimop(op, &result, &arg[0], &arg[1], &arg[2], &arg[3]);
    *sb = emptyIRSB();
    IRExpr* operand[4] = {};
    int count = 0;
    // A new superblock numbers its temporaries from 0, so operand i is temporary i. The expected
    // texts rely on this: for Iop_Shl32 the value is T_32t0 and the 8-bit count is T_8t1.
    for (; count < 4 && arg[count] != Ity_INVALID; count++)
      operand[count] = IRExpr_RdTmp(newIRTemp((*sb)->tyenv, arg[count]));
    // The arity picks the VEX node kind, and the node kind decides which refusal text an operator
    // without a rule produces: unary, binary, ternary, or the general one for four operands.
    switch (count) {
      case 1: return IRExpr_Unop(op, operand[0]);
      case 2: return IRExpr_Binop(op, operand[0], operand[1]);
      case 3: return IRExpr_Triop(op, operand[0], operand[1], operand[2]);
      default: return IRExpr_Qop(op, operand[0], operand[1], operand[2], operand[3]);
    }
  }

  // The printed translation, or the text thrown.
  static string translated(IROp op) {
    IRSB* sb;
    IRExpr* expr = operation(op, &sb);
    vector<Stmt*> out;
    string text;
    // Refusals are thrown as plain C strings, so the handler must catch const char*. The prefix
    // "thrown: " lets one text column in the table describe both outcomes.
    try {
      Exp* e = translate_expr(expr, sb, &out);
      text = e->tostring();
      Exp::destroy(e);
    } catch (const char* cause) {
      text = string("thrown: ") + cause;
    }
    // The operators passed here must translate to a pure expression. Iop_Clz32 and Iop_Ctz32
    // append a loop of statements, which is why they are absent from the table and have their own
    // tests.
    EXPECT_TRUE(out.empty()) << op_label(op);
    for (Stmt* st : out) Stmt::destroy(st);
    return text;
  }

  static string op_label(IROp op) { return "operator " + std::to_string(op); }
};

// The text is compared whole with what translated() returns: either the printed expression or
// "thrown: " followed by the cause.
struct OperatorCase {
  IROp op;
  const char* text;
};

// In the printed forms, the letter after a cast tells its kind: U and S widen without and with
// sign, L and H keep the low and high half. Shift counts are 8 bits wide in VEX and are widened to
// the shifted value's width. The DivMod forms pack two results into 64 bits, remainder above
// quotient: 17 divided by 5 gives (2<<32)|3, or 0x200000003. The two large masks are
// 0xffffffff00000000 and 0xffffffff.
const OperatorCase operator_cases[] = {
    {Iop_Add8, "(T_8t0:reg8_t+T_8t1:reg8_t)"},
    {Iop_Add16, "(T_16t0:reg16_t+T_16t1:reg16_t)"},
    {Iop_Add32, "(T_32t0:reg32_t+T_32t1:reg32_t)"},
    {Iop_Add64, "(T_64t0:reg64_t+T_64t1:reg64_t)"},
    {Iop_Sub8, "(T_8t0:reg8_t-T_8t1:reg8_t)"},
    {Iop_Sub16, "(T_16t0:reg16_t-T_16t1:reg16_t)"},
    {Iop_Sub32, "(T_32t0:reg32_t-T_32t1:reg32_t)"},
    {Iop_Sub64, "(T_64t0:reg64_t-T_64t1:reg64_t)"},
    {Iop_Mul8, "(T_8t0:reg8_t*T_8t1:reg8_t)"},
    {Iop_Mul16, "(T_16t0:reg16_t*T_16t1:reg16_t)"},
    {Iop_Mul32, "(T_32t0:reg32_t*T_32t1:reg32_t)"},
    {Iop_Mul64, "(T_64t0:reg64_t*T_64t1:reg64_t)"},
    {Iop_Or8, "(T_8t0:reg8_t|T_8t1:reg8_t)"},
    {Iop_Or16, "(T_16t0:reg16_t|T_16t1:reg16_t)"},
    {Iop_Or32, "(T_32t0:reg32_t|T_32t1:reg32_t)"},
    {Iop_Or64, "(T_64t0:reg64_t|T_64t1:reg64_t)"},
    {Iop_And8, "(T_8t0:reg8_t&T_8t1:reg8_t)"},
    {Iop_And16, "(T_16t0:reg16_t&T_16t1:reg16_t)"},
    {Iop_And32, "(T_32t0:reg32_t&T_32t1:reg32_t)"},
    {Iop_And64, "(T_64t0:reg64_t&T_64t1:reg64_t)"},
    {Iop_Xor8, "(T_8t0:reg8_t^T_8t1:reg8_t)"},
    {Iop_Xor16, "(T_16t0:reg16_t^T_16t1:reg16_t)"},
    {Iop_Xor32, "(T_32t0:reg32_t^T_32t1:reg32_t)"},
    {Iop_Xor64, "(T_64t0:reg64_t^T_64t1:reg64_t)"},
    {Iop_Shl8, "(T_8t0:reg8_t<<cast(T_8t1:reg8_t)U:reg8_t)"},
    {Iop_Shl16, "(T_16t0:reg16_t<<cast(T_8t1:reg8_t)U:reg16_t)"},
    {Iop_Shl32, "(T_32t0:reg32_t<<cast(T_8t1:reg8_t)U:reg32_t)"},
    {Iop_Shl64, "(T_64t0:reg64_t<<cast(T_8t1:reg8_t)U:reg64_t)"},
    {Iop_Shr8, "(T_8t0:reg8_t>>cast(T_8t1:reg8_t)U:reg8_t)"},
    {Iop_Shr16, "(T_16t0:reg16_t>>cast(T_8t1:reg8_t)U:reg16_t)"},
    {Iop_Shr32, "(T_32t0:reg32_t>>cast(T_8t1:reg8_t)U:reg32_t)"},
    {Iop_Shr64, "(T_64t0:reg64_t>>cast(T_8t1:reg8_t)U:reg64_t)"},
    {Iop_Sar8, "(T_8t0:reg8_t@>>cast(T_8t1:reg8_t)U:reg8_t)"},
    {Iop_Sar16, "(T_16t0:reg16_t@>>cast(T_8t1:reg8_t)U:reg16_t)"},
    {Iop_Sar32, "(T_32t0:reg32_t@>>cast(T_8t1:reg8_t)U:reg32_t)"},
    {Iop_Sar64, "(T_64t0:reg64_t@>>cast(T_8t1:reg8_t)U:reg64_t)"},
    {Iop_CmpEQ8, "(T_8t0:reg8_t==T_8t1:reg8_t)"},
    {Iop_CmpEQ16, "(T_16t0:reg16_t==T_16t1:reg16_t)"},
    {Iop_CmpEQ32, "(T_32t0:reg32_t==T_32t1:reg32_t)"},
    {Iop_CmpEQ64, "(T_64t0:reg64_t==T_64t1:reg64_t)"},
    {Iop_CmpNE8, "(T_8t0:reg8_t<>T_8t1:reg8_t)"},
    {Iop_CmpNE16, "(T_16t0:reg16_t<>T_16t1:reg16_t)"},
    {Iop_CmpNE32, "(T_32t0:reg32_t<>T_32t1:reg32_t)"},
    {Iop_CmpNE64, "(T_64t0:reg64_t<>T_64t1:reg64_t)"},
    {Iop_ExpCmpNE8, "(T_8t0:reg8_t<>T_8t1:reg8_t)"},
    {Iop_ExpCmpNE16, "(T_16t0:reg16_t<>T_16t1:reg16_t)"},
    {Iop_ExpCmpNE32, "(T_32t0:reg32_t<>T_32t1:reg32_t)"},
    {Iop_ExpCmpNE64, "(T_64t0:reg64_t<>T_64t1:reg64_t)"},
    {Iop_CmpLT32U, "(T_32t0:reg32_t<T_32t1:reg32_t)"},
    {Iop_DivU32, "(T_32t0:reg32_t/T_32t1:reg32_t)"},
    {Iop_DivU64, "(T_64t0:reg64_t/T_64t1:reg64_t)"},
    {Iop_DivS32, "(T_32t0:reg32_t$/T_32t1:reg32_t)"},
    {Iop_DivS64, "(T_64t0:reg64_t$/T_64t1:reg64_t)"},
    {Iop_MullS8, "(cast(T_8t0:reg8_t)S:reg16_t*cast(T_8t1:reg8_t)S:reg16_t)"},
    {Iop_MullU32, "(cast(T_32t0:reg32_t)U:reg64_t*cast(T_32t1:reg32_t)U:reg64_t)"},
    {Iop_MullS32, "(cast(T_32t0:reg32_t)S:reg64_t*cast(T_32t1:reg32_t)S:reg64_t)"},
    {Iop_DivModU64to32, "((((T_64t0:reg64_t%cast(T_32t1:reg32_t)U:reg64_t)<<32:reg64_t)&18446744069414584320:reg64_t)|((T_64t0:reg64_t/cast(T_32t1:reg32_t)U:reg64_t)&4294967295:reg64_t))"},
    {Iop_DivModS64to32, "((((T_64t0:reg64_t$%cast(T_32t1:reg32_t)S:reg64_t)<<32:reg64_t)&18446744069414584320:reg64_t)|((T_64t0:reg64_t$/cast(T_32t1:reg32_t)S:reg64_t)&4294967295:reg64_t))"},
    {Iop_32HLto64, "((cast(T_32t0:reg32_t)U:reg64_t<<32:reg64_t)|cast(T_32t1:reg32_t)U:reg64_t)"},
    {Iop_Not8, "(!T_8t0:reg8_t)"},
    {Iop_Not16, "(!T_16t0:reg16_t)"},
    {Iop_Not32, "(!T_32t0:reg32_t)"},
    {Iop_Not64, "(!T_64t0:reg64_t)"},
    {Iop_Not1, "(!T_1t0:reg1_t)"},
    {Iop_1Uto8, "cast(T_1t0:reg1_t)U:reg8_t"},
    {Iop_8Uto16, "cast(T_8t0:reg8_t)U:reg16_t"},
    {Iop_8Uto32, "cast(T_8t0:reg8_t)U:reg32_t"},
    {Iop_16Uto32, "cast(T_16t0:reg16_t)U:reg32_t"},
    {Iop_1Uto32, "cast(T_1t0:reg1_t)U:reg32_t"},
    {Iop_8Uto64, "cast(T_8t0:reg8_t)U:reg64_t"},
    {Iop_16Uto64, "cast(T_16t0:reg16_t)U:reg64_t"},
    {Iop_32Uto64, "cast(T_32t0:reg32_t)U:reg64_t"},
    {Iop_1Uto64, "cast(T_1t0:reg1_t)U:reg64_t"},
    {Iop_1Sto8, "cast(T_1t0:reg1_t)S:reg8_t"},
    {Iop_8Sto16, "cast(T_8t0:reg8_t)S:reg16_t"},
    {Iop_1Sto16, "cast(T_1t0:reg1_t)S:reg16_t"},
    {Iop_8Sto32, "cast(T_8t0:reg8_t)S:reg32_t"},
    {Iop_16Sto32, "cast(T_16t0:reg16_t)S:reg32_t"},
    {Iop_1Sto32, "cast(T_1t0:reg1_t)S:reg32_t"},
    {Iop_8Sto64, "cast(T_8t0:reg8_t)S:reg64_t"},
    {Iop_16Sto64, "cast(T_16t0:reg16_t)S:reg64_t"},
    {Iop_32Sto64, "cast(T_32t0:reg32_t)S:reg64_t"},
    {Iop_1Sto64, "cast(T_1t0:reg1_t)S:reg64_t"},
    {Iop_32to1, "cast(T_32t0:reg32_t)L:reg1_t"},
    {Iop_64to1, "cast(T_64t0:reg64_t)L:reg1_t"},
    {Iop_16to8, "cast(T_16t0:reg16_t)L:reg8_t"},
    {Iop_32to8, "cast(T_32t0:reg32_t)L:reg8_t"},
    {Iop_64to8, "cast(T_64t0:reg64_t)L:reg8_t"},
    {Iop_32to16, "cast(T_32t0:reg32_t)L:reg16_t"},
    {Iop_64to16, "cast(T_64t0:reg64_t)L:reg16_t"},
    {Iop_64to32, "cast(T_64t0:reg64_t)L:reg32_t"},
    {Iop_16HIto8, "cast(T_16t0:reg16_t)H:reg8_t"},
    {Iop_64HIto32, "cast(T_64t0:reg64_t)H:reg32_t"},
    {Iop_NegF64, "unknown \"NegF64\" : reg64_t"},
    {Iop_AbsF64, "unknown \"Floating point op\" : reg64_t"},
    // Floating-point operations that the IR does not model.
    {Iop_F64toI32S, "unknown \"Floating point binop\" : reg32_t"},
    {Iop_I64StoF64, "unknown \"Floating point binop\" : reg64_t"},
    {Iop_F64toF32, "unknown \"Floating point binop\" : reg32_t"},
    {Iop_CmpF64, "unknown \"Floating point binop\" : reg32_t"},
    {Iop_AddF64, "unknown \"Floating point triop\" : reg64_t"},
    {Iop_ScaleF64, "unknown \"Floating point triop\" : reg64_t"},
    // Operators without a rule.
    {Iop_CmpLT32S, "thrown: Unrecognized binary op"},
    {Iop_CmpLE32U, "thrown: Unrecognized binary op"},
    {Iop_CmpLT64S, "thrown: Unrecognized binary op"},
    {Iop_MullS16, "thrown: Unrecognized binary op"},
    {Iop_CasCmpEQ32, "thrown: Unrecognized binary op"},
    {Iop_Max32U, "thrown: Unrecognized binary op"},
    {Iop_SqrtF64, "thrown: Unrecognized binary op"},
    {Iop_CmpNEZ32, "thrown: Unrecognized unary op"},
    {Iop_32HIto16, "thrown: Unrecognized unary op"},
    {Iop_Clz64, "thrown: Unrecognized unary op"},
    {Iop_Left32, "thrown: Unrecognized unary op"},
    {Iop_I32StoF64, "thrown: Unrecognized unary op"},
    {Iop_NegF32, "thrown: Unrecognized unary op"},
    {Iop_ReinterpF64asI64, "thrown: Unrecognized unary op"},
    {Iop_AtanF64, "thrown: Unrecognized ternary op"},
    {Iop_PRemF64, "thrown: Unrecognized ternary op"},
    {Iop_MAddF64, "thrown: Unrecognized expression type"},
};

TEST_F(Operators, PrintedFormOfEachOperator) {
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all
  // differing operators, each labelled with its numeric IROp.
  for (const OperatorCase& c : operator_cases)
    EXPECT_EQ(translated(c.op), c.text) << op_label(c.op);
}

TEST_F(Operators, FloatResultWarnsWhenWarningsAreOn) {
  print_warnings = true;
  testing::internal::CaptureStderr();
  // The result of this conversion is an I32, so the Float64 warning has to come from its F64
  // operand. The check searches for the text instead of comparing it whole, because reading an F64
  // temporary warns more than once.
  translated(Iop_F64toI32S);
  string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("warning: Float64 register encountered\n"), string::npos);
  // A second capture starts from empty, so the warnings counted below belong to the I64StoF64
  // translation alone.
  testing::internal::CaptureStderr();
  IRSB* sb;
  vector<Stmt*> out;
  IRExpr* conversion = operation(Iop_I64StoF64, &sb);
  Exp::destroy(translate_expr(conversion, sb, &out));
  // Once for the result's width; the operands are an I32 and an I64.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: Float64 register encountered\n");
}

TEST_F(Operators, TernaryOperatorsSkipTheRoundingMode) {
  IRSB* sb = emptyIRSB();
  // A real rounding mode is an I32. I128 has no register width, so translating this operand would
  // throw "Unknown IRType" instead of giving the expected text.
  IRTemp rm = newIRTemp(sb->tyenv, Ity_I128);  // would be refused if it were translated
  IRTemp x = newIRTemp(sb->tyenv, Ity_F64);
  vector<Stmt*> out;
  Exp* e = translate_expr(IRExpr_Triop(Iop_AddF64, IRExpr_RdTmp(rm), IRExpr_RdTmp(x),
                                       IRExpr_RdTmp(x)), sb, &out);
  EXPECT_EQ(e->tostring(), "unknown \"Floating point triop\" : reg64_t");
  Exp::destroy(e);
}

// ---------------------------------------------------------------------------------------
// Counting loops

TEST_F(Operators, CountingLoopsCountZeroBits) {
  // The list holds the edge cases. For 0 the loop body never runs and the counter keeps its start
  // value 32. For 0x00f00000 the top set bit is 23, so Clz32 shifts right 24 times and gives
  // 32-24=8, while Ctz32 shifts left 12 times until the word is empty and gives 32-12=20.
  const uint32_t values[] = {0, 1, 2, 0x80000000, 0x00f00000, 0xffffffff, 0x12345678};
  for (IROp op : {Iop_Clz32, Iop_Ctz32}) {
    for (uint32_t value : values) {
      IRSB* sb = emptyIRSB();
      vector<Stmt*> out;
      Exp* count = translate_expr(IRExpr_Unop(op, IRExpr_Const(IRConst_U32(value))), sb, &out);
      // The eleven statements are two declarations, two initial moves, the loop label, the
      // conditional jump, the body label, the shift, the decrement, the jump back and the end
      // label.
      ASSERT_EQ(out.size(), 11u);
      zimro_test::IrState state;
      // The returned expression merely reads the counter temporary, so the block has to run before
      // the expression is evaluated in the same state.
      zimro_test::run_block(out, state);
      int expected = op == Iop_Clz32 ? std::countl_zero(value) : std::countr_zero(value);
      EXPECT_EQ(zimro_test::eval_exp(count, state), static_cast<uint64_t>(expected))
          << (op == Iop_Clz32 ? "clz " : "ctz ") << std::hex << value;
      Exp::destroy(count);
      for (Stmt* st : out) Stmt::destroy(st);
    }
  }
}

TEST_F(Operators, CountingLoopDeclaresTheCounterFirst) {
  IRSB* sb = emptyIRSB();
  IRTemp byte = newIRTemp(sb->tyenv, Ity_I32);
  vector<Stmt*> out;
  Exp* count = translate_expr(IRExpr_Unop(Iop_Ctz32, IRExpr_RdTmp(byte)), sb, &out);
  ASSERT_EQ(out.size(), 11u);
  // The returned expression prints as name and width. Cutting it at the colon gives the bare name,
  // which ties the first declaration to the counter and not to the shifted copy.
  EXPECT_EQ(out[0]->tostring(), "var " + count->tostring().substr(0, count->tostring().find(':')) +
                                    ":reg32_t;");
  EXPECT_EQ(out[5]->stmt_type, CJMP);
  // Statement 7 is the shift in the loop body. Its direction is what separates counting trailing
  // zeros (left) from counting leading ones (right).
  EXPECT_NE(out[7]->tostring().find("<<1:reg32_t"), string::npos) << out[7]->tostring();
  // The loop, body and end labels are drawn in that order.
  auto number = [&](size_t i) { return std::stoi(static_cast<Label*>(out[i])->label.substr(2)); };
  // Positions 4, 6 and 10 hold the loop, body and end labels. If the loop label drew number 40,
  // the body has 41 and the end 42.
  EXPECT_EQ(number(4) + 1, number(6));
  EXPECT_EQ(number(4) + 2, number(10));
  Exp::destroy(count);
  for (Stmt* st : out) Stmt::destroy(st);
}

// ---------------------------------------------------------------------------------------
// The shift-count record

TEST_F(Operators, FirstShiftCountIsRecordedAsTheNodeInTheTree) {
  IRSB* sb = emptyIRSB();
  IRTemp value = newIRTemp(sb->tyenv, Ity_I32);
  IRTemp count = newIRTemp(sb->tyenv, Ity_I8);
  vector<Stmt*> out;
  IRExpr* shl = IRExpr_Binop(Iop_Shl32, IRExpr_RdTmp(value), IRExpr_RdTmp(count));
  Exp* first = translate_expr(shl, sb, &out);
  ASSERT_NE(count_opnd, nullptr);
  // The shift's right side is a cast that widens the 8-bit count, and the record must be the very
  // node under that cast, not an equal copy. It therefore lives no longer than the tree `first`.
  EXPECT_EQ(count_opnd, static_cast<Cast*>(static_cast<BinOp*>(first)->rhs)->exp);
  EXPECT_EQ(count_opnd->tostring(), "T_8t1:reg8_t");
  Exp* second = translate_expr(IRExpr_Binop(Iop_Sar32, IRExpr_RdTmp(value),
                                            IRExpr_Const(IRConst_U8(3))), sb, &out);
  // A second shift leaves the record alone once one is set, even though its own count is the
  // constant 3.
  EXPECT_EQ(count_opnd, static_cast<Cast*>(static_cast<BinOp*>(first)->rhs)->exp);
  Exp::destroy(second);
  Exp::destroy(first);

  // The recorded node went away with `first`. Clearing the pointer also makes the next check
  // meaningful: with thunks in use, the same shift must leave it null.
  count_opnd = nullptr;
  use_eflags_thunks = true;
  Exp::destroy(translate_expr(shl, sb, &out));
  EXPECT_EQ(count_opnd, nullptr);
}

TEST_F(Operators, EachBlockStartsWithoutAShiftCount) {
  Temp leftover(REG_8, "from an earlier block");
  // A non-null value stands in for what an earlier block recorded, so that the reset inside
  // translate_irbb can be observed.
  count_opnd = &leftover;
  IRSB* sb = emptyIRSB();
  // The block needs this leading mark, because translate_irbb asserts that the first statement is
  // an IMark. The next address 0x1001 equals 0x1000+1, a plain fall through.
  addStmtToIRSB(sb, IRStmt_IMark(0x1000, 1, 0));
  sb->next = IRExpr_Const(IRConst_U32(0x1001));
  sb->jumpkind = Ijk_Boring;
  vector<Stmt*>* stmts = translate_irbb(sb);
  EXPECT_EQ(count_opnd, nullptr);
  for (Stmt* st : *stmts) Stmt::destroy(st);
  delete stmts;
}

// ---------------------------------------------------------------------------------------
// Floating-point comparison

TEST_F(Operators, FloatComparisonWritesOutTheComparisonCodes) {
  IRSB* sb = emptyIRSB();
  IRTemp a = newIRTemp(sb->tyenv, Ity_F64);
  IRTemp b = newIRTemp(sb->tyenv, Ity_F64);
  vector<Stmt*> out;
  // The function is called directly, since translate_expr turns Iop_CmpF64 into an unknown value,
  // as the operator table shows.
  Exp* r = translate_CmpF64(IRExpr_Binop(Iop_CmpF64, IRExpr_RdTmp(a), IRExpr_RdTmp(b)), sb, &out);
  vector<string> lines;
  for (Stmt* st : out) lines.push_back(st->tostring());
  // The indices used below depend on this layout: one declaration, three compare-and-jump pairs
  // each followed by a label, then four result assignments. The first three assignments are each
  // followed by a jump and a label, and the last one by the end label.
  ASSERT_EQ(lines.size(), 18u);
  auto cmp = [&](const char* op) { return "(T_64t0:reg64_t" + string(op) + "T_64t1:reg64_t)"; };
  auto label = [&](size_t i) { return static_cast<Label*>(out[i])->label; };
  auto name = [&](size_t i) { return "name(" + label(i) + ")"; };
  string result = r->tostring();
  // Positions of the labels: L5 at 1, L6 at 3, L4 at 5, L1 at 8, L2 at 11, L3 at 14, L7 at 17.
  EXPECT_EQ(lines[0], "var " + result.substr(0, result.find(':')) + ":reg32_t;");
  // The tests run in the order equal, greater, less. The equal case goes to the label at 9,
  // greater to 12 and less to 15, and each failed test goes on to the label right after it.
  EXPECT_EQ(lines[1], "cjmp(" + cmp("==") + "," + name(9) + "," + name(2) + ");");
  EXPECT_EQ(lines[3], "cjmp(" + cmp(">") + "," + name(12) + "," + name(4) + ");");
  EXPECT_EQ(lines[5], "cjmp(" + cmp("<") + "," + name(15) + "," + name(6) + ");");
  // This assignment is reached when all three comparisons are false, which for floating-point
  // numbers means that at least one operand is a NaN. The result is then 69.
  EXPECT_EQ(lines[7], result + " = 69:reg32_t;");
  EXPECT_EQ(lines[8], "jmp(" + name(17) + ");");
  EXPECT_EQ(lines[10], result + " = 64:reg32_t;");
  EXPECT_EQ(lines[13], result + " = 0:reg32_t;");
  // The last assignment needs no jump, because the end label at 17 follows it directly.
  EXPECT_EQ(lines[16], result + " = 1:reg32_t;");
  for (size_t at : {2, 4, 6, 9, 12, 15, 17}) EXPECT_EQ(out[at]->stmt_type, LABEL) << at;
  // The labels are drawn L1 to L7 before anything is appended.
  auto number = [&](size_t i) { return std::stoi(label(i).substr(2)); };
  // The distances turn positions into drawing order: position 9 holds the first label drawn, 12
  // the second, 2 the fifth and 17 the seventh.
  EXPECT_EQ(number(9) + 1, number(12));
  EXPECT_EQ(number(9) + 4, number(2));
  EXPECT_EQ(number(9) + 6, number(17));
  Exp::destroy(r);
  for (Stmt* st : out) Stmt::destroy(st);
}

}  // namespace
