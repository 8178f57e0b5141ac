// The ARM guest: register reads and writes, helper calls and declarations on hand-made
// VEX IR; whole blocks of an assembled ARM program; and single instructions lifted and
// evaluated against an emulated ARM processor.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libvex_guest_arm.h>
}

#include "asm_program.h"
#include "hand_made.h"
#include "ir_eval.h"
#include "irtoir-internal.h"
#include "subprocess.h"

using namespace zimro_test;
using std::string;
using std::vector;

namespace {

// The cast gives the plain int that VEX's IRExpr_Get and IRStmt_Put take as a guest state offset.
#define ARM_OFFSET(field) ((int)offsetof(VexGuestARMState, field))

// Both texts are compared whole with what the lifter throws, so a change of wording there has to
// be made here too. Their "Panic: " start is also what refused() goes by.
const char kUnmapped[] = "Panic: reg_offset_to_name(arm): Unrecognized register offset";
const char kNot32Bits[] = "Panic: Unhandled register type (arm): only 32-bit registers are lifted";

// A read is a bare expression: nothing may be appended to the statement list. For a refused offset
// or type the text is thrown through this function, and the caller picks it up with thrown_by.
string get_text(int offset, IRType type) {
  IRSB* irbb = empty_superblock();
  vector<Stmt*> out;
  Exp* read = arm_translate_get(IRExpr_Get(offset, type), irbb, &out);
  EXPECT_TRUE(out.empty());
  string text = read->tostring();
  Exp::destroy(read);
  return text;
}

// The superblock is new, so the value's temporary is its first and gets number 0. That is why a
// 32-bit write is expected to end in T_32t0. The returned statement belongs to the caller, hence
// the destroy.
string put_text(int offset, IRType type) {
  IRSB* irbb = empty_superblock();
  IRTemp data = newIRTemp(irbb->tyenv, type);
  vector<Stmt*> out;
  Stmt* write = arm_translate_put(IRStmt_Put(offset, IRExpr_RdTmp(data)), irbb, &out);
  string text = write->tostring();
  Stmt::destroy(write);
  return text;
}

// One row serves both the read and the write test. Whether name is a variable or a refusal is told
// by its text alone, through refused().
struct RegisterCase {
  int offset;
  IRType type;
  const char* name;  // the variable, or the text thrown
};

// Every field that has a variable, and the offsets around them that have none.
const RegisterCase kRegisterMap[] = {
    {ARM_OFFSET(guest_R0), Ity_I32, "R0"},
    {ARM_OFFSET(guest_R7), Ity_I32, "R7"},
    {ARM_OFFSET(guest_R13), Ity_I32, "R13"},
    {ARM_OFFSET(guest_R14), Ity_I32, "R14"},
    {ARM_OFFSET(guest_R15T), Ity_I32, "R15T"},
    {ARM_OFFSET(guest_CC_OP), Ity_I32, "CC_OP"},
    {ARM_OFFSET(guest_CC_DEP1), Ity_I32, "CC_DEP1"},
    {ARM_OFFSET(guest_CC_DEP2), Ity_I32, "CC_DEP2"},
    {ARM_OFFSET(guest_CC_NDEP), Ity_I32, "CC_NDEP"},
    {ARM_OFFSET(host_EvC_FAILADDR), Ity_I32, kUnmapped},
    {ARM_OFFSET(host_EvC_COUNTER), Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_R0) + 2, Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_CC_NDEP) + 1, Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_QFLAG32), Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_IP_AT_SYSCALL), Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_D0), Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_FPSCR), Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_ITSTATE), Ity_I32, kUnmapped},
    {ARM_OFFSET(guest_D0), Ity_I64, kNot32Bits},
    {ARM_OFFSET(guest_D0), Ity_F64, kNot32Bits},
    {ARM_OFFSET(guest_R0), Ity_I8, kNot32Bits},
    {ARM_OFFSET(guest_R0), Ity_F32, kNot32Bits},
};

