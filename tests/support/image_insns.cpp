/*
 * Walks the code sections of an opened image and copies its instruction bytes into entries, which
 * own their bytes and so outlive zimro_close. The sections fill one shared vector, so `limit`
 * bounds the total.
 */
#include "image_insns.h"

#include <algorithm>
#include <cstdint>

#include "asm_program.h"

namespace zimro_trace {

namespace {

constexpr size_t kLongestInstruction = 15;

void add_section(asm_program_t* prog, const section_t* section, size_t limit, std::vector<Entry>& entries) {
  for (bfd_vma addr = section->start_addr; addr < section->end_addr && entries.size() < limit;) {
    const int length = zimro_get_instr_length(prog, addr);
    // Without a length there is no next address, so the rest of this section is given up; later
    // sections are still read.
    if (length <= 0) return;
    // With 2 bytes left of a 5-byte instruction, 2 are kept, while the address still advances by 5
    // and ends the loop.
    const size_t size = std::min({static_cast<size_t>(length), zimro_get_bytes_left(prog, addr), kLongestInstruction});
    const bfd_byte* bytes = zimro_get_ptr_to_instr(prog, addr);
    Entry entry;
    entry.address = static_cast<uint32_t>(addr);
    entry.bytes.assign(bytes, bytes + size);
    entries.push_back(std::move(entry));
    addr += static_cast<bfd_vma>(length);
  }
}

}  // namespace

std::vector<Entry> code_instructions(const std::string& path, size_t limit) {
  std::vector<Entry> entries;
  asm_program_t* prog = zimro_open_file(path.c_str());
  if (prog == nullptr) return entries;
  for (const section_t* section = prog->segs; section != nullptr; section = section->next) {
    if (section->is_code) add_section(prog, section, limit, entries);
  }
  zimro_close(prog);
  return entries;
}

}  // namespace zimro_trace
