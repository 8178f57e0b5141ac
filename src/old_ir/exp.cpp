#include "exp.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "irvisitor.h"

namespace {

// Both tables below are indexed by the value of the operator, so a new operator needs an entry at
// the same position in each. A forgotten entry still compiles: it leaves an empty symbol in strs
// and a null pointer in binopnames, from which no std::string may be built.
constexpr int binop_count = 23;

// Constant-initialised, so that other units can print operators from their own static
// initialisation and until the process ends.
constexpr std::string_view strs[binop_count] = {
    "+",  "-",  "*",  "/",  "%",  "<<", ">>", "@>>", "<<", ">>", "&&", "||",
    "&",  "|",  "^",  "==", "<>", ">",  "<",  ">=",  "<=", "$/", "$%",
};

constexpr const char* binopnames[binop_count] = {
    "PLUS",    "MINUS",  "TIMES", "DIVIDE", "MOD", "LSHIFT", "RSHIFT", "ARSHIFT",
    "LROTATE", "RROTATE", "LOGICAND", "LOGICOR", "BITAND", "BITOR", "XOR", "EQ",
    "NEQ",     "GT",     "LT",    "GE",     "LE",  "SDIVIDE", "SMOD",
};

// The tables are read only inside their bounds: a value outside them names nothing.
bool is_binop_type(binop_type_t binop_type) {
  return binop_type >= 0 && binop_type < binop_count;
}

// Holds a shared constant that is never destroyed: a union does not run its member's
// destructor, so the constant stays valid through every other static destructor.
union SharedConstant {
  // The constructor has to stay constexpr, since the constinit objects below must be complete
  // before any code runs.
  constexpr explicit SharedConstant(const_val_t val) : constant(REG_1, val) {}
  ~SharedConstant() {}

  Constant constant;
};

// These two objects are not allocated with new, whereas Constant::destroy deletes its argument. A
// tree that will be destroyed must therefore hold a clone of them, not the objects themselves.
constinit SharedConstant shared_true(1);
constinit SharedConstant shared_false(0);

// The name is what Cast::cast_type_to_string returns; the suffix is what the printed form puts
// after the closing parenthesis of a cast.
struct CastNames {
  const char* name;
  std::string_view suffix;
};

// The cast type is used directly as the index, so the entries must stand in the order of the
// enumerators.
constexpr CastNames cast_names[] = {
    {"Unsigned", "U"},  {"Signed", "S"},         {"High", "H"},
    {"Low", "L"},       {"Float", "F"},          {"Integer", "I"},
    {"ReinterpFloat", "RF"}, {"ReinterpInteger", "RI"},
};

const CastNames& names_of_cast(cast_t cast_type) {
  if (cast_type < CAST_UNSIGNED || cast_type > CAST_RINTEGER) {
    // The line must come out even though the assertion aborts without flushing.
    std::fputs("Unrecognized cast type\n", stdout);
    std::fflush(stdout);
    assert(0);
  }
  return cast_names[cast_type];
}

// ---- Printed form ----

constexpr std::string_view width_names[] = {"reg1_t", "reg8_t", "reg16_t", "reg32_t", "reg64_t"};

// Nearly every printed node ends in its width: a look-up in a table, not a switch.
std::string_view width_name(reg_t typ) {
  return typ >= REG_1 && typ <= REG_64 ? width_names[typ] : std::string_view();
}

// One overload per class: each tostring() prints its own node through its overload, and
// children are reached through Exp::append_text, which dispatches on the kind.
void append_node(const BinOp* e, IrText& out) {
  // Every binary node is parenthesised, so the text shows the nesting without precedence rules:
  // adding a 32-bit constant 5 to a 32-bit temp x prints (x:reg32_t+5:reg32_t). An operator
  // outside the table leaves the operands side by side with no symbol.
  out += '(';
  Exp::append_text(e->lhs, out);
  if (is_binop_type(e->binop_type)) out += strs[e->binop_type];
  Exp::append_text(e->rhs, out);
  out += ')';
}

// The operand is printed inside the cases, so an operator that is neither NEG nor NOT prints as an
// empty pair of parentheses.
void append_node(const UnOp* e, IrText& out) {
  out += '(';
  switch (e->unop_type) {
    case NEG: out += '-'; Exp::append_text(e->exp, out); break;
    case NOT: out += '!'; Exp::append_text(e->exp, out); break;
  }
  out += ')';
}

// The decimal digits of value at `at`. Nearly every constant fits in 32 bits, whose
// digits this 32-bit program finds without 64-bit divisions.
char* decimal_digits(char* at, uint64_t value) {
  constexpr std::size_t room = 24;
  // Most are below 100: shift counts, masks of a bit or two, small offsets.
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value < 100) {
    const unsigned two_digits = static_cast<unsigned>(value);
    at[0] = static_cast<char>('0' + two_digits / 10);
    at[1] = static_cast<char>('0' + two_digits % 10);
    return at + 2;
  }
  if (value <= UINT32_MAX) return std::to_chars(at, at + room, static_cast<uint32_t>(value)).ptr;
  return std::to_chars(at, at + room, value).ptr;
}

