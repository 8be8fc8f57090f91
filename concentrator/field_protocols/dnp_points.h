#pragma once
// The points of a DNP3 response that the image takes, decoded from the
// object headers the master parsed: binary inputs and double-bit inputs
// (packed, and with flags) and their events (without time, with absolute
// time, with time relative to the common time of occurrence before them),
// counters and frozen counters (unsigned, with and without flag), analog
// inputs (16 and 32 bits, float and double, with and without flag) and
// analog output states and blocks. Every other object of the answer
// (binary outputs, analog events, ...) is passed over.
//
// An outstation left at its usual default variations answers a class 0
// read with the flag-carrying forms; their flags octet becomes the point's
// quality in the bits the IEC types carry, so that the value goes up with
// the quality the outstation gave it. A double-bit input keeps its two
// bits as they are: 0 intermediate, 1 OFF, 2 ON, 3 indeterminate, which
// are the states of an IEC double point.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "concentrator/codecs/dnp3/dnp3_application.h"

namespace conc {

// Binary inputs (groups 1 and 2) and double-bit inputs (groups 3 and 4)
// count their indexes apart: point 5 of the one is not point 5 of the
// other.
enum class Dnp_Point_Kind : uint8_t { Binary_Input, Double_Bit_Input, Analog_Input, Analog_Output, Counter };

// Where an event's time came from.
enum class Dnp_Event_Time : uint8_t {
  None,            // a static point, or an event of a variation without time
  Absolute,        // its own 48-bit time
  Relative,        // relative to a synchronised common time of occurrence (group 51 variation 1)
  Unsynchronised,  // relative to a common time the outstation says is not synchronised (variation 2)
  // Relative to a common time the response did not give: its time is
  // unknown, and the event is taken at its arrival.
  Missing_Common_Time,
};

struct Dnp_Point {
  Dnp_Point_Kind Kind = Dnp_Point_Kind::Binary_Input;
  int32_t Index = 0;
  double Value = 0;      // binary inputs: 1 off, 2 on; double-bit inputs: 0 to 3
  uint16_t Quality = 0;  // Quality_Invalid, Quality_Not_Topical, Quality_Overflow
  // An event of the outstation (groups 2 and 4), in the order it sent them.
  bool Event = false;
  Dnp_Event_Time Time_From = Dnp_Event_Time::None;
  // The event's time: milliseconds since 1970-01-01 00:00 UTC, as the
  // standard has the outstation's clock count (Absolute, Relative,
  // Unsynchronised).
  std::optional<int64_t> Time_Ms{};

  friend bool operator==(const Dnp_Point&, const Dnp_Point&) = default;
};

// The bits of a DNP3 flags octet.
inline constexpr uint8_t Dnp_Flag_Online = 0x01;
inline constexpr uint8_t Dnp_Flag_Restart = 0x02;
inline constexpr uint8_t Dnp_Flag_Comm_Lost = 0x04;
inline constexpr uint8_t Dnp_Flag_Over_Range = 0x20;  // analog points only
inline constexpr uint8_t Dnp_Flag_Rollover = 0x20;    // counters only
inline constexpr uint8_t Dnp_Flag_Discontinuity = 0x40;  // counters only
inline constexpr uint8_t Dnp_Flag_State = 0x80;       // binary points only

// The quality of a point of `kind` with these flags: not ONLINE is
// invalid; RESTART (not updated since the outstation restarted) and
// COMM_LOST (its source out of contact) are not topical, for a counter
// invalid (an integrated total has no such bit); an analog OVER_RANGE
// overflows. A counter's ROLLOVER is its carry (CY) and its DISCONTINUITY
// (a count not to be compared with the one before) its adjusted bit (CA),
// the bits of an integrated total's sequence octet that say the same.
uint16_t Dnp_Flags_Quality(uint8_t flags, Dnp_Point_Kind kind);

// The points of a response, in the order of its headers (an outstation
// sends its events oldest first, ahead of the present states). A frozen counter
// whose index the same response also gave as a running counter is passed
// over: both feed the same counter object, which would otherwise take two
// values each poll.
std::vector<Dnp_Point> Decode_Dnp_Points(std::span<const dnp3::Object_Header_Entry> headers,
                                         std::span<const uint8_t> data);

}  // namespace conc
