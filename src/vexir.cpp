// The VEX driver: VEX decodes and optimises one guest instruction, and the optimised
// superblock is copied into the arena before VEX reuses its own storage. No host code is
// generated: it is never run.
#include "asm_program.h"

#include <algorithm>
#include <cassert>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libvex_guest_arm.h>
#include <libvex_guest_x86.h>
}

namespace {

// VEX reads beyond the instruction it decodes: its special-preamble checks look at up to
// 20 bytes, its diagnostic of undecodable bytes at 8, and its x86 decoder takes prefix
// after prefix without limit. So it is given at most guest_bytes_kept of the readable
// bytes (more than twice the longest x86 instruction) and then zeros, where any decoding
// stops well inside the window.
constexpr size_t guest_bytes_kept = 32;
constexpr size_t guest_window_size = 64;

constexpr Int host_buffer_size = 2000;

int initialized = 0;
VexArchInfo vai;
VexTranslateArgs vta;
VexGuestExtents vge;
UChar tmpbuf[host_buffer_size];
Int tmpbuf_used;
unsigned char guest_window[guest_window_size];

// ARMv7 with VFPv3 and NEON: an architecture level VEX accepts for an ARM guest.
constexpr UInt arm_hwcaps =
    7 | VEX_HWCAPS_ARM_VFP | VEX_HWCAPS_ARM_VFP2 | VEX_HWCAPS_ARM_VFP3 | VEX_HWCAPS_ARM_NEON;

// VEX calls back with the stack aligned to 4 bytes only; the callbacks realign it for the
// code they call (the runtime library, the sanitizers' stack layout).
#define VEX_CALLBACK [[gnu::force_align_arg_pointer]]

// Where a failure of VEX's own returns to while one instruction of a guest with a known
// instruction pointer is translated; null otherwise. VEX starts its temporary storage
// afresh with every translation and hands over a superblock only after decoding, so
// leaving it half-way loses nothing of earlier translations.
std::jmp_buf* recovery = nullptr;

// VEX has written its message by now; it must reach a pipe before anything else.
// VEX takes it as a pointer to a noreturn function, which clang checks in the type.
VEX_CALLBACK __attribute__((noreturn)) void failure_exit(void) {
  std::fflush(stdout);
  if (recovery != nullptr) std::longjmp(*recovery, 1);
  std::abort();
}

// VEX's listings and diagnostics share the buffered standard output with everything
// else the process prints, so they come out in the order they were written.
VEX_CALLBACK void log_bytes(const HChar* bytes, SizeT nbytes) {
  std::fwrite(bytes, 1, nbytes, stdout);
}

VEX_CALLBACK Bool chase_into_ok(void*, Addr) { return False; }

VEX_CALLBACK UInt needs_self_check(void*, VexRegisterUpdates*, const VexGuestExtents*) { return 0; }

void* dispatch(void) { return nullptr; }

VexControl control_settings() {
  VexControl control;
  LibVEX_default_VexControl(&control);
  control.iropt_verbosity = 0;
  control.iropt_level = 2;
  control.iropt_unroll_thresh = 0;
  control.guest_max_insns = 1;
  control.guest_chase = False;
  return control;
}

void fill_translate_args() {
  std::memset(&vta, 0, sizeof vta);
  vta.arch_guest = VexArch_INVALID;
  vta.archinfo_guest = vai;
  vta.arch_host = VexArchX86;
  vta.archinfo_host = vai;
  vta.callback_opaque = nullptr;
  vta.guest_bytes = nullptr;
  vta.guest_bytes_addr = 0;
  vta.chase_into_ok = chase_into_ok;
  vta.guest_extents = &vge;
  vta.host_bytes = tmpbuf;
  vta.host_bytes_size = host_buffer_size;
  vta.host_bytes_used = &tmpbuf_used;
  // Without instrumentation VEX hands back the optimised superblock as it stands, and
  // skips the clean-up and check that it would run after an instrumentation pass.
  vta.instrument1 = nullptr;
  vta.instrument2 = nullptr;
  vta.finaltidy = nullptr;
  vta.needs_self_check = needs_self_check;
  vta.preamble_function = nullptr;
  vta.traceflags = 0;
  vta.sigill_diag = True;
  vta.addProfInc = False;
  const void* dispatcher = reinterpret_cast<const void*>(dispatch);
  vta.disp_cp_chain_me_to_slowEP = dispatcher;
  vta.disp_cp_chain_me_to_fastEP = dispatcher;
  vta.disp_cp_xindir = dispatcher;
  vta.disp_cp_xassisted = dispatcher;
}

VexArchInfo guest_archinfo(VexArch guest) {
  VexArchInfo info = vai;
  if (guest == VexArchARM) info.hwcaps = arm_hwcaps;
  return info;
}

const unsigned char* padded_copy(const unsigned char* bytes, size_t readable) {
  size_t kept = std::min(readable, guest_bytes_kept);
  std::memcpy(guest_window, bytes, kept);
  std::memset(guest_window + kept, 0, guest_window_size - kept);
  return guest_window;
}

// The guest-state offset of the instruction pointer, which a superblock's exit writes;
// -1 for a guest that translate_insn does not recover from.
Int offset_of_ip(VexArch guest) {
  switch (guest) {
    case VexArchX86: return offsetof(VexGuestX86State, guest_EIP);
    case VexArchARM: return offsetof(VexGuestARMState, guest_R15T);
    default: return -1;
  }
}

// What VEX makes of bytes it cannot decode: the instruction's mark, of length 0, and a
// jump to the instruction itself of the no-decode kind. Built here and copied into the
// arena like any superblock VEX hands over.
IRSB* undecodable(unsigned int insn_addr, Int offs_ip) {
  IRConst target;
  target.tag = Ico_U32;
  target.Ico.U32 = insn_addr;
  IRExpr next;
  next.tag = Iex_Const;
  next.Iex.Const.con = &target;
  IRStmt mark;
  mark.tag = Ist_IMark;
  mark.Ist.IMark.addr = insn_addr;
  mark.Ist.IMark.len = 0;
  mark.Ist.IMark.delta = 0;
  IRStmt* stmts[] = {&mark};
  IRTypeEnv no_temps = {nullptr, 0, 0};
  IRSB bb;
  bb.tyenv = &no_temps;
  bb.stmts = stmts;
  bb.stmts_size = 1;
  bb.stmts_used = 1;
  bb.next = &next;
  bb.jumpkind = Ijk_NoDecode;
  bb.offsIP = offs_ip;
  return vx_dopyIRSB(&bb);
}

// VEX decodes an ARM guest address that is odd as Thumb code, whose decoder reads guest
// memory at the guest address itself rather than the bytes given to it, and asserts on
// ARM code at an even address that is not a multiple of 4.
bool decodable_address(VexArch guest, unsigned int insn_addr) {
  return guest != VexArchARM || insn_addr % 4 == 0;
}

// Runs VEX's front end on the prepared arguments and leaves its superblock (in VEX's own
// storage, valid until the next translation) in *translated; false when VEX failed (its
// message is on standard output) and came back through failure_exit. A failure for a
// guest without a known instruction pointer still ends the process.
bool front_end_succeeds(bool recoverable, IRSB** translated) {
  std::jmp_buf failed;
  if (setjmp(failed) != 0) {
    recovery = nullptr;
    return false;
  }
  recovery = recoverable ? &failed : nullptr;
  VexTranslateResult result;
  VexRegisterUpdates register_updates;
  *translated = LibVEX_FrontEnd(&vta, &result, &register_updates);
  recovery = nullptr;
  return true;
}

// How many bytes of the guest the superblock covers: the length of its instruction's mark
// (0 for undecodable bytes).
UInt covered_length(const IRSB* bb) {
  return bb->stmts_used > 0 && bb->stmts[0]->tag == Ist_IMark ? bb->stmts[0]->Ist.IMark.len : 0;
}

}  // namespace

