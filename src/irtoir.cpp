// Lifting of VEX superblocks into the library's IR: the block drivers, the guest
// dispatch, the translation of statements, exits and expressions, and the lifting and
// numbering of whole blocks.
#include "irtoir-internal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_set>

using std::string;
using std::vector;

bool use_eflags_thunks = false;
bool use_simple_segments = true;
bool print_warnings = true;
bool translate_calls_and_returns = false;

VexArch guest_arch = VexArch_INVALID;
Exp* count_opnd = nullptr;

std::string uTag = "Unknown: ";
std::string sTag = "Skipped: ";

namespace {

// The next statement number; numbers are unique within a run until the counter wraps.
unsigned int ir_addr = 100;
// The number of the next fresh temporary.
int temp_counter = 0;

// Holds a translated expression until it is placed in a tree, so that a translation
// that throws in between does not lose it.
struct ExpDestroyer {
  void operator()(Exp* e) const { Exp::destroy(e); }
};
using ExpPtr = std::unique_ptr<Exp, ExpDestroyer>;

Exp* make_binop(binop_type_t op, ExpPtr& lhs, ExpPtr& rhs) {
  return new BinOp(op, lhs.release(), rhs.release());
}

Exp* make_cast(ExpPtr& operand, reg_t width, cast_t kind) {
  return new Cast(operand.release(), width, kind);
}

// The count operand is widened to the width of the shifted value; the first count of
// the block is remembered for the shift flag computations.
Exp* make_shift(binop_type_t op, ExpPtr& value, ExpPtr& count, reg_t width) {
  Exp* counted = count.release();
  if (count_opnd == nullptr && !use_eflags_thunks) count_opnd = counted;
  Exp* shifted = value.release();
  return new BinOp(op, shifted, new Cast(counted, width, CAST_UNSIGNED));
}

Name* name_of(Label* label) { return new Name(label->label); }

// ---- Typing ----

// VEX's typeOfIRExpr ends the process on the expressions it cannot type; those are
// refused with a thrown text instead.
IRType type_of(IRSB* irbb, IRExpr* expr) {
  IRExpr* typed = expr;
  while (typed->tag == Iex_ITE) typed = typed->Iex.ITE.iffalse;
  if (typed->tag == Iex_Binder || typed->tag == Iex_VECRET || typed->tag == Iex_GSPTR)
    throw "Unrecognized expression type";
  return typeOfIRExpr(irbb->tyenv, expr);
}

// Names are built in place: every block names its label, its temporaries and its exits.
// Appends the decimal (or hexadecimal) digits of value at `at`.
template <typename Number>
char* digits_of(char* at, Number value, int base = 10) {
  return std::to_chars(at, at + 24, value, base).ptr;
}

// The variables of VEX temporaries, by width and number: named "T_", the width in bits,
// "t" and the number. Every block declares, writes and reads the same few of them, so
// each is built once per process and copied where it is used. They are no IR of any
// block and last as long as the process: a union does not run its member's destructor.
union VexTempVariables {
  constexpr VexTempVariables() : by_width() {}
  ~VexTempVariables() {}

