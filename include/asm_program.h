// Program images (executables read through BFD, or objects that stand for an
// architecture without a file), instruction length and text through libopcodes, and the
// VEX driver that turns one instruction into a superblock held in the IR arena.
#pragma once

#include <cstddef>
#include <cstdint>

#include <bfd.h>
#include <dis-asm.h>

// VEX's headers carry no C++ linkage guards of their own.
extern "C" {
#include <libvex.h>
#include <libvex_ir.h>
}

// One loaded, non-empty section; it covers [start_addr, end_addr).
typedef struct section {
  bfd_byte* data;          // datasize bytes, owned by the BFD handle
  bfd_size_type datasize;  // the size BFD reports
  bfd_vma start_addr;
  bfd_vma end_addr;        // start_addr + datasize / octets per byte
  asection* section;       // BFD's record; its name serves the look-ups by name
  int is_code;             // 1 when BFD flags the section SEC_CODE
  struct section* next;    // null after the last
} section_t;

// One program image.
typedef struct asm_program {
  char* name;                       // reserved: always null
  bfd* abfd;                        // the opened file, or a BFD for writing on /dev/null
  disassemble_info disasm_info;     // application_data points back to this image
  section_t* segs;                  // loaded sections in BFD order; null when none
} asm_program_t;

// Whether the path names something other than an ordinary file or a link to one: a FIFO,
// a device, a directory, a socket. Only ordinary files are read as images or traces: a
// FIFO holds the opening until some writer comes, a device reads without end. False for
// a path that names nothing, which the opening itself reports.
bool zimro_names_other_than_a_file(const char* path);

// Opens an executable and loads every non-empty section; null after a message on
// standard error when the file cannot be used (also when it is no ordinary file).
asm_program_t* zimro_open_file(const char* filename);

// Closes the BFD handle, frees the image and empties the VEX IR arena (every
// superblock copy made so far, by any image, dies with it).
void zimro_close(asm_program_t* prog);

// A program object without a file: it knows the architecture and holds no sections.
asm_program_t* zimro_new_asmp_for_arch(enum bfd_architecture arch);

// As zimro_new_asmp_for_arch, but its disassembler reads the bytes most recently given
// to set_trace_bytes.
asm_program_t* zimro_trace_asmp_for_arch(enum bfd_architecture arch);

// Stores the bytes of one traced instruction (at most 15) and its address.
void set_trace_bytes(const void* bytes, size_t len, bfd_vma addr);

// The length of the instruction at addr as libopcodes measures it (negative when it
// cannot be read), printing nothing. Like the text below, it reads only the section that
// holds addr: an instruction cut short by its section's end does not go on in the next.
int zimro_get_instr_length(asm_program_t* prog, bfd_vma addr);

// The assembly text of the instruction at inst, in one process-wide buffer that the
// next call overwrites.
char* zimro_string_of_insn(asm_program_t* prog, bfd_vma inst);

// The text and the length of the instruction at inst as read from section sec alone
// (null: from no section), from one run of the disassembler. Where sections overlap, as
// in an object file whose sections all start at 0, the address alone does not tell which
// section's bytes are meant. The text is kept in the image's memory and stays valid until
// the image is closed; null when there is no room for it.
const char* zimro_keep_string_of_insn(asm_program_t* prog, const section_t* sec, bfd_vma inst,
                                      int* length);

// The loaded byte at addr in the first section holding it; null after a message on
// standard error when none does.
bfd_byte* zimro_get_ptr_to_instr(asm_program_t* prog, bfd_vma addr);

// The first loaded section whose range holds addr, the one that every look-up by address
// reads; null when none does.
section_t* zimro_get_section_of(asm_program_t* prog, bfd_vma addr);

// How many loaded bytes run from addr to the end of the first section holding it
// (the section zimro_get_ptr_to_instr reads); 0, silently, when none holds it.
size_t zimro_get_bytes_left(asm_program_t* prog, bfd_vma addr);

// Whether the walks over an image's instructions go through the section: code with
// contents in the file. A code section without contents (a damaged or hand-made file)
// holds no instructions; like any section without contents it reads as zeros.
bool zimro_section_holds_code(const section_t* s);

enum bfd_architecture zimro_get_asmp_arch(asm_program_t* prog);

// Start and end address of the first loaded section of that name; all ones when none.
bfd_vma zimro_get_sec_startaddr(asm_program_t* prog, const char* sectionname);
bfd_vma zimro_get_sec_endaddr(asm_program_t* prog, const char* sectionname);

// BFD's records of the loaded sections in list order (BFD memory), their number in
// *num; null with *num 0 when the array cannot be allocated.
asection** zimro_get_all_sections(asm_program_t* prog, long* num);

// Sets VEX up; only the first call in a process does anything.
void translate_init(void);

// The optimised VEX superblock of the one instruction at insn_start, copied into the
// arena and valid until the next vx_FreeAll. `readable` is how many bytes exist from
// insn_start; VEX sees zeros beyond them. Where VEX fails on the instruction (its
// message goes to standard output), where the instruction runs past the `readable`
// bytes, and for ARM code at an address that is not a multiple of 4, which VEX cannot
// decode from these bytes, a line on standard error names the address and the result is
// the superblock VEX makes of undecodable bytes. Returns a superblock or does not return.
IRSB* translate_insn(VexArch guest, const unsigned char* insn_start, unsigned int insn_addr,
                     size_t readable);

// Takes nbytes (> 0) from the arena; an exhausted arena ends the process with status
// 255, after a line on standard error and the impossible-case frame on standard output.
void* vx_Alloc(Int nbytes);

// Empties the arena: every copy made so far is invalid afterwards.
void vx_FreeAll(void);

// Names the input (an executable, a trace) whose instructions fill the arena, for the
// line on standard error with which an exhausted arena ends the process; null names
// none. The text must outlive the translations.
void vx_set_input_name(const char* name);

// Reports an impossible case on standard output and ends the process with status 255.
[[noreturn]] void vx_panic(const char* text);

// Deep copy of a superblock into the arena.
IRSB* vx_dopyIRSB(IRSB* bb);