// With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
bool refused(const RegisterCase& c) { return string(c.name).rfind("Panic: ", 0) == 0; }

// Two 4-byte host fields come first, so R0 is at 8 and R15T at 8 + 15 * 4 = 68. The four thunk
// words follow at 72, 76, 80 and 84. If VEX's layout moves, this test tells it apart from a fault
// in the name mapping.
TEST(ArmRegisters, OffsetsAreOfTheGuestStateLayoutWithItsHostFieldsFirst) {
  EXPECT_EQ(ARM_OFFSET(guest_R0), 8);
  EXPECT_EQ(ARM_OFFSET(guest_R15T), 68);
  EXPECT_EQ(ARM_OFFSET(guest_CC_NDEP), 84);
  EXPECT_EQ(ARM_OFFSET(guest_QFLAG32), 88);
  EXPECT_EQ(ARM_OFFSET(guest_IP_AT_SYSCALL), 124);
  EXPECT_EQ(ARM_OFFSET(guest_D0), 128);
}

// Reads are lifted with the guest's own names and always as reg32_t. The offset is added to each
// failure because several rows share the same refusal text.
TEST(ArmRegisters, ReadsNameTheFieldOrAreRefused) {
  for (const RegisterCase& c : kRegisterMap) {
    if (refused(c)) {
      EXPECT_EQ(thrown_by([&] { get_text(c.offset, c.type); }), c.name) << c.offset;
    } else {
      EXPECT_EQ(get_text(c.offset, c.type), string(c.name) + ":reg32_t") << c.offset;
    }
  }
}

TEST(ArmRegisters, WritesNameTheFieldOrAreRefused) {
  for (const RegisterCase& c : kRegisterMap) {
    // The empty text is never compared: each row of the table with a type other than Ity_I32 is a
    // refused one.
    const string value = c.type == Ity_I32 ? "T_32t0:reg32_t" : "";
    if (refused(c)) {
      EXPECT_EQ(thrown_by([&] { put_text(c.offset, c.type); }), c.name) << c.offset;
    } else {
      EXPECT_EQ(put_text(c.offset, c.type), string(c.name) + ":reg32_t = " + value + ";") << c.offset;
    }
  }
}

// The select is 32 bits wide, so the write is refused for its offset, and by then its value has
// been translated. The statements made for the value stay in the caller's list, and the caller has
// to free them even though the call threw.
TEST(ArmRegisters, RefusedWriteKeepsWhatItsValueAppended) {
  IRSB* irbb = empty_superblock();
  IRTemp cond = newIRTemp(irbb->tyenv, Ity_I1);
  IRTemp value = newIRTemp(irbb->tyenv, Ity_I32);
  IRExpr* select = IRExpr_ITE(IRExpr_RdTmp(cond), IRExpr_RdTmp(value), IRExpr_Const(IRConst_U32(0)));
  vector<Stmt*> out;
  EXPECT_EQ(thrown_by([&] { arm_translate_put(IRStmt_Put(ARM_OFFSET(guest_QFLAG32), select), irbb, &out); }),
            kUnmapped);
  EXPECT_EQ(out.size(), 4u);  // the select's two declarations and two moves
  for (Stmt* st : out) Stmt::destroy(st);
}

