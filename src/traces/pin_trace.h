// The frame-trace container: a 24-byte header, the frames back to back, and an optional
// table of contents at the end. The reader checks the header and hands out frames in
// order or from a given frame number; the writer leaves out the instruction bytes of a
// standard frame when the last standard frame stored for the same address slot had the
// same bytes, and the reader restores them from the matching cache.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pin_frame.h"

namespace pintrace {

// "GVNQ" read as a little-endian number.
constexpr uint32_t TRACE_MAGIC = 0x514E5647;
constexpr uint32_t TRACE_VERSION = 4;
constexpr uint32_t TRACE_HEADER_BYTES = 24;

// The cache of instruction bytes has one slot per value of an address's low 10 bits.
constexpr uint32_t ICACHE_SLOTS = 1024;
constexpr uint32_t ICACHE_SLOT_MASK = ICACHE_SLOTS - 1;

// Seeking passes over frames one by one; the table of contents is not read.
constexpr bool use_toc = false;

struct TraceHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t frame_count;
  uint64_t toc_offset;  // 0 when the trace has no table of contents
};

// A frame trace that cannot be read or written as it stands.
class TraceExn {
 public:
  explicit TraceExn(const std::string& msg);
  ~TraceExn();

  const std::string msg;
};

// Reads a frame trace. The input stream throws std::ios_base::failure on every failed
// read, a file that cannot be opened included; a refused header throws TraceExn.
class TraceReader {
 public:
  TraceReader();
  explicit TraceReader(const char* filename);
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  void open(const char* filename);
  // Low 32 bits of the frame count and of the next frame's number.
  uint32_t count() const;
  uint32_t pos() const;
  bool eof() const;
  // The next frame (the caller deletes it), or null when noskip is false (the frame is
  // passed over) or every frame has been read.
  Frame* next(bool noskip);
  // Makes frame n the next one read; false, with nothing moved, when there is no frame n.
  bool seek(uint32_t n);

 private:
  // Remembers the bytes of a standard frame that carries them, restores those of one
  // stored without them.
  void cacheInsn(StdFrame& frame);
  void passOver();

  uint64_t frm_pos = 0;
  std::unique_ptr<std::map<uint64_t, uint64_t>> toc;  // stays null, see use_toc
  std::ifstream infile;
  TraceHeader header = {};
  // Per slot the instruction bytes in bytes 0 to 14 and their number in byte 15.
  unsigned char icache[ICACHE_SLOTS][MAX_INSN_BYTES + 1] = {};
};

// Writes a frame trace. Writing goes on after a failure without effect; good() tells
// whether everything so far was written, and finalize throws TraceExn when it was not.
class TraceWriter {
 public:
  explicit TraceWriter(const char* filename);
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Writes one frame; a standard frame whose bytes are in the cache has its insn_length
  // set to 0 and is written without them. Throws TraceExn, writing nothing, for a frame
  // the format cannot hold.
  void add(Frame& frm);
  void add(std::vector<TaintFrame>& frames);
  uint32_t count() const;
  // Writes the table of contents when toc is not null (toc[0] is the number of entries
  // that follow it), then the header, and closes the file. buildTOC has no effect.
  void finalize(uint32_t* toc, bool buildTOC);
  bool good() const;

 private:
  void cacheInsn(StdFrame& frame);

  std::string filename;
  uint64_t frm_count = 0;
  std::ofstream outfile;
  // Per slot the instruction bytes last written for it in bytes 0 to 14 and their number
  // in byte 15, which is 0 only for a slot never filled (every written frame has bytes).
  unsigned char icache[ICACHE_SLOTS][MAX_INSN_BYTES + 1] = {};
};

}  // namespace pintrace