void translate_init(void) {
  if (initialized) return;
  initialized = 1;
  VexControl control = control_settings();
  LibVEX_Init(failure_exit, log_bytes, 0, &control);
  LibVEX_default_VexArchInfo(&vai);
  vai.endness = VexEndnessLE;
  fill_translate_args();
}

IRSB* translate_insn(VexArch guest, const unsigned char* insn_start, unsigned int insn_addr,
                     size_t readable) {
  const Int offs_ip = offset_of_ip(guest);
  if (!decodable_address(guest, insn_addr)) {
    std::fprintf(stderr,
                 "translate_insn: ARM instruction at 0x%x not translated: not at a multiple of 4; "
                 "listed as undecodable\n",
                 insn_addr);
    return undecodable(insn_addr, offs_ip);
  }
  vta.arch_guest = guest;
  vta.archinfo_guest = guest_archinfo(guest);
  vta.guest_bytes = padded_copy(insn_start, readable);
  vta.guest_bytes_addr = insn_addr;
  IRSB* translated = nullptr;
  if (!front_end_succeeds(offs_ip >= 0, &translated)) {
    std::fprintf(stderr,
                 "translate_insn: VEX failed on the instruction at 0x%x (its message is on "
                 "standard output); listed as undecodable\n",
                 insn_addr);
    return undecodable(insn_addr, offs_ip);
  }
  assert(translated);
  // VEX completed an instruction cut short by the end of its bytes from the zeros after
  // them: the superblock says what bytes that are not there would do.
  if (covered_length(translated) > readable) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "translate_insn: the instruction at 0x%x runs past the %zu byte(s) it has; listed "
                 "as undecodable\n",
                 insn_addr, readable);
    return undecodable(insn_addr, offs_ip);
  }
  return vx_dopyIRSB(translated);
}