  vector<Temp*> by_width[REG_64 + 1];
};
constinit VexTempVariables vex_temp_variables;

Temp& new_vex_temp_variable(reg_t width, IRTemp tmp) {
  vector<Temp*>& of_width = vex_temp_variables.by_width[width];
  if (tmp >= of_width.size()) of_width.resize(tmp + 1);
  char text[64] = "T_";
  char* end = digits_of(text + 2, Exp::reg_to_bits(width));
  *end++ = 't';
  // Outside the node pools, which hold the IR of blocks only.
  Temp* variable = ::new (::operator new(sizeof(Temp))) Temp(width, string(text, digits_of(end, tmp)));
  of_width[tmp] = variable;
  return *variable;
}

inline Temp& vex_temp_variable(reg_t width, IRTemp tmp) {
  const vector<Temp*>& of_width = vex_temp_variables.by_width[width];
  if (tmp < of_width.size() && of_width[tmp]) return *of_width[tmp];
  return new_vex_temp_variable(width, tmp);
}

// The variable of VEX temporary tmp, of the given type. Its width is looked up twice, for
// the name and for the variable, and a floating-point type warns each time.
inline Temp* vex_temp(IRType type, IRTemp tmp) {
  const Temp& variable = vex_temp_variable(IRType_to_reg_type(type), tmp);
  IRType_to_reg_type(type);
  return new Temp(variable);
}

uint32_t low32_of(const IRConst* con) {
  switch (con->tag) {
    case Ico_U1: return con->Ico.U1;
    case Ico_U8: return con->Ico.U8;
    case Ico_U16: return con->Ico.U16;
    case Ico_U32: return con->Ico.U32;
    case Ico_U64: return static_cast<uint32_t>(con->Ico.U64);
    default: panic("Unrecognized constant type");
  }
}

// An instruction is named by the low 32 bits of its address.
string instruction_name(address_t addr) {
  char name[32] = "pc_0x";
  return string(name, digits_of(name + 5, static_cast<uint32_t>(addr), 16));
}

// ---- Block drivers ----

void report_stuck_walk(address_t addr, int length) {
  fprintf(stderr, "generate_vex_ir: instruction at %llx has length %d; range stopped\n",
          static_cast<unsigned long long>(addr), length);
}

// ---- Statements ----

// An empty superblock has no first statement: it meets the IMark check with this one.
IRStmt* first_statement(IRSB* irbb) {
  static IRStmt none = {Ist_NoOp, {}};
  return irbb->stmts_used > 0 ? irbb->stmts[0] : &none;
}

void append_label(IRSB* irbb, vector<Stmt*>* irout) {
  IRStmt* stmt = first_statement(irbb);
  assert(stmt->tag == Ist_IMark);
  Stmt* st = translate_stmt(stmt, irbb, irout);
  assert(st->stmt_type == LABEL);
  irout->push_back(st);
}

void declare_vex_temps(IRSB* irbb, vector<Stmt*>* irout) {
  for (int i = 0; i < irbb->tyenv->types_used; i++) {
    IRType type = irbb->tyenv->types[i];
    irout->push_back(new VarDecl(&vex_temp_variable(IRType_to_reg_type(type), i)));
  }
}

// Appends what translate gives; a text it throws becomes a Special after whatever it
// had appended already.
template <typename Translate>
void append_or_special(vector<Stmt*>* irout, const char* prefix, Translate translate) {
  try {
    if (Stmt* st = translate()) irout->push_back(st);
  } catch (const char* cause) {
    irout->push_back(new Special(prefix + string(cause), 0, 0));
  }
}

Stmt* translate_stmt_kind(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  switch (stmt->tag) {
    case Ist_NoOp: return new Comment("NoOp", 0, 0);
    case Ist_IMark: return translate_imark(stmt, irbb);
    case Ist_AbiHint: return new Comment(sTag + "AbiHint", 0, 0);
    case Ist_Put: return translate_put(stmt, irbb, irout);
    case Ist_PutI: return new Special(uTag + "PutI", 0, 0);
    case Ist_WrTmp: return translate_tmp_st(stmt, irbb, irout);
    case Ist_Store: return translate_store(stmt, irbb, irout);
    case Ist_Dirty: return new Special(uTag + "Dirty", 0, 0);
    case Ist_MBE: return new Comment(sTag + "MFence", 0, 0);
    case Ist_Exit: return translate_exit(stmt, irbb, irout);
    case Ist_LoadG: return translate_loadg(stmt, irbb, irout);
    case Ist_StoreG: return translate_storeg(stmt, irbb, irout);
    default: throw "Unrecognized statement type";  // CAS, LLSC
  }
}

// Whether the superblock simply goes on to the instruction after its own.
bool falls_through(IRSB* irbb) {
  if (irbb->next->tag != Iex_Const || irbb->jumpkind != Ijk_Boring) return false;
  if (irbb->stmts_used == 0) return false;
  const IRStmt* first = irbb->stmts[0];
  const IRStmt* last = irbb->stmts[irbb->stmts_used - 1];
  if (first->tag != Ist_IMark || last->tag == Ist_Exit) return false;
  uint64_t after = first->Ist.IMark.addr +
                   static_cast<int64_t>(static_cast<int32_t>(first->Ist.IMark.len));
  return after == static_cast<uint64_t>(low32_of(irbb->next->Iex.Const.con));
}

Exp* exit_destination(IRSB* irbb, vector<Stmt*>* irout) {
  if (irbb->next->tag == Iex_Const) return mk_dest_name(low32_of(irbb->next->Iex.Const.con));
  return translate_expr(irbb->next, irbb, irout);
}

Stmt* call_or_jump(ExpPtr& dest) {
  if (translate_calls_and_returns) return new Call(nullptr, dest.release(), {}, 0, 0);
  return new Jmp(dest.release(), 0, 0);
}

Stmt* return_or_jump(ExpPtr& dest) {
  if (translate_calls_and_returns) return new Return(nullptr, 0, 0);
  return new Jmp(dest.release(), 0, 0);
}

// ---- Expressions ----

bool is_float_binop(IROp op) {
  switch (op) {
    case Iop_CmpF64: case Iop_CmpF32: case Iop_CmpF128:
    case Iop_F64toI16S: case Iop_F64toI32S: case Iop_F64toI64S: case Iop_F64toI64U:
    case Iop_F64toI32U: case Iop_I32StoF64: case Iop_I64StoF64: case Iop_I64UtoF64:
    case Iop_I64UtoF32: case Iop_I32UtoF64: case Iop_F32toI32S: case Iop_F32toI64S:
    case Iop_I32StoF32: case Iop_I64StoF32: case Iop_F32toF64: case Iop_F64toF32:
    case Iop_ReinterpF64asI64: case Iop_ReinterpI64asF64: case Iop_ReinterpF32asI32:
    case Iop_ReinterpI32asF32: case Iop_F64HLtoF128: case Iop_F128HItoF64:
    case Iop_F128LOtoF64: case Iop_AddF128: case Iop_SubF128: case Iop_MulF128:
    case Iop_DivF128: case Iop_NegF128: case Iop_AbsF128: case Iop_SqrtF128:
    case Iop_I32StoF128: case Iop_I64StoF128: case Iop_F32toF128: case Iop_F64toF128:
    case Iop_F128toI32S: case Iop_F128toI64S: case Iop_F128toF64: case Iop_F128toF32:
      return true;
    default:
      return false;
  }
}

bool is_float_triop(IROp op) {
  switch (op) {
    case Iop_AddF64: case Iop_SubF64: case Iop_MulF64: case Iop_DivF64:
    case Iop_Yl2xF64: case Iop_Yl2xp1F64: case Iop_ScaleF64:
      return true;
    default:
      return false;
  }
}

// The loop that counts the zero bits that a shift by one pushes out before the
// operand becomes 0: leading zeros with a right shift, trailing zeros with a left one.
Exp* translate_count_loop(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout,
                          binop_type_t shift) {
  assert(expr);
  assert(irbb);
  assert(irout);
  IRExpr* operand = expr->Iex.Unop.arg;
  ExpPtr value(translate_expr(operand, irbb, irout));
  std::unique_ptr<Temp, ExpDestroyer> count(mk_temp(Ity_I32, irout));
  std::unique_ptr<Temp, ExpDestroyer> rest(mk_temp(type_of(irbb, operand), irout));
  Label* loop = mk_label();
  Label* body = mk_label();
  Label* end = mk_label();
  irout->push_back(new Move(count->clone(), new Constant(REG_32, 32), 0, 0));
  irout->push_back(new Move(rest->clone(), value.release(), 0, 0));
  irout->push_back(loop);
  irout->push_back(new CJmp(new BinOp(NEQ, rest->clone(), new Constant(REG_32, 0)),
                            name_of(body), name_of(end), 0, 0));
  irout->push_back(body);
  irout->push_back(new Move(rest->clone(),
                            new BinOp(shift, rest->clone(), new Constant(REG_32, 1)), 0, 0));
  irout->push_back(new Move(count->clone(),
                            new BinOp(MINUS, count->clone(), new Constant(REG_32, 1)), 0, 0));
  irout->push_back(new Jmp(name_of(loop), 0, 0));
  irout->push_back(end);
  return count.release();
}

}  // namespace

