// Frames: the typed, self-sized records of a frame trace. Each records one event of the
// traced run (a register snapshot, an executed instruction with its operand values, a
// module load, a system call, a tainted input, an exception). On disk a frame is a
// 3-byte header (type, then the whole frame's size) and its payload, little-endian and
// unpadded. Frames are read and written field by field, never as whole objects.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>
#include <vector>

#include "stmt.h"

namespace pintrace {

enum FrameType : uint8_t {
  FRM_NONE = 0,  // not a valid frame
  FRM_KEY = 1,
  FRM_STD = 2,
  FRM_LOADMOD = 3,
  FRM_SYSCALL = 4,
  FRM_TAINT = 5,
  FRM_STD2 = 6,
  FRM_EXCEPT = 7,
};

constexpr uint32_t MAX_BYTES_PER_PIN_REG = 32;
constexpr uint32_t MAX_WORDS_PER_PIN_REG = 16;
constexpr uint32_t MAX_DWORDS_PER_PIN_REG = 8;
constexpr uint32_t MAX_QWORDS_PER_PIN_REG = 4;
constexpr uint32_t MAX_FLOATS_PER_PIN_REG = 8;
constexpr uint32_t MAX_DOUBLES_PER_PIN_REG = 4;

// One operand value of up to 256 bits, seen through lanes of every width.
union PIN_REGISTER {
  uint8_t byte[MAX_BYTES_PER_PIN_REG];
  uint16_t word[MAX_WORDS_PER_PIN_REG];
  uint32_t dword[MAX_DWORDS_PER_PIN_REG];
  uint64_t qword[MAX_QWORDS_PER_PIN_REG];
  int8_t s_byte[MAX_BYTES_PER_PIN_REG];
  int16_t s_word[MAX_WORDS_PER_PIN_REG];
  int32_t s_dword[MAX_DWORDS_PER_PIN_REG];
  int64_t s_qword[MAX_QWORDS_PER_PIN_REG];
  float flt[MAX_FLOATS_PER_PIN_REG];
  double dbl[MAX_DOUBLES_PER_PIN_REG];
};
static_assert(sizeof(PIN_REGISTER) == MAX_BYTES_PER_PIN_REG);

// The next fresh taint tag for the bytes of a system call's buffer; starts at 1 and only
// grows, so tags are never reused within the process.
extern uint32_t source;

// The largest instruction, and the most values a frame of each standard class holds.
constexpr uint32_t MAX_INSN_BYTES = 15;
constexpr uint32_t MAX_STD_VALUES = 15;   // both counts share one byte on disk
constexpr uint32_t MAX_STD2_VALUES = 48;
constexpr uint32_t FRAME_HEADER_BYTES = 3;
// Operand values are made one per byte of a taint or system-call buffer, and all of a
// reading's stay with its blocks, about a hundred bytes each beside the lifted IR in a
// 32-bit process: more than this many (in practice a damaged length) are refused.
constexpr uint32_t MAX_BYTE_VALUES = uint32_t{1} << 20;

// Every number of a frame trace is stored little-endian, whatever the host's order.
template <typename T>
T readField(std::istream& in) {
  static_assert(std::is_unsigned_v<T>);
  unsigned char bytes[sizeof(T)] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof(T));
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

template <typename T>
void writeField(std::ostream& out, T value) {
  static_assert(std::is_unsigned_v<T>);
  char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.write(bytes, sizeof(T));
}

// The header in front of every frame; `size` counts the header's own 3 bytes.
struct FrameHeader {
  uint8_t type;
  uint16_t size;
};

// Reads a frame header; throws TraceExn when its size is below the header's own length,
// which no frame can have (passing over it would move nothing).
FrameHeader readFrameHeader(std::istream& in);
// Passes over the payload of the frame whose header was just read.
void skipPayload(std::istream& in, const FrameHeader& header);

class Frame {
 public:
  explicit Frame(FrameType type) : type(type) {}
  // Frames are deleted through Frame*.
  virtual ~Frame() = default;

  // Writes the frame header with size sz + 3; every subclass calls it with sz plus its
  // own payload length and then writes the payload. Callers pass sz 0.
  virtual std::ostream& serialize(std::ostream& out, uint16_t sz) = 0;
  // Reads the payload of a frame whose header has been read.
  virtual std::istream& unserializePart(std::istream& in) = 0;

  // Reads the frame at the stream's position. With noskip false the frame is passed over
  // by its size and the result is null; else the result is a new frame (the caller
  // deletes it). An unknown frame type read with noskip ends the process.
  static Frame* unserialize(std::istream& in, bool noskip);

  FrameType type;
};

// A snapshot of the integer registers.
class KeyFrame : public Frame {
 public:
  KeyFrame() : Frame(FRM_KEY) {}
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;
  void setAll(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t esi, uint32_t edi,
              uint32_t esp, uint32_t ebp, uint32_t eflags, uint16_t cs, uint16_t ds, uint16_t ss,
              uint16_t es, uint16_t fs, uint16_t gs);

