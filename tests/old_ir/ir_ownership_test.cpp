// Ownership in the IR: deep copies, whole-tree frees, what the builders take and what
// they copy, and visitor dispatch. Live allocations are counted: the IR's nodes in its
// pools, and every other heap block by replacing the global allocation functions of this
// test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "counted_heap.h"
#include "exp.h"
#include "irvisitor.h"
#include "stmt.h"

namespace {

// Feeds tables of small maker functions through shared checks. blocks_made_by measures the net
// change in live blocks around one step, so a clone has to add exactly what its source took and a
// destroy has to give the same number back. collect flattens a tree into node addresses, from
// which nodes_of, share_a_node and temps_in_order tell copied nodes from taken ones, while shape
// spells out the structure. The later tests record which visitor operation accept calls and how
// the pools hand out slots. Trees are freed by the test that made them, since the counts are
// exact.
Temp* t32(const char* name) { return new Temp(REG_32, name); }

using zimro_test::blocks_made_by;
using zimro_test::live_allocations;

// Every node of a tree, the root first.
void collect(const Exp* exp, std::vector<const void*>& nodes) {
  // Children follow their parent from left to right, an order that temps_in_order relies on to
  // match leaves with operands.
  nodes.push_back(exp);
  switch (exp->exp_type) {
    case BINOP: {
      auto binop = static_cast<const BinOp*>(exp);
      collect(binop->lhs, nodes);
      collect(binop->rhs, nodes);
      break;
    }
    case UNOP: collect(static_cast<const UnOp*>(exp)->exp, nodes); break;
    case MEM: collect(static_cast<const Mem*>(exp)->addr, nodes); break;
    case CAST: collect(static_cast<const Cast*>(exp)->exp, nodes); break;
    case PHI:
      for (const Temp* var : static_cast<const Phi*>(exp)->vars) collect(var, nodes);
      break;
    case LET: {
      auto let = static_cast<const Let*>(exp);
      collect(let->var, nodes);
      collect(let->exp, nodes);
      collect(let->in, nodes);
      break;
    }
    // Kinds without child expressions end here. A new kind that holds children needs its own case,
    // otherwise nodes_of leaves them out and the sharing checks no longer cover them.
    default: break;
  }
}

// The counterpart for statements passes their expressions to the overload above and calls itself
// for the parameters and body of a function. The optional result of a Call or Return is tested for
// null first, because collect reads through its pointer at once.
void collect(const Stmt* stmt, std::vector<const void*>& nodes) {
  nodes.push_back(stmt);
  switch (stmt->stmt_type) {
    case JMP: collect(static_cast<const Jmp*>(stmt)->target, nodes); break;
    case CJMP: {
      auto cjmp = static_cast<const CJmp*>(stmt);
      for (const Exp* exp : {cjmp->cond, cjmp->t_target, cjmp->f_target}) collect(exp, nodes);
      break;
    }
    case MOVE: {
      auto move = static_cast<const Move*>(stmt);
      collect(move->lhs, nodes);
      collect(move->rhs, nodes);
      break;
    }
    case EXPSTMT: collect(static_cast<const ExpStmt*>(stmt)->exp, nodes); break;
    case CALL: {
      auto call = static_cast<const Call*>(stmt);
      if (call->lval_opt) collect(call->lval_opt, nodes);
      collect(call->callee, nodes);
      for (const Exp* param : call->params) collect(param, nodes);
      break;
    }
    case RETURN: {
      auto ret = static_cast<const Return*>(stmt);
      if (ret->exp_opt) collect(ret->exp_opt, nodes);
      break;
    }
    case FUNCTION: {
      auto func = static_cast<const Func*>(stmt);
      for (const Stmt* param : func->params) collect(param, nodes);
      for (const Stmt* body_stmt : func->body) collect(body_stmt, nodes);
      break;
    }
    case ASSERT: collect(static_cast<const Assert*>(stmt)->cond, nodes); break;
    default: break;
  }
}

// One template serves both hierarchies: the type of the node picks the collect overload.
template <typename Node>
std::vector<const void*> nodes_of(const Node* node) {
  std::vector<const void*> nodes;
  collect(node, nodes);
  return nodes;
}

// Compares addresses and not contents, so two trees with equal text share nothing unless the very
// same node is in both.
bool share_a_node(const std::vector<const void*>& a, const std::vector<const void*>& b) {
  std::set<const void*> in_a(a.begin(), a.end());
  for (const void* node : b) {
    if (in_a.count(node)) return true;
  }
  return false;
}

// The tree in the notation OP(lhs, rhs), leaves by their names.
std::string shape(const Exp* exp) {
  switch (exp->exp_type) {
    case BINOP: {
      auto binop = static_cast<const BinOp*>(exp);
      return BinOp::optype_to_name(binop->binop_type) + "(" + shape(binop->lhs) + ", " +
             shape(binop->rhs) + ")";
    }
    case UNOP: {
      auto unop = static_cast<const UnOp*>(exp);
      return UnOp::optype_to_string(unop->unop_type) + "(" + shape(unop->exp) + ")";
    }
    case CAST: {
      auto cast = static_cast<const Cast*>(exp);
      return Cast::cast_type_to_string(cast->cast_type) + "(" + shape(cast->exp) + ", " +
             Exp::string_type(cast->typ) + ")";
    }
    // The name alone, without the width that tostring would add, keeps the expected shapes short:
    // a and not a:reg32_t.
    case TEMP: return static_cast<const Temp*>(exp)->name;
    // Other leaves use their full text, which is why a shift count appears as 32:reg32_t in the
    // expected shapes.
    default: return exp->tostring();
  }
}

// Leaves out every node that is not a Temp, so constants added by a builder do not count as
// operands. The cast back from void* holds only because collect stored each address of an
// expression tree as an Exp pointer; a list made from a statement would also contain Stmt nodes.
std::vector<const Temp*> temps_in_order(const Exp* exp) {
  std::vector<const Temp*> temps;
  for (const void* node : nodes_of(exp)) {
    if (static_cast<const Exp*>(node)->exp_type == TEMP) temps.push_back(static_cast<const Temp*>(node));
  }
  return temps;
}

// ---- Expressions: deep copy and whole-tree free ----

const std::function<Exp*()> expression_makers[] = {
    [] { return new Constant(REG_8, 0x1ff); },
    [] { return t32("R_EAX"); },
    [] { return new Name("L_0"); },
    [] { return new Unknown("floating point", REG_64); },
    [] { return new BinOp(XOR, t32("a"), new UnOp(NEG, t32("b"))); },
    [] { return new Mem(new BinOp(PLUS, t32("R_ESP"), new Constant(REG_32, 4)), REG_16); },
    [] { return new Cast(new Mem(t32("p"), REG_8), REG_32, CAST_SIGNED); },
    [] { return new Phi("p", {}); },
    [] { return new Phi("p", {t32("a"), t32("b"), t32("c")}); },
    [] { return new Let(t32("x"), new Constant(REG_32, 1), new BinOp(TIMES, t32("x"), t32("x"))); },
    [] {
      return new Let(t32("x"), new Phi("p", {t32("a")}),
                     new Cast(new UnOp(NOT, new Mem(new Unknown("u", REG_32), REG_8)), REG_1, CAST_LOW));
    },
};

TEST(IrOwnership, ExpressionCloneSharesNoNodeAndDestroyFreesExactlyIt) {
  for (const auto& make : expression_makers) {
    Exp* source = nullptr;
    long source_blocks = blocks_made_by([&] { source = make(); });
    // With a count of zero the comparisons below would hold even if nothing were counted, so the
    // test stops here in that case.
    ASSERT_GT(source_blocks, 0);
    const std::string text = source->tostring();
    const std::vector<const void*> source_nodes = nodes_of(source);

    Exp* copy = nullptr;
    // Only the clone runs inside the measured function. The strings and vectors of the test also
    // use the heap and would distort the count if they were built in there.
    EXPECT_EQ(blocks_made_by([&] { copy = source->clone(); }), source_blocks) << text;
    EXPECT_EQ(copy->tostring(), text);
    EXPECT_EQ(copy->exp_type, source->exp_type);
    EXPECT_EQ(nodes_of(copy).size(), source_nodes.size()) << text;
    EXPECT_FALSE(share_a_node(source_nodes, nodes_of(copy))) << text;

    EXPECT_EQ(blocks_made_by([&] { Exp::destroy(copy); }), -source_blocks) << text;
    // The copy is gone by now, so an unchanged text shows that freeing it did not touch the
    // source.
    EXPECT_EQ(source->tostring(), text);
    EXPECT_EQ(blocks_made_by([&] { Exp::destroy(source); }), -source_blocks) << text;
  }
}

TEST(IrOwnership, StaticCloneIsTheVirtualOne) {
  Exp* source = new BinOp(PLUS, t32("a"), t32("b"));
  Exp* copy = Exp::clone(source);
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy->tostring(), source->tostring());
  Exp::destroy(copy);
  Exp::destroy(source);
}

