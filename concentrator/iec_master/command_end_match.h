#pragma once
// Which confirmed command a station's termination ends. A termination
// mirrors its command whole: its type, its object address and its element
// (the SCO or DCO with its qualifier, a set point's value and QOS), and it
// ends only a command the station confirmed before it; any other command
// open at the same object is not its command. Of several that fit, the
// station ends the oldest first (it takes its commands to one object in
// the order they were confirmed).
//
// A command closed early, while its station may still end it (at a stop),
// keeps its claim: its late end is its own and told nobody, never taken
// for a newer command's. One closed by its wait for the termination was
// given every chance: a station that ends a command that long after it
// ends it never, so a newer open command that fits comes first, and such
// a closed command takes only an end that fits no open command (told
// nobody either way). Without this a station that never ends one command
// would hand each end to the command before it, one after the other.

#include <cstdint>
#include <span>

#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

// Was `a` taken before `b`? The count of commands taken may wrap.
bool Taken_Before(const Iec_Awaited_End& a, const Iec_Awaited_End& b);

// What a station's termination names.
struct Iec_Station_End {
  uint8_t Type = 0;
  uint32_t Address = 0;
  std::span<const uint8_t> Element;
};

// Does the termination mirror this command whole: type, object address
// and every octet of its element? A free place fits nothing.
bool End_Fits(const Iec_Awaited_End& command, const Iec_Station_End& end);

// The command of a controller that a termination ends.
struct Iec_End_Place {
  Iec_Awaited_End* Place = nullptr;  // nullptr: the end fits no command
  bool Closed = false;               // the command was closed before: its end is told nobody
};

// The place, among the controller's awaited and closed commands, of the
// command this termination ends, at `now` (seconds of Failure_Tick): the
// oldest that fits among the awaited ones and those closed less than
// Termination_Wait_Seconds after their confirmation; failing that, the
// oldest that fits among those closed later.
Iec_End_Place Find_End_Place(Iec_Controller_State& s, const Iec_Station_End& end, uint32_t now);

}  // namespace conc