// Flag helpers are not modelled: the call turns into an unknown that carries the helper's name.
// The width follows the call's own type, so the Ity_I64 helper yields reg64_t and the others
// reg32_t.
TEST(ArmHelperCalls, BecomeUnknownValuesOfTheCallsWidth) {
  IRSB* irbb = empty_superblock();
  IRTemp arg = newIRTemp(irbb->tyenv, Ity_I32);
  const struct {
    const char* name;
    IRType type;
    const char* text;
  } cases[] = {
      {"armg_calculate_condition", Ity_I32, "unknown \"CCall: armg_calculate_condition\" : reg32_t"},
      {"armg_calculate_flag_c", Ity_I32, "unknown \"CCall: armg_calculate_flag_c\" : reg32_t"},
      {"armg_calculate_flags_nzcv", Ity_I64, "unknown \"CCall: armg_calculate_flags_nzcv\" : reg64_t"},
  };
  for (const auto& c : cases) {
    IRCallee* callee = mkIRCallee(0, c.name, (void*)0x1);
    // The second argument reads QFLAG32, which has no variable and would throw if it were
    // translated. The call coming back with an empty list shows that the arguments are left alone.
    IRExpr* call = IRExpr_CCall(callee, c.type, mkIRExprVec_2(IRExpr_RdTmp(arg), IRExpr_Get(ARM_OFFSET(guest_QFLAG32), Ity_I32)));
    vector<Stmt*> out;
    Exp* value = arm_translate_ccall(call, irbb, &out);
    EXPECT_EQ(value->tostring(), c.text);
    EXPECT_TRUE(out.empty()) << c.name;  // no argument is translated, not even a refused one
    Exp::destroy(value);
  }
}

// Sixteen general registers and three thunk words make nineteen. The order matters too, since the
// lists are compared element by element. The declarations are the caller's to destroy, on both
// ways of getting them.
TEST(ArmRegisters, DeclaresNineteenWordsEndingWithTheThunkButItsThirdOperand) {
  vector<string> expected;
  for (int k = 0; k < 16; k++) expected.push_back("var R" + std::to_string(k) + ":reg32_t;");
  for (const char* thunk : {"CC_OP", "CC_DEP1", "CC_DEP2"}) expected.push_back(string("var ") + thunk + ":reg32_t;");
  vector<string> declared;
  for (VarDecl* decl : arm_get_reg_decls()) {
    declared.push_back(decl->tostring());
    Stmt::destroy(decl);
  }
  EXPECT_EQ(declared, expected);
  // get_reg_decls takes no argument and goes by this global, so it is set here and not left to
  // whichever test ran before.
  guest_arch = VexArchARM;
  vector<VarDecl*> dispatched = get_reg_decls();
  EXPECT_EQ(dispatched.size(), 19u);
  EXPECT_EQ(dispatched[15]->tostring(), "var R15:reg32_t;");
  EXPECT_EQ(dispatched.back()->tostring(), "var CC_DEP2:reg32_t;");
  for (VarDecl* decl : dispatched) Stmt::destroy(decl);
}

// For the ARM guest modify_flags must neither add, drop nor rewrite a statement, even next to a
// write of CC_OP. The program argument is null, so this path has to do without it.
TEST(ArmFlags, ModifyingTheFlagsLeavesTheBlockAsItIs) {
  IRSB* irbb = empty_superblock();
  vector<Stmt*>* stmts = new vector<Stmt*>{new Move(new Temp(REG_32, "CC_OP"), new Constant(REG_32, 1), 0, 0)};
  qev_block_t block = {0x1000, irbb, stmts};
  guest_arch = VexArchARM;
  modify_flags(nullptr, &block);
  ASSERT_EQ(stmts->size(), 1u);
  EXPECT_EQ((*stmts)[0]->tostring(), "CC_OP:reg32_t = 1:reg32_t;");
  // The block lives on the stack and only points to the statements and their vector, so both are
  // freed by hand, the statements first.
  for (Stmt* st : *stmts) Stmt::destroy(st);
  delete stmts;
}

// ---------------------------------------------------------------------------------------
// Whole blocks of an assembled program

using Lines = vector<string>;

// The statements of a block after its label and its declarations.
Lines body_of(const qev_block_t* block) {
  // The label is recognised by being the first statement, not by its type, so labels further down
  // (the joins of conditional instructions) stay in the result. The block and its statement list
  // must not be null.
  Lines lines;
  for (Stmt* st : *block->qev_ir)
    if (st->stmt_type != VARDECL && st != block->qev_ir->front()) lines.push_back(st->tostring());
  return lines;
}

