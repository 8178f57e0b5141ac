// Program images: section loading and look-ups, instruction length and text against
// objdump, objects without a file and their trace reader, and refused inputs.
#include "asm_program.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"
#include "temp_files.h"

namespace {

using zimro_test::fixture;
using zimro_test::run_in_child;

// unique_ptr does not call its deleter for a null pointer, so an Image from a failed open can be
// dropped without reaching zimro_close.
struct ImageCloser {
  void operator()(asm_program_t* prog) const { zimro_close(prog); }
};
using Image = std::unique_ptr<asm_program_t, ImageCloser>;

// The result is null when the library refuses the file, so each caller tests it before use.
Image open_image(const std::string& path) { return Image(zimro_open_file(path.c_str())); }

// Returns the first section of that name in list order, or null. The image still owns it, so the
// pointer is good only while the Image lives.
section_t* section_named(asm_program_t* prog, const std::string& name) {
  for (section_t* s = prog->segs; s; s = s->next)
    if (name == s->section->name) return s;
  return nullptr;
}

std::string hex_address(bfd_vma addr) {
  char text[32];
  // No prefix and no padding: 0x1000 gives "1000". The library's "Segment for ... not found"
  // messages are compared with this spelling.
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(addr));
  return text;
}

std::string rtrim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// objdump prints a branch target as its address and the nearest symbol ("804900e <helper>");
// libopcodes alone prints "0x0804900e". Only that spelling is normalised.
std::string without_symbol(const std::string& text) {
  size_t open = text.rfind(" <");
  if (open == std::string::npos || text.back() != '>') return text;
  // Walks back from the " <" over the hex digits of the address. In "call   804900e <helper>"
  // start ends on the 8, and the result is "call   0x0804900e". With no digit before the bracket,
  // start stays equal to open and the text is returned as it was.
  size_t start = open;
  while (start > 0 && std::isxdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  if (start == open) return text;
  char target[32];
  std::snprintf(target, sizeof target, "0x%08llx",
                std::strtoull(text.substr(start, open - start).c_str(), nullptr, 16));
  return text.substr(0, start) + target;
}

struct ObjdumpInsn {
  int length;
  std::string text;
};

// Every instruction objdump disassembles, by address.
std::map<bfd_vma, ObjdumpInsn> objdump_listing(const std::string& objdump, const std::string& file) {
  // -z makes objdump print runs of zero bytes instead of shortening them to dots, and a width of
  // 16 keeps the bytes of the longest x86 instruction, 15, on one line. Without these, some
  // addresses would be missing or their lengths too small.
  std::string command = objdump + " -d -z --insn-width=16 " + file;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::map<bfd_vma, ObjdumpInsn> listing;
  if (!pipe) return listing;
  char* line = nullptr;
  size_t capacity = 0;
  // getline allocates the buffer and grows it as needed, reusing it from line to line. It is freed
  // once after the loop.
  while (getline(&line, &capacity, pipe) > 0) {
    std::string text(line);
    size_t colon = text.find(":\t");
    if (colon == std::string::npos) continue;
    size_t bytes_end = text.find('\t', colon + 2);
    char* address_end = nullptr;
    bfd_vma addr = std::strtoull(text.c_str(), &address_end, 16);
    // Keeps only lines where a hex number runs right up to the colon. Headings and symbol lines
    // fail this test or the search for a colon followed by a tab.
    if (address_end != text.c_str() + colon) continue;
    std::string bytes = text.substr(colon + 2, bytes_end == std::string::npos ? std::string::npos
                                                                             : bytes_end - colon - 2);
    int digits = 0;
    // Counting digits works for both layouts objdump uses: "b8 01 00 00 00" has ten digits and so
    // 5 bytes, and an ARM word such as "e5900004" has eight and so 4.
    for (char c : bytes) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    std::string insn = bytes_end == std::string::npos ? "" : rtrim(text.substr(bytes_end + 1));
    listing[addr] = {digits / 2, without_symbol(insn)};
  }
  std::free(line);
  // A missing or failing objdump shows up here, since popen itself succeeds as long as the shell
  // starts.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return listing;
}

// Walks every code section by the lengths the library measures and compares each
// instruction with objdump's, as measured and printed alone and as the text kept with
// its length from one disassembly (checked again after the whole walk); returns the
// differences and counts what was compared.
std::vector<std::string> differences_from_objdump(const std::string& objdump,
                                                  const std::string& file, size_t* compared) {
  std::map<bfd_vma, ObjdumpInsn> expected = objdump_listing(objdump, file);
  Image prog = open_image(file);
  std::vector<std::string> differences;
  std::map<bfd_vma, const char*> kept_texts;
  *compared = 0;
  if (!prog) return {"cannot open " + file};
  for (section_t* s = prog->segs; s; s = s->next) {
    if (!s->is_code) continue;
    bfd_vma addr = s->start_addr;
    while (addr < s->end_addr && differences.size() < 10) {
      int kept_length = 0;
      kept_texts[addr] = zimro_keep_string_of_insn(prog.get(), s, addr, &kept_length);
      int length = zimro_get_instr_length(prog.get(), addr);
      std::string text = rtrim(zimro_string_of_insn(prog.get(), addr));
      if (kept_length != length)
        differences.push_back(hex_address(addr) + ": kept with length " + std::to_string(kept_length));
      auto found = expected.find(addr);
      if (found == expected.end()) {
        differences.push_back(hex_address(addr) + ": objdump has no instruction here");
        break;
      }
      if (found->second.length != length || found->second.text != text)
        differences.push_back(hex_address(addr) + ": " + std::to_string(length) + " '" + text +
                              "' but objdump " + std::to_string(found->second.length) + " '" +
                              found->second.text + "'");
      ++*compared;
      if (length <= 0) break;
      addr += length;
    }
  }
  for (const auto& [addr, kept] : kept_texts) {
    auto found = expected.find(addr);
    if (found != expected.end() && (kept == nullptr || rtrim(kept) != found->second.text))
      differences.push_back(hex_address(addr) + ": kept text '" + (kept ? kept : "(none)") + "'");
  }
  return differences;
}

struct ObjdumpCase {
  const char* objdump;
  std::string file;
};

TEST(InstructionsAgainstObjdump, LengthAndTextOfEveryInstruction) {
  // Each file is paired with an objdump for its architecture. The system's 32-bit libc adds a
  // large body of real code to the small fixtures.
  const ObjdumpCase cases[] = {
      {"objdump", fixture("insn_mix")},
      {"objdump", fixture("hello")},
      {"arm-linux-gnueabi-objdump", fixture("arm_ops")},
      {"arm-linux-gnueabi-objdump", fixture("arm_basic")},
      {"objdump", "/usr/lib32/libc.so.6"},
  };
  for (const ObjdumpCase& c : cases) {
    SCOPED_TRACE(c.file);
    size_t compared = 0;
    std::vector<std::string> differences = differences_from_objdump(c.objdump, c.file, &compared);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    // A walk that found no code would report no differences either, so a minimum number of
    // compared instructions is required.
    EXPECT_GT(compared, 5u);
  }
}

TEST(ProgramImage, LoadsEveryNonEmptySectionInBfdOrder) {
  Image prog = open_image(fixture("insn_mix"));
  ASSERT_TRUE(prog);
  std::vector<std::string> names;
  for (section_t* s = prog->segs; s; s = s->next) {
    names.push_back(s->section->name);
    // end_addr is one past the last byte, so the size is the plain difference of the two
    // addresses.
    EXPECT_EQ(s->end_addr, s->start_addr + s->datasize) << s->section->name;
    EXPECT_EQ(s->datasize, bfd_section_size(s->section));
  }
  // The order matters as well as the names. There is no .data in the list, which
  // LooksUpSectionsByName uses as its example of a name that is not found.
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".cutcode", ".nextcode", ".rodata", ".bss",
                                             ".comment"}));
  EXPECT_EQ(prog->name, nullptr);
  EXPECT_EQ(zimro_get_asmp_arch(prog.get()), bfd_arch_i386);

  section_t* text = section_named(prog.get(), ".text");
  section_t* bss = section_named(prog.get(), ".bss");
  ASSERT_TRUE(text && bss);
  EXPECT_EQ(text->is_code, 1);
  EXPECT_EQ(bss->is_code, 0);
  EXPECT_EQ(bss->datasize, 64u);
  // .bss has no bytes in the file, yet its data can be read for the full 64 bytes and is all
  // zeros.
  EXPECT_EQ(std::vector<bfd_byte>(bss->data, bss->data + 64), std::vector<bfd_byte>(64, 0));

  // count starts at -1 so that a call that leaves it untouched cannot pass. The ASSERT on it also
  // keeps the index into names within bounds.
  long count = -1;
  asection** all = zimro_get_all_sections(prog.get(), &count);
  ASSERT_EQ(count, static_cast<long>(names.size()));
  for (long i = 0; i < count; ++i) EXPECT_EQ(names[i], all[i]->name);
}