void append_node(const Constant* e, IrText& out) {
  const std::string_view type = width_name(e->typ);
  if (!type.empty()) {
    char digits[24];
    const char* end = decimal_digits(digits, Exp::cast_value(e->typ, e->val));
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
  out += ':';
  out += type;
}

void append_node(const Mem* e, IrText& out) {
  out += "mem[";
  Exp::append_text(e->addr, out);
  out += ']';
}

void append_node(const Temp* e, IrText& out) { out.append_all(e->name, ':', width_name(e->typ)); }

void append_node(const Phi* e, IrText& out) {
  out += "PHI(";
  // The separator starts as a space and becomes a comma after the first variable, giving PHI(
  // a:reg32_t,b:reg32_t ) for two temps and PHI( ) for none. The phi_name is not part of the text.
  char separator = ' ';
  for (Temp* var : e->vars) {
    out += separator;
    Exp::append_text(var, out);
    separator = ',';
  }
  out += " )";
}

void append_node(const Cast* e, IrText& out) {
  out += "cast(";
  Exp::append_text(e->exp, out);
  out.append_all(')', names_of_cast(e->cast_type).suffix, ':', width_name(e->typ));
}

void append_node(const Name* e, IrText& out) {
  out += "name(";
  out += e->name;
  out += ')';
}

void append_node(const Unknown* e, IrText& out) {
  out += "unknown \"";
  out += e->str;
  out += "\" : ";
  out += width_name(e->typ);
}

void append_node(const Let* e, IrText& out) {
  out += "(let ";
  Exp::append_text(e->var, out);
  out += " = ";
  Exp::append_text(e->exp, out);
  out += " in ";
  Exp::append_text(e->in, out);
  out += ')';
}

// The static type of the node selects the append_node overload at compile time, so the overloads
// have to be declared above this template.
template <class Node>
std::string text_of(const Node* e) {
  IrText text;
  append_node(e, text);
  return text.str();
}

}  // namespace

// ---- Node storage ----

namespace {

using ir_pool::detail::FreeSlot;
using ir_pool::detail::largest_pooled;
using ir_pool::detail::size_class_of;
using ir_pool::detail::slot_granularity;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer sees slots as its own heap blocks: a slot is addressable only while its
// node lives, and a poisoned gap after each one catches a write past its end.
constexpr std::size_t slot_gap = 8;
void make_addressable(void* slot, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(slot, size); }
void make_unaddressable(void* slot, std::size_t size) { ASAN_POISON_MEMORY_REGION(slot, size); }
#else
constexpr std::size_t slot_gap = 0;
void make_addressable(void*, std::size_t) {}
void make_unaddressable(void*, std::size_t) {}
#endif

// Slots are cut one after another from a malloc block, so each stays aligned only if the distance
// between them is a multiple of the alignment.
static_assert(slot_granularity % ir_pool::slot_alignment == 0);
// A new node class that is stored in the pool belongs in this list, as the pool itself sees only a
// size and cannot check alignment.
static_assert(alignof(BinOp) <= ir_pool::slot_alignment && alignof(UnOp) <= ir_pool::slot_alignment &&
              alignof(Constant) <= ir_pool::slot_alignment && alignof(Mem) <= ir_pool::slot_alignment &&
              alignof(Temp) <= ir_pool::slot_alignment && alignof(Phi) <= ir_pool::slot_alignment &&
              alignof(Cast) <= ir_pool::slot_alignment && alignof(Name) <= ir_pool::slot_alignment &&
              alignof(Unknown) <= ir_pool::slot_alignment && alignof(Let) <= ir_pool::slot_alignment);

constexpr std::size_t chunk_bytes = std::size_t(1) << 20;

// Every chunk stays reachable for the leak checker, which reads no poisoned slot and so
// follows none of the free lists inside them: the newest is held here, and each holds the
// one carved before it in its last bytes, after its slots, so that a write before the
// first slot still lands in the sanitizer's redzone.
constinit char* newest_chunk = nullptr;
constexpr std::size_t chunk_link_bytes = size_class_of(sizeof newest_chunk) * slot_granularity;

}  // namespace