// ---- Settings ----

void set_use_eflags_thunks(bool value) { use_eflags_thunks = value; }
bool get_use_eflags_thunks() { return use_eflags_thunks; }
void zimro_set_use_simple_segments(bool value) { use_simple_segments = value; }
void zimro_set_print_warning(bool value) { print_warnings = value; }
bool zimro_get_print_warning() { return print_warnings; }

void set_call_return_translation(int value) {
  fprintf(stderr,
          "Warning: set_call_return_translation() is deprecated. "
          "Use replace_calls_and_returns instead.\n");
  translate_calls_and_returns = (value != 0);
}

// ---- Block drivers ----

namespace {

// How many bytes VEX took for the instruction it translated (0 for none).
unsigned int translated_length(IRSB* irsb) {
  IRStmt* first = first_statement(irsb);
  return first->tag == Ist_IMark ? first->Ist.IMark.len : 0;
}

// The block of the instruction at inst, read from section sec, which the walk lists as
// `listed_length` bytes (0 where it has no length); null where no section holds inst
// (the image has said so). VEX takes some sequences of instructions as one (`call next;
// next: pop %reg` as a move of the address into the register): such a block would carry
// the effects of the instructions after it, which have blocks of their own, so that
// instruction is translated again from its own bytes alone.
qev_block_t* translated_block(asm_program_t* prog, const section_t* sec, address_t inst,
                              unsigned int listed_length) {
  if (sec == nullptr) {
    zimro_get_ptr_to_instr(prog, inst);  // names the address that no section holds
    return nullptr;
  }
  const bfd_byte* bytes = sec->data + (inst - sec->start_addr);
  const size_t readable = static_cast<size_t>(sec->datasize - (inst - sec->start_addr));
  const VexArch guest = vexarch_of_prog(prog);
  const auto addr = static_cast<unsigned int>(inst);
  IRSB* irsb = translate_insn(guest, bytes, addr, readable);
  if (listed_length > 0 && translated_length(irsb) > listed_length)
    irsb = translate_insn(guest, bytes, addr, std::min<size_t>(readable, listed_length));
  qev_block_t* block = new qev_block_t;
  block->inst = inst;
  block->qev_ir = nullptr;
  block->vex_ir = irsb;
  return block;
}

// The blocks of every instruction from start up to end. Each instruction's bytes, length
// and text come from one section: `only` where it is given, else the first loaded
// section that holds the instruction's address.
qev_blocks_t walk_instructions(asm_program_t* prog, address_t start, address_t end,
                               const section_t* only) {
  assert(prog);
  translate_init();
  qev_blocks_t blocks;
  address_t addr = start;
  while (addr < end) {
    const section_t* sec = only != nullptr ? only : zimro_get_section_of(prog, addr);
    // One disassembly gives the step and the text that the lifting and the listings read.
    int length;
    const char* text = zimro_keep_string_of_insn(prog, sec, addr, &length);
    qev_block_t* block = translated_block(prog, sec, addr, length > 0 ? length : 0);
    if (block) {
      block->asm_text = text;
      blocks.push_back(block);
    }
    if (length <= 0) {
      report_stuck_walk(addr, length);
      break;
    }
    addr += length;
  }
  return blocks;
}

}  // namespace

qev_block_t* generate_vex_ir(asm_program_t* prog, address_t inst) {
  return translated_block(prog, zimro_get_section_of(prog, inst), inst, 0);
}

qev_blocks_t generate_vex_ir(asm_program_t* prog, address_t start, address_t end) {
  return walk_instructions(prog, start, end, nullptr);
}

// In an object file every section starts at 0: a code section's instructions are read
// from that section alone, never from one that comes earlier at the same addresses.
qev_blocks_t generate_vex_ir(asm_program_t* prog) {
  assert(prog);
  translate_init();
  qev_blocks_t blocks;
  for (section_t* sec = prog->segs; sec != nullptr; sec = sec->next) {
    if (!zimro_section_holds_code(sec)) continue;
    qev_blocks_t section_blocks = walk_instructions(prog, sec->start_addr, sec->end_addr, sec);
    blocks.insert(blocks.end(), section_blocks.begin(), section_blocks.end());
  }
  return blocks;
}

namespace {

// Blocks are freed by the sanitizer's own heap, which sees a use after a free.
#if !defined(__SANITIZE_ADDRESS__)
union BlockSlot {
  BlockSlot* next_free;
  alignas(qev_block_t) unsigned char room[sizeof(qev_block_t)];
};
constexpr std::size_t blocks_per_chunk = 4096;
BlockSlot* free_blocks = nullptr;
BlockSlot* chunk_next = nullptr;
BlockSlot* chunk_end = nullptr;
#endif

}  // namespace

void* qev_block_s::operator new(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  return ::operator new(size);
#else
  assert(size == sizeof(BlockSlot::room));
  if (BlockSlot* slot = free_blocks) {
    free_blocks = slot->next_free;
    return slot;
  }
  if (chunk_next == chunk_end) {
    chunk_next = static_cast<BlockSlot*>(std::malloc(blocks_per_chunk * sizeof(BlockSlot)));
    if (!chunk_next) throw std::bad_alloc();
    chunk_end = chunk_next + blocks_per_chunk;
  }
  return chunk_next++;
#endif
}

void qev_block_s::operator delete(void* block, std::size_t size) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ::operator delete(block, size);
#else
  (void)size;
  if (!block) return;
  BlockSlot* slot = static_cast<BlockSlot*>(block);
  slot->next_free = free_blocks;
  free_blocks = slot;
#endif
}

const char* insn_text_of(asm_program_t* prog, const qev_block_t* block) {
  return block->asm_text ? block->asm_text : zimro_string_of_insn(prog, block->inst);
}

VexArch vexarch_of_bfdarch(bfd_architecture arch) {
  switch (arch) {
    case bfd_arch_i386: return VexArchX86;
    case bfd_arch_arm: return VexArchARM;
    default: return VexArch_INVALID;
  }
}

