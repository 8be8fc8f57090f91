#pragma once
// Test texts in the encodings files come in, made from one UTF-16 literal
// (characters of the Basic Multilingual Plane): UTF-8, UTF-16 in either
// byte order with or without its byte-order mark, and ISO-8859-1 (every
// character below U+0100).

#include <string>
#include <string_view>

namespace testing_support {

inline std::string Utf16_Bytes(std::u16string_view text, bool big_endian, bool mark) {
  std::string bytes;
  if (mark) bytes += big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

inline std::string Latin1_Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) bytes += static_cast<char>(unit);
  return bytes;
}

inline std::string Utf8_Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      bytes += static_cast<char>(unit);
    } else if (unit < 0x800) {
      bytes += static_cast<char>(0xC0 | (unit >> 6));
      bytes += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      bytes += static_cast<char>(0xE0 | (unit >> 12));
      bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return bytes;
}

}  // namespace testing_support
