/*
 * Turns configured controller numbers into address bytes, versions and repeat counts, and picks
 * the slot to poll next. The pick uses up the current slot's repeats first, then looks for a slot
 * whose interval has run out on the shared tick. Counts and stamps live in the slot work, so even
 * asking can change them.
 */
#include "concentrator/channels/poll_schedule.h"

#include <algorithm>

namespace conc {

void Copy_Link_Data(const TControllerRec& c, Slot_Work& s) {
  s.Link_Addr_Len = c.Link_Addr_Len;
  s.Common_Addr_Len = static_cast<uint8_t>(std::clamp<int16_t>(c.ASDU_Addr_Len, 0, 255));
  s.IOA_Len = c.IOA_Len;
  s.Link_Addr = static_cast<uint32_t>(c.Link_Addr);
  s.Common_Addr = static_cast<uint32_t>(c.ASDU_Addr);
  // Only the byte arrays use the clamped lengths: 0 still gives one byte, 4 gives three, lowest
  // byte first.
  const int link_bytes = std::clamp<int>(s.Link_Addr_Len, 1, 3);
  const int common_bytes = std::clamp<int>(s.Common_Addr_Len, 1, 3);
  s.Link_Addr_Bytes = {};
  s.Common_Addr_Bytes = {};
  for (int i = 0; i < link_bytes; ++i) s.Link_Addr_Bytes[i] = static_cast<uint8_t>(s.Link_Addr >> (8 * i));
  for (int i = 0; i < common_bytes; ++i) s.Common_Addr_Bytes[i] = static_cast<uint8_t>(s.Common_Addr >> (8 * i));
}

Controller_Options Decode_Prot_Ver(int16_t prot_ver) {
  Controller_Options o;
  int p = prot_ver;
  // 12103 gives 2103 / 1000 - 1 = 1 repeat and version 103; No_Fcb_Fcv stays 0 here.
  if (p > 10000) {
    // 10001..10999 would give a repeat of -1; no repeat is the sound reading.
    const int repeat = (p % 10000) / 1000 - 1;
    o.Repeat = static_cast<uint8_t>(std::max(repeat, 0));
    p %= 10000;
  } else if (p >= 1000) {
    o.No_Fcb_Fcv = 1;
  }
  o.Version = static_cast<int16_t>(p % 1000);
  return o;
}

uint8_t Meter_Repeat(int16_t prot_ver) {
  if (prot_ver <= 10000) return 0;
  // 10000 leaves 16 modulo 256, so 10003 gives 19 - 17 = 2 repeats.
  return static_cast<uint8_t>(prot_ver % 256 - 17);
}

uint8_t First_Used_Controller(const TChannelRec& channel) {
  for (uint8_t k = 1; k <= Max_Controllers; ++k)
    if (channel.Controllers[k].In_Use) return k;
  return 0;
}

bool Poll_Schedule::Is_Poll_Due(uint8_t slot) const {
  const auto interval = static_cast<uint32_t>(Channel.Poll_Interval);
  if (interval == 0) return true;
  Slot_Work& s = Slots[slot];
  uint32_t tick = Poll_Tick.load();
  if (s.Hold_Stamp > tick) {
    // The tick was restarted under the stamp: begin again from its base.
    tick = 100'000;
    Poll_Tick.store(tick);
    // Makes the difference below exactly the interval, so the slot is due at once.
    s.Hold_Stamp = tick - interval;
  }
  return tick - s.Hold_Stamp >= interval;
}

bool Poll_Schedule::Skip_Count_Down(uint8_t current) {
  if (current < 1 || current > Max_Controllers) return false;
  Slot_Work& s = Slots[current];
  if (Meter) {
    const int16_t pv = Channel.Controllers[current].Prot_Ver;
    if (pv <= 10000) return false;
    if (s.Repeat_Count > 0) {
      --s.Repeat_Count;
      return true;
    }
    s.Repeat_Count = Meter_Repeat(pv);
    return false;
  }
  if (s.Repeat_Reload == 0) return false;
  if (s.Repeat_Count > 0) {
    --s.Repeat_Count;
    return true;
  }
  // Reloaded as the turn passes on, ready for this slot's next turn.
  s.Repeat_Count = s.Repeat_Reload;
  return false;
}

uint8_t Poll_Schedule::Next_Controller_To_Poll(uint8_t current) {
  if (current > Max_Controllers) current = 0;
  // A repeat skips the interval check, and each call uses one up.
  if (current != 0 && Skip_Count_Down(current)) return current;
  for (uint8_t k = current + 1; k <= Max_Controllers; ++k)
    if (Channel.Controllers[k].In_Use && Is_Poll_Due(k)) return k;
  // Ends with the current slot itself, so a lone controller is found again.
  for (uint8_t k = 1; k <= current; ++k)
    if (Channel.Controllers[k].In_Use && Is_Poll_Due(k)) return k;
  return 0;
}

int32_t Next_Interval_Countdown(int32_t interval, const platform::TSystemTime& now, int32_t shift) {
  if (interval <= 0) return interval;
  // Interval 15 at 10:14 with shift 2: 15 - 14 - 2 = -1, so 14 after the correction.
  int32_t left = interval - ((now.Hour * 60 + now.Minute) % interval) - shift;
  if (left == 0 || (left >= -255 && left <= -1)) left += interval;
  return left;
}

}  // namespace conc