VexArch vexarch_of_prog(asm_program_t* prog) { return vexarch_of_bfdarch(bfd_get_arch(prog->abfd)); }

// ---- Guest dispatch ----

Exp* translate_get(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  switch (guest_arch) {
    case VexArchX86: return i386_translate_get(expr, irbb, irout);
    case VexArchARM: return arm_translate_get(expr, irbb, irout);
    default: panic("irtoir: translate_get: unsupported arch");
  }
}

Stmt* translate_put(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  switch (guest_arch) {
    case VexArchX86: return i386_translate_put(stmt, irbb, irout);
    case VexArchARM: return arm_translate_put(stmt, irbb, irout);
    default: panic("translate_put");
  }
}

Exp* translate_ccall(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  switch (guest_arch) {
    case VexArchX86: return i386_translate_ccall(expr, irbb, irout);
    case VexArchARM: return arm_translate_ccall(expr, irbb, irout);
    default: panic("translate_ccall");
  }
}

void modify_flags(asm_program_t* prog, qev_block_t* block) {
  assert(block);
  switch (guest_arch) {
    case VexArchX86: i386_modify_flags(prog, block); return;
    case VexArchARM: arm_modify_flags(prog, block); return;
    default: panic("modify_flags");
  }
}

vector<VarDecl*> get_reg_decls(VexArch arch) {
  switch (arch) {
    case VexArchX86: return i386_get_reg_decls();
    case VexArchARM: return arm_get_reg_decls();
    default: panic("irtoir: translate_get: unsupported arch");
  }
}

vector<VarDecl*> get_reg_decls() { return get_reg_decls(guest_arch); }

void panic(std::string msg) {
  // Handlers read the thrown text after this frame is gone: each distinct text is kept
  // for the rest of the process.
  static std::unordered_set<string> texts;
  throw texts.insert("Panic: " + msg).first->c_str();
}

bool is_special(bfd_vma /*inst*/) { return false; }

vector<Stmt*>* translate_special(bfd_vma /*inst*/) {
  panic("Why did this get called? We are now saying that no instruction is a special.");
}

void do_cleanups_before_processing() { count_opnd = nullptr; }

// ---- Statements and exits ----

namespace {

// Appends the statements of the superblock to irout, which starts empty. A text thrown by
// the label or the declarations leaves irout empty again.
void translate_irbb_into(IRSB* irbb, vector<Stmt*>* irout) {
  do_cleanups_before_processing();
  assert(irbb);
  try {
    append_label(irbb, irout);
    declare_vex_temps(irbb, irout);
  } catch (...) {
    for (Stmt* st : *irout) Stmt::destroy(st);
    irout->clear();
    throw;
  }
  for (int i = 1; i < irbb->stmts_used; i++) {
    IRStmt* stmt = irbb->stmts[i];
    append_or_special(irout, "Untranslated IR statement. Cause: ",
                      [&] { return translate_stmt(stmt, irbb, irout); });
  }
  append_or_special(irout, "Untranslated Jump out of BB. Cause: ",
                    [&] { return translate_jumpkind(irbb, irout); });
}

}  // namespace

vector<Stmt*>* translate_irbb(IRSB* irbb) {
  assert(irbb);
  auto irout = std::make_unique<vector<Stmt*>>();
  // Room for the label, the declarations and about one statement per VEX statement.
  irout->reserve(1 + irbb->tyenv->types_used + irbb->stmts_used);
  translate_irbb_into(irbb, irout.get());
  return irout.release();
}

Stmt* translate_stmt(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  assert(irout);
  Stmt* result = translate_stmt_kind(stmt, irbb, irout);
  assert(result);
  return result;
}

Stmt* translate_imark(IRStmt* stmt, IRSB* /*irbb*/) {
  assert(stmt);
  return mk_dest_label(stmt->Ist.IMark.addr);
}

Stmt* translate_tmp_st(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  IRType type = type_of(irbb, stmt->Ist.WrTmp.data);
  ExpPtr data(translate_expr(stmt->Ist.WrTmp.data, irbb, irout));
  Temp* target = vex_temp(type, stmt->Ist.WrTmp.tmp);
  return new Move(target, data.release(), 0, 0);
}

Stmt* translate_store(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  ExpPtr addr(translate_expr(stmt->Ist.Store.addr, irbb, irout));
  reg_t width = regt_of_irexpr(irbb, stmt->Ist.Store.data);
  Exp* data = translate_expr(stmt->Ist.Store.data, irbb, irout);
  return new Move(new Mem(addr.release(), width), data, 0, 0);
}

namespace {

Exp* widened_load(ExpPtr& addr, reg_t loaded, cast_t widen) {
  return new Cast(new Mem(addr.release(), loaded), REG_32, widen);
}

// The value a guarded load gives its destination when the guard holds: the loaded bytes
// under the load's conversion.
Exp* guarded_load_value(IRLoadGOp cvt, ExpPtr& addr) {
  switch (cvt) {
    case ILGop_Ident32: return new Mem(addr.release(), REG_32);
    case ILGop_Ident64: return new Mem(addr.release(), REG_64);
    case ILGop_16Uto32: return widened_load(addr, REG_16, CAST_UNSIGNED);
    case ILGop_16Sto32: return widened_load(addr, REG_16, CAST_SIGNED);
    case ILGop_8Uto32: return widened_load(addr, REG_8, CAST_UNSIGNED);
    case ILGop_8Sto32: return widened_load(addr, REG_8, CAST_SIGNED);
    default: throw "Unrecognized guarded load conversion";  // IdentV128
  }
}

// Appends a jump on the guard and the label of the path taken when it holds, which the
// caller's statements then fill; returns the label of the other path, not yet placed.
Label* enter_guarded_path(ExpPtr& guard, vector<Stmt*>* irout) {
  Label* taken = mk_label();
  Label* not_taken = mk_label();
  irout->push_back(new CJmp(guard.release(), name_of(taken), name_of(not_taken), 0, 0));
  irout->push_back(taken);
  return not_taken;
}

}  // namespace