// Compares whole lines, closing semicolon included; a part of a statement does not match.
bool contains(const Lines& lines, const string& line) {
  for (const string& l : lines)
    if (l == line) return true;
  return false;
}

// The fixture program is lifted once for the suite, and the tests only read the shared map.
// Looking blocks up by assembly text keeps the tests independent of where the assembler places
// each instruction.
class ArmBlocks : public ::testing::Test {
 protected:
  // Every instruction of the fixture, lifted as dumpil lifts it, by its assembly text.
  static void SetUpTestSuite() {
    asm_program_t* image = zimro_open_file(fixture("arm_blocks").c_str());
    ASSERT_NE(image, nullptr);
    blocks = new std::map<string, qev_block_t*>;
    // Two instructions with the same text would share one entry and the later would win, so every
    // line of the fixture program has to be distinct. The count of 17 in the first test would show
    // a collision.
    for (qev_block_t* block : generate_qev_ir(image, generate_vex_ir(image)))
      (*blocks)[zimro_string_of_insn(image, block->inst)] = block;
  }

  // An unknown text is recorded as a failure with the text itself, and null is returned.
  static const qev_block_t* block(const string& text) {
    auto found = blocks->find(text);
    EXPECT_NE(found, blocks->end()) << text;
    return found == blocks->end() ? nullptr : found->second;
  }

  static std::map<string, qev_block_t*>* blocks;
};

std::map<string, qev_block_t*>* ArmBlocks::blocks;

// Sweeps every statement of every block. No ARM variable contains "R_", so finding it would mean a
// register name of another guest. A move whose whole right side is a CC_ temporary would be a
// leftover copy of the flag thunk.
TEST_F(ArmBlocks, NoThunkCopyNoFlagModelAndOnlyArmNames) {
  ASSERT_EQ(blocks->size(), 17u);
  for (const auto& [text, b] : *blocks) {
    for (Stmt* st : *b->qev_ir) {
      EXPECT_FALSE(st->stmt_type == COMMENT && st->tostring().find("eflags thunk") != string::npos) << text;
      EXPECT_EQ(st->tostring().find("R_"), string::npos) << text << ": " << st->tostring();
      EXPECT_EQ(st->tostring().find("Untranslated"), string::npos) << text << ": " << st->tostring();
      if (st->stmt_type != MOVE) continue;
      // The cast is valid only because statements other than moves were skipped just above.
      const Exp* rhs = static_cast<Move*>(st)->rhs;
      EXPECT_FALSE(rhs->exp_type == TEMP && static_cast<const Temp*>(rhs)->name.find("CC_") != string::npos)
          << text << ": " << st->tostring();
    }
  }
}

TEST_F(ArmBlocks, MoveOfAnImmediateIsOneWrite) {
  EXPECT_EQ(body_of(block("mov\tr0, #1")), Lines{"R0:reg32_t = 1:reg32_t;"});
}

// The exact text includes VEX's own numbers for the temporaries (0, 3 and 4 here), so another VEX
// release may change it without the lifting being wrong. The operands go to CC_DEP1 and CC_DEP2 as
// they were before the addition.
TEST_F(ArmBlocks, FlagSettingKeepsTheFourThunkWrites) {
  Lines body = body_of(block("adds\tr0, r1, r2"));
  Lines expected = {"T_32t0:reg32_t = R1:reg32_t;",
                    "T_32t3:reg32_t = R2:reg32_t;",
                    "T_32t4:reg32_t = (T_32t0:reg32_t+T_32t3:reg32_t);",
                    "R0:reg32_t = T_32t4:reg32_t;",
                    "CC_OP:reg32_t = 1:reg32_t;",
                    "CC_DEP1:reg32_t = T_32t0:reg32_t;",
                    "CC_DEP2:reg32_t = T_32t3:reg32_t;",
                    "CC_NDEP:reg32_t = 0:reg32_t;"};
  EXPECT_EQ(body, expected);
}

