// Expressions of the IR: trees of heap nodes, each owned by exactly one parent.
// Constructors and the _ex_ builders take ownership of the nodes they are given;
// the ex_ builders and ecl copy them first. Destructors never free child nodes:
// Exp::destroy frees a whole tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IRVisitor;

// Text that grows at its end: the printed form of nodes is appended to it piece by piece.
// Listings print millions of nodes into one of these; short texts need no heap block.
class IrText {
 public:
  IrText() = default;
  IrText(const IrText&) = delete;
  IrText& operator=(const IrText&) = delete;
  ~IrText() {
    if (begin_ != inline_) delete[] begin_;
  }

  void append(const char* piece, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - next_)) grow(n);
    copy_piece(next_, piece, n);
    next_ += n;
  }
  template <std::size_t N>
  IrText& operator+=(const char (&literal)[N]) {
    append(literal, N - 1);
    return *this;
  }
  IrText& operator+=(std::string_view piece) {
    append(piece.data(), piece.size());
    return *this;
  }
  IrText& operator+=(char c) {
    if (next_ == end_) grow(1);
    *next_++ = c;
    return *this;
  }

  const char* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(next_ - begin_); }
  void clear() { next_ = begin_; }
  void reserve(std::size_t capacity);
  std::string str() const { return std::string(begin_, next_); }

 private:
  // Most pieces are names of a few characters: they are copied in place, by two
  // overlapping words, rather than through a call.
  static void copy_piece(char* to, const char* from, std::size_t n) {
    if (n >= 4 && n <= 8) {
      __builtin_memcpy(to, from, 4);
      __builtin_memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 8 && n <= 16) {
      __builtin_memcpy(to, from, 8);
      __builtin_memcpy(to + n - 8, from + n - 8, 8);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      __builtin_memcpy(to, from, n);
    }
  }
  void grow(std::size_t more);

  char inline_[128];
  char* begin_ = inline_;
  char* next_ = inline_;
  char* end_ = inline_ + sizeof inline_;
};

// Storage of the IR's nodes. Expressions and statements are still made and freed one by
// one, each on its own, but their memory comes from size-class pools carved out of large
// chunks rather than from one heap block per node: a lifted libc holds tens of millions
// of nodes, and a heap block's header and rounding would add a third to each. A freed
// node's slot goes to the free list of its size and serves the next node of that size.
namespace ir_pool {
// Every slot is aligned to this much; no node class may need more.
constexpr std::size_t slot_alignment = 4;
void* allocate(std::size_t size);
void release(void* node, std::size_t size) noexcept;
// Nodes allocated and not yet released, for tests that count what an operation leaves.
long live_nodes();
}  // namespace ir_pool

// The enumerations have a fixed underlying type so that a value outside the
// enumerators is still a defined value, which the lookups and printers can answer.
typedef enum : int {
  BINOP = 0,
  UNOP = 1,
  CONSTANT = 2,
  MEM = 3,
  TEMP = 4,
  PHI = 5,
  CAST = 6,
  NAME = 7,
  UNKNOWN = 8,
  LET = 9,
  EXTENSION = 10,
} exp_type_t;

// Width of a value: 1, 8, 16, 32 or 64 bits.
typedef enum : int {
  REG_1 = 0,
  REG_8 = 1,
  REG_16 = 2,
  REG_32 = 3,
  REG_64 = 4,
} reg_t;

// DIVIDE and MOD are unsigned, SDIVIDE and SMOD signed; the ordering comparisons
// are unsigned.
typedef enum : int {
  PLUS = 0,
  MINUS = 1,
  TIMES = 2,
  DIVIDE = 3,
  MOD = 4,
  LSHIFT = 5,
  RSHIFT = 6,
  ARSHIFT = 7,
  LROTATE = 8,
  RROTATE = 9,
  LOGICAND = 10,
  LOGICOR = 11,
  BITAND = 12,
  BITOR = 13,
  XOR = 14,
  EQ = 15,
  NEQ = 16,
  GT = 17,
  LT = 18,
  GE = 19,
  LE = 20,
  SDIVIDE = 21,
  SMOD = 22,
} binop_type_t;

typedef enum : int {
  NEG = 0,
  NOT = 1,
} unop_type_t;

