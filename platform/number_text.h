#pragma once
// Whole numbers as the settings files, setup files and dialogs write them.
// Both the concentrator and the configurator read them with one routine;
// only which spellings are accepted differs, and that is a parameter.

#include <cstdint>
#include <optional>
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

}  // namespace platform