// Constant-initialised, so that nodes can be made during any static initialisation.
constinit FreeSlot* ir_pool::detail::free_slots[ir_pool::detail::size_classes] = {};
constinit char* ir_pool::detail::chunk_next = nullptr;
constinit char* ir_pool::detail::chunk_end = nullptr;
constinit long ir_pool::detail::live = 0;

namespace {

using ir_pool::detail::chunk_end;
using ir_pool::detail::chunk_next;
using ir_pool::detail::free_slots;
using ir_pool::detail::live;

// The rest of the current chunk is left unused: it is smaller than the slot asked for.
void* carve_slot(std::size_t stride) {
  if (static_cast<std::size_t>(chunk_end - chunk_next) < stride) {
    char* chunk = static_cast<char*>(std::malloc(chunk_bytes));
    if (!chunk) throw std::bad_alloc();
    chunk_next = chunk;
    chunk_end = chunk + chunk_bytes - chunk_link_bytes;
    new (chunk_end) char*(newest_chunk);
    newest_chunk = chunk;
    make_unaddressable(chunk, chunk_bytes - chunk_link_bytes);
  }
  void* slot = chunk_next;
  chunk_next += stride;
  return slot;
}

}  // namespace

void* ir_pool::detail::allocate_slow(std::size_t size) {
  if (size > largest_pooled) {
    void* node = std::malloc(size);
    if (!node) throw std::bad_alloc();
    ++live;
    return node;
  }
  const std::size_t size_class = size_class_of(size);
  const std::size_t slot_size = size_class * slot_granularity;
  FreeSlot*& free_slot = free_slots[size_class];
  void* slot;
  if (free_slot) {
    slot = free_slot;
    make_addressable(slot, slot_size);
    free_slot = free_slot->next;
  } else {
    slot = carve_slot(slot_size + slot_gap);
    make_addressable(slot, slot_size);
  }
  ++live;
  return slot;
}

void ir_pool::detail::release_slow(void* node, std::size_t size) noexcept {
  if (!node) return;
  --live;
  if (size > largest_pooled) {
    std::free(node);
    return;
  }
  const std::size_t size_class = size_class_of(size);
  FreeSlot* slot = static_cast<FreeSlot*>(node);
  slot->next = free_slots[size_class];
  free_slots[size_class] = slot;
  make_unaddressable(slot, size_class * slot_granularity);
}

long ir_pool::live_nodes() { return live; }

// These references are bound at compile time too, so static initialisers in other units can
// already use them.
constinit Constant& Constant::t = shared_true.constant;
constinit Constant& Constant::f = shared_false.constant;

// ---- Text ----

void IrText::reserve(std::size_t capacity) {
  // The argument is a total capacity while grow expects the number of extra characters. The
  // subtraction cannot wrap, because the capacity asked for exceeds the present one and so the
  // size as well.
  if (capacity > static_cast<std::size_t>(end_ - begin_)) grow(capacity - size());
}

