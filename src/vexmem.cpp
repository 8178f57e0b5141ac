// The VEX IR arena: one fixed block handed out by bumping a pointer and released only as
// a whole, and the deep copy that moves a superblock out of VEX's temporary storage into
// it. The copies keep VEX's own layout, so ppIRSB and typeOfIRExpr work on them.
#include "asm_program.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// 2^28 is 268,435,456 bytes. The texts in arena_exhausted spell the size out as 256 MiB and 1 <<
// 28, so they have to change with it.
constexpr size_t arena_size = size_t(1) << 28;

alignas(16) unsigned char huge_block[arena_size];
// Stays inside huge_block, short of its end, because vx_Alloc refuses a piece that would use up
// the remainder. What lies below it is handed out, what lies above is free.
unsigned char* next_free = huge_block;

// For the line on standard error with which an exhausted arena ends the process: the
// input being translated and how many superblocks the arena holds.
const char* input_name = nullptr;
// Counts finished copies only: the superblock being copied when the arena runs out is not among
// them.
size_t superblocks_held = 0;

// VEX's text and the impossible-case frame go to standard output, which a user often
// sends to a file; the reason the run ends is said where the progress lines are.
[[noreturn]] void arena_exhausted() {
  std::fprintf(stderr,
               "vx_Alloc: %s%stoo many instructions for one run: the VEX IR arena (256 MiB) is "
               "full after translating %zu of them\n",
               input_name ? input_name : "", input_name ? ": " : "", superblocks_held);
  // Does not return, which the noreturn mark above depends on.
  vx_panic("next_free < huge_block + (1 << 28)");
}

// Statements without operands need no copy of their own: every copy refers to these.
// A fence and a reservation cancel are different statements, so each event has its own.
IRStmt shared_noop = {Ist_NoOp, {}};
// These live outside the arena, so vx_FreeAll leaves them intact. Changing one through a copied
// superblock would change it in every other superblock that refers to it.
IRStmt shared_fence = {Ist_MBE, {.MBE = {Imbe_Fence}}};
IRStmt shared_cancel_reservation = {Ist_MBE, {.MBE = {Imbe_CancelReservation}}};

// Every piece is a multiple of 4 bytes, so the pieces stay 4-byte aligned without rounding.
template <typename T>
T* arena_new() {
  static_assert(sizeof(T) % 4 == 0, "arena pieces must keep 4-byte alignment");
  // No constructor runs and nothing is cleared, so the caller has to assign each field that will
  // be read later.
  return static_cast<T*>(vx_Alloc(static_cast<Int>(sizeof(T))));
}

template <typename T>
T* arena_array(Int count) {
  static_assert(sizeof(T) % 4 == 0, "arena pieces must keep 4-byte alignment");
  // vx_Alloc asserts a positive size, so an empty array takes no arena space and is represented by
  // null.
  if (count == 0) return nullptr;
  return static_cast<T*>(vx_Alloc(static_cast<Int>(sizeof(T)) * count));
}

void check_endness(IREndness end) { assert(end == Iend_LE || end == Iend_BE); }

// Declared ahead because the helpers below copy operands through it while it calls them for the
// nested parts.
IRExpr* vx_dopyIRExpr(const IRExpr* e);

// For the fields where null has a meaning, such as the high halves of a compare-and-swap. Other
// operands go straight to vx_dopyIRExpr, which dereferences its argument at once.
IRExpr* copy_optional(const IRExpr* e) { return e ? vx_dopyIRExpr(e) : nullptr; }

// A constant is a tag and a union of plain values with no pointers, so one assignment is already a
// deep copy.
IRConst* vx_dopyIRConst(const IRConst* c) {
  IRConst* copy = arena_new<IRConst>();
  *copy = *c;
  return copy;
}

// Only the structure is duplicated. The name's text and the helper's code stay where they are, and
// both must outlive the copy.
IRCallee* vx_dopyIRCallee(const IRCallee* callee) {
  Int regparms = callee->regparms;
  const HChar* name = callee->name;
  void* addr = callee->addr;
  assert(regparms >= 0 && regparms <= 3);
  assert(name != ((void *)0));
  assert(addr != 0);
  IRCallee* copy = arena_new<IRCallee>();
  copy->regparms = regparms;
  copy->name = name;
  copy->addr = addr;
  copy->mcx_mask = callee->mcx_mask;
  return copy;
}

