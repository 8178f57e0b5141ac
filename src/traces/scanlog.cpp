#include "scanlog.h"

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "asm_program.h"
#include "trace_v40.h"
#include "trace_v41.h"
#include "trace_v50.h"

namespace {

// magicnumber, version and n_procs open every version's header and are read in one piece.
constexpr std::streamsize header_start_size = 12;
static_assert(offsetof(TraceHeader, n_procs) + sizeof(uint32_t) == header_start_size);

// The program object the lifter reads traced instructions through: its disassembler sees
// the bytes last given to set_trace_bytes. One serves every reading of the process; the
// blocks of a reading must not lose their superblocks, so it is never closed.
asm_program_t* trace_program() {
  static asm_program_t* const prog = zimro_trace_asmp_for_arch(bfd_arch_i386);
  assert(prog);
  translate_init();
  return prog;
}

// VEX sees the instruction's own bytes and zeros after them, never what an earlier
// instruction left in a buffer.
qev_block_t* lift_traced_insn(asm_program_t* prog, const uint8_t* bytes, size_t size, uint32_t addr) {
  set_trace_bytes(bytes, size, addr);
  auto block = std::make_unique<qev_block_t>();
  block->inst = addr;
  block->vex_ir = translate_insn(VexArchX86, bytes, addr, size);
  block->qev_ir = nullptr;
  // A text the lifter throws leaves the block unfinished; it is dropped with the stop.
  generate_qev_ir_block(prog, block.get());
  return block.release();
}

// One write a block: a long trace prints millions of statements, and all of them go
// through the one buffered standard output that VEX's messages use too.
void print_block(const qev_block_t& block, std::string& text) {
  text.clear();
  for (Stmt* stmt : *block.qev_ir) {
    text += stmt->tostring();
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Standard error carries the driver's warnings, after whatever standard output holds,
// so that the two read in order when they share a terminal or a file.
void warn(const std::string& filename, const char* what, uint64_t entry) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: entry %llu %s\n", filename.c_str(),
               static_cast<unsigned long long>(entry), what);
}

std::unique_ptr<Trace> reader_for_version(uint32_t version, std::ifstream* stream) {
  switch (version) {
    case 40: return std::make_unique<Trace_v40>(stream);
    case 41: return std::make_unique<Trace_v41>(stream);
    case 50: return std::make_unique<Trace_v50>(stream);
    default: throw "unsupported trace version";
  }
}

class VersionedTraceReading {
 public:
  VersionedTraceReading(const std::string& filename, uint64_t offset, bool print, bool atts)
      : filename_(filename), offset_(offset), print_(print), atts_(atts) {}

  // Reads the whole trace into `blocks`; a thrown text stops it.
  void run(qev_blocks_t& blocks) {
    open();
    std::unique_ptr<Trace> reader = read_header();
    asm_program_t* prog = trace_program();
    auto entry = std::make_unique<EntryHeader>();
    for (uint64_t number = 1; next_entry(*reader, *entry, number); ++number) {
      if (number <= offset_) continue;
      if (entry->inst_size == 0) {
        warn(filename_, "holds no instruction bytes; no block is made for it", number);
        continue;
      }
      blocks.push_back(lift_entry(*reader, prog, *entry));
    }
  }

 private:
  void open() {
    stream_.open(filename_, std::ios::in | std::ios::binary);
    if (stream_.is_open()) return;
    std::fprintf(stderr, "Couldn't open %s\n", filename_.c_str());
    std::exit(1);
  }

  // The first 12 bytes choose the reader, which then consumes the rest of the header.
  std::unique_ptr<Trace> read_header() {
    stream_.read(reinterpret_cast<char*>(&hdr_), header_start_size);
    if (stream_.bad()) {
      std::fprintf(stderr, "Couldn't read %s\n", filename_.c_str());
      std::exit(1);
    }
    if (stream_.fail() || hdr_.magicnumber != trace_magic_number) {
      std::fprintf(stderr, "%s is no versioned trace: hdr.magicnumber == 0xFFFFFFFF does not hold\n",
                   filename_.c_str());
      std::exit(1);
    }
    std::unique_ptr<Trace> reader = reader_for_version(hdr_.version, &stream_);
    reader->consume_header(&hdr_);
    return reader;
  }

  // Reads entry number `number` (counted from 1) whole; false at the end of the file,
  // also when the file ends or cannot be read inside the entry.
  bool next_entry(Trace& reader, EntryHeader& entry, uint64_t number) {
    if (stream_.peek() == std::ifstream::traits_type::eof()) {
      if (stream_.bad()) warn(filename_, "cannot be read; the reading stops", number);
      return false;
    }
    reader.read_entry_header(&entry);
    if (!stream_.fail()) return true;
    warn(filename_, stream_.bad() ? "cannot be read; the reading stops" : "is cut short by the end of the file",
         number);
    return false;
  }

  qev_block_t* lift_entry(Trace& reader, asm_program_t* prog, EntryHeader& entry) {
    qev_block_t* block = lift_traced_insn(prog, entry.rawbytes, entry.inst_size, entry.address);
    assert(!block->qev_ir->empty());  // a lifted block starts with its address label
    if (atts_) block->qev_ir->front()->attributes.cv = reader.operand_status(&entry);
    if (print_) print_block(*block, text_);
    return block;
  }

  const std::string& filename_;
  const uint64_t offset_;
  const bool print_;
  const bool atts_;
  std::ifstream stream_;
  TraceHeader hdr_{};
  std::string text_;
};

qev_blocks_t* read_versioned_trace(const std::string& filename, uint64_t offset, bool print, bool atts) {
  auto* blocks = new qev_blocks_t;
  // A trace too long for the arena ends the process with a line that names it.
  vx_set_input_name(filename.c_str());
  try {
    VersionedTraceReading(filename, offset, print, atts).run(*blocks);
  } catch (const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
  }
  vx_set_input_name(nullptr);
  std::fflush(stdout);
  return blocks;
}

}  // namespace

qev_blocks_t* read_trace_from_file(const std::string& filename, uint64_t offset, uint64_t numisns,
                                   bool print, bool atts, bool pintrace) {
  if (pintrace) {
    std::fprintf(stderr, "read_trace_from_file: %s: frame-format traces cannot be read yet\n",
                 filename.c_str());
    return nullptr;
  }
  (void)numisns;  // a versioned trace is always read to its end
  return read_versioned_trace(filename, offset, print, atts);
}
