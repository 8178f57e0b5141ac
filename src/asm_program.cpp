// Program images over GNU BFD and instruction length and text through libopcodes.
#include "asm_program.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Opens a program file through BFD, copies or maps its sections into a linked list, and answers
// questions about addresses in them: which bytes lie there, how long an instruction is and how it
// prints. A second kind of program has an architecture but no sections; its trace variant reads
// instruction bytes from one store that set_trace_bytes must fill beforehand. Length and text
// queries both run libopcodes through disassemble_one, with the printer callbacks swapped for the
// call and put back afterwards. The text buffer, the trace store and the pinning flag are
// process-wide, so calls that use them must not overlap.
const char* const default_target = "i686-pc-linux-gnu";

// A text that grows as libopcodes prints into it; never shrunk, never freed.
struct bprintf_buffer {
  // str is the start of the text, end points at its terminating zero, and size counts the bytes
  // allocated from str. The text length is therefore end - str.
  char* str;
  char* end;
  size_t size;
};

bprintf_buffer bits = {nullptr, nullptr, 0};

// The bytes of the instruction being lifted from a trace.
uint8_t trace_instruction_bytes[15];
// Bytes of the store beyond this count may be left over from a longer instruction, so readers must
// check against it.
size_t trace_instruction_size = 0;
bfd_vma trace_instruction_addr = 0;

void grow(bprintf_buffer* buf, size_t size) {
  // The used length is taken before realloc, which may move the storage and leave end pointing
  // into the old block. On first use both pointers are null, giving 0, and realloc then acts as
  // malloc.
  size_t used = static_cast<size_t>(buf->end - buf->str);
  buf->str = static_cast<char*>(std::realloc(buf->str, size));
  assert(buf->str);
  buf->end = buf->str + used;
  buf->size = size;
}

[[gnu::always_inline]] inline void append(bprintf_buffer* buf, const char* text, size_t n) {
  size_t used = static_cast<size_t>(buf->end - buf->str);
  if (buf->size - used <= n) {
    assert(n < SIZE_MAX - used);
    grow(buf, used + n + 1);
  }
  // Most pieces are a few characters: copied in place rather than through a call.
  if (n <= 8) {
    for (size_t i = 0; i < n; ++i) buf->end[i] = text[i];
  } else {
    std::memcpy(buf->end, text, n);
  }
  buf->end += n;
  *buf->end = '\0';
}

// The branch targets that libopcodes prints: "0x" and at least eight lower-case digits.
void append_address(bprintf_buffer* buf, unsigned long long address) {
  char text[2 + 16];
  char* digits = text + 2;
  const size_t count = std::max<size_t>(8, (std::bit_width(address) + 3) / 4);
  for (size_t i = count; i-- > 0; address >>= 4) digits[i] = "0123456789abcdef"[address & 0xf];
  text[0] = '0';
  text[1] = 'x';
  append(buf, text, 2 + count);
}

// The length of the string at piece, or of its first `limit` characters. The pieces are
// a few characters long: a loop in place is cheaper than a call.
size_t piece_length(const char* piece, size_t limit) {
  size_t length = 0;
  while (length < limit && piece[length] != '\0') ++length;
  return length;
}

bool is_format(const char* format, const char (&plain)[5]) {
  return format[0] == plain[0] && format[1] == plain[1] && format[2] == plain[2] &&
         format[3] == plain[3] && format[4] == '\0';
}

// Any other format, through vsnprintf.
int vbprintf_formatted(bprintf_buffer* buf, const char* format, va_list args) {
  size_t used = static_cast<size_t>(buf->end - buf->str);
  size_t room = buf->size - used;
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buf->end, room, format, args);
  if (n >= 0 && static_cast<size_t>(n) >= room) {
    assert(static_cast<size_t>(n) < SIZE_MAX - used);
    grow(buf, used + static_cast<size_t>(n) + 1);
    n = std::vsnprintf(buf->end, static_cast<size_t>(n) + 1, format, again);
  }
  va_end(again);
  if (n > 0) buf->end += n;
  return n;
}