TEST(ProgramImage, SectionWithoutContentsReadsAsZerosAndHoldsNoCode) {
  Image prog = open_image(fixture("nobits_code"));
  ASSERT_TRUE(prog);
  section_t* text = section_named(prog.get(), ".text");
  section_t* zeros = section_named(prog.get(), ".zerocode");
  ASSERT_TRUE(text && zeros);
  EXPECT_TRUE(zimro_section_holds_code(text));
  // is_code is set for this section although there is nothing in it to run.
  // zimro_section_holds_code is what tells it apart from .text.
  EXPECT_EQ(zeros->is_code, 1);
  EXPECT_FALSE(zimro_section_holds_code(zeros));
  ASSERT_EQ(zeros->datasize, 0x1000000u);
  const bfd_vma last = zeros->end_addr - 1;
  EXPECT_EQ(*zimro_get_ptr_to_instr(prog.get(), zeros->start_addr), 0);
  EXPECT_EQ(*zimro_get_ptr_to_instr(prog.get(), last), 0);
  EXPECT_EQ(zimro_get_bytes_left(prog.get(), last), 1u);
  // Two zero bytes decode as this add, so disassembling inside the section works and reads the
  // supplied zeros.
  EXPECT_STREQ(zimro_string_of_insn(prog.get(), zeros->start_addr), "add    %al,(%eax)");
}

