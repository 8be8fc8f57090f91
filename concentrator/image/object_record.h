#pragma once
// The image's own table of objects and its mutable accessor.
//
// Private to concentrator/image/: scripts/check-includes refuses it to
// every other source folder, so there an object is read through
// Object_At, its values change only through the value store and the
// complete services of this folder, which write them under Image_Mutex in
// the order a reader expects, and the load fills it through
// object_load_services.h with the loader's key. Tests, benchmarks and fuzz
// harnesses, which may include it, set up an image through Object_Record.

#include <cstdint>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {

// Object_Count records plus one spare; position n is at index n - 1.
extern std::vector<TObjectRec> Objects;

// The object at 1-based position n (1..Object_Count), to change.
inline TObjectRec& Object_Record(int32_t n) { return Objects[static_cast<size_t>(n - 1)]; }

// Valid := valid, inside a store.
inline void Set_Object_Valid(const ImageLock&, TObjectRec& object, uint8_t valid) { object.Valid = valid; }

}  // namespace conc
