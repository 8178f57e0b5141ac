// Statement numbers of lifted x86 blocks: one process-wide counter from 100. This program
// holds one test so that its lifting is the first of the process.
#include <gtest/gtest.h>

#include <vector>

#include "ir_eval.h"

using namespace zimro_test;

namespace {

TEST(I386Numbering, ContinuesAcrossBlocksFromOneHundred) {
  const std::vector<std::vector<uint8_t>> insns = {{0x01, 0xc8}, {0xc3}, {0x90}};
  address_t expected = 100;
  uint32_t addr = 0x8048000;
  for (const std::vector<uint8_t>& insn : insns) {
    qev_block_t* block = lift_x86(insn, addr);
    ASSERT_FALSE(block->qev_ir->empty());
    for (Stmt* stmt : *block->qev_ir) {
      EXPECT_EQ(stmt->ir_address, expected++);
      EXPECT_EQ(stmt->asm_address, addr);
    }
    addr += insn.size();
  }
}

}  // namespace
