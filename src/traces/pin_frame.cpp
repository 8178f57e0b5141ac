/*
 * Converts the events of a traced run between frame objects and their little-endian form on disk,
 * and makes operand values out of some of them. Reading starts in Frame::unserialize, which reads
 * the header, then either passes over the payload or creates the object for the type and lets its
 * unserializePart fill it. Writing runs the other way: a frame's serialize adds up its payload
 * length, has Frame::serialize write the header, then writes the fields in the order
 * unserializePart reads them, so the two must change together. The getOperands methods work on a
 * filled frame, and system call buffers draw their taint tags from the process-wide counter
 * source.
 */
#include "pin_frame.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pin_trace.h"
#include "reg_mapping.h"

namespace pintrace {

uint32_t source = 1;

namespace {

// Stops the process on frame contents that the format cannot hold.
[[noreturn]] void stop(FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::exit(1);
}

// Memory operand type of a one-byte value, which every tainted byte is.
constexpr uint32_t MEM_BYTE_TYPE = 80;

// These two ranges must stay in step with the types bitsOfType accepts, because
// StdFrame2::getOperands uses them to decide which types it may pass on to bytesOfType.
bool is_register_type(uint32_t t) { return t >= 1 && t <= 5; }
bool is_memory_type(uint32_t t) { return t >= 80 && t <= 84; }

// Bytes of the cache mask on disk: one bit per value.
uint32_t mask_bytes(uint32_t values) { return (values + 7) / 8; }

void read_fields(std::istream& in, uint32_t* fields, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) fields[i] = readField<uint32_t>(in);
}

void write_fields(std::ostream& out, const uint32_t* fields, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) writeField(out, fields[i]);
}

void read_bytes(std::istream& in, uint8_t* bytes, uint32_t n) {
  in.read(reinterpret_cast<char*>(bytes), n);
}

void write_bytes(std::ostream& out, const uint8_t* bytes, uint32_t n) {
  out.write(reinterpret_cast<const char*>(bytes), n);
}

// Bit `value` of a cache mask of `bytes` bytes.
bool mask_bit(const uint8_t* mask, size_t bytes, uint32_t value) {
  assert(value / 8 < bytes && "value index beyond the cache mask");
  // The lowest bit of a byte belongs to its first value: value 10 is bit 2 of byte 1.
  return (mask[value / 8] >> (value % 8)) & 1;
}

void set_mask_bit(uint8_t* mask, size_t bytes, uint32_t value, bool on) {
  assert(value / 8 < bytes && "value index beyond the cache mask");
  const uint8_t bit = static_cast<uint8_t>(1u << (value % 8));
  mask[value / 8] = static_cast<uint8_t>(on ? mask[value / 8] | bit : mask[value / 8] & ~bit);
}

bool passes_address_space(uint32_t addr, uint32_t length) {
  // The sum is made in 64 bits because a 32-bit one would wrap and look small. Ending exactly at
  // the top is allowed: 16 bytes at 0xfffffff0 reach 2^32 and pass, 17 do not.
  return uint64_t{addr} + length > (uint64_t{1} << 32);
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

void check_taint_bounds(uint32_t addr, uint32_t length) {
  if (passes_address_space(addr, length)) {
    throw TraceExn("Taint frame of " + std::to_string(length) + " bytes at " + hex(addr) +
                   " passes the end of the address space.");
  }
}

void check_expandable(const char* what, uint32_t addr, uint32_t length) {
  // Runs before anything is allocated, so a huge length costs no memory. Exactly MAX_BYTE_VALUES
  // bytes still pass.
  if (length > MAX_BYTE_VALUES) {
    throw TraceExn(std::string(what) + " of " + std::to_string(length) + " bytes at " + hex(addr) +
                   " has more bytes than operand values can be made for (" +
                   std::to_string(MAX_BYTE_VALUES) + ").");
  }
}

void check_counts(uint32_t addr, uint32_t insn_length, uint32_t values_count, uint32_t max_values) {
  if (insn_length > MAX_INSN_BYTES || values_count > max_values) {
    throw TraceExn("Standard frame at " + hex(addr) + " has " + std::to_string(insn_length) +
                   " instruction bytes and " + std::to_string(values_count) + " values; at most " +
                   std::to_string(MAX_INSN_BYTES) + " bytes and " + std::to_string(max_values) +
                   " values fit.");
  }
}

// One tainted byte of memory.
ConcPair* tainted_byte(uint32_t addr, uint32_t taint) {
  // The pair gets an empty list of value words and usage 0, since taint and system call frames
  // record where the bytes lie, not what they held.
  return new ConcPair("mem", true, get_type(MEM_BYTE_TYPE), addr, {}, 0, static_cast<int>(taint));
}

Frame* new_frame(uint8_t type) {
  switch (type) {
    case FRM_KEY: return new KeyFrame();
    case FRM_STD: return new StdFrame();
    case FRM_LOADMOD: return new LoadModuleFrame();
    case FRM_SYSCALL: return new SyscallFrame();
    case FRM_TAINT: return new TaintFrame();
    case FRM_STD2: return new StdFrame2();
    case FRM_EXCEPT: return new ExceptionFrame();
    // FRM_NONE ends up here as well; Frame::unserialize turns the null into the unknown-type stop.
    default: return nullptr;
  }
}

}  // namespace

