#pragma once
// Wakes the threads that send the object event ring upward (the IEC 104
// upper channels, while their control centre has data transfer started)
// when a change is queued, so that a change leaves at once instead of at
// the thread's next poll, and an idle thread sleeps.
//
// The writer signals under Image_Mutex; the watcher list has its own leaf
// lock, and a signal only takes the watcher's delay lock (a leaf too).

#include <cstddef>

#include "platform/interruptible_wait.h"

namespace conc {

void Watch_Event_Ring(platform::Interruptible_Delay* delay);
// After it returns the delay is never signalled again.
void Unwatch_Event_Ring(platform::Interruptible_Delay* delay);
void Signal_Event_Ring_Watchers();
// How many delays watch the ring now.
size_t Event_Ring_Watcher_Count();

}  // namespace conc