void IrText::grow(std::size_t more) {
  const std::size_t used = size();
  // Doubling keeps the cost of repeated appends low, and the second term covers one large append:
  // a full buffer of 100 grows to 200 for 10 more characters, but to 250 for 150 more.
  const std::size_t capacity = std::max(2 * static_cast<std::size_t>(end_ - begin_), used + more);
  // Allocated before any member changes, so the existing text survives if this throws.
  char* storage = new char[capacity];
  std::memcpy(storage, begin_, used);
  // The first buffer is part of the object itself and must not be deleted.
  if (begin_ != inline_) delete[] begin_;
  begin_ = storage;
  next_ = storage + used;
  end_ = storage + capacity;
}

// ---- Exp ----

Exp* Exp::clone(Exp* e) { return e->clone(); }

// Frees the whole tree below the node, which must not be null. The tag alone decides the
// static_cast, so exp_type has to match the real class of the object.
void Exp::destroy(Exp* e) {
  switch (e->exp_type) {
    case BINOP: BinOp::destroy(static_cast<BinOp*>(e)); break;
    case UNOP: UnOp::destroy(static_cast<UnOp*>(e)); break;
    case CONSTANT: Constant::destroy(static_cast<Constant*>(e)); break;
    case MEM: Mem::destroy(static_cast<Mem*>(e)); break;
    case TEMP: Temp::destroy(static_cast<Temp*>(e)); break;
    case PHI: Phi::destroy(static_cast<Phi*>(e)); break;
    case CAST: Cast::destroy(static_cast<Cast*>(e)); break;
    case NAME: Name::destroy(static_cast<Name*>(e)); break;
    case UNKNOWN: Unknown::destroy(static_cast<Unknown*>(e)); break;
    case LET: Let::destroy(e); break;
    // Nothing is freed here: an extension node and whatever it holds stay allocated.
    case EXTENSION: std::cerr << "warning: Memory lost on unhandled destroy"; break;
  }
}

std::string Exp::string_type(const reg_t& typ) { return std::string(width_name(typ)); }

// The view refers to a string literal, so it stays valid for the whole run and spares the copy
// that string_type makes.
std::string_view Exp::string_type_text(const reg_t& typ) { return width_name(typ); }

void Exp::append_text(const Exp* e, IrText& out) {
  // Handled kinds return from inside the switch, so just an extension or an unlisted tag reaches
  // the virtual call at the end.
  switch (e->exp_type) {
    case BINOP: append_node(static_cast<const BinOp*>(e), out); return;
    case UNOP: append_node(static_cast<const UnOp*>(e), out); return;
    case CONSTANT: append_node(static_cast<const Constant*>(e), out); return;
    case MEM: append_node(static_cast<const Mem*>(e), out); return;
    case TEMP: append_node(static_cast<const Temp*>(e), out); return;
    case PHI: append_node(static_cast<const Phi*>(e), out); return;
    case CAST: append_node(static_cast<const Cast*>(e), out); return;
    case NAME: append_node(static_cast<const Name*>(e), out); return;
    case UNKNOWN: append_node(static_cast<const Unknown*>(e), out); return;
    case LET: append_node(static_cast<const Let*>(e), out); return;
    case EXTENSION: break;
  }
  // A node of a kind this unit does not print prints itself.
  out += e->tostring();
}

uint32_t Exp::reg_to_bits(const reg_t& typ) {
  switch (typ) {
    case REG_1: return 1;
    case REG_8: return 8;
    case REG_16: return 16;
    case REG_32: return 32;
    case REG_64: return 64;
  }
  assert(0);
}

uint64_t Exp::cast_value(reg_t w, uint64_t v) {
  switch (w) {
    // One bit is a truth test, not a cut to the lowest bit: 2 becomes 1 here, where masking would
    // give 0. The wider cases keep the low bits, so 256 as REG_8 becomes 0.
    case REG_1: return v != 0;
    case REG_8: return static_cast<uint8_t>(v);
    case REG_16: return static_cast<uint16_t>(v);
    case REG_32: return static_cast<uint32_t>(v);
    case REG_64: return v;
  }
  assert(0);
}

// ---- BinOp ----

BinOp::BinOp(binop_type_t binop_type, Exp* lhs, Exp* rhs)
    : Exp(BINOP), lhs(lhs), rhs(rhs), binop_type(binop_type) {}

