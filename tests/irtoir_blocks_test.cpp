// Block drivers over a program image, and block lifting: markers for calls, returns and
// system calls, the deletion of flag-thunk copies, and the statement numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "irtoir-internal.h"
#include "subprocess.h"

using std::string;
using std::vector;

namespace {

// The fixture's layout: .text, then .second, then .cut, whose one byte starts an
// instruction that runs past the end of the section.
constexpr address_t kText = 0x8049000;
// The addresses follow the instruction lengths: the call at 0x8049007 takes 5 bytes, the system
// call at 0x804900c takes 2, and the one-byte return at 0x804900e ends .text. The range tests do
// arithmetic on these constants, so a change to the fixture's code has to be matched here.
constexpr address_t kCall = 0x8049007, kSyscall = 0x804900c, kRet = 0x804900e;
constexpr address_t kSecond = 0x804900f, kJz = 0x8049011, kCut = 0x8049014;
constexpr address_t kEnd = 0x8049015;

vector<string> texts_of(const qev_block_t* block) {
  vector<string> lines;
  for (Stmt* st : *block->qev_ir) lines.push_back(st->tostring());
  return lines;
}

vector<address_t> addresses_of(const qev_blocks_t& blocks) {
  vector<address_t> addrs;
  for (const qev_block_t* b : blocks) addrs.push_back(b->inst);
  return addrs;
}

// The addresses of the instructions that objdump lists, section by section in file order:
// its instruction lines are blanks, the address in hex, a colon and a tab.
vector<address_t> objdump_addresses(const string& path) {
  zimro_test::ChildResult r = zimro_test::run_program({"/usr/bin/objdump", "-d", path});
  vector<address_t> addrs;
  std::istringstream lines(r.out);
  for (string line; std::getline(lines, line);) {
    // Symbol headings start in column 0 and are dropped by start == 0. The hex check further down
    // keeps std::stoull from throwing on other indented text that holds a colon and a tab.
    size_t start = line.find_first_not_of(' ');
    size_t colon = line.find(":\t");
    if (start == 0 || start == string::npos || colon == string::npos || colon <= start) continue;
    string digits = line.substr(start, colon - start);
    if (digits.find_first_not_of("0123456789abcdef") == string::npos)
      addrs.push_back(std::stoull(digits, nullptr, 16));
  }
  return addrs;
}

// The text with the number of every fresh label ("L_" and digits) left out.
string without_label_numbers(const string& text) {
  string out;
  // For "label L_12:" the loop copies up to "L", adds "_", skips "12" and steps back one, so that
  // the loop's own increment lands on ":". The result is "label L_:".
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    if (text.compare(i, 2, "L_") == 0) {
      out += '_';
      i += 2;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
      i--;
    }
  }
  return out;
}

// The statement and expression tags are tested before each static_cast, which checks nothing
// itself. The match is on "CC_" anywhere in the temporary's name.
bool copies_a_thunk_variable(Stmt* st) {
  if (st->stmt_type != MOVE) return false;
  Exp* rhs = static_cast<Move*>(st)->rhs;
  return rhs->exp_type == TEMP && static_cast<Temp*>(rhs)->name.find("CC_") != string::npos;
}

// The image, the trace program and VEX's set-up are shared by the whole suite, while the two
// lifting switches are globals that single tests flip.
class Blocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path = new string(zimro_test::fixture("irtoir_sections"));
    image = zimro_open_file(path->c_str());
    ASSERT_NE(image, nullptr);
    trace = zimro_trace_asmp_for_arch(bfd_arch_i386);
    translate_init();
  }
  // Runs after a failed assertion too, so a test that leaves early can't hand its switches to the
  // next one.
  void TearDown() override {
    use_eflags_thunks = false;
    translate_calls_and_returns = false;
  }

  // The lifted block of one instruction of the fixture.
  static qev_block_t* lifted(address_t inst) {
    // Lifting has two stages: the first fills vex_ir, the second reads it and fills qev_ir. The
    // switches must be set before this call.
    qev_block_t* block = generate_vex_ir(image, inst);
    generate_qev_ir_block(image, block);
    return block;
  }

  // A block for instruction bytes given as a trace gives them.
  static qev_block_t* block_of(const vector<uint8_t>& bytes, address_t addr) {
    // The bytes are registered under addr as well as given to the translator, and qev_ir stays
    // null until the test lifts the block with `trace`.
    set_trace_bytes(bytes.data(), bytes.size(), addr);
    return new qev_block_t{addr, translate_insn(VexArchX86, bytes.data(), addr, bytes.size()),
                           nullptr};
  }

  static string* path;
  static asm_program_t* image;
  static asm_program_t* trace;
};

