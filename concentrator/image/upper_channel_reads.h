#pragma once
// What an IEC upper channel's group reads of an object's values: which
// values a ring entry names, which of them the group has yet to take, and
// which it sends as a change. The channel's session reads by these rules,
// and the writer of the event ring uses the same ones to tell what a
// reader it overtakes loses. All under Image_Mutex.

#include <cstdint>

#include "concentrator/image/process_image.h"

namespace conc {

// Monitor type ids with an element that an IEC upper channel sends: every
// type with a row (iec_element_types.h).
bool Is_Sendable_Type(uint8_t type);
// The measured values of which a newer one supersedes an unsent older one
// (their rows say which).
bool Is_Measured_Type(uint8_t type);

// The values of its object the ring entry at `at` names (Value_Number),
// oldest first: those a value ring no longer holds are left out.
struct Entry_Values {
  uint32_t First = 0;
  uint32_t Count = 0;
};
Entry_Values Values_Of_Entry(const ImageLock& lock, int32_t at);

// The slot of the object's value `number` while the group has not taken
// it; 0 otherwise.
uint8_t Unsent_Slot(const ImageLock& lock, const TObjectRec& o, uint8_t group, uint32_t number);

// A measured value with a newer measured value behind it, which goes
// instead.
bool Superseded(const TObjectRec& o, uint8_t slot);

// The group sends the value of this slot as a change, whatever its
// variant: a type with an element and a cause below 20 (an
// interrogation's answers go only in interrogations). No bit of the
// element decides it: they are all the station's (a protection event's
// EI, a reserved bit it set), and go up as it sent them.
bool Sent_As_Change(const TUpperChannelRec& group, const TObjectRec& o, uint8_t slot);

// The object's present value is not its device's word now: it holds none
// of its device's since the start (what the load restored, or nothing),
// or its device's failure mark stands until the device's next value. What
// sends it as held says so (NT; a counter's IV).
bool Held_Value_Stale(const TObjectRec& o);
// The same of a value sent as `type` whose element carries no quality (a
// normalised value without quality descriptor): nothing can say so, and a
// control centre would take it for the device's. Every answer that sends
// held values (an interrogation, the present values after an overrun)
// leaves it out.
bool Held_Value_Unmarkable(const TObjectRec& o, uint8_t type);

// The cause of transmission a change of the object goes with: variant 128
// sends a status object's spontaneous change with the cause its store row
// says (1).
uint8_t Sent_Cause(const TUpperChannelRec& channel, const TObjectRec& o, uint8_t cause);

}  // namespace conc
