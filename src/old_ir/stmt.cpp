/*
 * Builds, copies, frees, visits and prints the statement nodes of the IR. A statement owns the
 * expressions and nested statements it points to: copy constructors clone them and Stmt::destroy
 * frees them, so two statements must not share a child. Printing starts in tostring(), goes
 * through text_of to the append_node overload for the class, and from there into Exp::append_text
 * or back into Stmt::append_text for nested nodes, all writing to one buffer. Both
 * Stmt::append_text and Stmt::destroy pick the class from stmt_type, so a new statement kind has
 * to be added to each of them.
 */
#include "stmt.h"

#include <cassert>
#include <charconv>
#include <utility>

#include "irvisitor.h"

// Statements live in the node pools of the expression unit.
static_assert(alignof(Jmp) <= ir_pool::slot_alignment && alignof(CJmp) <= ir_pool::slot_alignment &&
              alignof(Special) <= ir_pool::slot_alignment && alignof(Move) <= ir_pool::slot_alignment &&
              alignof(Comment) <= ir_pool::slot_alignment && alignof(Label) <= ir_pool::slot_alignment &&
              alignof(ExpStmt) <= ir_pool::slot_alignment && alignof(VarDecl) <= ir_pool::slot_alignment &&
              alignof(Call) <= ir_pool::slot_alignment && alignof(Return) <= ir_pool::slot_alignment &&
              alignof(Func) <= ir_pool::slot_alignment && alignof(Assert) <= ir_pool::slot_alignment);

namespace {

// Deep-copies a node list in order. The elements must not be null, since each is dereferenced; an
// empty list gives an empty list. The element type is kept because clone() returns the node's own
// class, so a vector of VarDecl pointers yields VarDecl copies without a cast.
template <typename Node>
std::vector<Node*> clone_all(const std::vector<Node*>& nodes) {
  std::vector<Node*> copies;
  copies.reserve(nodes.size());
  for (Node* node : nodes) copies.push_back(node->clone());
  return copies;
}

// ---- Printed form ----
// One overload per class: tostring() prints its own statement through its overload, and
// Stmt::append_text reaches them by the kind.

template <std::size_t N>
void append_piece(IrText& out, const char (&piece)[N]) {
  // String literals match this overload exactly, because append_pieces passes its arguments by
  // reference and an array therefore keeps its type and length.
  out += piece;
}
void append_piece(IrText& out, std::string_view piece) { out += piece; }
void append_piece(IrText& out, const Exp* piece) { Exp::append_text(piece, out); }

// The comma fold runs strictly left to right, so the pieces land in the output in argument order.
// Overload resolution on append_piece decides for each piece whether it is copied as text or
// printed as an expression.
template <typename... Pieces>
void append_pieces(IrText& out, const Pieces&... pieces) {
  (append_piece(out, pieces), ...);
}

template <typename Node>
void append_joined(IrText& out, const std::vector<Node*>& nodes, const char* separator) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    // The separator goes before each element except the first, so three nodes a, b, c with ", "
    // give "a, b, c", one node gives no separator and an empty list writes nothing.
    if (i > 0) out += separator;
    Stmt::append_text(nodes[i], out);
  }
}

// For a vector of Exp pointers this non-template overload is preferred to the template above,
// which sends call arguments to Exp::append_text instead of Stmt::append_text.
void append_joined(IrText& out, const std::vector<Exp*>& nodes, const char* separator) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += separator;
    Exp::append_text(nodes[i], out);
  }
}

void append_node(const Jmp* s, IrText& out) { append_pieces(out, "jmp(", s->target, ");"); }

void append_node(const CJmp* s, IrText& out) {
  append_pieces(out, "cjmp(", s->cond, ",", s->t_target, ",", s->f_target, ");");
}

void append_node(const Special* s, IrText& out) {
  append_pieces(out, "special(\"", s->special, "\");");
}

void append_node(const Move* s, IrText& out) { append_pieces(out, s->lhs, " = ", s->rhs, ";"); }

// No terminator is written, so whatever follows must start on a new line to stay out of the
// comment. The Func overload ensures this by ending each body statement with a newline.
void append_node(const Comment* s, IrText& out) { append_pieces(out, "//", s->comment); }

