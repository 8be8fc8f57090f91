#include "concentrator/iec_master/redundancy_group.h"

#include <array>
#include <mutex>

#include "concentrator/image/process_image.h"

namespace conc {

namespace {

// One lock per group, by the group's first channel.
std::array<std::mutex, Max_Channels + 1> g_group_locks;

bool Member(int channel, uint8_t group) {
  const TChannelRec& ch = Channels[static_cast<size_t>(channel)];
  return ch.In_Use && ch.Partner == group;
}

}  // namespace

void Take_Group_Role(uint8_t channel) {
  const uint8_t group = Channels[channel].Partner;
  if (group == 0) return;
  std::lock_guard lock(g_group_locks[group]);
  bool other_works = false;
  for (int c = 1; c <= Max_Channels; ++c)
    if (c != channel && Member(c, group) && Channels[static_cast<size_t>(c)].Standby.load() == 0) other_works = true;
  Channels[channel].Standby = other_works ? 1 : 0;
}

uint8_t Hand_Work_To_Partner(uint8_t home) {
  const uint8_t group = Channels[home].Partner;
  if (group == 0) return 0;
  std::lock_guard lock(g_group_locks[group]);
  // A member that already waits has no work to hand over: each of its
  // reconnect attempts would otherwise switch (and log) again.
  if (Channels[home].Standby.load() != 0) return 0;
  for (int c = 1; c <= Max_Channels; ++c) {
    if (c == home || !Member(c, group)) continue;
    Channels[static_cast<size_t>(c)].Standby = 0;
    Channels[home].Standby = 1;
    return static_cast<uint8_t>(c);
  }
  return 0;
}

}  // namespace conc
