/*
 * Reads integers and decimal numbers from text, and writes floating-point values as text with a
 * chosen precision and separator. The readers accept a text only when every character of it was
 * used, and answer nullopt otherwise. Parse_Decimal first rebuilds the text in the form from_chars
 * takes. Format_General lets snprintf do the rounding, then hands the digits and their exponent to
 * Format_General_Digits, which only lays them out.
 */
#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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
  // Refuses an empty text, and one that ends after its sign or hex prefix, such as "-" or "$".
  if (i >= text.size()) return std::nullopt;
  // Decimal numbers must fit the sign; hexadecimal ones may use all 32 bits.
  const int64_t limit = hex ? int64_t{0xFFFFFFFF} : int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const int d = Digit_Value(text[i], hex);
    if (d < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + d;
    // Checked after each digit, so v never exceeds 16 times the limit plus 15 and cannot overflow
    // its 64 bits.
    if (v > limit) return std::nullopt;
  }
  // The 32 bits are taken as a signed pattern: "$FFFFFFFF" gives -1, and a minus before it then
  // gives 1.
  if (hex) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int32_t>(negative ? -v : v);
}

template <class T>
std::optional<T> Parse_Decimal(std::string_view text, std::string_view separators, bool signed_text, bool exponent) {
  // Checked here, so that from_chars sees only digits, one '.' and the
  // exponent: it would otherwise stop early at a second separator and call
  // that a number.
  std::string plain;
  plain.reserve(text.size());
  size_t i = 0;
  if (signed_text && i < text.size() && (text[i] == '-' || text[i] == '+')) {
    // A "+" is dropped, because from_chars does not accept one in front of a number.
    if (text[i] == '-') plain.push_back('-');
    ++i;
  }
  bool separator_seen = false, digit_seen = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit_seen = true;
      plain.push_back(c);
    } else if (!separator_seen && separators.find(c) != std::string_view::npos) {
      separator_seen = true;
      plain.push_back('.');
    } else {
      break;
    }
  }
  // Digits on one side of the separator are enough: "5." and ".5" pass, a lone separator does not.
  if (!digit_seen) return std::nullopt;
  if (exponent && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    plain.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) plain.push_back(text[i++]);
    bool exponent_digit_seen = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent_digit_seen = true;
      plain.push_back(text[i]);
    }
    if (!exponent_digit_seen) return std::nullopt;
  }
  // Catches what stopped the loops above: a second separator, a blank, or an "e" when exponents
  // are not allowed.
  if (i != text.size()) return std::nullopt;
  T value{};
  const auto format = exponent ? std::chars_format::general : std::chars_format::fixed;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value, format);
  // A value out of the range of T is refused here, not turned into infinity.
  if (error != std::errc{} || end != plain.data() + plain.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

template std::optional<float> Parse_Decimal<float>(std::string_view, std::string_view, bool, bool);
template std::optional<double> Parse_Decimal<double>(std::string_view, std::string_view, bool, bool);

// The digits stand for d.ddd times ten to the exponent, already rounded by the caller; trailing
// zeros are dropped first.
std::string Format_General_Digits(bool negative, std::string_view digits, int exponent, int precision,
                                  char separator) {
  while (digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);
  if (digits.empty() || digits == "0") return "0";
  std::string out = negative ? "-" : "";
  // With precision 6, the digits 123457 and exponent 6 give "1.23457E6"; with exponent 5 they
  // would be written plainly as "123457".
  if (exponent < -4 || exponent >= precision) {
    out += digits[0];
    if (digits.size() > 1) {
      out += separator;
      out.append(digits.substr(1));
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    out += '0';
    out += separator;
    // Digits 123 with exponent -3 need two zeros after the separator: "0.00123".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
    return out;
  }
  // Counts the digits before the separator. Digits 12 with exponent 3 make four, so two zeros are
  // added: "1200".
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out.append(digits);
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits.substr(0, whole));
    out += separator;
    out.append(digits.substr(whole));
  }
  return out;
}

std::string Format_General(long double value, int precision, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also catches negative zero, which is written without its sign.
  if (value == 0) return "0";
  precision = std::clamp(precision, 1, 18);
  // The digits rounded to the precision, with their decimal exponent:
  // "d.ddde+x".
  char buffer[64];
  // Rounding comes before the exponent is read, as it can raise it: 9.99 at precision 2 prints
  // "1.0e+01", which ends as "10". The sign is kept out and passed on separately.
  std::snprintf(buffer, sizeof buffer, "%.*Le", precision - 1, std::fabs(value));
  const std::string_view text(buffer);
  const size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  return Format_General_Digits(value < 0, digits, std::atoi(buffer + e_at + 1), precision, separator);
}

}  // namespace platform
