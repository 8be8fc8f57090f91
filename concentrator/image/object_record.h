#pragma once
// The image's own mutable accessor of an object.
//
// Private to concentrator/image/: outside it an object is read through
// Object_At, and its value slots change only through the value store and
// the complete services of this folder, which write them under
// Image_Mutex in the order a reader expects.

#include <cstdint>

#include "concentrator/image/process_image.h"

namespace conc {

// The object at 1-based position n (1..Object_Count), to change.
inline TObjectRec& Object_Record(int32_t n) { return Objects[static_cast<size_t>(n - 1)]; }

// Valid := valid, inside a store.
inline void Set_Object_Valid(const ImageLock&, TObjectRec& object, uint8_t valid) { object.Valid = valid; }

}  // namespace conc
