#pragma once
// The texts of the operator windows' cells and labels, in one form each:
// date-times as cs_log.txt writes them, numbers with the program's decimal
// separator, time tags and values as the IEC objects window shows them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "concentrator/config/field_text.h"
#include "concentrator/image/process_image.h"
#include "platform/clock.h"

namespace conc {

// The windows' date and time labels: d.m.yyyy and h:m:s, no leading zeros.
std::string Date_Label_Text(const platform::TSystemTime& t);
std::string Time_Label_Text(const platform::TSystemTime& t);

// An object's current value: a TIME object's seconds since 1970-01-01,
// rounded, as a date-time; every other value (and a TIME value that is no
// date-time) with 8 significant digits.
std::string Object_Value_Text(TObjectType type, double value, char decimal_separator);

// An edit mask's text as the windows read it: cut to `length` characters,
// the mask's '_' blanks deleted and blanks at both ends dropped.
std::string Edit_Mask_Text(std::string_view text, size_t length);

// A slot's time tag: d.m.yy   h:m:s.ms, every part without leading zeros
// and the minute byte as stored; "?" on both sides for a doubtful device
// time, "!" after a tag of the local clock.
std::string Time_Tag_Text(const TTimeTag& tag);

}  // namespace conc