TEST_F(ArmBlocks, ConditionalFlagSettingKeepsSelectedThunkWrites) {
  Lines body = body_of(block("addseq\tr3, r4, r5"));
  EXPECT_EQ(body.front(), "T_32t13:reg32_t = unknown \"CCall: armg_calculate_condition\" : reg32_t;");
  // The colon in each prefix ends the name, and rfind at position 0 accepts it only as the target
  // of a write, so reads of the thunk are not counted.
  size_t thunk_writes = 0;
  for (const string& line : body)
    for (const char* thunk : {"CC_OP:", "CC_DEP1:", "CC_DEP2:", "CC_NDEP:"})
      if (line.rfind(thunk, 0) == 0) ++thunk_writes;
  EXPECT_EQ(thunk_writes, 4u);
  // Each write selects between the new value and the old thunk's copy, whose move into
  // the temporary is gone all the same.
  EXPECT_TRUE(contains(body, "CC_OP:reg32_t = T_32t22:reg32_t;"));
  // T_32t9 stands for the old CC_OP. The select is spelled out with masks, so a read of it shows
  // up as "(T_32t9:reg32_t&", while an assignment would begin the line.
  bool old_operation_read = false, old_operation_copied = false;
  for (const string& line : body) {
    old_operation_read |= line.find("(T_32t9:reg32_t&") != string::npos;
    old_operation_copied |= line.rfind("T_32t9:reg32_t = ", 0) == 0;
  }
  EXPECT_TRUE(old_operation_read);
  EXPECT_FALSE(old_operation_copied);
}

TEST_F(ArmBlocks, PlainLoadAndStore) {
  EXPECT_EQ(body_of(block("ldr\tr0, [r1, #4]")),
            (Lines{"T_32t4:reg32_t = R1:reg32_t;", "T_32t3:reg32_t = (T_32t4:reg32_t+4:reg32_t);",
                   "T_32t2:reg32_t = mem[T_32t3:reg32_t];", "R0:reg32_t = T_32t2:reg32_t;"}));
  Lines store = body_of(block("str\tr2, [r3, #-8]"));
  // Stops here on an empty body, because back() on an empty vector is undefined.
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(store.back().rfind("mem[", 0), 0u) << store.back();
}

struct GuardedCase {
  const char* text;
  const char* loaded;  // the value of the taken path
  const char* target;  // the register written from the joined paths
};

// VEX's guarded load becomes a branch with two paths that write the same temporary, which is then
// moved to the register. When the condition fails, the register thus gets a value from the second
// path and memory is not read.
TEST_F(ArmBlocks, ConditionalLoadsTakeTheLoadOrKeepTheRegister) {
  const GuardedCase cases[] = {
      {"ldreq\tr1, [r2]", "mem[T_32t11:reg32_t]", "R1"},
      {"ldrbeq\tr3, [r4, #1]", "cast(mem[T_32t10:reg32_t])U:reg32_t", "R3"},
      {"ldrshne\tr5, [r6, #2]", "cast(mem[T_32t11:reg32_t])S:reg32_t", "R5"},
  };
  for (const GuardedCase& c : cases) {
    Lines body = body_of(block(c.text));
    ASSERT_GE(body.size(), 8u) << c.text;
    // The statements before the last eight compute the condition and the address and differ
    // between the cases. The tail is fixed: conditional jump, label, load, jump to the join,
    // label, other value, join label, register write.
    const Lines path(body.end() - 8, body.end());
    const string guard = path[0].substr(0, path[0].find(','));
    const string dst = path[2].substr(0, path[2].find(" = "));
    EXPECT_EQ(guard.rfind("cjmp(T_1t", 0), 0u) << c.text;
    EXPECT_EQ(path[2], dst + " = " + c.loaded + ";") << c.text;
    EXPECT_EQ(path[3].rfind("jmp(name(L_", 0), 0u) << c.text;
    EXPECT_EQ(path[5].rfind(dst + " = ", 0), 0u) << c.text;
    EXPECT_EQ(path[6].rfind("label L_", 0), 0u) << c.text;
    EXPECT_EQ(path[7], string(c.target) + ":reg32_t = " + dst + ";") << c.text;
  }
}