// if (guard) dst := cvt(mem[addr]) else dst := alt, as two paths joined by a label, which
// is the statement returned.
Stmt* translate_loadg(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  const IRLoadG* load = stmt->Ist.LoadG.details;
  ExpPtr guard(translate_expr(load->guard, irbb, irout));
  ExpPtr addr(translate_expr(load->addr, irbb, irout));
  ExpPtr alt(translate_expr(load->alt, irbb, irout));
  ExpPtr loaded(guarded_load_value(load->cvt, addr));
  IRType type = typeOfIRTemp(irbb->tyenv, load->dst);
  Label* not_taken = enter_guarded_path(guard, irout);
  Label* joined = mk_label();
  irout->push_back(new Move(vex_temp(type, load->dst), loaded.release(), 0, 0));
  irout->push_back(new Jmp(name_of(joined), 0, 0));
  irout->push_back(not_taken);
  irout->push_back(new Move(vex_temp(type, load->dst), alt.release(), 0, 0));
  return joined;
}

// if (guard) mem[addr] := data, as a jump around the store to the label returned.
Stmt* translate_storeg(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(irbb);
  const IRStoreG* store = stmt->Ist.StoreG.details;
  ExpPtr guard(translate_expr(store->guard, irbb, irout));
  ExpPtr addr(translate_expr(store->addr, irbb, irout));
  reg_t width = regt_of_irexpr(irbb, store->data);
  ExpPtr data(translate_expr(store->data, irbb, irout));
  Label* skipped = enter_guarded_path(guard, irout);
  irout->push_back(new Move(new Mem(addr.release(), width), data.release(), 0, 0));
  return skipped;
}

Stmt* translate_exit(IRStmt* stmt, IRSB* irbb, vector<Stmt*>* irout) {
  assert(stmt);
  assert(stmt->Ist.Exit.dst->tag == Ico_U32);
  Exp* guard = translate_expr(stmt->Ist.Exit.guard, irbb, irout);
  // Segment-relative addresses exit on a failed descriptor look-up, which the block
  // asserts does not happen.
  if (stmt->Ist.Exit.jk == Ijk_MapFail) return new Assert(new UnOp(NOT, guard), 0, 0);
  Name* taken = mk_dest_name(stmt->Ist.Exit.dst->Ico.U32);
  Label* fall_through = mk_label();
  irout->push_back(new CJmp(guard, taken, name_of(fall_through), 0, 0));
  return fall_through;
}

Stmt* translate_jumpkind(IRSB* irbb, vector<Stmt*>* irout) {
  assert(irbb);
  if (falls_through(irbb)) return nullptr;
  ExpPtr dest(exit_destination(irbb, irout));
  switch (irbb->jumpkind) {
    case Ijk_Boring:
    case Ijk_Yield:
      return new Jmp(dest.release(), 0, 0);
    case Ijk_Call: return call_or_jump(dest);
    case Ijk_Ret: return return_or_jump(dest);
    case Ijk_NoDecode: return new Special("VEX decode error", 0, 0);
    case Ijk_Sys_syscall:
    case Ijk_Sys_int32:
    case Ijk_Sys_int128:
    case Ijk_Sys_sysenter:
      return nullptr;  // the block lifting marks the system call
    default:
      throw "Unrecognized jump kind";
  }
}

Name* mk_dest_name(address_t addr) { return new Name(instruction_name(addr)); }

Label* mk_dest_label(address_t addr) { return new Label(instruction_name(addr), 0, 0); }

// ---- Expressions ----

reg_t float_or_unknown_to_reg_type(IRType type) {
  switch (type) {
    case Ity_F32:
      if (print_warnings) fprintf(stderr, "warning: Float32 register encountered\n");
      return REG_32;
    case Ity_F64:
      if (print_warnings) fprintf(stderr, "warning: Float64 register encountered\n");
      return REG_64;
    default:
      throw "Unknown IRType";
  }
}

reg_t regt_of_irexpr(IRSB* irbb, IRExpr* expr) { return IRType_to_reg_type(type_of(irbb, expr)); }

Exp* translate_expr(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(irout);
  switch (expr->tag) {
    case Iex_Get: return translate_get(expr, irbb, irout);
    case Iex_GetI: return new Unknown(uTag + "GetI", regt_of_irexpr(irbb, expr));
    case Iex_RdTmp: return translate_tmp_ex(expr, irbb, irout);
    case Iex_Triop: return translate_triop(expr, irbb, irout);
    case Iex_Binop: return translate_binop(expr, irbb, irout);
    case Iex_Unop: return translate_unop(expr, irbb, irout);
    case Iex_Load: return translate_load(expr, irbb, irout);
    case Iex_Const: return translate_const(expr);
    case Iex_ITE: return translate_mux0x(expr, irbb, irout);
    case Iex_CCall: return translate_ccall(expr, irbb, irout);
    default: throw "Unrecognized expression type";  // Qop, Binder, GSPTR, VECRET
  }
}

Exp* translate_tmp_ex(IRExpr* expr, IRSB* irbb, vector<Stmt*>* /*irout*/) {
  assert(expr);
  assert(irbb);
  // What typeOfIRExpr answers for a temporary, without its dispatch.
  IRType type = typeOfIRTemp(irbb->tyenv, expr->Iex.RdTmp.tmp);
  return vex_temp(type, expr->Iex.RdTmp.tmp);
}

Exp* translate_load(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  reg_t width = IRType_to_reg_type(expr->Iex.Load.ty);
  return new Mem(translate_expr(expr->Iex.Load.addr, irbb, irout), width);
}

Exp* translate_const(IRExpr* expr) {
  assert(expr);
  const IRConst* con = expr->Iex.Const.con;
  switch (con->tag) {
    case Ico_U1: return new Constant(REG_1, con->Ico.U1);
    case Ico_U8: return new Constant(REG_8, con->Ico.U8);
    case Ico_U16: return new Constant(REG_16, con->Ico.U16);
    case Ico_U32: return new Constant(REG_32, con->Ico.U32);
    case Ico_U64: return new Constant(REG_64, con->Ico.U64);
    case Ico_F64: return new Constant(REG_64, std::bit_cast<uint64_t>(con->Ico.F64));
    case Ico_F64i: return new Constant(REG_64, con->Ico.F64i);
    case Ico_V128: panic("Unsupported constant type (Ico_V128)");
    default: panic("Unrecognized constant type");
  }
}

