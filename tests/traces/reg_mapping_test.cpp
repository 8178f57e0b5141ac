// Register ids of the versioned trace format and Pin's register numbers: their names,
// widths and full registers, and the IR that reads and writes them, evaluated on concrete
// register values.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "ir_eval.h"
#include "reg_mapping.h"
#include "subprocess.h"

namespace {

using zimro_test::IrState;

// Where a register sits in its full register: the independent description the IR is
// evaluated against.
struct RegCase {
  // The id that the functions under test take.
  uint32_t id;
  const char* full_name;  // the full register's variable
  // The id of the full register. In rows for a whole register it equals id.
  uint32_t full;
  reg_t width;
  unsigned shift;  // bit position of the register's lowest bit in the full register
};

// Ids 100 to 105 are 16-bit registers that are their own full register. All later rows lead to one
// of the 32-bit ids 132 to 139. Only 120 to 123 start at bit 8; the rest start at bit 0.
const RegCase reg_cases[] = {
    {100, "R_ES", 100, REG_16, 0}, {101, "R_CS", 101, REG_16, 0}, {102, "R_SS", 102, REG_16, 0},
    {103, "R_DS", 103, REG_16, 0}, {104, "R_FS", 104, REG_16, 0}, {105, "R_GS", 105, REG_16, 0},
    {116, "R_EAX", 132, REG_8, 0}, {117, "R_ECX", 133, REG_8, 0}, {118, "R_EDX", 134, REG_8, 0},
    {119, "R_EBX", 135, REG_8, 0}, {120, "R_EAX", 132, REG_8, 8}, {121, "R_ECX", 133, REG_8, 8},
    {122, "R_EDX", 134, REG_8, 8}, {123, "R_EBX", 135, REG_8, 8}, {124, "R_EAX", 132, REG_16, 0},
    {125, "R_ECX", 133, REG_16, 0}, {126, "R_EDX", 134, REG_16, 0}, {127, "R_EBX", 135, REG_16, 0},
    {128, "R_ESP", 136, REG_16, 0}, {129, "R_EBP", 137, REG_16, 0}, {130, "R_ESI", 138, REG_16, 0},
    {131, "R_EDI", 139, REG_16, 0}, {132, "R_EAX", 132, REG_32, 0}, {133, "R_ECX", 133, REG_32, 0},
    {134, "R_EDX", 134, REG_32, 0}, {135, "R_EBX", 135, REG_32, 0}, {136, "R_ESP", 136, REG_32, 0},
    {137, "R_EBP", 137, REG_32, 0}, {138, "R_ESI", 138, REG_32, 0}, {139, "R_EDI", 139, REG_32, 0},
};

unsigned bits_of(reg_t width) { return Exp::reg_to_bits(width); }

// REG_8 gives 0xFF and REG_32 gives 0xFFFFFFFF. The width has to stay below 64 bits, since
// shifting a uint64_t by 64 is undefined.
uint64_t field_mask(reg_t width) { return (uint64_t{1} << bits_of(width)) - 1; }

// Compares with the upper end only, which is enough because the table's ids start at 100.
bool is_segment(const RegCase& c) { return c.id <= 105; }

// A full-register value with a different byte everywhere.
uint32_t full_value(const RegCase& c) { return is_segment(c) ? 0xA1B2 : 0xA1B2C3D4; }

// Takes the expression over and destroys it, so a caller must do everything else with it, such as
// asking its width, beforehand.
uint64_t evaluate(Exp* exp, const IrState& state) {
  uint64_t value = zimro_test::eval_exp(exp, state);
  Exp::destroy(exp);
  return value;
}

// Runs the move as a block of one statement on its own copy of the state, so the caller's state
// stays as it was. The move is destroyed before the return and must not be used again.
uint64_t after_write(Move* move, IrState state, const std::string& reg) {
  zimro_test::run_block({move}, state);
  Stmt::destroy(move);
  return state.vars.at(reg);
}

TEST(RegMapping, IdsNameTheirFullRegisterWithItsWidth) {
  for (const RegCase& c : reg_cases) {
    EXPECT_TRUE(is_register_id(c.id)) << c.id;
    EXPECT_EQ(register_name(c.id), c.full_name) << c.id;
    EXPECT_EQ(regid_to_full(c.id), c.full) << c.id;
    EXPECT_EQ(regid_to_type(c.id), c.width) << c.id;
  }
  // 99 and 140 lie just outside the table; 106, 110 and 115 lie in the gap between the 16-bit ids
  // that end at 105 and the byte registers that start at 116.
  for (uint32_t id : {0u, 99u, 106u, 110u, 115u, 140u, 0xFFFFFFFFu}) EXPECT_FALSE(is_register_id(id)) << id;
}

TEST(RegMapping, ReadsGiveTheRegisterZeroExtended) {
  for (const RegCase& c : reg_cases) {
    IrState state;
    state.vars[c.full_name] = full_value(c);
    Exp* read = read_reg(c.id);
    EXPECT_EQ(zimro_test::width_of(read), REG_32) << c.id;
    // Id 121, for example, is bits 8 to 15 of R_ECX: 0xA1B2C3D4 >> 8, masked with 0xFF, gives
    // 0xC3. The result is 32 bits wide even for a byte register.
    EXPECT_EQ(evaluate(read, state), (full_value(c) >> c.shift) & field_mask(c.width)) << c.id;
  }
}

TEST(RegMapping, ByteReadsGiveOneByteOfTheRegister) {
  for (const RegCase& c : reg_cases) {
    // A register that starts at bit 8 has only byte 0; the refusal cases below show byte 1 of it
    // stopping the process. The others take offsets 0 to 3, even when they are narrower than four
    // bytes.
    const int bytes = static_cast<int>(c.shift == 8 ? 1 : 4);
    for (int offset = 0; offset < bytes; ++offset) {
      IrState state;
      state.vars[c.full_name] = full_value(c);
      Exp* read = read_reg(c.id, offset);
      EXPECT_EQ(zimro_test::width_of(read), REG_8) << c.id;
      // The register is masked to its own width before a byte is picked, so a byte beyond that
      // width reads as 0. For id 116 byte 0 is 0xD4 and bytes 1 to 3 are 0, not the neighbouring
      // bits of R_EAX.
      const uint64_t reg = (full_value(c) >> c.shift) & field_mask(c.width);
      EXPECT_EQ(evaluate(read, state), (reg >> (8 * offset)) & 0xFF) << c.id << " byte " << offset;
    }
  }
}

// A write replaces exactly the register's bits (or one byte of them) and keeps the rest of
// the full register, whether the value is a constant or an expression.
TEST(RegMapping, WritesKeepTheRestOfTheFullRegister) {
  // Wider than any register in the table, with a different value in each byte, so an untruncated
  // write or a wrong byte shows.
  const uint64_t written = 0x1122334455667788;
  for (const RegCase& c : reg_cases) {
    const uint64_t full_mask = field_mask(is_segment(c) ? REG_16 : REG_32);
    // Offset -1 stands for the whole register and 0 upwards for a single byte of it.
    for (int offset = -1; offset < (c.shift == 8 ? 1 : 4); ++offset) {
      // A write of a whole 32-bit or segment register replaces all of it.
      const bool replaces_all = offset < 0 && (c.width == REG_32 || is_segment(c));
      const unsigned lowest = c.shift + (offset > 0 ? 8 * offset : 0);
      // Id 120 written whole has the field 0xFF00, which turns 0xA1B2C3D4 into 0xA1B288D4. Byte 2
      // of id 132 has the field 0xFF0000 and gives 0xA188C3D4. For a 16-bit full register the mask
      // empties the field at bytes 2 and 3, so the write is expected to change nothing.
      const uint64_t field = (field_mask(offset >= 0 ? REG_8 : c.width) << lowest) & full_mask;
      const uint64_t expected = replaces_all ? written & full_mask
                                             : (full_value(c) & ~field) | ((written << lowest) & field);
      // A new value is built for every pass, as after_write destroys the move it is given.
      for (bool constant : {true, false}) {
        IrState state;
        state.vars[c.full_name] = full_value(c);
        state.vars["v"] = written;
        Exp* val = constant ? static_cast<Exp*>(new Constant(REG_64, written)) : new Temp(REG_64, "v");
        EXPECT_EQ(after_write(write_reg(c.id, val, offset), state, c.full_name), expected)
            << c.id << " offset " << offset << (constant ? " constant" : " expression");
      }
    }
  }
}

// The text is produced by a function, so the IR is built and destroyed while the test runs and not
// while the table is initialized.
struct TextCase {
  const char* what;
  std::function<std::string()> text;
  const char* expected;
};

// Takes the node over and destroys it. Callers name Node themselves, so that a Move from write_reg
// is handled through Stmt and its destroy.
template <typename Node>
std::string text_of(Node* node) {
  std::string text = node->tostring();
  Node::destroy(node);
  return text;
}

// 65280 is 0xFF00, the bits of CH, and 4294967040 is 0xFFFFFF00, everything but AL. The constant
// 0x1234 written to AL appears already cut to its low byte, 0x34 = 52. A value held in a variable
// is cast when the IR is evaluated.
const TextCase text_cases[] = {
    {"CH", [] { return text_of<Exp>(read_reg(121)); },
     "((R_ECX:reg32_t&65280:reg32_t)>>8:reg32_t)"},
    {"CH byte 0", [] { return text_of<Exp>(read_reg(121, 0)); },
     "cast((((R_ECX:reg32_t&65280:reg32_t)>>8:reg32_t)&255:reg32_t))L:reg8_t"},
    {"EAX byte 3", [] { return text_of<Exp>(read_reg(132, 3)); },
     "cast((((R_EAX:reg32_t&4294967295:reg32_t)>>24:reg32_t)&255:reg32_t))L:reg8_t"},
    {"ES", [] { return text_of<Exp>(read_reg(100)); },
     "cast((R_ES:reg16_t&65535:reg16_t))U:reg32_t"},
    {"AL from a constant", [] { return text_of<Stmt>(write_reg(116, new Constant(REG_16, 0x1234), -1)); },
     "R_EAX:reg32_t = (52:reg32_t|(4294967040:reg32_t&R_EAX:reg32_t));"},
    {"CS", [] { return text_of<Stmt>(write_reg(101, new Temp(REG_32, "v"), -1)); },
     "R_CS:reg16_t = cast(v:reg32_t)U:reg16_t;"},
};

TEST(RegMapping, PrintedForms) {
  for (const TextCase& c : text_cases) EXPECT_EQ(c.text(), c.expected) << c.what;
}

// Parts of a register keep their own names here: 28 is R_AL, whereas register_name answers R_EAX
// for id 116. The unknown numbers include the direct neighbours of named ones, such as 11 before
// 12, 20 and 22 around 21, and 62 and 71 around the XMM registers.
TEST(RegMapping, PinNumbersNameTheRegisterItself) {
  const std::pair<uint32_t, const char*> cases[] = {
      {12, "R_EDI"}, {19, "R_EAX"}, {21, "SS"}, {26, "EFLAGS"}, {27, "R_EIP"}, {28, "R_AL"},
      {29, "R_AH"}, {30, "R_AX"}, {38, "R_BH"}, {39, "R_BX"}, {42, "R_DI"}, {63, "XMM0"},
      {70, "XMM7"}, {122, "R_DFLAG"}, {169, "R_GS_BASE"}, {170, "R_FS_BASE"},
      {0, "Unknown"}, {11, "Unknown"}, {20, "Unknown"}, {22, "Unknown"}, {25, "Unknown"},
      {43, "Unknown"}, {62, "Unknown"}, {71, "Unknown"}, {268, "Unknown"}, {0xFFFFFFFF, "Unknown"},
  };
  for (const auto& [number, name] : cases) EXPECT_EQ(pin_register_name(number), name) << number;
}

// Two runs of codes lead to the same five types: code c from 1 to 5 means the same as c + 79.
TEST(RegMapping, OperandTypeCodesGiveValueTypes) {
  const std::pair<uint32_t, cval_type_t> cases[] = {
      {1, CHR}, {80, CHR}, {2, INT_16}, {81, INT_16}, {3, INT_32}, {82, INT_32},
      {4, INT_64}, {83, INT_64}, {5, INT_128}, {84, INT_128},
  };
  for (const auto& [code, type] : cases) EXPECT_EQ(get_type(code), type) << code;
}

// A call that must fail an assertion. The condition is the asserted expression exactly as the
// source spells it, so rewording an assertion means changing the text here too.
struct RefusalCase {
  const char* what;
  std::function<void()> body;
  const char* condition;
};

// For byte offsets these are the first values past what ByteReadsGiveOneByteOfTheRegister accepts,
// such as 4 for id 132 and 1 for id 120, with a write at offset 3 of the latter added.
const RefusalCase refusal_cases[] = {
    {"name of 99", [] { register_name(99); }, "0"},
    {"full of 106", [] { regid_to_full(106); }, "0"},
    {"type of 140", [] { regid_to_type(140); }, "0"},
    {"read of 115", [] { read_reg(115); }, "0"},
    {"write of 0", [] { write_reg(0, new Constant(REG_32, 1), -1); }, "0"},
    {"type code 6", [] { get_type(6); }, "false"},
    {"type code 79", [] { get_type(79); }, "false"},
    {"EAX byte 4", [] { read_reg(132, 4); }, "byte_offset_fits(id, offset) && \"byte offset beyond the register\""},
    {"AH byte 1", [] { read_reg(120, 1); }, "byte_offset_fits(id, offset) && \"byte offset beyond the register\""},
    {"write of AH byte 3", [] { write_reg(120, new Constant(REG_8, 1), 3); },
     "byte_offset_fits(id, offset) && \"byte offset beyond the register\""},
    {"write of EDI byte 4", [] { write_reg(139, new Constant(REG_8, 1), 4); },
     "byte_offset_fits(id, offset) && \"byte offset beyond the register\""},
};

TEST(RegMapping, ValuesOutsideTheTablesStopTheProcess) {
  for (const RefusalCase& c : refusal_cases) {
    // A failed assertion aborts the process, so each call gets a child of its own. This needs a
    // build in which assert is active.
    zimro_test::ChildResult result = zimro_test::run_in_child(c.body);
    EXPECT_EQ(result.signal, SIGABRT) << c.what;
    // The quotes around the condition belong to the searched text. Without them a condition as
    // short as "0" would match almost any message.
    EXPECT_NE(result.err.find(std::string("Assertion `") + c.condition + "' failed"), std::string::npos)
        << c.what << ": " << result.err;
  }
}

}  // namespace