typedef enum : int {
  CAST_UNSIGNED = 0,
  CAST_SIGNED = 1,
  CAST_HIGH = 2,
  CAST_LOW = 3,
  CAST_FLOAT = 4,
  CAST_INTEGER = 5,
  CAST_RFLOAT = 6,
  CAST_RINTEGER = 7,
} cast_t;

typedef uint64_t const_val_t;

class Exp {
 public:
  constexpr explicit Exp(exp_type_t exp_type) : exp_type(exp_type) {}
  virtual Exp* clone() const = 0;
  virtual void accept(IRVisitor* v) = 0;
  virtual std::string tostring() const = 0;
  virtual ~Exp() = default;

  // The virtual clone of e; e must not be null.
  static Exp* clone(Exp* e);
  // Frees the whole tree rooted at e; e must not be null.
  static void destroy(Exp* e);

  static std::string string_type(const reg_t& typ);
  // The same name without a copy, for the printers.
  static std::string_view string_type_text(const reg_t& typ);
  // Appends the printed text of e (what its tostring() gives) to out. Listings print
  // millions of nodes; appending spares the temporaries of building text per node.
  static void append_text(const Exp* e, IrText& out);
  static uint32_t reg_to_bits(const reg_t& typ);
  // v cut to the width w (for REG_1: 1 when any bit is set).
  static uint64_t cast_value(reg_t w, uint64_t v);

  static void* operator new(std::size_t size) { return ir_pool::allocate(size); }
  static void operator delete(void* node, std::size_t size) noexcept {
    ir_pool::release(node, size);
  }

  exp_type_t exp_type;

 protected:
  Exp(const Exp& other) = default;
};

class BinOp : public Exp {
 public:
  BinOp(binop_type_t binop_type, Exp* lhs, Exp* rhs);
  BinOp(const BinOp& other);
  BinOp* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(BinOp* expr);

  static std::string optype_to_string(const binop_type_t binop_type);
  static std::string optype_to_name(const binop_type_t binop_type);
  static binop_type_t string_to_optype(std::string symbol);

  Exp* lhs;
  Exp* rhs;
  binop_type_t binop_type;
};

class UnOp : public Exp {
 public:
  UnOp(unop_type_t unop_type, Exp* exp);
  UnOp(const UnOp& other);
  UnOp* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(UnOp* expr);

  static std::string optype_to_string(const unop_type_t unop_type);
  static unop_type_t string_to_optype(std::string name);

  unop_type_t unop_type;
  Exp* exp;
};

class Constant : public Exp {
 public:
  // val is kept whole; only the printed text cuts it to typ.
  constexpr Constant(reg_t typ, const_val_t val) : Exp(CONSTANT), typ(typ), val(val) {}
  Constant(const Constant& other) = default;
  Constant* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Constant* expr);

  reg_t typ;
  const_val_t val;

  // The shared one-bit true and false. They never enter a tree (put clones there) and
  // are never freed; they are ready before any static initialisation and last until
  // the process ends.
  static Constant& t;
  static Constant& f;
};

class Mem : public Exp {
 public:
  Mem(Exp* addr, reg_t typ);
  Mem(const Mem& other);
  Mem* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Mem* expr);

  Exp* addr;
  reg_t typ;
};

class Temp : public Exp {
 public:
  Temp(reg_t typ, std::string name);
  Temp(const Temp& other) = default;
  Temp* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Temp* expr);

  reg_t typ;
  std::string name;
};

class Phi : public Exp {
 public:
  Phi(std::string phi_name, std::vector<Temp*> vars);
  Phi(const Phi& other);
  Phi* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Phi* expr);

  std::vector<Temp*> vars;
  std::string phi_name;
};

class Cast : public Exp {
 public:
  Cast(Exp* exp, reg_t typ, cast_t cast_type);
  Cast(const Cast& other);
  Cast* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Cast* expr);

  static std::string cast_type_to_string(const cast_t cast_type);

  Exp* exp;
  reg_t typ;
  cast_t cast_type;
};

class Name : public Exp {
 public:
  explicit Name(std::string name);
  Name(const Name& other) = default;
  Name* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Name* expr);

  std::string name;
};

class Unknown : public Exp {
 public:
  Unknown(std::string str, reg_t typ);
  Unknown(const Unknown& other) = default;
  Unknown* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Unknown* expr);

  std::string str;
  reg_t typ;
};

