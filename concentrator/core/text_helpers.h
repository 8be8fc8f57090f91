#pragma once
// Small conversions used all over the concentrator and the legacy
// configurators, and the two shared tables of texts.

#include <array>
#include <istream>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace conc {

// Operator and configurator texts 1..29 (element 0 unused); the captions
// file may replace them at start-up.
extern std::array<std::string, 30> Message_Texts;
// Restores the built-in texts.
void Reset_Message_Texts();

// The modem commands sent when a modem port is opened, in order.
extern const std::array<std::string_view, 12> Gsm_Init_Commands;

std::string Byte_To_Hex(uint8_t b);
std::string Byte_To_Hex_Str(uint8_t b);
uint8_t Byte_To_BCD(uint8_t b);
uint8_t BCD_To_Byte(uint8_t b);
std::string BCD_To_Text(uint8_t b);
void Clear_Buffer(void* buffer, size_t n);
void Fill_Buffer(void* buffer, size_t n, uint8_t b);
std::string Remove_Spaces(std::string_view text);
// Every non-digit removed; empty gives 0. A digit string too long for
// 32 bits gives nullopt (the caller decides what that means).
std::optional<int32_t> Digits_To_Int(std::string_view text);
// Leading '-', then digits up to the first non-digit; 16-bit, wrapping.
int16_t Parse_Int(std::string_view text);
std::string Zero_Pad_2(std::string_view text);
std::string Zero_Pad_4(std::string_view text);
// YYYYMMDD: the name of the day event files and the event export.
std::string SystemTime_To_Text(const platform::TSystemTime& t);
int32_t DateTime_To_Seconds(platform::TDateTime t);
platform::TDateTime Seconds_To_DateTime(int32_t s);
// 186 (Baltic) when the setting charset is "baltic_charset", else 1.
uint8_t Get_Font_Charset();

// The whole-number conversion of the settings and side files: optional
// sign, then decimal digits or '$' (or "0x") and hexadecimal digits.
// Anything else, or a number beyond 32 bits, gives nullopt.
std::optional<int32_t> Str_To_Int(std::string_view text);

// Characters of code 32 or lower removed at both ends.
std::string_view Trim(std::string_view text);
// A to Z lowered; other characters kept.
std::string Lower_Case(std::string_view text);

// The next line of a text file without its line end (CR LF or LF).
bool Read_Text_Line(std::istream& in, std::string& line);

}  // namespace conc