string* Blocks::path;
asm_program_t* Blocks::image;
asm_program_t* Blocks::trace;

// ---------------------------------------------------------------------------------------
// Block drivers

TEST_F(Blocks, ImageGivesEveryInstructionOfEveryCodeSectionInOrder) {
  qev_blocks_t blocks = generate_vex_ir(image);
  // Comparing whole vectors checks order as well as membership, with objdump as an independent
  // reference.
  EXPECT_EQ(addresses_of(blocks), objdump_addresses(*path));
  for (const qev_block_t* b : blocks) {
    EXPECT_NE(b->vex_ir, nullptr);
    EXPECT_EQ(b->qev_ir, nullptr);
  }
}

TEST_F(Blocks, CodeSectionWithoutContentsIsNotWalked) {
  const string nobits = zimro_test::fixture("nobits_code");
  asm_program_t* prog = zimro_open_file(nobits.c_str());
  ASSERT_NE(prog, nullptr);
  // The literal list guards against an empty walk agreeing with an empty objdump listing.
  EXPECT_EQ(addresses_of(generate_vex_ir(prog)), (vector<address_t>{kText, kText + 1, kText + 3}));
  EXPECT_EQ(addresses_of(generate_vex_ir(prog)), objdump_addresses(nobits));
  zimro_close(prog);
}

TEST_F(Blocks, RangesByTheirBounds) {
  struct Range {
    address_t start, end;
    vector<address_t> blocks;
  };
  // The end bound is exclusive and applies to where an instruction starts: kText + 5 leaves out
  // the second instruction, which starts there, and kText + 6 takes it in. An empty or reversed
  // range gives no blocks.
  const Range ranges[] = {
      {kText, kText + 1, {kText}},             // ends inside the first instruction
      {kText, kText + 5, {kText}},
      {kText, kText + 6, {kText, kText + 5}},
      {kRet, kJz, {kRet, kSecond}},            // across the border of two sections
      {kText, kText, {}},
      {kText + 1, kText, {}},
  };
  for (const Range& r : ranges)
    EXPECT_EQ(addresses_of(generate_vex_ir(image, r.start, r.end)), r.blocks)
        << std::hex << r.start << ".." << r.end;
}

TEST_F(Blocks, RangeStopsWhereNoInstructionLengthCanBeHad) {
  testing::internal::CaptureStderr();
  // The walk goes 0x8049011, 0x8049013, 0x8049014, then steps one byte to 0x8049015, which lies in
  // no section. The blocks found before that point are still returned.
  qev_blocks_t blocks = generate_vex_ir(image, kJz, kEnd + 0x10);
  string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(addresses_of(blocks), (vector<address_t>{kJz, kJz + 2, kCut}));
  EXPECT_NE(err.find("get_ptr_to_instr: Segment for 8049015 not found\n"), string::npos) << err;
  EXPECT_NE(err.find("generate_vex_ir: instruction at 8049015 has length -1; range stopped\n"),
            string::npos)
      << err;
}

TEST_F(Blocks, AddressInNoSectionGivesNoBlock) {
  testing::internal::CaptureStderr();
  // The single-address form reports failure as a null block, the range form below as an empty
  // list.
  EXPECT_EQ(generate_vex_ir(image, address_t{0x10}), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_ptr_to_instr: Segment for 10 not found\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generate_vex_ir(image, 0x10, 0x20).empty());
  string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("generate_vex_ir: instruction at 10 has length"), string::npos) << err;
}

