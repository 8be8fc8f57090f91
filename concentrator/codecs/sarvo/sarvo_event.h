#pragma once
// The Sarvo event record: what a Sarvo station answers to an event request,
// what the slave hands to a control centre, and the record layout of the
// day event files. It lives with the Sarvo codec, its lowest user, so that
// the codec stands on the platform alone.

#include <cstdint>

namespace conc {

// A Sarvo event: also the record layout of the day event files.
struct TSarvoEventRec {
  uint8_t Code = 255;  // 255: empty entry
  uint8_t Year = 255;  // BCD, year modulo 100
  uint8_t Month = 255;
  uint8_t Day = 255;
  uint8_t Hour = 255;
  uint8_t Minute = 255;
  uint8_t Second = 255;
  uint8_t Hundredths = 255;  // BCD
  uint8_t Ms_Digit = 255;    // BCD: last digit of the milliseconds
  uint8_t Sequence = 255;    // 0..199
  uint8_t Spare1 = 255;
  uint8_t Spare2 = 255;

  bool Empty() const { return Code == 255; }
  friend bool operator==(const TSarvoEventRec&, const TSarvoEventRec&) = default;
};
static_assert(sizeof(TSarvoEventRec) == 12);

}  // namespace conc
