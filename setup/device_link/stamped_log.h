#pragma once
// The stamped logs of the SSH and firmware windows: every line of one
// call gets the same stamp, "yyyy.dd.mm hh:nn:ss" (year, day, month) for
// the first line of the log and the first after the hour of day changed,
// else "hh:nn:ss".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace setup {

// The lines of a text; a text ending with a line break leaves no empty
// last line.
std::vector<std::string> SplitLogLines(std::string_view text);

// The stamp for a call at `now`; `last` is the time of the last full
// stamp, updated when this one is full.
std::string NextLogStamp(const platform::TSystemTime& now, bool log_empty,
                         std::optional<platform::TSystemTime>& last);

}  // namespace setup