void append_node(const Label* s, IrText& out) { append_pieces(out, "label ", s->label, ":"); }

void append_node(const ExpStmt* s, IrText& out) { append_pieces(out, s->exp, ";"); }

void append_node(const VarDecl* s, IrText& out) {
  append_pieces(out, "var ", s->name, ":", Exp::string_type_text(s->typ), ";");
}

// A callee that is a plain name is written bare, while a computed one gets a "call " prefix. With
// result r, name f and arguments a and b the text is "r = f(a, b);". Without a result the "r = "
// part is dropped, and without arguments the parentheses stay empty.
void append_node(const Call* s, IrText& out) {
  if (s->lval_opt) append_pieces(out, s->lval_opt, " = ");
  if (s->callee->exp_type == NAME) {
    out += static_cast<const Name*>(s->callee)->name;
  } else {
    append_pieces(out, "call ", s->callee);
  }
  out += '(';
  append_joined(out, s->params, ", ");
  out += ");";
}

void append_node(const Return* s, IrText& out) {
  if (s->exp_opt) {
    append_pieces(out, "return ", s->exp_opt, ";");
  } else {
    out += "return;";
  }
}

// The return type rt is printed only when has_rv is set; otherwise the text says "void" and rt is
// ignored. No newline follows the closing brace.
void append_node(const Func* s, IrText& out) {
  if (s->external) out += "extern ";
  if (s->has_rv) {
    append_pieces(out, Exp::string_type_text(s->rt), " ");
  } else {
    out += "void ";
  }
  append_pieces(out, s->fnname, "(");
  append_joined(out, s->params, ", ");
  out += ')';
  // An empty body prints as a prototype ending in ";", whether or not the function is external.
  // Otherwise each statement gets its own line, indented by one tab.
  if (s->body.empty()) {
    out += ';';
    return;
  }
  out += "\n{\n";
  for (const Stmt* stmt : s->body) {
    out += '\t';
    Stmt::append_text(stmt, out);
    out += '\n';
  }
  out += '}';
}

void append_node(const Assert* s, IrText& out) { append_pieces(out, "assert(", s->cond, ");"); }

// The static type of the argument selects the append_node overload, so each tostring() has to pass
// its own this pointer. Going through the overload rather than Stmt::append_text also keeps clear
// of that function's fallback, which calls tostring() again.
template <class Node>
std::string text_of(const Node* s) {
  IrText text;
  append_node(s, text);
  return text.str();
}

// Optional children use null for "absent", and the copy keeps that null. Required children are
// cloned directly and must be present.
Exp* clone_opt(const Exp* exp_opt) { return exp_opt ? exp_opt->clone() : nullptr; }

void destroy_opt(Exp* exp_opt) {
  if (exp_opt) Exp::destroy(exp_opt);
}

}  // namespace

// Inside an initializer's parentheses the names refer to the parameters, not to the members, so
// std::move empties the by-value argument and leaves the member filled.
ConcPair::ConcPair(std::string name, bool mem, cval_type_t type, const_val_t index,
                   big_val_t value, int usage, int taint)
    : name(std::move(name)),
      mem(mem),
      type(type),
      index(index),
      value(std::move(value)),
      usage(usage),
      taint(taint) {}

// ---- Stmt ----

Stmt::Stmt(stmt_type_t stmt_type, address_t asm_address, address_t ir_address, threadid_t tid)
    : asm_address(asm_address), ir_address(ir_address), stmt_type(stmt_type) {
  attributes.tid = tid;
}

// Only the two addresses and the kind are taken from the source. The attributes, including the
// thread id, are not copied, and since the derived copy constructors all go through here, this
// holds for every clone.
Stmt::Stmt(const Stmt& other)
    : asm_address(other.asm_address), ir_address(other.ir_address), stmt_type(other.stmt_type) {}

// Forwards to the member clone(), so the copy has the class of the node itself even when the
// caller holds only a Stmt pointer. The argument must not be null.
Stmt* Stmt::clone(Stmt* s) { return s->clone(); }

