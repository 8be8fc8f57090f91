#pragma once
// The configurator's one conversion of integer texts: blanks before the
// number, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x"; nothing may follow, and the value must fit 32
// bits. Every unit of the setup side reads its integer texts here, so a
// setup file, a dialog and a check never disagree on what a number is.

#include <cstdint>
#include <optional>
#include <string_view>

namespace setup {

std::optional<int32_t> TryStrToInt(std::string_view text);

// The value, or `def` when the text is not an integer text.
int32_t StrToIntDef(std::string_view text, int32_t def);

}  // namespace setup
