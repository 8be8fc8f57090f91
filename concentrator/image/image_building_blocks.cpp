/*
 * Answers questions about an object record's upper channels, value slots and limits, and writes
 * its status bits, board command and changed flag. The status bits that Check_Limits and
 * Map_Quality_Flags produce are the ones Set_Board_State_From_Quality reads to choose a board
 * command. Queue_Board_Command writes the same Board_Command field from a value, so the later of
 * the two calls wins.
 */
#include "concentrator/image/image_building_blocks.h"

#include <cmath>

#include "concentrator/image/object_record.h"

namespace conc {

// Its upper channel numbers are the low byte of the first upper controller
// and those of the other four that are 255 or less.
bool Retransmitted_By_Iec_Channel(const TObjectRec& o) {
  for (int i = 1; i <= Max_Upper_Channels; ++i) {
    const TUpperChannelRec& u = Upper_Channels[i];
    if (!u.In_Use || !Is_Iec_Upper_Channel(u)) continue;
    if (Upper_Channel_Retransmits(o, u.Number)) return true;
  }
  return false;
}

bool Upper_Channel_Retransmits(const TObjectRec& o, uint8_t number) {
  // The cast drops the high byte here only: 0x0102 as the first controller matches channel 2, but
  // in a later position it matches none.
  if (number == static_cast<uint8_t>(o.Upper_Controllers[1])) return true;
  for (int k = 2; k <= Upper_Controller_Count; ++k)
    if (o.Upper_Controllers[k] <= 255 && o.Upper_Controllers[k] == number) return true;
  return false;
}

bool Control_Given_To_Another_Channel(const TObjectRec& o) {
  const uint8_t c = o.Upper_Control_Channel;
  return c != 0 && c != 254 && c != 255 && !Upper_Channel_Retransmits(o, c);
}

TTimeTag Local_Time_Tag(const platform::TSystemTime& t, uint8_t source) {
  TTimeTag tag;
  // Seconds are folded in: 59 s and 250 ms give 59250, which still fits 16 bits.
  tag.Msec = static_cast<uint16_t>(t.Second * 1000 + t.Milliseconds);
  tag.Minute = static_cast<uint8_t>(t.Minute);
  tag.Hour = static_cast<uint8_t>(t.Hour);
  tag.Day = static_cast<uint8_t>(t.Day);
  tag.Month = static_cast<uint8_t>(t.Month);
  tag.Year = static_cast<uint8_t>(t.Year % 100);
  tag.Source = source;
  tag.Summer_Time = t.Summer_Time;
  return tag;
}

bool Routed_To_Sarvo(TRoutingCode r) {
  return r == TRoutingCode::Iec_To_Svx || r == TRoutingCode::Cor_To_Svx || r == TRoutingCode::Dnp_To_Svx ||
         r == TRoutingCode::Mod_To_Svx;
}

// ------------------------------------------------------ building blocks

uint8_t Slot_Of_Value(const ImageLock&, const TObjectRec& o, uint32_t number) {
  // Unsigned subtraction survives a wrap of the numbering: count 1 and number 0xFFFFFFFF give age
  // 2. A number ahead of the count gives a huge age and so returns 0.
  const uint32_t age = o.Value_Number - number;
  if (age >= static_cast<uint32_t>(Value_Slots)) return 0;
  const int s = o.Slot - static_cast<int>(age);
  // Slots run from 1 to Value_Slots as a ring: slot 1 with age 2 gives -1, hence Value_Slots - 1.
  return static_cast<uint8_t>(s >= 1 ? s : s + Value_Slots);
}

uint16_t Check_Limits(const ImageLock&, const TObjectRec& o, bool spontaneous, float x) {
  uint16_t r = 0;
  if (o.Alarm_Min != 0 || o.Alarm_Max != 0) {
    if (x < o.Alarm_Min) r = 0x44;
    if (x > o.Alarm_Max) r = 0x24;
  }
  // Runs after the alarm test because its codes include the alarm bits of the same side: 0xAC
  // contains 0x24, 0x14C contains 0x44. A NaN fails every comparison and sets no limit bit.
  if (o.Critical_Min != 0 || o.Critical_Max != 0) {
    if (x < o.Critical_Min) r = 0x14C;
    if (x > o.Critical_Max) r = 0xAC;
  }
  if (spontaneous) r |= Status_Spontaneous;
  return r;
}

void Map_Quality_Flags(uint16_t& status, uint16_t q) {
  // Any bit of a mask is enough. Both masks hold 0x01, so quality 0x01 sets both states, while
  // 0x80 sets only invalid and 0x40 only not topical.
  if (q & 0x81) status = static_cast<uint16_t>((status | Status_Invalid) & ~Status_Spontaneous);
  if (q & 0x41) status = static_cast<uint16_t>((status | Status_Not_Topical) & ~Status_Spontaneous);
}

void Set_Board_State_From_Quality(const ImageLock&, uint16_t w, TObjectRec& o) {
  if (!Board_Mode) return;
  uint8_t command = 1;
  // Critical is tested first since such a status also carries alarm bits: 0x00AC gives 5, and
  // 0x02AC gives 0x15.
  if (w & 0x0188)
    command = 5;
  else if (w & 0x0064)
    command = 3;
  if (w & 0x8202) command = static_cast<uint8_t>(command + 0x10);
  o.Board_Command = command;
  Num_Board_Wakeup = 1;
}

void Queue_Board_Command(const ImageLock&, TObjectRec& o, bool event, double value) {
  if (!Board_Mode || o.Board_Manual) return;
  // The value of a binary object is a small state; anything that is no
  // number of a byte's range lights no lamp state of its own.
  const bool fits = std::isfinite(value) && value > -1.0 && value < 256.0;
  // Converting a double outside int's range is undefined, so the range is checked first. Fractions
  // are cut: 1.7 gives 1, then 0x11, or 0x31 for an event.
  const auto v = static_cast<uint8_t>(fits ? static_cast<int>(value) : 0);
  o.Board_Command = static_cast<uint8_t>(v | (event ? 0x30 : 0x10));
  Board_Wakeup = 1;
}

bool Take_Changed_Flag(const ImageLock&, int32_t position) {
  TObjectRec& o = Object_Record(position);
  if (!o.Changed) return false;
  // Test and clear happen under one hold of the lock, so a store cannot set the flag in between
  // and be lost.
  o.Changed = 0;
  return true;
}

}  // namespace conc
