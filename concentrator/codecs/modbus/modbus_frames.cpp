/*
 * Builds Modbus requests and checks the answers to them, for a serial frame with CRC and for a TCP
 * frame with the MBAP header. A request is held once, without CRC, and Rtu_Frame or Mbap_Frame
 * wraps a copy of it for sending. The same request is then needed again to judge the answer:
 * Check_Rtu_Answer verifies and strips the CRC, Check_Tcp_Answer has none to strip, and both go
 * through Check_Pdu before they compare the unit id. Nothing is remembered between calls; the CRC
 * tables are constants computed at compile time.
 */
#include "concentrator/codecs/modbus/modbus_frames.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace conc::modbus {

namespace {

struct Crc_Tables {
  std::array<uint8_t, 256> High{};
  std::array<uint8_t, 256> Low{};
};

// Entry i is what eight shift steps make of the byte i, split into its high and low byte. For i =
// 1 the register ends at 0xC0C1, so High[1] is 0xC0 and Low[1] is 0xC1.
constexpr Crc_Tables Make_Crc_Tables() {
  Crc_Tables t;
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    t.High[i] = static_cast<uint8_t>(crc >> 8);
    t.Low[i] = static_cast<uint8_t>(crc & 0xFF);
  }
  return t;
}

constexpr Crc_Tables Tables = Make_Crc_Tables();

void Put_Be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t Be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

bool Is_Read(uint8_t function) {
  return function == Fn_Read_Coils || function == Fn_Read_Holding || function == Fn_Read_Input;
}

// The checks shared by both carriers, on the frame from the unit id on
// without any CRC.
Answer_Fault Check_Pdu(std::span<const uint8_t> a, const Request& r) {
  if (a.size() < 2) return Answer_Fault::Short;
  if (a[1] != r.Function()) {
    // A slave refuses by setting bit 7 of the function: a read with function 3 is refused with
    // 0x83.
    return a[1] == (r.Function() | Exception_Bit) ? Answer_Fault::Exception : Answer_Fault::Wrong_Function;
  }
  if (Is_Read(r.Function())) {
    if (a.size() < 3) return Answer_Fault::Short;
    // Bytes 4 and 5 of a read request hold the count. The data size must fit the answer's one
    // count byte, so a read asking for 128 registers (256 bytes) could not match.
    const uint16_t asked = Expected_Data_Bytes(r.Function(), Be16(r.View(), 4));
    // The count is what the decoders walk: it must be what was asked and
    // lie inside what arrived, or they would read past the answer.
    if (a[2] != asked) return Answer_Fault::Bad_Byte_Count;
    if (a.size() < size_t{3} + a[2]) return Answer_Fault::Short;
    return Answer_Fault::None;
  }
  if (a.size() < 6) return Answer_Fault::Short;
  // Starts at 1 because the callers compare the unit id themselves, after everything else. For the
  // clock write these bytes are the function, start register and register count, without the data.
  for (size_t i = 1; i < 6; ++i)
    if (a[i] != r.Bytes[i]) return Answer_Fault::Echo_Mismatch;
  return Answer_Fault::None;
}

}  // namespace

uint16_t Crc16(std::span<const uint8_t> data) {
  uint8_t high = 0xFF;
  uint8_t low = 0xFF;
  for (const uint8_t b : data) {
    const uint8_t i = static_cast<uint8_t>(low ^ b);
    // The new low byte needs the old high byte, so it must be computed before high is replaced.
    // Empty data leaves the start value 0xFFFF.
    low = static_cast<uint8_t>(high ^ Tables.Low[i]);
    high = Tables.High[i];
  }
  return static_cast<uint16_t>(high << 8 | low);
}

Request Read_Request(uint8_t unit, uint8_t function, uint16_t address, uint16_t count) {
  Request r;
  r.Bytes[0] = unit;
  r.Bytes[1] = function;
  Put_Be16(&r.Bytes[2], address);
  Put_Be16(&r.Bytes[4], count);
  r.Length = 6;
  return r;
}

Request Write_Single(uint8_t unit, uint8_t function, uint16_t address, uint16_t value) {
  return Read_Request(unit, function, address, value);
}

Request Write_Clock(uint8_t unit, uint32_t seconds) {
  // The first six bytes have the layout of a read: start register 0, count 2. Byte 6 is the number
  // of data bytes. With seconds = 0x12345678 the data are 56 78 12 34.
  Request r = Read_Request(unit, Fn_Write_Registers, 0, 2);
  r.Bytes[6] = 4;
  Put_Be16(&r.Bytes[7], static_cast<uint16_t>(seconds & 0xFFFF));
  Put_Be16(&r.Bytes[9], static_cast<uint16_t>(seconds >> 16));
  r.Length = 11;
  return r;
}