FrameHeader readFrameHeader(std::istream& in) {
  FrameHeader header;
  header.type = readField<uint8_t>(in);
  header.size = readField<uint16_t>(in);
  // skipPayload subtracts the header length from this size without a check of its own, and a
  // smaller size would wrap to a huge count there. A size of exactly 3 is a frame with an empty
  // payload.
  if (header.size < FRAME_HEADER_BYTES) {
    throw TraceExn("Frame of type " + std::to_string(header.type) + " has size " +
                   std::to_string(header.size) + ", below its 3-byte header.");
  }
  return header;
}

void skipPayload(std::istream& in, const FrameHeader& header) {
  in.ignore(header.size - FRAME_HEADER_BYTES);
}

std::ostream& Frame::serialize(std::ostream& out, uint16_t sz) {
  // The type argument is spelled out because writeField accepts only unsigned integer types, and
  // the enum FrameType does not count as one.
  writeField<uint8_t>(out, type);
  writeField<uint16_t>(out, static_cast<uint16_t>(sz + FRAME_HEADER_BYTES));
  return out;
}

Frame* Frame::unserialize(std::istream& in, bool noskip) {
  const FrameHeader header = readFrameHeader(in);
  if (!noskip) {
    skipPayload(in, header);
    return nullptr;
  }
  // The unique_ptr frees the frame if unserializePart throws, on a bad taint range or on a stream
  // set to throw; ownership goes to the caller only at release.
  std::unique_ptr<Frame> frame(new_frame(header.type));
  if (!frame) stop(stdout, "ERROR: Unknown frame type " + std::to_string(header.type) + "!\n");
  frame->unserializePart(in);
  return frame.release();
}

std::ostream& KeyFrame::serialize(std::ostream& out, uint16_t sz) {
  // 56 is 8 bytes of pos, nine 4-byte registers and six 2-byte segment registers, so the size on
  // disk is 59.
  Frame::serialize(out, static_cast<uint16_t>(sz + 56));
  writeField(out, pos);
  // The loop variable's type picks the width writeField writes: 4 bytes here, 2 for the segment
  // registers below.
  for (uint32_t reg : {eax, ebx, ecx, edx, esi, edi, esp, ebp, eflags}) writeField(out, reg);
  for (uint16_t seg : {cs, ds, ss, es, fs, gs}) writeField(out, seg);
  return out;
}

std::istream& KeyFrame::unserializePart(std::istream& in) {
  pos = readField<uint64_t>(in);
  for (uint32_t* reg : {&eax, &ebx, &ecx, &edx, &esi, &edi, &esp, &ebp, &eflags}) {
    *reg = readField<uint32_t>(in);
  }
  for (uint16_t* seg : {&cs, &ds, &ss, &es, &fs, &gs}) *seg = readField<uint16_t>(in);
  return in;
}