// A store leaves no value to join, so four statements do: conditional jump, label, store, label.
// The second label is where the untaken path lands.
TEST_F(ArmBlocks, ConditionalStoresJumpAroundTheStore) {
  for (const char* text : {"strne\tr1, [r2, #4]", "strbgt\tr7, [r8]"}) {
    Lines body = body_of(block(text));
    ASSERT_GE(body.size(), 4u) << text;
    const Lines path(body.end() - 4, body.end());
    EXPECT_EQ(path[0].rfind("cjmp(T_1t", 0), 0u) << text;
    EXPECT_EQ(path[1].rfind("label L_", 0), 0u) << text;
    EXPECT_EQ(path[2].rfind("mem[", 0), 0u) << text;
    EXPECT_EQ(path[3].rfind("label L_", 0), 0u) << text;
  }
}

TEST_F(ArmBlocks, PushStoresAndPopLoadsAroundTheStackPointer) {
  Lines push = body_of(block("push\t{r4, lr}"));
  EXPECT_TRUE(contains(push, "R13:reg32_t = T_32t2:reg32_t;"));
  EXPECT_TRUE(contains(push, "mem[T_32t3:reg32_t] = T_32t4:reg32_t;"));
  EXPECT_TRUE(contains(push, "mem[T_32t5:reg32_t] = T_32t6:reg32_t;"));
  Lines pop = body_of(block("pop\t{r4, pc}"));
  // The checks below index back from the end by up to three.
  ASSERT_GE(pop.size(), 3u);
  EXPECT_TRUE(contains(pop, "R4:reg32_t = T_32t2:reg32_t;"));
  EXPECT_EQ(pop[pop.size() - 3], "jmp(T_32t4:reg32_t);");
  EXPECT_EQ(pop[pop.size() - 2], "special(\"ret\");");
  EXPECT_EQ(pop.back().rfind("label L_", 0), 0u);
  // A conditional pop leaves by a side exit to the next instruction.
  Lines popne = body_of(block("popne\t{r4, r5}"));
  EXPECT_TRUE(contains(popne, "R5:reg32_t = T_32t13:reg32_t;"));
  // A target named pc_0x is the address of an instruction, whereas L_ labels lie within a block.
  // Finding one shows that the untaken pop leaves the block instead of jumping over its loads.
  bool side_exit = false;
  for (const string& line : popne) side_exit |= line.find("name(pc_0x") != string::npos;
  EXPECT_TRUE(side_exit);
}

TEST_F(ArmBlocks, CallReturnAndSystemCallEndWithTheirMarkers) {
  // The text of bl contains its target address, so it cannot be looked up whole. The tab after
  // "bl" keeps out longer mnemonics such as blx. If nothing matches, call stays empty and the size
  // check stops the test.
  Lines call;
  for (const auto& [text, b] : *blocks)
    if (text.rfind("bl\t", 0) == 0) call = body_of(b);
  ASSERT_EQ(call.size(), 3u);
  EXPECT_EQ(call[0].rfind("R14:reg32_t = ", 0), 0u);
  EXPECT_EQ(call[1].rfind("jmp(name(pc_0x", 0), 0u);
  EXPECT_EQ(call[2], "special(\"call\");");
  Lines ret = body_of(block("bx\tlr"));
  ASSERT_EQ(ret.size(), 4u);
  EXPECT_EQ(ret[0], "T_32t0:reg32_t = R14:reg32_t;");
  EXPECT_EQ(ret[1], "jmp(T_32t0:reg32_t);");
  EXPECT_EQ(ret[2], "special(\"ret\");");
  EXPECT_EQ(ret[3].rfind("label L_", 0), 0u);
  // The system call adds only its marker, with no jump before it.
  EXPECT_EQ(body_of(block("svc\t0x00000000")), Lines{"special(\"syscall\");"});
}

