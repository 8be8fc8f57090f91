#include "platform/number_text.h"

#include <limits>

namespace platform {

namespace {

int Digit_Value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int32_t> Parse_Int32(std::string_view text, Int_Text_Rule rule) {
  size_t i = 0;
  if (rule.leading_blanks)
    while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || (rule.bare_x_hex && (text[i] == 'x' || text[i] == 'X')))) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  // Decimal numbers must fit the sign; hexadecimal ones may use all 32 bits.
  const int64_t limit = hex ? int64_t{0xFFFFFFFF} : int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const int d = Digit_Value(text[i], hex);
    if (d < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + d;
    if (v > limit) return std::nullopt;
  }
  if (hex) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace platform