Exp* translate_mux0x(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  assert(irbb);
  assert(irout);
  // VEX's ITE(cond, iftrue, iffalse) is the select whose value is expr0 when cond is 0.
  IRExpr* cond = expr->Iex.ITE.cond;
  IRExpr* expr0 = expr->Iex.ITE.iffalse;
  IRExpr* exprX = expr->Iex.ITE.iftrue;
  assert(cond);
  assert(expr0);
  assert(exprX);
  reg_t width = regt_of_irexpr(irbb, expr0);
  reg_t cond_width = regt_of_irexpr(irbb, cond);
  ExpPtr c(translate_expr(cond, irbb, irout));
  ExpPtr e0(translate_expr(expr0, irbb, irout));
  ExpPtr eX(translate_expr(exprX, irbb, irout));
  ExpPtr zero(new Constant(cond_width, 0));
  return emit_mux0x(irout, width, make_binop(EQ, c, zero), e0.get(), eX.get());
}

Exp* translate_triop(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  const IRTriop* triop = expr->Iex.Triop.details;
  // The rounding mode (the first operand) does not matter to an unmodelled result.
  Exp::destroy(translate_expr(triop->arg2, irbb, irout));
  Exp::destroy(translate_expr(triop->arg3, irbb, irout));
  if (is_float_triop(triop->op)) return new Unknown("Floating point triop", REG_64);
  throw "Unrecognized ternary op";
}

Exp* translate_binop(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  if (Exp* simple = translate_simple_binop(expr, irbb, irout)) return simple;
  if (is_float_binop(expr->Iex.Binop.op))
    return new Unknown("Floating point binop", regt_of_irexpr(irbb, expr));
  throw "Unrecognized binary op";
}

Exp* translate_simple_binop(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  ExpPtr a(translate_expr(expr->Iex.Binop.arg1, irbb, irout));
  ExpPtr b(translate_expr(expr->Iex.Binop.arg2, irbb, irout));
  switch (expr->Iex.Binop.op) {
    case Iop_Add8: case Iop_Add16: case Iop_Add32: case Iop_Add64:
      return make_binop(PLUS, a, b);
    case Iop_Sub8: case Iop_Sub16: case Iop_Sub32: case Iop_Sub64:
      return make_binop(MINUS, a, b);
    case Iop_Mul8: case Iop_Mul16: case Iop_Mul32: case Iop_Mul64:
      return make_binop(TIMES, a, b);
    case Iop_Or8: case Iop_Or16: case Iop_Or32: case Iop_Or64:
      return make_binop(BITOR, a, b);
    case Iop_And8: case Iop_And16: case Iop_And32: case Iop_And64:
      return make_binop(BITAND, a, b);
    case Iop_Xor8: case Iop_Xor16: case Iop_Xor32: case Iop_Xor64:
      return make_binop(XOR, a, b);
    case Iop_Shl8: return make_shift(LSHIFT, a, b, REG_8);
    case Iop_Shl16: return make_shift(LSHIFT, a, b, REG_16);
    case Iop_Shl32: return make_shift(LSHIFT, a, b, REG_32);
    case Iop_Shl64: return make_shift(LSHIFT, a, b, REG_64);
    case Iop_Shr8: return make_shift(RSHIFT, a, b, REG_8);
    case Iop_Shr16: return make_shift(RSHIFT, a, b, REG_16);
    case Iop_Shr32: return make_shift(RSHIFT, a, b, REG_32);
    case Iop_Shr64: return make_shift(RSHIFT, a, b, REG_64);
    case Iop_Sar8: return make_shift(ARSHIFT, a, b, REG_8);
    case Iop_Sar16: return make_shift(ARSHIFT, a, b, REG_16);
    case Iop_Sar32: return make_shift(ARSHIFT, a, b, REG_32);
    case Iop_Sar64: return make_shift(ARSHIFT, a, b, REG_64);
    case Iop_CmpEQ8: case Iop_CmpEQ16: case Iop_CmpEQ32: case Iop_CmpEQ64:
      return make_binop(EQ, a, b);
    case Iop_CmpNE8: case Iop_CmpNE16: case Iop_CmpNE32: case Iop_CmpNE64:
    case Iop_ExpCmpNE8: case Iop_ExpCmpNE16: case Iop_ExpCmpNE32: case Iop_ExpCmpNE64:
      return make_binop(NEQ, a, b);
    case Iop_CmpLT32U: return make_binop(LT, a, b);
    case Iop_DivU32: case Iop_DivU64: return make_binop(DIVIDE, a, b);
    case Iop_DivS32: case Iop_DivS64: return make_binop(SDIVIDE, a, b);
    case Iop_MullS8: return translate_MullS8(a.release(), b.release());
    case Iop_MullU32: return translate_MullU32(a.release(), b.release());
    case Iop_MullS32: return translate_MullS32(a.release(), b.release());
    case Iop_DivModU64to32: return translate_DivModU64to32(a.release(), b.release());
    case Iop_DivModS64to32: return translate_DivModS64to32(a.release(), b.release());
    case Iop_32HLto64: return translate_32HLto64(a.release(), b.release());
    default: return nullptr;
  }
}

Exp* translate_unop(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  if (Exp* simple = translate_simple_unop(expr, irbb, irout)) return simple;
  switch (expr->Iex.Unop.op) {
    case Iop_Ctz32: return translate_Ctz32(expr, irbb, irout);
    case Iop_Clz32: return translate_Clz32(expr, irbb, irout);
    case Iop_AbsF64: return new Unknown("Floating point op", REG_64);
    default: throw "Unrecognized unary op";
  }
}

