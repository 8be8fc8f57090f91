#pragma once
// The frames of the upper-server link, both directions, and the splitter
// that cuts a received byte stream into frames.
//
// Frame: 00, L, 00, letter, letter, payload, FF; L + 4 bytes in all,
// multi-byte fields least significant byte first. The server sends at most
// 30 bytes per frame; every reply and the keep-alive are built here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "concentrator/image/process_image.h"

namespace conc {

inline constexpr size_t Server_Frame_Max = 30;
inline constexpr size_t Server_Read_Max = 10000;  // bytes taken per read event

struct TServerBytes {
  std::array<uint8_t, 24> Bytes{};
  uint8_t Length = 0;
  std::span<const uint8_t> View() const { return {Bytes.data(), Length}; }
};

// Cuts frames out of the byte stream of one link. The state survives
// between reads, so a frame may come in pieces.
//
// A length byte that would make the frame longer than 30 bytes is refused
// at once (with on_error), and the search for a frame start goes on with
// the byte after it: the frames that follow in the same read are kept.
// A frame whose last byte is not FF is dropped without a word.
class ServerFrameSplitter {
 public:
  using Frame_Handler = std::function<void(std::span<const uint8_t>)>;
  using Error_Handler = std::function<void()>;

  // Handles at most Server_Read_Max bytes of one read; returns the number
  // taken.
  size_t Feed(std::span<const uint8_t> bytes, const Frame_Handler& on_frame, const Error_Handler& on_error);
  void Reset() { collected_ = 0; expected_ = 0; }
  size_t Collected() const { return collected_; }

 private:
  std::array<uint8_t, Server_Frame_Max> frame_{};
  size_t collected_ = 0;
  size_t expected_ = 0;
};

// One request as the server sent it: the letters and the fields at their
// fixed places. A field the frame is too short for is absent.
struct TServerRequest {
  char Class = 0;  // byte 3
  char Kind = 0;   // byte 4
  std::optional<int32_t> Object_Id;     // bytes 5..8
  std::optional<uint16_t> Value16;      // bytes 9..10
  std::optional<uint8_t> Value_Low;     // byte 9
  std::optional<uint8_t> Value_High;    // byte 10
  std::optional<float> Value_Float;     // bytes 9..12
  std::optional<uint16_t> Lamp_Flags;   // bytes 11..12
  std::optional<uint16_t> Limit_Flags;  // bytes 13..14
};

// Decodes a frame the splitter handed over; nullopt when it has no letters.
std::optional<TServerRequest> Decode_Server_Request(std::span<const uint8_t> frame);

// 00 02 00 'z' N FF, N the low byte of the concentrator number.
TServerBytes Keep_Alive_Frame(int32_t concentrator_number);

// The replies. time: seconds x 1000 in Msec, minute, hour, day, month,
// year % 100.
TServerBytes Reply_Analog(int32_t address, float value, uint16_t status, const TTimeTag& time);
TServerBytes Reply_Digital(int32_t address, int16_t value, uint16_t status, const TTimeTag& time);
TServerBytes Reply_Control_Confirm(int32_t address, uint8_t command_value, const TTimeTag& time);
// length 16, 22 or 24; code 'x' (refused) or '-' (no value yet).
TServerBytes Reply_Short(size_t length, char letter, char code, int32_t address);
// 22 bytes: both letters, the request's bytes 9 and 10, the code.
TServerBytes Reply_Long(char letter1, char letter2, int32_t address, uint8_t byte9, uint8_t byte10, uint16_t code);
TServerBytes Reply_Board();  // 00 02 00 'S' '5' FF

inline constexpr char Reply_Refused = 'x';
inline constexpr char Reply_No_Value = '-';
inline constexpr uint16_t Reply_Reserved_Code = 512;

}  // namespace conc