// cut_tails: code sections that each end inside an instruction, which libopcodes lists
// as ".byte" and VEX would complete from zeros. Such a block is undecodable: it writes
// nothing and jumps nowhere, and standard error names its address.
TEST(CutInstructions, AtTheEndOfTheirSectionAreUndecodable) {
  asm_program_t* prog = zimro_open_file(zimro_test::fixture("cut_tails").c_str());
  ASSERT_NE(prog, nullptr);
  qev_blocks_t blocks;
  const string err = zimro_test::captured_stderr([&] { blocks = generate_qev_ir(prog, generate_vex_ir(prog)); });
  std::set<string> tails;
  for (const qev_block_t* block : blocks) {
    if (string(block->asm_text).rfind(".byte", 0) != 0) continue;
    char label[32], report[96];
    std::snprintf(label, sizeof label, "label pc_0x%llx:", static_cast<unsigned long long>(block->inst));
    std::snprintf(report, sizeof report, "translate_insn: the instruction at 0x%llx runs past",
                  static_cast<unsigned long long>(block->inst));
    EXPECT_EQ(texts_of(block), (vector<string>{label, "special(\"VEX decode error\");"}));
    EXPECT_NE(err.find(report), string::npos) << err;
    tails.insert(zimro_get_section_of(prog, block->inst)->section->name);
  }
  EXPECT_EQ(tails, (std::set<string>{".tail1", ".tail2", ".tail3", ".tail3call", ".tail4"}));
  zimro_close(prog);
}

// VEX translates `call next; next: pop %reg` as one move of the address; the walk's block of
// the call must be the call alone, since the pop has a block of its own.
TEST_F(Blocks, WalkTranslatesEachInstructionFromItsOwnBytes) {
  const string get_pc = zimro_test::fixture("get_pc");
  asm_program_t* prog = zimro_open_file(get_pc.c_str());
  ASSERT_NE(prog, nullptr);
  qev_blocks_t blocks = generate_qev_ir(prog, generate_vex_ir(prog));
  ASSERT_EQ(addresses_of(blocks), (vector<address_t>{kText, kText + 5, kText + 6}));
  auto writes = [](const vector<string>& lines, const string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const string& l) { return l.rfind(prefix, 0) == 0; });
  };
  const vector<string> call = texts_of(blocks[0]), pop = texts_of(blocks[1]);
  EXPECT_TRUE(writes(call, "mem[")) << testing::PrintToString(call);
  EXPECT_TRUE(writes(call, "special(\"call\")")) << testing::PrintToString(call);
  EXPECT_FALSE(writes(call, "R_ECX:reg32_t =")) << testing::PrintToString(call);
  EXPECT_TRUE(writes(pop, "R_ECX:reg32_t =")) << testing::PrintToString(pop);
  zimro_close(prog);
}

// ---------------------------------------------------------------------------------------
// Block lifting

TEST_F(Blocks, StatementsAreNumberedOnAcrossBlocksAndCalls) {
  qev_blocks_t blocks = generate_qev_ir(image, generate_vex_ir(image, kText, kRet));
  qev_block_t* later = lifted(kSecond);
  blocks.push_back(later);
  // The numbering carries on from whatever earlier tests lifted in this process, so the start is
  // read from the first statement and only its lower bound is fixed.
  address_t next = blocks.front()->qev_ir->front()->ir_address;
  EXPECT_GE(next, 100u);
  for (const qev_block_t* b : blocks) {
    ASSERT_FALSE(b->qev_ir->empty());
    for (const Stmt* st : *b->qev_ir) {
      EXPECT_EQ(st->ir_address, next++);
      EXPECT_EQ(st->asm_address, b->inst);
    }
  }
}

TEST_F(Blocks, BlockAtAddressZeroKeepsAsmAddressZero) {
  // Zero is a valid instruction address here and must not be taken for "no address".
  qev_block_t* block = block_of({0x89, 0xd8}, 0);
  generate_qev_ir_block(trace, block);
  address_t first = block->qev_ir->front()->ir_address;
  for (size_t i = 0; i < block->qev_ir->size(); i++) {
    EXPECT_EQ((*block->qev_ir)[i]->asm_address, 0u);
    EXPECT_EQ((*block->qev_ir)[i]->ir_address, first + i);
  }
}

TEST_F(Blocks, LiftingChangesTheCallersBlocksInPlace) {
  qev_blocks_t mine = generate_vex_ir(image, kSecond, kCut);
  qev_blocks_t returned = generate_qev_ir(image, mine);
  // The vectors hold pointers, so equality means the very same block objects came back, not
  // copies.
  EXPECT_EQ(returned, mine);
  for (const qev_block_t* b : mine) EXPECT_NE(b->qev_ir, nullptr);
}