// ---------------------------------------------------------------------------------------
// Single instructions against the emulator

struct InstructionCase {
  // The test compares this with the disassembly of word, so a row whose text and encoding disagree
  // fails by itself.
  const char* text;  // libopcodes' text of the word
  uint32_t word;
};

// Data processing, multiplies, loads and stores of every width and addressing form, and
// pushes and pops: instructions that read no flags and do not branch.
const InstructionCase kInstructions[] = {
    {"mov\tr0, #1", 0xe3a00001},
    {"mvn\tr3, r4", 0xe1e03004},
    {"add\tr0, r1, r2", 0xe0810002},
    {"adds\tr6, r7, r8", 0xe0976008},
    {"sub\tr0, r1, r2, lsl #3", 0xe0410182},
    {"rsb\tr5, r6, #100\t@ 0x64", 0xe2665064},
    {"subs\tr9, sl, fp", 0xe05a900b},
    {"and\tr0, r3, r4, lsr #7", 0xe00303a4},
    {"orr\tr5, r6, r7, asr #31", 0xe1865fc7},
    {"eor\tr8, r9, sl, ror #13", 0xe02986ea},
    {"bic\tfp, ip, #255\t@ 0xff", 0xe3ccb0ff},
    {"mul\tr0, r3, r4", 0xe0000493},
    {"mla\tr5, r6, r7, r8", 0xe0258796},
    {"umull\tr0, r3, r4, r5", 0xe0830594},
    {"smull\tr6, r7, r8, r9", 0xe0c76998},
    {"clz\tr0, r3", 0xe16f0f13},
    {"movw\tr4, #48879\t@ 0xbeef", 0xe30b4eef},
    {"movt\tr4, #57005\t@ 0xdead", 0xe34d4ead},
    {"uxtb\tr5, r6", 0xe6ef5076},
    {"sxth\tr7, r8, ror #8", 0xe6bf7478},
    {"rev\tr9, sl", 0xe6bf9f3a},
    {"ldr\tr0, [r1, #4]", 0xe5910004},
    {"ldr\tr3, [r1, r2, lsl #2]", 0xe7913102},
    {"ldr\tr4, [r1], #8", 0xe4914008},
    {"ldr\tr5, [r1, #-4]!", 0xe5315004},
    {"ldrb\tr6, [r1, #3]", 0xe5d16003},
    {"ldrsb\tr7, [r1, #5]", 0xe1d170d5},
    {"ldrh\tr8, [r1, #6]", 0xe1d180b6},
    {"ldrsh\tr9, [r1, #10]", 0xe1d190fa},
    {"ldrd\tr4, [r1, #16]", 0xe1c141d0},
    {"str\tr0, [r1, #8]", 0xe5810008},
    {"strb\tr3, [r1, #1]", 0xe5c13001},
    {"strh\tr4, [r1, #-2]", 0xe14140b2},
    {"str\tr5, [r1, #12]!", 0xe5a1500c},
    {"push\t{r4, r5, lr}", 0xe92d4030},
    {"pop\t{r6, r7, r8}", 0xe8bd01c0},
    {"ldm\tr1!, {r3, r4, r5}", 0xe8b10038},
    {"stmdb\tr1!, {r2, r3}", 0xe921000c},
};