Wire_Frame Rtu_Frame(const Request& r, bool radio_trailer) {
  Wire_Frame f;
  for (uint8_t i = 0; i < r.Length; ++i) f.Bytes[i] = r.Bytes[i];
  const uint16_t crc = Crc16(r.View());
  uint8_t n = r.Length;
  // The CRC covers the request alone, so the trailer must come after it. The longest request gives
  // 11 + 2 + 2 = 15 bytes, within the 24 of the frame.
  f.Bytes[n++] = static_cast<uint8_t>(crc & 0xFF);
  f.Bytes[n++] = static_cast<uint8_t>(crc >> 8);
  if (radio_trailer) {
    f.Bytes[n++] = 0xFF;
    f.Bytes[n++] = 0xFF;
  }
  f.Length = n;
  return f;
}

Wire_Frame Mbap_Frame(const Request& r, uint16_t transaction) {
  Wire_Frame f;
  Put_Be16(&f.Bytes[0], transaction);
  Put_Be16(&f.Bytes[2], 0);
  Put_Be16(&f.Bytes[4], r.Length);  // unit id + PDU = the RTU bytes without CRC
  for (uint8_t i = 0; i < r.Length; ++i) f.Bytes[6 + i] = r.Bytes[i];
  f.Length = static_cast<uint8_t>(6 + r.Length);
  return f;
}

std::optional<Mbap_Header> Parse_Mbap(std::span<const uint8_t> bytes) {
  platform::ByteReader rd(bytes);
  const auto h = rd.Take(Mbap_Header_Size);
  if (!h) return std::nullopt;
  return Mbap_Header{Be16(*h, 0), Be16(*h, 2), Be16(*h, 4), (*h)[6]};
}

std::string_view Fault_Text(Answer_Fault f) {
  switch (f) {
    case Answer_Fault::None: return "good";
    case Answer_Fault::Short: return "short answer";
    case Answer_Fault::Bad_Crc: return "bad CRC";
    case Answer_Fault::Wrong_Function: return "wrong function";
    case Answer_Fault::Exception: return "exception answer";
    case Answer_Fault::Foreign_Address: return "answer of another slave";
    case Answer_Fault::Bad_Byte_Count: return "bad byte count";
    case Answer_Fault::Echo_Mismatch: return "echo differs";
    case Answer_Fault::Stale_Transaction: return "stale transaction id";
    case Answer_Fault::Bad_Mbap_Length: return "bad MBAP length";
  }
  return "?";
}

uint16_t Expected_Data_Bytes(uint8_t function, uint16_t count) {
  // Rounds up to whole bytes: 255 coils give 262 / 8 = 32.
  if (function == Fn_Read_Coils) return static_cast<uint16_t>((count + 7) / 8);
  return static_cast<uint16_t>(2 * count);
}

size_t Expected_Rtu_Length(const Request& r) {
  // A write's echo is unit id, function, four bytes and the CRC.
  if (!Is_Read(r.Function())) return 8;
  return size_t{5} + Expected_Data_Bytes(r.Function(), Be16(r.View(), 4));
}

size_t Rtu_Answer_Length(std::span<const uint8_t> head, const Request& r) {
  constexpr size_t Exception_Answer_Length = 5;
  // With fewer than two bytes in head the function is not known yet, and the length of a normal
  // answer is returned.
  if (head.size() >= 2 && (head[1] & Exception_Bit) != 0) return Exception_Answer_Length;
  return Expected_Rtu_Length(r);
}

std::chrono::microseconds Rtu_Silent_Interval(uint32_t baud) {
  constexpr int64_t Bits_Per_Character = 11;
  constexpr std::chrono::microseconds Least{1750};
  if (baud == 0) baud = 1200;
  // 3.5 characters, rounded up to whole microseconds.
  const int64_t us = (7 * Bits_Per_Character * 1'000'000 + 2 * int64_t{baud} - 1) / (2 * int64_t{baud});
  return std::max(std::chrono::microseconds(us), Least);
}

Answer_Fault Check_Rtu_Answer(std::span<const uint8_t> answer, const Request& r) {
  if (answer.size() < 4) return Answer_Fault::Short;
  const auto body = answer.first(answer.size() - 2);
  const uint16_t crc = static_cast<uint16_t>(answer[answer.size() - 2] | answer[answer.size() - 1] << 8);
  if (Crc16(body) != crc) {
    // An exception answer is five bytes: a read that waited for more has
    // the CRC at bytes 3 and 4.
    if (answer.size() >= 5 && answer[1] == (r.Function() | Exception_Bit) &&
        Crc16(answer.first(3)) == static_cast<uint16_t>(answer[3] | answer[4] << 8))
      return Answer_Fault::Exception;
    return Answer_Fault::Bad_Crc;
  }
  const Answer_Fault f = Check_Pdu(body, r);
  if (f == Answer_Fault::None && answer.size() < Expected_Rtu_Length(r)) return Answer_Fault::Short;
  if (f != Answer_Fault::None) return f;
  return answer[0] == r.Unit() ? Answer_Fault::None : Answer_Fault::Foreign_Address;
}

Answer_Fault Check_Tcp_Answer(std::span<const uint8_t> answer, const Request& r) {
  const Answer_Fault f = Check_Pdu(answer, r);
  if (f != Answer_Fault::None) return f;
  return answer[0] == r.Unit() ? Answer_Fault::None : Answer_Fault::Foreign_Address;
}

}  // namespace conc::modbus
