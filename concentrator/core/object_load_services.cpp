/*
 * Replaces the object list and its count together under the image lock, and marks single objects
 * as valid.
 */
#include "concentrator/core/object_load_services.h"

#include <mutex>

namespace conc {

void Make_Object_Valid(TObjectRec& object) { object.Valid = 1; }

void Install_Objects(std::vector<TObjectRec>&& objects, int32_t count) {
  auto lock = Lock_Image();
  Objects = std::move(objects);
  Object_Count = count;
}

void Restore_Group_Status(int32_t, double) {}

void Show_Error_Counters() {}

}  // namespace conc