// Cloning the operands makes the copy independent. Copying the pointers would leave two parents
// owning the same children, and destroying both trees would free them twice.
BinOp::BinOp(const BinOp& other)
    : Exp(other), lhs(other.lhs->clone()), rhs(other.rhs->clone()), binop_type(other.binop_type) {}

BinOp* BinOp::clone() const { return new BinOp(*this); }

void BinOp::accept(IRVisitor* v) { v->visitBinOp(this); }

std::string BinOp::tostring() const { return text_of(this); }

void BinOp::destroy(BinOp* expr) {
  assert(expr);
  // The children go first, because the node holds the pointers needed to reach them.
  Exp::destroy(expr->lhs);
  Exp::destroy(expr->rhs);
  delete expr;
}

std::string BinOp::optype_to_string(const binop_type_t binop_type) {
  return is_binop_type(binop_type) ? std::string(strs[binop_type]) : "";
}

std::string BinOp::optype_to_name(const binop_type_t binop_type) {
  return is_binop_type(binop_type) ? binopnames[binop_type] : "";
}

// Returns the first match in table order. The rotates share their symbols with the shifts, so "<<"
// gives LSHIFT and ">>" gives RSHIFT, and a rotate does not survive a round trip through
// optype_to_string.
binop_type_t BinOp::string_to_optype(std::string symbol) {
  for (int i = 0; i < binop_count; ++i) {
    if (symbol == strs[i]) return static_cast<binop_type_t>(i);
  }
  assert(!"no binary operator has this symbol");
}

// ---- UnOp ----

UnOp::UnOp(unop_type_t unop_type, Exp* exp) : Exp(UNOP), unop_type(unop_type), exp(exp) {}

UnOp::UnOp(const UnOp& other) : Exp(other), unop_type(other.unop_type), exp(other.exp->clone()) {}

UnOp* UnOp::clone() const { return new UnOp(*this); }

void UnOp::accept(IRVisitor* v) { v->visitUnOp(this); }

std::string UnOp::tostring() const { return text_of(this); }

void UnOp::destroy(UnOp* expr) {
  assert(expr);
  Exp::destroy(expr->exp);
  delete expr;
}

// Gives the operator's word, which string_to_optype accepts back, and not the - or ! used in the
// printed form.
std::string UnOp::optype_to_string(const unop_type_t unop_type) {
  switch (unop_type) {
    case NEG: return "NEG";
    case NOT: return "NOT";
  }
  return "";
}

unop_type_t UnOp::string_to_optype(std::string name) {
  if (name == "NEG") return NEG;
  if (name == "NOT") return NOT;
  assert(!"no unary operator has this name");
}

// ---- Constant ----

Constant* Constant::clone() const { return new Constant(*this); }

void Constant::accept(IRVisitor* v) { v->visitConstant(this); }

std::string Constant::tostring() const { return text_of(this); }

void Constant::destroy(Constant* expr) {
  assert(expr);
  delete expr;
}

// ---- Mem ----

Mem::Mem(Exp* addr, reg_t typ) : Exp(MEM), addr(addr), typ(typ) {}

Mem::Mem(const Mem& other) : Exp(other), addr(other.addr->clone()), typ(other.typ) {}

Mem* Mem::clone() const { return new Mem(*this); }

void Mem::accept(IRVisitor* v) { v->visitMem(this); }

std::string Mem::tostring() const { return text_of(this); }

void Mem::destroy(Mem* expr) {
  assert(expr);
  Exp::destroy(expr->addr);
  delete expr;
}

// ---- Temp ----

Temp::Temp(reg_t typ, std::string name) : Exp(TEMP), typ(typ), name(std::move(name)) {}

Temp* Temp::clone() const { return new Temp(*this); }

void Temp::accept(IRVisitor* v) { v->visitTemp(this); }

std::string Temp::tostring() const { return text_of(this); }

void Temp::destroy(Temp* expr) {
  assert(expr);
  delete expr;
}

// ---- Phi ----

