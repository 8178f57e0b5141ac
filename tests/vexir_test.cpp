// The VEX driver: the arena copy of each superblock against the superblock VEX hands
// over, zero padding beyond the readable bytes, VEX's failures on single instructions and
// the ARM addresses it cannot decode from the bytes it is given.
#include "asm_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "ir_eval.h"
#include "subprocess.h"

namespace {

using zimro_test::fixture;
using zimro_test::captured_stderr;
using zimro_test::captured_stdout;
using zimro_test::listing;
using zimro_test::run_in_child;

// What a translation hands to the first instrumentation callback, seen by a callback of
// the test's own with the driver's settings.
struct Handover {
  // Text and not a pointer: VEX reuses the memory of its own superblock for the next translation,
  // so only the text can be kept for comparison.
  std::string vex_listing;
  IRSB* copy;
  std::string copy_listing;
};
Handover handover;

// VEX calls back with the stack aligned to 4 bytes only.
[[gnu::force_align_arg_pointer]] IRSB* record_handover(void*, IRSB* bb, const VexGuestLayout*, const VexGuestExtents*,
                      const VexArchInfo*, IRType, IRType) {
  handover.vex_listing = listing(bb);
  handover.copy = vx_dopyIRSB(bb);
  handover.copy_listing = listing(handover.copy);
  return bb;
}

// With chasing refused, VEX does not follow a jump or call to its target, which would lie outside
// the few bytes in the window.
Bool never_chase(void*, Addr) { return False; }
UInt no_self_check(void*, VexRegisterUpdates*, const VexGuestExtents*) { return 0; }

// Runs only VEX's front end; the host buffer is there to fill the arguments. The bytes must fit
// into the 64 of the window. The window may lie anywhere in memory, as VEX takes the instruction's
// address from addr.
Handover translate_with_own_callback(VexArch guest, const std::vector<unsigned char>& bytes,
                                     Addr addr) {
  static unsigned char window[64];
  // The window is static, so the tail of an earlier, longer instruction has to be cleared. Zeros
  // also match the padding that translate_insn gives, without which the listings of the same bytes
  // could differ.
  std::memset(window, 0, sizeof window);
  std::memcpy(window, bytes.data(), bytes.size());
  static VexGuestExtents extents;
  static UChar host_code[2000];
  static Int host_code_used;
  VexTranslateArgs args;
  std::memset(&args, 0, sizeof args);
  LibVEX_default_VexArchInfo(&args.archinfo_host);
  // The defaults leave the byte order unset, and VEX refuses to translate without one. The guest
  // description is copied after this so that it inherits the order.
  args.archinfo_host.endness = VexEndnessLE;
  args.archinfo_guest = args.archinfo_host;
  if (guest == VexArchARM)
    args.archinfo_guest.hwcaps =
        7 | VEX_HWCAPS_ARM_VFP | VEX_HWCAPS_ARM_VFP2 | VEX_HWCAPS_ARM_VFP3 | VEX_HWCAPS_ARM_NEON;
  args.arch_guest = guest;
  args.arch_host = VexArchX86;
  args.guest_bytes = window;
  args.guest_bytes_addr = addr;
  args.chase_into_ok = never_chase;
  args.guest_extents = &extents;
  args.host_bytes = host_code;
  args.host_bytes_size = sizeof host_code;
  args.host_bytes_used = &host_code_used;
  args.instrument1 = record_handover;
  args.needs_self_check = no_self_check;
  args.sigill_diag = True;
  args.disp_cp_chain_me_to_slowEP = args.disp_cp_chain_me_to_fastEP = args.disp_cp_xindir =
      args.disp_cp_xassisted = host_code;
  VexTranslateResult result;
  VexRegisterUpdates updates;
  // A result left from an earlier run would pass for this one. Once cleared, the copy stays null
  // if VEX does not call back, which the test asserts against.
  handover = {};
  LibVEX_FrontEnd(&args, &result, &updates);
  return handover;
}

struct InsnCase {
  const char* name;
  VexArch guest;
  std::vector<unsigned char> bytes;
  const char* shows;  // a piece of the listing that the instruction's kind of IR prints
};

// Between them the rows bring out many kinds of IR statement, expression and exit, so that the
// copy is tried on them. The text in shows guards the row: if VEX stopped producing that kind for
// the instruction, the test would fail rather than quietly cover less.
const InsnCase insn_cases[] = {
    {"add %ebx,%eax", VexArchX86, {0x01, 0xd8}, "Add32"},
    {"sub $0x10,%esp", VexArchX86, {0x83, 0xec, 0x10}, "Sub32"},
    {"jz", VexArchX86, {0x74, 0x05}, "if ("},
    {"jmp rel32", VexArchX86, {0xe9, 0x10, 0x00, 0x00, 0x00}, "exit-Boring"},
    {"call", VexArchX86, {0xe8, 0x00, 0x01, 0x00, 0x00}, "exit-Call"},
    {"ret", VexArchX86, {0xc3}, "exit-Return"},
    {"int $0x80", VexArchX86, {0xcd, 0x80}, "exit-Sys_int128"},
    {"cpuid", VexArchX86, {0x0f, 0xa2}, "GSPTR"},
    {"flds (%eax)", VexArchX86, {0xd9, 0x00}, "PUTI"},
    {"faddp", VexArchX86, {0xde, 0xc1}, "GETI"},
    {"fsqrt", VexArchX86, {0xd9, 0xfa}, "SqrtF64"},
    {"lock cmpxchg8b (%esi)", VexArchX86, {0xf0, 0x0f, 0xc7, 0x0e}, "CASle"},
    {"mov %fs:0x10,%eax", VexArchX86, {0x64, 0xa1, 0x10, 0x00, 0x00, 0x00}, "x86g_use_seg_selector"},
    {"mov %gs:(%eax),%ebx", VexArchX86, {0x65, 0x8b, 0x18}, "LDle:I32"},
    {"rep movsb", VexArchX86, {0xf3, 0xa4}, "STle"},
    {"shl %cl,%eax", VexArchX86, {0xd3, 0xe0}, "ITE("},
    {"div %ecx", VexArchX86, {0xf7, 0xf1}, "DivModU64to32"},
    {"jmp *table(,%eax,4)", VexArchX86, {0xff, 0x24, 0x85, 0x00, 0xa0, 0x04, 0x08}, "LDle:I32"},
    {"undecodable", VexArchX86, {0xff, 0xff}, "exit-NoDecode"},
    {"ud2", VexArchX86, {0x0f, 0x0b}, "exit-NoDecode"},
    {"ldreq r0,[r0,#4]", VexArchARM, {0x04, 0x00, 0x90, 0x05}, "if-strict"},
    {"streq r0,[r1]", VexArchARM, {0x00, 0x00, 0x81, 0x05}, "if ("},
    {"bl", VexArchARM, {0x05, 0x00, 0x00, 0xeb}, "exit-Call"},
    {"bx lr", VexArchARM, {0x1e, 0xff, 0x2f, 0xe1}, "exit-Return"},
    {"ldrex r0,[r1]", VexArchARM, {0x9f, 0x0f, 0x91, 0xe1}, "Linked"},
    {"strex r2,r0,[r1]", VexArchARM, {0x90, 0x2f, 0x81, 0xe1}, "Cond"},
    {"clrex", VexArchARM, {0x1f, 0xf0, 0x7f, 0xf5}, "CancelReservation"},
    {"dmb", VexArchARM, {0x5f, 0xf0, 0x7f, 0xf5}, "Fence"},
};

class VexDriver : public ::testing::Test {
 protected:
  // Runs once for the whole suite and before its first test; translate_with_own_callback calls VEX
  // directly and relies on it.
  static void SetUpTestSuite() { translate_init(); }
};

// The copies are listed a second time after all rows have been translated. A copy that still
// pointed into VEX's own memory would match at first and differ then, because later translations
// reuse that memory.
TEST_F(VexDriver, ArenaCopyListsLikeTheSuperblockVexHandsOverAndSurvivesLaterTranslations) {
  struct Kept {
    const char* name;
    IRSB* copy;
    std::string listing;
  };
  std::vector<Kept> kept;
  for (const InsnCase& c : insn_cases) {
    SCOPED_TRACE(c.name);
    Handover seen = translate_with_own_callback(c.guest, c.bytes, 0x8048000);
    ASSERT_NE(seen.copy, nullptr);
    EXPECT_EQ(seen.copy_listing, seen.vex_listing);
    EXPECT_NE(seen.vex_listing.find(c.shows), std::string::npos) << seen.vex_listing;

    IRSB* translated = translate_insn(c.guest, c.bytes.data(), 0x8048000, c.bytes.size());
    EXPECT_EQ(listing(translated), seen.vex_listing);
    kept.push_back({c.name, seen.copy, seen.copy_listing});
    kept.push_back({c.name, translated, seen.vex_listing});
  }
  for (const Kept& k : kept) EXPECT_EQ(listing(k.copy), k.listing) << k.name;
}

// VEX itself may be initialised only once in a process, so translate_init has to notice a second
// call. The fixture made the first.
TEST_F(VexDriver, SecondInitialisationChangesNothing) {
  unsigned char add[] = {0x01, 0xd8};
  std::string before = listing(translate_insn(VexArchX86, add, 0x1000, sizeof add));
  translate_init();
  EXPECT_EQ(listing(translate_insn(VexArchX86, add, 0x1000, sizeof add)), before);
}

TEST_F(VexDriver, SameBytesTwiceGiveTwoValidCopies) {
  unsigned char cmpxchg8b[] = {0xf0, 0x0f, 0xc7, 0x0e};
  IRSB* first = translate_insn(VexArchX86, cmpxchg8b, 0x1000, sizeof cmpxchg8b);
  IRSB* second = translate_insn(VexArchX86, cmpxchg8b, 0x1000, sizeof cmpxchg8b);
  EXPECT_NE(first, second);
  EXPECT_EQ(listing(first), listing(second));
  // Asks for the type through the first copy's own type environment after the second translation,
  // so the copied environment and the copied exit expression must still fit together.
  EXPECT_EQ(typeOfIRExpr(first->tyenv, first->next), Ity_I32);
}

TEST_F(VexDriver, VexSeesZerosBeyondTheReadableBytes) {
  // Bytes of an earlier, longer instruction must not show through.
  std::vector<unsigned char> long_insn = {0x81, 0x84, 0x88, 0x11, 0x22, 0x33, 0x44,
                                          0x55, 0x66, 0x77, 0x88};
  translate_insn(VexArchX86, long_insn.data(), 0x1000, long_insn.size());

  // Exactly as many bytes as are readable, so that a read beyond them is caught.
  std::unique_ptr<unsigned char[]> bad(new unsigned char[2]{0xff, 0xff});
  IRSB* undecodable = nullptr;
  std::string diagnostic =
      captured_stdout([&] { undecodable = translate_insn(VexArchX86, bad.get(), 0x1000, 2); });
  EXPECT_NE(diagnostic.find("vex x86->IR: unhandled instruction bytes: 0xFF 0xFF 0x0 0x0"),
            std::string::npos)
      << diagnostic;
  EXPECT_EQ(undecodable->jumpkind, Ijk_NoDecode);
}

TEST_F(VexDriver, EndlessPrefixesStayInsideTheBytesGivenToVex) {
  // VEX's x86 decoder reads prefix after prefix; it must meet zeros before the end of what
  // it is given.
  std::vector<unsigned char> prefixes(4096, 0x66);
  IRSB* bb = translate_insn(VexArchX86, prefixes.data(), 0x1000, prefixes.size());
  ASSERT_GT(bb->stmts_used, 0);
  EXPECT_EQ(bb->stmts[0]->tag, Ist_IMark);
  // 4096 readable bytes are offered, yet the mark may cover no more than 34, so the driver has to
  // cut long input and end it with zeros.
  EXPECT_LE(bb->stmts[0]->Ist.IMark.len, 34u);
}

// An instruction that runs past its bytes is not completed from what follows them: not
// from the zeros VEX is given, nor from the next section's bytes.
TEST_F(VexDriver, InstructionCutShortIsUndecodable) {
  std::unique_ptr<unsigned char[]> cut_mov(new unsigned char[2]{0xb8, 0x01});
  IRSB* bb = nullptr;
  std::string err = captured_stderr([&] { bb = translate_insn(VexArchX86, cut_mov.get(), 0x1000, 2); });
  EXPECT_EQ(bb->jumpkind, Ijk_NoDecode);
  EXPECT_EQ(err, "translate_insn: the instruction at 0x1000 runs past the 2 byte(s) it has; listed as undecodable\n");

  asm_program_t* prog = zimro_open_file(fixture("insn_mix").c_str());
  ASSERT_NE(prog, nullptr);
  bfd_vma mov = zimro_get_sec_startaddr(prog, ".cutcode") + 1;
  size_t readable = zimro_get_bytes_left(prog, mov);
  EXPECT_EQ(readable, 2u);
  err = captured_stderr([&] {
    bb = translate_insn(VexArchX86, zimro_get_ptr_to_instr(prog, mov), static_cast<unsigned int>(mov), readable);
  });
  EXPECT_EQ(bb->jumpkind, Ijk_NoDecode) << listing(bb);
  EXPECT_NE(err.find("runs past the 2 byte(s)"), std::string::npos) << err;
  zimro_close(prog);
}

TEST_F(VexDriver, EveryInstructionOfAnImageTranslates) {
  asm_program_t* prog = zimro_open_file(fixture("insn_mix").c_str());
  ASSERT_NE(prog, nullptr);
  for (section_t* s = prog->segs; s; s = s->next) {
    if (!s->is_code) continue;
    // Steps by the length from zimro_get_instr_length, not by the one in VEX's mark. The assertion
    // that it is positive keeps the walk from standing still.
    for (bfd_vma addr = s->start_addr; addr < s->end_addr;) {
      int length = zimro_get_instr_length(prog, addr);
      ASSERT_GT(length, 0);
      IRSB* bb = translate_insn(VexArchX86, zimro_get_ptr_to_instr(prog, addr),
                                static_cast<unsigned int>(addr), zimro_get_bytes_left(prog, addr));
      ASSERT_GT(bb->stmts_used, 0);
      EXPECT_EQ(bb->stmts[0]->tag, Ist_IMark);
      EXPECT_EQ(bb->stmts[0]->Ist.IMark.addr, addr);
      addr += length;
    }
  }
  zimro_close(prog);
}

// ---- VEX's failures on single instructions ----

// The lines of a listing that show the instruction's mark and the superblock's exit.
std::vector<std::string> mark_and_exit(const IRSB* bb) {
  std::vector<std::string> lines;
  std::string text = listing(bb);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Leading blanks are dropped so that lines compare alike whatever their indentation. A line
    // that matched holds other characters, so the search for the first of them finds one.
    if (line.find("IMark(") != std::string::npos || line.find("; exit-") != std::string::npos)
      lines.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return lines;
}

struct Translation {
  IRSB* bb;
  std::string out;  // standard output: VEX's text
  std::string err;  // standard error: the library's report
};

// The vector holds exactly the bytes given, so that a read beyond them is caught.
Translation translate_watched(VexArch guest, const std::vector<unsigned char>& bytes,
                              unsigned int addr) {
  Translation t{nullptr, "", ""};
  t.err = captured_stderr([&] {
    t.out = captured_stdout([&] { t.bb = translate_insn(guest, bytes.data(), addr, bytes.size()); });
  });
  return t;
}

// A word of each guest that VEX decodes, and one it reports as undecodable.
const std::vector<unsigned char> x86_add = {0x01, 0xd8};
const std::vector<unsigned char> x86_undecodable = {0xff, 0xff};
const std::vector<unsigned char> arm_add = {0x01, 0x00, 0x80, 0xe2};  // add r0, r0, #1
const std::vector<unsigned char> arm_undecodable = {0xf0, 0x00, 0xf0, 0xe7};

struct FailureCase {
  const char* name;
  VexArch guest;
  std::vector<unsigned char> bytes;
  const char* vex_says;  // a piece of VEX's message on standard output
};

// VEX does not report these as undecodable: it stops in an assertion or a panic instead. In jmpw,
// for example, the 0x66 prefix makes the operand size 2, and VEX insists on 4. The x86 rows are
// used again by the lifting test further down.
const FailureCase failure_cases[] = {
    {"jmpw", VexArchX86, {0x66, 0xe9, 0x00, 0x00}, "Assertion `sz == 4' failed"},
    {"leavew", VexArchX86, {0x66, 0xc9}, "Assertion `sz == 4' failed"},
    {"callw *%ax", VexArchX86, {0x66, 0xff, 0xd0}, "(dis_Grp5): Assertion"},
    {"callw *(%ebx)", VexArchX86, {0x66, 0xff, 0x13}, "(dis_Grp5): Assertion"},
    {"jmpw *%di", VexArchX86, {0x66, 0xff, 0xe7}, "(dis_Grp5): Assertion"},
    {"jmpw *0x10(%ebx)", VexArchX86, {0x66, 0xff, 0xa3, 0x10, 0, 0, 0}, "(dis_Grp5): Assertion"},
    {"mov %edi to segment register 6", VexArchX86, {0x8e, 0xf7}, "the `impossible' happened"},
    {"mov segment register 7 to memory", VexArchX86, {0x8c, 0x7e, 0x10}, "the `impossible' happened"},
    {"psrad $1 on memory", VexArchX86, {0x0f, 0x72, 0xa4, 0, 0, 0, 0, 0, 1}, "dis_MMX_shiftE_imm"},
    {"NEON q-register read", VexArchARM, {0x47, 0x40, 0x27, 0xf3}, "llGetQReg"},
    {"NEON q-register write", VexArchARM, {0x5a, 0x7e, 0x86, 0xf2}, "llPutQReg"},
    {"NEON d-register load", VexArchARM, {0x1e, 0xf2, 0xe2, 0xf4}, "llGetDRegI64"},
    {"store at a register-shifted register", VexArchARM, {0x40, 0x00, 0x81, 0x06},
     "mk_EA_reg_plusminus_shifted_reg"},
};

TEST_F(VexDriver, FailureOfVexEndsOnlyItsOwnTranslation) {
  const unsigned int addr = 0x8048000;
  for (const FailureCase& c : failure_cases) {
    SCOPED_TRACE(c.name);
    const bool x86 = c.guest == VexArchX86;
    const std::vector<unsigned char>& good = x86 ? x86_add : arm_add;
    // Taken before the failure and compared with the same translation after it, so that state the
    // failure left behind in VEX would show.
    const std::string good_listing = listing(translate_insn(c.guest, good.data(), addr, good.size()));
    // The reference is what VEX itself returns for undecodable bytes of the same guest at the same
    // address. It stays valid across the failing translation because it is a copy in the arena.
    const IRSB* own = translate_watched(c.guest, x86 ? x86_undecodable : arm_undecodable, addr).bb;

    Translation failed = translate_watched(c.guest, c.bytes, addr);
    EXPECT_NE(failed.out.find(c.vex_says), std::string::npos) << failed.out;
    EXPECT_EQ(failed.err,
              "translate_insn: VEX failed on the instruction at 0x8048000 (its message is on "
              "standard output); listed as undecodable\n");
    // VEX's own superblock for bytes it cannot decode, without its leftovers.
    EXPECT_EQ(failed.bb->jumpkind, Ijk_NoDecode);
    // The mark is the one statement left. Statements and temporaries that VEX had made before it
    // failed must be gone, hence also the empty type environment.
    EXPECT_EQ(failed.bb->stmts_used, 1);
    EXPECT_EQ(failed.bb->tyenv->types_used, 0);
    EXPECT_EQ(mark_and_exit(failed.bb), mark_and_exit(own));
    EXPECT_EQ(typeOfIRExpr(failed.bb->tyenv, failed.bb->next), Ity_I32);

    // VEX goes on as if nothing had happened.
    EXPECT_EQ(listing(translate_insn(c.guest, good.data(), addr, good.size())), good_listing);
  }
}

TEST_F(VexDriver, ArmCodeOffAMultipleOfFourIsNotGivenToVex) {
  for (unsigned int addr : {0x8001u, 0x8002u, 0x8003u}) {
    SCOPED_TRACE(addr);
    // The word is a valid instruction, so the address alone is the reason for the refusal. In ARM
    // state instructions lie at multiples of 4, and VEX takes a set lowest bit of the address as a
    // sign of Thumb code.
    Translation t = translate_watched(VexArchARM, {0x01, 0x00, 0xa0, 0xe1}, addr);  // mov r0, r1
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "translate_insn: ARM instruction at 0x%x not translated: not at a multiple of "
                  "4; listed as undecodable\n",
                  addr);
    EXPECT_EQ(t.err, expected);
    // VEX was not asked, so it printed nothing; the report on standard error is the only output.
    EXPECT_EQ(t.out, "");
    // The address is rounded down, 0x8003 to 0x8000, so that VEX is given this one. Only the
    // offset of the instruction pointer is taken from the result.
    const IRSB* own = translate_watched(VexArchARM, arm_undecodable, addr & ~3u).bb;
    char mark[64], exit[64];
    std::snprintf(mark, sizeof mark, "------ IMark(0x%X, 0, 0) ------", addr);
    // The exit goes to the refused address itself, neither rounded down nor moved on to the next
    // instruction.
    std::snprintf(exit, sizeof exit, "PUT(68) = 0x%X:I32; exit-NoDecode", addr);
    EXPECT_EQ(mark_and_exit(t.bb), (std::vector<std::string>{mark, exit}));
    EXPECT_EQ(t.bb->offsIP, own->offsIP);
  }
}