TEST(ProgramImage, ClosingReleasesTheZerosOfSectionsWithoutContents) {
  // 16 MiB of zeros each time: kept, they would fill a 32-bit address space long before.
  for (int i = 0; i < 400; ++i) {
    asm_program_t* prog = zimro_open_file(fixture("nobits_code").c_str());
    ASSERT_NE(prog, nullptr) << "opening number " << i;
    zimro_close(prog);
  }
}

TEST(ProgramImage, LooksUpSectionsByName) {
  Image prog = open_image(fixture("insn_mix"));
  ASSERT_TRUE(prog);
  section_t* rodata = section_named(prog.get(), ".rodata");
  ASSERT_TRUE(rodata);
  EXPECT_EQ(zimro_get_sec_startaddr(prog.get(), ".rodata"), rodata->start_addr);
  EXPECT_EQ(zimro_get_sec_endaddr(prog.get(), ".rodata"), rodata->end_addr);
  // All bits set is the answer for a name that is not there. Zero would not do, because a section
  // can really start at address 0, as .comment does.
  EXPECT_EQ(zimro_get_sec_startaddr(prog.get(), ".data"), ~bfd_vma(0));
  EXPECT_EQ(zimro_get_sec_endaddr(prog.get(), ".data"), ~bfd_vma(0));
}

