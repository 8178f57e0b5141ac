/*
 * Runs lifted statements on concrete values and gets the real results for the same instructions
 * from the host CPU or from qemu-arm, so that a test can compare both outcomes. On the lifted
 * side, run_block steps through the statements and eval_exp recurses through their operands,
 * cutting each result to its width, which lets the operators work in plain 64-bit arithmetic. On
 * the native side, a small machine-code stub swaps register sets through file-level variables and
 * one reused page, so native runs must not overlap. ARM runs travel to the emulator and back as
 * fixed-size records.
 */
#include "ir_eval.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "asm_program.h"
#include "subprocess.h"

namespace zimro_test {

namespace {

unsigned bits(reg_t width) { return Exp::reg_to_bits(width); }

// Returns early at 64 bits because shifting a 64-bit value by 64 is undefined in C++. At 8 bits,
// 0x1ff becomes 0xff.
uint64_t mask(reg_t width, uint64_t value) {
  unsigned n = bits(width);
  return n >= 64 ? value : value & ((uint64_t(1) << n) - 1);
}

// Flipping the sign bit and then subtracting it copies it upwards. At 8 bits, 0x80 becomes 0 and
// then -128, while 0x7f becomes 0xff and then 0x7f again.
int64_t sign_extend(reg_t width, uint64_t value) {
  unsigned n = bits(width);
  if (n >= 64) return (int64_t)value;
  uint64_t sign = uint64_t(1) << (n - 1);
  return (int64_t)((mask(width, value) ^ sign) - sign);
}

// Lists the operators whose result is 0 or 1. width_of depends on it: an operator missing here
// would be given the width of its left operand.
bool is_comparison(binop_type_t op) {
  switch (op) {
    case EQ: case NEQ: case GT: case LT: case GE: case LE: case LOGICAND: case LOGICOR:
      return true;
    default:
      return false;
  }
}

// A count of the operand's width or more shifts everything out, and is handled apart because C++
// leaves shifts by 64 or more undefined. Bits that LSHIFT moves above the width are cut off later
// by eval_exp.
uint64_t shift(binop_type_t op, reg_t width, uint64_t value, uint64_t amount) {
  bool beyond = amount >= bits(width);
  switch (op) {
    case LSHIFT: return beyond ? 0 : value << amount;
    case RSHIFT: return beyond ? 0 : value >> amount;
    default: {  // ARSHIFT
      int64_t signed_value = sign_extend(width, value);
      // Shifting by 63 leaves just copies of the sign: 8-bit 0x80 shifted by 9 gives -1, which
      // eval_exp cuts to 0xff.
      return (uint64_t)(signed_value >> (beyond ? 63 : amount));
    }
  }
}

uint64_t divide(binop_type_t op, reg_t width, uint64_t l, uint64_t r) {
  // Tests the divisor at the left operand's width because sign_extend reads it at that width too:
  // 0x100 beside an 8-bit operand would otherwise become a signed divisor of 0.
  if (mask(width, r) == 0) throw IrEvalError("division by zero");
  int64_t sl = sign_extend(width, l), sr = sign_extend(width, r);
  switch (op) {
    case DIVIDE: return l / r;
    case MOD: return l % r;
    // C++ rounds towards zero: 8-bit 0xf9 by 2 is -7 / 2 = -3, cut to 0xfd, and SMOD leaves -1,
    // cut to 0xff.
    case SDIVIDE: return (uint64_t)(sl / sr);
    default: return (uint64_t)(sl % sr);  // SMOD
  }
}

uint64_t eval_binop(const BinOp* e, const IrState& state) {
  // Both sides are evaluated even for LOGICAND and LOGICOR, so an unset variable on the right
  // throws although the left side already decides the result.
  uint64_t l = eval_exp(e->lhs, state), r = eval_exp(e->rhs, state);
  reg_t width = width_of(e->lhs);
  switch (e->binop_type) {
    case PLUS: return l + r;
    // May wrap past the operand's width; eval_exp repairs that. In 32 bits, 0 - 1 ends as
    // 0xffffffff.
    case MINUS: return l - r;
    case TIMES: return l * r;
    case DIVIDE: case MOD: case SDIVIDE: case SMOD: return divide(e->binop_type, width, l, r);
    case LSHIFT: case RSHIFT: case ARSHIFT: return shift(e->binop_type, width, l, r);
    case BITAND: return l & r;
    case BITOR: return l | r;
    case XOR: return l ^ r;
    case LOGICAND: return l && r;
    case LOGICOR: return l || r;
    case EQ: return l == r;
    case NEQ: return l != r;
    // The order comparisons are unsigned, since operands arrive zero-extended: 8-bit 0xff is
    // greater than 1 here, not -1.
    case GT: return l > r;
    case LT: return l < r;
    case GE: return l >= r;
    case LE: return l <= r;
    default: throw IrEvalError("unsupported operator " + e->tostring());
  }
}

uint64_t eval_cast(const Cast* e, const IrState& state) {
  uint64_t value = eval_exp(e->exp, state);
  reg_t from = width_of(e->exp);
  switch (e->cast_type) {
    // One line serves both casts: the value is already cut to its source width, so widening adds
    // zeros, and eval_exp's cut to the target width does the narrowing.
    case CAST_UNSIGNED: case CAST_LOW: return value;
    case CAST_SIGNED: return (uint64_t)sign_extend(from, value);
    // Moves the top bits down to bit 0: a cast from 64 to 32 bits shifts by 32. The target must
    // not be wider than the source, or the shift count would wrap.
    case CAST_HIGH: return value >> (bits(from) - bits(e->typ));
    default: throw IrEvalError("unsupported cast " + e->tostring());
  }
}

// The result may carry bits above the expression's width, for instance ~1 for a one-bit operand,
// so callers should go through eval_exp, which cuts that to 0.
uint64_t eval_uncut(const Exp* exp, const IrState& state) {
  switch (exp->exp_type) {
    case CONSTANT: return static_cast<const Constant*>(exp)->val;
    case TEMP: {
      const Temp* temp = static_cast<const Temp*>(exp);
      auto found = state.vars.find(temp->name);
      if (found == state.vars.end()) throw IrEvalError("read of unset variable " + temp->name);
      return found->second;
    }
    case MEM: {
      const Mem* mem = static_cast<const Mem*>(exp);
      // The address is cut to the width of its own expression first, so a 32-bit address
      // computation wraps around as it does on the CPU.
      return state.load(eval_exp(mem->addr, state), bits(mem->typ) / 8);
    }
    case BINOP: return eval_binop(static_cast<const BinOp*>(exp), state);
    case UNOP: {
      const UnOp* unop = static_cast<const UnOp*>(exp);
      uint64_t value = eval_exp(unop->exp, state);
      return unop->unop_type == NOT ? ~value : -value;
    }
    case CAST: return eval_cast(static_cast<const Cast*>(exp), state);
    default: throw IrEvalError("cannot evaluate " + exp->tostring());
  }
}

// Positions of the block's labels.
std::map<std::string, size_t> labels_of(const std::vector<Stmt*>& stmts) {
  // If a label occurs twice, the later position replaces the earlier one.
  std::map<std::string, size_t> labels;
  for (size_t i = 0; i < stmts.size(); i++)
    if (stmts[i]->stmt_type == LABEL) labels[static_cast<Label*>(stmts[i])->label] = i;
  return labels;
}

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

void IrState::put_bytes(uint64_t addr, const void* bytes, size_t size) {
  for (size_t i = 0; i < size; i++) mem[addr + i] = static_cast<const uint8_t*>(bytes)[i];
}

uint64_t IrState::load(uint64_t addr, unsigned size) const {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; i++) {
    auto found = mem.find(addr + i);
    if (found == mem.end()) throw IrEvalError("read of unset memory at " + hex(addr + i));
    // Byte i lands in bits 8i and up, so bytes 0x78, 0x56 load as 0x5678. One missing byte fails
    // the whole load, so a partly set value never goes unnoticed.
    value |= uint64_t(found->second) << (8 * i);
  }
  return value;
}

reg_t width_of(const Exp* exp) {
  switch (exp->exp_type) {
    case CONSTANT: return static_cast<const Constant*>(exp)->typ;
    case TEMP: return static_cast<const Temp*>(exp)->typ;
    case MEM: return static_cast<const Mem*>(exp)->typ;
    case CAST: return static_cast<const Cast*>(exp)->typ;
    case UNKNOWN: return static_cast<const Unknown*>(exp)->typ;
    case UNOP: return width_of(static_cast<const UnOp*>(exp)->exp);
    case BINOP: {
      const BinOp* binop = static_cast<const BinOp*>(exp);
      // The left operand decides because in a shift the right one is merely the count and may have
      // another width.
      return is_comparison(binop->binop_type) ? REG_1 : width_of(binop->lhs);
    }
    default: return REG_32;
  }
}

uint64_t eval_exp(const Exp* exp, const IrState& state) {
  // The one place where values are cut. The operator code relies on it, as its operands come from
  // here and so have no bits set above their width.
  return mask(width_of(exp), eval_uncut(exp, state));
}

IrRun run_block(const std::vector<Stmt*>& stmts, IrState& state) {
  const size_t step_limit = 1000000;
  // Collected before the first statement runs, so jumps can go forwards as well as backwards.
  std::map<std::string, size_t> labels = labels_of(stmts);
  IrRun run;
  size_t steps = 0;
  // Continues at the label named by `target`, or records the block's exit.
  auto jump = [&](const Exp* target, size_t next) -> size_t {
    if (target->exp_type == NAME) {
      const std::string& name = static_cast<const Name*>(target)->name;
      auto found = labels.find(name);
      if (found != labels.end()) return found->second;
      // Later exits leave the first target in place, and a later computed target is not even
      // evaluated, so it cannot throw for an unset variable.
      if (!run.exited) run.exit_target = name;
    } else if (!run.exited) {
      run.exit_target = hex(eval_exp(target, state));
    }
    run.exited = true;
    return next;
  };
  for (size_t pc = 0; pc < stmts.size();) {
    // Backward jumps are followed, so a lifted loop whose condition never changes would otherwise
    // hang the test.
    if (++steps > step_limit) throw IrEvalError("block does not terminate");
    Stmt* stmt = stmts[pc];
    size_t next = pc + 1;
    switch (stmt->stmt_type) {
      case MOVE: {
        Move* move = static_cast<Move*>(stmt);
        uint64_t value = eval_exp(move->rhs, state);
        if (move->lhs->exp_type == TEMP) {
          const Temp* temp = static_cast<const Temp*>(move->lhs);
          // Cut to the variable's own width, which may differ from that of the right side; a
          // narrower right side is zero-extended.
          state.vars[temp->name] = mask(temp->typ, value);
        } else if (move->lhs->exp_type == MEM) {
          const Mem* mem = static_cast<const Mem*>(move->lhs);
          uint64_t addr = eval_exp(mem->addr, state);
          // Low byte first, to match IrState::load: a 32-bit 0x11223344 stored at A puts 0x44 at A
          // and 0x11 at A+3.
          for (unsigned i = 0; i < bits(mem->typ) / 8; i++)
            state.mem[addr + i] = (uint8_t)(value >> (8 * i));
        } else {
          throw IrEvalError("move into " + move->lhs->tostring());
        }
        break;
      }
      case JMP: next = jump(static_cast<Jmp*>(stmt)->target, next); break;
      case CJMP: {
        CJmp* cjmp = static_cast<CJmp*>(stmt);
        // Just the chosen target is looked at, so the other one may name a variable without a
        // value.
        next = jump(eval_exp(cjmp->cond, state) ? cjmp->t_target : cjmp->f_target, next);
        break;
      }
      // Specials and calls are noted but have no effect on the state; a test that depends on what
      // a callee changes must set that itself.
      case SPECIAL: run.specials.push_back(static_cast<Special*>(stmt)->special); break;
      case CALL: run.calls.push_back(static_cast<Call*>(stmt)->callee->tostring()); break;
      case ASSERT:
        if (!eval_exp(static_cast<Assert*>(stmt)->cond, state))
          throw IrEvalError("assertion failed: " + stmt->tostring());
        break;
      case VARDECL: {
        // A declared variable holds 0 until it is written.
        state.vars.emplace(static_cast<VarDecl*>(stmt)->name, 0);
        break;
      }
      case LABEL: case COMMENT: break;
      default: throw IrEvalError("cannot run " + stmt->tostring());
    }
    pc = next;
  }
  return run;
}

// ---------------------------------------------------------------------------------------
// Native execution

namespace {

// The order in which pushad stores the registers, lowest address first, then pushf's word.
struct PushadFrame {
  // The esp slot is of no use in either direction: popad skips it, and pushad stores the address
  // inside native_out that the stub was pushing from. The guest's esp therefore travels in
  // variables of its own.
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax, eflags;
};

// The stub embeds the addresses of these variables, so they need static storage. Each run
// overwrites them.
PushadFrame native_in, native_out;
uint32_t host_esp, guest_esp_in, guest_esp_out;

void emit(std::vector<uint8_t>& code, std::initializer_list<uint8_t> bytes) {
  code.insert(code.end(), bytes);
}

// The stub uses 32-bit absolute operands, which can hold any pointer because the process is i386.
void emit_address(std::vector<uint8_t>& code, const void* address) {
  uint32_t value = (uint32_t)(uintptr_t)address;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  code.insert(code.end(), bytes, bytes + 4);
}

// Saves the host's registers and flags, loads the guest's, runs the instruction, stores
// the guest's and restores the host's.
std::vector<uint8_t> stub_for(const std::vector<uint8_t>& insn) {
  std::vector<uint8_t> code;
  emit(code, {0x60, 0x9c});                                   // pushad; pushfd
  emit(code, {0x89, 0x25}); emit_address(code, &host_esp);    // mov [host_esp], esp
  // The stack pointer serves as a read cursor: popad takes the first 32 bytes of native_in and
  // popfd the eflags word behind them.
  emit(code, {0xbc}); emit_address(code, &native_in);         // mov esp, &native_in
  emit(code, {0x61, 0x9d});                                   // popad; popfd
  // mov changes no flags, so the guest's flags, loaded just before, reach the instruction intact.
  emit(code, {0x8b, 0x25}); emit_address(code, &guest_esp_in);  // mov esp, [guest_esp_in]
  code.insert(code.end(), insn.begin(), insn.end());
  // Must come before esp is reused as a write cursor, and again leaves the flags alone for pushfd.
  emit(code, {0x89, 0x25}); emit_address(code, &guest_esp_out);  // mov [guest_esp_out], esp
  // Pushes grow downwards, so starting one past the frame puts the flags in its last word and the
  // eight registers below, in the field order of PushadFrame.
  emit(code, {0xbc}); emit_address(code, &native_out + 1);    // mov esp, end of native_out
  emit(code, {0x9c, 0x60});                                   // pushfd; pushad
  emit(code, {0x8b, 0x25}); emit_address(code, &host_esp);    // mov esp, [host_esp]
  emit(code, {0x9d, 0x61, 0xc3});                             // popfd; popad; ret
  return code;
}

uint8_t* code_page() {
  // Mapped on the first call and then kept for the life of the process; each native run writes its
  // stub over the previous one.
  static uint8_t* page = static_cast<uint8_t*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (page == MAP_FAILED) throw std::runtime_error("cannot map a page for native code");
  return page;
}

// These bits make up kStatusFlags: 0x1 + 0x4 + 0x10 + 0x40 + 0x80 + 0x800 = 0x8d5. A flag added
// here must be added there too.
const struct { const char* name; unsigned bit; } status_flags[] = {
    {"R_CF", 0}, {"R_PF", 2}, {"R_AF", 4}, {"R_ZF", 6}, {"R_SF", 7}, {"R_OF", 11}};

}  // namespace

X86Regs run_native(const std::vector<uint8_t>& insn, const X86Regs& in) {
  std::vector<uint8_t> code = stub_for(insn);
  uint8_t* page = code_page();
  // The stub adds 43 bytes to the instruction, and the sum must fit the 4096-byte page. No cache
  // flush is needed, as x86 keeps instruction fetches coherent with earlier stores.
  memcpy(page, code.data(), code.size());
  native_in = {in.edi, in.esi, in.ebp, 0, in.ebx, in.edx, in.ecx, in.eax, in.eflags};
  guest_esp_in = in.esp;
  reinterpret_cast<void (*)()>(page)();
  const PushadFrame& out = native_out;
  // Goes from pushad's order back to that of X86Regs, taking esp from guest_esp_out.
  return {out.eax, out.ecx, out.edx, out.ebx, guest_esp_out, out.ebp, out.esi, out.edi,
          out.eflags};
}

void load_registers(IrState& state, const X86Regs& regs) {
  const uint32_t values[] = {regs.eax, regs.ecx, regs.edx, regs.ebx,
                             regs.esp, regs.ebp, regs.esi, regs.edi};
  const char* names[] = {"R_EAX", "R_ECX", "R_EDX", "R_EBX", "R_ESP", "R_EBP", "R_ESI", "R_EDI"};
  for (int i = 0; i < 8; i++) state.vars[names[i]] = values[i];
  for (const auto& flag : status_flags) state.vars[flag.name] = (regs.eflags >> flag.bit) & 1;
  state.vars["EFLAGS"] = regs.eflags & kStatusFlags;
  for (const char* thunk : {"R_CC_OP", "R_CC_DEP1", "R_CC_DEP2", "R_CC_NDEP"})
    state.vars[thunk] = 0;
  // VEX keeps the direction flag as the step of string instructions, so 1, not 0, means forwards.
  state.vars["R_DFLAG"] = 1;
  state.vars["R_IDFLAG"] = 0;
  state.vars["R_ACFLAG"] = 0;
}

// Reads the separate flag variables, not EFLAGS or the thunk. The result holds status bits alone,
// whereas run_native_on also sets reserved bit 1, so compare the two under kStatusFlags.
X86Regs registers_of(const IrState& state) {
  auto value = [&](const char* name) -> uint32_t {
    auto found = state.vars.find(name);
    if (found == state.vars.end()) throw IrEvalError(std::string("no value for ") + name);
    return (uint32_t)found->second;
  };
  X86Regs regs = {value("R_EAX"), value("R_ECX"), value("R_EDX"), value("R_EBX"),
                  value("R_ESP"), value("R_EBP"), value("R_ESI"), value("R_EDI"), 0};
  for (const auto& flag : status_flags) regs.eflags |= (value(flag.name) & 1) << flag.bit;
  return regs;
}

namespace {

// The trace driver's way: the bytes go to set_trace_bytes, VEX translates them and the
// block is lifted on a program object without a file.
qev_block_t* lift_traced(asm_program_t* prog, VexArch guest, const std::vector<uint8_t>& insn,
                         uint32_t addr) {
  translate_init();
  set_trace_bytes(insn.data(), insn.size(), addr);
  qev_block_t* block = new qev_block_t{addr, nullptr, nullptr};
  // generate_qev_ir_block is handed just the block, so the VEX translation has to be in place
  // before that call.
  block->vex_ir = translate_insn(guest, insn.data(), addr, insn.size());
  generate_qev_ir_block(prog, block);
  return block;
}

}  // namespace

qev_block_t* lift_x86(const std::vector<uint8_t>& insn, uint32_t addr) {
  // Created on the first call and shared by later ones.
  static asm_program_t* prog = zimro_trace_asmp_for_arch(bfd_arch_i386);
  return lift_traced(prog, VexArchX86, insn, addr);
}

X86Outcome run_native_on(const std::vector<std::vector<uint8_t>>& insns, const X86Regs& in,
                         Scratch& scratch) {
  X86Outcome outcome;
  outcome.regs = in;
  for (const std::vector<uint8_t>& insn : insns) {
    outcome.regs = run_native(insn, outcome.regs);
    // Drops system bits such as the interrupt flag before the next popfd and sets the reserved
    // bit: 0x246 becomes 0x44, then 0x46.
    outcome.regs.eflags = (outcome.regs.eflags & kStatusFlags) | 0x2;
  }
  outcome.memory.assign(scratch.bytes, scratch.bytes + sizeof scratch.bytes);
  return outcome;
}

X86Outcome run_lifted_on(const std::vector<qev_block_t*>& blocks, const X86Regs& in,
                         const Scratch& scratch, IrState state) {
  // `state` is a private copy. Other variables the caller preset stay, but registers, flags and
  // thunk fields are overwritten here.
  load_registers(state, in);
  state.put_bytes(scratch.address(0), scratch.bytes, sizeof scratch.bytes);
  X86Outcome outcome;
  // The state carries over from block to block, while each run replaces the previous record. An
  // exit in one block does not keep the following ones from running.
  for (qev_block_t* block : blocks) outcome.run = run_block(*block->qev_ir, state);
  outcome.regs = registers_of(state);
  for (size_t i = 0; i < sizeof scratch.bytes; i++)
    outcome.memory.push_back((uint8_t)state.load(scratch.address(i), 1));
  return outcome;
}

// ---------------------------------------------------------------------------------------
// ARM

namespace {

// The harness's record: registers, flags and instruction word, padding to the memory.
constexpr size_t kArmRecordHead = 0x80;
// 64 bytes of registers and flags plus 256 of memory make 320; a batch of 64 returns 20480 bytes,
// well within Linux's usual 64 KiB pipe buffer.
constexpr size_t kArmOutputSize = sizeof(ArmRegs) + kArmDataSize;
// Runs per emulator start: the output of one batch stays within a pipe's buffer, which the
// child fills while this process is still writing its input.
constexpr size_t kArmBatch = 64;

void append_words(std::string& bytes, const uint32_t* words, size_t count) {
  bytes.append(reinterpret_cast<const char*>(words), count * sizeof(uint32_t));
}

// Lays out one run in 384 bytes: r0 to r14 at 0, flags at 60, the instruction at 64, zeros up to
// 0x80, then the memory. The harness reads by position, so field order and padding matter.
std::string arm_record(const ArmRun& run) {
  if (run.memory.size() != kArmDataSize) throw std::invalid_argument("ARM run without its memory");
  std::string record;
  append_words(record, run.in.r, 15);
  append_words(record, &run.in.flags, 1);
  append_words(record, &run.insn, 1);
  record.resize(kArmRecordHead, '\0');
  record.append(run.memory.begin(), run.memory.end());
  return record;
}

ArmOutcome arm_outcome(const std::string& output, size_t at) {
  ArmOutcome outcome;
  memcpy(&outcome.regs, output.data() + at, sizeof outcome.regs);
  const uint8_t* memory = reinterpret_cast<const uint8_t*>(output.data()) + at + sizeof outcome.regs;
  outcome.memory.assign(memory, memory + kArmDataSize);
  return outcome;
}

void run_emulated_batch(const ArmRun* runs, size_t count, std::vector<ArmOutcome>& outcomes) {
  std::string input;
  for (size_t i = 0; i < count; i++) input += arm_record(runs[i]);
  ChildResult child = run_program({"/usr/bin/qemu-arm", fixture("arm_harness")}, input);
  // The exact size matters because arm_outcome reads at fixed offsets without checking them.
  if (child.exit_status != 0 || child.out.size() != count * kArmOutputSize)
    throw std::runtime_error("qemu-arm running arm_harness: exit status " +
                             std::to_string(child.exit_status) + ", " + child.err);
  for (size_t i = 0; i < count; i++) outcomes.push_back(arm_outcome(child.out, i * kArmOutputSize));
}

}  // namespace

std::vector<ArmOutcome> run_emulated_arm(const std::vector<ArmRun>& runs) {
  std::vector<ArmOutcome> outcomes;
  // 130 runs become batches of 64, 64 and 2, with outcomes in the order of the runs; an empty list
  // starts no emulator.
  for (size_t first = 0; first < runs.size(); first += kArmBatch)
    run_emulated_batch(runs.data() + first, std::min(kArmBatch, runs.size() - first), outcomes);
  return outcomes;
}

qev_block_t* lift_arm(uint32_t insn, uint32_t addr) {
  static asm_program_t* prog = zimro_trace_asmp_for_arch(bfd_arch_arm);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&insn);  // little-endian, as ARM Linux
  return lift_traced(prog, VexArchARM, std::vector<uint8_t>(bytes, bytes + sizeof insn), addr);
}

ArmOutcome run_lifted_arm(const qev_block_t* block, const ArmRun& run) {
  IrState state;
  for (int i = 0; i < 15; i++) state.vars["R" + std::to_string(i)] = run.in.r[i];
  for (const char* thunk : {"CC_OP", "CC_DEP1", "CC_DEP2", "CC_NDEP"}) state.vars[thunk] = 0;
  state.put_bytes(kArmData, run.memory.data(), run.memory.size());
  run_block(*block->qev_ir, state);
  // Starting from the input is what carries `flags` over; the loop below replaces just the
  // registers.
  ArmOutcome outcome{run.in, {}};
  for (int i = 0; i < 15; i++) outcome.regs.r[i] = (uint32_t)state.vars.at("R" + std::to_string(i));
  for (size_t i = 0; i < kArmDataSize; i++)
    outcome.memory.push_back((uint8_t)state.load(kArmData + i, 1));
  return outcome;
}

}  // namespace zimro_test