// libopcodes prints nearly all of an instruction's text as a handful of pieces of a
// string: those are copied in place, inside the printer that receives them, without the
// formatting machinery.
[[gnu::always_inline]] inline int vbprintf(bprintf_buffer* buf, const char* format, va_list args) {
  if (is_format(format, "%.*s")) {
    int n = va_arg(args, int);
    const char* piece = va_arg(args, const char*);
    size_t length = piece_length(piece, n < 0 ? SIZE_MAX : static_cast<size_t>(n));
    append(buf, piece, length);
    return static_cast<int>(length);
  }
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    const char* piece = va_arg(args, const char*);
    size_t length = piece_length(piece, SIZE_MAX);
    append(buf, piece, length);
    return static_cast<int>(length);
  }
  if (std::strcmp(format, "0x%08llx") == 0) {
    size_t before = static_cast<size_t>(buf->end - buf->str);
    append_address(buf, va_arg(args, unsigned long long));
    return static_cast<int>(static_cast<size_t>(buf->end - buf->str) - before);
  }
  return vbprintf_formatted(buf, format, args);
}

int bprintf(void* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vbprintf(static_cast<bprintf_buffer*>(stream), format, args);
  va_end(args);
  return n;
}

int bprintf_styled(void* stream, enum disassembler_style, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vbprintf(static_cast<bprintf_buffer*>(stream), format, args);
  va_end(args);
  return n;
}

// The text restarts empty, in storage that always exists, so a disassembler that prints
// nothing still yields a text.
void restart(bprintf_buffer* buf) {
  // Storage from earlier instructions is kept and reused, so size stays as it was and only the
  // text is reset.
  if (!buf->str) grow(buf, 1);
  buf->end = buf->str;
  *buf->str = '\0';
}

int print_to_stream(void* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(static_cast<FILE*>(stream), format, args);
  va_end(args);
  return n;
}

int print_styled_to_stream(void* stream, enum disassembler_style, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(static_cast<FILE*>(stream), format, args);
  va_end(args);
  return n;
}

// Discards the text while an instruction is merely being measured; the stream argument is not
// touched, so the caller need not replace it.
int ignore(void*, const char*, ...) { return 1; }

int ignore_styled(void*, enum disassembler_style, const char*, ...) { return 1; }

// Ranges are half-open, so an address equal to end_addr belongs to a section starting there, if
// there is one. Should sections overlap, the first in list order wins.
section_t* get_section_of(asm_program_t* prog, bfd_vma addr) {
  assert(prog);
  for (section_t* s = prog->segs; s; s = s->next)
    if (s->start_addr <= addr && addr < s->end_addr) return s;
  return nullptr;
}

// libopcodes reads an instruction piece by piece. While the library measures or prints
// one, the reader stays in the section where the instruction starts, so that an
// instruction cut short by its section's end does not go on in the next section.
bool reads_pinned = false;

void read_from(disassemble_info* info, const section_t* s) {
  info->buffer = s->data;
  info->buffer_vma = s->start_addr;
  info->buffer_length = static_cast<uint32_t>(s->datasize);
  info->section = s->section;
}

int my_read_memory(bfd_vma memaddr, bfd_byte* myaddr, unsigned int length,
                   struct disassemble_info* info) {
  // The current buffer is tried first, which spares a walk over the section list. EIO means the
  // range is not wholly inside it; when unpinned, the section holding memaddr is then made current
  // and the read is repeated once.
  int result = buffer_read_memory(memaddr, myaddr, length, info);
  if (result != EIO || reads_pinned) return result;
  section_t* s = get_section_of(static_cast<asm_program_t*>(info->application_data), memaddr);
  if (!s) return EIO;
  read_from(info, s);
  return buffer_read_memory(memaddr, myaddr, length, info);
}

// Runs the disassembler on one instruction with the reader pinned to section s (null:
// every read of the image fails).
int disassemble_one(disassembler_ftype disas, asm_program_t* prog, const section_t* s, bfd_vma addr) {
  disassemble_info* info = &prog->disasm_info;
  if (info->read_memory_func != my_read_memory) return disas(addr, info);
  if (s) {
    read_from(info, s);
  } else {
    info->buffer = nullptr;
    info->buffer_length = 0;
  }
  reads_pinned = true;
  int length = disas(addr, info);
  reads_pinned = false;
  return length;
}

