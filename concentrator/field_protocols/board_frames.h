#pragma once
// The frames of the display boards, both directions, apart from the
// threads that send them: the 4-byte lamp frames of the mimic boards with
// the frame sequences of a lamp command, the texts, colours and commands
// of the numeric display boards cut from their 25-byte template, the
// numeric boards' answers, and the text a value or the time is shown as.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace conc {

// ------------------------------------------------------------ mimic board

// A mimic board acknowledges every frame with this one byte.
inline constexpr uint8_t Mimic_Ack = 0x55;
// The broadcast that makes the boards resend every lamp.
inline constexpr uint8_t Mimic_Full_Refresh_Command = 0x70;

// [board - 1, command, output byte, 8-bit sum of the three].
using Mimic_Frame = std::array<uint8_t, 4>;
Mimic_Frame Mimic_Board_Frame(uint8_t board, uint8_t command, uint8_t output_byte);

// The frames of one lamp command in the order they are sent.
struct Mimic_Sequence {
  std::array<Mimic_Frame, 4> Frames{};
  uint8_t Count = 0;  // 0: the code is no lamp command, nothing is sent
};

// The frames of lamp command `code` (the object's last board command) for
// output 1..256 of board 1..32. In single mode one frame drives output - 1.
// In double mode the object drives two outputs, output - 1 and output
// (so 1..255): up to four frames, the 0x64 copies first.
Mimic_Sequence Mimic_Command_Frames(uint8_t code, uint8_t board, uint16_t output, bool double_mode);

// Whether an output can be written into a frame: 1..256, in double mode
// 1..255, whose frame also carries the output itself.
bool Mimic_Output_Fits(int32_t output, bool double_mode);

// ------------------------------------------------------- numeric boards

inline constexpr size_t Display_Template_Size = 25;

// A frame cut from the template: 0x07, "VOVAZIRA ", the tens and units
// of the board number as values 0..9, a 6-byte keyword, 6 data bytes; only
// the first Length bytes are sent.
struct Display_Frame {
  std::array<uint8_t, Display_Template_Size> Bytes{};
  size_t Length = 0;
  std::span<const uint8_t> Sent() const { return std::span<const uint8_t>(Bytes.data(), Length); }
};

// The board numbers the two digits can carry.
inline constexpr int Display_Board_Max = 99;

// "TEXT  " and up to 6 characters (a shorter text leaves zero bytes): 24.
Display_Frame Display_Text_Frame(uint8_t board, std::string_view text);
// "COL   " and the 24-bit colour, high byte first: 21.
Display_Frame Display_Colour_Frame(uint8_t board, uint32_t colour);
// "BRIGH " and the brightness 1..99: 19.
Display_Frame Display_Brightness_Frame(uint8_t board, uint8_t brightness);
// "ON": 14. "OFF": 15.
Display_Frame Display_On_Frame(uint8_t board);
Display_Frame Display_Off_Frame(uint8_t board);

// An answer is 'O' 0xFF, or 'O' 'O' 0xFF. Two bytes are read first; after
// 'O' 'O' a third follows.
enum class Display_Answer : uint8_t { Answered, Third_Byte_Follows, Not_Answered };
Display_Answer Check_Display_Answer(std::span<const uint8_t> bytes);

// What a board shows for an object's value: fixed-point with five
// significant digits and four decimals, '.' whatever the locale
// ("12.5000", "9.8765"). A value that needs more than five digits before
// the point, and one that is no number (NaN, infinite), is unprintable:
// " E   E". Only the first six characters reach the board.
inline constexpr std::string_view Display_Unprintable = " E   E";
inline constexpr std::string_view Display_Invalid = "-----";
std::string Display_Value_Text(double value, bool& unprintable);

// The clock board's text: "HH-MM.".
std::string Display_Clock_Text(uint16_t hour, uint16_t minute);

// The colour of a value by the object's last board command (1 normal, 3
// alarm, 5 critical, + 0x10 invalid; bit 0 may be set): ok_color,
// alarm_color, critical_color, error_color, error_alarm_color, else
// impossible_color; 24 bits.
uint32_t Display_Colour(uint8_t last_board_command);

}  // namespace conc