TEST(IrOwnership, PhiCloneKeepsNameAndOrder) {
  // The source lives on the stack, so it cannot go through Exp::destroy. Its destructor leaves the
  // three Temps alone, and the loop at the end frees them one by one.
  Phi source("merge", {t32("a"), t32("b"), t32("c")});
  Phi* copy = source.clone();
  EXPECT_EQ(copy->phi_name, "merge");
  ASSERT_EQ(copy->vars.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copy->vars[i], source.vars[i]);
    EXPECT_EQ(copy->vars[i]->name, source.vars[i]->name);
  }
  Exp::destroy(copy);
  for (Temp* var : source.vars) Exp::destroy(var);
}

TEST(IrOwnership, DeletingANodeLeavesItsChildren) {
  Temp* lhs = t32("a");
  Temp* rhs = t32("b");
  // Taken after both Temps exist, so the count includes them. The BinOp adds itself and is deleted
  // again, which brings the count back to this value; a destructor that also freed the children
  // would leave it lower.
  long before = live_allocations();
  delete new BinOp(PLUS, lhs, rhs);
  EXPECT_EQ(live_allocations(), before);
  EXPECT_EQ(lhs->tostring() + rhs->tostring(), "a:reg32_tb:reg32_t");
  Exp::destroy(lhs);
  Exp::destroy(rhs);
}