Phi::Phi(std::string phi_name, std::vector<Temp*> vars)
    : Exp(PHI), vars(std::move(vars)), phi_name(std::move(phi_name)) {}

Phi::Phi(const Phi& other) : Exp(other) {
  // Each temp is cloned one by one, since copying the vector would copy just the pointers and
  // leave both phis owning the same temps.
  for (Temp* var : other.vars) vars.push_back(var->clone());
  phi_name = other.phi_name;
}

Phi* Phi::clone() const { return new Phi(*this); }

void Phi::accept(IRVisitor* v) { v->visitPhi(this); }

std::string Phi::tostring() const { return text_of(this); }

void Phi::destroy(Phi* expr) {
  assert(expr);
  for (Temp* var : expr->vars) Exp::destroy(var);
  delete expr;
}

// ---- Cast ----

Cast::Cast(Exp* exp, reg_t typ, cast_t cast_type)
    : Exp(CAST), exp(exp), typ(typ), cast_type(cast_type) {}

Cast::Cast(const Cast& other)
    : Exp(other), exp(other.exp->clone()), typ(other.typ), cast_type(other.cast_type) {}

Cast* Cast::clone() const { return new Cast(*this); }

void Cast::accept(IRVisitor* v) { v->visitCast(this); }

std::string Cast::tostring() const { return text_of(this); }

void Cast::destroy(Cast* expr) {
  assert(expr);
  Exp::destroy(expr->exp);
  delete expr;
}

std::string Cast::cast_type_to_string(const cast_t cast_type) {
  return names_of_cast(cast_type).name;
}

// ---- Name ----

Name::Name(std::string name) : Exp(NAME), name(std::move(name)) {}

Name* Name::clone() const { return new Name(*this); }

void Name::accept(IRVisitor* v) { v->visitName(this); }

std::string Name::tostring() const { return text_of(this); }

void Name::destroy(Name* expr) {
  assert(expr);
  delete expr;
}

// ---- Unknown ----

Unknown::Unknown(std::string str, reg_t typ) : Exp(UNKNOWN), str(std::move(str)), typ(typ) {}

Unknown* Unknown::clone() const { return new Unknown(*this); }

void Unknown::accept(IRVisitor* v) { v->visitUnknown(this); }

std::string Unknown::tostring() const { return text_of(this); }

void Unknown::destroy(Unknown* expr) {
  assert(expr);
  delete expr;
}

// ---- Let ----

Let::Let(Exp* var, Exp* exp, Exp* in) : Exp(LET), var(var), exp(exp), in(in) {}

Let::Let(const Let& other)
    : Exp(other), var(other.var->clone()), exp(other.exp->clone()), in(other.in->clone()) {}

Let* Let::clone() const { return new Let(*this); }

void Let::accept(IRVisitor* v) { v->visitLet(this); }

std::string Let::tostring() const { return text_of(this); }

void Let::destroy(Exp* exp) {
  // Unlike its counterparts, this function takes a plain Exp, so the tag is checked before the
  // cast.
  assert(LET == exp->exp_type);
  Let* let = static_cast<Let*>(exp);
  Exp::destroy(let->var);
  Exp::destroy(let->exp);
  Exp::destroy(let->in);
  delete let;
}

// ---- Builders ----

Exp* ecl(Exp* exp) {
  assert(exp);
  return exp->clone();
}

// The short form fixes the width at 32 bits; the overload below takes it from the caller.
Constant* ex_const(uint32_t value) { return new Constant(REG_32, value); }

Constant* ex_const(reg_t typ, const_val_t value) { return new Constant(typ, value); }

Name* ex_name(std::string name) { return new Name(std::move(name)); }