// The parameters hide the fields of the same names, hence this-> throughout. pos is not among them
// and keeps its value.
void KeyFrame::setAll(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t esi,
                      uint32_t edi, uint32_t esp, uint32_t ebp, uint32_t eflags, uint16_t cs,
                      uint16_t ds, uint16_t ss, uint16_t es, uint16_t fs, uint16_t gs) {
  this->eax = eax;
  this->ebx = ebx;
  this->ecx = ecx;
  this->edx = edx;
  this->esi = esi;
  this->edi = edi;
  this->esp = esp;
  this->ebp = ebp;
  this->eflags = eflags;
  this->cs = cs;
  this->ds = ds;
  this->ss = ss;
  this->es = es;
  this->fs = fs;
  this->gs = gs;
}

std::ostream& LoadModuleFrame::serialize(std::ostream& out, uint16_t sz) {
  // Four 4-byte fields and the 64 bytes of name make 80.
  Frame::serialize(out, static_cast<uint16_t>(sz + 80));
  for (uint32_t field : {low_addr, high_addr, start_addr, load_offset}) writeField(out, field);
  // The whole array is written, bytes after a NUL included, so the payload length does not depend
  // on the text.
  out.write(name, sizeof name);
  return out;
}

std::istream& LoadModuleFrame::unserializePart(std::istream& in) {
  for (uint32_t* field : {&low_addr, &high_addr, &start_addr, &load_offset}) {
    *field = readField<uint32_t>(in);
  }
  in.read(name, sizeof name);
  return in;
}

std::ostream& SyscallFrame::serialize(std::ostream& out, uint16_t sz) {
  // Three 4-byte fields and nine 4-byte arguments make 48.
  Frame::serialize(out, static_cast<uint16_t>(sz + 48));
  for (uint32_t field : {addr, tid, callno}) writeField(out, field);
  write_fields(out, args, 9);
  return out;
}

std::istream& SyscallFrame::unserializePart(std::istream& in) {
  for (uint32_t* field : {&addr, &tid, &callno}) *field = readField<uint32_t>(in);
  read_fields(in, args, 9);
  return in;
}

conc_map_vec* SyscallFrame::getOperands() {
  const uint32_t buffer = args[1];
  const uint32_t length = args[2];
  if (passes_address_space(buffer, length)) {
    throw TraceExn("System call buffer of " + std::to_string(length) + " bytes at " + hex(buffer) +
                   " passes the end of the address space.");
  }
  // Both checks come before the loop, so a refused buffer uses up no tags from source.
  check_expandable("System call buffer", buffer, length);
  auto* operands = new conc_map_vec();
  // Every byte gets a tag of its own: with source at 5, a 3-byte buffer is tagged 5, 6 and 7 and
  // source is left at 8.
  for (uint32_t i = 0; i < length; ++i) operands->push_back(tainted_byte(buffer + i, source++));
  return operands;
}

std::ostream& TaintFrame::serialize(std::ostream& out, uint16_t sz) {
  // Checked before the header goes out, so a refused frame leaves nothing in the stream.
  check_taint_bounds(addr, length);
  Frame::serialize(out, static_cast<uint16_t>(sz + 12));
  for (uint32_t field : {id, length, addr}) writeField(out, field);
  return out;
}

std::istream& TaintFrame::unserializePart(std::istream& in) {
  for (uint32_t* field : {&id, &length, &addr}) *field = readField<uint32_t>(in);
  check_taint_bounds(addr, length);
  return in;
}

conc_map_vec* TaintFrame::getOperands() {
  check_expandable("Taint frame", addr, length);
  auto* operands = new conc_map_vec();
  // All bytes share the frame's one tag, unlike those of a system call buffer. For a frame filled
  // by unserializePart, addr + i cannot wrap, since the range was checked there.
  for (uint32_t i = 0; i < length; ++i) operands->push_back(tainted_byte(addr + i, id));
  return operands;
}

std::ostream& ExceptionFrame::serialize(std::ostream& out, uint16_t sz) {
  Frame::serialize(out, static_cast<uint16_t>(sz + 16));
  for (uint32_t field : {exception, tid, from_addr, to_addr}) writeField(out, field);
  return out;
}

std::istream& ExceptionFrame::unserializePart(std::istream& in) {
  for (uint32_t* field : {&exception, &tid, &from_addr, &to_addr}) *field = readField<uint32_t>(in);
  return in;
}