// Serves the trace store whatever the address; positions outside the stored bytes read
// as zeros after the warning.
int trace_read_memory(bfd_vma memaddr, bfd_byte* myaddr, unsigned int length,
                      struct disassemble_info*) {
  // The subtraction is cut to 32 bits, so an address below the base becomes a large offset: base
  // 0x1000 and address 0xffe give 0xfffffffe, which is past the stored bytes.
  uint32_t off = static_cast<uint32_t>(memaddr - trace_instruction_addr);
  uint32_t size = static_cast<uint32_t>(trace_instruction_size);
  if (off > size || off + length > size)
    std::fprintf(stderr,
                 "WARNING: Disassembler looking for unknown address. Known base: %#llx "
                 "Wanted: %#llx Length: %#x\n",
                 static_cast<unsigned long long>(trace_instruction_addr),
                 static_cast<unsigned long long>(memaddr), length);
  for (unsigned int i = 0; i < length; ++i) {
    // The position is computed in 64 bits so that a large offset cannot wrap round to the start of
    // the store. With offset 0xfffffffe, i = 2 gives 0x100000000 and reads as zero.
    uint64_t pos = uint64_t(off) + i;
    myaddr[i] = pos < size ? trace_instruction_bytes[pos] : 0;
  }
  // Success is reported even for positions filled with zeros, so the disassembler carries on
  // decoding.
  return 0;
}

void init_disasm_info2(bfd* abfd, disassemble_info* info) {
  // This resets the whole structure, so it has to come before every other assignment to it,
  // including application_data in init_disasm_info.
  init_disassemble_info(info, stdout, print_to_stream, print_styled_to_stream);
  info->flavour = bfd_get_flavour(abfd);
  info->arch = bfd_get_arch(abfd);
  info->mach = bfd_get_mach(abfd);
  info->octets_per_byte = bfd_octets_per_byte(abfd, nullptr);
  info->disassembler_needs_relocs = false;
  if (bfd_big_endian(abfd)) {
    info->endian = info->display_endian = BFD_ENDIAN_BIG;
  } else if (bfd_little_endian(abfd)) {
    info->endian = info->display_endian = BFD_ENDIAN_LITTLE;
  }
  // The target set-up depends on the architecture and machine, which must be filled in by now.
  disassemble_init_for_target(info);
  info->read_memory_func = my_read_memory;
}

void init_disasm_info(asm_program_t* prog) {
  init_disasm_info2(prog->abfd, &prog->disasm_info);
  // my_read_memory gets back to the program's section list through this pointer, so prog must stay
  // at the same address while the structure is in use.
  prog->disasm_info.application_data = prog;
}

disassembler_ftype disassembler_of(bfd* abfd) {
  return disassembler(bfd_get_arch(abfd), bfd_big_endian(abfd), bfd_get_mach(abfd), abfd);
}

// Common exit for a failed open: releases the program and, if there is one, its BFD, and returns
// null for the caller to pass on. Section records live in the BFD's memory, so zero mappings must
// be unmapped before this call.
asm_program_t* refuse(asm_program_t* prog, bfd* abfd) {
  if (abfd) bfd_close_all_done(abfd);
  std::free(prog);
  return nullptr;
}

bool matches_format(bfd* abfd, bfd_format format) {
  // BFD may allocate a list of candidate targets here when the format is ambiguous. The list is
  // not used, but it is the caller's to free; freeing null does nothing.
  char** matching = nullptr;
  bool matched = bfd_check_format_matches(abfd, format, &matching);
  std::free(matching);
  return matched;
}

// BFD reads an x86-64 or x32 executable as bfd_arch_i386; its code is not 32-bit x86.
bool is_64bit_x86(bfd* abfd) {
  return bfd_get_arch(abfd) == bfd_arch_i386 &&
         (bfd_get_mach(abfd) & (bfd_mach_x86_64 | bfd_mach_x64_32)) != 0;
}

bfd* initialize_bfd(const char* filename) {
  bfd_init();
  if (!bfd_set_default_target(default_target)) {
    std::fprintf(stderr, "initialize_bfd: couldn't set default bfd target\n");
    return nullptr;
  }
  if (zimro_names_other_than_a_file(filename)) {
    std::fprintf(stderr, "initialize_bfd: cannot open %s: not a regular file\n", filename);
    return nullptr;
  }
  bfd* abfd = bfd_openr(filename, default_target);
  if (!abfd) {
    std::fprintf(stderr, "initialize_bfd: cannot open %s\n", filename);
    return nullptr;
  }
  if (bfd_check_format(abfd, bfd_archive)) {
    std::fprintf(stderr, "initalize_bfd: archive files  not supported\n");
    bfd_close_all_done(abfd);
    return nullptr;
  }
  if (!matches_format(abfd, bfd_object) && !matches_format(abfd, bfd_core)) {
    std::fprintf(stderr, "initialize_bfd: bfd_check_format_matches failed\n");
    bfd_close_all_done(abfd);
    return nullptr;
  }
  if (is_64bit_x86(abfd)) {
    std::fprintf(stderr, "initialize_bfd: %s is 64-bit x86 code (%s), not 32-bit x86\n",
                 filename, bfd_printable_name(abfd));
    bfd_close_all_done(abfd);
    return nullptr;
  }
  if (!disassembler_of(abfd)) {
    std::fprintf(stderr, "initialize_bfd: no disassembler for %s (architecture %s)\n",
                 filename, bfd_printable_name(abfd));
    bfd_close_all_done(abfd);
    return nullptr;
  }
  return abfd;
}

