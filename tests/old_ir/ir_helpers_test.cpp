// Fresh labels, the number texts of names, widths, and the constant and name makers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "exp.h"
#include "stmt.h"

namespace {

// The only test of this program that draws labels, so the process's first is L_0.
TEST(IrHelpers, LabelsAreNumberedFromZeroWithoutReuse) {
  for (const char* expected : {"L_0", "L_1", "L_2"}) {
    Label* label = mk_label();
    EXPECT_EQ(label->label, expected);
    EXPECT_EQ(label->stmt_type, LABEL);
    EXPECT_EQ(label->asm_address, 0u);
    EXPECT_EQ(label->ir_address, 0u);
    EXPECT_EQ(label->attributes.cv, nullptr);
    EXPECT_EQ(label->attributes.tid, 0xFFFFFFFFu);
    // Each label is freed before the next one is drawn, so L_1 and L_2 also show that freeing a
    // label does not give its number back.
    Stmt::destroy(label);
  }
}

TEST(IrHelpers, NumberTexts) {
  const struct {
    int value;
    const char* decimal;
    const char* hex;
  } rows[] = {
      {0, "0", "0"},
      {255, "255", "ff"},
      {-12, "-12", "fffffff4"},
      {-1, "-1", "ffffffff"},
      {0x8048000, "134512640", "8048000"},
      {INT_MAX, "2147483647", "7fffffff"},
      {INT_MIN, "-2147483648", "80000000"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(int_to_str(row.value), row.decimal);
    // The hex text is the 32-bit two's complement pattern in lowercase, without prefix or padding:
    // -12 is 2^32 - 12, hence fffffff4.
    EXPECT_EQ(int_to_hex(row.value), row.hex);
  }
}

TEST(IrHelpers, WidthsInBits) {
  const std::pair<reg_t, uint32_t> rows[] = {{REG_1, 1}, {REG_8, 8}, {REG_16, 16}, {REG_32, 32}, {REG_64, 64}};
  for (const auto& [typ, bits] : rows) EXPECT_EQ(Exp::reg_to_bits(typ), bits);
}

// REG_1 differs from the other widths: a nonzero value becomes 1 instead of being masked to its
// lowest bit, so 2 gives 1 and not 0. The rows with only bit 32 or bit 63 set show that the whole
// 64-bit value counts. The wider types keep their low bits, so 0x1ff at REG_8 becomes 0xff.
TEST(IrHelpers, CastValueCutsToTheWidth) {
  const struct {
    reg_t width;
    uint64_t value;
    uint64_t expected;
  } rows[] = {
      {REG_1, 0, 0},
      {REG_1, 1, 1},
      {REG_1, 2, 1},
      {REG_1, uint64_t{1} << 32, 1},
      {REG_1, uint64_t{1} << 63, 1},
      {REG_8, 0x1ff, 0xff},
      {REG_16, 0x12345, 0x2345},
      {REG_32, 0xdeadbeefcafef00dull, 0xcafef00d},
      {REG_64, 0xdeadbeefcafef00dull, 0xdeadbeefcafef00dull},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Exp::cast_value(row.width, row.value), row.expected)
        << Exp::string_type(row.width) << " " << row.value;
  }
}

TEST(IrHelpers, ConstantMakersKeepTheWholeValue) {
  Constant* all_ones = ex_const(0xFFFFFFFFu);
  EXPECT_EQ(all_ones->typ, REG_32);
  EXPECT_EQ(all_ones->val, 4294967295ull);
  Exp::destroy(all_ones);

  // val keeps 0x1FF although the type has eight bits. The cut shows up only in the text, where
  // 0x1FF & 0xFF gives 255, so code that reads val directly sees the uncut number.
  Constant* byte = ex_const(REG_8, 0x1FF);
  EXPECT_EQ(byte->typ, REG_8);
  EXPECT_EQ(byte->val, 0x1FFu);
  EXPECT_EQ(byte->tostring(), "255:reg8_t");
  Exp::destroy(byte);

  Constant* wide = ex_const(REG_64, 0x123456789abcdef0ull);
  EXPECT_EQ(wide->val, 0x123456789abcdef0ull);
  Exp::destroy(wide);

  EXPECT_EQ(Constant::t.typ, REG_1);
  EXPECT_EQ(Constant::t.val, 1u);
  EXPECT_EQ(Constant::f.typ, REG_1);
  EXPECT_EQ(Constant::f.val, 0u);
}

TEST(IrHelpers, NameMaker) {
  Name* name = ex_name("pc_0x8048000");
  EXPECT_EQ(name->exp_type, NAME);
  EXPECT_EQ(name->name, "pc_0x8048000");
  Exp::destroy(name);
}

}  // namespace
