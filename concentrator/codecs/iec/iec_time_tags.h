#pragma once
// The time tags of IEC 60870-5 information elements: CP56Time2a (the whole
// date), the short tags that carry part of it (CP24Time2a: milliseconds
// and minute; IEC 60870-5-103's CP32Time2a: up to the hour), and the CP56
// form of the local clock that the clock synchronisation sends.
//
// A short tag is completed from the time it arrived: it names the last
// such minute (hour) before its arrival, since a station sends what it
// recorded, not what it will. A station's clock that runs a few seconds
// ahead of ours still dates an event of an hour's (day's) first seconds
// to that hour (day): the completion may lie up to Short_Tag_Lead_Ms after
// the arrival.

#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/codecs/iec/time_tag.h"
#include "platform/clock.h"

namespace conc {

inline constexpr size_t Cp24_Length = 3;
inline constexpr size_t Cp32_Length = 4;
inline constexpr size_t Cp56_Length = 7;
inline constexpr int64_t Short_Tag_Lead_Ms = 5000;

// CP56Time2a: milliseconds, minute (6 bits, bit 7 invalid), hour (5 bits,
// bit 7 summer time), day of month (5 bits; the day of week above it is
// dropped), month (4 bits), year (7 bits). Source Invalid when the invalid
// bit is set, else Device.
TTimeTag Read_Cp56_Time(std::span<const uint8_t, Cp56_Length> bytes);

// CP24Time2a: milliseconds and minute from the element; the hour, date and
// summer time that put it at or just before `received`, the local time it
// arrived. Source Invalid when the invalid bit is set, Doubtful when the
// minute or the milliseconds are no time.
TTimeTag Read_Cp24_Time(std::span<const uint8_t, Cp24_Length> bytes, const platform::TSystemTime& received);

// CP32Time2a: milliseconds, minute (bit 7 invalid) and hour (bit 7 summer
// time) from the element; the date that puts it at or just before
// `received`. Source as for CP24, Doubtful for an hour that is no hour.
TTimeTag Read_Cp32_Time(std::span<const uint8_t, Cp32_Length> bytes, const platform::TSystemTime& received);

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