// Register sets whose r1 and r13 point into the data bytes and whose r2 is a small index;
// the others take values at the edges of signed and unsigned words.
vector<ArmRegs> register_inputs() {
  const uint32_t values[] = {0, 1, 0x7f, 0x80, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678,
                             0xdeadbeef, 0x00ff00ff, 0xfffffffe, 0x8000};
  const size_t count = sizeof values / sizeof values[0];
  vector<ArmRegs> inputs;
  for (uint32_t k = 0; k < 5; k++) {
    ArmRegs regs{};
    // Steps of 5 through 12 values give the first twelve registers different values, and k shifts
    // the start. For k = 1, r3 takes index (15 + 7) % 12 = 10, which is 0xfffffffe.
    for (size_t i = 0; i < 15; i++) regs.r[i] = values[(i * 5 + k * 7) % count];
    // These overwrite what the loop gave r1, r2 and r13, so they must come after it. Over all k,
    // pushes and pops touch offsets 0xa4 to 0xcb, while accesses through r1 stay below 0x68, so
    // the two areas never overlap. A new instruction with a larger offset has to keep to this.
    regs.r[1] = kArmData + 0x40 + 4 * k;
    regs.r[2] = k;
    regs.r[13] = kArmData + 0xc0 - 4 * k;
    // Odd sets start with N, Z, C and V set, the others with all clear. The listed instructions
    // read no flags, so the results must not depend on it.
    regs.flags = k % 2 ? 0xf0000000 : 0;
    inputs.push_back(regs);
  }
  return inputs;
}

vector<uint8_t> data_bytes() {
  vector<uint8_t> bytes(kArmDataSize);
  // 37 is odd, so any 256 bytes in a row are all different, and a load from a wrong address shows.
  // Some have the top bit set: for k = 1 the ldrsb at r1 + 5 reads offset 73, where 73 * 37 + 11
  // leaves 152, and the sign has to be extended.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

string registers_text(const ArmRegs& regs) {
  std::ostringstream text;
  // The base is set back to decimal for each register number because std::hex stays in force. The
  // program counter and the flags are left out and so are not compared.
  for (int i = 0; i < 15; i++) text << " r" << std::dec << i << "=0x" << std::hex << regs.r[i];
  return text.str();
}

TEST(ArmInstructions, MatchTheEmulator) {
  asm_program_t* text_reader = zimro_trace_asmp_for_arch(bfd_arch_arm);
  vector<ArmRun> runs;
  vector<qev_block_t*> blocks;
  for (const InstructionCase& c : kInstructions) {
    blocks.push_back(lift_arm(c.word));
    // The reader is given only the slot address, not the word, so this has to follow the lift of
    // the same word, before the next one takes its place.
    EXPECT_STREQ(zimro_string_of_insn(text_reader, kArmSlot), c.text) << std::hex << c.word;
    for (const ArmRegs& in : register_inputs()) runs.push_back({c.word, in, data_bytes()});
  }
  // All runs go to the emulator in one call, and outcomes are matched to runs by position.
  const vector<ArmOutcome> emulated = run_emulated_arm(runs);
  ASSERT_EQ(emulated.size(), runs.size());
  for (size_t i = 0; i < runs.size(); i++) {
    // Each instruction was pushed with one run per register set, so dividing by the five sets
    // leads back to it: run 12 is instruction 2 with set 2. One lifted block is evaluated for all
    // its sets, and changing the order of the pushes above would break this.
    const InstructionCase& c = kInstructions[i / register_inputs().size()];
    const ArmOutcome lifted = run_lifted_arm(blocks[i / register_inputs().size()], runs[i]);
    EXPECT_EQ(registers_text(lifted.regs), registers_text(emulated[i].regs))
        << c.text << " from" << registers_text(runs[i].in);
    // The whole data area is compared, so a store that hits a wrong address fails as well as one
    // that is missing.
    EXPECT_EQ(lifted.memory, emulated[i].memory) << c.text << " from" << registers_text(runs[i].in);
  }
  zimro_close(text_reader);
}

}  // namespace