// The _ex_ builders store the pointers they are given, so the new node owns the operands. Passing
// the same node twice, or using it in another tree as well, needs an ecl copy.
BinOp* _ex_add(Exp* a, Exp* b) { return new BinOp(PLUS, a, b); }
BinOp* _ex_sub(Exp* a, Exp* b) { return new BinOp(MINUS, a, b); }
BinOp* _ex_mul(Exp* a, Exp* b) { return new BinOp(TIMES, a, b); }
BinOp* _ex_div(Exp* a, Exp* b) { return new BinOp(DIVIDE, a, b); }
BinOp* _ex_shl(Exp* a, Exp* b) { return new BinOp(LSHIFT, a, b); }
BinOp* _ex_shr(Exp* a, Exp* b) { return new BinOp(RSHIFT, a, b); }
BinOp* _ex_sar(Exp* a, Exp* b) { return new BinOp(ARSHIFT, a, b); }
BinOp* _ex_eq(Exp* a, Exp* b) { return new BinOp(EQ, a, b); }
BinOp* _ex_neq(Exp* a, Exp* b) { return new BinOp(NEQ, a, b); }

BinOp* _ex_and(Exp* a, Exp* b) { return new BinOp(BITAND, a, b); }
// Three operands nest to the right, as a & (b & c). The grouping is visible in the tree and in its
// printed text, so changing it changes the output.
BinOp* _ex_and(Exp* a, Exp* b, Exp* c) { return _ex_and(a, _ex_and(b, c)); }
BinOp* _ex_and(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g) {
  // Becomes (a & (b & c)) & ((d & (e & f)) & g), since the three-operand form pairs its last two
  // arguments first.
  return _ex_and(_ex_and(a, b, c), _ex_and(d, e, f), g);
}

BinOp* _ex_or(Exp* a, Exp* b) { return new BinOp(BITOR, a, b); }
BinOp* _ex_or(Exp* a, Exp* b, Exp* c) { return _ex_or(a, _ex_or(b, c)); }
BinOp* _ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f) {
  return _ex_or(_ex_or(a, b, c), _ex_or(d, e, f));
}
BinOp* _ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g) {
  return _ex_or(_ex_or(a, b, c), _ex_or(d, e, f), g);
}

BinOp* _ex_xor(Exp* a, Exp* b) { return new BinOp(XOR, a, b); }
BinOp* _ex_xor(Exp* a, Exp* b, Exp* c) { return _ex_xor(a, _ex_xor(b, c)); }
// Four operands split evenly into (a ^ b) ^ (c ^ d), and the eight-operand form joins two such
// halves, so that tree is three operators deep.
BinOp* _ex_xor(Exp* a, Exp* b, Exp* c, Exp* d) { return _ex_xor(_ex_xor(a, b), _ex_xor(c, d)); }
BinOp* _ex_xor(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g, Exp* h) {
  return _ex_xor(_ex_xor(a, b, c, d), _ex_xor(e, f, g, h));
}

UnOp* _ex_not(Exp* e) { return new UnOp(NOT, e); }

Cast* _ex_u_cast(Exp* e, reg_t typ) { return new Cast(e, typ, CAST_UNSIGNED); }
Cast* _ex_s_cast(Exp* e, reg_t typ) { return new Cast(e, typ, CAST_SIGNED); }
Cast* _ex_l_cast(Exp* e, reg_t typ) { return new Cast(e, typ, CAST_LOW); }

// The ex_ builders copy every operand, in argument order (a braced list is evaluated
// left to right), and build from the copies exactly what the _ex_ form builds.
namespace {

// The arguments stay with the caller and each operand gets a copy of its own, so the same node may
// be passed for both.
BinOp* copied_binop(binop_type_t binop_type, Exp* a, Exp* b) {
  Exp* copies[] = {a->clone(), b->clone()};
  return new BinOp(binop_type, copies[0], copies[1]);
}

Cast* copied_cast(Exp* e, reg_t typ, cast_t cast_type) {
  return new Cast(e->clone(), typ, cast_type);
}

BinOp* shift_by_count(binop_type_t binop_type, Exp* a, int count) {
  // The count becomes a 32-bit constant whatever the width of the shifted operand. A negative
  // count wraps, so -1 is stored as 4294967295.
  return new BinOp(binop_type, a->clone(), ex_const(static_cast<uint32_t>(count)));
}

}  // namespace