IRRegArray* vx_dopyIRRegArray(const IRRegArray* arr) {
  // Sanity limits on the guest-state array: base from 0 to 10000, and 1 to 500 elements that are
  // not single bits. Eight elements pass; 0 or 501 fail the assertion.
  assert(!(arr->base < 0 || arr->base > 10000 ));
  assert(!(arr->elemTy == Ity_I1));
  assert(!(arr->nElems <= 0 || arr->nElems > 500 ));
  IRRegArray* copy = arena_new<IRRegArray>();
  *copy = *arr;
  return copy;
}

// The vector must be non-null and end in a null pointer, the only sign of its length. Three
// arguments take four slots, and an empty vector still takes one for the terminator.
IRExpr** vx_dopyIRExprVec(IRExpr* const* vec) {
  Int count = 0;
  while (vec[count]) ++count;
  IRExpr** copy = arena_array<IRExpr*>(count + 1);
  for (Int i = 0; i < count; ++i) copy[i] = vx_dopyIRExpr(vec[i]);
  copy[count] = nullptr;
  return copy;
}

// The four operands sit in a structure of their own behind the expression's details pointer.
// Copying that pointer alone would leave the result referring to storage VEX reuses.
IRQop* copy_qop(const IRQop* q) {
  IRQop* copy = arena_new<IRQop>();
  copy->op = q->op;
  copy->arg1 = vx_dopyIRExpr(q->arg1);
  copy->arg2 = vx_dopyIRExpr(q->arg2);
  copy->arg3 = vx_dopyIRExpr(q->arg3);
  copy->arg4 = vx_dopyIRExpr(q->arg4);
  return copy;
}

IRTriop* copy_triop(const IRTriop* t) {
  IRTriop* copy = arena_new<IRTriop>();
  copy->op = t->op;
  copy->arg1 = vx_dopyIRExpr(t->arg1);
  copy->arg2 = vx_dopyIRExpr(t->arg2);
  copy->arg3 = vx_dopyIRExpr(t->arg3);
  return copy;
}

// Copies the whole tree below a non-null expression. The node is allocated before its operands, so
// they follow it in the arena. A subexpression reached by two paths is copied twice, and the
// result shares no expression node with its source.
IRExpr* vx_dopyIRExpr(const IRExpr* e) {
  IRExpr* copy = arena_new<IRExpr>();
  copy->tag = e->tag;
  switch (e->tag) {
    case Iex_Binder:
      vx_panic("vx_dopyIRExpr: case Iex_Binder (this should not be seen outside VEX)");
    case Iex_Get:
      // Holds just an offset and a type, so assigning the member is enough. The cases with
      // pointers copy field by field instead.
      copy->Iex.Get = e->Iex.Get;
      return copy;
    case Iex_GetI:
      copy->Iex.GetI.descr = vx_dopyIRRegArray(e->Iex.GetI.descr);
      copy->Iex.GetI.ix = vx_dopyIRExpr(e->Iex.GetI.ix);
      copy->Iex.GetI.bias = e->Iex.GetI.bias;
      return copy;
    case Iex_RdTmp:
      copy->Iex.RdTmp = e->Iex.RdTmp;
      return copy;
    case Iex_Qop:
      copy->Iex.Qop.details = copy_qop(e->Iex.Qop.details);
      return copy;
    case Iex_Triop:
      copy->Iex.Triop.details = copy_triop(e->Iex.Triop.details);
      return copy;
    case Iex_Binop:
      copy->Iex.Binop.op = e->Iex.Binop.op;
      copy->Iex.Binop.arg1 = vx_dopyIRExpr(e->Iex.Binop.arg1);
      copy->Iex.Binop.arg2 = vx_dopyIRExpr(e->Iex.Binop.arg2);
      return copy;
    case Iex_Unop:
      copy->Iex.Unop.op = e->Iex.Unop.op;
      copy->Iex.Unop.arg = vx_dopyIRExpr(e->Iex.Unop.arg);
      return copy;
    case Iex_Load:
      check_endness(e->Iex.Load.end);
      copy->Iex.Load.end = e->Iex.Load.end;
      copy->Iex.Load.ty = e->Iex.Load.ty;
      copy->Iex.Load.addr = vx_dopyIRExpr(e->Iex.Load.addr);
      return copy;
    case Iex_Const:
      copy->Iex.Const.con = vx_dopyIRConst(e->Iex.Const.con);
      return copy;
    case Iex_ITE:
      copy->Iex.ITE.cond = vx_dopyIRExpr(e->Iex.ITE.cond);
      copy->Iex.ITE.iftrue = vx_dopyIRExpr(e->Iex.ITE.iftrue);
      copy->Iex.ITE.iffalse = vx_dopyIRExpr(e->Iex.ITE.iffalse);
      return copy;
    case Iex_CCall:
      copy->Iex.CCall.cee = vx_dopyIRCallee(e->Iex.CCall.cee);
      copy->Iex.CCall.retty = e->Iex.CCall.retty;
      copy->Iex.CCall.args = vx_dopyIRExprVec(e->Iex.CCall.args);
      return copy;
    // These carry nothing besides the tag, which was stored before the switch.
    case Iex_VECRET:
    case Iex_GSPTR:
      return copy;
  }
  // Reached for a tag outside the cases above. With no default label, a compiler that warns about
  // unhandled enumerators can point out one that a newer VEX adds.
  vx_panic("vx_dopyIRExpr");
}

