#include "scanlog.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "asm_program.h"
#include "pin_trace.h"
#include "trace_v40.h"
#include "trace_v41.h"
#include "trace_v50.h"

namespace {

// magicnumber, version and n_procs open every version's header and are read in one piece.
constexpr std::streamsize header_start_size = 12;
static_assert(offsetof(TraceHeader, n_procs) + sizeof(uint32_t) == header_start_size);

// Frees a block with everything it owns: its statements and the operand vectors hung on
// them, which freeing a statement leaves alone.
void free_block(qev_block_t* block) {
  if (block->qev_ir) {
    for (Stmt* stmt : *block->qev_ir) {
      if (conc_map_vec* values = stmt->attributes.cv) {
        for (ConcPair* pair : *values) delete pair;
        delete values;
      }
      Stmt::destroy(stmt);
    }
    delete block->qev_ir;
  }
  delete block;
}

struct BlockFree {
  void operator()(qev_block_t* block) const { free_block(block); }
};
using BlockPtr = std::unique_ptr<qev_block_t, BlockFree>;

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
  BlockPtr block(new qev_block_t());
  block->inst = addr;
  block->vex_ir = translate_insn(VexArchX86, bytes, addr, size);
  block->qev_ir = nullptr;
  // A text the lifter throws leaves the block unfinished; it is freed, with whatever
  // statements it already holds, on the way to the handler.
  generate_qev_ir_block(prog, block.get());
  return block.release();
}

// One write a block: a long trace prints millions of statements, and all of them go
// through the one buffered standard output that VEX's messages use too. They are
// appended into one reused text, not built as a string each.
void print_block(const qev_block_t& block, IrText& text) {
  text.clear();
  for (const Stmt* stmt : *block.qev_ir) {
    Stmt::append_text(stmt, text);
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
    if (zimro_names_other_than_a_file(filename_.c_str())) {
      std::fprintf(stderr, "Couldn't open %s: not a regular file\n", filename_.c_str());
      std::exit(1);
    }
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
  IrText text_;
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

// ---- Frame traces ----

struct BlocksFree {
  void operator()(qev_blocks_t* blocks) const {
    for (qev_block_t* block : *blocks) free_block(block);
    delete blocks;
  }
};
// The blocks of a reading that ends in an exception go with it.
using OwnedBlocks = std::unique_ptr<qev_blocks_t, BlocksFree>;

struct FramesFree {
  void operator()(trace_frames_t* frames) const { destroy_trace_frames(frames); }
};
using OwnedFrames = std::unique_ptr<trace_frames_t, FramesFree>;

using FramePtr = std::unique_ptr<pintrace::Frame>;

// Runs a frame-trace reading; a refused trace is reported before it goes on to the caller.
template <typename Reading>
auto reporting_trace_exceptions(Reading&& reading) {
  try {
    return reading();
  } catch (const pintrace::TraceExn& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Trace exception: %s\n", e.msg.c_str());
    throw pintrace::TraceExn(e);
  }
}

// Makes frame number `offset` the next one read; false when the trace has none. The
// reader seeks to 32-bit frame numbers; a later frame is reached by passing over those
// in between, so that a large offset never wraps to an earlier frame.
bool seek_frame(pintrace::TraceReader& reader, uint64_t offset) {
  const uint64_t first = std::min<uint64_t>(offset, UINT32_MAX);
  if (!reader.seek(static_cast<uint32_t>(first))) return false;
  for (uint64_t number = first; number < offset && !reader.eof(); ++number) reader.next(false);
  return !reader.eof();
}

// Whether the reading goes on after `taken` frames, at most `numisns` of them (0: all).
bool more_frames(const pintrace::TraceReader& reader, uint64_t numisns, uint64_t taken) {
  return !reader.eof() && (numisns == 0 || taken < numisns);
}

FramePtr next_frame(pintrace::TraceReader& reader) {
  FramePtr frame(reader.next(true));
  assert(frame && "a frame stands at every position below the count");
  return frame;
}

void warn_frame(const std::string& filename, uint64_t frame, const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: frame %llu %s\n", filename.c_str(), static_cast<unsigned long long>(frame),
               what);
}

// A block that holds no instruction, only one marker statement.
BlockPtr marker_block(address_t inst, Stmt* marker) {
  BlockPtr block(new qev_block_t());
  block->inst = inst;
  block->vex_ir = nullptr;
  block->qev_ir = new std::vector<Stmt*>();
  block->qev_ir->push_back(marker);
  return block;
}

std::string hex_text(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The module's name ends at its first NUL byte, or with the field.
std::string module_text(const pintrace::LoadModuleFrame& frame) {
  const std::string name(frame.name, strnlen(frame.name, sizeof frame.name));
  return "Loaded module " + name + " at " + hex_text(frame.low_addr) + " to " + hex_text(frame.high_addr);
}

class FrameTraceLifting {
 public:
  FrameTraceLifting(const std::string& filename, bool atts, asm_program_t* prog)
      : filename_(filename), atts_(atts), prog_(prog) {}

  void lift(pintrace::Frame& frame, uint64_t number, qev_blocks_t& blocks) {
    BlockPtr block;
    switch (frame.type) {
      case pintrace::FRM_STD2:
        block = lift_insn(static_cast<pintrace::StdFrame2&>(frame), number);
        break;
      case pintrace::FRM_LOADMOD:
        block = marker_block(0, new Special(module_text(static_cast<pintrace::LoadModuleFrame&>(frame)), 0, 0));
        break;
      case pintrace::FRM_TAINT:
        block = taint_block(static_cast<pintrace::TaintFrame&>(frame));
        break;
      case pintrace::FRM_STD:
        stop_on_standard_frame(static_cast<pintrace::StdFrame&>(frame), number);
      case pintrace::FRM_KEY:
      case pintrace::FRM_SYSCALL:
      case pintrace::FRM_EXCEPT:
      case pintrace::FRM_NONE:  // never read: the reader stops the process on it
        break;
    }
    if (!block) return;
    blocks.push_back(block.get());
    block.release();
  }

 private:
  BlockPtr lift_insn(pintrace::StdFrame2& frame, uint64_t number) {
    // VEX would decode the zero padding as an instruction the trace does not hold.
    if (frame.insn_length == 0) {
      warn_frame(filename_, number, "holds no instruction bytes; no block is made for it");
      return nullptr;
    }
    BlockPtr block(lift_traced_insn(prog_, frame.rawbytes, frame.insn_length, frame.addr));
    // Only one instruction's superblock is ever held, whatever the trace's length.
    vx_FreeAll();
    assert(!block->qev_ir->empty());  // a lifted block starts with its address label
    Stmt* first = block->qev_ir->front();
    const char* text = zimro_string_of_insn(prog_, frame.addr);
    first->assembly = text ? text : "";
    if (atts_) first->attributes.cv = frame.getOperands();
    first->attributes.tid = frame.tid;
    return block;
  }

  BlockPtr taint_block(pintrace::TaintFrame& frame) {
    BlockPtr block = marker_block(frame.id, new Label("ReadSyscall", 0, 0));
    if (atts_) {
      count_tainted_values(frame.length);
      block->qev_ir->front()->attributes.cv = frame.getOperands();
    }
    return block;
  }

  // A few bytes of taint frame stand for millions of values, which all stay with their
  // blocks: a reading makes no more than one frame may.
  void count_tainted_values(uint32_t length) {
    tainted_values_ += length;
    if (tainted_values_ > pintrace::MAX_BYTE_VALUES) {
      throw pintrace::TraceExn("Taint frames of " + std::to_string(tainted_values_) +
                               " bytes in all have more bytes than operand values can be made for (" +
                               std::to_string(pintrace::MAX_BYTE_VALUES) + ").");
    }
  }

  [[noreturn]] void stop_on_standard_frame(const pintrace::StdFrame& frame, uint64_t number) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: frame %llu, at 0x%x, is a standard frame, which cannot be lifted\n",
                 filename_.c_str(), static_cast<unsigned long long>(number), frame.addr);
    std::exit(1);
  }

  const std::string& filename_;
  const bool atts_;
  asm_program_t* const prog_;
  uint64_t tainted_values_ = 0;
};

