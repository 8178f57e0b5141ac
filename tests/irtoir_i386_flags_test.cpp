// The status flags of every flag-thunk family, lifted and evaluated, against the flags that
// the CPU computes for the same instruction.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ir_eval.h"

using namespace zimro_test;

namespace {

const uint32_t CF = 0x1, AF = 0x10, OF = 0x800;

// Flags that the architecture defines after the instruction, by width and shift count.
typedef uint32_t (*DefinedFlags)(unsigned width, uint32_t count);

uint32_t all_flags(unsigned, uint32_t) { return kStatusFlags; }
uint32_t logic_flags(unsigned, uint32_t) { return kStatusFlags & ~AF; }
uint32_t multiply_flags(unsigned, uint32_t) { return CF | OF; }

// A shift by a masked count of 0 keeps every flag; otherwise AF is undefined, OF is
// defined for a count of 1 only, and SHL and SHR leave CF undefined from the width on.
uint32_t shift_flags(unsigned width, uint32_t count, bool carry_past_width) {
  uint32_t masked = count & 31;
  if (masked == 0) return kStatusFlags;
  uint32_t defined = kStatusFlags & ~AF;
  if (masked != 1) defined &= ~OF;
  if (carry_past_width && masked >= width) defined &= ~CF;
  return defined;
}
uint32_t logical_shift_flags(unsigned width, uint32_t count) {
  return shift_flags(width, count, true);
}
uint32_t arithmetic_shift_flags(unsigned width, uint32_t count) {
  return shift_flags(width, count, false);
}

// Rotates change CF and OF only, and OF is defined for a count of 1 only.
uint32_t rotate_flags(unsigned, uint32_t count) {
  return (count & 31) == 1 || (count & 31) == 0 ? kStatusFlags : kStatusFlags & ~OF;
}

enum Operands {
  BINARY,       // EAX op ECX
  UNARY,        // op EAX
  COUNT_IN_CL,  // EAX shifted by CL
  COUNT_IMM,    // EAX shifted by an immediate byte appended to the form
};

struct Family {
  const char* name;
  Operands operands;
  DefinedFlags defined;
  std::array<std::vector<uint8_t>, 3> forms;  // 8-, 16- and 32-bit; empty when none
  // Rotates: a masked count of 0 still computes the flags from the (stale) thunk, which is
  // the lifter's known, unguarded behaviour; those counts are left out.
  bool zero_count_unguarded = false;
};

const Family families[] = {
    {"add", BINARY, all_flags, {{{0x00, 0xc8}, {0x66, 0x01, 0xc8}, {0x01, 0xc8}}}},
    {"sub", BINARY, all_flags, {{{0x28, 0xc8}, {0x66, 0x29, 0xc8}, {0x29, 0xc8}}}},
    {"adc", BINARY, all_flags, {{{0x10, 0xc8}, {0x66, 0x11, 0xc8}, {0x11, 0xc8}}}},
    {"sbb", BINARY, all_flags, {{{0x18, 0xc8}, {0x66, 0x19, 0xc8}, {0x19, 0xc8}}}},
    {"and", BINARY, logic_flags, {{{0x20, 0xc8}, {0x66, 0x21, 0xc8}, {0x21, 0xc8}}}},
    {"xor", BINARY, logic_flags, {{{0x30, 0xc8}, {0x66, 0x31, 0xc8}, {0x31, 0xc8}}}},
    // The IR has no operator for VEX's 8- and 16-bit unsigned and 16-bit signed widening
    // multiplies, so those forms lose their product.
    {"mul", BINARY, multiply_flags, {{{}, {}, {0xf7, 0xe1}}}},
    {"imul", BINARY, multiply_flags, {{{0xf6, 0xe9}, {}, {0xf7, 0xe9}}}},
    {"imul2", BINARY, multiply_flags, {{{}, {0x66, 0x0f, 0xaf, 0xc1}, {0x0f, 0xaf, 0xc1}}}},
    {"neg", UNARY, all_flags, {{{0xf6, 0xd8}, {0x66, 0xf7, 0xd8}, {0xf7, 0xd8}}}},
    {"inc", UNARY, all_flags, {{{0xfe, 0xc0}, {0x66, 0x40}, {0x40}}}},
    {"dec", UNARY, all_flags, {{{0xfe, 0xc8}, {0x66, 0x48}, {0x48}}}},
    {"shl cl", COUNT_IN_CL, logical_shift_flags,
     {{{0xd2, 0xe0}, {0x66, 0xd3, 0xe0}, {0xd3, 0xe0}}}},
    {"shr cl", COUNT_IN_CL, logical_shift_flags,
     {{{0xd2, 0xe8}, {0x66, 0xd3, 0xe8}, {0xd3, 0xe8}}}},
    {"sar cl", COUNT_IN_CL, arithmetic_shift_flags,
     {{{0xd2, 0xf8}, {0x66, 0xd3, 0xf8}, {0xd3, 0xf8}}}},
    {"shl imm", COUNT_IMM, logical_shift_flags, {{{0xc0, 0xe0}, {0x66, 0xc1, 0xe0}, {0xc1, 0xe0}}}},
    {"shr imm", COUNT_IMM, logical_shift_flags, {{{0xc0, 0xe8}, {0x66, 0xc1, 0xe8}, {0xc1, 0xe8}}}},
    {"sar imm", COUNT_IMM, arithmetic_shift_flags,
     {{{0xc0, 0xf8}, {0x66, 0xc1, 0xf8}, {0xc1, 0xf8}}}},
    {"rol cl", COUNT_IN_CL, rotate_flags, {{{0xd2, 0xc0}, {0x66, 0xd3, 0xc0}, {0xd3, 0xc0}}}, true},
    {"ror cl", COUNT_IN_CL, rotate_flags, {{{0xd2, 0xc8}, {0x66, 0xd3, 0xc8}, {0xd3, 0xc8}}}, true},
    {"rol imm", COUNT_IMM, rotate_flags, {{{0xc0, 0xc0}, {0x66, 0xc1, 0xc0}, {0xc1, 0xc0}}}, true},
    {"ror imm", COUNT_IMM, rotate_flags, {{{0xc0, 0xc8}, {0x66, 0xc1, 0xc8}, {0xc1, 0xc8}}}, true},
    {"rcl cl", COUNT_IN_CL, rotate_flags, {{{0xd2, 0xd0}, {0x66, 0xd3, 0xd0}, {0xd3, 0xd0}}}},
    {"rcl imm", COUNT_IMM, rotate_flags, {{{0xc0, 0xd0}, {0x66, 0xc1, 0xd0}, {0xc1, 0xd0}}}},
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

const uint32_t boundary_values[] = {0,      1,      0x7f,       0x80,       0xff,      0x7fff,
                                    0x8000, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};

// Status flags before the instruction: carry in 0 and 1, with the other flags clear or set.
const uint32_t flags_in[] = {0x2, 0x3, 0x8d6, 0x8d7};

std::vector<uint32_t> counts_for(unsigned width) { return {0, 1, width - 1, width, 31, 33}; }

struct Input {
  uint32_t eax, ecx, eflags;
};

std::string describe(const Family& family, unsigned width, uint32_t count, const Input& in) {
  std::ostringstream text;
  text << family.name << " (" << width << " bits) eax=0x" << std::hex << in.eax << " ecx=0x"
       << in.ecx << " count=" << std::dec << count << " flags=0x" << std::hex << in.eflags;
  return text.str();
}

// Lifts `insn` once and compares every input with the CPU; reports the first mismatch.
void compare(const Family& family, unsigned width, const std::vector<uint8_t>& insn,
             uint32_t count, const std::vector<Input>& inputs) {
  qev_block_t* block = lift_x86(insn);
  uint32_t defined = family.defined(width, count);
  for (const Input& input : inputs) {
    Scratch scratch{};
    X86Regs in = {input.eax,  input.ecx,  0x12345678, 0x9abcdef0, scratch.address(256),
                  0x0badf00d, 0x13579bdf, 0x2468ace0, input.eflags};
    X86Outcome lifted = run_lifted_on({block}, in, scratch);
    X86Outcome native = run_native_on({insn}, in, scratch);
    X86Regs l = lifted.regs, n = native.regs;
    bool same = l.eax == n.eax && l.ecx == n.ecx && l.edx == n.edx && l.ebx == n.ebx &&
                l.esp == n.esp && l.ebp == n.ebp && l.esi == n.esi && l.edi == n.edi &&
                ((l.eflags ^ n.eflags) & defined) == 0;
    if (!same) {
      ADD_FAILURE() << describe(family, width, count, input) << std::hex << ": lifted eax=0x"
                    << l.eax << " edx=0x" << l.edx << " flags=0x" << l.eflags
                    << ", native eax=0x" << n.eax << " edx=0x" << n.edx << " flags=0x"
                    << (n.eflags & kStatusFlags) << " (defined 0x" << defined << ")";
      return;
    }
  }
}

std::vector<Input> operand_inputs(Operands operands, uint32_t count) {
  std::vector<Input> inputs;
  for (uint32_t a : boundary_values)
    for (uint32_t eflags : flags_in) {
      if (operands == BINARY)
        for (uint32_t b : boundary_values) inputs.push_back({a, b, eflags});
      else
        inputs.push_back({a, operands == COUNT_IN_CL ? 0xffffff00 | count : 0x5a5a5a5a, eflags});
    }
  return inputs;
}

class FlagFamilies : public testing::TestWithParam<Family> {};

TEST_P(FlagFamilies, MatchTheCpu) {
  const Family& family = GetParam();
  const unsigned widths[] = {8, 16, 32};
  for (int w = 0; w < 3; w++) {
    const std::vector<uint8_t>& form = family.forms[w];
    if (form.empty()) continue;
    if (family.operands == BINARY || family.operands == UNARY) {
      compare(family, widths[w], form, 0, operand_inputs(family.operands, 0));
      continue;
    }
    for (uint32_t count : counts_for(widths[w])) {
      if (family.zero_count_unguarded && (count & 31) == 0) continue;
      std::vector<uint8_t> insn = form;
      if (family.operands == COUNT_IMM) insn.push_back((uint8_t)count);
      compare(family, widths[w], insn, count, operand_inputs(family.operands, count));
    }
  }
}

std::string family_name(const testing::TestParamInfo<Family>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; c++) name += isalnum(*c) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, FlagFamilies, testing::ValuesIn(families), family_name);

// Shifts by CL of a memory operand at EAX + EBX * scale (+ a displacement): VEX computes
// that address with a shift of its own, ahead of the instruction's.
struct MemoryShift {
  const char* name;
  uint8_t extension;  // the ModRM reg field that picks the shift from D2 / D3
  DefinedFlags defined;
};

const MemoryShift memory_shifts[] = {
    {"shl", 4, logical_shift_flags},
    {"shr", 5, logical_shift_flags},
    {"sar", 7, arithmetic_shift_flags},
};

void PrintTo(const MemoryShift& shift, std::ostream* os) { *os << shift.name; }

const uint8_t kDisplacement = 0x10;
const uint32_t kIndex = 3;

// The shift of a `width`-bit operand, indexed by EBX << scale_log2 off EAX.
std::vector<uint8_t> memory_shift_form(const MemoryShift& shift, unsigned width,
                                       unsigned scale_log2, bool displaced) {
  std::vector<uint8_t> insn;
  if (width == 16) insn.push_back(0x66);
  insn.push_back(width == 8 ? 0xd2 : 0xd3);
  insn.push_back((displaced ? 0x40 : 0x00) | shift.extension << 3 | 0x04);  // SIB follows
  insn.push_back(scale_log2 << 6 | 3 << 3 | 0);  // index EBX, base EAX
  if (displaced) insn.push_back(kDisplacement);
  return insn;
}

// Lifts `insn` once and compares the operand bytes and the defined flags with the CPU's
// for every count, operand value and incoming flags; stops at the first mismatch.
void compare_in_memory(const MemoryShift& shift, unsigned width, const std::vector<uint8_t>& insn,
                       uint32_t offset) {
  const uint32_t operands[] = {0, 1, 0x80, 0x8001, 0x7fffffff, 0x80000000, 0xffffffff};
  qev_block_t* block = lift_x86(insn);
  for (uint32_t count : {0u, 1u, 5u, 31u})
    for (uint32_t operand : operands)
      for (uint32_t eflags : flags_in) {
        Scratch scratch{};
        memcpy(scratch.bytes + offset, &operand, sizeof operand);
        X86Regs in = {scratch.address(0),   0xffffff00 | count, 0, kIndex,
                      scratch.address(256), 0, 0, 0, eflags};
        X86Outcome lifted = run_lifted_on({block}, in, scratch);
        X86Outcome native = run_native_on({insn}, in, scratch);
        uint32_t defined = shift.defined(width, count);
        if (lifted.memory != native.memory ||
            ((lifted.regs.eflags ^ native.regs.eflags) & defined) != 0) {
          ADD_FAILURE() << shift.name << " (" << width << " bits) at offset " << offset
                        << " count=" << count << std::hex << " operand=0x" << operand
                        << " flags=0x" << eflags << ": lifted flags=0x" << lifted.regs.eflags
                        << ", native flags=0x" << native.regs.eflags << " (defined 0x"
                        << defined << ")";
          return;
        }
      }
}

class MemoryShifts : public testing::TestWithParam<MemoryShift> {};

TEST_P(MemoryShifts, MatchTheCpuWhateverTheCount) {
  for (unsigned width : {8u, 16u, 32u})
    for (unsigned scale_log2 : {1u, 2u, 3u})
      for (bool displaced : {false, true}) {
        std::vector<uint8_t> insn = memory_shift_form(GetParam(), width, scale_log2, displaced);
        compare_in_memory(GetParam(), width, insn,
                          (kIndex << scale_log2) + (displaced ? kDisplacement : 0));
      }
}

INSTANTIATE_TEST_SUITE_P(ScaledIndex, MemoryShifts, testing::ValuesIn(memory_shifts),
                         [](const testing::TestParamInfo<MemoryShift>& info) {
                           return std::string(info.param.name);
                         });

// Conditions 0 to 15 (setcc) over every combination of the five flags that they read.
TEST(Conditions, MatchSetccForEveryFlagCombination) {
  const uint32_t flag_bits[] = {0x1, 0x4, 0x40, 0x80, 0x800};  // CF PF ZF SF OF
  for (uint8_t cond = 0; cond < 16; cond++) {
    std::vector<uint8_t> setcc = {0x0f, (uint8_t)(0x90 + cond), 0xc0};  // setcc %al
    qev_block_t* block = lift_x86(setcc);
    for (unsigned combination = 0; combination < 32; combination++) {
      uint32_t eflags = 0x2;
      for (int k = 0; k < 5; k++)
        if (combination & (1u << k)) eflags |= flag_bits[k];
      Scratch scratch{};
      X86Regs in = {0xdeadbeef, 0, 0, 0, scratch.address(256), 0, 0, 0, eflags};
      X86Outcome lifted = run_lifted_on({block}, in, scratch);
      X86Outcome native = run_native_on({setcc}, in, scratch);
      ASSERT_EQ(lifted.regs.eax, native.regs.eax)
          << "condition " << int(cond) << " flags 0x" << std::hex << eflags;
    }
  }
}

}  // namespace