bool has_contents(const asection* sec) { return (bfd_section_flags(sec) & SEC_HAS_CONTENTS) != 0; }

// A section without contents in the file reads as zeros. Its size is whatever the file
// declares, so the zeros are pages the system maps only when read, not memory taken for
// that size.
bfd_byte* zero_bytes(bfd_size_type size) {
  // bfd_size_type can be wider than size_t on a 32-bit host, where the cast below would otherwise
  // shorten the mapping.
  if (size > SIZE_MAX) return nullptr;
  void* zeros = mmap(nullptr, static_cast<size_t>(size), PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, while callers test for null. The pages
  // are read-only, so writing through a section's data pointer would fault here.
  return zeros == MAP_FAILED ? nullptr : static_cast<bfd_byte*>(zeros);
}

// Tells mappings from BFD memory by the same has_contents test that section_bytes used to choose
// between them. It reads the section list and BFD's section records, so it must run before the BFD
// is closed.
void unmap_zero_bytes(asm_program_t* prog) {
  for (section_t* s = prog->segs; s; s = s->next)
    if (!has_contents(s->section)) munmap(s->data, static_cast<size_t>(s->datasize));
}

void report_no_memory(const asection* sec, const char* filename) {
  std::fprintf(stderr, "initialize_sections: out of memory for section %s of %s\n",
               bfd_section_name(sec), filename);
}

// A section that cannot be read would otherwise be lifted from uninitialised memory.
bfd_byte* section_bytes(bfd* abfd, asection* sec, const char* filename) {
  bfd_size_type size = bfd_section_size(sec);
  // Contents go into memory that BFD releases when it is closed, whereas zeros are a separate
  // mapping that unmap_zero_bytes must release.
  bfd_byte* data = has_contents(sec) ? static_cast<bfd_byte*>(bfd_alloc(abfd, size)) : zero_bytes(size);
  if (!data) {
    report_no_memory(sec, filename);
    return nullptr;
  }
  if (has_contents(sec) && !bfd_get_section_contents(abfd, sec, data, 0, size)) {
    std::fprintf(stderr, "initialize_sections: cannot read section %s of %s: %s\n",
                 bfd_section_name(sec), filename, bfd_errmsg(bfd_get_error()));
    return nullptr;
  }
  return data;
}

section_t* load_section(bfd* abfd, asection* sec, const char* filename) {
  // The record is allocated before the data, so nothing can fail once zeros have been mapped, and
  // each mapping ends up on the list where unmap_zero_bytes finds it.
  section_t* loaded = static_cast<section_t*>(bfd_alloc(abfd, sizeof(section_t)));
  if (!loaded) {
    report_no_memory(sec, filename);
    return nullptr;
  }
  bfd_byte* data = section_bytes(abfd, sec, filename);
  if (!data) return nullptr;
  bfd_size_type size = bfd_section_size(sec);
  loaded->data = data;
  loaded->datasize = size;
  loaded->start_addr = bfd_section_vma(sec);
  // The size is in octets but addresses count target bytes. With one octet per byte, a section of
  // 0x200 octets at 0x1000 ends at 0x1200, the first address after it.
  loaded->end_addr = loaded->start_addr + size / bfd_octets_per_byte(abfd, nullptr);
  loaded->section = sec;
  loaded->is_code = (bfd_section_flags(sec) & SEC_CODE) ? 1 : 0;
  loaded->next = nullptr;
  return loaded;
}

bool initialize_sections(asm_program_t* prog, const char* filename) {
  // tail points at the link to fill next, which keeps the sections in BFD's order without a
  // special case for the first. The list must start out null, as calloc leaves it.
  section_t** tail = &prog->segs;
  for (asection* sec = prog->abfd->sections; sec; sec = sec->next) {
    // Empty sections hold no address, and leaving them out also avoids a zero-length mmap, which
    // fails. Lookups by name therefore do not find them.
    if (bfd_section_size(sec) == 0) continue;
    section_t* loaded = load_section(prog->abfd, sec, filename);
    // Sections loaded so far stay linked, so the caller can still unmap their zeros.
    if (!loaded) return false;
    *tail = loaded;
    tail = &loaded->next;
  }
  return true;
}

asm_program_t* asmp_for_arch(enum bfd_architecture arch) {
  asm_program_t* prog = static_cast<asm_program_t*>(std::calloc(1, sizeof(asm_program_t)));
  assert(prog);
  bfd_init();
  // The BFD stands for no real program; it carries the architecture and supplies the memory behind
  // bfd_alloc.
  prog->abfd = bfd_openw("/dev/null", nullptr);
  if (!prog->abfd) bfd_perror("Unable to open fake bfd");
  assert(prog->abfd);
  // Machine number 0 asks BFD for the architecture's default machine.
  const bfd_arch_info_type* arch_info = bfd_lookup_arch(arch, 0);
  if (!arch_info) {
    std::fprintf(stderr, "asmp_for_arch: BFD knows no architecture number %d\n",
                 static_cast<int>(arch));
    return refuse(prog, prog->abfd);
  }
  // Must precede init_disasm_info, which copies architecture and machine from the BFD.
  bfd_set_arch_info(prog->abfd, arch_info);
  init_disasm_info(prog);
  return prog;
}

}  // namespace