Exp* translate_simple_unop(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  ExpPtr a(translate_expr(expr->Iex.Unop.arg, irbb, irout));
  switch (expr->Iex.Unop.op) {
    case Iop_Not8: case Iop_Not16: case Iop_Not32: case Iop_Not64: case Iop_Not1:
      return new UnOp(NOT, a.release());
    case Iop_1Uto8: return make_cast(a, REG_8, CAST_UNSIGNED);
    case Iop_8Uto16: return make_cast(a, REG_16, CAST_UNSIGNED);
    case Iop_8Uto32: case Iop_16Uto32: case Iop_1Uto32:
      return make_cast(a, REG_32, CAST_UNSIGNED);
    case Iop_8Uto64: case Iop_16Uto64: case Iop_32Uto64: case Iop_1Uto64:
      return make_cast(a, REG_64, CAST_UNSIGNED);
    case Iop_1Sto8: return make_cast(a, REG_8, CAST_SIGNED);
    case Iop_8Sto16: case Iop_1Sto16: return make_cast(a, REG_16, CAST_SIGNED);
    case Iop_8Sto32: case Iop_16Sto32: case Iop_1Sto32:
      return make_cast(a, REG_32, CAST_SIGNED);
    case Iop_8Sto64: case Iop_16Sto64: case Iop_32Sto64: case Iop_1Sto64:
      return make_cast(a, REG_64, CAST_SIGNED);
    case Iop_32to1: case Iop_64to1: return make_cast(a, REG_1, CAST_LOW);
    case Iop_16to8: case Iop_32to8: case Iop_64to8: return make_cast(a, REG_8, CAST_LOW);
    case Iop_32to16: case Iop_64to16: return make_cast(a, REG_16, CAST_LOW);
    case Iop_64to32: return make_cast(a, REG_32, CAST_LOW);
    case Iop_16HIto8: return make_cast(a, REG_8, CAST_HIGH);
    case Iop_64HIto32: return make_cast(a, REG_32, CAST_HIGH);
    case Iop_NegF64: return new Unknown("NegF64", REG_64);
    default: return nullptr;
  }
}

Exp* translate_Clz32(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  return translate_count_loop(expr, irbb, irout, RSHIFT);
}

Exp* translate_Ctz32(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  return translate_count_loop(expr, irbb, irout, LSHIFT);
}

Exp* translate_CmpF64(IRExpr* expr, IRSB* irbb, vector<Stmt*>* irout) {
  assert(expr);
  ExpPtr a(translate_expr(expr->Iex.Binop.arg1, irbb, irout));
  ExpPtr b(translate_expr(expr->Iex.Binop.arg2, irbb, irout));
  Exp* equal = ex_eq(a.get(), b.get());
  Exp* greater = ex_gt(a.get(), b.get());
  Exp* less = ex_lt(a.get(), b.get());
  Label* labels[7];
  for (Label*& label : labels) label = mk_label();
  auto [l1, l2, l3, l4, l5, l6, l7] = labels;
  Temp* result = mk_temp(Ity_I32, irout);
  auto set_result = [&](const_val_t code) {
    irout->push_back(new Move(result->clone(), new Constant(REG_32, code), 0, 0));
  };
  irout->push_back(new CJmp(equal, name_of(l1), name_of(l5), 0, 0));
  irout->push_back(l5);
  irout->push_back(new CJmp(greater, name_of(l2), name_of(l6), 0, 0));
  irout->push_back(l6);
  irout->push_back(new CJmp(less, name_of(l3), name_of(l4), 0, 0));
  irout->push_back(l4);
  set_result(0x45);  // unordered
  irout->push_back(new Jmp(name_of(l7), 0, 0));
  irout->push_back(l1);
  set_result(0x40);
  irout->push_back(new Jmp(name_of(l7), 0, 0));
  irout->push_back(l2);
  set_result(0);
  irout->push_back(new Jmp(name_of(l7), 0, 0));
  irout->push_back(l3);
  set_result(1);
  irout->push_back(l7);
  return result;
}

Exp* translate_32HLto64(Exp* high, Exp* low) {
  assert(high);
  assert(low);
  Exp* shifted = new BinOp(LSHIFT, new Cast(high, REG_64, CAST_UNSIGNED), new Constant(REG_64, 32));
  return new BinOp(BITOR, shifted, new Cast(low, REG_64, CAST_UNSIGNED));
}

Exp* translate_64HLto64(Exp* high, Exp* low) {
  assert(high);
  assert(low);
  Exp* high_half = new BinOp(BITAND, new BinOp(LSHIFT, high, new Constant(REG_64, 32)),
                             new Constant(REG_64, 0xffffffff00000000ULL));
  Exp* low_half = new BinOp(BITAND, low, new Constant(REG_64, 0x00000000ffffffffULL));
  return new BinOp(BITOR, high_half, low_half);
}

namespace {

// Remainder in the high half, quotient in the low half, both computed on 64 bits.
Exp* translate_divmod(Exp* dividend, Exp* divisor, cast_t widen, binop_type_t mod,
                      binop_type_t div) {
  assert(dividend);
  assert(divisor);
  Exp* wide_divisor = new Cast(divisor, REG_64, widen);
  Exp* remainder = new BinOp(mod, dividend->clone(), wide_divisor->clone());
  return translate_64HLto64(remainder, new BinOp(div, dividend, wide_divisor));
}

Exp* widening_multiply(Exp* a, Exp* b, reg_t width, cast_t widen) {
  assert(a);
  assert(b);
  return new BinOp(TIMES, new Cast(a, width, widen), new Cast(b, width, widen));
}

}  // namespace

Exp* translate_DivModU64to32(Exp* dividend, Exp* divisor) {
  return translate_divmod(dividend, divisor, CAST_UNSIGNED, MOD, DIVIDE);
}

Exp* translate_DivModS64to32(Exp* dividend, Exp* divisor) {
  return translate_divmod(dividend, divisor, CAST_SIGNED, SMOD, SDIVIDE);
}

Exp* translate_MullS8(Exp* a, Exp* b) { return widening_multiply(a, b, REG_16, CAST_SIGNED); }
Exp* translate_MullU32(Exp* a, Exp* b) { return widening_multiply(a, b, REG_64, CAST_UNSIGNED); }
Exp* translate_MullS32(Exp* a, Exp* b) { return widening_multiply(a, b, REG_64, CAST_SIGNED); }

