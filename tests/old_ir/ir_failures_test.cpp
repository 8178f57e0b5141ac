// How the IR model ends the process on broken invariants, and what it writes on the way.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "exp.h"
#include "irvisitor.h"
#include "stmt.h"
#include "subprocess.h"

namespace {

using zimro_test::ChildResult;
using zimro_test::run_in_child;

// Runs each misuse of the IR model in a child process through run_in_child and compares the way
// the child ended and what it wrote with exact expectations. One table of asserting calls and one
// of printers given an unknown cast kind are each walked by a test of their own; the other tests
// pass Exp::destroy a node it does not free, or print while the process exits. The child is needed
// because an abort or std::exit would otherwise end the test program itself.
Temp* t32(const char* name) { return new Temp(REG_32, name); }

struct AssertionCase {
  const char* what;
  std::function<void()> body;
  // Source text of the expected assert expression, as the C library prints it, so rewording that
  // condition in the library means changing the row too.
  const char* condition;
};

const AssertionCase assertion_cases[] = {
    {"ecl of null", [] { ecl(nullptr); }, "exp"},
    {"BinOp::destroy of null", [] { BinOp::destroy(nullptr); }, "expr"},
    {"UnOp::destroy of null", [] { UnOp::destroy(nullptr); }, "expr"},
    {"Constant::destroy of null", [] { Constant::destroy(nullptr); }, "expr"},
    {"Mem::destroy of null", [] { Mem::destroy(nullptr); }, "expr"},
    {"Temp::destroy of null", [] { Temp::destroy(nullptr); }, "expr"},
    {"Phi::destroy of null", [] { Phi::destroy(nullptr); }, "expr"},
    {"Cast::destroy of null", [] { Cast::destroy(nullptr); }, "expr"},
    {"Name::destroy of null", [] { Name::destroy(nullptr); }, "expr"},
    {"Unknown::destroy of null", [] { Unknown::destroy(nullptr); }, "expr"},
    {"Let::destroy of another kind", [] { Let::destroy(t32("x")); }, "LET == exp->exp_type"},
    {"copy of a call without callee",
     [] {
       // The constructor gets a real callee and the pointer is cleared afterwards, so that it is
       // the copy that meets the null. Freeing the callee first keeps it from being lost when the
       // pointer is overwritten.
       Call call(nullptr, t32("f"), {}, 0, 0);
       Exp::destroy(call.callee);
       call.callee = nullptr;
       call.clone();
     },
     "other.callee"},
    {"reg_to_bits of no width", [] { Exp::reg_to_bits(static_cast<reg_t>(5)); }, "0"},
    {"cast_value of no width", [] { Exp::cast_value(static_cast<reg_t>(-1), 1); }, "0"},
    {"no binary operator symbol", [] { BinOp::string_to_optype("**"); },
     "!\"no binary operator has this symbol\""},
    {"no unary operator name", [] { UnOp::string_to_optype("NEGATE"); },
     "!\"no unary operator has this name\""},
};

TEST(IrFailures, BrokenInvariantsFailTheirAssertion) {
  for (const AssertionCase& c : assertion_cases) {
    ChildResult result = run_in_child(c.body);
    EXPECT_EQ(result.signal, SIGABRT) << c.what;
    // For the condition "exp" this looks for Assertion `exp' failed; the closing quote keeps a
    // longer condition with the same beginning from matching.
    EXPECT_NE(result.err.find(std::string("Assertion `") + c.condition + "' failed"), std::string::npos)
        << c.what << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.what;
  }
}

const std::function<void()> unknown_cast_printers[] = {
    [] { Cast(t32("x"), REG_8, static_cast<cast_t>(8)).tostring(); },
    [] { Move(t32("y"), new Cast(t32("x"), REG_8, static_cast<cast_t>(-1)), 0, 0).tostring(); },
    [] { Cast::cast_type_to_string(static_cast<cast_t>(100)); },
};

TEST(IrFailures, UnknownCastKindSaysSoOnStandardOutputThenAborts) {
  for (const auto& print : unknown_cast_printers) {
    ChildResult result = run_in_child([&] {
      std::fputs("before\n", stdout);  // left in the buffer: standard output is a pipe
      print();
    });
    // abort need not flush stdio buffers, so both lines arriving in this order show that the text
    // was pushed out before the assertion ended the child.
    EXPECT_EQ(result.out, "before\nUnrecognized cast type\n");
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_NE(result.err.find("Assertion `0' failed"), std::string::npos) << result.err;
  }
}

// A kind of expression that the model does not know how to free.
class OddKind : public Exp {
 public:
  explicit OddKind(exp_type_t kind) : Exp(kind) {}
  OddKind* clone() const override { return new OddKind(exp_type); }
  void accept(IRVisitor*) override {}
  std::string tostring() const override { return "still here"; }
};

TEST(IrFailures, ExtensionNodeIsLeftAllocatedWithAWarning) {
  ChildResult result = run_in_child([] {
    Exp* node = new OddKind(EXTENSION);
    Exp::destroy(node);
    // The marker follows the warning directly in the expected text, which pins that the warning
    // ends without a newline.
    std::fputs("|next", stderr);
    // Using the node after destroy is the point here: it answers only because destroy left it
    // allocated.
    std::fputs(node->tostring().c_str(), stdout);
    delete node;
  });
  EXPECT_EQ(result.err, "warning: Memory lost on unhandled destroy|next");
  EXPECT_EQ(result.out, "still here");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(IrFailures, KindOutsideTheEnumerationIsLeftAllocatedSilently) {
  ChildResult result = run_in_child([] {
    Exp* node = new OddKind(static_cast<exp_type_t>(11));
    Exp::destroy(node);
    std::fputs(node->tostring().c_str(), stdout);
    delete node;
  });
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "still here");
  EXPECT_EQ(result.exit_status, 0);
}

// Prints with the shared constants and operator tables while the process exits, after
// whichever of the library's static objects the exit has already destroyed.
struct PrintsAtExit {
  // Set only inside the child below, so other processes that run this destructor exit without
  // extra output.
  bool armed = false;
  ~PrintsAtExit() {
    if (!armed) return;
    std::string text = Constant::t.tostring() + " " + Constant::f.tostring() + " " +
                       BinOp::optype_to_string(ARSHIFT) + " " + BinOp::optype_to_name(SMOD);
    std::fputs(text.c_str(), stdout);
  }
} prints_at_exit;

TEST(IrFailures, SharedConstantsAndTablesLastUntilExit) {
  ChildResult result = run_in_child([] {
    prints_at_exit.armed = true;
    // std::exit runs the destructors of static objects, and that is what sets off the print.
    std::exit(0);
  });
  EXPECT_EQ(result.out, "1:reg1_t 0:reg1_t @>> SMOD");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