qev_blocks_t* read_frame_trace(const std::string& filename, uint64_t offset, uint64_t numisns, bool atts) {
  return reporting_trace_exceptions([&]() -> qev_blocks_t* {
    pintrace::TraceReader reader(filename.c_str());
    FrameTraceLifting lifting(filename, atts, trace_program());
    if (!seek_frame(reader, offset)) return nullptr;
    OwnedBlocks blocks(new qev_blocks_t);
    for (uint64_t taken = 0; more_frames(reader, numisns, taken); ++taken) {
      lifting.lift(*next_frame(reader), offset + taken, *blocks);
    }
    return blocks.release();
  });
}

}  // namespace

trace_frames_t* read_frames_from_file(const std::string& filename, uint64_t offset, uint64_t numisns) {
  return reporting_trace_exceptions([&]() -> trace_frames_t* {
    pintrace::TraceReader reader(filename.c_str());
    if (!seek_frame(reader, offset)) return nullptr;
    OwnedFrames frames(new trace_frames_t);
    for (uint64_t taken = 0; more_frames(reader, numisns, taken); ++taken) {
      FramePtr frame = next_frame(reader);
      frames->push_back(frame.get());
      frame.release();
    }
    return frames.release();
  });
}

void destroy_trace_frames(trace_frames_t* v) {
  if (!v) return;
  for (pintrace::Frame* frame : *v) delete frame;
  delete v;
}

qev_blocks_t* read_trace_from_file(const std::string& filename, uint64_t offset, uint64_t numisns,
                                   bool print, bool atts, bool pintrace) {
  if (pintrace) return read_frame_trace(filename, offset, numisns, atts);
  return read_versioned_trace(filename, offset, print, atts);
}
