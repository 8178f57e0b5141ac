#include "pin_trace.h"

#include <cstring>
#include <sstream>

namespace pintrace {

namespace {

constexpr size_t ICACHE_LENGTH_BYTE = MAX_INSN_BYTES;

unsigned char* slot_of(unsigned char (&icache)[ICACHE_SLOTS][MAX_INSN_BYTES + 1], uint32_t addr) {
  return icache[addr & ICACHE_SLOT_MASK];
}

// Bytes past the instruction are cleared, so that a restored frame holds nothing of a
// longer instruction stored in the slot before.
void store_insn(unsigned char* slot, const StdFrame& frame) {
  std::memset(slot, 0, MAX_INSN_BYTES);
  std::memcpy(slot, frame.rawbytes, frame.insn_length);
  slot[ICACHE_LENGTH_BYTE] = frame.insn_length;
}

}  // namespace

TraceExn::TraceExn(const std::string& msg) : msg(msg) {}

TraceExn::~TraceExn() = default;

TraceReader::TraceReader() = default;

TraceReader::TraceReader(const char* filename) { open(filename); }

TraceReader::~TraceReader() {
  if (!infile.is_open()) return;
  // A destructor must not throw: the stream's failure exceptions end here.
  infile.exceptions(std::ios::goodbit);
  infile.close();
}

void TraceReader::open(const char* filename) {
  frm_pos = 0;
  if (infile.is_open()) infile.close();
  infile.clear();
  infile.exceptions(std::ios::badbit | std::ios::eofbit | std::ios::failbit);
  infile.open(filename, std::ios::in | std::ios::binary);
  header.magic = readField<uint32_t>(infile);
  header.version = readField<uint32_t>(infile);
  header.frame_count = readField<uint64_t>(infile);
  header.toc_offset = readField<uint64_t>(infile);
  if (header.magic != TRACE_MAGIC) throw TraceExn("Bad magic value.");
  if (header.version != TRACE_VERSION) throw TraceExn("Bad version.");
  std::memset(icache, 0, sizeof icache);
  infile.seekg(TRACE_HEADER_BYTES);
}

uint32_t TraceReader::count() const { return static_cast<uint32_t>(header.frame_count); }

uint32_t TraceReader::pos() const { return static_cast<uint32_t>(frm_pos); }

bool TraceReader::eof() const { return frm_pos >= header.frame_count; }

void TraceReader::cacheInsn(StdFrame& frame) {
  unsigned char* slot = slot_of(icache, frame.addr);
  if (frame.insn_length != 0) {
    store_insn(slot, frame);
  } else {
    std::memcpy(frame.rawbytes, slot, MAX_INSN_BYTES);
    frame.insn_length = slot[ICACHE_LENGTH_BYTE];
  }
}

// Passes over one frame by its size, but still reads the bytes of a standard frame that
// carries them, so that the cache holds what it would after reading every frame.
void TraceReader::passOver() {
  const FrameHeader frame_header = readFrameHeader(infile);
  if (frame_header.type != FRM_STD) {
    skipPayload(infile, frame_header);
    return;
  }
  StdFrame frame;
  frame.unserializeInsn(infile, frame_header);
  if (frame.insn_length != 0) cacheInsn(frame);
}

Frame* TraceReader::next(bool noskip) {
  // Past the last frame stand the table of contents or the end of the file, never a frame.
  if (eof()) return nullptr;
  if (!noskip) {
    passOver();
    ++frm_pos;
    return nullptr;
  }
  Frame* frame = Frame::unserialize(infile, true);
  ++frm_pos;
  if (frame->type == FRM_STD) cacheInsn(*static_cast<StdFrame*>(frame));
  return frame;
}

bool TraceReader::seek(uint32_t n) {
  if (n >= header.frame_count) return false;
  // Start as a fresh reading does, so that every standard frame from n on gets the bytes
  // it would get there.
  frm_pos = 0;
  std::memset(icache, 0, sizeof icache);
  infile.seekg(TRACE_HEADER_BYTES);
  while (frm_pos < n) next(false);
  return true;
}

TraceWriter::TraceWriter(const char* filename) : filename(filename) {
  outfile.open(filename, std::ios::out | std::ios::binary | std::ios::trunc);
  const char placeholder[TRACE_HEADER_BYTES] = {};
  outfile.write(placeholder, sizeof placeholder);
}

// Leaves a standard frame's bytes out when the last ones written for its slot are the
// same bytes, of the same number; the reader then restores both from its own slot.
void TraceWriter::cacheInsn(StdFrame& frame) {
  if (frame.insn_length == 0) {
    std::ostringstream text;
    text << "Standard frame at 0x" << std::hex << frame.addr
         << " has no instruction bytes; a reader would restore those of another frame.";
    throw TraceExn(text.str());
  }
  unsigned char* slot = slot_of(icache, frame.addr);
  if (slot[ICACHE_LENGTH_BYTE] == frame.insn_length &&
      std::memcmp(slot, frame.rawbytes, frame.insn_length) == 0) {
    frame.insn_length = 0;
  } else {
    store_insn(slot, frame);
  }
}

void TraceWriter::add(Frame& frm) {
  if (frm.type == FRM_STD) {
    auto& frame = static_cast<StdFrame&>(frm);
    frame.checkEncodable();
    cacheInsn(frame);
  }
  frm.serialize(outfile, 0);
  ++frm_count;
}

void TraceWriter::add(std::vector<TaintFrame>& frames) {
  for (TaintFrame& frame : frames) add(frame);
}

uint32_t TraceWriter::count() const { return static_cast<uint32_t>(frm_count); }

bool TraceWriter::good() const { return !outfile.fail(); }

void TraceWriter::finalize(uint32_t* toc, bool /*buildTOC*/) {
  TraceHeader header = {TRACE_MAGIC, TRACE_VERSION, frm_count, 0};
  if (toc != nullptr) {
    header.toc_offset = static_cast<uint64_t>(outfile.tellp());
    for (uint64_t i = 0; i <= uint64_t{toc[0]}; ++i) writeField(outfile, toc[i]);
  }
  outfile.seekp(0);
  writeField(outfile, header.magic);
  writeField(outfile, header.version);
  writeField(outfile, header.frame_count);
  writeField(outfile, header.toc_offset);
  outfile.close();
  if (!good()) throw TraceExn("Could not write the frame trace " + filename + ".");
}

}  // namespace pintrace