// The casts are unchecked and rely on stmt_type matching the real class, which the constructors
// guarantee by passing a fixed kind. Each listed case returns, so only an unlisted kind reaches
// the fallback. The const_cast there is needed because tostring() is not a const method.
void Stmt::append_text(const Stmt* s, IrText& out) {
  switch (s->stmt_type) {
    case JMP: append_node(static_cast<const Jmp*>(s), out); return;
    case CJMP: append_node(static_cast<const CJmp*>(s), out); return;
    case SPECIAL: append_node(static_cast<const Special*>(s), out); return;
    case MOVE: append_node(static_cast<const Move*>(s), out); return;
    case COMMENT: append_node(static_cast<const Comment*>(s), out); return;
    case LABEL: append_node(static_cast<const Label*>(s), out); return;
    case EXPSTMT: append_node(static_cast<const ExpStmt*>(s), out); return;
    case VARDECL: append_node(static_cast<const VarDecl*>(s), out); return;
    case CALL: append_node(static_cast<const Call*>(s), out); return;
    case RETURN: append_node(static_cast<const Return*>(s), out); return;
    case FUNCTION: append_node(static_cast<const Func*>(s), out); return;
    case ASSERT: append_node(static_cast<const Assert*>(s), out); return;
  }
  // A statement of a kind this unit does not print prints itself.
  out += const_cast<Stmt*>(s)->tostring();
}

// Frees a statement together with everything it owns. Afterwards, pointers to the statement or to
// any expression inside it are dangling, so clone whatever has to outlive it. The argument must
// not be null.
void Stmt::destroy(Stmt* s) {
  switch (s->stmt_type) {
    case JMP: Exp::destroy(static_cast<Jmp*>(s)->target); break;
    case CJMP: {
      CJmp* cjmp = static_cast<CJmp*>(s);
      Exp::destroy(cjmp->cond);
      Exp::destroy(cjmp->t_target);
      Exp::destroy(cjmp->f_target);
      break;
    }
    case MOVE: {
      Move* move = static_cast<Move*>(s);
      Exp::destroy(move->lhs);
      Exp::destroy(move->rhs);
      break;
    }
    case EXPSTMT: Exp::destroy(static_cast<ExpStmt*>(s)->exp); break;
    case CALL: {
      Call* call = static_cast<Call*>(s);
      // The result may be null for a call whose value is dropped, hence the checked helper; the
      // callee is always expected to exist.
      destroy_opt(call->lval_opt);
      Exp::destroy(call->callee);
      for (Exp* param : call->params) Exp::destroy(param);
      break;
    }
    case RETURN: destroy_opt(static_cast<Return*>(s)->exp_opt); break;
    case FUNCTION: {
      Func* func = static_cast<Func*>(s);
      // Parameters and body statements are statements themselves, so they go back through this
      // function, and a function nested in a body is freed with its own contents.
      for (VarDecl* param : func->params) Stmt::destroy(param);
      for (Stmt* stmt : func->body) Stmt::destroy(stmt);
      break;
    }
    case ASSERT: Exp::destroy(static_cast<Assert*>(s)->cond); break;
    // These kinds hold no child nodes. They are listed rather than covered by a default so that a
    // compiler's switch warning can point out a newly added kind.
    case SPECIAL:
    case COMMENT:
    case LABEL:
    case VARDECL: break;
  }
  // This has to come last, because the cases above read the child pointers out of s.
  delete s;
}

// ---- Jmp ----

Jmp::Jmp(Exp* target, address_t asm_address, address_t ir_address)
    : Stmt(JMP, asm_address, ir_address, NO_THREAD_ID), target(target) {}

// The target is cloned rather than shared; otherwise destroying both the original and the copy
// would free the same expression twice. The other copy constructors with child nodes follow the
// same rule.
Jmp::Jmp(const Jmp& other) : Stmt(other), target(other.target->clone()) {}

// Double dispatch: the virtual call finds the class and then calls the matching visitor method.
// Nothing here descends into the children, so that is up to the visitor.
void Jmp::accept(IRVisitor* v) { v->visitJmp(this); }

std::string Jmp::tostring() { return text_of(this); }

Jmp* Jmp::clone() const { return new Jmp(*this); }

// ---- CJmp ----

