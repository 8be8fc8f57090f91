#pragma once
// Whole numbers as the settings files, setup files and dialogs write them.
// Both the concentrator and the configurator read them with one routine;
// only which spellings are accepted differs, and that is a parameter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Which spellings of a whole number a reader accepts beyond the common
// ones: an optional sign, then decimal digits, or hexadecimal digits after
// "$" or "0x" (either letter case).
struct Int_Text_Rule {
  bool leading_blanks = false;  // blanks (' ') before the sign: " 5"
  bool bare_x_hex = false;      // "x1F" as well as "$1F" and "0x1F"
};

// The configurator's rule: leading blanks and a bare "x" are accepted.
inline constexpr Int_Text_Rule Configurator_Int_Rule{true, true};

// The value of the text, or nullopt when anything follows the digits, no
// digit is there, or the number does not fit 32 bits. A decimal number
// must fit the signed range; a hexadecimal one may use all 32 bits
// ("$FFFFFFFF" is -1), as the files have always written masks.
std::optional<int32_t> Parse_Int32(std::string_view text, Int_Text_Rule rule = {});

// A decimal fraction as typed: digits with at most one decimal separator,
// which is any one character of `separators` ("," and "." both, or the
// program's own alone), and at least one digit; with `signed_text` an
// optional "+" or "-" in front; with `exponent` an optional "E" or "e",
// an optional sign and digits after it. No blanks, no thousands
// separators: a dialog that takes only the program's separator refuses
// "1,000" under a '.' program instead of reading 1. The value is rounded
// once, straight to T (float or double); nullopt when the text is no such
// number or its value does not fit T (too large, or too small to be told
// from zero), never an infinity.
template <class T>
std::optional<T> Parse_Decimal(std::string_view text, std::string_view separators, bool signed_text = false,
                               bool exponent = false);

extern template std::optional<float> Parse_Decimal<float>(std::string_view, std::string_view, bool, bool);
extern template std::optional<double> Parse_Decimal<double>(std::string_view, std::string_view, bool, bool);

// A number in general format, as the configurators have always shown
// values: at most `precision` significant digits without trailing zeros;
// fixed notation when the decimal exponent lies in -4 .. precision - 1
// ("1234.57", "0.0001"), else a mantissa, "E", an optional "-" and the
// exponent without leading zeros ("1E-5", "1.00000002004088E20").
// `separator` is the decimal separator written. Infinities and NaN are
// written "INF", "-INF" and "NAN".
std::string Format_General(long double value, int precision, char separator);
// The same layout for a number already given as its significant digits
// (the first one not 0) and the decimal exponent of the first digit:
// for those who know the digits exactly and need no rounding.
std::string Format_General_Digits(bool negative, std::string_view digits, int exponent, int precision,
                                  char separator);

}  // namespace platform
