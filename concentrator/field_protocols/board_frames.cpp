/*
 * Builds the byte frames for two kinds of display board and the texts and colours shown on them,
 * and judges the numeric boards' answers. Nothing is sent from here: callers get finished frames
 * with a count or length. Lamp commands go through a code table into a sequence of 4-byte frames,
 * while the numeric boards' frames are all cut from one template that differs in keyword, data and
 * length. Apart from the colour choice, which reads Settings, results depend on the arguments
 * alone.
 */
#include "concentrator/field_protocols/board_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"

namespace conc {

// ------------------------------------------------------------ mimic board

Mimic_Frame Mimic_Board_Frame(uint8_t board, uint8_t command, uint8_t output_byte) {
  // Boards count from 1 but travel from 0, and the sum wraps at 8 bits: board 3, command 0x62,
  // output byte 9 gives 02 62 09 6D.
  const auto b = static_cast<uint8_t>(board - 1);
  return {b, command, output_byte, static_cast<uint8_t>(b + command + output_byte)};
}

// Output 0 is refused because output - 1 would wrap to 255 and address the last lamp.
bool Mimic_Output_Fits(int32_t output, bool double_mode) { return output >= 1 && output <= (double_mode ? 255 : 256); }

namespace {

// The command bytes of a lamp command: F4 alone in single mode; in double
// mode F3 (the second output) and F4 (the first), and which of them go
// first once more as 0x64 copies.
struct Lamp_Codes {
  uint8_t Single = 0;
  uint8_t F3 = 0;
  uint8_t F4 = 0;
  bool F2_Copy_Of_F3 = false;
  bool F1_Copy_Of_F3 = false;
  bool F1_Copy_Of_F4 = false;
};

// Leaves c untouched for an unknown code. The values stand in the order of the Lamp_Codes fields,
// and copy flags left out are false.
bool Lamp_Codes_Of(uint8_t code, Lamp_Codes& c) {
  switch (code) {
    case 16: c = {0x62, 0x63, 0x63}; return true;
    case 17: c = {0x62, 0x62, 0x63, false, true, false}; return true;
    case 18: c = {0x63, 0x63, 0x62, false, false, true}; return true;
    case 19: case 51: c = {0x62, 0x62, 0x62, true, false, true}; return true;
    case 48: c = {0x60, 0x61, 0x61}; return true;
    case 49: c = {0x60, 0x62, 0x61, false, true, false}; return true;
    case 50: c = {0x61, 0x61, 0x62, false, false, true}; return true;
    case 64: case 80: case 112: c = {0x64, 0x64, 0x64}; return true;
    default: return false;
  }
}

constexpr uint8_t Copy_Command = 0x64;

}  // namespace

// An output that does not fit gives the same empty sequence as an unknown code. Code 19 for board
// 1, output 5 in double mode gives four frames: 0x64 for 5, 0x64 for 4, 0x62 for 5, 0x62 for 4.
// That fills Frames: no code sets all three copy flags, and one that did would write past the
// array.
Mimic_Sequence Mimic_Command_Frames(uint8_t code, uint8_t board, uint16_t output, bool double_mode) {
  Mimic_Sequence s;
  Lamp_Codes c;
  if (!Lamp_Codes_Of(code, c) || !Mimic_Output_Fits(output, double_mode)) return s;
  const auto first = static_cast<uint8_t>(output - 1);
  if (!double_mode) {
    s.Frames[s.Count++] = Mimic_Board_Frame(board, c.Single, first);
    return s;
  }
  const auto second = static_cast<uint8_t>(output);
  if (c.F2_Copy_Of_F3) s.Frames[s.Count++] = Mimic_Board_Frame(board, Copy_Command, second);
  if (c.F1_Copy_Of_F3) s.Frames[s.Count++] = Mimic_Board_Frame(board, Copy_Command, second);
  if (c.F1_Copy_Of_F4) s.Frames[s.Count++] = Mimic_Board_Frame(board, Copy_Command, first);
  s.Frames[s.Count++] = Mimic_Board_Frame(board, c.F3, second);
  s.Frames[s.Count++] = Mimic_Board_Frame(board, c.F4, first);
  return s;
}

// ------------------------------------------------------- numeric boards

namespace {

// The head fills bytes 1 to 9, the keyword starts at 12 and the data at 18; bytes not written stay
// zero. The board digits are plain values, not characters: board 27 gives 2 and 7. Hundreds are
// dropped, so 127 would address board 27.
Display_Frame Template(uint8_t board, std::string_view keyword, size_t length) {
  Display_Frame f;
  f.Bytes[0] = 0x07;
  constexpr std::string_view Head = "VOVAZIRA ";
  std::memcpy(&f.Bytes[1], Head.data(), Head.size());
  f.Bytes[10] = static_cast<uint8_t>((board / 10) % 10);
  f.Bytes[11] = static_cast<uint8_t>(board % 10);
  std::memcpy(&f.Bytes[12], keyword.data(), std::min<size_t>(keyword.size(), 6));
  f.Length = length;
  return f;
}

}  // namespace

Display_Frame Display_Text_Frame(uint8_t board, std::string_view text) {
  Display_Frame f = Template(board, "TEXT  ", 24);
  std::memcpy(&f.Bytes[18], text.data(), std::min<size_t>(text.size(), 6));
  return f;
}

Display_Frame Display_Colour_Frame(uint8_t board, uint32_t colour) {
  Display_Frame f = Template(board, "COL   ", 21);
  // Bits above the low 24 are dropped: 0x123456 goes out as 12 34 56.
  f.Bytes[18] = static_cast<uint8_t>(colour >> 16);
  f.Bytes[19] = static_cast<uint8_t>(colour >> 8);
  f.Bytes[20] = static_cast<uint8_t>(colour);
  return f;
}

Display_Frame Display_Brightness_Frame(uint8_t board, uint8_t brightness) {
  Display_Frame f = Template(board, "BRIGH ", 19);
  f.Bytes[18] = brightness;
  return f;
}

// These two carry no data, so the length ends right behind the unpadded keyword: 12 + 2 and 12 + 3
// bytes.
Display_Frame Display_On_Frame(uint8_t board) { return Template(board, "ON", 14); }
Display_Frame Display_Off_Frame(uint8_t board) { return Template(board, "OFF", 15); }

// Fewer than two bytes count as no answer. Third_Byte_Follows asks the caller to read one more
// byte and pass all three again, since each call judges from the first byte.
Display_Answer Check_Display_Answer(std::span<const uint8_t> bytes) {
  platform::ByteReader r(bytes);
  const auto first = r.Byte();
  const auto second = r.Byte();
  if (!first || !second || *first != 'O') return Display_Answer::Not_Answered;
  if (*second == 0xFF) return Display_Answer::Answered;
  if (*second != 'O') return Display_Answer::Not_Answered;
  const auto third = r.Byte();
  if (!third) return Display_Answer::Third_Byte_Follows;
  return *third == 0xFF ? Display_Answer::Answered : Display_Answer::Not_Answered;
}

std::string Display_Value_Text(double value, bool& unprintable) {
  unprintable = false;
  if (!std::isfinite(value)) {
    unprintable = true;
    return std::string(Display_Unprintable);
  }
  // Five significant digits first: the exponent after that rounding says
  // how many digits stand before the point.
  char buffer[64];
  // The exponent is taken after rounding because rounding can add a digit: 9.99996 becomes
  // 1.0000e+01 and is shown as 10.0000, and 99999.6 becomes 1.0000e+05 and is unprintable.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 4);
  const std::string_view scientific(buffer, static_cast<size_t>(r.ptr - buffer));
  int exponent = 0;
  const size_t e = scientific.find('e');
  if (e != std::string_view::npos) {
    const char* from = scientific.data() + e + 1;
    // from_chars does not accept a leading plus sign, though it does read a minus.
    if (*from == '+') ++from;
    std::from_chars(from, scientific.data() + scientific.size(), exponent);
  }
  if (value == 0) exponent = 0;
  if (exponent >= 5) {
    unprintable = true;
    return std::string(Display_Unprintable);
  }
  // At most four decimals, and no more than the five significant digits allow.
  const int decimals = std::min(4, 4 - exponent);
  // For 12.5 the exponent is 1, so three decimals give "12.500" and the padding below makes
  // "12.5000". The buffer suffices, as at most five digits stand before the point.
  r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, r.ptr);
  // With no decimals to_chars writes no point, so 12345.6 comes as "12346" and needs one before
  // the zeros.
  if (decimals == 0) text += '.';
  text.append(static_cast<size_t>(4 - decimals), '0');
  // A small negative value rounded to nothing is shown as nothing.
  if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

// Each position is reduced to one digit, so the text keeps its six characters for any input; 7 and
// 5 give "07-05.".
std::string Display_Clock_Text(uint16_t hour, uint16_t minute) {
  std::string t(6, ' ');
  t[0] = static_cast<char>('0' + (hour / 10) % 10);
  t[1] = static_cast<char>('0' + hour % 10);
  t[2] = '-';
  t[3] = static_cast<char>('0' + (minute / 10) % 10);
  t[4] = static_cast<char>('0' + minute % 10);
  t[5] = '.';
  return t;
}

uint32_t Display_Colour(uint8_t last_board_command) {
  // Stays in force for each code without a case below, 20 and 21 among them.
  int32_t colour = Settings.impossible_color;
  switch (last_board_command) {
    case 0: case 1: colour = Settings.ok_color; break;
    case 2: case 3: colour = Settings.alarm_color; break;
    case 4: case 5: colour = Settings.critical_color; break;
    case 16: case 17: colour = Settings.error_color; break;
    case 18: case 19: colour = Settings.error_alarm_color; break;
    default: break;
  }
  // The mask drops the top byte, so a negative setting still gives a 24-bit colour.
  return static_cast<uint32_t>(colour) & 0xFFFFFF;
}

}  // namespace conc
