// Statement, exit and expression translation: real instructions through VEX, and
// hand-built superblocks for what real bytes cannot reach.
#include <gtest/gtest.h>

#include <map>
#include <cctype>
#include <string>
#include <vector>

#include "ir_eval.h"
#include "irtoir-internal.h"
#include "subprocess.h"

using std::string;
using std::vector;

namespace {

using Lines = vector<string>;

// The strings are independent copies, so the statements can be freed while their listing is still
// compared.
Lines texts_of(const vector<Stmt*>& stmts) {
  Lines lines;
  for (Stmt* st : stmts) lines.push_back(st->tostring());
  return lines;
}

// translate_irbb hands over both the vector and the statements in it, so the two are released
// together here.
void free_all(vector<Stmt*>* stmts) {
  for (Stmt* st : *stmts) Stmt::destroy(st);
  delete stmts;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The length of a fresh name ("L_" or "T_" and digits, a word of its own) at `at`, or 0.
size_t fresh_name_at(const string& line, size_t at) {
  // A match must start a word. Without this test, the tail of a longer identifier could be taken
  // for a fresh name.
  if (at > 0 && is_word_char(line[at - 1])) return 0;
  if (line.compare(at, 2, "L_") != 0 && line.compare(at, 2, "T_") != 0) return 0;
  size_t end = at + 2;
  while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) end++;
  // At least one digit is needed, and the digits must end the word. "T_12:reg32_t" gives 4, while
  // "T_32t0" gives 0 because a letter follows the digits, so VEX's own temporaries keep their
  // numbers in the listings.
  if (end == at + 2 || (end < line.size() && is_word_char(line[end]))) return 0;
  return end - at;
}

// Fresh labels and temporaries are numbered process-wide: rename them a, b, c ... in the
// order they first appear, so that expected listings do not depend on earlier tests.
Lines normalized(const Lines& lines) {
  std::map<string, string> renamed;
  // Labels and temporaries count separately, keyed by their first letter. T_17, L_4, T_18 become
  // T_a, L_a, T_b. The letters allow for 26 names of a kind in one listing.
  std::map<char, int> used;  // names given so far, by kind
  Lines result;
  for (const string& line : lines) {
    string out;
    // The header has no increment because the step varies: one character of ordinary text, or the
    // whole length of a fresh name.
    for (size_t i = 0; i < line.size();) {
      size_t length = fresh_name_at(line, i);
      if (length == 0) {
        out += line[i++];
        continue;
      }
      string name = line.substr(i, length);
      // A name seen before finds its entry and keeps its letter, so the map must span all lines of
      // the listing and not just one.
      auto [entry, added] = renamed.try_emplace(name, "");
      if (added) entry->second = name.substr(0, 2) + static_cast<char>('a' + used[name[0]]++);
      out += entry->second;
      i += length;
    }
    result.push_back(out);
  }
  return result;
}

// Whether `part` stands in `whole` as consecutive lines, fresh names renamed within them.
bool contains_run(const Lines& whole, const Lines& part) {
  // Each window of lines is normalised on its own. The names in an expected run therefore start at
  // `a` again, whatever fresh names came earlier in the listing. An empty part matches any
  // listing.
  if (part.size() > whole.size()) return false;
  for (size_t i = 0; i + part.size() <= whole.size(); i++)
    if (normalized(Lines(whole.begin() + i, whole.begin() + i + part.size())) == part) return true;
  return false;
}

// A superblock for one instruction of `len` bytes at `addr` that falls through.
struct Superblock {
  // There is no destructor because VEX allocates its IR from its own storage. The statements that
  // translation produces are separate and are freed by the tests.
  IRSB* sb;
  // The IMark comes first because translate_irbb asserts it. With the defaults the next address is
  // 0x1001, just past the instruction, and such an exit adds no jump to the listing.
  explicit Superblock(Addr addr = 0x1000, UInt len = 1) : sb(emptyIRSB()) {
    addStmtToIRSB(sb, IRStmt_IMark(addr, len, 0));
    sb->next = IRExpr_Const(IRConst_U32(addr + len));
    sb->jumpkind = Ijk_Boring;
  }
  IRTemp temp(IRType type) { return newIRTemp(sb->tyenv, type); }
  void add(IRStmt* st) { addStmtToIRSB(sb, st); }
  void exit_to(IRExpr* next, IRJumpKind kind) {
    sb->next = next;
    sb->jumpkind = kind;
  }
};

// Unlike the operator fixture, this one leaves warnings on, so tests that read F64 values without
// examining stderr switch them off themselves. TearDown undoes the settings that tests change.
class Lifting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { translate_init(); }
  // The dispatch test sets other guests and does not restore them, so the next test depends on
  // this assignment.
  void SetUp() override { guest_arch = VexArchX86; }
  void TearDown() override {
    use_eflags_thunks = false;
    translate_calls_and_returns = false;
    print_warnings = true;
  }

  // The superblock itself is not used up: several tests lift it here for the listing and then lift
  // it again to run it.
  static Lines lift(IRSB* sb) {
    vector<Stmt*>* stmts = translate_irbb(sb);
    Lines lines = normalized(texts_of(*stmts));
    free_all(stmts);
    return lines;
  }

  // The default address explains the labels in the expected listings: a two-byte instruction is
  // labelled pc_0x1000 and continues at 0x1002.
  static IRSB* vex_of(const vector<uint8_t>& bytes, unsigned int addr = 0x1000) {
    return translate_insn(VexArchX86, bytes.data(), addr, bytes.size());
  }

  // The printed form of one expression and of what its translation appended.
  static string expr_text(IRExpr* expr, IRSB* sb, Lines* appended = nullptr) {
    // The expression and the appended statements are separate results. Both are turned into text
    // before they are destroyed, and a caller that passes no `appended` simply drops the second.
    vector<Stmt*> out;
    Exp* e = translate_expr(expr, sb, &out);
    string text = e->tostring();
    Exp::destroy(e);
    if (appended) *appended = normalized(texts_of(out));
    for (Stmt* st : out) Stmt::destroy(st);
    return text;
  }

  // The text that translating an expression throws.
  static string thrown_by(IRExpr* expr, IRSB* sb) {
    vector<Stmt*> out;
    // The cause is copied into a string on return. If no exception comes, the placeholder text
    // below makes the caller's comparison fail with a readable message.
    try {
      Exp::destroy(translate_expr(expr, sb, &out));
    } catch (const char* cause) {
      for (Stmt* st : out) Stmt::destroy(st);
      return cause;
    }
    return "(nothing thrown)";
  }
};

// ---------------------------------------------------------------------------------------
// Real instructions

struct RealCase {
  // The expected lines must be consecutive, but they need not begin at the start of the listing or
  // reach its end.
  const char* what;
  vector<uint8_t> bytes;
  Lines expected;  // consecutive lines of the lifted listing
};

