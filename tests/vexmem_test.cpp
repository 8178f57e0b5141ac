// The IR arena: its bound, its reuse, and the deep copy of every kind of VEX IR,
// including the impossible cases that end the process.
#include "asm_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "subprocess.h"

namespace {

using zimro_test::captured_stdout;
using zimro_test::listing;
using zimro_test::run_in_child;

// Gives the whole text a panic leaves on standard output, leading newline included. Callers
// compare it for equality, so anything the child printed earlier has to be put in front of it.
std::string impossible(const std::string& text) {
  return "\nlibzimro-vex: the `impossible' happened:\n   " + text + "\n";
}

// 268435456 bytes. The size is spelled out again in the expected messages, as "256 MiB" in
// full_after and as (1 << 28) in the bound's condition, so all three must change together.
const Int arena_size = 1 << 28;

void helper_stand_in() {}
// The callee checks reject a null address, so the IR needs a real one. The tests here compare this
// address but do not call through it.
void* helper_address() { return reinterpret_cast<void*>(&helper_stand_in); }

IRExpr* u32(UInt value) { return IRExpr_Const(IRConst_U32(value)); }
IRExpr* rd(IRTemp t) { return IRExpr_RdTmp(t); }

// A superblock with every statement and expression kind, built with VEX's constructors
// (VEX's x86 front end never makes some of them). The type environment keeps spare slots.
IRSB* every_kind_superblock() {
  IRSB* bb = emptyIRSB();
  IRTemp t = newIRTemp(bb->tyenv, Ity_I32);
  IRTemp loaded = newIRTemp(bb->tyenv, Ity_I32);
  IRTemp guard = newIRTemp(bb->tyenv, Ity_I1);
  IRTemp fp = newIRTemp(bb->tyenv, Ity_F64);
  IRTemp vec = newIRTemp(bb->tyenv, Ity_V128);
  IRTemp old_lo = newIRTemp(bb->tyenv, Ity_I32);
  IRTemp old_hi = newIRTemp(bb->tyenv, Ity_I32);
  auto add = [bb](IRStmt* s) { addStmtToIRSB(bb, s); };

  add(IRStmt_NoOp());
  add(IRStmt_IMark(0x1000, 4, 1));
  add(IRStmt_NoOp());
  add(IRStmt_AbiHint(rd(t), 128, u32(0x1004)));
  add(IRStmt_WrTmp(t, IRExpr_Get(8, Ity_I32)));
  add(IRStmt_Put(12, IRExpr_Binop(Iop_Add32, rd(t), IRExpr_Unop(Iop_Not32, rd(t)))));
  add(IRStmt_WrTmp(guard, IRExpr_Binop(Iop_CmpEQ32, rd(t), u32(0))));
  add(IRStmt_WrTmp(fp, IRExpr_Qop(Iop_MAddF64, u32(0), IRExpr_Const(IRConst_F64(1.5)),
                                  IRExpr_Const(IRConst_F64i(0x3ff0000000000000ULL)),
                                  IRExpr_Triop(Iop_AddF64, u32(0), IRExpr_Const(IRConst_F32(2.0f)),
                                               IRExpr_Const(IRConst_F32i(7))))));
  // Eight F64 elements from offset 72 cover bytes 72 to 135, so the I8 array read by the next
  // statement starts right behind them at 136.
  add(IRStmt_PutI(mkIRPutI(mkIRRegArray(72, Ity_F64, 8), rd(t), -1, rd(fp))));
  add(IRStmt_Put(16, IRExpr_GetI(mkIRRegArray(136, Ity_I8, 8), rd(t), 3)));
  add(IRStmt_Store(Iend_LE, rd(t), IRExpr_Load(Iend_BE, Ity_I16, rd(t))));
  add(IRStmt_StoreG(Iend_LE, rd(t), IRExpr_Const(IRConst_U8(0x7f)), rd(guard)));
  add(IRStmt_LoadG(Iend_LE, ILGop_16Sto32, loaded, rd(t), u32(5), rd(guard)));
  // A single compare-and-swap: the high old temporary is IRTemp_INVALID and both high operands are
  // null, so the copy has to cope with absent expressions. The next statement is the double form,
  // with all of them present.
  add(IRStmt_CAS(mkIRCAS(IRTemp_INVALID, old_lo, Iend_LE, rd(t), nullptr, u32(1), nullptr, u32(2))));
  add(IRStmt_CAS(mkIRCAS(old_hi, old_lo, Iend_LE, rd(t), u32(3), u32(4), u32(5), u32(6))));
  // Null store data makes this a load-linked, whose result is the loaded I32. With data, as in the
  // next statement, it is a store-conditional, whose result is a one-bit success flag; hence the
  // I1 temporary there.
  add(IRStmt_LLSC(Iend_LE, loaded, rd(t), nullptr));
  add(IRStmt_LLSC(Iend_BE, guard, rd(t), IRExpr_Const(IRConst_U16(0xbeef))));
  add(IRStmt_WrTmp(loaded,
                   IRExpr_ITE(rd(guard),
                              IRExpr_CCall(mkIRCallee(2, "clean_stand_in", helper_address()),
                                           Ity_I32, mkIRExprVec_2(rd(t), u32(9))),
                              IRExpr_Unop(Iop_64to32, IRExpr_Const(IRConst_U64(1ULL << 40))))));
  // The result is a V128, which a helper returns through memory, so the argument list must carry
  // the VECRET marker. GSPTR stands for the guest state pointer; both are expression kinds that
  // belong only in helper arguments.
  IRDirty* dirty = unsafeIRDirty_1_N(vec, 0, "dirty_stand_in", helper_address(),
                                     mkIRExprVec_3(IRExpr_VECRET(), IRExpr_GSPTR(), rd(t)));
  dirty->guard = rd(guard);
  dirty->mFx = Ifx_Read;
  dirty->mAddr = rd(t);
  dirty->mSize = 16;
  dirty->nFxState = 2;
  // Offset 160, size 16, then 3 further repeats 32 bytes apart: the blocks start at 160, 192, 224
  // and 256. The second effect is a single block, so its repeat fields are zero.
  dirty->fxState[0] = {Ifx_Read, 160, 16, 3, 32};
  dirty->fxState[1] = {Ifx_Write, 8, 4, 0, 0};
  add(IRStmt_Dirty(dirty));
  add(IRStmt_MBE(Imbe_Fence));
  add(IRStmt_MBE(Imbe_CancelReservation));
  add(IRStmt_Put(20, IRExpr_Unop(Iop_V128to32, IRExpr_Const(IRConst_V128(0x00ff)))));
  add(IRStmt_Put(24, IRExpr_Unop(Iop_1Uto32, IRExpr_Const(IRConst_U1(True)))));
  add(IRStmt_Exit(rd(guard), Ijk_SigSEGV, IRConst_U32(0x2000), 68));
  // emptyIRSB leaves the block without a next expression, so the block end is filled in by hand
  // here.
  bb->next = u32(0x1004);
  bb->jumpkind = Ijk_Call;
  bb->offsIP = 68;
  return bb;
}

// Finds the nth statement of a kind, counting from zero. nth drops only on a matching tag, because
// && stops early: with nth 1 the first match fails the test and leaves 0, and the second is
// returned. The result is null when there are too few matches, and some callers dereference it
// unchecked.
IRStmt* statement_of_kind(const IRSB* bb, IRStmtTag tag, int nth = 0) {
  for (Int i = 0; i < bb->stmts_used; ++i)
    if (bb->stmts[i]->tag == tag && nth-- == 0) return bb->stmts[i];
  return nullptr;
}

class ArenaCopy : public ::testing::Test {
 protected:
  // Runs once, in the test process itself, before the first ArenaCopy test. The tests that work in
  // a child and build or translate IR call translate_init there themselves.
  static void SetUpTestSuite() { translate_init(); }
};

TEST_F(ArenaCopy, EveryKindListsLikeItsSource) {
  IRSB* source = every_kind_superblock();
  // Taken as a string before the copy is made, so it stays valid for the last check, when the
  // source's own storage may have been overwritten.
  std::string expected = listing(source);
  IRSB* copy = vx_dopyIRSB(source);
  EXPECT_EQ(listing(copy), expected);

  // Makes sure there really are spare type slots; without them the size comparison below could not
  // tell a kept capacity from a trimmed one. The statement array is the opposite case: its copy is
  // sized to the statements in use.
  EXPECT_GT(source->tyenv->types_size, source->tyenv->types_used);
  EXPECT_EQ(copy->tyenv->types_size, source->tyenv->types_size);
  EXPECT_EQ(copy->tyenv->types_used, source->tyenv->types_used);
  EXPECT_NE(copy->tyenv->types, source->tyenv->types);
  EXPECT_EQ(copy->stmts_size, source->stmts_used);
  EXPECT_EQ(copy->offsIP, 68);
  EXPECT_EQ(typeOfIRExpr(copy->tyenv, copy->next), Ity_I32);

  // Both NoOps are the one shared statement; the two bus events are two statements.
  EXPECT_EQ(statement_of_kind(copy, Ist_NoOp, 0), statement_of_kind(copy, Ist_NoOp, 1));
  IRStmt* fence = statement_of_kind(copy, Ist_MBE, 0);
  IRStmt* cancel = statement_of_kind(copy, Ist_MBE, 1);
  ASSERT_TRUE(fence && cancel);
  EXPECT_EQ(fence->Ist.MBE.event, Imbe_Fence);
  EXPECT_EQ(cancel->Ist.MBE.event, Imbe_CancelReservation);

  IRDirty* dirty = statement_of_kind(copy, Ist_Dirty)->Ist.Dirty.details;
  IRDirty* source_dirty = statement_of_kind(source, Ist_Dirty)->Ist.Dirty.details;
  EXPECT_NE(dirty, source_dirty);
  // Pointer comparisons: the copied callee keeps the same name string and helper address, although
  // the dirty call's details around it are a new object.
  EXPECT_EQ(dirty->cee->name, source_dirty->cee->name);
  EXPECT_EQ(dirty->cee->addr, source_dirty->cee->addr);
  EXPECT_EQ(dirty->fxState[0].nRepeats, 3);
  EXPECT_EQ(dirty->fxState[0].repeatLen, 32);
  EXPECT_EQ(dirty->args[0]->tag, Iex_VECRET);
  EXPECT_EQ(dirty->args[1]->tag, Iex_GSPTR);
  // VEX argument vectors end in a null pointer. With three arguments the terminator is at index 3
  // and has to be copied too.
  EXPECT_EQ(dirty->args[3], nullptr);
  EXPECT_EQ(statement_of_kind(copy, Ist_Exit)->Ist.Exit.offsIP, 68);

  // A later copy of other IR, after VEX has reused its storage, leaves this one alone.
  unsigned char clrex[] = {0x1f, 0xf0, 0x7f, 0xf5};
  translate_insn(VexArchARM, clrex, 0x1000, sizeof clrex);
  EXPECT_EQ(listing(copy), expected);
}

// The first request after vx_FreeAll reveals the arena's start. The 1000 bytes then move the free
// position on, so getting the same address again shows that it was reset.
TEST_F(ArenaCopy, ArenaIsReusedFromItsStartAfterFreeAll) {
  vx_FreeAll();
  void* start = vx_Alloc(8);
  vx_Alloc(1000);
  vx_FreeAll();
  EXPECT_EQ(vx_Alloc(8), start);
  // Releases the 8 bytes just handed out; otherwise the superblock below could not begin at the
  // start. Its equality with start also shows that the superblock itself is the first thing a
  // translation places in the arena.
  vx_FreeAll();
  unsigned char add[] = {0x01, 0xd8};
  EXPECT_EQ(static_cast<void*>(translate_insn(VexArchX86, add, 0x1000, sizeof add)), start);
}

// The input is either empty or a name that already ends in ": ". The number is of translations
// since the arena was last emptied, not since the process began.
std::string full_after(const std::string& input, int translated) {
  return "vx_Alloc: " + input +
         "too many instructions for one run: the VEX IR arena (256 MiB) is full after translating " +
         std::to_string(translated) + " of them\n";
}

struct BoundCase {
  const char* name;
  std::function<void()> body;
  // What the body prints before the panic text; empty if it prints nothing.
  std::string out;
  std::string err;  // the line that says why the run ends
};

// The bound is strict: the free position after a request must stay below the end. From an empty
// arena a request of 268435456 bytes lands on the end and is refused, while 268435455 fits and
// leaves no room for even one more byte.
TEST(ArenaBound, RequestReachingTheEndIsRefused) {
  unsigned char add[] = {0x01, 0xd8};
  const BoundCase cases[] = {
      {"ending exactly at the end", [] { vx_Alloc(arena_size); }, "",
       full_after("", 0)},
      {"one byte less, then one more",
       [] {
         vx_FreeAll();
         void* start = vx_Alloc(8);
         vx_FreeAll();
         // Comparing with start shows that the large block was served from the beginning of the
         // arena, not merely that some pointer came back.
         std::printf("%s\n", vx_Alloc(arena_size - 1) == start ? "handed out" : "elsewhere");
         vx_Alloc(1);
       },
       "handed out\n",
       full_after("", 0)},
      {"after translations of a named input",
       [&add] {
         translate_init();
         vx_set_input_name("big.exe");
         for (int i = 0; i < 3; ++i) translate_insn(VexArchX86, add, 0x1000, sizeof add);
         // The translations already occupy part of the arena, so a full-size request must fail and
         // report the three of them.
         vx_Alloc(arena_size);
       },
       "",
       full_after("big.exe: ", 3)},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    zimro_test::ChildResult child = run_in_child([&c] {
      vx_FreeAll();
      c.body();
      // Reached only if the body was not refused; the extra line would then break the exact
      // comparison of standard output.
      std::printf("returned\n");
    });
    EXPECT_EQ(child.out, c.out + impossible("next_free < huge_block + (1 << 28)"));
    EXPECT_EQ(child.err, c.err);
    // A full arena ends the process by a plain exit with 255 and no signal, unlike a failed
    // assertion, which ends it with SIGABRT.
    EXPECT_EQ(child.exit_status, 255);
    EXPECT_EQ(child.signal, 0);
  }
}

// Two translations run, but the arena is emptied between them, so the message must count 1.
TEST(ArenaBound, EmptyingTheArenaStartsTheCountAfresh) {
  zimro_test::ChildResult child = run_in_child([] {
    translate_init();
    unsigned char add[] = {0x01, 0xd8};
    translate_insn(VexArchX86, add, 0x1000, sizeof add);
    vx_FreeAll();
    translate_insn(VexArchX86, add, 0x1000, sizeof add);
    vx_Alloc(arena_size);
  });
  EXPECT_EQ(child.err, full_after("", 1));
  EXPECT_EQ(child.exit_status, 255);
}

TEST(ArenaBound, EmptyRequestIsABrokenInvariant) {
  zimro_test::ChildResult child = run_in_child([] { vx_Alloc(0); });
  EXPECT_EQ(child.signal, SIGABRT);
  // Searches for the condition alone, since the rest of an assertion message depends on where it
  // was raised.
  EXPECT_NE(child.err.find("nbytes > 0"), std::string::npos) << child.err;
}

// One statement that breaks the copy, in a superblock that is otherwise sound.
struct BrokenCase {
  const char* name;
  // A factory, not a ready statement: it is called inside the child after translate_init, so the
  // broken IR is built in the process that copies it.
  std::function<IRStmt*()> statement;
  std::string panic;      // the impossible case on standard output, or
  std::string assertion;  // the broken rule on standard error
};

IRSB* superblock_with(IRStmt* statement) {
  IRSB* bb = emptyIRSB();
  // Declares temporary 0 as I32, the one that the cases write to by its bare number.
  newIRTemp(bb->tyenv, Ity_I32);
  addStmtToIRSB(bb, IRStmt_IMark(0x1000, 1, 0));
  addStmtToIRSB(bb, statement);
  bb->next = u32(0x1001);
  bb->jumpkind = Ijk_Boring;
  bb->offsIP = 68;
  return bb;
}

// Builds a valid callee first and damages it afterwards, because mkIRCallee checks the same rules
// and would stop before the copy was reached.
IRStmt* clean_call_with(const std::function<void(IRCallee*)>& spoil) {
  IRCallee* callee = mkIRCallee(1, "clean_stand_in", helper_address());
  spoil(callee);
  return IRStmt_WrTmp(0, IRExpr_CCall(callee, Ity_I32, mkIRExprVec_1(u32(1))));
}

// Same order as for callees: the array is valid when built and spoiled before the copy. The cases
// step just past a limit, with base 10001 against 10000 and 501 elements against 500, or use the
// forbidden I1 element type.
IRStmt* geti_with(const std::function<void(IRRegArray*)>& spoil) {
  IRRegArray* array = mkIRRegArray(72, Ity_F64, 8);
  spoil(array);
  return IRStmt_Put(8, IRExpr_GetI(array, u32(0), 0));
}

TEST(ArenaCopyFailure, ImpossibleCasesAndBrokenRulesEndTheProcess) {
  const IREndness no_endness = static_cast<IREndness>(0x1234);
  const BrokenCase cases[] = {
      {"binder", [] { return IRStmt_WrTmp(0, IRExpr_Binder(1)); },
       "vx_dopyIRExpr: case Iex_Binder (this should not be seen outside VEX)", ""},
      {"unknown expression",
       [] {
         IRExpr* e = IRExpr_Get(8, Ity_I32);
         e->tag = static_cast<IRExprTag>(0x1234);
         return IRStmt_Put(8, e);
       },
       "vx_dopyIRExpr", ""},
      {"unknown statement",
       [] {
         IRStmt* s = IRStmt_Put(8, u32(1));
         s->tag = static_cast<IRStmtTag>(0x1234);
         return s;
       },
       "vx_dopyIRStmt", ""},
      {"unknown bus event",
       [] {
         // The tag stays Ist_MBE and only the event is unknown, so the copy fails one level deeper
         // than for an unknown statement, yet with the same panic text.
         IRStmt* s = IRStmt_MBE(Imbe_Fence);
         s->Ist.MBE.event = static_cast<IRMBusEvent>(0x1234);
         return s;
       },
       "vx_dopyIRStmt", ""},
      {"store endness",
       [=] {
         IRStmt* s = IRStmt_Store(Iend_LE, u32(0), u32(1));
         s->Ist.Store.end = no_endness;
         return s;
       },
       "", "end == Iend_LE || end == Iend_BE"},
      {"load endness",
       [=] {
         IRExpr* e = IRExpr_Load(Iend_LE, Ity_I32, u32(0));
         e->Iex.Load.end = no_endness;
         return IRStmt_Put(8, e);
       },
       "", "end == Iend_LE || end == Iend_BE"},
      {"regparms", [] { return clean_call_with([](IRCallee* c) { c->regparms = 4; }); }, "",
       "regparms >= 0 && regparms <= 3"},
      {"callee name", [] { return clean_call_with([](IRCallee* c) { c->name = nullptr; }); }, "",
       "name != ((void *)0)"},
      {"callee address", [] { return clean_call_with([](IRCallee* c) { c->addr = nullptr; }); },
       "", "addr != 0"},
      {"array base", [] { return geti_with([](IRRegArray* a) { a->base = 10001; }); }, "",
       "!(arr->base < 0 || arr->base > 10000 )"},
      {"array element type", [] { return geti_with([](IRRegArray* a) { a->elemTy = Ity_I1; }); },
       "", "!(arr->elemTy == Ity_I1)"},
      {"array length", [] { return geti_with([](IRRegArray* a) { a->nElems = 501; }); }, "",
       "!(arr->nElems <= 0 || arr->nElems > 500 )"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    zimro_test::ChildResult child = run_in_child([&c] {
      translate_init();
      vx_dopyIRSB(superblock_with(c.statement()));
      std::printf("copied\n");
    });
    // Each case fills exactly one of the two texts, and that decides the expected ending: a panic
    // with exit status 255, or an assertion with SIGABRT. A case with both empty would be checked
    // as an assertion.
    if (!c.panic.empty()) {
      EXPECT_EQ(child.out, impossible(c.panic));
      EXPECT_EQ(child.exit_status, 255);
    } else {
      EXPECT_EQ(child.signal, SIGABRT);
      EXPECT_NE(child.err.find("Assertion `" + c.assertion + "' failed"), std::string::npos)
          << child.err;
    }
  }
}

}  // namespace