Temp* emit_mux0x(vector<Stmt*>* irout, reg_t type, Exp* cond, Exp* exp0, Exp* expX) {
  assert(cond);
  assert(exp0);
  assert(expX);
  size_t initialSize = irout->size();
  Temp* result = mk_temp(type, irout);
  Temp* mask = mk_temp(type, irout);
  // The mask is all ones when cond holds and 0 otherwise.
  irout->push_back(new Move(mask->clone(), new Cast(cond, type, CAST_SIGNED), 0, 0));
  Exp* taken0 = new BinOp(BITAND, exp0->clone(), mask->clone());
  Exp* takenX = new BinOp(BITAND, expX->clone(), new UnOp(NOT, mask));
  irout->push_back(new Move(result->clone(), new BinOp(BITOR, taken0, takenX), 0, 0));
  assert((initialSize + 4) == irout->size());
  return result;
}

namespace {

bool is_kind(Stmt* st, stmt_type_t kind) { return st->stmt_type == kind; }

// A Move into a Temp whose right side is of the given kind.
Exp* move_into_temp_from(Stmt* st, exp_type_t rhs_kind) {
  if (!is_kind(st, MOVE)) return nullptr;
  Move* move = static_cast<Move*>(st);
  if (move->lhs->exp_type != TEMP || move->rhs->exp_type != rhs_kind) return nullptr;
  return move->rhs;
}

bool is_bitand(Exp* e) {
  return e->exp_type == BINOP && static_cast<BinOp*>(e)->binop_type == BITAND;
}

}  // namespace

int match_mux0x(vector<Stmt*>* ir, unsigned int i, Exp** cond, Exp** exp0, Exp** expX,
                Exp** res) {
  if (i >= ir->size() || ir->size() - i < 4) return -1;
  if (!is_kind((*ir)[i], VARDECL) || !is_kind((*ir)[i + 1], VARDECL)) return -1;
  Exp* mask = move_into_temp_from((*ir)[i + 2], CAST);
  Exp* select = move_into_temp_from((*ir)[i + 3], BINOP);
  if (mask == nullptr || static_cast<Cast*>(mask)->cast_type != CAST_SIGNED) return -1;
  if (select == nullptr) return -1;
  BinOp* either = static_cast<BinOp*>(select);
  if (either->binop_type != BITOR || !is_bitand(either->lhs) || !is_bitand(either->rhs))
    return -1;
  if (cond) *cond = static_cast<Cast*>(mask)->exp;
  if (exp0) *exp0 = static_cast<BinOp*>(either->lhs)->lhs;
  if (expX) *expX = static_cast<BinOp*>(either->rhs)->lhs;
  if (res) *res = nullptr;
  return 0;
}

Temp* mk_temp(reg_t type, vector<Stmt*>* irout) {
  char name[32] = "T_";
  Temp* temp = new Temp(type, string(name, digits_of(name + 2, temp_counter++)));
  irout->push_back(new VarDecl(temp));
  return temp;
}

Temp* mk_temp(IRType type, vector<Stmt*>* irout) { return mk_temp(IRType_to_reg_type(type), irout); }

Temp* mk_temp(string name, IRType type) { return new Temp(IRType_to_reg_type(type), "T_" + name); }

reg_t get_exp_type(Exp* exp) {
  assert(exp);
  switch (exp->exp_type) {
    case TEMP: return static_cast<Temp*>(exp)->typ;
    case CONSTANT: return static_cast<Constant*>(exp)->typ;
    default: panic("Expression has no type info: " + exp->tostring());
  }
}

reg_t get_exp_type_from_cast(Cast* cast) {
  assert(cast);
  return cast->typ;
}

// ---- Block lifting ----

void insert_specials(qev_block_t* block) {
  vector<Stmt*>* ir = block->qev_ir;
  switch (block->vex_ir->jumpkind) {
    case Ijk_Call:
      ir->push_back(new Special("call", 0, 0));
      break;
    case Ijk_Ret:
      ir->push_back(new Special("ret", 0, 0));
      ir->push_back(mk_label());
      break;
    case Ijk_Sys_syscall:
    case Ijk_Sys_int32:
    case Ijk_Sys_int128:
    case Ijk_Sys_sysenter:
      ir->push_back(new Special("syscall", 0, 0));
      break;
    default:
      break;
  }
}

namespace {

// A block's statements are gathered, rewritten and dropped in one vector that lasts the
// whole process, and the block is given an exact copy when its lifting is done: every
// block is kept to the end, and so is any room its vector does not use.
class LiftingStatements {
 public:
  explicit LiftingStatements(qev_block_t* block) : block_(block) {
    static vector<Stmt*> gathered;
    gathered.clear();
    block->qev_ir = &gathered;
  }
  LiftingStatements(const LiftingStatements&) = delete;
  LiftingStatements& operator=(const LiftingStatements&) = delete;
  // After the translation: from here on the statements are the block's, whatever happens.
  void translated() { translated_ = true; }
  ~LiftingStatements() {
    vector<Stmt*>* gathered = block_->qev_ir;
    if (translated_) {
      block_->qev_ir = new vector<Stmt*>(gathered->begin(), gathered->end());
    } else {
      // A translation that throws gives the block no statements.
      for (Stmt* st : *gathered) Stmt::destroy(st);
      block_->qev_ir = nullptr;
    }
    gathered->clear();
  }

 private:
  qev_block_t* block_;
  bool translated_ = false;
};

void number_statements(qev_block_t* block) {
  for (Stmt* st : *block->qev_ir) {
    if (block->inst != 0) st->asm_address = block->inst;
    st->ir_address = ir_addr++;
  }
}

}  // namespace

void generate_qev_ir_block(asm_program_t* prog, qev_block_t* block) {
  assert(block);
  guest_arch = vexarch_of_prog(prog);
  LiftingStatements statements(block);
  translate_irbb_into(block->vex_ir, block->qev_ir);
  statements.translated();
  if (!translate_calls_and_returns) insert_specials(block);
  modify_flags(prog, block);
  if (!use_eflags_thunks) del_get_thunk(prog, block);
  number_statements(block);
}

qev_blocks_t generate_qev_ir(asm_program_t* prog, qev_blocks_t vblocks) {
  for (qev_block_t* block : vblocks) generate_qev_ir_block(prog, block);
  return vblocks;
}
