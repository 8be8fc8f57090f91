#pragma once
// What the configuration load asks of the image services once the tables
// are read: install the new object array and its index, rerun or clear
// the internal group status objects, show the restored counters.

#include <cstdint>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {

// The load's capability: what the accessors of the image's table below
// ask for. Only the configuration loader (the class Object_Table_Loader of
// concentrator/config/object_table.cpp) can make one, so no other folder
// fills or replaces the table. A class of that name defined elsewhere, or a
// key made or held anywhere but in that file (from bits, by a cast), is
// refused by scripts/check-object-writes. Tests, benchmarks and fuzz
// harnesses hold no key: they set up an image through Object_Record
// (object_record.h), a header scripts/check-includes keeps from every
// source folder but this one.
class Object_Load_Key {
  Object_Load_Key() = default;
  friend class Object_Table_Loader;
};

// The object at position n to fill: only while no channel thread, no
// write-back and no other reader of the image runs (docs/concurrency.md,
// rule 4), so that nothing can see the record half filled and no lock is
// needed. The key says who calls it; when, it cannot.
TObjectRec& Object_For_Load(Object_Load_Key, int32_t n);

// A loaded object's value is valid (the loader's own records, before any
// thread sees them).
void Make_Object_Valid(TObjectRec& object);
// Replaces `Objects` with a filled and sorted array and rebuilds the
// object index over it.
void Install_Objects(Object_Load_Key, std::vector<TObjectRec>&& objects, int32_t count);
// An internal group status object 9999gj restored with `value`: value 2
// reruns internal command id - 100 with ON, anything else sets the status
// object to 0.
void Restore_Group_Status(int32_t id, double value);
// Each in-use controller's three counter objects (status object + 1, + 2,
// + 3) show its error count, the time since its counters were reset and
// its sent count.
void Show_Error_Counters();

}  // namespace conc