// Stores the pointers as given, so the expressions must already be in the arena; vx_dopyIRCAS
// copies them first.
IRCAS* vx_mkIRCAS(IRTemp oldHi, IRTemp oldLo, IREndness end, IRExpr* addr, IRExpr* expdHi,
                  IRExpr* expdLo, IRExpr* dataHi, IRExpr* dataLo) {
  IRCAS* cas = arena_new<IRCAS>();
  cas->oldHi = oldHi;
  cas->oldLo = oldLo;
  cas->end = end;
  cas->addr = addr;
  cas->expdHi = expdHi;
  cas->expdLo = expdLo;
  cas->dataHi = dataHi;
  cas->dataLo = dataLo;
  return cas;
}

IRCAS* vx_dopyIRCAS(const IRCAS* cas) {
  // A single-width compare-and-swap has null high halves, while the address and the low halves are
  // always needed. The compiler may evaluate these arguments in any order, so their relative
  // places in the arena are not fixed.
  return vx_mkIRCAS(cas->oldHi, cas->oldLo, cas->end, vx_dopyIRExpr(cas->addr),
                    copy_optional(cas->expdHi), vx_dopyIRExpr(cas->expdLo),
                    copy_optional(cas->dataHi), vx_dopyIRExpr(cas->dataLo));
}

IRStmt* vx_IRStmt_CAS(IRCAS* details) {
  IRStmt* s = arena_new<IRStmt>();
  s->tag = Ist_CAS;
  s->Ist.CAS.details = details;
  return s;
}

// Null storedata makes this a load-linked, anything else a store-conditional. The null therefore
// has to survive the copy.
IRStmt* vx_IRStmt_LLSC(IREndness end, IRTemp result, IRExpr* addr, IRExpr* storedata) {
  IRStmt* s = arena_new<IRStmt>();
  s->tag = Ist_LLSC;
  s->Ist.LLSC.end = end;
  s->Ist.LLSC.result = result;
  s->Ist.LLSC.addr = addr;
  s->Ist.LLSC.storedata = storedata;
  return s;
}

IRPutI* copy_puti(const IRPutI* p) {
  IRPutI* copy = arena_new<IRPutI>();
  copy->descr = vx_dopyIRRegArray(p->descr);
  copy->ix = vx_dopyIRExpr(p->ix);
  copy->bias = p->bias;
  copy->data = vx_dopyIRExpr(p->data);
  return copy;
}