// ---- Statements ----

const std::function<Stmt*()> statement_makers[] = {
    [] { return new Jmp(new Name("L_1"), 0, 0); },
    [] { return new CJmp(new BinOp(EQ, t32("a"), t32("b")), new Name("L_0"), new Name("L_1"), 0, 0); },
    [] { return new Special("call", 0, 0); },
    [] { return new Move(new Mem(t32("R_ESP"), REG_32), new Cast(t32("x"), REG_32, CAST_UNSIGNED), 0, 0); },
    [] { return new Comment("a fairly long comment that does not fit a short string", 0, 0); },
    [] { return new Label("L_0", 0, 0); },
    [] { return new ExpStmt(new UnOp(NOT, t32("c")), 0, 0); },
    [] { return new VarDecl("T_32t0", REG_32, 0, 0); },
    [] { return new Call(t32("R_EAX"), new Name("f"), {t32("R_EBX"), new Constant(REG_32, 5)}, 0, 0); },
    [] { return new Call(nullptr, std::string("g"), {t32("x")}, 0, 0); },
    [] { return new Return(nullptr, 0, 0); },
    [] { return new Return(new BinOp(PLUS, t32("a"), t32("b")), 0, 0); },
    [] { return new Func("f", false, REG_32, {}, true, {}, 0, 0); },
    [] {
      return new Func("g", true, REG_32, {new VarDecl("a", REG_32, 0, 0), new VarDecl("b", REG_8, 0, 0)},
                      false,
                      {new Move(t32("a"), t32("b"), 0, 0), new Call(nullptr, t32("a"), {t32("b")}, 0, 0),
                       new Return(t32("a"), 0, 0)},
                      0, 0);
    },
    [] { return new Assert(new BinOp(LT, t32("a"), t32("b")), 0, 0); },
};

TEST(IrOwnership, StatementsAreMadeWithoutBookkeeping) {
  for (const auto& make : statement_makers) {
    Stmt* stmt = make();
    EXPECT_EQ(stmt->asm_address, 0u);
    EXPECT_EQ(stmt->ir_address, 0u);
    EXPECT_EQ(stmt->attributes.cv, nullptr);
    // All 32 bits set is the value that a statement starts with, and a copy returns to it whatever
    // its source holds.
    EXPECT_EQ(stmt->attributes.tid, 0xFFFFFFFFu);
    EXPECT_EQ(stmt->assembly, "");
    Stmt::destroy(stmt);
  }
}

TEST(IrOwnership, StatementCopyIsDeepKeepsAddressesAndDropsAttributes) {
  // Declared outside the loop so that it outlives the statements that point to it.
  conc_map_vec values;
  for (const auto& make : statement_makers) {
    Stmt* source = nullptr;
    long source_blocks = blocks_made_by([&] { source = make(); });
    const std::string text = source->tostring();
    // This address needs 33 bits, so a copy that passed it through a 32-bit field would come out
    // as 0x08048000 and fail the check below.
    source->asm_address = 0x1'0804'8000ull;
    source->ir_address = 100;
    source->attributes.cv = &values;
    source->attributes.tid = 7;
    // The text is set after source_blocks was measured, so it must not add a heap block. Three
    // characters fit inside the string object itself in the common standard libraries; a long text
    // would make the count at the final destroy differ.
    source->assembly = "add";

    Stmt* copy = nullptr;
    EXPECT_EQ(blocks_made_by([&] { copy = source->clone(); }), source_blocks) << text;
    EXPECT_EQ(copy->tostring(), text);
    EXPECT_EQ(copy->stmt_type, source->stmt_type);
    EXPECT_EQ(copy->asm_address, 0x1'0804'8000ull);
    EXPECT_EQ(copy->ir_address, 100u);
    EXPECT_EQ(copy->attributes.cv, nullptr) << text;
    EXPECT_EQ(copy->attributes.tid, 0xFFFFFFFFu) << text;
    EXPECT_EQ(copy->assembly, "") << text;
    EXPECT_EQ(source->assembly, "add");
    EXPECT_FALSE(share_a_node(nodes_of(source), nodes_of(copy))) << text;
    EXPECT_EQ(nodes_of(copy).size(), nodes_of(source).size()) << text;

    // Copy and source are freed in separate measured steps, so a node that belonged to both could
    // not be hidden in a correct total.
    EXPECT_EQ(blocks_made_by([&] { Stmt::destroy(copy); }), -source_blocks) << text;
    EXPECT_EQ(source->tostring(), text);
    EXPECT_EQ(blocks_made_by([&] { Stmt::destroy(source); }), -source_blocks) << text;
  }
}