// VEX temporaries appear with their real numbers, fresh names with letters. The je case shows the
// address arithmetic: 0x1000 plus length 2 plus displacement 0x10 is 0x1012, and the other way is
// 0x1002. In the cmove case the mask is the sign-extended test "condition equals 0", so it is all
// ones when the condition is false and then selects T_32t1.
const RealCase real_cases[] = {
    {"nop: the label and every declaration", {0x90}, {"label pc_0x1000:", "var T_32t0:reg32_t;"}},
    {"mov %ebx,%eax: Get and Put",
     {0x89, 0xd8},
     {"label pc_0x1000:", "var T_32t0:reg32_t;", "var T_32t1:reg32_t;",
      "T_32t0:reg32_t = R_EBX:reg32_t;", "R_EAX:reg32_t = T_32t0:reg32_t;"}},
    {"mov (%ebx),%eax: a load",
     {0x8b, 0x03},
     {"T_32t0:reg32_t = R_EBX:reg32_t;", "T_32t1:reg32_t = mem[T_32t0:reg32_t];",
      "R_EAX:reg32_t = T_32t1:reg32_t;"}},
    {"mov %eax,(%ebx): a store",
     {0x89, 0x03},
     {"T_32t0:reg32_t = R_EBX:reg32_t;", "T_32t1:reg32_t = R_EAX:reg32_t;",
      "mem[T_32t0:reg32_t] = T_32t1:reg32_t;"}},
    {"je .+0x12: a conditional exit, then the jump that the exit leaves last",
     {0x74, 0x10},
     {"cjmp(T_1t0:reg1_t,name(pc_0x1012),name(L_a));", "label L_a:", "jmp(name(pc_0x1002));"}},
    {"cmove %ebx,%eax: a select",
     {0x0f, 0x44, 0xc3},
     {"var T_a:reg32_t;", "var T_b:reg32_t;",
      "T_b:reg32_t = cast((T_1t3:reg1_t==0:reg1_t))S:reg32_t;",
      "T_a:reg32_t = ((T_32t1:reg32_t&T_b:reg32_t)|(T_32t0:reg32_t&(!T_b:reg32_t)));",
      "T_32t2:reg32_t = T_a:reg32_t;", "R_EAX:reg32_t = T_32t2:reg32_t;"}},
    {"bsr %ebx,%eax: a count of leading zeros",
     {0x0f, 0xbd, 0xc3},
     {"var T_a:reg32_t;", "var T_b:reg32_t;", "T_a:reg32_t = 32:reg32_t;",
      "T_b:reg32_t = T_32t0:reg32_t;", "label L_a:",
      "cjmp((T_b:reg32_t<>0:reg32_t),name(L_b),name(L_c));", "label L_b:",
      "T_b:reg32_t = (T_b:reg32_t>>1:reg32_t);", "T_a:reg32_t = (T_a:reg32_t-1:reg32_t);",
      "jmp(name(L_a));", "label L_c:", "T_32t9:reg32_t = T_a:reg32_t;"}},
    {"ud2: an undecodable instruction",
     {0x0f, 0x0b},
     {"label pc_0x1000:", "var T_32t0:reg32_t;", "special(\"VEX decode error\");"}},
    {"lock cmpxchg %ebx,(%ecx): a statement that fails, the rest still lifted",
     {0xf0, 0x0f, 0xb1, 0x19},
     {"T_32t0:reg32_t = R_EAX:reg32_t;",
      "special(\"Untranslated IR statement. Cause: Unrecognized statement type\");",
      "R_CC_OP:reg32_t = 6:reg32_t;"}},
};

TEST_F(Lifting, RealInstructions) {
  for (const RealCase& c : real_cases) {
    // The statements are freed before the check, which is possible because the comparison and the
    // failure message use the copied lines.
    vector<Stmt*>* stmts = translate_irbb(vex_of(c.bytes));
    Lines lines = texts_of(*stmts);
    free_all(stmts);
    EXPECT_TRUE(contains_run(lines, c.expected)) << c.what << "\n" << testing::PrintToString(lines);
  }
}

TEST_F(Lifting, ListingOfMovIsExactlyLabelDeclarationsAndBody) {
  // The table test would accept extra lines around its run. This one compares the whole listing,
  // so a stray statement or a jump for the plain fall through shows up.
  Lines expected = {"label pc_0x1000:", "var T_32t0:reg32_t;", "var T_32t1:reg32_t;",
                    "T_32t0:reg32_t = R_EBX:reg32_t;", "R_EAX:reg32_t = T_32t0:reg32_t;"};
  EXPECT_EQ(lift(vex_of({0x89, 0xd8})), expected);
}

// The lifted counting loop, select, wide multiplications and divisions compute what the
// CPU computes.
struct NativeCase {
  const char* what;
  vector<uint8_t> bytes;
};

const NativeCase native_cases[] = {
    {"bsr %ebx,%eax", {0x0f, 0xbd, 0xc3}}, {"bsf %ebx,%eax", {0x0f, 0xbc, 0xc3}},
    {"cmove %ebx,%eax", {0x0f, 0x44, 0xc3}}, {"mul %ebx", {0xf7, 0xe3}},
    {"imul %ebx", {0xf7, 0xeb}},           {"imul %bl", {0xf6, 0xeb}},
    {"div %ebx", {0xf7, 0xf3}},            {"idiv %ebx", {0xf7, 0xfb}},
};