// The address, the alternative value and the guard are all required: the alternative is what dst
// receives when the guard is false.
IRLoadG* copy_loadg(const IRLoadG* lg) {
  check_endness(lg->end);
  IRLoadG* copy = arena_new<IRLoadG>();
  copy->end = lg->end;
  copy->cvt = lg->cvt;
  copy->dst = lg->dst;
  copy->addr = vx_dopyIRExpr(lg->addr);
  copy->alt = vx_dopyIRExpr(lg->alt);
  copy->guard = vx_dopyIRExpr(lg->guard);
  return copy;
}

IRStoreG* copy_storeg(const IRStoreG* sg) {
  check_endness(sg->end);
  IRStoreG* copy = arena_new<IRStoreG>();
  copy->end = sg->end;
  copy->addr = vx_dopyIRExpr(sg->addr);
  copy->data = vx_dopyIRExpr(sg->data);
  copy->guard = vx_dopyIRExpr(sg->guard);
  return copy;
}

IRDirty* copy_dirty(const IRDirty* d) {
  // Bounds the loop below, which would otherwise run past the fixed fxState array.
  assert(d->nFxState >= 0 && d->nFxState <= VEX_N_FXSTATE);
  IRDirty* copy = arena_new<IRDirty>();
  copy->cee = vx_dopyIRCallee(d->cee);
  copy->guard = vx_dopyIRExpr(d->guard);
  copy->args = vx_dopyIRExprVec(d->args);
  copy->tmp = d->tmp;
  copy->mFx = d->mFx;
  // Null when the helper call touches no guest memory.
  copy->mAddr = copy_optional(d->mAddr);
  copy->mSize = d->mSize;
  copy->nFxState = d->nFxState;
  // Arena memory is reused uncleared: the unused entries are zeroed rather than left stale.
  std::memset(copy->fxState, 0, sizeof copy->fxState);
  // With nFxState at 2, entries 0 and 1 are copied and the others keep their zeros.
  for (Int i = 0; i < d->nFxState; ++i) copy->fxState[i] = d->fxState[i];
  return copy;
}

IRStmt* shared_mbe(IRMBusEvent event) {
  switch (event) {
    case Imbe_Fence:
      return &shared_fence;
    case Imbe_CancelReservation:
      return &shared_cancel_reservation;
  }
  vx_panic("vx_dopyIRStmt");
}

// Works in two stages. The first switch returns for statements that are shared or whose node is
// built after their operands, so no node is wasted on them. The rest get one here and fill it in
// the second switch.
IRStmt* vx_dopyIRStmt(const IRStmt* s) {
  switch (s->tag) {
    case Ist_NoOp:
      return &shared_noop;
    case Ist_MBE:
      return shared_mbe(s->Ist.MBE.event);
    case Ist_CAS:
      return vx_IRStmt_CAS(vx_dopyIRCAS(s->Ist.CAS.details));
    case Ist_LLSC:
      return vx_IRStmt_LLSC(s->Ist.LLSC.end, s->Ist.LLSC.result,
                            vx_dopyIRExpr(s->Ist.LLSC.addr),
                            copy_optional(s->Ist.LLSC.storedata));
    default:
      break;
  }
  IRStmt* copy = arena_new<IRStmt>();
  copy->tag = s->tag;
  switch (s->tag) {
    case Ist_IMark:
      copy->Ist.IMark = s->Ist.IMark;
      return copy;
    case Ist_AbiHint:
      copy->Ist.AbiHint.base = vx_dopyIRExpr(s->Ist.AbiHint.base);
      copy->Ist.AbiHint.len = s->Ist.AbiHint.len;
      copy->Ist.AbiHint.nia = vx_dopyIRExpr(s->Ist.AbiHint.nia);
      return copy;
    case Ist_Put:
      copy->Ist.Put.offset = s->Ist.Put.offset;
      copy->Ist.Put.data = vx_dopyIRExpr(s->Ist.Put.data);
      return copy;
    case Ist_PutI:
      copy->Ist.PutI.details = copy_puti(s->Ist.PutI.details);
      return copy;
    case Ist_WrTmp:
      copy->Ist.WrTmp.tmp = s->Ist.WrTmp.tmp;
      copy->Ist.WrTmp.data = vx_dopyIRExpr(s->Ist.WrTmp.data);
      return copy;
    case Ist_Store:
      check_endness(s->Ist.Store.end);
      copy->Ist.Store.end = s->Ist.Store.end;
      copy->Ist.Store.addr = vx_dopyIRExpr(s->Ist.Store.addr);
      copy->Ist.Store.data = vx_dopyIRExpr(s->Ist.Store.data);
      return copy;
    case Ist_LoadG:
      copy->Ist.LoadG.details = copy_loadg(s->Ist.LoadG.details);
      return copy;
    case Ist_StoreG:
      copy->Ist.StoreG.details = copy_storeg(s->Ist.StoreG.details);
      return copy;
    case Ist_Dirty:
      copy->Ist.Dirty.details = copy_dirty(s->Ist.Dirty.details);
      return copy;
    case Ist_Exit:
      copy->Ist.Exit.guard = vx_dopyIRExpr(s->Ist.Exit.guard);
      // The target is a bare constant rather than an expression, so it is copied without an
      // expression node around it.
      copy->Ist.Exit.dst = vx_dopyIRConst(s->Ist.Exit.dst);
      copy->Ist.Exit.jk = s->Ist.Exit.jk;
      copy->Ist.Exit.offsIP = s->Ist.Exit.offsIP;
      return copy;
    default:
      break;
  }
  vx_panic("vx_dopyIRStmt");
}