TEST(ProgramImage, LooksUpAddressesInTheFirstSectionHoldingThem) {
  Image prog = open_image(fixture("insn_mix"));
  ASSERT_TRUE(prog);
  section_t* text = section_named(prog.get(), ".text");
  section_t* rodata = section_named(prog.get(), ".rodata");
  section_t* comment = section_named(prog.get(), ".comment");
  ASSERT_TRUE(text && rodata && comment);

  EXPECT_EQ(zimro_get_ptr_to_instr(prog.get(), text->start_addr + 2), text->data + 2);
  // The count includes the byte at the address itself: the whole size at the start of the section,
  // and 1 at its last byte.
  EXPECT_EQ(zimro_get_bytes_left(prog.get(), text->start_addr), text->datasize);
  EXPECT_EQ(zimro_get_bytes_left(prog.get(), text->end_addr - 1), 1u);
  // The comment section sits at address 0, unloaded at run time, and still answers.
  EXPECT_EQ(zimro_get_ptr_to_instr(prog.get(), 1), comment->data + 1);
  EXPECT_EQ(*zimro_get_ptr_to_instr(prog.get(), 1), 'i');

  // Nothing follows .rodata directly: its end address belongs to no section.
  testing::internal::CaptureStderr();
  // Both look-ups fail at this address, but only zimro_get_ptr_to_instr prints a message. Separate
  // captures keep the two apart.
  EXPECT_EQ(zimro_get_bytes_left(prog.get(), rodata->end_addr), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zimro_get_ptr_to_instr(prog.get(), rodata->end_addr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "get_ptr_to_instr: Segment for " + hex_address(rodata->end_addr) + " not found\n");
}

TEST(ProgramImage, InstructionCutShortBySectionEndIsMeasuredFromItsOwnBytes) {
  Image prog = open_image(fixture("insn_mix"));
  ASSERT_TRUE(prog);
  section_t* cut = section_named(prog.get(), ".cutcode");
  section_t* next = section_named(prog.get(), ".nextcode");
  ASSERT_TRUE(cut && next);
  // If there were a gap, reading past the end of .cutcode would find nothing anyway, and the test
  // could not show that the next section's bytes are left out.
  ASSERT_EQ(cut->end_addr, next->start_addr) << "the fixture wants the sections adjacent";
  bfd_vma mov = cut->start_addr + 1;
  // The mov opcode 0xb8 needs four more bytes for its operand, and one is left in the section. It
  // is therefore measured as a single byte and printed as data.
  EXPECT_EQ(zimro_get_bytes_left(prog.get(), mov), 2u);
  EXPECT_EQ(zimro_get_instr_length(prog.get(), mov), 1);
  EXPECT_STREQ(zimro_string_of_insn(prog.get(), mov), ".byte 0xb8");
  // Its last byte would be an add taking the next section's first byte as its operand.
  EXPECT_EQ(zimro_get_instr_length(prog.get(), mov + 1), 1);
  EXPECT_STREQ(zimro_string_of_insn(prog.get(), mov + 1), ".byte 0x1");
}

TEST(ProgramImage, InstructionTextIsOverwrittenByTheNextCall) {
  Image prog = open_image(fixture("insn_mix"));
  ASSERT_TRUE(prog);
  bfd_vma lea = 0, pop = 0;
  // Finds the two instructions by their text, so the test does not depend on their addresses. Zero
  // stands for not found, and the ASSERT after the loop checks for it.
  for (bfd_vma addr = prog->segs->start_addr; addr < prog->segs->end_addr;
       addr += zimro_get_instr_length(prog.get(), addr)) {
    std::string text = zimro_string_of_insn(prog.get(), addr);
    if (text.rfind("lea", 0) == 0) lea = addr;
    if (text.rfind("pop", 0) == 0) pop = addr;
  }
  ASSERT_TRUE(lea && pop);
  const char* first = zimro_string_of_insn(prog.get(), lea);
  const char* second = zimro_string_of_insn(prog.get(), pop);
  // Compares the pointers, not the texts: both calls return the same buffer, so the text first
  // pointed to has become the pop. Callers that need two texts at once must copy them or use
  // zimro_keep_string_of_insn.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "pop    %edx");
}

TEST(ProgramImage, ClosingEmptiesTheIrArena) {
  // Empties the arena first, so that start is its first address whatever earlier tests allocated.
  vx_FreeAll();
  void* start = vx_Alloc(4);
  Image prog = open_image(fixture("hello"));
  ASSERT_TRUE(prog);
  vx_Alloc(400);
  prog.reset();
  // Getting the first address again shows that closing the image released the 400 bytes as well as
  // whatever came before them.
  EXPECT_EQ(vx_Alloc(4), start);
}

// Lets one loop run the same checks on both ways of making a program without a file, the plain one
// and the one that reads stored trace bytes.
struct ArchCase {
  enum bfd_architecture arch;
  asm_program_t* (*make)(enum bfd_architecture);
};

TEST(ProgramWithoutFile, HasNoSections) {
  const ArchCase cases[] = {
      {bfd_arch_i386, zimro_new_asmp_for_arch},
      {bfd_arch_arm, zimro_new_asmp_for_arch},
      {bfd_arch_i386, zimro_trace_asmp_for_arch},
      {bfd_arch_arm, zimro_trace_asmp_for_arch},
  };
  for (const ArchCase& c : cases) {
    Image prog(c.make(c.arch));
    ASSERT_TRUE(prog);
    EXPECT_EQ(zimro_get_asmp_arch(prog.get()), c.arch);
    EXPECT_EQ(prog->segs, nullptr);
    EXPECT_EQ(prog->name, nullptr);
    EXPECT_EQ(zimro_get_sec_startaddr(prog.get(), ".text"), ~bfd_vma(0));
    EXPECT_EQ(zimro_get_sec_endaddr(prog.get(), ".text"), ~bfd_vma(0));
    long count = -1;
    zimro_get_all_sections(prog.get(), &count);
    EXPECT_EQ(count, 0);
    // Both look-ups run under one capture and a single message is expected, so
    // zimro_get_bytes_left must stay silent here too.
    testing::internal::CaptureStderr();
    EXPECT_EQ(zimro_get_ptr_to_instr(prog.get(), 0x1000), nullptr);
    EXPECT_EQ(zimro_get_bytes_left(prog.get(), 0x1000), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_ptr_to_instr: Segment for 1000 not found\n");
  }
}

TEST(ProgramWithoutFile, PlainObjectCannotReadAnyInstruction) {
  Image prog(zimro_new_asmp_for_arch(bfd_arch_i386));
  ASSERT_TRUE(prog);
  unsigned char mov[] = {0xb8, 0x01, 0x00, 0x00, 0x00};
  // The bytes are stored at the very address asked for, yet a plain object does not read from that
  // store. Only objects from zimro_trace_asmp_for_arch do. A negative length reports the failure.
  set_trace_bytes(mov, sizeof mov, 0x1000);
  EXPECT_LT(zimro_get_instr_length(prog.get(), 0x1000), 0);
}

TEST(ProgramWithoutFile, UnknownArchitectureIsRefused) {
  for (auto make : {zimro_new_asmp_for_arch, zimro_trace_asmp_for_arch}) {
    testing::internal::CaptureStderr();
    // bfd_arch_last is the end marker of BFD's enum and names no architecture. Both functions must
    // return null and print the same message.
    EXPECT_EQ(make(bfd_arch_last), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "asmp_for_arch: BFD knows no architecture number " +
                  std::to_string(static_cast<int>(bfd_arch_last)) + "\n");
  }
}

TEST(TraceProgram, DisassemblesTheStoredBytes) {
  Image x86(zimro_trace_asmp_for_arch(bfd_arch_i386));
  Image arm(zimro_trace_asmp_for_arch(bfd_arch_arm));
  ASSERT_TRUE(x86 && arm);
  // The ARM words are stored low byte first: 04 00 90 05 is 0x05900004. In the second x86 case the
  // lock prefix is part of the four bytes and of the text.
  struct Case {
    asm_program_t* prog;
    std::vector<unsigned char> bytes;
    int length;
    const char* text;
  } cases[] = {
      {x86.get(), {0xb8, 0x01, 0x00, 0x00, 0x00}, 5, "mov    $0x1,%eax"},
      {x86.get(), {0xf0, 0x0f, 0xc7, 0x0e}, 4, "lock cmpxchg8b (%esi)"},
      {arm.get(), {0x04, 0x00, 0x90, 0x05}, 4, "ldreq\tr0, [r0, #4]"},
      {arm.get(), {0x1e, 0xff, 0x2f, 0xe1}, 4, "bx\tlr"},
  };
  for (const Case& c : cases) {
    // The store takes no program argument, so the x86 and ARM objects share it. It has to be
    // filled again before each case.
    set_trace_bytes(c.bytes.data(), c.bytes.size(), 0x8048000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zimro_get_instr_length(c.prog, 0x8048000), c.length);
    EXPECT_STREQ(zimro_string_of_insn(c.prog, 0x8048000), c.text);
    // The reader warns when it is asked for bytes outside the store, so empty output shows that
    // the disassembler stayed within the instruction.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
  }
}

struct TraceRead {
  bfd_vma addr;
  unsigned int length;
  bool warns;
  std::vector<bfd_byte> delivered;
};

TEST(TraceProgram, ReaderWarnsOutsideTheStoreAndDeliversZerosThere) {
  Image prog(zimro_trace_asmp_for_arch(bfd_arch_i386));
  ASSERT_TRUE(prog);
  std::vector<unsigned char> old_bytes(15, 0xaa);
  // Fills all 15 places with 0xaa under another address first. If the second call left any of them
  // in place, they would turn up in the reads below.
  set_trace_bytes(old_bytes.data(), old_bytes.size(), 0x2000);
  std::vector<unsigned char> bytes(15);
  for (int i = 0; i < 15; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  const bfd_vma base = 0x1000;
  set_trace_bytes(bytes.data(), 15, base);

  std::vector<bfd_byte> all16(bytes.begin(), bytes.end());
  all16.push_back(0);
  // Reads that run past the end get the stored bytes and then zeros: four bytes from base + 13
  // give 14, 15, 0, 0. A read that starts before the base gets zeros throughout, even where it
  // overlaps the store, as the one from base - 2 shows.
  const TraceRead reads[] = {
      {base + 14, 1, false, {15}},
      {base, 15, false, std::vector<bfd_byte>(bytes.begin(), bytes.end())},
      {base, 16, true, all16},
      {base + 13, 4, true, {14, 15, 0, 0}},
      {base - 2, 4, true, {0, 0, 0, 0}},
      {base + 100, 2, true, {0, 0}},
  };
  disassemble_info* info = &prog->disasm_info;
  for (const TraceRead& r : reads) {
    SCOPED_TRACE(hex_address(r.addr) + " length " + std::to_string(r.length));
    // The filler 0x55 differs from every expected byte, so a position the reader did not write
    // would be noticed.
    std::vector<bfd_byte> out(r.length, 0x55);
    testing::internal::CaptureStderr();
    // The reader reports success even outside the store. The warning on standard error is the only
    // sign of it.
    EXPECT_EQ(info->read_memory_func(r.addr, out.data(), r.length, info), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, r.delivered);
    char warning[200];
    std::snprintf(warning, sizeof warning,
                  "WARNING: Disassembler looking for unknown address. Known base: %#llx Wanted: "
                  "%#llx Length: %#x\n",
                  static_cast<unsigned long long>(base), static_cast<unsigned long long>(r.addr),
                  r.length);
    EXPECT_EQ(err, r.warns ? warning : "");
  }

  // A shorter instruction later: the positions past it read as zeros, not as old bytes.
  set_trace_bytes(bytes.data(), 2, base);
  std::vector<bfd_byte> out(4, 0x55);
  testing::internal::CaptureStderr();
  info->read_memory_func(base, out.data(), 4, info);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, (std::vector<bfd_byte>{1, 2, 0, 0}));
}

TEST(TraceProgram, MoreThanFifteenBytesEndTheProcess) {
  // Runs in a child because the call aborts the whole process. 16 bytes is one more than the store
  // accepts.
  zimro_test::ChildResult child = run_in_child([] {
    unsigned char bytes[16] = {};
    set_trace_bytes(bytes, sizeof bytes, 0x1000);
  });
  EXPECT_EQ(child.signal, SIGABRT);
}

// Test inputs that are made, not assembled: written into a private directory.
class BadInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array, and dir_ is set only after it has succeeded.
    char pattern[] = "/tmp/zimro_asm_program_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Runs even if SetUp failed. dir_ is then empty and rm -rf gets no path to remove.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string write_file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::string dir_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  // A file that cannot be opened gives an empty string and no error, so a missing fixture would
  // only be noticed by the code that uses the contents.
  contents << in.rdbuf();
  return contents.str();
}

// The ELF with the named section's data moved past the end of the file.
std::string with_section_past_end(std::string elf, const std::string& section) {
  Elf32_Ehdr header;
  std::memcpy(&header, elf.data(), sizeof header);
  // Copies the header out with memcpy, since nothing guarantees that its offset in the string is
  // suitably aligned for an Elf32_Shdr.
  auto section_header = [&](int i) {
    Elf32_Shdr sh;
    std::memcpy(&sh, elf.data() + header.e_shoff + i * header.e_shentsize, sizeof sh);
    return sh;
  };
  // Section names are offsets into the string table section that e_shstrndx points to. The pointer
  // stays good because the loop changes bytes in place and does not resize the string.
  const char* names = elf.data() + section_header(header.e_shstrndx).sh_offset;
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf32_Shdr sh = section_header(i);
    if (section != names + sh.sh_name) continue;
    // Only the offset in the header changes. The data stays in the file, so the section claims to
    // start 0x10000 bytes beyond its end. An ELF without a section of that name is returned
    // unchanged.
    sh.sh_offset = static_cast<Elf32_Off>(elf.size() + 0x10000);
    std::memcpy(elf.data() + header.e_shoff + i * header.e_shentsize, &sh, sizeof sh);
  }
  return elf;
}

