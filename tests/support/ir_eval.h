// A small evaluator of lifted statements on concrete values, a runner that executes one x86
// instruction natively in this (i386) process, and one that has an emulator run one ARM
// instruction: the two sides of the tests that compare lifted IR with what the CPU computes.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "exp.h"
#include "irtoir.h"
#include "stmt.h"

namespace zimro_test {

// What the evaluator cannot do: read a variable or a memory byte that holds no value,
// divide by zero, meet a node it does not model (Unknown, Phi, Let), loop without end.
class IrEvalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Variables by name (each value cut to the width of the variable that last wrote it) and
// memory by byte address.
struct IrState {
  std::map<std::string, uint64_t> vars;
  std::map<uint64_t, uint8_t> mem;

  // Stores `size` bytes of `bytes` at `addr`.
  void put_bytes(uint64_t addr, const void* bytes, size_t size);
  // The little-endian value of `size` bytes at `addr`.
  uint64_t load(uint64_t addr, unsigned size) const;
};

// What running a block did besides changing the state.
struct IrRun {
  bool exited = false;                // an exit jump (to a target outside the block) was met
  std::string exit_target;            // its target: a name, or the computed address in hex
  std::vector<std::string> specials;  // texts of the Special statements met, in order
  std::vector<std::string> calls;     // printed callees of the Call statements met
};

// The width of an expression's value: a comparison's is one bit, another operation's that
// of its left operand.
reg_t width_of(const Exp* exp);

// The value of an expression, cut to its width.
uint64_t eval_exp(const Exp* exp, const IrState& state);

// Runs a block's statements from the first. A declared variable that holds no value gets
// 0 (the lifter reads VEX temporaries whose copies it has removed). A jump to a label of
// the block continues there; a jump anywhere else is the block's exit: the first one is
// recorded and running goes on with the next statement, since the flag statements stand
// after the exit.
IrRun run_block(const std::vector<Stmt*>& stmts, IrState& state);

// ---------------------------------------------------------------------------------------
// Native execution

struct X86Regs {
  uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
  uint32_t eflags;
};

// The six status flags of EFLAGS.
constexpr uint32_t kStatusFlags = 0x8d5;

// Runs the instruction bytes once with the given registers and flags (eflags is loaded
// with popf: give status flags and reserved bit 1 only) and returns the registers and
// pushf's flags after it. The instruction must not transfer control.
X86Regs run_native(const std::vector<uint8_t>& insn, const X86Regs& in);

// The lifter's variables for these registers: R_EAX ... R_EDI, the six flag variables,
// EFLAGS holding the status flags, the thunk fields 0, DFLAG for a clear direction flag,
// IDFLAG and ACFLAG clear.
void load_registers(IrState& state, const X86Regs& regs);

// The registers and status flags as the lifter's variables hold them.
X86Regs registers_of(const IrState& state);

// ---------------------------------------------------------------------------------------
// One x86 instruction both ways

// Lifts one instruction at `addr` the way the trace driver does: its bytes go to
// set_trace_bytes, VEX translates them and generate_qev_ir_block lifts the block on an
// i386 program object without a file. The block is the caller's.
qev_block_t* lift_x86(const std::vector<uint8_t>& insn, uint32_t addr = 0x8048000);

// Memory that both sides see at the same addresses: the native side works on it in place,
// the lifted side on a copy. Registers may point into it (a stack, operands).
struct Scratch {
  alignas(16) uint8_t bytes[512];
  uint32_t address(size_t offset) const { return (uint32_t)(uintptr_t)(bytes + offset); }
};

struct X86Outcome {
  X86Regs regs;
  std::vector<uint8_t> memory;  // the scratch bytes afterwards
  IrRun run;                    // the lifted side's run of its last block
};

// Runs the instructions natively, one after the other, from `in`, on `scratch` itself
// (so run the lifted side first). Between two instructions only the status flags pass on.
X86Outcome run_native_on(const std::vector<std::vector<uint8_t>>& insns, const X86Regs& in,
                         Scratch& scratch);

// Runs the lifted blocks one after the other on `state` (its registers loaded from `in`,
// its memory holding a copy of `scratch`).
X86Outcome run_lifted_on(const std::vector<qev_block_t*>& blocks, const X86Regs& in,
                         const Scratch& scratch, IrState state = {});

// ---------------------------------------------------------------------------------------
// One ARM instruction both ways

// The emulated side runs in the fixture arm_harness under qemu-arm: the instruction at
// kArmSlot, with kArmDataSize bytes of memory at kArmData (the harness maps both there).
constexpr uint32_t kArmSlot = 0x201000;
constexpr uint32_t kArmData = 0x200080;
constexpr size_t kArmDataSize = 256;

struct ArmRegs {
  uint32_t r[15];  // r0 ... r14
  uint32_t flags;  // N, Z, C, V in bits 31 ... 28
};

struct ArmRun {
  uint32_t insn;                // the instruction word
  ArmRegs in;
  std::vector<uint8_t> memory;  // kArmDataSize bytes at kArmData
};

struct ArmOutcome {
  ArmRegs regs;                 // the lifted side, which has no flags, leaves `in.flags`
  std::vector<uint8_t> memory;  // the bytes at kArmData afterwards
};

// Runs every instruction once under the emulator, each from its own registers and memory.
// The instructions must neither branch nor reach memory outside the data bytes.
std::vector<ArmOutcome> run_emulated_arm(const std::vector<ArmRun>& runs);

// Lifts one ARM instruction word at `addr` the way lift_x86 lifts x86 bytes.
qev_block_t* lift_arm(uint32_t insn, uint32_t addr = kArmSlot);

// Runs the lifted block on R0 ... R14 from `run.in` (the thunk variables 0) and its memory.
ArmOutcome run_lifted_arm(const qev_block_t* block, const ArmRun& run);

}  // namespace zimro_test