TEST(IrOwnership, StaticStatementCloneIsTheVirtualOne) {
  Stmt* source = new Label("L_4", 1, 2);
  Stmt* copy = Stmt::clone(source);
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy->tostring(), "label L_4:");
  Stmt::destroy(copy);
  Stmt::destroy(source);
}

TEST(IrOwnership, StatementDestroyLeavesTheOperandValues) {
  // The test owns this vector and its pairs throughout. The statement only borrows the pointer
  // through its attributes, and the pairs are read again after the statement has been freed.
  conc_map_vec* values = new conc_map_vec{
      new ConcPair("R_EAX", false, INT_32, 0, {0x12345678}, 0, 0),
      new ConcPair("mem", true, CHR, 0x8049000, {0x41}, 0, 3)};
  Move* move = new Move(t32("R_EAX"), new Constant(REG_32, 1), 0, 0);
  move->attributes.cv = values;
  // The Move, its Temp and its Constant.
  EXPECT_EQ(blocks_made_by([&] { Stmt::destroy(move); }), -3);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0]->name, "R_EAX");
  EXPECT_EQ((*values)[1]->index, 0x8049000u);
  EXPECT_EQ((*values)[1]->value, big_val_t{0x41});
  EXPECT_EQ((*values)[1]->taint, 3);
  // The vector holds plain pointers, so deleting it would not free the pairs; they have to go
  // first.
  for (ConcPair* value : *values) delete value;
  delete values;
}

TEST(IrOwnership, VarDeclOfATempKeepsNoPointerToIt) {
  Temp* temp = new Temp(REG_8, "R_AL");
  VarDecl* decl = new VarDecl(temp);
  EXPECT_EQ(decl->name, "R_AL");
  EXPECT_EQ(decl->typ, REG_8);
  EXPECT_EQ(decl->asm_address, 0u);
  EXPECT_EQ(decl->ir_address, 0u);
  // The declaration is freed before the Temp is used again, so the text that follows shows that
  // the Temp was not freed along with it.
  Stmt::destroy(decl);
  EXPECT_EQ(temp->tostring(), "R_AL:reg8_t");
  Exp::destroy(temp);
}

TEST(IrOwnership, CallOfAFunctionNameMakesANameCallee) {
  // A Call on the stack is not passed to Stmt::destroy, so the callee that its constructor
  // allocates has to be freed by hand at the end.
  Call call(nullptr, std::string("helper"), {}, 0, 0);
  ASSERT_EQ(call.callee->exp_type, NAME);
  EXPECT_EQ(static_cast<Name*>(call.callee)->name, "helper");
  EXPECT_EQ(call.lval_opt, nullptr);
  EXPECT_TRUE(call.params.empty());
  Exp::destroy(call.callee);
}

// ---- Builders: shapes, and which nodes end up in the tree ----

struct BuilderCase {
  const char* what;
  int operands;
  bool takes_operands;  // an _ex_ builder; the ex_ ones copy
  // Receives the operand array and may read only its first operands entries, since check_builder
  // creates no more than that.
  std::function<Exp*(Exp* const*)> build;
  const char* shape;
};