BinOp* ex_add(Exp* a, Exp* b) { return copied_binop(PLUS, a, b); }
BinOp* ex_sub(Exp* a, Exp* b) { return copied_binop(MINUS, a, b); }
BinOp* ex_mul(Exp* a, Exp* b) { return copied_binop(TIMES, a, b); }
BinOp* ex_div(Exp* a, Exp* b) { return copied_binop(DIVIDE, a, b); }
BinOp* ex_shl(Exp* a, Exp* b) { return copied_binop(LSHIFT, a, b); }
BinOp* ex_shr(Exp* a, Exp* b) { return copied_binop(RSHIFT, a, b); }
BinOp* ex_sar(Exp* a, Exp* b) { return copied_binop(ARSHIFT, a, b); }
BinOp* ex_eq(Exp* a, Exp* b) { return copied_binop(EQ, a, b); }
BinOp* ex_neq(Exp* a, Exp* b) { return copied_binop(NEQ, a, b); }
BinOp* ex_gt(Exp* a, Exp* b) { return copied_binop(GT, a, b); }
BinOp* ex_lt(Exp* a, Exp* b) { return copied_binop(LT, a, b); }
BinOp* ex_ge(Exp* a, Exp* b) { return copied_binop(GE, a, b); }
BinOp* ex_le(Exp* a, Exp* b) { return copied_binop(LE, a, b); }
BinOp* ex_and(Exp* a, Exp* b) { return copied_binop(BITAND, a, b); }
BinOp* ex_or(Exp* a, Exp* b) { return copied_binop(BITOR, a, b); }
BinOp* ex_xor(Exp* a, Exp* b) { return copied_binop(XOR, a, b); }

// A literal 0 as the count selects this overload, because an exact match on int is preferred to a
// conversion to a null pointer.
BinOp* ex_shl(Exp* a, int count) { return shift_by_count(LSHIFT, a, count); }
BinOp* ex_shr(Exp* a, int count) { return shift_by_count(RSHIFT, a, count); }
BinOp* ex_sar(Exp* a, int count) { return shift_by_count(ARSHIFT, a, count); }

BinOp* ex_and(Exp* a, Exp* b, Exp* c) {
  // The copies go to the _ex_ form, which adopts them. Nesting the two-operand ex_and instead
  // would clone the inner node again and leave the first one with no owner.
  Exp* copies[] = {a->clone(), b->clone(), c->clone()};
  return _ex_and(copies[0], copies[1], copies[2]);
}

BinOp* ex_and(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g) {
  Exp* copies[] = {a->clone(), b->clone(), c->clone(), d->clone(),
                   e->clone(), f->clone(), g->clone()};
  return _ex_and(copies[0], copies[1], copies[2], copies[3], copies[4], copies[5], copies[6]);
}

BinOp* ex_or(Exp* a, Exp* b, Exp* c) {
  Exp* copies[] = {a->clone(), b->clone(), c->clone()};
  return _ex_or(copies[0], copies[1], copies[2]);
}

BinOp* ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f) {
  Exp* copies[] = {a->clone(), b->clone(), c->clone(), d->clone(), e->clone(), f->clone()};
  return _ex_or(copies[0], copies[1], copies[2], copies[3], copies[4], copies[5]);
}

BinOp* ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g) {
  Exp* copies[] = {a->clone(), b->clone(), c->clone(), d->clone(),
                   e->clone(), f->clone(), g->clone()};
  return _ex_or(copies[0], copies[1], copies[2], copies[3], copies[4], copies[5], copies[6]);
}

BinOp* ex_xor(Exp* a, Exp* b, Exp* c) {
  Exp* copies[] = {a->clone(), b->clone(), c->clone()};
  return _ex_xor(copies[0], copies[1], copies[2]);
}

UnOp* ex_not(Exp* e) { return new UnOp(NOT, e->clone()); }

// The caller still owns the operand and also has to destroy the returned tree, which shares
// nothing with it.
Cast* ex_u_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_UNSIGNED); }
Cast* ex_s_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_SIGNED); }
Cast* ex_h_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_HIGH); }
Cast* ex_l_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_LOW); }
Cast* ex_f_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_FLOAT); }
Cast* ex_i_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_INTEGER); }
Cast* ex_rf_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_RFLOAT); }
Cast* ex_ri_cast(Exp* e, reg_t typ) { return copied_cast(e, typ, CAST_RINTEGER); }