// Blocks are made and freed one by one, by the ten thousand, in any order: each keeps
// its own fields whatever is made or freed around it.
TEST(BlockStorage, BlocksMadeAndFreedInAnyOrderKeepTheirFields) {
  vector<qev_block_t*> live;
  for (address_t inst = 1; inst <= 20000; ++inst) {
    live.push_back(new qev_block_t{inst, nullptr, nullptr});
    if (inst % 3 == 0) {
      delete live[live.size() / 2];
      live.erase(live.begin() + live.size() / 2);
    }
  }
  std::set<address_t> seen;
  for (const qev_block_t* block : live) {
    EXPECT_EQ(block->qev_ir, nullptr);
    EXPECT_EQ(block->asm_text, nullptr);
    EXPECT_TRUE(seen.insert(block->inst).second) << block->inst;
  }
  EXPECT_EQ(seen.size(), live.size());
  for (qev_block_t* block : live) delete block;
}

TEST_F(Blocks, MarkersOfCallsReturnsAndSystemCalls) {
  struct Case {
    address_t inst;
    bool calls_and_returns;
    vector<string> tail;  // "L_" stands for a fresh label
  };
  const Case cases[] = {
      {kCall, false, {"jmp(name(pc_0x804900f));", "special(\"call\");"}},
      {kCall, true, {"pc_0x804900f();"}},
      {kRet, false, {"special(\"ret\");", "label L_:"}},
      {kRet, true, {"return;"}},
      {kSyscall, false, {"special(\"syscall\");"}},
  };
  for (const Case& c : cases) {
    translate_calls_and_returns = c.calls_and_returns;
    vector<string> lines = texts_of(lifted(c.inst));
    // Without this check, a block shorter than the expected tail would put the iterator below
    // before the beginning of lines.
    ASSERT_GE(lines.size(), c.tail.size());
    vector<string> tail(lines.end() - c.tail.size(), lines.end());
    for (string& line : tail) line = without_label_numbers(line);
    EXPECT_EQ(tail, c.tail) << std::hex << c.inst << " " << testing::PrintToString(lines);
  }
  translate_calls_and_returns = true;
  vector<string> lines = texts_of(lifted(kSyscall));
  // The whole block is searched, since with the switch on the marker must not appear at any
  // position.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "special(\"syscall\");"), lines.end());
}

TEST_F(Blocks, OtherSystemCallGatesGetNoMarker) {
  // 0xcd is the software interrupt opcode, and its second byte is the vector.
  for (uint8_t gate : {0x81, 0x82}) {
    qev_block_t* block = block_of({0xcd, gate}, 0x2000);
    generate_qev_ir_block(trace, block);
    EXPECT_EQ(texts_of(block).back(),
              "special(\"Untranslated Jump out of BB. Cause: Unrecognized jump kind\");");
  }
}

TEST_F(Blocks, ThunkCopiesAreDeletedUnlessThunksAreKept) {
  for (bool keep : {false, true}) {
    use_eflags_thunks = keep;
    // The block is lifted afresh on each pass, because the switch acts during lifting. The
    // conditional jump reads VEX's four thunk fields, hence 4 copies when they are kept.
    qev_block_t* block = lifted(kJz);
    int copies = std::count_if(block->qev_ir->begin(), block->qev_ir->end(), copies_a_thunk_variable);
    EXPECT_EQ(copies, keep ? 4 : 0) << testing::PrintToString(texts_of(block));
  }
}

TEST_F(Blocks, TextThrownOutsideAStatementStopsTheLifting) {
  qev_block_t* before = generate_vex_ir(image, kText);
  qev_block_t* after = generate_vex_ir(image, kSecond);
  IRSB* wide = emptyIRSB();  // made after the translations, which reuse VEX's storage
  addStmtToIRSB(wide, IRStmt_IMark(0x3000, 1, 0));
  // No statement uses this 128-bit temporary. It stands only in the block's type environment, so
  // the error arises outside the translation of any statement.
  newIRTemp(wide->tyenv, Ity_V128);
  wide->next = IRExpr_Const(IRConst_U32(0x3001));
  wide->jumpkind = Ijk_Boring;
  qev_block_t* bad = new qev_block_t{0x3000, wide, nullptr};
  try {
    generate_qev_ir(image, {before, bad, after});
    ADD_FAILURE() << "no text thrown";
  } catch (const char* cause) {
    EXPECT_STREQ(cause, "Unknown IRType");
  }
  // Blocks are lifted in list order: the one before the throw keeps its result, and the failing
  // one and its successor stay unlifted.
  EXPECT_NE(before->qev_ir, nullptr);
  EXPECT_EQ(bad->qev_ir, nullptr);
  EXPECT_EQ(after->qev_ir, nullptr);
}

}  // namespace