// Three operands nest to the right, as a op (b op c). Seven are built from such groups: (a, b, c)
// is joined with ((d, e, f), g). The _ex_xor forms with four and eight operands split into halves
// instead. The exact nesting is part of what is checked, although regrouping these operators would
// not change the value. In the count rows a plain int becomes a REG_32 constant, so -1 appears as
// 4294967295.
const BuilderCase builder_cases[] = {
    {"_ex_add", 2, true, [](Exp* const* x) { return _ex_add(x[0], x[1]); }, "PLUS(a, b)"},
    {"_ex_sub", 2, true, [](Exp* const* x) { return _ex_sub(x[0], x[1]); }, "MINUS(a, b)"},
    {"_ex_mul", 2, true, [](Exp* const* x) { return _ex_mul(x[0], x[1]); }, "TIMES(a, b)"},
    {"_ex_div", 2, true, [](Exp* const* x) { return _ex_div(x[0], x[1]); }, "DIVIDE(a, b)"},
    {"_ex_and 2", 2, true, [](Exp* const* x) { return _ex_and(x[0], x[1]); }, "BITAND(a, b)"},
    {"_ex_and 3", 3, true, [](Exp* const* x) { return _ex_and(x[0], x[1], x[2]); }, "BITAND(a, BITAND(b, c))"},
    {"_ex_and 7", 7, true, [](Exp* const* x) { return _ex_and(x[0], x[1], x[2], x[3], x[4], x[5], x[6]); },
     "BITAND(BITAND(a, BITAND(b, c)), BITAND(BITAND(d, BITAND(e, f)), g))"},
    {"_ex_or 2", 2, true, [](Exp* const* x) { return _ex_or(x[0], x[1]); }, "BITOR(a, b)"},
    {"_ex_or 3", 3, true, [](Exp* const* x) { return _ex_or(x[0], x[1], x[2]); }, "BITOR(a, BITOR(b, c))"},
    {"_ex_or 6", 6, true, [](Exp* const* x) { return _ex_or(x[0], x[1], x[2], x[3], x[4], x[5]); },
     "BITOR(BITOR(a, BITOR(b, c)), BITOR(d, BITOR(e, f)))"},
    {"_ex_or 7", 7, true, [](Exp* const* x) { return _ex_or(x[0], x[1], x[2], x[3], x[4], x[5], x[6]); },
     "BITOR(BITOR(a, BITOR(b, c)), BITOR(BITOR(d, BITOR(e, f)), g))"},
    {"_ex_xor 2", 2, true, [](Exp* const* x) { return _ex_xor(x[0], x[1]); }, "XOR(a, b)"},
    {"_ex_xor 3", 3, true, [](Exp* const* x) { return _ex_xor(x[0], x[1], x[2]); }, "XOR(a, XOR(b, c))"},
    {"_ex_xor 4", 4, true, [](Exp* const* x) { return _ex_xor(x[0], x[1], x[2], x[3]); },
     "XOR(XOR(a, b), XOR(c, d))"},
    {"_ex_xor 8", 8, true,
     [](Exp* const* x) { return _ex_xor(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]); },
     "XOR(XOR(XOR(a, b), XOR(c, d)), XOR(XOR(e, f), XOR(g, h)))"},
    {"_ex_shl", 2, true, [](Exp* const* x) { return _ex_shl(x[0], x[1]); }, "LSHIFT(a, b)"},
    {"_ex_shr", 2, true, [](Exp* const* x) { return _ex_shr(x[0], x[1]); }, "RSHIFT(a, b)"},
    {"_ex_sar", 2, true, [](Exp* const* x) { return _ex_sar(x[0], x[1]); }, "ARSHIFT(a, b)"},
    {"_ex_eq", 2, true, [](Exp* const* x) { return _ex_eq(x[0], x[1]); }, "EQ(a, b)"},
    {"_ex_neq", 2, true, [](Exp* const* x) { return _ex_neq(x[0], x[1]); }, "NEQ(a, b)"},
    {"_ex_not", 1, true, [](Exp* const* x) { return _ex_not(x[0]); }, "NOT(a)"},
    {"_ex_u_cast", 1, true, [](Exp* const* x) { return _ex_u_cast(x[0], REG_64); }, "Unsigned(a, reg64_t)"},
    {"_ex_s_cast", 1, true, [](Exp* const* x) { return _ex_s_cast(x[0], REG_64); }, "Signed(a, reg64_t)"},
    {"_ex_l_cast", 1, true, [](Exp* const* x) { return _ex_l_cast(x[0], REG_8); }, "Low(a, reg8_t)"},
    {"ecl", 1, false, [](Exp* const* x) { return ecl(x[0]); }, "a"},
    {"ex_add", 2, false, [](Exp* const* x) { return ex_add(x[0], x[1]); }, "PLUS(a, b)"},
    {"ex_sub", 2, false, [](Exp* const* x) { return ex_sub(x[0], x[1]); }, "MINUS(a, b)"},
    {"ex_mul", 2, false, [](Exp* const* x) { return ex_mul(x[0], x[1]); }, "TIMES(a, b)"},
    {"ex_div", 2, false, [](Exp* const* x) { return ex_div(x[0], x[1]); }, "DIVIDE(a, b)"},
    {"ex_and 2", 2, false, [](Exp* const* x) { return ex_and(x[0], x[1]); }, "BITAND(a, b)"},
    {"ex_and 3", 3, false, [](Exp* const* x) { return ex_and(x[0], x[1], x[2]); }, "BITAND(a, BITAND(b, c))"},
    {"ex_and 7", 7, false, [](Exp* const* x) { return ex_and(x[0], x[1], x[2], x[3], x[4], x[5], x[6]); },
     "BITAND(BITAND(a, BITAND(b, c)), BITAND(BITAND(d, BITAND(e, f)), g))"},
    {"ex_or 2", 2, false, [](Exp* const* x) { return ex_or(x[0], x[1]); }, "BITOR(a, b)"},
    {"ex_or 3", 3, false, [](Exp* const* x) { return ex_or(x[0], x[1], x[2]); }, "BITOR(a, BITOR(b, c))"},
    {"ex_or 6", 6, false, [](Exp* const* x) { return ex_or(x[0], x[1], x[2], x[3], x[4], x[5]); },
     "BITOR(BITOR(a, BITOR(b, c)), BITOR(d, BITOR(e, f)))"},
    {"ex_or 7", 7, false, [](Exp* const* x) { return ex_or(x[0], x[1], x[2], x[3], x[4], x[5], x[6]); },
     "BITOR(BITOR(a, BITOR(b, c)), BITOR(BITOR(d, BITOR(e, f)), g))"},
    {"ex_xor 2", 2, false, [](Exp* const* x) { return ex_xor(x[0], x[1]); }, "XOR(a, b)"},
    {"ex_xor 3", 3, false, [](Exp* const* x) { return ex_xor(x[0], x[1], x[2]); }, "XOR(a, XOR(b, c))"},
    {"ex_shl", 2, false, [](Exp* const* x) { return ex_shl(x[0], x[1]); }, "LSHIFT(a, b)"},
    {"ex_shr", 2, false, [](Exp* const* x) { return ex_shr(x[0], x[1]); }, "RSHIFT(a, b)"},
    {"ex_sar", 2, false, [](Exp* const* x) { return ex_sar(x[0], x[1]); }, "ARSHIFT(a, b)"},
    {"ex_shl count", 1, false, [](Exp* const* x) { return ex_shl(x[0], 32); }, "LSHIFT(a, 32:reg32_t)"},
    {"ex_shr count", 1, false, [](Exp* const* x) { return ex_shr(x[0], -1); }, "RSHIFT(a, 4294967295:reg32_t)"},
    {"ex_sar count", 1, false, [](Exp* const* x) { return ex_sar(x[0], 7); }, "ARSHIFT(a, 7:reg32_t)"},
    {"ex_eq", 2, false, [](Exp* const* x) { return ex_eq(x[0], x[1]); }, "EQ(a, b)"},
    {"ex_neq", 2, false, [](Exp* const* x) { return ex_neq(x[0], x[1]); }, "NEQ(a, b)"},
    {"ex_gt", 2, false, [](Exp* const* x) { return ex_gt(x[0], x[1]); }, "GT(a, b)"},
    {"ex_lt", 2, false, [](Exp* const* x) { return ex_lt(x[0], x[1]); }, "LT(a, b)"},
    {"ex_ge", 2, false, [](Exp* const* x) { return ex_ge(x[0], x[1]); }, "GE(a, b)"},
    {"ex_le", 2, false, [](Exp* const* x) { return ex_le(x[0], x[1]); }, "LE(a, b)"},
    {"ex_not", 1, false, [](Exp* const* x) { return ex_not(x[0]); }, "NOT(a)"},
    {"ex_u_cast", 1, false, [](Exp* const* x) { return ex_u_cast(x[0], REG_16); }, "Unsigned(a, reg16_t)"},
    {"ex_s_cast", 1, false, [](Exp* const* x) { return ex_s_cast(x[0], REG_16); }, "Signed(a, reg16_t)"},
    {"ex_h_cast", 1, false, [](Exp* const* x) { return ex_h_cast(x[0], REG_8); }, "High(a, reg8_t)"},
    {"ex_l_cast", 1, false, [](Exp* const* x) { return ex_l_cast(x[0], REG_8); }, "Low(a, reg8_t)"},
    {"ex_f_cast", 1, false, [](Exp* const* x) { return ex_f_cast(x[0], REG_64); }, "Float(a, reg64_t)"},
    {"ex_i_cast", 1, false, [](Exp* const* x) { return ex_i_cast(x[0], REG_32); }, "Integer(a, reg32_t)"},
    {"ex_rf_cast", 1, false, [](Exp* const* x) { return ex_rf_cast(x[0], REG_64); }, "ReinterpFloat(a, reg64_t)"},
    {"ex_ri_cast", 1, false, [](Exp* const* x) { return ex_ri_cast(x[0], REG_64); },
     "ReinterpInteger(a, reg64_t)"},
};

