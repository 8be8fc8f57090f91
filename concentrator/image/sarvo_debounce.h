#pragma once
// The Sarvo master's debounce of an RTU's binary points, a fact of the
// controller: a polled point of a valid object is taken as changed once it
// differed this many polls (counted, not reset by an equal poll; an event
// of the RTU restarts the count). How many follows from the controller's
// kind and the line's speed, which the Sarvo master knows; the value store
// debounces every polled point of the controller's objects by it.
//
// One count per controller number, so the store finds an object's count by
// its source controller in one step, for every point of every poll. The
// Sarvo master publishes it before it stores the points it counts for; the
// store reads it under Image_Mutex, and no lock guards it: each count is a
// Shared value (docs/concurrency.md, rule 1).

#include <cstdint>

namespace conc {

// The count of the controller of that number: 0 (each change at once)
// until its Sarvo master published one.
uint8_t Sarvo_Confirmations(int16_t controller);

// The Sarvo master of the controller publishes its count.
void Publish_Sarvo_Confirmations(int16_t controller, uint8_t polls);

// Every controller's count back to 0 (a configuration load).
void Clear_Sarvo_Confirmations();

}  // namespace conc
