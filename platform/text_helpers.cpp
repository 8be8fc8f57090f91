/*
 * Stateless conversions between bytes, digit strings, dates and text. The number parsers differ in
 * what they do with bad input: Digits_To_Int skips it, Parse_Int stops at it and wraps at 16 bits,
 * and Str_To_Int leaves it to Parse_Int32. The date text is built from the padding helpers, which
 * cut as well as pad.
 */
#include "platform/text_helpers.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/number_text.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string Byte_To_Hex(uint8_t b) { return {kHex[b >> 4], kHex[b & 0x0F]}; }

std::string Byte_To_Hex_Str(uint8_t b) { return Byte_To_Hex(b); }

// Tens go to the high nibble: 45 gives 4 * 16 + 5 = 0x45. Only 0 to 99 gives two decimal digits;
// 100 gives 0xA0.
uint8_t Byte_To_BCD(uint8_t b) { return static_cast<uint8_t>((b / 10) * 16 + b % 10); }

uint8_t BCD_To_Byte(uint8_t b) { return static_cast<uint8_t>((b / 16) * 10 + b % 16); }

// A nibble above 9 does not become a letter: 0x4A gives "4:".
std::string BCD_To_Text(uint8_t b) {
  return {static_cast<char>(0x30 + (b >> 4)), static_cast<char>(0x30 + (b & 0x0F))};
}

void Clear_Buffer(void* buffer, size_t n) { std::memset(buffer, 0, n); }

void Fill_Buffer(void* buffer, size_t n, uint8_t b) { std::memset(buffer, b, n); }

std::string Remove_Spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::optional<int32_t> Digits_To_Int(std::string_view text) {
  int64_t v = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v is at most 2147483647 before the next multiplication and the
    // 64-bit value cannot overflow.
    if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return any ? static_cast<int32_t>(v) : 0;
}

int16_t Parse_Int(std::string_view text) {
  if (text.empty()) return 0;
  int sign = 1;
  size_t i = 0;
  if (text[0] == '-') {
    sign = -1;
    i = 1;
  }
  uint16_t v = 0;  // 16-bit arithmetic: larger numbers wrap
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = static_cast<uint16_t>(v * 10 + (text[i] - '0'));
  // The negation is also done in 16 bits: "-1" goes through 65535 to -1, and "40000" comes out as
  // -25536.
  return static_cast<int16_t>(sign < 0 ? static_cast<uint16_t>(-v) : v);
}

std::string Zero_Pad_2(std::string_view text) {
  if (text.empty()) return "00";
  if (text.size() == 1) return "0" + std::string(text);
  // Longer text keeps its last two characters, so "123" gives "23".
  return std::string(text.substr(text.size() - 2));
}

std::string Zero_Pad_4(std::string_view text) {
  if (text.size() >= 4) return std::string(text.substr(text.size() - 4));
  return std::string(4 - text.size(), '0') + std::string(text);
}

std::string SystemTime_To_Text(const TSystemTime& t) {
  return Zero_Pad_4(std::to_string(t.Year)) + Zero_Pad_2(std::to_string(t.Month)) +
         Zero_Pad_2(std::to_string(t.Day));
}

// For example, 25570.5 is 1.5 days past the base and gives 129600.
int32_t DateTime_To_Seconds(TDateTime t) {
  // Halves round to even, as the system's Round does. Dates outside the
  // 32-bit second range (1901..2038) give the nearest end of that range, a
  // value that is not a number gives 0: a bad date-time from a file must
  // not become an undefined conversion.
  const double s = std::nearbyint((t - 25569.0) * 86400.0);
  if (std::isnan(s)) return 0;
  if (s <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (s >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(s);
}

TDateTime Seconds_To_DateTime(int32_t s) { return s / 86400.0 + 25569.0; }

std::optional<int32_t> Str_To_Int(std::string_view text) { return Parse_Int32(text); }

bool Read_Text_Line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  // Only one CR is removed. A last line without a line end is still returned, as getline fails
  // only when it extracts nothing.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace platform
