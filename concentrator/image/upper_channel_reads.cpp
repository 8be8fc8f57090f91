/*
 * Answers, from an object's slots, what an upper channel group still has to send and with which
 * cause. A ring entry yields a range of value numbers, and Unsent_Slot turns a number into a slot,
 * which the slot tests then judge. Nothing here changes the object or moves a group's read slot.
 */
#include "concentrator/image/upper_channel_reads.h"

#include <algorithm>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/store_policy.h"

namespace conc {

namespace {

// A read slot of 0 counts as the last slot.
uint8_t Read_Slot_Of(uint8_t s) { return s == 0 ? Value_Slots : s; }
uint8_t Slot_After(uint8_t s) { return s >= Value_Slots ? 1 : static_cast<uint8_t>(s + 1); }

constexpr uint8_t First_Interrogation_Cause = 20;

}  // namespace

bool Is_Sendable_Type(uint8_t t) { return Iec_Type_Row(t) != nullptr; }

bool Is_Measured_Type(uint8_t t) {
  const Iec_Element_Type* row = Iec_Type_Row(t);
  return row && row->Measured;
}

Entry_Values Values_Of_Entry(const ImageLock&, int32_t at) {
  const TEventValues& v = Object_Event_Values[static_cast<size_t>(at)];
  // Values older than a value ring holds are gone in any case.
  const uint32_t span = std::min<uint32_t>(v.Last - v.First, Value_Slots - 1);
  return {v.Last - span, span + 1};
}

uint8_t Unsent_Slot(const ImageLock& lock, const TObjectRec& o, uint8_t group, uint32_t number) {
  const uint8_t s = Slot_Of_Value(lock, o, number);
  if (s == 0) return 0;
  // Both distances count back from the newest slot, modulo the ring. Were Value_Slots 10, newest
  // slot 2 and read slot 9 would leave 3 unsent: slot 10 has age 2 and passes, slot 9 has age 3
  // and yields 0.
  const int unsent = (o.Slot - Read_Slot_Of(o.Upper_Slot[group]) + Value_Slots) % Value_Slots;
  const int age = (o.Slot - s + Value_Slots) % Value_Slots;
  return age < unsent ? s : 0;
}

bool Superseded(const TObjectRec& o, uint8_t slot) {
  // The newest slot is excluded first, since the slot after it in the ring holds an older value,
  // not a newer one.
  return slot != o.Slot && Is_Measured_Type(o.Slot_Type[slot]) && Is_Measured_Type(o.Slot_Type[Slot_After(slot)]);
}

bool Sent_As_Change(const TUpperChannelRec&, const TObjectRec& o, uint8_t slot) {
  return Is_Sendable_Type(o.Slot_Type[slot]) && o.Slot_Cause[slot] < First_Interrogation_Cause;
}

bool Held_Value_Stale(const TObjectRec& o) { return o.Valid == 0 || o.Failure_Marked != 0; }

bool Held_Value_Unmarkable(const TObjectRec& o, uint8_t type) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  return row && !row->Carries_Quality() && Held_Value_Stale(o);
}

uint8_t Sent_Cause(const TUpperChannelRec& channel, const TObjectRec& o, uint8_t cause) {
  // The concentrator's own states (Set_Status_Object): their row says.
  if (!Is_Variant_128(channel) || (o.Internal_Status & 1) == 0) return cause;
  return Cause_To_Variant_128(Policy_Of(o, Element_Kind::Status_Object), cause);
}

}  // namespace conc