// TraceWriter::add calls this before it caches the instruction, because the cache copies
// insn_length bytes into a slot with room for 15 and may then set insn_length to 0.
void StdFrame::checkEncodable() const {
  check_counts(addr, insn_length, values_count, MAX_STD_VALUES);
}

std::ostream& StdFrame::serialize(std::ostream& out, uint16_t sz) {
  checkEncodable();
  const uint32_t mask = mask_bytes(values_count);
  // The 9 is addr, tid and the shared count byte; the 20 is one 4-byte entry in each of five
  // arrays. With 3 instruction bytes and 5 values the payload is 9 + 3 + 1 + 100 = 113 bytes.
  Frame::serialize(out, static_cast<uint16_t>(sz + 9 + insn_length + mask + 20 * values_count));
  writeField(out, addr);
  writeField(out, tid);
  // The instruction length goes in the high four bits: 3 bytes and 5 values give 0x35. A count
  // above 15 would spill over, which checkEncodable has ruled out.
  writeField(out, static_cast<uint8_t>(insn_length << 4 | values_count));
  write_bytes(out, rawbytes, insn_length);
  write_bytes(out, cachemask, mask);
  for (const uint32_t* array : {values, types, usages, locs, taint}) {
    write_fields(out, array, values_count);
  }
  return out;
}

// addr, tid, the packed counts and the instruction bytes: the part of a standard frame
// that comes before its values.
void StdFrame::readInsn(std::istream& in) {
  addr = readField<uint32_t>(in);
  tid = readField<uint32_t>(in);
  const uint8_t counts = readField<uint8_t>(in);
  // Four bits cannot exceed 15, so neither count can overrun rawbytes, cachemask or the value
  // arrays, and no range check is needed.
  insn_length = counts >> 4;
  values_count = counts & 0xF;
  read_bytes(in, rawbytes, insn_length);
}

std::istream& StdFrame::unserializeInsn(std::istream& in, const FrameHeader& header) {
  readInsn(in);
  const uint32_t consumed = 9 + insn_length;
  const uint32_t payload = header.size - FRAME_HEADER_BYTES;
  // The subtraction below is unsigned and would wrap if the declared payload were shorter than
  // what readInsn took. A frame stored without instruction bytes needs at least 9.
  if (payload < consumed) {
    throw TraceExn("Standard frame at " + hex(addr) + " has size " + std::to_string(header.size) +
                   ", too small for its " + std::to_string(insn_length) + " instruction bytes.");
  }
  in.ignore(payload - consumed);
  return in;
}

std::istream& StdFrame::unserializePart(std::istream& in) {
  readInsn(in);
  read_bytes(in, cachemask, mask_bytes(values_count));
  for (uint32_t* array : {values, types, usages, locs, taint}) read_fields(in, array, values_count);
  return in;
}

conc_map_vec* StdFrame::getOperands() {
  assert(false && "standard frames have no operand conversion");
  return nullptr;
}

void StdFrame::clearCache() { std::memset(cachemask, 0, sizeof cachemask); }

bool StdFrame::isCached(uint32_t value) const {
  return mask_bit(cachemask, sizeof cachemask, value);
}

void StdFrame::setCached(uint32_t value) { set_mask_bit(cachemask, sizeof cachemask, value, true); }

void StdFrame::unsetCached(uint32_t value) {
  set_mask_bit(cachemask, sizeof cachemask, value, false);
}

void StdFrame2::checkEncodable() const {
  check_counts(addr, insn_length, values_count, MAX_STD2_VALUES);
}

std::ostream& StdFrame2::serialize(std::ostream& out, uint16_t sz) {
  // Must come before the loop over types: values_count is a byte and could be as high as 255,
  // while types has 48 entries.
  checkEncodable();
  const uint32_t mask = mask_bytes(values_count);
  uint32_t value_bytes = 0;
  // Values take only the width of their type on disk, so their total has to be summed. An invalid
  // type ends the process here, before any byte of the frame is written.
  for (uint32_t i = 0; i < values_count; ++i) value_bytes += bytesOfType(types[i]);
  // The 10 is addr, tid and two separate count bytes; the 16 is one 4-byte entry in each of four
  // arrays.
  Frame::serialize(out, static_cast<uint16_t>(sz + 10 + insn_length + mask + 16 * values_count +
                                              value_bytes));
  writeField(out, addr);
  writeField(out, tid);
  // The value count comes before the instruction length here, the reverse of the order in which
  // the fields are declared.
  writeField(out, values_count);
  writeField(out, insn_length);
  write_bytes(out, rawbytes, insn_length);
  write_bytes(out, cachemask, mask);
  for (const uint32_t* array : {types, usages, locs, taint}) write_fields(out, array, values_count);
  for (uint32_t i = 0; i < values_count; ++i) write_bytes(out, values[i].byte, bytesOfType(types[i]));
  return out;
}