bool zimro_names_other_than_a_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

asm_program_t* zimro_open_file(const char* filename) {
  // Zeroed memory gives an empty section list, which both the loading and the clean-up rely on.
  asm_program_t* prog = static_cast<asm_program_t*>(std::calloc(1, sizeof(asm_program_t)));
  if (!prog) return nullptr;
  prog->abfd = initialize_bfd(filename);
  if (!prog->abfd) return refuse(prog, nullptr);
  init_disasm_info(prog);
  if (!initialize_sections(prog, filename)) {
    unmap_zero_bytes(prog);
    return refuse(prog, prog->abfd);
  }
  return prog;
}

void zimro_close(asm_program_t* prog) {
  // The order matters: the mappings are found through records that closing the BFD frees. Section
  // bytes, kept instruction texts and section arrays obtained from this program become invalid
  // with it.
  unmap_zero_bytes(prog);
  bfd_close_all_done(prog->abfd);
  std::free(prog);
  vx_FreeAll();
}

// The program has no sections, so disassembling with it finds no bytes and address lookups fail.
asm_program_t* zimro_new_asmp_for_arch(enum bfd_architecture arch) { return asmp_for_arch(arch); }

asm_program_t* zimro_trace_asmp_for_arch(enum bfd_architecture arch) {
  asm_program_t* prog = asmp_for_arch(arch);
  // Replacing the reader also makes disassemble_one skip its section handling, as it compares this
  // very pointer.
  if (prog) prog->disasm_info.read_memory_func = trace_read_memory;
  return prog;
}

// Copies the bytes, so the caller's buffer may be reused at once. At most 15 fit, and the single
// store is shared by all trace programs, so each call replaces the previous instruction.
void set_trace_bytes(const void* bytes, size_t len, bfd_vma addr) {
  assert(len <= sizeof trace_instruction_bytes);
  std::memcpy(trace_instruction_bytes, bytes, len);
  trace_instruction_size = len;
  trace_instruction_addr = addr;
}

int zimro_get_instr_length(asm_program_t* prog, bfd_vma addr) {
  disassembler_ftype disas = disassembler_of(prog->abfd);
  disassemble_info* info = &prog->disasm_info;
  fprintf_ftype old_printer = info->fprintf_func;
  fprintf_styled_ftype old_styled_printer = info->fprintf_styled_func;
  info->fprintf_func = ignore;
  info->fprintf_styled_func = ignore_styled;
  assert(disas);
  int length = disassemble_one(disas, prog, get_section_of(prog, addr), addr);
  info->fprintf_func = old_printer;
  info->fprintf_styled_func = old_styled_printer;
  return length;
}

