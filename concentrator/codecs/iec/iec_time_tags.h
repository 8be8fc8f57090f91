#pragma once
// The time tags of IEC 60870-5-101 information elements: CP24Time2a
// (milliseconds and minute; the controller's last known date completes it)
// and CP56Time2a (the whole date), and the CP56 form of the local clock that
// the clock synchronisation sends.

#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/codecs/iec/time_tag.h"
#include "platform/clock.h"

namespace conc {

inline constexpr size_t Cp24_Length = 3;
inline constexpr size_t Cp56_Length = 7;

// A controller's last known clock: completes time tags that carry no date.
struct TRtuDate {
  uint16_t Msec = 0;  // milliseconds of the minute
  uint8_t Minute = 0;
  uint8_t Hour = 0;
  uint8_t Day = 0;
  uint8_t Month = 0;
  uint8_t Year = 0;  // modulo 100
};

// CP56Time2a: milliseconds, minute (6 bits, bit 7 invalid), hour (5 bits),
// day of month (5 bits; the day of week above it is dropped), month (4
// bits), year (7 bits). Source 1 when the invalid bit is set, else 0.
TTimeTag Read_Cp56_Time(std::span<const uint8_t, Cp56_Length> bytes);

// CP24Time2a: milliseconds and minute from the element, hour and date from
// the controller's clock; source 1 when the invalid bit is set or when that
// clock's hour, day or month is not the local one.
TTimeTag Read_Cp24_Time(std::span<const uint8_t, Cp24_Length> bytes, const TRtuDate& rtu,
                        const platform::TSystemTime& local);

// The controller clock carried by a CP56 time (the clock messages).
TRtuDate Rtu_Date_From_Cp56(std::span<const uint8_t, Cp56_Length> bytes);

// The controller clock's date and hour set from the local time.
void Set_Rtu_Date_From_Local(TRtuDate& rtu, const platform::TSystemTime& local);

// The local time a station's clock message stands for, the century taken
// from `local`; none when the station marks its time invalid or the time
// is no calendar time (a clock set from it would be wrong).
std::optional<platform::TSystemTime> Local_Time_From_Cp56(std::span<const uint8_t, Cp56_Length> bytes,
                                                          const platform::TSystemTime& local);

// The local time as CP56Time2a: day of week in bits 5..7 of the day octet,
// Monday 1 .. Sunday 7.
void Write_Cp56_Time(const platform::TSystemTime& t, std::span<uint8_t, Cp56_Length> out);

}  // namespace conc
