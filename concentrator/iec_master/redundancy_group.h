#pragma once
// The members of a redundant group of IEC 104 channels (every member's
// Partner names the group's first channel): exactly one works, the others
// stay connected and wait. The role is decided under the group's own lock,
// both when a member connects and when a failure hands the work to a
// partner, so that two members deciding at once never both wait (nothing
// would be polled) or both work.

#include <cstdint>

namespace conc {

// A member just connected: it works when no other in-use member of its
// group works, else it waits (Standby 1).
void Take_Group_Role(uint8_t channel);

// The member `home` failed: the first other in-use member of the group
// (channels 1..100) works from now on and `home` waits. The partner's
// channel; 0 when the group has none, or when `home` already waits.
uint8_t Hand_Work_To_Partner(uint8_t home);

}  // namespace conc