std::istream& StdFrame2::unserializePart(std::istream& in) {
  addr = readField<uint32_t>(in);
  tid = readField<uint32_t>(in);
  values_count = readField<uint8_t>(in);
  insn_length = readField<uint8_t>(in);
  // No instruction is longer than the buffer: keep its first 15 bytes and read past the
  // rest, so that the fields after them come from their own place.
  if (insn_length > MAX_INSN_BYTES) {
    read_bytes(in, rawbytes, MAX_INSN_BYTES);
    in.ignore(insn_length - MAX_INSN_BYTES);
    insn_length = MAX_INSN_BYTES;
  } else {
    read_bytes(in, rawbytes, insn_length);
  }
  // Has to precede the reads below, which would otherwise run past the 6 mask bytes and the 48
  // array entries.
  if (values_count > MAX_STD2_VALUES) {
    stop(stderr, "Standard frame at " + hex(addr) + ": failed check values_count <= 0x30 (" +
                     std::to_string(values_count) + " values)\n");
  }
  read_bytes(in, cachemask, mask_bytes(values_count));
  for (uint32_t* array : {types, usages, locs, taint}) read_fields(in, array, values_count);
  // The types must already be read, as they give the width of each value. In a newly created frame
  // the bytes above that width stay zero, which getOperands relies on when it copies whole words.
  for (uint32_t i = 0; i < values_count; ++i) read_bytes(in, values[i].byte, bytesOfType(types[i]));
  return in;
}

conc_map_vec* StdFrame2::getOperands() {
  assert(values_count <= MAX_STD2_VALUES);
  auto* operands = new conc_map_vec();
  for (uint32_t i = 0; i < values_count; ++i) {
    const uint32_t t = types[i];
    // Tested before bytesOfType, which would end the process on such a type; here the value is
    // just left out, so the result can be shorter than values_count.
    if (!is_register_type(t) && !is_memory_type(t)) continue;
    // Rounds up to 64-bit words: a 1-byte value takes one word, a 16-byte value two.
    big_val_t words((bytesOfType(t) + 7) / 8);
    std::memcpy(words.data(), values[i].byte, words.size() * sizeof(uint64_t));
    const bool mem = is_memory_type(t);
    // locs means two things: for a memory value it is the address, for a register value it is the
    // number pin_register_name looks up, and the address is then 0.
    operands->push_back(new ConcPair(mem ? "mem" : pin_register_name(locs[i]), mem, get_type(t),
                                     mem ? locs[i] : 0, std::move(words),
                                     static_cast<int>(usages[i]), static_cast<int>(taint[i])));
  }
  return operands;
}

void StdFrame2::clearCache() { std::memset(cachemask, 0, sizeof cachemask); }

bool StdFrame2::isCached(uint32_t value) const {
  return mask_bit(cachemask, sizeof cachemask, value);
}

void StdFrame2::setCached(uint32_t value) {
  set_mask_bit(cachemask, sizeof cachemask, value, true);
}

void StdFrame2::unsetCached(uint32_t value) {
  set_mask_bit(cachemask, sizeof cachemask, value, false);
}

}  // namespace pintrace

// A register type and the memory type 79 above it share a width, which doubles at each step: 3 and
// 82 are both 32 bits.
uint32_t bitsOfType(uint32_t t) {
  switch (t) {
    case 1: case 80: return 8;
    case 2: case 81: return 16;
    case 3: case 82: return 32;
    case 4: case 83: return 64;
    case 5: case 84: return 128;
    default:
      std::fputs("Invalid type\n", stderr);
      std::exit(1);
  }
}

uint32_t bytesOfType(uint32_t t) { return bitsOfType(t) / 8; }
