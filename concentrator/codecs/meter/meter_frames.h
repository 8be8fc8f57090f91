#pragma once
// The messages of an electricity meter read in data-readout mode (IEC
// 62056-21 mode C), as the meter thread sends and checks them:
//
//   wake-up        -> "*"
//   sign-on        -> "/" "?" address "!" CR LF
//   identification <- "/" XXX Z ... CR LF        (7..25 bytes)
//   option select  -> ACK "0" Z "0" CR LF
//   data block     <- STX lines... "!" CR LF ETX BCC
//   digital inputs <- "DI:" six states CR LF     (11 bytes, unasked, GPRS)
//
// Everything here stands on platform/ alone: no image, no thread, so a
// test, a fuzz harness or a benchmark takes it as it is. Every check reads
// only inside the span it is given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace conc {

inline constexpr uint8_t Meter_Stx = 0x02;
inline constexpr uint8_t Meter_Etx = 0x03;
inline constexpr uint8_t Meter_Ack = 0x06;

// The receive area of a meter exchange.
inline constexpr size_t Meter_Receive_Area = 10000;
// An identification: "/", three letters, Z, CR LF at the least; 25 at most.
inline constexpr size_t Meter_Ident_Min = 7;
inline constexpr size_t Meter_Ident_Max = 25;
inline constexpr size_t Meter_DI_Length = 11;
// The first read of a block and the chunks after it.
inline constexpr size_t Meter_Block_Start = 11;
inline constexpr size_t Meter_Block_Chunk = 10;
// A block is read to its end, whatever its length, but no further than
// this: a line that never stops must not hold the thread.
inline constexpr size_t Meter_Block_Read_Limit = 10 * Meter_Receive_Area;

// "/?" + the address in decimal + "!" CR LF.
std::vector<uint8_t> Meter_Sign_On(int32_t address);
// ACK "0" Z "0" CR LF.
std::array<uint8_t, 6> Meter_Option_Select(char z);

// The speed character Z of a speed-table index: index + 45, so that 3..9
// (300..19,200 bit/s) give "0".."6". Other indexes have no character of
// their own; the sum is what is sent all the same.
char Meter_Z_For_Baud_Index(uint8_t baud_index);
bool Meter_Baud_Index_Has_Z(uint8_t baud_index);

// The speed character Z of an identification, or nullopt when it is not
// one: 7..25 bytes, "/" first, not "?" second (an echo of the sign-on),
// CR LF last.
std::optional<char> Check_Meter_Identification(std::span<const uint8_t> ident);

// XOR of the bytes given.
uint8_t Meter_Bcc(std::span<const uint8_t> bytes);

// The check of a data block taken piece by piece as it comes, so that a
// block longer than the receive area is still known whole or not: STX
// first, "!" CR LF ETX BCC last, and a BCC over the bytes after the STX up
// to the ETX (or, as some meters compute it, from the STX on).
class Meter_Block_Check {
 public:
  void Add(std::span<const uint8_t> bytes);
  bool Whole() const;
  // Bytes taken so far.
  size_t Size() const { return size_; }

 private:
  size_t size_ = 0;
  uint8_t first_ = 0;
  uint8_t xor_after_first_ = 0;     // every byte after the first, the BCC too
  std::array<uint8_t, 5> last_{};   // the last five bytes, oldest first
};

// A whole data block, as Meter_Block_Check says of it.
bool Check_Meter_Block(std::span<const uint8_t> block);

// The bytes of `block` up to the end of its last whole line (its last CR
// LF), for a block of which only a first part was kept.
std::span<const uint8_t> Meter_Whole_Lines(std::span<const uint8_t> block);

// One value line of a data block.
struct Meter_Value_Line {
  // The address code (hex digits, dots skipped): nullopt when it does not
  // fit in 32 bits, which no object address matches.
  std::optional<int32_t> Code;
  int32_t Star = 0;  // the number after "*" or "&", 0 without
  bool Has_Value = false;  // a "(" came before the line's end
  float Value = 0;
  uint16_t Quality = 0;  // 0x80: the value was cut by the line's end, or too large
};

// Every value line of a data block (as checked by Check_Meter_Block), from
// the byte after the STX until a line that begins with "!" or the end of
// the bytes given. Only the first parenthesised value of a line counts.
// A line that opens with the medium and channel of a full meter code
// ("1-0:1.8.0(...)") is addressed by what follows the ":", with the same
// rules as a line without them.
std::vector<Meter_Value_Line> Parse_Meter_Value_Lines(std::span<const uint8_t> block);

// The states of a digital-input message ("1" is 1, any other byte 0), or
// nullopt when the bytes are not one.
std::optional<std::array<uint8_t, 6>> Parse_Meter_DI_Message(std::span<const uint8_t> bytes);

}  // namespace conc
