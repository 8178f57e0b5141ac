// Statements of the IR, and the recorded operand values that travel on them.
// A statement owns the expressions it holds (a Func also its parameters and body)
// but never the operand vector in its attributes, which belongs to the block's owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "exp.h"

class IRVisitor;

typedef uint32_t threadid_t;

// Width class of a recorded value.
typedef enum : int {
  NONE = 0,
  BOOL = 1,
  CHR = 2,
  INT_16 = 3,
  INT_32 = 4,
  INT_64 = 5,
  INT_128 = 6,
} cval_type_t;

// A value of any width, least significant word first.
typedef std::vector<uint64_t> big_val_t;

// One recorded operand value of a traced instruction.
struct ConcPair {
  ConcPair(std::string name, bool mem, cval_type_t type, const_val_t index, big_val_t value,
           int usage, int taint);

  std::string name;  // register name, or "mem"
  bool mem;
  cval_type_t type;
  const_val_t index;  // address of a memory operand
  big_val_t value;
  int usage;
  int taint;
};

typedef ConcPair conc_map;
typedef std::vector<ConcPair*> conc_map_vec;

// No thread recorded.
constexpr threadid_t NO_THREAD_ID = 0xFFFFFFFF;

typedef struct TraceAttrs_s {
  TraceAttrs_s() : cv(nullptr), tid(NO_THREAD_ID) {}

  conc_map_vec* cv;  // not owned
  threadid_t tid;
} TraceAttrs_t;

typedef enum : int {
  JMP = 0,
  CJMP = 1,
  SPECIAL = 2,
  MOVE = 3,
  COMMENT = 4,
  LABEL = 5,
  EXPSTMT = 6,
  VARDECL = 7,
  CALL = 8,
  RETURN = 9,
  FUNCTION = 10,
  ASSERT = 11,
} stmt_type_t;

class Stmt {
 public:
  Stmt(stmt_type_t stmt_type, address_t asm_address, address_t ir_address, threadid_t tid);
  virtual ~Stmt() = default;
  virtual void accept(IRVisitor* v) = 0;
  virtual std::string tostring() = 0;
  virtual Stmt* clone() const = 0;

  // The virtual clone of s; s must not be null.
  static Stmt* clone(Stmt* s);
  // Frees s and everything it owns; s must not be null.
  static void destroy(Stmt* s);
  // Appends the printed text of s (what its tostring() gives) to out, sparing listings
  // a string per statement.
  static void append_text(const Stmt* s, IrText& out);

  static void* operator new(std::size_t size) { return ir_pool::allocate(size); }
  static void operator delete(void* node, std::size_t size) noexcept {
    ir_pool::release(node, size);
  }

  address_t asm_address;
  address_t ir_address;
  stmt_type_t stmt_type;
  TraceAttrs_t attributes;
  std::string assembly;

 protected:
  // A copy keeps the kind and both addresses, but neither attributes nor assembly.
  Stmt(const Stmt& other);
};

class Jmp : public Stmt {
 public:
  Jmp(Exp* target, address_t asm_address, address_t ir_address);
  Jmp(const Jmp& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Jmp* clone() const override;

  Exp* target;
};

class CJmp : public Stmt {
 public:
  CJmp(Exp* cond, Exp* t_target, Exp* f_target, address_t asm_address, address_t ir_address);
  CJmp(const CJmp& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  CJmp* clone() const override;

  Exp* cond;
  Exp* t_target;
  Exp* f_target;
};

class Special : public Stmt {
 public:
  Special(std::string special, address_t asm_address, address_t ir_address);
  Special(const Special& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Special* clone() const override;

  std::string special;
};

class Move : public Stmt {
 public:
  Move(Exp* lhs, Exp* rhs, address_t asm_address, address_t ir_address);
  Move(const Move& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Move* clone() const override;

  Exp* lhs;
  Exp* rhs;
};

class Comment : public Stmt {
 public:
  Comment(std::string comment, address_t asm_address, address_t ir_address);
  Comment(const Comment& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Comment* clone() const override;

  std::string comment;
};

class Label : public Stmt {
 public:
  Label(std::string label, address_t asm_address, address_t ir_address);
  Label(const Label& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Label* clone() const override;

  std::string label;
};

class ExpStmt : public Stmt {
 public:
  ExpStmt(Exp* exp, address_t asm_address, address_t ir_address);
  ExpStmt(const ExpStmt& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  ExpStmt* clone() const override;

  Exp* exp;
};

class VarDecl : public Stmt {
 public:
  VarDecl(std::string name, reg_t typ, address_t asm_address, address_t ir_address);
  // Declares t's variable; t stays its owner's.
  explicit VarDecl(Temp* t);
  VarDecl(const VarDecl& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  VarDecl* clone() const override;

  std::string name;
  reg_t typ;
};

class Call : public Stmt {
 public:
  Call(Exp* lval_opt, Exp* callee, std::vector<Exp*> params, address_t asm_address,
       address_t ir_address);
  // The callee is a new Name(fnname).
  Call(Exp* lval_opt, std::string fnname, std::vector<Exp*> params, address_t asm_address,
       address_t ir_address);
  Call(const Call& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Call* clone() const override;

  Exp* lval_opt;  // may be null
  Exp* callee;
  std::vector<Exp*> params;
};

class Return : public Stmt {
 public:
  Return(Exp* exp_opt, address_t asm_address, address_t ir_address);
  Return(const Return& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Return* clone() const override;

  Exp* exp_opt;  // may be null
};

class Func : public Stmt {
 public:
  Func(std::string fnname, bool has_rv, reg_t rt, std::vector<VarDecl*> params, bool external,
       std::vector<Stmt*> body, address_t asm_address, address_t ir_address);
  Func(const Func& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Func* clone() const override;

  std::string fnname;
  bool has_rv;
  reg_t rt;
  std::vector<VarDecl*> params;
  bool external;
  std::vector<Stmt*> body;
};

class Assert : public Stmt {
 public:
  Assert(Exp* cond, address_t asm_address, address_t ir_address);
  Assert(const Assert& other);
  void accept(IRVisitor* v) override;
  std::string tostring() override;
  Assert* clone() const override;

  Exp* cond;
};

// ---- Helpers for the names the lifter writes ----

// A new label L_0, L_1, ... from a process-wide counter that is never reset.
Label* mk_label();
std::string int_to_str(int value);
// Lower-case hexadecimal without prefix; a negative value gives its 32-bit two's complement.
std::string int_to_hex(int value);