class Let : public Exp {
 public:
  Let(Exp* var, Exp* exp, Exp* in);
  Let(const Let& other);
  Let* clone() const override;
  void accept(IRVisitor* v) override;
  std::string tostring() const override;
  static void destroy(Exp* exp);

  Exp* var;
  Exp* exp;
  Exp* in;
};

// ---- Builders ----
// They only assemble nodes: no folding, no simplification, no width checks.

// A deep copy; exp must not be null.
Exp* ecl(Exp* exp);

// A REG_32 constant holding the value zero-extended.
Constant* ex_const(uint32_t value);
Constant* ex_const(reg_t typ, const_val_t value);
Name* ex_name(std::string name);

BinOp* _ex_add(Exp* a, Exp* b);
BinOp* _ex_sub(Exp* a, Exp* b);
BinOp* _ex_mul(Exp* a, Exp* b);
BinOp* _ex_div(Exp* a, Exp* b);
BinOp* _ex_and(Exp* a, Exp* b);
BinOp* _ex_and(Exp* a, Exp* b, Exp* c);
BinOp* _ex_and(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g);
BinOp* _ex_or(Exp* a, Exp* b);
BinOp* _ex_or(Exp* a, Exp* b, Exp* c);
BinOp* _ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f);
BinOp* _ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g);
BinOp* _ex_xor(Exp* a, Exp* b);
BinOp* _ex_xor(Exp* a, Exp* b, Exp* c);
BinOp* _ex_xor(Exp* a, Exp* b, Exp* c, Exp* d);
BinOp* _ex_xor(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g, Exp* h);
BinOp* _ex_shl(Exp* a, Exp* b);
BinOp* _ex_shr(Exp* a, Exp* b);
BinOp* _ex_sar(Exp* a, Exp* b);
BinOp* _ex_eq(Exp* a, Exp* b);
BinOp* _ex_neq(Exp* a, Exp* b);
UnOp* _ex_not(Exp* e);
Cast* _ex_u_cast(Exp* e, reg_t typ);
Cast* _ex_s_cast(Exp* e, reg_t typ);
Cast* _ex_l_cast(Exp* e, reg_t typ);

BinOp* ex_add(Exp* a, Exp* b);
BinOp* ex_sub(Exp* a, Exp* b);
BinOp* ex_mul(Exp* a, Exp* b);
BinOp* ex_div(Exp* a, Exp* b);
BinOp* ex_and(Exp* a, Exp* b);
BinOp* ex_and(Exp* a, Exp* b, Exp* c);
BinOp* ex_and(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g);
BinOp* ex_or(Exp* a, Exp* b);
BinOp* ex_or(Exp* a, Exp* b, Exp* c);
BinOp* ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f);
BinOp* ex_or(Exp* a, Exp* b, Exp* c, Exp* d, Exp* e, Exp* f, Exp* g);
BinOp* ex_xor(Exp* a, Exp* b);
BinOp* ex_xor(Exp* a, Exp* b, Exp* c);
BinOp* ex_shl(Exp* a, Exp* b);
BinOp* ex_shl(Exp* a, int count);
BinOp* ex_shr(Exp* a, Exp* b);
BinOp* ex_shr(Exp* a, int count);
BinOp* ex_sar(Exp* a, Exp* b);
BinOp* ex_sar(Exp* a, int count);
BinOp* ex_eq(Exp* a, Exp* b);
BinOp* ex_neq(Exp* a, Exp* b);
BinOp* ex_gt(Exp* a, Exp* b);
BinOp* ex_lt(Exp* a, Exp* b);
BinOp* ex_ge(Exp* a, Exp* b);
BinOp* ex_le(Exp* a, Exp* b);
UnOp* ex_not(Exp* e);
Cast* ex_u_cast(Exp* e, reg_t typ);
Cast* ex_s_cast(Exp* e, reg_t typ);
Cast* ex_h_cast(Exp* e, reg_t typ);
Cast* ex_l_cast(Exp* e, reg_t typ);
Cast* ex_f_cast(Exp* e, reg_t typ);
Cast* ex_i_cast(Exp* e, reg_t typ);
Cast* ex_rf_cast(Exp* e, reg_t typ);
Cast* ex_ri_cast(Exp* e, reg_t typ);
