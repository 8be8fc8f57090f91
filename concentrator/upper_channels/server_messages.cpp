/*
 * Cuts the byte stream of a server link into frames, reads requests out of them and builds the
 * frames sent back. Feed collects one frame at a time in the splitter's buffer and passes it to a
 * callback, and Decode_Server_Request picks the fields from such a frame by their offsets. A
 * half-received frame stays in the splitter between calls, so each link needs its own. The
 * building functions keep no state: each fills a Builder in wire order and closes it with Finish.
 */
#include "concentrator/upper_channels/server_messages.h"

#include <bit>
#include <cstring>

#include "platform/byte_reader.h"

namespace conc {
namespace {

constexpr uint8_t Frame_Start = 0x00;
constexpr uint8_t Frame_End = 0xFF;

// The frame length is settled before the first field, so the fields written must leave the last
// byte free for FF. TServerBytes holds at most 24 bytes.
class Builder {
 public:
  explicit Builder(size_t length) {
    out_.Length = static_cast<uint8_t>(length);
    Put8(0x00);
    // The length byte leaves out the three header bytes and the closing FF: a 22-byte frame
    // carries 18.
    Put8(static_cast<uint8_t>(length - 4));
    Put8(0x00);
  }
  void Put8(uint8_t v) { out_.Bytes[pos_++] = v; }
  void Put16(uint16_t v) {
    Put8(static_cast<uint8_t>(v));
    Put8(static_cast<uint8_t>(v >> 8));
  }
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Put8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Put_Time(const TTimeTag& t) {
    Put16(t.Msec);
    Put8(t.Minute);
    Put8(t.Hour);
    Put8(t.Day);
    Put8(t.Month);
    Put8(t.Year);
  }
  // Zeros up to the last byte, then FF.
  TServerBytes Finish() {
    while (pos_ + 1 < out_.Length) Put8(0);
    Put8(Frame_End);
    return out_;
  }

 private:
  TServerBytes out_;
  size_t pos_ = 0;
};

}  // namespace

size_t ServerFrameSplitter::Feed(std::span<const uint8_t> bytes, const Frame_Handler& on_frame,
                                 const Error_Handler& on_error) {
  // Bytes past the limit are not looked at; the caller learns from the returned count where to go
  // on.
  const size_t n = bytes.size() < Server_Read_Max ? bytes.size() : Server_Read_Max;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (collected_ == 0) {
      if (b == Frame_Start) frame_[collected_++] = b;
      continue;
    }
    if (collected_ == 1) {
      // Refuse the length here: a frame longer than 30 bytes cannot be
      // stored, and the lengths 252..255 would wrap below the header.
      if (static_cast<size_t>(b) + 4 > Server_Frame_Max) {
        collected_ = 0;
        if (on_error) on_error();
        continue;
      }
      frame_[collected_++] = b;
      expected_ = static_cast<size_t>(b) + 4;
      continue;
    }
    frame_[collected_++] = b;
    if (collected_ < 3 || collected_ < expected_) continue;
    // The length byte decides where a frame ends, so an FF inside the payload does not cut it
    // short. The span points into frame_, which the next frame overwrites: a handler that keeps
    // the bytes must copy them.
    if (frame_[collected_ - 1] == Frame_End && on_frame) on_frame({frame_.data(), collected_});
    collected_ = 0;
  }
  return n;
}

std::optional<TServerRequest> Decode_Server_Request(std::span<const uint8_t> frame) {
  // The payload ends before the closing FF.
  if (frame.size() < 6) return std::nullopt;
  platform::ByteReader payload(frame.first(frame.size() - 1));
  payload.Skip(3);
  TServerRequest r;
  r.Class = static_cast<char>(payload.U8());
  r.Kind = static_cast<char>(payload.U8());
  if (!payload.Ok()) return std::nullopt;
  if (auto id = payload.Little_Endian(4)) r.Object_Id = static_cast<int32_t>(*id);
  const size_t at9 = payload.Position();
  if (auto low = payload.Byte()) r.Value_Low = *low;
  if (auto high = payload.Byte()) {
    r.Value_High = *high;
    // The low byte was read just before the high one, so it is present here; 0x34 then 0x12 give
    // 0x1234.
    r.Value16 = static_cast<uint16_t>(*r.Value_Low | (*high << 8));
  }
  if (auto flags = payload.Little_Endian(2)) r.Lamp_Flags = static_cast<uint16_t>(*flags);
  if (auto flags = payload.Little_Endian(2)) r.Limit_Flags = static_cast<uint16_t>(*flags);
  // The float shares bytes 9 to 12 with the 16-bit value and the lamp flags. Flags that were read
  // prove that all four bytes are there, so the subspan stays inside the frame.
  if (r.Lamp_Flags) {
    platform::ByteReader f(frame.subspan(at9, 4));
    r.Value_Float = std::bit_cast<float>(f.U32_Le());
  }
  return r;
}

TServerBytes Keep_Alive_Frame(int32_t concentrator_number) {
  Builder b(6);
  b.Put8('z');
  b.Put8(static_cast<uint8_t>(concentrator_number));
  return b.Finish();
}

TServerBytes Reply_Analog(int32_t address, float value, uint16_t status, const TTimeTag& time) {
  Builder b(24);
  b.Put8('A');
  b.Put8('a');
  b.Put32(static_cast<uint32_t>(address));
  // The float travels as its bit pattern, low byte first: 1.0 goes out as 00 00 80 3F.
  b.Put32(std::bit_cast<uint32_t>(value));
  b.Put16(status);
  b.Put8(0x40);
  b.Put_Time(time);
  return b.Finish();
}

TServerBytes Reply_Digital(int32_t address, int16_t value, uint16_t status, const TTimeTag& time) {
  Builder b(22);
  b.Put8('D');
  b.Put8('a');
  b.Put32(static_cast<uint32_t>(address));
  b.Put16(static_cast<uint16_t>(value));
  b.Put16(status);
  b.Put8(0x40);
  b.Put_Time(time);
  return b.Finish();
}

TServerBytes Reply_Control_Confirm(int32_t address, uint8_t command_value, const TTimeTag& time) {
  Builder b(22);
  b.Put8('C');
  b.Put8('a');
  b.Put32(static_cast<uint32_t>(address));
  b.Put8(command_value);
  b.Put8(0);
  b.Put16(1);
  b.Put8(0x40);
  b.Put_Time(time);
  return b.Finish();
}

TServerBytes Reply_Short(size_t length, char letter, char code, int32_t address) {
  Builder b(length);
  b.Put8(static_cast<uint8_t>(letter));
  b.Put8(static_cast<uint8_t>(code));
  b.Put32(static_cast<uint32_t>(address));
  return b.Finish();
}

// The fields end at byte 12, so Finish leaves zeros in bytes 13 to 20, where the digital reply has
// its time.
TServerBytes Reply_Long(char letter1, char letter2, int32_t address, uint8_t byte9, uint8_t byte10, uint16_t code) {
  Builder b(22);
  b.Put8(static_cast<uint8_t>(letter1));
  b.Put8(static_cast<uint8_t>(letter2));
  b.Put32(static_cast<uint32_t>(address));
  b.Put8(byte9);
  b.Put8(byte10);
  b.Put16(code);
  return b.Finish();
}

TServerBytes Reply_Board() {
  Builder b(6);
  b.Put8('S');
  b.Put8('5');
  return b.Finish();
}

}  // namespace conc
