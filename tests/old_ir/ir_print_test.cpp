// The printed form of every IR node, and the name lookups that go with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "exp.h"
#include "stmt.h"

namespace {

// The helpers hand back a raw pointer made with new and keep no copy. In this file it goes either
// into another node's constructor or straight to text_of.
Temp* t1(const char* name) { return new Temp(REG_1, name); }
Temp* t8(const char* name) { return new Temp(REG_8, name); }
Temp* t32(const char* name) { return new Temp(REG_32, name); }
// The value is passed on uncut, so a test that needs another width or an oversized value calls the
// Constant constructor itself.
Constant* c32(const_val_t val) { return new Constant(REG_32, val); }

// Prints a node and destroys it in one step, so a table entry can be a single expression. The text
// is taken before the destroy, and the pointer is dead afterwards. The argument must come from
// new, which is why the shared constants and the stack constant below call tostring directly.
std::string text_of(Exp* exp) {
  std::string text = exp->tostring();
  Exp::destroy(exp);
  return text;
}

// The static type of the argument picks between the two overloads, so a statement goes to
// Stmt::destroy and an expression to Exp::destroy.
std::string text_of(Stmt* stmt) {
  std::string text = stmt->tostring();
  Stmt::destroy(stmt);
  return text;
}

// The text is produced by a callable rather than stored, so a node is built, printed and destroyed
// while the test runs, not while the table is being initialised. The what field only labels a
// failure.
struct PrintCase {
  const char* what;
  std::function<std::string()> print;
  std::string expected;
};

// Expected texts are matched whole, spaces and punctuation included. The casts from 2, 5, 6 and 7
// make enum values outside the known ones: the name comes out empty while the text around it
// stays, so a Temp of width 5 named x prints "x:" with its colon. A constant is the exception,
// since it loses its digits too and prints just ":".
const PrintCase print_cases[] = {
    // Expressions.
    {"binop", [] { return text_of(new BinOp(PLUS, t32("R_EAX"), c32(1))); },
     "(R_EAX:reg32_t+1:reg32_t)"},
    {"nested binop", [] { return text_of(new BinOp(TIMES, new BinOp(MINUS, t32("a"), t32("b")), c32(2))); },
     "((a:reg32_t-b:reg32_t)*2:reg32_t)"},
    {"neg", [] { return text_of(new UnOp(NEG, t32("R_EAX"))); }, "(-R_EAX:reg32_t)"},
    {"not", [] { return text_of(new UnOp(NOT, t32("R_EAX"))); }, "(!R_EAX:reg32_t)"},
    {"unop of no known kind", [] { return text_of(new UnOp(static_cast<unop_type_t>(2), t32("x"))); }, "()"},
    {"mem hides its width", [] { return text_of(new Mem(t32("R_ESP"), REG_8)); }, "mem[R_ESP:reg32_t]"},
    {"temp", [] { return text_of(t32("T_32t0")); }, "T_32t0:reg32_t"},
    {"temp of no known width", [] { return text_of(new Temp(static_cast<reg_t>(5), "x")); }, "x:"},
    {"empty phi", [] { return text_of(new Phi("p", {})); }, "PHI( )"},
    {"phi of one", [] { return text_of(new Phi("p", {t32("a")})); }, "PHI( a:reg32_t )"},
    {"phi of two", [] { return text_of(new Phi("p", {t32("a"), t32("b")})); },
     "PHI( a:reg32_t,b:reg32_t )"},
    {"cast", [] { return text_of(new Cast(t32("R_EAX"), REG_8, CAST_LOW)); }, "cast(R_EAX:reg32_t)L:reg8_t"},
    {"cast to no known width", [] { return text_of(new Cast(t32("x"), static_cast<reg_t>(7), CAST_HIGH)); },
     "cast(x:reg32_t)H:"},
    {"name", [] { return text_of(new Name("L_0")); }, "name(L_0)"},
    {"unknown", [] { return text_of(new Unknown("x", REG_32)); }, "unknown \"x\" : reg32_t"},
    {"unknown of no known width", [] { return text_of(new Unknown("x", static_cast<reg_t>(5))); },
     "unknown \"x\" : "},
    {"let", [] { return text_of(new Let(t32("x"), c32(1), t32("x"))); },
     "(let x:reg32_t = 1:reg32_t in x:reg32_t)"},
    // Constants: the value is cut to the width in the text only.
    {"REG_1 two", [] { return text_of(new Constant(REG_1, 2)); }, "1:reg1_t"},
    {"REG_1 only high bits", [] { return text_of(new Constant(REG_1, uint64_t{1} << 40)); }, "1:reg1_t"},
    {"REG_1 zero", [] { return text_of(new Constant(REG_1, 0)); }, "0:reg1_t"},
    {"REG_8 511", [] { return text_of(new Constant(REG_8, 511)); }, "255:reg8_t"},
    {"REG_16 65537", [] { return text_of(new Constant(REG_16, 65537)); }, "1:reg16_t"},
    {"REG_32 all low bits", [] { return text_of(new Constant(REG_32, 0xFFFFFFFFu)); }, "4294967295:reg32_t"},
    {"REG_32 drops high half", [] { return text_of(new Constant(REG_32, 0x100000005ull)); }, "5:reg32_t"},
    {"REG_64 all bits", [] { return text_of(new Constant(REG_64, ~uint64_t{0})); },
     "18446744073709551615:reg64_t"},
    {"constant of no known width", [] { return text_of(new Constant(static_cast<reg_t>(5), 7)); }, ":"},
    {"shared true", [] { return Constant::t.tostring(); }, "1:reg1_t"},
    {"shared false", [] { return Constant::f.tostring(); }, "0:reg1_t"},
    // Statements.
    {"move", [] { return text_of(new Move(t32("R_EAX"), new BinOp(PLUS, t32("R_EAX"), c32(1)), 0, 0)); },
     "R_EAX:reg32_t = (R_EAX:reg32_t+1:reg32_t);"},
    {"store", [] { return text_of(new Move(new Mem(t32("R_ESP"), REG_8), new Cast(t32("R_EAX"), REG_8, CAST_LOW), 0, 0)); },
     "mem[R_ESP:reg32_t] = cast(R_EAX:reg32_t)L:reg8_t;"},
    {"jmp", [] { return text_of(new Jmp(new Name("L_1"), 0, 0)); }, "jmp(name(L_1));"},
    {"cjmp", [] { return text_of(new CJmp(t1("c"), new Name("L_0"), new Name("L_1"), 0, 0)); },
     "cjmp(c:reg1_t,name(L_0),name(L_1));"},
    {"special", [] { return text_of(new Special("call", 0, 0)); }, "special(\"call\");"},
    {"special keeps inner quotes", [] { return text_of(new Special("a\"b", 0, 0)); }, "special(\"a\"b\");"},
    {"comment", [] { return text_of(new Comment("hello", 0, 0)); }, "//hello"},
    {"label", [] { return text_of(new Label("L_0", 0, 0)); }, "label L_0:"},
    {"expstmt", [] { return text_of(new ExpStmt(t1("c"), 0, 0)); }, "c:reg1_t;"},
    {"vardecl", [] { return text_of(new VarDecl("T_32t0", REG_32, 0, 0)); }, "var T_32t0:reg32_t;"},
    {"vardecl of no known width", [] { return text_of(new VarDecl("x", static_cast<reg_t>(6), 0, 0)); },
     "var x:;"},
    {"assert", [] { return text_of(new Assert(t1("c"), 0, 0)); }, "assert(c:reg1_t);"},
    {"return", [] { return text_of(new Return(nullptr, 0, 0)); }, "return;"},
    {"return a value", [] { return text_of(new Return(t32("R_EAX"), 0, 0)); }, "return R_EAX:reg32_t;"},
    {"call of a name", [] { return text_of(new Call(t32("R_EAX"), new Name("f"), {t32("R_EBX"), c32(5)}, 0, 0)); },
     "R_EAX:reg32_t = f(R_EBX:reg32_t, 5:reg32_t);"},
    {"call of a function name", [] { return text_of(new Call(nullptr, std::string("g"), {}, 0, 0)); }, "g();"},
    {"call of an expression", [] { return text_of(new Call(nullptr, t32("R_ECX"), {}, 0, 0)); },
     "call R_ECX:reg32_t();"},
    {"extern declaration", [] { return text_of(new Func("f", false, REG_32, {}, true, {}, 0, 0)); },
     "extern void f();"},
    {"declaration with no known width", [] { return text_of(new Func("f", true, static_cast<reg_t>(5), {}, false, {}, 0, 0)); },
     " f();"},
    {"function with a body",
     [] {
       // A parameter prints as the VarDecl statement it is, so its semicolon appears inside the
       // parentheses. Each body statement gets a line of its own, led by a tab.
       return text_of(new Func("g", true, REG_32, {new VarDecl("a", REG_32, 0, 0)}, false,
                               {new Return(t32("a"), 0, 0)}, 0, 0));
     },
     "reg32_t g(var a:reg32_t;)\n{\n\treturn a:reg32_t;\n}"},
    {"function with two parameters and statements",
     [] {
       // Parameters are joined with a comma and a space after their own semicolons, giving ";, "
       // between the two. The second argument is false here, so the return type prints as void
       // although REG_1 is passed; the function above passes true and prints reg32_t.
       return text_of(new Func("h", false, REG_1, {new VarDecl("a", REG_8, 0, 0), new VarDecl("b", REG_1, 0, 0)},
                               false, {new Label("L_3", 0, 0), new Move(t8("a"), t8("a"), 0, 0)}, 0, 0));
     },
     "void h(var a:reg8_t;, var b:reg1_t;)\n{\n\tlabel L_3:\n\ta:reg8_t = a:reg8_t;\n}"},
    {"bookkeeping does not print",
     [] {
       // Non-zero numbers and an assembly text are set here, where the other rows pass 0 and 0,
       // and the printed label must have the same form.
       Label* label = new Label("L_9", 0x8048000, 104);
       label->assembly = "nop";
       return text_of(label);
     },
     "label L_9:"},
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that differs.
TEST(IrPrint, EveryNodeKindPrintsItsText) {
  for (const PrintCase& c : print_cases) EXPECT_EQ(c.print(), c.expected) << c.what;
}

// The value 0x1ff is 511, and its low eight bits are 255, which is what prints. The field is read
// after the printing, so a tostring that cut the value in place would fail here.
TEST(IrPrint, ConstantKeepsItsWholeValue) {
  Constant constant(REG_8, 0x1ff);
  EXPECT_EQ(constant.tostring(), "255:reg8_t");
  EXPECT_EQ(constant.val, 0x1ffu);
}

// One operator with its two spellings: the symbol goes into printed expressions, the name is
// returned by optype_to_name.
struct BinOpRow {
  binop_type_t binop_type;
  const char* symbol;
  const char* name;
};

// Rows stand in the order of the enum's values, from PLUS at 0 to SMOD at 22, because the test
// compares each row's operator with its index. A new operator has to go in at its own position.
const BinOpRow binop_rows[] = {
    {PLUS, "+", "PLUS"},           {MINUS, "-", "MINUS"},     {TIMES, "*", "TIMES"},
    {DIVIDE, "/", "DIVIDE"},       {MOD, "%", "MOD"},         {LSHIFT, "<<", "LSHIFT"},
    {RSHIFT, ">>", "RSHIFT"},      {ARSHIFT, "@>>", "ARSHIFT"}, {LROTATE, "<<", "LROTATE"},
    {RROTATE, ">>", "RROTATE"},    {LOGICAND, "&&", "LOGICAND"}, {LOGICOR, "||", "LOGICOR"},
    {BITAND, "&", "BITAND"},       {BITOR, "|", "BITOR"},     {XOR, "^", "XOR"},
    {EQ, "==", "EQ"},              {NEQ, "<>", "NEQ"},        {GT, ">", "GT"},
    {LT, "<", "LT"},               {GE, ">=", "GE"},          {LE, "<=", "LE"},
    {SDIVIDE, "$/", "SDIVIDE"},    {SMOD, "$%", "SMOD"},
};

TEST(IrPrint, EveryBinaryOperatorHasItsSymbolAndName) {
  // The count is tied to the next test, which takes 23 as the first value past the table; both
  // change when an operator is added.
  ASSERT_EQ(std::size(binop_rows), 23u);
  for (size_t i = 0; i < std::size(binop_rows); ++i) {
    const BinOpRow& row = binop_rows[i];
    EXPECT_EQ(row.binop_type, static_cast<binop_type_t>(i)) << row.name;
    EXPECT_EQ(text_of(new BinOp(row.binop_type, t32("a"), t32("b"))),
              std::string("(a:reg32_t") + row.symbol + "b:reg32_t)")
        << row.name;
    EXPECT_EQ(BinOp::optype_to_string(row.binop_type), row.symbol);
    EXPECT_EQ(BinOp::optype_to_name(row.binop_type), row.name);
    // The rotations share the shifts' symbols, and the symbol gives the shift.
    binop_type_t by_symbol = BinOp::string_to_optype(row.symbol);
    // The other 21 operators survive the trip through their symbol. LROTATE goes out as "<<" and
    // comes back as LSHIFT, so printed text alone can't tell a rotation from a shift.
    binop_type_t expected = row.binop_type == LROTATE ? LSHIFT
                            : row.binop_type == RROTATE ? RSHIFT
                                                        : row.binop_type;
    EXPECT_EQ(by_symbol, expected) << row.symbol;
  }
}

TEST(IrPrint, BinaryOperatorOutsideTheTableHasNoText) {
  // The values cover the first one past the last operator, two further out, and one below zero, so
  // a lookup has to check both ends.
  for (int value : {23, 31, 1000, -1}) {
    binop_type_t binop_type = static_cast<binop_type_t>(value);
    EXPECT_EQ(BinOp::optype_to_string(binop_type), "") << value;
    EXPECT_EQ(BinOp::optype_to_name(binop_type), "") << value;
    // An unknown operator still prints both operands and the parentheses, with nothing between
    // them.
    EXPECT_EQ(text_of(new BinOp(binop_type, t32("a"), t32("b"))), "(a:reg32_tb:reg32_t)") << value;
  }
}

// Unlike the binary lookup, which takes a symbol, string_to_optype here takes the name: "NEG"
// rather than "-".
TEST(IrPrint, UnaryOperatorNames) {
  EXPECT_EQ(UnOp::optype_to_string(NEG), "NEG");
  EXPECT_EQ(UnOp::optype_to_string(NOT), "NOT");
  EXPECT_EQ(UnOp::optype_to_string(static_cast<unop_type_t>(2)), "");
  EXPECT_EQ(UnOp::string_to_optype("NEG"), NEG);
  EXPECT_EQ(UnOp::string_to_optype("NOT"), NOT);
}

// The suffix is the short form that follows the closing parenthesis in printed casts; the longer
// name comes only from cast_type_to_string.
struct CastRow {
  cast_t cast_type;
  const char* suffix;
  const char* name;
};

// Row order carries no meaning here, since the test takes the kind from the row and never from its
// index.
const CastRow cast_rows[] = {
    {CAST_UNSIGNED, "U", "Unsigned"},    {CAST_SIGNED, "S", "Signed"},
    {CAST_HIGH, "H", "High"},            {CAST_LOW, "L", "Low"},
    {CAST_FLOAT, "F", "Float"},          {CAST_INTEGER, "I", "Integer"},
    {CAST_RFLOAT, "RF", "ReinterpFloat"}, {CAST_RINTEGER, "RI", "ReinterpInteger"},
};

TEST(IrPrint, EveryCastKindHasItsSuffixAndName) {
  for (const CastRow& row : cast_rows) {
    // The source stays 32 bits wide and the target 16, so the width after the suffix is shown to
    // be the target's: CAST_SIGNED gives "cast(x:reg32_t)S:reg16_t".
    EXPECT_EQ(text_of(new Cast(t32("x"), REG_16, row.cast_type)),
              std::string("cast(x:reg32_t)") + row.suffix + ":reg16_t")
        << row.name;
    EXPECT_EQ(Cast::cast_type_to_string(row.cast_type), row.name);
  }
}

TEST(IrPrint, EveryWidthHasItsName) {
  const std::pair<reg_t, const char*> widths[] = {
      {REG_1, "reg1_t"}, {REG_8, "reg8_t"}, {REG_16, "reg16_t"}, {REG_32, "reg32_t"}, {REG_64, "reg64_t"}};
  for (const auto& [typ, name] : widths) {
    EXPECT_EQ(Exp::string_type(typ), name);
    // The same name must appear after the colon of a printed node, which ties string_type to what
    // tostring writes.
    EXPECT_EQ(text_of(new Temp(typ, "v")), std::string("v:") + name);
  }
  // This empty name is why the table's nodes of unknown width end at the colon.
  for (int value : {5, 7, -1}) EXPECT_EQ(Exp::string_type(static_cast<reg_t>(value)), "") << value;
}

// Texts made during this program's static initialisation, whose order against the
// library's own is up to the linker.
const std::string printed_at_start_up =
    Constant::t.tostring() + " " + Constant::f.tostring() + " " + BinOp::optype_to_string(SDIVIDE) +
    " " + BinOp::optype_to_name(LROTATE);

// The string was built before main began, so the comparison shows what the shared constants and
// both operator tables gave at that moment, not what they give now.
TEST(IrPrint, SharedConstantsAndTablesServeStaticInitialisation) {
  EXPECT_EQ(printed_at_start_up, "1:reg1_t 0:reg1_t $/ LROTATE");
}

}  // namespace
