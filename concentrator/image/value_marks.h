#pragma once
// The failure and recovery marks of objects, stored by the value store's
// recipe (value_store.h). How a mark is stored follows from the master that
// feeds the object's controller, which is looked up by its number among the
// channels (controller_commands.h); the value store itself needs no such
// search, so the image's complete services can store through it.

#include <cstdint>
#include <span>

#include "concentrator/image/value_store.h"

namespace conc {

// A change of an object's validity that no value brought: its device
// stopped answering (Failed) or answers again (Restored). The object keeps
// its value; a valid object gets a new slot repeating it with the failure
// bit set or cleared, stored by the same recipe as a value (slot, zero
// threshold, status word, frame, marks, event ring), so that the upper
// channels send the change of quality spontaneously like any other change.
// The failure bit is NT, but IV for an integrated total (0x40 of a BCR's
// sequence octet is CA, counter adjusted). A mark that changes nothing (a
// second failure, a recovery of an object its value already restored) stores
// nothing. How the rest is stored (the converted value, type and time of
// the repeat, the boards, whether a recovery waits for the device's own
// value) is the mark policy of the object's controller (store_policy.h).
enum class Validity_Mark : uint8_t { Failed, Restored };

struct Decoded_Mark {
  int32_t Object = 0;  // 1-based position in Objects
  Validity_Mark Mark = Validity_Mark::Failed;
};

// Stores the marks in their order in one hold of the image lock and sends
// the frames after it; `results`, when given, has one entry per mark
// (Stored: a new slot; Not_New: the quality already said it, only the
// status word and the frame).
void Store_Marks(std::span<const Decoded_Mark> marks, std::span<Store_Result> results = {});
inline void Store_Mark(const Decoded_Mark& mark) { Store_Marks(std::span<const Decoded_Mark>(&mark, 1)); }

}  // namespace conc
