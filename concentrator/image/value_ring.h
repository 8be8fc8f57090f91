#pragma once
// The value ring and the object event ring as the stores write them: the
// slot advance, the upper channels' marks and the queueing of a change.
//
// Private to concentrator/image/: every thread stores through the value
// store (value_store.h) or the complete services of image_services.h, which
// keep these steps in their order under one hold of Image_Mutex.

#include <cstdint>

#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"

namespace conc {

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