// The ELF claiming a machine that neither BFD nor libopcodes knows.
std::string with_unknown_machine(std::string elf) {
  // Both bytes of 0x9999 are the same, so the byte order of the machine running the test does not
  // matter.
  Elf32_Half machine = 0x9999;
  std::memcpy(elf.data() + offsetof(Elf32_Ehdr, e_machine), &machine, sizeof machine);
  return elf;
}

std::string fixture_source(const std::string& relative) {
  // Finds the source fixtures next to this file through the path the compiler was given. That path
  // must contain a slash and still be valid from the directory the test runs in.
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/fixtures/" + relative;
}

// The smallest i386 core file: one executable PT_LOAD segment holding `code` at `vaddr`,
// and no section headers, so BFD makes its sections from the program header alone.
std::string tiny_core(const std::string& code, Elf32_Addr vaddr) {
  Elf32_Ehdr header = {};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_CORE;
  header.e_machine = EM_386;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = 1;
  header.e_shentsize = sizeof(Elf32_Shdr);
  Elf32_Phdr load = {};
  load.p_type = PT_LOAD;
  // The code follows the two headers directly, at offset 52 + 32 = 84. The order of the pieces in
  // the return statement has to match this.
  load.p_offset = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
  load.p_vaddr = vaddr;
  // Equal sizes in file and memory mean that the segment has no zero-filled tail, so the loaded
  // data is exactly the code.
  load.p_filesz = load.p_memsz = static_cast<Elf32_Word>(code.size());
  load.p_flags = PF_R | PF_X;
  load.p_align = 4;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
         std::string(reinterpret_cast<const char*>(&load), sizeof load) + code;
}

