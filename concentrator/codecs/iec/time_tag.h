#pragma once
// The time tag every stored value carries: the IEC codecs read it from and
// write it to CP24/CP56 elements, the image keeps one per value slot and
// hour marker. It lives with the codecs, its lowest user, so that they stand
// on the platform alone.

#include <cstdint>

#include "platform/clock.h"

namespace conc {

// Time tag of a value slot or an hour marker: the local time as the device
// (or this concentrator's clock) gave it, whole.
struct TTimeTag {
  uint16_t Msec = 0;   // milliseconds within the minute (seconds x 1000 + ms)
  uint8_t Minute = 0;  // bit 7 set: invalid time
  uint8_t Hour = 0;
  uint8_t Day = 0;
  uint8_t Month = 0;
  uint8_t Year = 0;    // year modulo 100
  uint8_t Source = 0;  // Time_Source_*
  // The clock ran on summer time (the SU bit): in the autumn's repeated
  // hour it tells the first pass from the second.
  bool Summer_Time = false;

  friend bool operator==(const TTimeTag&, const TTimeTag&) = default;
};

// The full year of a tag's two-digit year: the one nearest `near_year`
// (the local clock's), so that 99 read in 2100 is 2099, not 2199.
inline int Tag_Full_Year(const TTimeTag& t, int near_year) { return platform::Full_Year_Nearest(t.Year, near_year); }

inline constexpr uint8_t Time_Source_Device = 0;
// A device time not vouched for here: a date taken from an older clock
// message, a time out of range, a change whose queueing overtook a reader.
inline constexpr uint8_t Time_Source_Doubtful = 1;
inline constexpr uint8_t Time_Source_Local = 2;
// A device time its device marked invalid (the IV bit of CP24/CP56).
inline constexpr uint8_t Time_Source_Invalid = 3;

// Neither a good device time nor the local clock.
inline bool Time_Untrusted(const TTimeTag& t) {
  return t.Source == Time_Source_Doubtful || t.Source == Time_Source_Invalid;
}
// Casts doubt on a tag; a device's own invalid mark stays what it is.
inline void Doubt_Time(TTimeTag& t) {
  if (t.Source != Time_Source_Invalid) t.Source = Time_Source_Doubtful;
}

}  // namespace conc