// Instructions lifted after each recovered failure still compute what the CPU computes.
TEST(VexFailure, LiftedInstructionsAfterARecoveredFailureMatchTheCpu) {
  using namespace zimro_test;
  struct After {
    std::vector<uint8_t> insn;
    // The mask for the flags the CPU defines after the instruction. The others are cleared on both
    // sides, since the lifted code and the CPU may differ there.
    uint32_t defined_flags;
  };
  const After after[] = {
      {{0x01, 0xc8}, kStatusFlags},                // add %ecx,%eax
      {{0xd3, 0xe0}, kStatusFlags & ~0x810u},      // shl %cl,%eax: AF, and OF past a count of 1
      {{0x0f, 0xaf, 0xc1}, 0x801u},                // imul %ecx,%eax: CF and OF
  };
  const X86Regs inputs[] = {{0x7fffffff, 1, 0, 0, 0, 0, 0, 0, 0x2},
                            {0x80000001, 31, 0, 0, 0, 0, 0, 0, 0x8d7},
                            {0x12345678, 0x9abcdef0, 0, 0, 0, 0, 0, 0, 0x3}};
  for (const FailureCase& c : failure_cases) {
    if (c.guest != VexArchX86) continue;
    SCOPED_TRACE(c.name);
    qev_block_t* failed = nullptr;
    captured_stdout([&] { captured_stderr([&] { failed = lift_x86(c.bytes); }); });
    std::vector<std::string> texts;
    for (Stmt* s : *failed->qev_ir) texts.push_back(s->tostring());
    // A failed instruction lifts to its label and one special statement, so nothing of the
    // half-made translation reaches the lifted code.
    EXPECT_EQ(texts, (std::vector<std::string>{"label pc_0x8048000:", "special(\"VEX decode error\");"}));
    for (const After& a : after) {
      qev_block_t* block = lift_x86(a.insn);
      for (X86Regs in : inputs) {
        Scratch scratch{};
        // The stack pointer must point into memory that belongs to the test, so the zero from the
        // inputs is replaced. Both runs get the same value, which keeps their results comparable.
        in.esp = scratch.address(256);
        X86Regs l = run_lifted_on({block}, in, scratch).regs;
        X86Regs n = run_native_on({a.insn}, in, scratch).regs;
        EXPECT_EQ((std::vector<uint32_t>{l.eax, l.ecx, l.eflags & a.defined_flags}),
                  (std::vector<uint32_t>{n.eax, n.ecx, n.eflags & a.defined_flags}))
            << std::hex << "opcode 0x" << int(a.insn[0]) << " eax=0x" << in.eax << " ecx=0x" << in.ecx;
      }
    }
  }
}

TEST(VexFailure, VexMessageSurvivesAPipeBeforeTheAbort) {
  // The abort would take the test program with it, so it happens in a child. Output to a pipe is
  // fully buffered by the C library, and abort need not flush it: the message arrives only if it
  // is flushed beforehand.
  zimro_test::ChildResult child = run_in_child([] {
    translate_init();
    unsigned char add[] = {0x01, 0xd8};
    translate_insn(VexArch_INVALID, add, 0x1000, sizeof add);
  });
  // A guest VEX is not set up for fails every translation: the run cannot go on.
  EXPECT_EQ(child.signal, SIGABRT);
  // VEX's own assertion about the guest it was given.
  EXPECT_NE(child.out.find("vex: priv/main_main.c"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("Assertion"), std::string::npos) << child.out;
}

}  // namespace