TEST_F(Lifting, ComputesWhatTheCpuComputes) {
  // Each row must suit all eight instructions. The divisor is nonzero and the quotients fit, since
  // the CPU would otherwise raise a divide error: in the third row 0xfffffff9 divided by
  // 0xfffffffd is 1 unsigned, and by -3 it is -1431655763 signed. In the last field, 0x40 is the
  // zero flag that cmove tests, set in two rows and clear in one.
  const zimro_test::X86Regs inputs[] = {
      {0x12345678, 0, 0x00000123, 0x80000001, 0, 0, 0, 0, 0x2 | 0x40},
      {0xfffffff0, 0, 0x00000003, 0x00010000, 0, 0, 0, 0, 0x2},
      {0xfffffff9, 0, 0x00000000, 0xfffffffd, 0, 0, 0, 0, 0x2 | 0x40},
  };
  for (const NativeCase& c : native_cases) {
    for (const zimro_test::X86Regs& in : inputs) {
      vector<Stmt*>* stmts = translate_irbb(vex_of(c.bytes));
      zimro_test::IrState state;
      zimro_test::load_registers(state, in);
      // These variables start from 0 and not from the input's flags. Flag results are outside this
      // test, which compares just eax and edx.
      for (const char* thunk : {"R_CC_OP", "R_CC_DEP1", "R_CC_DEP2", "R_CC_NDEP"})
        state.vars[thunk] = 0;
      // The run updates `state` in place, so the registers are read back from it afterwards. The
      // same bytes and the same input then go through the host CPU.
      zimro_test::run_block(*stmts, state);
      zimro_test::X86Regs lifted = zimro_test::registers_of(state);
      zimro_test::X86Regs native = zimro_test::run_native(c.bytes, in);
      EXPECT_EQ(lifted.eax, native.eax) << c.what << " eax " << std::hex << in.eax;
      EXPECT_EQ(lifted.edx, native.edx) << c.what << " edx " << std::hex << in.edx;
      free_all(stmts);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Exits

TEST_F(Lifting, FallThroughToTheNextInstructionAddsNothing) {
  // The next address 0x1001 is 0x1000 plus the length 1, so the block ends without a jump and the
  // listing is just the label made from the IMark.
  Superblock b(0x1000, 1);
  EXPECT_EQ(lift(b.sb), Lines({"label pc_0x1000:"}));
}

// constant_next chooses between the fixed address 0x1010 and temporary t0 as the block's next
// expression, and calls_and_returns is copied into the global setting.
struct ExitCase {
  const char* what;
  IRJumpKind kind;
  bool constant_next;
  bool calls_and_returns;
  Lines tail;  // the listing after the label and the declaration of t0
};

// Call and return kinds appear twice, as plain jumps and as real call and return statements,
// depending on the setting. The two system call kinds add nothing even though 0x1010 is not the
// following address. A kind without a rule becomes a special statement and does not stop the
// translation.
const ExitCase exit_cases[] = {
    {"direct jump", Ijk_Boring, true, false, {"jmp(name(pc_0x1010));"}},
    {"computed jump", Ijk_Boring, false, false, {"jmp(T_32t0:reg32_t);"}},
    {"yield", Ijk_Yield, true, false, {"jmp(name(pc_0x1010));"}},
    {"call as a jump", Ijk_Call, true, false, {"jmp(name(pc_0x1010));"}},
    {"call", Ijk_Call, true, true, {"pc_0x1010();"}},
    {"return as a jump", Ijk_Ret, false, false, {"jmp(T_32t0:reg32_t);"}},
    {"return", Ijk_Ret, false, true, {"return;"}},
    {"undecodable", Ijk_NoDecode, true, false, {"special(\"VEX decode error\");"}},
    {"int $0x80", Ijk_Sys_int128, true, false, {}},
    {"sysenter", Ijk_Sys_sysenter, true, false, {}},
    {"int3", Ijk_SigTRAP, true, false,
     {"special(\"Untranslated Jump out of BB. Cause: Unrecognized jump kind\");"}},
    {"int $0x82", Ijk_Sys_int130, true, false,
     {"special(\"Untranslated Jump out of BB. Cause: Unrecognized jump kind\");"}},
    {"cache invalidation", Ijk_InvalICache, true, false,
     {"special(\"Untranslated Jump out of BB. Cause: Unrecognized jump kind\");"}},
};

TEST_F(Lifting, ExitByJumpKind) {
  for (const ExitCase& c : exit_cases) {
    // The setting is assigned for each row, so one row cannot influence the next, and TearDown
    // clears it at the end.
    translate_calls_and_returns = c.calls_and_returns;
    Superblock b(0x1000, 1);
    // The temporary is created even when the target is constant, so all rows share the same two
    // leading lines.
    IRTemp target = b.temp(Ity_I32);
    // 0x1010 differs from the fall-through address 0x1001. With 0x1001 the direct jump rows would
    // have nothing to print.
    b.exit_to(c.constant_next ? IRExpr_Const(IRConst_U32(0x1010)) : IRExpr_RdTmp(target), c.kind);
    Lines expected = {"label pc_0x1000:", "var T_32t0:reg32_t;"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(lift(b.sb), expected) << c.what;
  }
}

TEST_F(Lifting, ConditionalExitFallsThroughToAFreshLabel) {
  Superblock b(0x1000, 2);
  IRTemp guard = b.temp(Ity_I1);
  b.add(IRStmt_Exit(IRExpr_RdTmp(guard), Ijk_Boring, IRConst_U32(0x1050), 68));
  // The statement after the exit matters. With it the block falls through silently, while an exit
  // that comes last brings a closing jump, as the next test shows.
  b.add(IRStmt_NoOp());
  Lines expected = {"label pc_0x1000:", "var T_1t0:reg1_t;",
                    "cjmp(T_1t0:reg1_t,name(pc_0x1050),name(L_a));", "label L_a:", "//NoOp"};
  EXPECT_EQ(lift(b.sb), expected);
}

TEST_F(Lifting, ExitLastInTheSuperblockStillEndsWithAJump) {
  Superblock b(0x1000, 2);
  IRTemp guard = b.temp(Ity_I1);
  b.add(IRStmt_Exit(IRExpr_RdTmp(guard), Ijk_Boring, IRConst_U32(0x1050), 68));
  Lines lines = lift(b.sb);
  // The target is the block's next address, 0x1000+2. The fresh label after the conditional jump
  // is thus followed by an explicit jump.
  EXPECT_EQ(lines.back(), "jmp(name(pc_0x1002));");
}

TEST_F(Lifting, MapFailExitAssertsAndDrawsNoLabel) {
  Superblock b(0x1000, 2);
  IRTemp guard = b.temp(Ity_I1);
  b.add(IRStmt_Exit(IRExpr_RdTmp(guard), Ijk_MapFail, IRConst_U32(0x1000), 68));
  // Labels are drawn on both sides of the translation to observe the process-wide counter. Their
  // numbers differ by 1 if lifting drew none, and by 2 if it had drawn one.
  Label* before = mk_label();
  // The guard is negated because the exit is taken on failure: the assertion states that the guard
  // is false. The closing jump is still there.
  Lines expected = {"label pc_0x1000:", "var T_1t0:reg1_t;", "assert((!T_1t0:reg1_t));",
                    "jmp(name(pc_0x1002));"};
  EXPECT_EQ(lift(b.sb), expected);
  Label* after = mk_label();
  EXPECT_EQ(std::stoi(after->label.substr(2)), std::stoi(before->label.substr(2)) + 1);
  Stmt::destroy(before);
  Stmt::destroy(after);
}

// ---------------------------------------------------------------------------------------
// Statements

TEST_F(Lifting, TemporariesAreDeclaredInNumberOrder) {
  Superblock b;
  // The returned numbers are dropped, as a temporary is declared whether or not a statement uses
  // it. The name contains the width, so the second one, of type I1, becomes T_1t1.
  b.temp(Ity_I32);
  b.temp(Ity_I1);
  b.temp(Ity_I8);
  Lines expected = {"label pc_0x1000:", "var T_32t0:reg32_t;", "var T_1t1:reg1_t;",
                    "var T_8t2:reg8_t;"};
  EXPECT_EQ(lift(b.sb), expected);
}

TEST_F(Lifting, StatementKinds) {
  Superblock b;
  IRTemp word = b.temp(Ity_I32);
  IRTemp addr = b.temp(Ity_I32);
  IRTemp byte = b.temp(Ity_I8);
  // One statement of each kind goes into a single block, which also shows that a kind without a
  // rule does not keep the statements after it from being lifted.
  b.add(IRStmt_NoOp());
  b.add(IRStmt_AbiHint(IRExpr_RdTmp(word), 128, IRExpr_RdTmp(addr)));
  b.add(IRStmt_PutI(mkIRPutI(mkIRRegArray(72, Ity_I32, 8), IRExpr_RdTmp(word), 0,
                             IRExpr_RdTmp(word))));
  b.add(IRStmt_WrTmp(byte, IRExpr_Load(Iend_LE, Ity_I8, IRExpr_RdTmp(addr))));
  b.add(IRStmt_Store(Iend_LE, IRExpr_RdTmp(addr), IRExpr_RdTmp(byte)));
  b.add(IRStmt_MBE(Imbe_Fence));
  // The address of free_all serves merely as a function pointer for the helper. The block is
  // translated and not run, so nothing calls it.
  b.add(IRStmt_Dirty(unsafeIRDirty_0_N(0, "helper", reinterpret_cast<void*>(&free_all), mkIRExprVec_0())));
  // A null data operand makes this a load-linked. The translation throws for it, and the message
  // takes the statement's place in the listing.
  b.add(IRStmt_LLSC(Iend_LE, word, IRExpr_RdTmp(addr), nullptr));
  b.add(IRStmt_WrTmp(word, IRExpr_GetI(mkIRRegArray(72, Ity_I32, 8), IRExpr_RdTmp(word), 0)));
  const string failed = "special(\"Untranslated IR statement. Cause: Unrecognized statement type\");";
  Lines expected = {"label pc_0x1000:",
                    "var T_32t0:reg32_t;",
                    "var T_32t1:reg32_t;",
                    "var T_8t2:reg8_t;",
                    "//NoOp",
                    "//Skipped: AbiHint",
                    "special(\"Unknown: PutI\");",
                    "T_8t2:reg8_t = mem[T_32t1:reg32_t];",
                    "mem[T_32t1:reg32_t] = T_8t2:reg8_t;",
                    "//Skipped: MFence",
                    "special(\"Unknown: Dirty\");",
                    failed,
                    "T_32t0:reg32_t = unknown \"Unknown: GetI\" : reg32_t;"};
  EXPECT_EQ(lift(b.sb), expected);
}

TEST_F(Lifting, FailedStatementKeepsWhatItAppended) {
  Superblock b;
  IRTemp result = b.temp(Ity_I1);
  // The nested count appends its eleven statements before the comparison around it is refused,
  // which leaves work behind from a statement that fails.
  IRExpr* counted = IRExpr_Unop(Iop_Clz32, IRExpr_Const(IRConst_U32(1)));
  b.add(IRStmt_WrTmp(result, IRExpr_Binop(Iop_CmpLT32S, counted, IRExpr_Const(IRConst_U32(5)))));
  b.add(IRStmt_NoOp());
  Lines lines = lift(b.sb);
  ASSERT_EQ(lines.size(), 2u + 11u + 2u);
  EXPECT_EQ(lines[2], "var T_a:reg32_t;");
  EXPECT_EQ(lines[12], "label L_c:");
  EXPECT_EQ(lines[13], "special(\"Untranslated IR statement. Cause: Unrecognized binary op\");");
  EXPECT_EQ(lines[14], "//NoOp");
}

// ---------------------------------------------------------------------------------------
// Guarded loads and stores

// A guarded load or store over temporaries: addr (t0), alt or data (t1), guard (t2).
struct Guarded {
  // Members are initialised in declaration order, so the block must come first and the temporaries
  // must keep this order. run_guarded sets T_32t0, T_32t1 and T_1t2 by name and would give values
  // to the wrong ones after a reordering.
  Superblock b;
  IRTemp addr = b.temp(Ity_I32);
  IRTemp other = b.temp(Ity_I32);
  IRTemp guard = b.temp(Ity_I1);
};

// The block run with the guard's value and the temporaries set; memory holds bytes
// 0x81 0x82 0x83 0x84 at 0x2000 and nothing else.
zimro_test::IrState run_guarded(IRSB* sb, bool guard, uint32_t other) {
  // Each call lifts the block again and starts from fresh memory, so the guard-true and
  // guard-false runs of one block do not see each other's stores.
  vector<Stmt*>* stmts = translate_irbb(sb);
  zimro_test::IrState state;
  state.vars = {{"T_32t0", 0x2000}, {"T_32t1", other}, {"T_1t2", guard}};
  // Read as a little-endian word, these bytes are 0x84838281. All four have their top bit set, so
  // sign and zero extension give different results at each width.
  const uint8_t bytes[] = {0x81, 0x82, 0x83, 0x84};
  state.put_bytes(0x2000, bytes, sizeof bytes);
  zimro_test::IrRun run = zimro_test::run_block(*stmts, state);
  // Leaving through an exit would mean that the guarded jump went out of the block instead of to
  // one of its own labels.
  EXPECT_FALSE(run.exited);
  free_all(stmts);
  return state;
}

TEST_F(Lifting, GuardedLoadTakesTheConvertedLoadOrTheAlternative) {
  // Since a load prints no width, the 16-bit and 8-bit rows with the same signedness have
  // identical listings, and the computed values tell them apart. The low half 0x8281 sign-extends
  // to 0xffff8281, the low byte 0x81 to 0xffffff81.
  const struct {
    const char* name;
    IRLoadGOp cvt;
    const char* loaded;  // the printed value moved on the taken path (memory prints no width)
    uint64_t value;      // what the destination holds when the guard holds
  } cases[] = {
      {"Ident32", ILGop_Ident32, "mem[T_32t0:reg32_t]", 0x84838281},
      {"16Uto32", ILGop_16Uto32, "cast(mem[T_32t0:reg32_t])U:reg32_t", 0x8281},
      {"16Sto32", ILGop_16Sto32, "cast(mem[T_32t0:reg32_t])S:reg32_t", 0xffff8281},
      {"8Uto32", ILGop_8Uto32, "cast(mem[T_32t0:reg32_t])U:reg32_t", 0x81},
      {"8Sto32", ILGop_8Sto32, "cast(mem[T_32t0:reg32_t])S:reg32_t", 0xffffff81},
  };
  for (const auto& c : cases) {
    Guarded g;
    IRTemp dst = g.b.temp(Ity_I32);
    g.b.add(IRStmt_LoadG(Iend_LE, c.cvt, dst, IRExpr_RdTmp(g.addr), IRExpr_RdTmp(g.other),
                         IRExpr_RdTmp(g.guard)));
    Lines lines = lift(g.b.sb);
    // The first five lines are the instruction label and the four declarations: three temporaries
    // from Guarded, then the destination.
    Lines path(lines.begin() + 5, lines.end());
    Lines expected = {"cjmp(T_1t2:reg1_t,name(L_a),name(L_b));",
                      "label L_a:",
                      string("T_32t3:reg32_t = ") + c.loaded + ";",
                      "jmp(name(L_c));",
                      "label L_b:",
                      "T_32t3:reg32_t = T_32t1:reg32_t;",
                      "label L_c:"};
    EXPECT_EQ(path, expected) << c.name;
    // The alternative is 7, which no row's load can produce, so the two runs prove which path was
    // taken.
    EXPECT_EQ(run_guarded(g.b.sb, true, 7).vars["T_32t3"], c.value) << c.name;
    EXPECT_EQ(run_guarded(g.b.sb, false, 7).vars["T_32t3"], 7u) << c.name;
  }
}

TEST_F(Lifting, GuardedStoreJumpsAroundTheStore) {
  // A narrow store must leave the upper bytes alone. Cutting 0x55667788 to 16 bits writes 88 77
  // over 81 82, and the word becomes 0x84837788. Cutting to 8 bits writes just 88, giving
  // 0x84838288.
  const struct {
    IROp narrow;      // Iop_INVALID for a whole word
    uint64_t stored;  // the word at 0x2000 after a store of 0x55667788 cut to that width
  } cases[] = {{Iop_INVALID, 0x55667788}, {Iop_32to16, 0x84837788}, {Iop_32to8, 0x84838288}};
  for (const auto& c : cases) {
    Guarded g;
    IRExpr* data = IRExpr_RdTmp(g.other);
    if (c.narrow != Iop_INVALID) data = IRExpr_Unop(c.narrow, data);
    g.b.add(IRStmt_StoreG(Iend_LE, IRExpr_RdTmp(g.addr), data, IRExpr_RdTmp(g.guard)));
    Lines lines = lift(g.b.sb);
    // The count is the label, three declarations, the jump, the label of the taken path, the store
    // and the end label. A store has no alternative value, so it needs two labels where a guarded
    // load needs three.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "cjmp(T_1t2:reg1_t,name(L_a),name(L_b));");
    EXPECT_EQ(lines[5], "label L_a:");
    // Only the beginning of the store is compared, because the data side changes with the
    // narrowing operator.
    EXPECT_EQ(lines[6].rfind("mem[T_32t0:reg32_t] = ", 0), 0u) << lines[6];
    EXPECT_EQ(lines[7], "label L_b:");
    EXPECT_EQ(run_guarded(g.b.sb, false, 0x55667788).load(0x2000, 4), 0x84838281u);
    EXPECT_EQ(run_guarded(g.b.sb, true, 0x55667788).load(0x2000, 4), c.stored) << std::hex << c.stored;
  }
}

TEST_F(Lifting, GuardedStatementsAppendTheirOperandsStatementsFirst) {
  // A guard and an address that are selects append their statements before the jump.
  Guarded g;
  IRTemp dst = g.b.temp(Ity_I32);
  // The select has the same value as the guard itself: when the guard is 0 it yields the constant
  // 0. Its purpose is to make the operand append statements.
  IRExpr* guard = IRExpr_ITE(IRExpr_RdTmp(g.guard), IRExpr_RdTmp(g.guard), IRExpr_Const(IRConst_U1(0)));
  IRExpr* addr = IRExpr_ITE(IRExpr_RdTmp(g.guard), IRExpr_RdTmp(g.addr), IRExpr_RdTmp(g.other));
  g.b.add(IRStmt_LoadG(Iend_LE, ILGop_Ident32, dst, addr, IRExpr_RdTmp(g.other), guard));
  g.b.add(IRStmt_StoreG(Iend_LE, addr, IRExpr_RdTmp(dst), guard));
  Lines lines = lift(g.b.sb);
  // The terms are the label and four declarations, two selects of four statements each, the
  // guarded load, two selects again, and the guarded store.
  ASSERT_EQ(lines.size(), 5u + 8u + 7u + 8u + 4u);
  // The guard's select owns T_a and the address's select owns T_c, so the guard is translated
  // before the address. The same order repeats for the store with T_e and T_g.
  EXPECT_EQ(lines[13], "cjmp(T_a:reg1_t,name(L_a),name(L_b));");
  EXPECT_EQ(lines[15], "T_32t3:reg32_t = mem[T_c:reg32_t];");
  EXPECT_EQ(lines[28], "cjmp(T_e:reg1_t,name(L_d),name(L_e));");
  EXPECT_EQ(lines[30], "mem[T_g:reg32_t] = T_32t3:reg32_t;");
  // With the guard true, the address select picks 0x2000 and the word there is loaded and stored
  // back. With the guard false it picks 0x2004, which is also the alternative value that the
  // destination then receives.
  zimro_test::IrState taken = run_guarded(g.b.sb, true, 0x2004);
  EXPECT_EQ(taken.vars["T_32t3"], 0x84838281u);
  zimro_test::IrState skipped = run_guarded(g.b.sb, false, 0x2004);
  EXPECT_EQ(skipped.vars["T_32t3"], 0x2004u);
  EXPECT_EQ(skipped.load(0x2000, 4), 0x84838281u);
}

TEST_F(Lifting, GuardedLoadOfAVectorIsRefused) {
  Guarded g;
  IRTemp dst = g.b.temp(Ity_I32);
  g.b.add(IRStmt_LoadG(Iend_LE, ILGop_IdentV128, dst, IRExpr_RdTmp(g.addr), IRExpr_RdTmp(g.other),
                       IRExpr_RdTmp(g.guard)));
  Lines lines = lift(g.b.sb);
  // The refusal is the last line because the block falls through to the next address and so gets
  // no closing jump.
  EXPECT_EQ(lines.back(),
            "special(\"Untranslated IR statement. Cause: Unrecognized guarded load conversion\");");
}

// Flat VEX IR hides these orders; nested operands that append statements show them.
TEST_F(Lifting, StoreAppendsForItsAddressFirstAndExitDrawsItsLabelAfterTheGuard) {
  Superblock b;
  IRTemp c = b.temp(Ity_I1);
  IRTemp x = b.temp(Ity_I32);
  IRExpr* select = IRExpr_ITE(IRExpr_RdTmp(c), IRExpr_RdTmp(x), IRExpr_RdTmp(x));
  // The address is a select and the data a counting loop, so their appended statements are easy to
  // tell apart. Names T_a and T_b must go to the address, T_c and T_d to the data.
  b.add(IRStmt_Store(Iend_LE, select, IRExpr_Unop(Iop_Clz32, IRExpr_RdTmp(x))));
  IRExpr* guard = IRExpr_Binop(Iop_CmpEQ32, IRExpr_Unop(Iop_Clz32, IRExpr_RdTmp(x)),
                               IRExpr_Const(IRConst_U32(0)));
  b.add(IRStmt_Exit(guard, Ijk_Boring, IRConst_U32(0x2000), 68));
  // Builds the eleven expected lines of one leading-zero count over T_32t1, given the letters of
  // the counter, the shifted copy and the three labels.
  auto loop = [](const char* n, const char* t, const char* top, const char* body,
                 const char* end) {
    string N = string("T_") + n + ":reg32_t", T = string("T_") + t + ":reg32_t";
    return Lines{"var " + N + ";", "var " + T + ";", N + " = 32:reg32_t;",
                 T + " = T_32t1:reg32_t;", string("label ") + top + ":",
                 "cjmp((" + T + "<>0:reg32_t),name(" + body + "),name(" + end + "));",
                 string("label ") + body + ":", T + " = (" + T + ">>1:reg32_t);",
                 N + " = (" + N + "-1:reg32_t);", string("jmp(name(") + top + "));",
                 string("label ") + end + ":"};
  };
  Lines expected = {"label pc_0x1000:", "var T_1t0:reg1_t;", "var T_32t1:reg32_t;",
                    "var T_a:reg32_t;", "var T_b:reg32_t;",
                    "T_b:reg32_t = cast((T_1t0:reg1_t==0:reg1_t))S:reg32_t;",
                    "T_a:reg32_t = ((T_32t1:reg32_t&T_b:reg32_t)|(T_32t1:reg32_t&(!T_b:reg32_t)));"};
  // The store comes after the statements of both its operands. The guard's loop follows, then the
  // conditional jump that uses its counter.
  for (const Lines& part : {loop("c", "d", "L_a", "L_b", "L_c"),
                            Lines{"mem[T_a:reg32_t] = T_c:reg32_t;"},
                            loop("e", "f", "L_d", "L_e", "L_f"),
                            Lines{"cjmp((T_e:reg32_t==0:reg32_t),name(pc_0x2000),name(L_g));",
                                  "label L_g:", "jmp(name(pc_0x1001));"}})
    expected.insert(expected.end(), part.begin(), part.end());
  vector<Stmt*>* stmts = translate_irbb(b.sb);
  EXPECT_EQ(normalized(texts_of(*stmts)), expected);
  // The exit's label is drawn after the three labels of its guard's loop.
  ASSERT_EQ(stmts->size(), expected.size());
  auto number = [&](size_t i) { return std::stoi(static_cast<Label*>((*stmts)[i])->label.substr(2)); };
  // Renaming follows first appearance in the text, so it cannot show when a label was drawn, and
  // the raw numbers are compared. Counted from the end, position 2 is the exit's label and
  // position 10 is the loop label that opens the guard's three.
  EXPECT_EQ(number(stmts->size() - 2), number(stmts->size() - 10) + 3);
  free_all(stmts);
}

TEST_F(Lifting, WideTemporaryLeavesTheBlockUnlifted) {
  for (IRType wide : {Ity_V128, Ity_I128}) {
    Superblock b;
    b.temp(Ity_I32);
    b.temp(wide);
    // The temporaries' declarations lie outside the handling that turns a failed statement into a
    // special one. The exception therefore leaves translate_irbb, and the caller gets no listing
    // at all.
    try {
      free_all(translate_irbb(b.sb));
      ADD_FAILURE() << "no text thrown";
    } catch (const char* cause) {
      EXPECT_STREQ(cause, "Unknown IRType");
    }
  }
}

TEST_F(Lifting, SuperblockWithoutStatementsFailsTheIMarkCheck) {
  // The Superblock helper would add an IMark, so this block is built by hand.
  IRSB* empty = emptyIRSB();
  empty->next = IRExpr_Const(IRConst_U32(0x1000));
  empty->jumpkind = Ijk_Boring;
  // A failed assertion ends the process, so the translation runs in a child, and its exit status
  // and error text are examined here.
  zimro_test::ChildResult r = zimro_test::run_in_child([&] { translate_irbb(empty); });
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("stmt->tag == Ist_IMark"), string::npos) << r.err;
}

TEST_F(Lifting, InstructionNamesUseTheLow32BitsInLowerCaseHex) {
  // Labels and jump targets meet by text, so both functions must shorten an address in the same
  // way. 0x100000a3c loses its upper half and becomes pc_0xa3c.
  const std::pair<address_t, const char*> names[] = {
      {0xa3c, "pc_0xa3c"}, {0, "pc_0x0"}, {0x1'0000'0a3cULL, "pc_0xa3c"}, {0xDEADBEEF, "pc_0xdeadbeef"}};
  for (auto [addr, text] : names) {
    Name* name = mk_dest_name(addr);
    Label* label = mk_dest_label(addr);
    EXPECT_EQ(name->name, text);
    EXPECT_EQ(label->label, text);
    Exp::destroy(name);
    Stmt::destroy(label);
  }
}

// ---------------------------------------------------------------------------------------
// Expressions

TEST_F(Lifting, Constants) {
  Superblock b;
  // Floating-point constants print as the integer with the same bits: 1.0 is 0x3ff0000000000000,
  // or 4607182418800017408. F64i already carries bits and passes them through. The all-ones values
  // show that constants print as unsigned.
  const std::pair<IRConst*, const char*> constants[] = {
      {IRConst_U1(1), "1:reg1_t"},
      {IRConst_U8(0xff), "255:reg8_t"},
      {IRConst_U16(0xbeef), "48879:reg16_t"},
      {IRConst_U32(0xffffffff), "4294967295:reg32_t"},
      {IRConst_U64(0xffffffffffffffffULL), "18446744073709551615:reg64_t"},
      {IRConst_F64(1.0), "4607182418800017408:reg64_t"},
      {IRConst_F64i(0x400921fb54442d18ULL), "4614256656552045848:reg64_t"},
  };
  for (auto [con, text] : constants) EXPECT_EQ(expr_text(IRExpr_Const(con), b.sb), text);
  // V128 is refused with its own text, while both F32 kinds fall to the general one.
  EXPECT_EQ(thrown_by(IRExpr_Const(IRConst_V128(0xffff)), b.sb),
            "Panic: Unsupported constant type (Ico_V128)");
  EXPECT_EQ(thrown_by(IRExpr_Const(IRConst_F32(1.0f)), b.sb), "Panic: Unrecognized constant type");
  EXPECT_EQ(thrown_by(IRExpr_Const(IRConst_F32i(1)), b.sb), "Panic: Unrecognized constant type");
}

TEST_F(Lifting, TypesToWidths) {
  const std::pair<IRType, reg_t> widths[] = {{Ity_I1, REG_1},   {Ity_I8, REG_8},
                                             {Ity_I16, REG_16}, {Ity_I32, REG_32},
                                             {Ity_I64, REG_64}, {Ity_F32, REG_32},
                                             {Ity_F64, REG_64}};
  // The F32 and F64 rows need no examination of stderr here, so warnings are switched off first.
  print_warnings = false;
  for (auto [type, width] : widths) EXPECT_EQ(IRType_to_reg_type(type), width);
  // None of these types has a register width. ADD_FAILURE makes a call that returns normally count
  // as a failure, which the handler alone would not notice.
  for (IRType none : {Ity_I128, Ity_F128, Ity_V128, Ity_V256, Ity_F16, Ity_D64, Ity_INVALID}) {
    try {
      IRType_to_reg_type(none);
      ADD_FAILURE() << "no text thrown for " << none;
    } catch (const char* cause) {
      EXPECT_STREQ(cause, "Unknown IRType");
    }
  }
}

TEST_F(Lifting, FloatTemporaryReadWarnsTwiceUnlessWarningsAreOff) {
  Superblock b;
  IRTemp f = b.temp(Ity_F64);
  testing::internal::CaptureStderr();
  EXPECT_EQ(expr_text(IRExpr_RdTmp(f), b.sb), "T_64t0:reg64_t");
  // The whole text is compared, so a single warning or a third one would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: Float64 register encountered\nwarning: Float64 register encountered\n");
  print_warnings = false;
  testing::internal::CaptureStderr();
  expr_text(IRExpr_RdTmp(f), b.sb);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Lifting, ExpressionKindsWithoutARule) {
  Superblock b;
  IRTemp f = b.temp(Ity_F64);
  print_warnings = false;
  IRExpr* f64 = IRExpr_RdTmp(f);
  IRExpr* rm = IRExpr_Const(IRConst_U32(0));
  // The four-operand operation is well formed, with a rounding mode and three F64 values. It is
  // refused for its expression kind, with the same text as the three placeholders.
  for (IRExpr* e : {IRExpr_Binder(0), IRExpr_GSPTR(), IRExpr_VECRET(),
                    IRExpr_Qop(Iop_MAddF64, rm, f64, f64, f64)})
    EXPECT_EQ(thrown_by(e, b.sb), "Unrecognized expression type");
  // A WrTmp of a binder is refused before VEX is asked for its type.
  IRTemp t = b.temp(Ity_I32);
  b.add(IRStmt_WrTmp(t, IRExpr_Binder(1)));
  EXPECT_EQ(lift(b.sb).back(),
            "special(\"Untranslated IR statement. Cause: Unrecognized expression type\");");
}

TEST_F(Lifting, LoadTakesTheWidthOfItsType) {
  Superblock b;
  IRTemp addr = b.temp(Ity_I32);
  // The printed load shows the address and its width but not the width of the value, so this text
  // would be the same for an I32 load.
  EXPECT_EQ(expr_text(IRExpr_Load(Iend_LE, Ity_I16, IRExpr_RdTmp(addr)), b.sb),
            "mem[T_32t0:reg32_t]");
}

TEST_F(Lifting, SelectIsTwoDeclarationsAndTwoMovesThatMatchMux0x) {
  Superblock b;
  IRTemp cond = b.temp(Ity_I1);
  IRTemp iftrue = b.temp(Ity_I32);
  IRTemp iffalse = b.temp(Ity_I32);
  vector<Stmt*> out;
  // The comment moves the select to index 1, so the matcher has to honour its start index and
  // cannot succeed by looking at the front of the vector.
  out.push_back(new Comment("before", 0, 0));
  IRExpr* ite = IRExpr_ITE(IRExpr_RdTmp(cond), IRExpr_RdTmp(iftrue), IRExpr_RdTmp(iffalse));
  Exp* result = translate_expr(ite, b.sb, &out);
  ASSERT_EQ(out.size(), 5u);
  Lines expected = {"//before", "var T_a:reg32_t;", "var T_b:reg32_t;",
                    "T_b:reg32_t = cast((T_1t0:reg1_t==0:reg1_t))S:reg32_t;",
                    "T_a:reg32_t = ((T_32t2:reg32_t&T_b:reg32_t)|(T_32t1:reg32_t&(!T_b:reg32_t)));"};
  EXPECT_EQ(normalized(texts_of(out)), expected);
  EXPECT_EQ(result->tostring(), static_cast<VarDecl*>(out[1])->name + ":reg32_t");

  Exp *c = nullptr, *e0 = nullptr, *eX = nullptr, *res = result;
  // A return of 0 means a match. The condition handed back is the whole comparison with 0 under
  // the cast, e0 is the value chosen when that comparison is true, and `res`, which held the
  // result on entry, comes back null.
  EXPECT_EQ(match_mux0x(&out, 1, &c, &e0, &eX, &res), 0);
  EXPECT_EQ(c, static_cast<Cast*>(static_cast<Move*>(out[3])->rhs)->exp);
  EXPECT_EQ(e0->tostring(), "T_32t2:reg32_t");
  EXPECT_EQ(eX->tostring(), "T_32t1:reg32_t");
  EXPECT_EQ(res, nullptr);
  // The out-parameters are optional: a caller may ask just whether the pattern is there.
  EXPECT_EQ(match_mux0x(&out, 1, nullptr, nullptr, nullptr, nullptr), 0);
  // The starts cover a foreign statement, two points inside the pattern, the end of the vector and
  // positions far past it. 0u - 5u is 4294967291, near the top of the range, where adding to the
  // index can wrap round.
  for (unsigned int at : {0u, 2u, 4u, 5u, 100u, 0u - 5u}) {
    Exp* untouched = result;
    // Without a match the out-parameters keep their old contents, which is checked by passing the
    // same variable for all four.
    EXPECT_EQ(match_mux0x(&out, at, &untouched, &untouched, &untouched, &untouched), -1) << at;
    EXPECT_EQ(untouched, result);
  }

  // The select takes expr0 (VEX's iffalse) when the condition is 0.
  for (uint64_t chosen : {0, 1}) {
    zimro_test::IrState state;
    // Condition 0 makes the comparison true, the mask becomes 0xffffffff and t2 passes through as
    // 0x2222. Condition 1 makes the mask 0, so its complement lets t1 through as 0x1111.
    state.vars = {{"T_1t0", chosen}, {"T_32t1", 0x1111}, {"T_32t2", 0x2222}};
    zimro_test::run_block(out, state);
    EXPECT_EQ(zimro_test::eval_exp(result, state), chosen ? 0x1111u : 0x2222u);
  }
  Exp::destroy(result);
  for (Stmt* st : out) Stmt::destroy(st);
}

TEST_F(Lifting, FreshTemporaries) {
  vector<Stmt*> out;
  // Given a statement list, mk_temp draws a fresh number and appends the declaration, for a
  // register width as well as for a VEX type. Given a name it does neither, so `out` holds two
  // declarations for three temporaries.
  Temp* first = mk_temp(REG_16, &out);
  Temp* second = mk_temp(Ity_I1, &out);
  Temp* named = mk_temp("32t7", Ity_I32);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->tostring(), "var " + first->name + ":reg16_t;");
  EXPECT_EQ(out[1]->tostring(), "var " + second->name + ":reg1_t;");
  EXPECT_EQ(std::stoi(second->name.substr(2)), std::stoi(first->name.substr(2)) + 1);
  EXPECT_EQ(named->tostring(), "T_32t7:reg32_t");
  for (Exp* e : {static_cast<Exp*>(first), static_cast<Exp*>(second), static_cast<Exp*>(named)})
    Exp::destroy(e);
  for (Stmt* st : out) Stmt::destroy(st);
}

TEST_F(Lifting, WidthsOfIrExpressions) {
  Temp temp(REG_16, "x");
  Constant constant(REG_8, 3);
  Cast* cast = new Cast(new Temp(REG_32, "y"), REG_64, CAST_UNSIGNED);
  EXPECT_EQ(get_exp_type(&temp), REG_16);
  EXPECT_EQ(get_exp_type(&constant), REG_8);
  // A cast has the width it converts to, 64 here, and not the 32 of its operand.
  EXPECT_EQ(get_exp_type_from_cast(cast), REG_64);
  // A sum stores no width of its own, even though both operands are 32 bits wide. The panic text
  // includes the printed expression, and the test still owns the tree after the throw.
  BinOp* sum = new BinOp(PLUS, new Constant(REG_32, 1), new Constant(REG_32, 2));
  try {
    get_exp_type(sum);
    ADD_FAILURE() << "no text thrown";
  } catch (const char* cause) {
    EXPECT_STREQ(cause, "Panic: Expression has no type info: (1:reg32_t+2:reg32_t)");
  }
  Exp::destroy(sum);
  Exp::destroy(cast);
}

// ---------------------------------------------------------------------------------------
// Guest dispatch, panics and settings

TEST_F(Lifting, GuestsWithoutATranslationPanicWithTheDispatchersTexts) {
  Superblock b;
  IRTemp t = b.temp(Ity_I32);
  // The block has one statement for each dispatcher: register write, register read and helper
  // call. Each fails on its own, so one listing shows all three texts.
  b.add(IRStmt_Put(8, IRExpr_RdTmp(t)));
  b.add(IRStmt_WrTmp(t, IRExpr_Get(8, Ity_I32)));
  b.add(IRStmt_WrTmp(t, IRExpr_CCall(mkIRCallee(0, "f", reinterpret_cast<void*>(&free_all)), Ity_I32, mkIRExprVec_0())));
  for (VexArch other : {VexArchPPC32, VexArchAMD64}) {
    guest_arch = other;
    Lines expected = {
        "label pc_0x1000:", "var T_32t0:reg32_t;",
        "special(\"Untranslated IR statement. Cause: Panic: translate_put\");",
        "special(\"Untranslated IR statement. Cause: Panic: irtoir: translate_get: unsupported arch\");",
        "special(\"Untranslated IR statement. Cause: Panic: translate_ccall\");"};
    EXPECT_EQ(lift(b.sb), expected);
    qev_block_t block = {0x1000, b.sb, nullptr};
    try {
      // Outside statement translation nothing converts a panic to a special statement, so these
      // two calls throw straight to the caller.
      modify_flags(nullptr, &block);
      ADD_FAILURE();
    } catch (const char* cause) {
      EXPECT_STREQ(cause, "Panic: modify_flags");
    }
    try {
      get_reg_decls();
      ADD_FAILURE();
    } catch (const char* cause) {
      EXPECT_STREQ(cause, "Panic: irtoir: translate_get: unsupported arch");
    }
  }
}

TEST_F(Lifting, PanicTextOutlivesLaterPanics) {
  const char* first = nullptr;
  try {
    // The handler keeps the bare pointer after the exception is gone, so the text has to stay
    // valid. 200 characters are too many for a string's usual inline storage, and the hundred
    // panics that follow would likely reuse the memory if it had been released.
    panic(string(200, 'x'));
  } catch (const char* text) {
    first = text;
  }
  for (int i = 0; i < 100; i++) {
    try {
      panic("other " + std::to_string(i));
    } catch (const char*) {
    }
  }
  EXPECT_EQ(string(first), "Panic: " + string(200, 'x'));
}

TEST_F(Lifting, NoInstructionIsSpecial) {
  // The addresses include both ends of the 64-bit range.
  for (bfd_vma addr : {0ULL, 0x1000ULL, ~0ULL}) EXPECT_FALSE(is_special(addr));
  try {
    translate_special(0x1000);
    ADD_FAILURE();
  } catch (const char* cause) {
    EXPECT_STREQ(cause,
                 "Panic: Why did this get called? We are now saying that no instruction is a special.");
  }
}

TEST_F(Lifting, Settings) {
  // These first checks expect untouched settings, so they rely on earlier tests having restored
  // what they changed.
  EXPECT_FALSE(get_use_eflags_thunks());
  EXPECT_TRUE(zimro_get_print_warning());
  EXPECT_TRUE(use_simple_segments);
  EXPECT_FALSE(translate_calls_and_returns);
  set_use_eflags_thunks(true);
  EXPECT_TRUE(get_use_eflags_thunks());
  zimro_set_print_warning(false);
  EXPECT_FALSE(zimro_get_print_warning());
  zimro_set_use_simple_segments(false);
  EXPECT_FALSE(use_simple_segments);
  // TearDown does not cover use_simple_segments, so the test itself has to put it back.
  zimro_set_use_simple_segments(true);
  const string warning =
      "Warning: set_call_return_translation() is deprecated. Use replace_calls_and_returns instead.\n";
  // The integer argument counts as true when it is nonzero, which the 2 shows. The warning must
  // appear on each call, so each has its own capture.
  for (auto [value, setting] : {std::pair{2, true}, std::pair{0, false}}) {
    testing::internal::CaptureStderr();
    set_call_return_translation(value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_EQ(translate_calls_and_returns, setting);
  }
}

TEST_F(Lifting, ArchitectureOfAnImage) {
  EXPECT_EQ(vexarch_of_bfdarch(bfd_arch_i386), VexArchX86);
  EXPECT_EQ(vexarch_of_bfdarch(bfd_arch_arm), VexArchARM);
  // An architecture without a VEX counterpart in the mapping gives the invalid value instead of an
  // exception.
  EXPECT_EQ(vexarch_of_bfdarch(bfd_arch_mips), VexArch_INVALID);
  // The program object is created for an architecture alone, without an image, and must be
  // released with zimro_close.
  asm_program_t* arm = zimro_new_asmp_for_arch(bfd_arch_arm);
  EXPECT_EQ(vexarch_of_prog(arm), VexArchARM);
  zimro_close(arm);
}

}  // namespace