// Builds the case from the Temps a, b, c ... and frees everything it made.
void check_builder(const BuilderCase& c) {
  // Eight names cover the widest builder in the table, _ex_xor with eight operands; a wider one
  // needs more names here.
  static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::vector<Exp*> operands;
  for (int i = 0; i < c.operands; ++i) operands.push_back(t32(names[i]));

  Exp* result = c.build(operands.data());
  EXPECT_EQ(shape(result), c.shape) << c.what;
  std::vector<const Temp*> leaves = temps_in_order(result);
  // Has to hold before the loop, which uses one index for both lists. In the count rows the added
  // constant is no Temp, so one operand still matches one leaf.
  ASSERT_EQ(leaves.size(), operands.size()) << c.what;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (c.takes_operands) {
      // A taking builder puts the caller's own nodes into the tree, in the order in which they
      // were passed.
      EXPECT_EQ(leaves[i], operands[i]) << c.what << " operand " << i;
    } else {
      EXPECT_NE(leaves[i], operands[i]) << c.what << " operand " << i;
    }
  }
  if (!c.takes_operands) {
    EXPECT_FALSE(share_a_node(nodes_of(result), std::vector<const void*>(operands.begin(), operands.end())))
        << c.what;
    for (int i = 0; i < c.operands; ++i) {
      EXPECT_EQ(operands[i]->tostring(), std::string(names[i]) + ":reg32_t") << c.what;
    }
    // After a copying builder the operands still belong to the caller. Taken operands are part of
    // the result and go with it below, so freeing them here as well would free them twice.
    for (Exp* operand : operands) Exp::destroy(operand);
  }
  Exp::destroy(result);
}