CJmp::CJmp(Exp* cond, Exp* t_target, Exp* f_target, address_t asm_address, address_t ir_address)
    : Stmt(CJMP, asm_address, ir_address, NO_THREAD_ID),
      cond(cond),
      t_target(t_target),
      f_target(f_target) {}

CJmp::CJmp(const CJmp& other)
    : Stmt(other),
      cond(other.cond->clone()),
      t_target(other.t_target->clone()),
      f_target(other.f_target->clone()) {}

void CJmp::accept(IRVisitor* v) { v->visitCJmp(this); }

std::string CJmp::tostring() { return text_of(this); }

CJmp* CJmp::clone() const { return new CJmp(*this); }

// ---- Special ----

Special::Special(std::string special, address_t asm_address, address_t ir_address)
    : Stmt(SPECIAL, asm_address, ir_address, NO_THREAD_ID), special(std::move(special)) {}

Special::Special(const Special& other) : Stmt(other), special(other.special) {}

void Special::accept(IRVisitor* v) { v->visitSpecial(this); }

std::string Special::tostring() { return text_of(this); }

Special* Special::clone() const { return new Special(*this); }

// ---- Move ----

Move::Move(Exp* lhs, Exp* rhs, address_t asm_address, address_t ir_address)
    : Stmt(MOVE, asm_address, ir_address, NO_THREAD_ID), lhs(lhs), rhs(rhs) {}

Move::Move(const Move& other) : Stmt(other), lhs(other.lhs->clone()), rhs(other.rhs->clone()) {}

void Move::accept(IRVisitor* v) { v->visitMove(this); }

std::string Move::tostring() { return text_of(this); }

Move* Move::clone() const { return new Move(*this); }

// ---- Comment ----

Comment::Comment(std::string comment, address_t asm_address, address_t ir_address)
    : Stmt(COMMENT, asm_address, ir_address, NO_THREAD_ID), comment(std::move(comment)) {}

Comment::Comment(const Comment& other) : Stmt(other), comment(other.comment) {}

void Comment::accept(IRVisitor* v) { v->visitComment(this); }

std::string Comment::tostring() { return text_of(this); }

Comment* Comment::clone() const { return new Comment(*this); }

// ---- Label ----

Label::Label(std::string label, address_t asm_address, address_t ir_address)
    : Stmt(LABEL, asm_address, ir_address, NO_THREAD_ID), label(std::move(label)) {}

Label::Label(const Label& other) : Stmt(other), label(other.label) {}

void Label::accept(IRVisitor* v) { v->visitLabel(this); }

std::string Label::tostring() { return text_of(this); }

Label* Label::clone() const { return new Label(*this); }

// ---- ExpStmt ----

ExpStmt::ExpStmt(Exp* exp, address_t asm_address, address_t ir_address)
    : Stmt(EXPSTMT, asm_address, ir_address, NO_THREAD_ID), exp(exp) {}

ExpStmt::ExpStmt(const ExpStmt& other) : Stmt(other), exp(other.exp->clone()) {}

void ExpStmt::accept(IRVisitor* v) { v->visitExpStmt(this); }

std::string ExpStmt::tostring() { return text_of(this); }

ExpStmt* ExpStmt::clone() const { return new ExpStmt(*this); }

// ---- VarDecl ----

VarDecl::VarDecl(std::string name, reg_t typ, address_t asm_address, address_t ir_address)
    : Stmt(VARDECL, asm_address, ir_address, NO_THREAD_ID), name(std::move(name)), typ(typ) {}

// Takes only the name and type from the temporary and keeps no pointer to it, so the declaration
// does not own t. Both addresses are set to 0.
VarDecl::VarDecl(Temp* t) : VarDecl(t->name, t->typ, 0, 0) {}

VarDecl::VarDecl(const VarDecl& other) : Stmt(other), name(other.name), typ(other.typ) {}

void VarDecl::accept(IRVisitor* v) { v->visitVarDecl(this); }

std::string VarDecl::tostring() { return text_of(this); }

VarDecl* VarDecl::clone() const { return new VarDecl(*this); }

// ---- Call ----

