#include "concentrator/iec_master/command_end_match.h"

#include <algorithm>

namespace conc {

namespace {

// Closed within its wait (a stop closed it, not the wait): it may still
// be ended as soon as any newer command.
bool Closed_Early(const Iec_Awaited_End& e, uint32_t now) { return now - e.Since < Termination_Wait_Seconds; }

}  // namespace

bool Taken_Before(const Iec_Awaited_End& a, const Iec_Awaited_End& b) {
  return static_cast<int32_t>(a.Taken - b.Taken) < 0;
}

bool End_Fits(const Iec_Awaited_End& command, const Iec_Station_End& end) {
  const std::span<const uint8_t> element = command.Element.View();
  return command.Type != 0 && command.Type == end.Type && static_cast<uint32_t>(command.Address) == end.Address &&
         std::ranges::equal(element, end.Element);
}

Iec_End_Place Find_End_Place(Iec_Controller_State& s, const Iec_Station_End& end, uint32_t now) {
  Iec_End_Place first;  // the oldest open or early closed command that fits
  Iec_End_Place late;   // the oldest command closed by its wait that fits
  const auto look = [&](std::span<Iec_Awaited_End> places, bool closed) {
    for (Iec_Awaited_End& e : places) {
      if (!End_Fits(e, end)) continue;
      Iec_End_Place& best = closed && !Closed_Early(e, now) ? late : first;
      if (!best.Place || Taken_Before(e, *best.Place)) best = {&e, closed};
    }
  };
  look(s.Awaited_Ends, false);
  look(s.Owed_Ends, true);
  return first.Place ? first : late;
}

}  // namespace conc