TEST(IrBuilders, BuildTheirShapesFromTakenOrCopiedOperands) {
  for (const BuilderCase& c : builder_cases) {
    // The vectors and strings of check_builder are gone when it returns, so a difference from zero
    // means that a node was left over or freed without having been counted.
    EXPECT_EQ(blocks_made_by([&] { check_builder(c); }), 0) << c.what;
  }
}

TEST(IrBuilders, CopyingBuilderMayTakeOneNodeTwice) {
  Temp* a = t32("a");
  // Each argument is cloned separately, so the tree gets two distinct nodes. A taking builder
  // given the same pointer twice would hold one node in both places, and destroying the tree would
  // then free it twice.
  BinOp* sum = ex_add(a, a);
  EXPECT_NE(sum->lhs, a);
  EXPECT_NE(sum->rhs, a);
  EXPECT_NE(sum->lhs, sum->rhs);
  EXPECT_EQ(sum->tostring(), "(a:reg32_t+a:reg32_t)");
  Exp::destroy(sum);
  EXPECT_EQ(a->tostring(), "a:reg32_t");
  Exp::destroy(a);
}

TEST(IrBuilders, SharedConstantsEnterTreesAsCopies) {
  // The shared constants are static objects and must never reach destroy. The copying builder puts
  // clones into the tree, so freeing the tree leaves the originals as they were.
  BinOp* both = ex_and(&Constant::t, &Constant::f);
  EXPECT_NE(both->lhs, &Constant::t);
  EXPECT_NE(both->rhs, &Constant::f);
  EXPECT_EQ(both->tostring(), "(1:reg1_t&0:reg1_t)");
  Exp::destroy(both);
  EXPECT_EQ(Constant::t.val, 1u);
  EXPECT_EQ(Constant::f.val, 0u);
}

TEST(IrBuilders, NothingIsFolded) {
  // The sum stays an addition of 2 and 3 and does not become the constant 5.
  BinOp* sum = _ex_add(ex_const(2), ex_const(3));
  EXPECT_EQ(sum->tostring(), "(2:reg32_t+3:reg32_t)");
  Exp::destroy(sum);
}

// ---- Visitor dispatch ----

class RecordingVisitor : public IRVisitor {
 public:
  // One entry per call received, with the operation's name and the node's address. The overrides
  // do not descend into children, so a further entry could only come from accept itself.
  std::vector<std::pair<std::string, const void*>> calls;

  void visitBinOp(BinOp* n) override { record("visitBinOp", n); }
  void visitUnOp(UnOp* n) override { record("visitUnOp", n); }
  void visitConstant(Constant* n) override { record("visitConstant", n); }
  void visitTemp(Temp* n) override { record("visitTemp", n); }
  void visitPhi(Phi* n) override { record("visitPhi", n); }
  void visitSpecial(Special* n) override { record("visitSpecial", n); }
  void visitMem(Mem* n) override { record("visitMem", n); }
  void visitUnknown(Unknown* n) override { record("visitUnknown", n); }
  void visitCast(Cast* n) override { record("visitCast", n); }
  void visitName(Name* n) override { record("visitName", n); }
  void visitJmp(Jmp* n) override { record("visitJmp", n); }
  void visitCJmp(CJmp* n) override { record("visitCJmp", n); }
  void visitLabel(Label* n) override { record("visitLabel", n); }
  void visitMove(Move* n) override { record("visitMove", n); }
  void visitComment(Comment* n) override { record("visitComment", n); }
  void visitExpStmt(ExpStmt* n) override { record("visitExpStmt", n); }
  void visitVarDecl(VarDecl* n) override { record("visitVarDecl", n); }
  void visitLet(Let* n) override { record("visitLet", n); }
  void visitCall(Call* n) override { record("visitCall", n); }
  void visitReturn(Return* n) override { record("visitReturn", n); }
  void visitFunc(Func* n) override { record("visitFunc", n); }
  void visitAssert(Assert* n) override { record("visitAssert", n); }

 private:
  void record(const char* operation, const void* node) { calls.emplace_back(operation, node); }
};

// The two overloads let the template below free a node of either hierarchy with the same call.
void free_node(Exp* exp) { Exp::destroy(exp); }
void free_node(Stmt* stmt) { Stmt::destroy(stmt); }

