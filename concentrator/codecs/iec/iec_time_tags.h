#pragma once
// The time tags of IEC 60870-5 information elements: CP56Time2a (the whole
// date), the short tags that carry part of it (CP24Time2a: milliseconds
// and minute; IEC 60870-5-103's CP32Time2a: up to the hour), and the CP56
// form of the local clock that the clock synchronisation sends.
//
// A short tag is completed from the time it arrived: it takes the hour
// (CP24) or date (CP32) that puts it nearest its arrival within a window
// of Short_Tag_Lead_Ms ahead of the arrival and the rest of the hour (day)
// behind it. A station sends what it recorded, not what it will, but its
// clock may run ahead of ours: one never set, or set rarely, gains seconds
// to minutes, and its event of an hour's (day's) first minutes is of that
// hour (day), not of the one before. A tag whose nearest reading lies
// further ahead than the lead is taken as late, the rest of the hour (day)
// behind its arrival: that is a guess (an event that late, or a station
// clock that far ahead), and the completion says so.

#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/codecs/iec/time_tag.h"
#include "platform/clock.h"

namespace conc {

inline constexpr size_t Cp24_Length = 3;
inline constexpr size_t Cp32_Length = 4;
inline constexpr size_t Cp56_Length = 7;
inline constexpr int64_t Short_Tag_Lead_Ms = 10 * 60000;

// How a short tag's completion went: within its window, or a guess (its
// nearest reading lies beyond the lead, or no reading falls in the window,
// as a relay's time of day may not on a day that changes summer time).
enum class Short_Tag_Fit : uint8_t { Within_Window, Guessed };

// CP56Time2a: milliseconds, minute (6 bits, bit 7 invalid), hour (5 bits,
// bit 7 summer time), day of month (5 bits; the day of week above it is
// dropped), month (4 bits), year (7 bits). Source Invalid when the invalid
// bit is set, else Device.
TTimeTag Read_Cp56_Time(std::span<const uint8_t, Cp56_Length> bytes);

// CP24Time2a: milliseconds and minute from the element; the hour, date and
// summer time that put it nearest `received`, the local time it arrived,
// within the window. Source Invalid when the invalid bit is set, Doubtful
// when the minute or the milliseconds are no time. `fit`, when given,
// tells whether the hour was a guess.
TTimeTag Read_Cp24_Time(std::span<const uint8_t, Cp24_Length> bytes, const platform::TSystemTime& received,
                        Short_Tag_Fit* fit = nullptr);

// CP32Time2a: milliseconds, minute (bit 7 invalid) and hour (bit 7 summer
// time) from the element; the date that puts it nearest `received` within
// the window. Source as for CP24, Doubtful for an hour that is no hour.
TTimeTag Read_Cp32_Time(std::span<const uint8_t, Cp32_Length> bytes, const platform::TSystemTime& received,
                        Short_Tag_Fit* fit = nullptr);

// The local time a station's clock message stands for, the century that
// nearest the local clock's year, its summer-time bit kept; none when the
// station marks its time invalid or the time is one no clock of the zone
// shows (a clock set from it would be wrong).
std::optional<platform::TSystemTime> Local_Time_From_Cp56(std::span<const uint8_t, Cp56_Length> bytes,
                                                          const platform::TSystemTime& local);

// The local time as CP56Time2a: day of week in bits 5..7 of the day octet,
// Monday 1 .. Sunday 7, summer time in bit 7 of the hour octet.
void Write_Cp56_Time(const platform::TSystemTime& t, std::span<uint8_t, Cp56_Length> out);

}  // namespace conc
