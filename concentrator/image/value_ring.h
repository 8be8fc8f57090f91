#pragma once
// The value ring and the object event ring as the stores write them: the
// slot advance, the slot's entry, the upper channels' marks and the
// queueing of a change. This is the one place that writes an object's
// value slots (the loader's first values aside), so what a slot may hold
// and what goes with writing it is read here.
//
// Private to concentrator/image/: every thread stores through the value
// store (value_store.h) or the complete services of image_services.h, which
// keep these steps in their order under one hold of Image_Mutex.

#include <cstdint>

#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"

namespace conc {

// What one slot of the value ring holds.
struct Slot_Entry {
  double Value = 0;
  uint16_t Quality = 0;  // the element's quality descriptor
  uint8_t Cause = 0;     // the cause the upper channels send it with
  uint8_t Type = 0;      // its type identification
  TTimeTag Time{};
};

// What a slot write does to the object beside the entry.
struct Slot_Write {
  // The object's change counter counts the value.
  bool Counted = false;
  // Every IEC upper channel has the object pending: its read slot now
  // trails a value it has not sent.
  bool Marks_Upper_Channels = true;
  // The object's Value_Type becomes the entry's type.
  bool Sets_Value_Type = true;
};

// A correction of what the current slot says: no new value for the upper
// channels, nothing counted, the object's type as it was.
inline constexpr Slot_Write Slot_Correction{.Counted = false, .Marks_Upper_Channels = false, .Sets_Value_Type = false};

// The entry slot `slot` holds.
Slot_Entry Slot_Entry_Of(const TObjectRec& object, uint8_t slot);

// Takes the next slot (Next_Value_Slot) and writes the whole entry into it;
// returns the slot.
uint8_t Write_Next_Slot(const ImageLock& lock, TObjectRec& object, const Slot_Entry& entry, Slot_Write write,
                        bool& all_full);

// Writes the whole entry over the current slot: the value stands where it
// was and no read slot moves.
void Write_Current_Slot(const ImageLock& lock, TObjectRec& object, const Slot_Entry& entry, Slot_Write write);

// Advances the object's current slot and returns it. A reader (IEC upper
// channel) whose read slot stands on the new slot loses its oldest unread
// value, counted in its Events_Lost when the reader would have sent it as
// a change; all_full tells whether every IEC upper channel did (also true
// when there is none).
uint8_t Next_Value_Slot(const ImageLock& lock, TObjectRec& object, bool& all_full);

// Upper_Pending := 1 for every IEC upper channel.
void Mark_Object_For_Upper_Channels(const ImageLock& lock, TObjectRec& object);

// Queues object position `index`, adding an hour marker first when the
// hour changed since the last queueing. True when the write overtook a
// reader (the IEC decoder logs that after releasing the lock).
bool Queue_Object_Event(const ImageLock& lock, int32_t index, bool all_full);

// Writes one ring entry: an object position (skipped when no in-use IEC
// upper channel retransmits the object), which names the object's newest
// value, or an hour marker. Pushes on every reader it catches up with: the
// reader counts the entry it lost, and the object of that entry is marked
// for the reader's group (Upper_Lost). True when it overtook a reader.
bool Put_Object_Event(const ImageLock& lock, int32_t entry, bool is_object, bool all_full);

// Withdraws the oldest ring entry of hour marker m (it becomes -256).
void Remove_Hour_Marker(const ImageLock& lock, uint8_t marker);

// When all_full and the newest ring entry already is object `index`, that
// entry names the object's newest value too, instead of a new entry; true
// then.
bool Renew_Newest_Entry(const ImageLock& lock, int32_t index, bool all_full);

// "Queue the change": queues the object unless Renew_Newest_Entry took the
// change. True when a reader was overtaken.
bool Queue_Change(const ImageLock& lock, int32_t index, bool all_full);

// Queue_Change without waking the ring's watchers: the value store wakes
// them once for a whole batch.
bool Queue_Change_Quietly(const ImageLock& lock, int32_t index, bool all_full);

}  // namespace conc