  uint64_t pos = 0;
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, esp = 0, ebp = 0, eflags = 0;
  uint16_t cs = 0, ds = 0, ss = 0, es = 0, fs = 0, gs = 0;
};

class LoadModuleFrame : public Frame {
 public:
  LoadModuleFrame() : Frame(FRM_LOADMOD) {}
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;

  uint32_t low_addr = 0, high_addr = 0, start_addr = 0, load_offset = 0;
  char name[64] = {};  // text up to its first NUL byte, if any
};

class SyscallFrame : public Frame {
 public:
  SyscallFrame() : Frame(FRM_SYSCALL) {}
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;
  // One "mem" byte per byte of a read-like call's buffer (address in args[1], byte count
  // in args[2]), each tagged with a fresh `source`. Throws TraceExn for a buffer that
  // passes the end of the 32-bit address space. The caller owns the vector and its pairs.
  conc_map_vec* getOperands();

  uint32_t addr = 0, tid = 0, callno = 0;
  uint32_t args[9] = {};
};

// A tainted input: `length` bytes at `addr`, with taint tag `id`.
class TaintFrame : public Frame {
 public:
  TaintFrame() : Frame(FRM_TAINT) {}
  // Both refuse (TraceExn) a frame whose bytes pass the end of the 32-bit address space.
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;
  // One "mem" byte per tainted byte; the caller owns the vector and its pairs. Refuses
  // (TraceExn) more than MAX_BYTE_VALUES bytes.
  conc_map_vec* getOperands();

  uint32_t id = 0, length = 0, addr = 0;
};

class ExceptionFrame : public Frame {
 public:
  ExceptionFrame() : Frame(FRM_EXCEPT) {}
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;

  uint32_t exception = 0, tid = 0, from_addr = 0, to_addr = 0;
};

// One executed instruction with up to 15 values of 32 bits. It may be stored without its
// instruction bytes (insn_length 0 on disk), which the trace reader then restores.
class StdFrame : public Frame {
 public:
  StdFrame() : Frame(FRM_STD) {}
  // Refuses (TraceExn) more than 15 bytes or values: both counts share one byte on disk.
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;
  // Reads only addr, tid, the counts and the instruction bytes of the frame whose header
  // was just read, and passes over the rest of it.
  std::istream& unserializeInsn(std::istream& in, const FrameHeader& header);
  // Throws TraceExn unless both counts fit their 4-bit fields.
  void checkEncodable() const;
  // Standard frames have no operand conversion: calling it ends the process.
  conc_map_vec* getOperands();

  void clearCache();
  bool isCached(uint32_t value) const;
  void setCached(uint32_t value);
  void unsetCached(uint32_t value);

  uint32_t addr = 0, tid = 0;
  uint8_t insn_length = 0, values_count = 0;
  uint8_t rawbytes[MAX_INSN_BYTES] = {};
  uint8_t cachemask[2] = {};  // one bit per value
  uint32_t values[48] = {}, types[48] = {}, usages[48] = {}, locs[48] = {}, taint[48] = {};

 private:
  void readInsn(std::istream& in);
};

// One executed instruction with up to 48 values of up to 128 bits.
class StdFrame2 : public Frame {
 public:
  StdFrame2() : Frame(FRM_STD2) {}
  // Refuses (TraceExn) more than 15 instruction bytes or 48 values.
  std::ostream& serialize(std::ostream& out, uint16_t sz) override;
  std::istream& unserializePart(std::istream& in) override;
  void checkEncodable() const;
  // The caller owns the vector and its pairs.
  conc_map_vec* getOperands();

  void clearCache();
  bool isCached(uint32_t value) const;
  void setCached(uint32_t value);
  void unsetCached(uint32_t value);

  uint32_t addr = 0, tid = 0;
  uint8_t insn_length = 0, values_count = 0;
  uint8_t rawbytes[MAX_INSN_BYTES] = {};
  // One bit per value: as many bytes as 48 values need, all carried from and to disk.
  uint8_t cachemask[MAX_STD2_VALUES / 8] = {};
  PIN_REGISTER values[MAX_STD2_VALUES] = {};
  uint32_t types[48] = {}, usages[48] = {}, locs[48] = {}, taint[48] = {};
};

}  // namespace pintrace

// The frames read from a trace, in file order; whoever holds one owns the frames in it.
typedef std::vector<pintrace::Frame*> trace_frames_t;

// Width in bits and in bytes of an operand value type (1 to 5 registers, 80 to 84 memory,
// of 8 to 128 bits); any other type ends the process with "Invalid type".
uint32_t bitsOfType(uint32_t t);
uint32_t bytesOfType(uint32_t t);
