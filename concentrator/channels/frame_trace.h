#pragma once
// The frame trace: one line per frame sent or received, switched on per
// controller by the comment "LLL", written to Comm_log.txt while the
// communication trace is on and shown in the main window's trace view.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace conc {

// "h:m:s.ms -> 10 49 05 4E 16 " for a sent frame ('S'), " <- " for any
// other direction; numbers of the time without leading zeros.
std::string Format_Trace_Line(const platform::TSystemTime& t, std::span<const uint8_t> data, char direction);

// Frames of a controller are traced only when its comment is exactly "LLL".
bool Trace_Wanted(std::string_view controller_comment);

}  // namespace conc