namespace {

// Prints the instruction at inst, read from section s, into `bits`; returns the
// disassembler's result, its length.
int print_insn_text(asm_program_t* prog, const section_t* s, bfd_vma inst) {
  disassembler_ftype disas = disassembler_of(prog->abfd);
  assert(disas);
  disassemble_info* info = &prog->disasm_info;
  fprintf_ftype old_printer = info->fprintf_func;
  fprintf_styled_ftype old_styled_printer = info->fprintf_styled_func;
  void* old_stream = info->stream;
  info->fprintf_func = bprintf;
  info->fprintf_styled_func = bprintf_styled;
  info->stream = &bits;
  restart(&bits);
  int length = disassemble_one(disas, prog, s, inst);
  info->fprintf_func = old_printer;
  info->fprintf_styled_func = old_styled_printer;
  info->stream = old_stream;
  return length;
}

}  // namespace

char* zimro_string_of_insn(asm_program_t* prog, bfd_vma inst) {
  print_insn_text(prog, get_section_of(prog, inst), inst);
  return bits.str;
}

const char* zimro_keep_string_of_insn(asm_program_t* prog, const section_t* sec, bfd_vma inst,
                                      int* length) {
  *length = print_insn_text(prog, sec, inst);
  size_t size = static_cast<size_t>(bits.end - bits.str) + 1;
  char* kept = static_cast<char*>(bfd_alloc(prog->abfd, size));
  if (kept) std::memcpy(kept, bits.str, size);
  return kept;
}

// The pointer leads into the section's own data, not a copy, and is valid until the program is
// closed. Only bytes up to the section's end may be read through it; zimro_get_bytes_left tells
// how many.
bfd_byte* zimro_get_ptr_to_instr(asm_program_t* prog, bfd_vma addr) {
  section_t* s = get_section_of(prog, addr);
  if (!s) {
    std::fprintf(stderr, "get_ptr_to_instr: Segment for %llx not found\n",
                 static_cast<unsigned long long>(addr));
    return nullptr;
  }
  return s->data + (addr - s->start_addr);
}

section_t* zimro_get_section_of(asm_program_t* prog, bfd_vma addr) { return get_section_of(prog, addr); }

size_t zimro_get_bytes_left(asm_program_t* prog, bfd_vma addr) {
  section_t* s = get_section_of(prog, addr);
  // An address outside the sections yields 0 without a message, unlike zimro_get_ptr_to_instr.
  if (!s) return 0;
  // For a section of 0x200 bytes at 0x1000, address 0x11f0 leaves 0x200 - 0x1f0 = 0x10 bytes,
  // counting the one at the address itself.
  return static_cast<size_t>(s->datasize - (addr - s->start_addr));
}

// The code flag alone is not enough: a section without contents is backed by zero pages, which are
// not instructions from the file.
bool zimro_section_holds_code(const section_t* s) { return s->is_code && has_contents(s->section); }

enum bfd_architecture zimro_get_asmp_arch(asm_program_t* prog) { return bfd_get_arch(prog->abfd); }

namespace {

// Names need not be unique; the first match in list order is returned.
section_t* section_named(asm_program_t* prog, const char* sectionname) {
  assert(prog);
  assert(sectionname);
  for (section_t* s = prog->segs; s; s = s->next)
    if (std::strcmp(s->section->name, sectionname) == 0) return s;
  return nullptr;
}

// All bits set marks a section that was not found, since 0 can be a real start address.
const bfd_vma no_address = ~bfd_vma(0);

}  // namespace

bfd_vma zimro_get_sec_startaddr(asm_program_t* prog, const char* sectionname) {
  section_t* s = section_named(prog, sectionname);
  return s ? s->start_addr : no_address;
}

bfd_vma zimro_get_sec_endaddr(asm_program_t* prog, const char* sectionname) {
  section_t* s = section_named(prog, sectionname);
  return s ? s->end_addr : no_address;
}

// The array is in list order, has no terminating null and belongs to the BFD, so the caller must
// not free it. If allocation fails, the result is null and the count stays 0.
asection** zimro_get_all_sections(asm_program_t* prog, long* num) {
  *num = 0;
  assert(prog);
  long count = 0;
  // The list stores no length, so one pass counts the sections to size the array and a second
  // fills it.
  for (section_t* s = prog->segs; s; s = s->next) ++count;
  asection** sections =
      static_cast<asection**>(bfd_alloc(prog->abfd, bfd_size_type(count) * sizeof(asection*)));
  if (!sections) return nullptr;
  long i = 0;
  for (section_t* s = prog->segs; s; s = s->next) sections[i++] = s->section;
  *num = count;
  return sections;
}