Call::Call(Exp* lval_opt, Exp* callee, std::vector<Exp*> params, address_t asm_address,
           address_t ir_address)
    : Stmt(CALL, asm_address, ir_address, NO_THREAD_ID),
      lval_opt(lval_opt),
      callee(callee),
      params(std::move(params)) {}

// Wraps the function name in a new Name expression, which this call then owns like any other
// callee and which Stmt::destroy frees.
Call::Call(Exp* lval_opt, std::string fnname, std::vector<Exp*> params, address_t asm_address,
           address_t ir_address)
    : Call(lval_opt, new Name(std::move(fnname)), std::move(params), asm_address, ir_address) {}

Call::Call(const Call& other) : Stmt(other), lval_opt(clone_opt(other.lval_opt)) {
  // The callee is checked before it is dereferenced, which is why it is assigned in the body and
  // not in the initializer list. The check disappears in builds with NDEBUG.
  assert(other.callee);
  callee = other.callee->clone();
  params = clone_all(other.params);
}

void Call::accept(IRVisitor* v) { v->visitCall(this); }

std::string Call::tostring() { return text_of(this); }

Call* Call::clone() const { return new Call(*this); }

// ---- Return ----

Return::Return(Exp* exp_opt, address_t asm_address, address_t ir_address)
    : Stmt(RETURN, asm_address, ir_address, NO_THREAD_ID), exp_opt(exp_opt) {}

Return::Return(const Return& other) : Stmt(other), exp_opt(clone_opt(other.exp_opt)) {}

void Return::accept(IRVisitor* v) { v->visitReturn(this); }

std::string Return::tostring() { return text_of(this); }

Return* Return::clone() const { return new Return(*this); }

// ---- Func ----

Func::Func(std::string fnname, bool has_rv, reg_t rt, std::vector<VarDecl*> params,
           bool external, std::vector<Stmt*> body, address_t asm_address, address_t ir_address)
    : Stmt(FUNCTION, asm_address, ir_address, NO_THREAD_ID),
      fnname(std::move(fnname)),
      has_rv(has_rv),
      rt(rt),
      params(std::move(params)),
      external(external),
      body(std::move(body)) {}

// Copies the whole function: parameters and body statements are cloned in order, so the copy can
// be edited or destroyed without touching the original.
Func::Func(const Func& other)
    : Stmt(other),
      fnname(other.fnname),
      has_rv(other.has_rv),
      rt(other.rt),
      params(clone_all(other.params)),
      external(other.external),
      body(clone_all(other.body)) {}

void Func::accept(IRVisitor* v) { v->visitFunc(this); }

std::string Func::tostring() { return text_of(this); }

Func* Func::clone() const { return new Func(*this); }

// ---- Assert ----

Assert::Assert(Exp* cond, address_t asm_address, address_t ir_address)
    : Stmt(ASSERT, asm_address, ir_address, NO_THREAD_ID), cond(cond) {}

Assert::Assert(const Assert& other) : Stmt(other), cond(other.cond->clone()) {}

void Assert::accept(IRVisitor* v) { v->visitAssert(this); }

std::string Assert::tostring() { return text_of(this); }

Assert* Assert::clone() const { return new Assert(*this); }

// ---- Helpers ----

Label* mk_label() {
  // One counter serves the whole process and is never reset, so successive calls give "L_0",
  // "L_1", "L_2" and so on. Labels constructed directly are not checked against these names. The
  // caller receives a new node with both addresses 0.
  static int label_counter = 0;
  return new Label("L_" + int_to_str(label_counter++), 0, 0);
}

// Every temporary and label name goes through these, so they avoid building a stream.
std::string int_to_str(int value) { return std::to_string(value); }

// Gives lowercase digits without prefix or padding: 255 becomes "ff" and 0 becomes "0". The cast
// to unsigned makes a negative value print as its bit pattern instead of with a minus sign, so
// with a 32-bit int -1 becomes "ffffffff".
std::string int_to_hex(int value) {
  // Two hex digits per byte is the longest possible result, so the conversion cannot run out of
  // room and its error code needs no check. to_chars writes no terminating zero, so the string is
  // built from the start of the buffer and the returned end pointer.
  char digits[sizeof(unsigned) * 2];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(value), 16).ptr);
}
