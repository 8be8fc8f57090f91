#pragma once
// Small conversions used all over the concentrator and the legacy
// configurators: hex and BCD bytes, digit strings, padded dates.

#include <istream>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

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
std::string SystemTime_To_Text(const TSystemTime& t);
int32_t DateTime_To_Seconds(TDateTime t);
TDateTime Seconds_To_DateTime(int32_t s);

// The whole-number conversion of the settings and side files: optional
// sign, then decimal digits or '$' (or "0x") and hexadecimal digits.
// Anything else, or a number beyond 32 bits, gives nullopt.
std::optional<int32_t> Str_To_Int(std::string_view text);

// The next line of a text file without its line end (CR LF or LF).
bool Read_Text_Line(std::istream& in, std::string& line);

}  // namespace platform
