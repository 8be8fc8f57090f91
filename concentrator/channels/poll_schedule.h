#pragma once
// Controller options and the choice of the next controller to poll.

#include <cstdint>

#include "concentrator/channels/slot_work.h"
#include "concentrator/image/process_image.h"

namespace conc {

// What a configured Prot_Ver carries besides the protocol version:
// 1101 is version 101 without FCB/FCV, 13101 is version 101 polled three
// times in a row (two repeats).
struct Controller_Options {
  int16_t Version = 0;
  uint8_t Repeat = 0;
  uint8_t No_Fcb_Fcv = 0;
};
Controller_Options Decode_Prot_Ver(int16_t prot_ver);

// The first in-use slot 1..32 of the channel, 0 if none.
uint8_t First_Used_Controller(const TChannelRec& channel);

// Poll rules. `meter` selects the meter readout's repeat rule (a repeat for
// controllers configured as 10000 + n, reloaded from Prot_Ver).
struct Poll_Schedule {
  TChannelRec& Channel;
  Slot_Table& Slots;
  bool Meter = false;

  bool Is_Poll_Due(uint8_t slot) const;
  bool Skip_Count_Down(uint8_t current);
  // The slot to poll next: the current one again while its repeats last,
  // else the next due in-use slot round robin from the one after Current;
  // 0 when none is due.
  uint8_t Next_Controller_To_Poll(uint8_t current);
};

// The meter readout's repeat count for a Prot_Ver above 10000.
uint8_t Meter_Repeat(int16_t prot_ver);

// The minutes to the next periodic interrogation, readout or call of an
// interval of `interval` minutes: they fall on the whole multiples of the
// interval counted from midnight, `shift` minutes earlier. A result of 0
// or -255..-1 is an interval later.
int32_t Next_Interval_Countdown(int32_t interval, const platform::TSystemTime& now, int32_t shift);

}  // namespace conc
