// Hand-laid bytes of frame traces, the independent picture of the format that the frame
// and container tests compare the library's encoding with, sample frames, and the
// freeing that callers of the frame-trace lifting owe its result.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "irtoir.h"
#include "owned_blocks.h"
#include "pin_frame.h"

namespace frame_test {

class Bytes {
 public:
  Bytes& u8(uint32_t v) { return le(v, 1); }
  Bytes& u16(uint32_t v) { return le(v, 2); }
  Bytes& u32(uint32_t v) { return le(v, 4); }
  Bytes& u64(uint64_t v) { return le(v, 8); }
  Bytes& raw(const std::string& bytes) {
    text += bytes;
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) text += static_cast<char>(b);
    return *this;
  }
  Bytes& zeros(size_t n) {
    text.append(n, '\0');
    return *this;
  }
  // A frame header: type, then the size of the whole frame.
  Bytes& frame(uint8_t type, uint16_t size) { return u8(type).u16(size); }
  // The 24-byte trace header.
  Bytes& trace_header(uint64_t frames, uint64_t toc_offset = 0, uint32_t version = 4) {
    return raw("GVNQ").u32(version).u64(frames).u64(toc_offset);
  }
  const std::string& str() const { return text; }
  size_t size() const { return text.size(); }

 private:
  Bytes& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) text += static_cast<char>(v >> (8 * i));
    return *this;
  }
  std::string text;
};

inline pintrace::KeyFrame key_frame() {
  pintrace::KeyFrame frame;
  frame.pos = 0x0102030405060708;
  frame.setAll(0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x246, 0x23, 0x2b, 0x2b, 0x2b, 0x0,
               0x63);
  return frame;
}

inline pintrace::LoadModuleFrame module_frame() {
  pintrace::LoadModuleFrame frame;
  frame.low_addr = 0x100;
  frame.high_addr = 0x2ff;
  frame.start_addr = 0x180;
  frame.load_offset = 0x40;
  std::strcpy(frame.name, "libc.so.6");
  return frame;
}

inline pintrace::SyscallFrame syscall_frame() {
  pintrace::SyscallFrame frame;
  frame.addr = 0x8048000;
  frame.tid = 7;
  frame.callno = 3;
  for (uint32_t i = 0; i < 9; ++i) frame.args[i] = 0xa0 + i;
  return frame;
}

inline pintrace::TaintFrame taint_frame(uint32_t id, uint32_t length, uint32_t addr) {
  pintrace::TaintFrame frame;
  frame.id = id;
  frame.length = length;
  frame.addr = addr;
  return frame;
}

inline pintrace::ExceptionFrame exception_frame() {
  pintrace::ExceptionFrame frame;
  frame.exception = 11;
  frame.tid = 2;
  frame.from_addr = 0x1234;
  frame.to_addr = 0x5678;
  return frame;
}

// A standard frame of the given instruction bytes and `values` 32-bit register values.
inline pintrace::StdFrame std_insn(uint32_t addr, std::initializer_list<uint8_t> bytes, uint8_t values = 0) {
  pintrace::StdFrame frame;
  frame.addr = addr;
  frame.tid = 1;
  frame.insn_length = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), frame.rawbytes);
  frame.values_count = values;
  frame.cachemask[0] = values ? 0x3c : 0;
  frame.cachemask[1] = values > 8 ? 0x41 : 0;
  for (uint32_t i = 0; i < values; ++i) {
    frame.values[i] = 0x1000 * i + 1;
    frame.types[i] = 3;
    frame.usages[i] = i;
    frame.locs[i] = 12 + i;
    frame.taint[i] = 50 + i;
  }
  return frame;
}

// Frees lifted blocks as their owner must: the statements, the operand values hung on
// them, the statement vectors, the blocks and the vector.
struct FreeBlocks {
  void operator()(qev_blocks_t* blocks) const { zimro_test::free_blocks(blocks); }
};
using Blocks = std::unique_ptr<qev_blocks_t, FreeBlocks>;

}  // namespace frame_test