TEST_F(BadInputs, CoreFileOpensWithItsSegmentLoaded) {
  const std::string code("\x01\xd8\xc3", 3);  // add %ebx,%eax; ret
  Image prog = open_image(write_file("core", tiny_core(code, 0x1000)));
  ASSERT_TRUE(prog);
  EXPECT_EQ(zimro_get_asmp_arch(prog.get()), bfd_arch_i386);
  ASSERT_NE(prog->segs, nullptr);
  section_t* load = prog->segs;
  // One segment must give exactly one section. Its three bytes put the end at 0x1003, with the
  // two-byte add first and the ret at 0x1002.
  EXPECT_EQ(load->next, nullptr);
  EXPECT_EQ(load->is_code, 1);
  EXPECT_EQ(load->start_addr, 0x1000u);
  EXPECT_EQ(load->end_addr, 0x1003u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(load->data), load->datasize), code);
  EXPECT_EQ(zimro_get_instr_length(prog.get(), 0x1000), 2);
  EXPECT_STREQ(zimro_string_of_insn(prog.get(), 0x1000), "add    %ebx,%eax");
  EXPECT_STREQ(zimro_string_of_insn(prog.get(), 0x1002), "ret");
}

struct BadInput {
  std::string path;
  // Compared to the byte, spacing and spelling included, so rewording a message in the library
  // means changing it here as well.
  std::string message;  // standard error, exactly
  const char* opened;   // "null", or the architecture it opens as
};