template <typename Node>
void expect_visit(Node* node, const char* operation) {
  RecordingVisitor visitor;
  node->accept(&visitor);
  // Exactly one call means that accept leaves the children alone: for PLUS(a, b), an accept that
  // walked the tree would record three.
  ASSERT_EQ(visitor.calls.size(), 1u) << operation;
  EXPECT_EQ(visitor.calls[0].first, operation);
  // The recorded address comes from a pointer to the concrete class and node is a pointer to its
  // base, so the comparison relies on both being the same address.
  EXPECT_EQ(visitor.calls[0].second, node) << operation;
  free_node(node);
}

// The explicit template argument makes the call go through a base pointer, so the operation is
// picked by the virtual accept. The rows cover each operation that RecordingVisitor overrides
// once; a new node class needs an override there and a row here.
TEST(IrVisitor, AcceptCallsTheClassOperationOnTheNodeAlone) {
  expect_visit<Exp>(new BinOp(PLUS, t32("a"), t32("b")), "visitBinOp");
  expect_visit<Exp>(new UnOp(NEG, t32("a")), "visitUnOp");
  expect_visit<Exp>(new Constant(REG_1, 1), "visitConstant");
  expect_visit<Exp>(t32("a"), "visitTemp");
  expect_visit<Exp>(new Phi("p", {t32("a")}), "visitPhi");
  expect_visit<Exp>(new Mem(t32("a"), REG_8), "visitMem");
  expect_visit<Exp>(new Unknown("x", REG_8), "visitUnknown");
  expect_visit<Exp>(new Cast(t32("a"), REG_8, CAST_LOW), "visitCast");
  expect_visit<Exp>(new Name("L_0"), "visitName");
  expect_visit<Exp>(new Let(t32("x"), t32("a"), t32("x")), "visitLet");
  expect_visit<Stmt>(new Jmp(new Name("L_0"), 0, 0), "visitJmp");
  expect_visit<Stmt>(new CJmp(t32("c"), new Name("L_0"), new Name("L_1"), 0, 0), "visitCJmp");
  expect_visit<Stmt>(new Special("call", 0, 0), "visitSpecial");
  expect_visit<Stmt>(new Move(t32("a"), t32("b"), 0, 0), "visitMove");
  expect_visit<Stmt>(new Comment("c", 0, 0), "visitComment");
  expect_visit<Stmt>(new Label("L_0", 0, 0), "visitLabel");
  expect_visit<Stmt>(new ExpStmt(t32("a"), 0, 0), "visitExpStmt");
  expect_visit<Stmt>(new VarDecl("a", REG_32, 0, 0), "visitVarDecl");
  expect_visit<Stmt>(new Call(nullptr, std::string("f"), {t32("a")}, 0, 0), "visitCall");
  expect_visit<Stmt>(new Return(t32("a"), 0, 0), "visitReturn");
  expect_visit<Stmt>(new Func("f", false, REG_32, {new VarDecl("a", REG_32, 0, 0)}, false,
                              {new Return(nullptr, 0, 0)}, 0, 0),
                     "visitFunc");
  expect_visit<Stmt>(new Assert(t32("c"), 0, 0), "visitAssert");
}

}  // namespace

// ---- Node storage ----

TEST(IrPool, AFreedSlotServesTheNextNodeOfItsSize) {
  // The test rests on these sizes: Cast has to match Constant to be given its slot, and Mem has to
  // differ so as not to take it. If a class changes its size, this stops the build and another
  // pair has to be chosen.
  static_assert(sizeof(Cast) == sizeof(Constant) && sizeof(Mem) != sizeof(Constant));
  Constant* first = new Constant(REG_32, 1);
  void* slot = first;
  Exp::destroy(first);
  // Two nodes are allocated between the free and the reuse. Neither the Temp nor the Mem may take
  // the freed slot, otherwise the Cast could not receive it below.
  Mem* other_size = new Mem(new Temp(REG_32, "p"), REG_8);
  EXPECT_NE(static_cast<void*>(other_size), slot);
  Cast* same_size = new Cast(other_size, REG_32, CAST_UNSIGNED);
  // Shows that the slot stayed reserved for its size while other nodes were made, and that it was
  // used before a fresh one.
  EXPECT_EQ(static_cast<void*>(same_size), slot);
  // The Cast took the Mem as its child and the Mem holds the Temp, so this one call frees all
  // three.
  Exp::destroy(same_size);
}

TEST(IrPool, TheSanitizerSeesAFreedNodeAsFreed) {
#if defined(__SANITIZE_ADDRESS__)
  // The read after the free happens in the death test's own process, which the sanitizer is
  // expected to end. The message is the one for memory marked by hand as unusable, which fits a
  // pool that keeps its memory, and not the one for a freed heap block. The volatile variable
  // keeps the otherwise unused read from being optimized away.
  EXPECT_DEATH(
      {
        Temp* temp = new Temp(REG_32, "R_EAX");
        Exp::destroy(temp);
        volatile reg_t width = temp->typ;
        (void)width;
      },
      "use-after-poison");
#else
  // Without the sanitizer the read would go unreported, so the test is shown as skipped and not as
  // passed.
  GTEST_SKIP() << "needs the sanitizer build";
#endif
}
