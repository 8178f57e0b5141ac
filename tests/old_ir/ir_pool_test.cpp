// The node pools under the leak checker: a caller who frees every block it lifted, from an
// image and from a trace, is told of no leak. Each lifting holds nodes enough for more than
// one of the pools' chunks, and once they are freed no live node points into the older
// chunks. The program runs whole under the check, which comes as it exits; where there is
// no sanitizer, the frees are still checked to give back every node.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "asm_program.h"
#include "exp.h"
#include "image_insns.h"
#include "irtoir.h"
#include "owned_blocks.h"
#include "scanlog.h"
#include "temp_files.h"
#include "trace_writer.h"

namespace {

const char kLibc[] = "/usr/lib32/libc.so.6";
// About six thousand instructions each: the whole libc does not fit a 32-bit sanitizer
// process.
constexpr address_t kCodeBytes = 20000;
constexpr size_t kInstructions = 6000;
// A chunk is a mebibyte and no node takes less than 8 bytes of it: more nodes fill more
// than one.
constexpr long kMoreThanAChunk = (1 << 20) / 8;

// Frees the blocks after checking that they held more than a chunk of nodes, and checks
// that no node of them is left.
void free_lifted(qev_blocks_t& blocks, long nodes_before) {
  EXPECT_GT(ir_pool::live_nodes() - nodes_before, kMoreThanAChunk);
  zimro_test::free_blocks(blocks);
  EXPECT_EQ(ir_pool::live_nodes(), nodes_before);
}

TEST(IrPool, AnImageLiftedAndFreedLeavesNoChunkLost) {
  asm_program_t* prog = zimro_open_file(kLibc);
  ASSERT_NE(prog, nullptr);
  const address_t start = zimro_get_sec_startaddr(prog, ".text");
  const long nodes_before = ir_pool::live_nodes();
  qev_blocks_t blocks = generate_qev_ir(prog, generate_vex_ir(prog, start, start + kCodeBytes));
  free_lifted(blocks, nodes_before);
  zimro_close(prog);
}

TEST(IrPool, ATraceLiftedAndFreedLeavesNoChunkLost) {
  const std::string path = zimro_test::temp_path("libc.trace");
  const std::string trace = zimro_trace::make_trace(41, zimro_trace::code_instructions(kLibc, kInstructions));
  ASSERT_TRUE(zimro_trace::write_file(path, trace));
  const long nodes_before = ir_pool::live_nodes();
  qev_blocks_t* blocks = read_trace_from_file(path, 0, 0, false, false, false);
  std::remove(path.c_str());
  ASSERT_NE(blocks, nullptr);
  free_lifted(*blocks, nodes_before);
  delete blocks;
  vx_FreeAll();
}

}  // namespace
