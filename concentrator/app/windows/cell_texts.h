#pragma once
// The texts of the operator windows' cells and labels, in one form each:
// date-times as cs_log.txt writes them, numbers with the program's decimal
// separator, time tags and values as the IEC objects window shows them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "concentrator/core/process_image.h"
#include "platform/clock.h"

namespace conc {

// dd.mm.yyyy hh:mm:ss; the date alone when the time is exactly midnight.
std::string Date_Time_Text(platform::TDateTime t);

// The windows' date and time labels: d.m.yyyy and h:m:s, no leading zeros.
std::string Date_Label_Text(const platform::TSystemTime& t);
std::string Time_Label_Text(const platform::TSystemTime& t);

// The general number format: fixed notation with at most `digits`
// significant digits and no trailing zeros while the number has no more
// than `digits` digits before the point and is at least 0.00001 in size,
// else d.ddd "E" exponent (1.5E20, 2E-7). NAN, INF and -INF for what is
// not a number.
std::string General_Number_Text(double value, int digits, char decimal_separator);

// An object's current value: a TIME object's seconds since 1970-01-01,
// rounded, as a date-time; every other value (and a TIME value that is no
// date-time) with 8 significant digits.
std::string Object_Value_Text(TObjectType type, double value, char decimal_separator);

// A date-time typed as the grids show it: "d.m.yyyy", "d.m.yyyy h:m" or
// "d.m.yyyy h:m:s"; with time_only "h:m" or "h:m:s" (a day of 0). nullopt
// for anything else or a date that does not exist.
std::optional<platform::TDateTime> Date_Time_From_Text(std::string_view text, bool time_only = false);

// An edit mask's text as the windows read it: cut to `length` characters,
// the mask's '_' blanks deleted and blanks at both ends dropped.
std::string Edit_Mask_Text(std::string_view text, size_t length);

// A slot's time tag: d.m.yy   h:m:s.ms, every part without leading zeros
// and the minute byte as stored; "?" on both sides for a doubtful device
// time, "!" after a tag of the local clock.
std::string Time_Tag_Text(const TTimeTag& tag);

}  // namespace conc