TEST_F(BadInputs, EachGivesItsMessageAndNoCrash) {
  std::string archive = dir_ + "/archive.a";
  ASSERT_EQ(std::system(("ar rc " + archive + " " + fixture("hello") + ".o").c_str()), 0);
  std::string x86_64 = dir_ + "/x86_64";
  ASSERT_EQ(std::system(("as --64 -o " + x86_64 + ".o " + fixture_source("i386/hello.s") +
                         " && ld -m elf_x86_64 -o " + x86_64 + " " + x86_64 + ".o")
                            .c_str()),
            0);
  std::string hello = read_file(fixture("hello"));
  std::string missing = dir_ + "/missing";
  std::string empty = write_file("empty", "");
  std::string text = write_file("text", "just some words\n");
  std::string truncated = write_file("truncated", hello.substr(0, 40));
  std::string past_end = write_file("past_end", with_section_past_end(hello, ".text"));
  std::string unknown_machine = write_file("unknown_machine", with_unknown_machine(hello));
  const std::string not_matched = "initialize_bfd: bfd_check_format_matches failed\n";

  std::vector<BadInput> cases = {
      {missing, "initialize_bfd: cannot open " + missing + "\n", "null"},
      {empty, not_matched, "null"},
      {text, not_matched, "null"},
      {archive, "initalize_bfd: archive files  not supported\n", "null"},
      {truncated, not_matched, "null"},
      {x86_64, "initialize_bfd: " + x86_64 + " is 64-bit x86 code (i386:x86-64), not 32-bit x86\n",
       "null"},
      {"/bin/true", "initialize_bfd: /bin/true is 64-bit x86 code (i386:x86-64), not 32-bit x86\n",
       "null"},
      {past_end,
       "BFD: warning: " + past_end + " has a section extending past end of file\n" +
           "initialize_sections: cannot read section .text of " + past_end + ": file truncated\n",
       "null"},
      {unknown_machine,
       "initialize_bfd: no disassembler for " + unknown_machine + " (architecture unknown)\n",
       "null"},
      {fixture("arm_ops"), "", "arm"},
      {fixture("hello"), "", "i386"},
  };
  for (const zimro_test::NotAFile& path : zimro_test::paths_of_no_regular_file())
    cases.push_back({path.path, "initialize_bfd: cannot open " + path.path + ": not a regular file\n", "null"});
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.path);
    zimro_test::ChildResult child = run_in_child([&c] {
      asm_program_t* prog = zimro_open_file(c.path.c_str());
      std::printf("%s", prog ? bfd_printable_arch_mach(zimro_get_asmp_arch(prog), 0) : "null");
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.out, c.opened);
    EXPECT_EQ(child.err, c.message);
  }
}

}  // namespace
