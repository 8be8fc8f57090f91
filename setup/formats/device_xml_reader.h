#pragma once
// Value texts of the device XML as the reader takes them back.

#include <cstdint>
#include <optional>
#include <string_view>

namespace setup {

// A time of day as milliseconds after midnight, read by a format such as
// "hh:nn:ss.zzz": format and text are split at every ':' and '.', and when
// both give the same number of parts each format part "hh"/"h", "nn"/"n",
// "ss"/"s", "zzz"/"z" takes the hours, minutes, seconds or milliseconds
// of the text part at its place (a part that is no number counts 0).
// `fallback` when the counts differ or the parts make no time of day.
int64_t ParseTimeOfDay(std::string_view format, std::string_view text, int64_t fallback);

// A decimal as written with the point; a comma in its place (the first
// one) reads the same. No value for anything else, "nan", "inf", hex and
// exponents included.
std::optional<double> ParseXmlDecimal(std::string_view text);

}  // namespace setup
