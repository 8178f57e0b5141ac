// Visitor over the IR's node classes. accept calls the one operation of the node's
// class and descends nowhere: a visitor walks the children itself if it wants to.
#pragma once

class BinOp;
class UnOp;
class Constant;
class Temp;
class Phi;
class Special;
class Mem;
class Unknown;
class Cast;
class Name;
class Jmp;
class CJmp;
class Label;
class Move;
class Comment;
class ExpStmt;
class VarDecl;
class Let;
class Call;
class Return;
class Func;
class Assert;

class IRVisitor {
 public:
  virtual void visitBinOp(BinOp*) = 0;
  virtual void visitUnOp(UnOp*) = 0;
  virtual void visitConstant(Constant*) = 0;
  virtual void visitTemp(Temp*) = 0;
  virtual void visitPhi(Phi*) = 0;
  virtual void visitSpecial(Special*) = 0;
  virtual void visitMem(Mem*) = 0;
  virtual void visitUnknown(Unknown*) = 0;
  virtual void visitCast(Cast*) = 0;
  virtual void visitName(Name*) = 0;
  virtual void visitJmp(Jmp*) = 0;
  virtual void visitCJmp(CJmp*) = 0;
  virtual void visitLabel(Label*) = 0;
  virtual void visitMove(Move*) = 0;
  virtual void visitComment(Comment*) = 0;
  virtual void visitExpStmt(ExpStmt*) = 0;
  virtual void visitVarDecl(VarDecl*) = 0;
  virtual void visitLet(Let*) = 0;
  virtual void visitCall(Call*) = 0;
  virtual void visitReturn(Return*) = 0;
  virtual void visitFunc(Func*) = 0;
  virtual void visitAssert(Assert*) = 0;
  virtual ~IRVisitor() = default;
};