IRTypeEnv* copy_type_env(const IRTypeEnv* env) {
  IRTypeEnv* copy = arena_new<IRTypeEnv>();
  copy->types_size = env->types_size;
  copy->types_used = env->types_used;
  // Reserves the full capacity but fills only the used part. With a size of 8 and 3 in use,
  // entries 3 to 7 stay unset and must not be read. A size of 0 gives a null array.
  copy->types = arena_array<IRType>(env->types_size);
  for (Int i = 0; i < env->types_used; ++i) copy->types[i] = env->types[i];
  return copy;
}

}  // namespace

// Never returns null: the request fits or the process ends. The size is not rounded, so callers
// must pass multiples of 4 to keep later pieces aligned.
void* vx_Alloc(Int nbytes) {
  assert(nbytes > 0);
  // With 12 bytes left, a request for 8 succeeds and leaves 4, while a request for 12 ends the
  // run.
  size_t left = static_cast<size_t>(huge_block + arena_size - next_free);
  // The last byte is never handed out: a piece must end before the block does.
  if (static_cast<size_t>(nbytes) >= left) arena_exhausted();
  void* piece = next_free;
  next_free += nbytes;
  return piece;
}

// Invalidates every superblock copied so far, since the next allocation starts again at the front.
// The old bytes remain until they are overwritten.
void vx_FreeAll(void) {
  next_free = huge_block;
  superblocks_held = 0;
}

// Keeps the pointer, not the text, so the string must stay valid until another is set. Null drops
// the prefix from the message.
void vx_set_input_name(const char* name) { input_name = name; }

void vx_panic(const char* text) {
  std::printf("\nlibzimro-vex: the `impossible' happened:\n   %s\n", text);
  // A normal exit, so the buffered text is flushed first. Functions here that end in vx_panic
  // without a return value rely on never getting control back.
  std::exit(-1);
}

// The source is left unchanged and may be short-lived, even on the caller's stack, because nothing
// in the result points back to its nodes.
IRSB* vx_dopyIRSB(IRSB* bb) {
  IRSB* copy = arena_new<IRSB>();
  copy->tyenv = copy_type_env(bb->tyenv);
  copy->stmts = arena_array<IRStmt*>(bb->stmts_used);
  for (Int i = 0; i < bb->stmts_used; ++i) copy->stmts[i] = vx_dopyIRStmt(bb->stmts[i]);
  // Spare capacity is dropped: a source with room for 16 statements and 5 in use gets an array of
  // 5. Appending to the copy would need a new array.
  copy->stmts_size = bb->stmts_used;
  copy->stmts_used = bb->stmts_used;
  copy->next = vx_dopyIRExpr(bb->next);
  copy->jumpkind = bb->jumpkind;
  copy->offsIP = bb->offsIP;
  // Comes last, so only a complete copy is counted.
  ++superblocks_held;
  return copy;
}
