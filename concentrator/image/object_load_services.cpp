/*
 * Puts loaded objects into the image and carries restored statuses and counters over to internal
 * objects. Records are reached by unchecked position or replaced as a whole array under
 * Image_Mutex, with the object index kept in step. The status and counter steps go through the
 * image's setters.
 */
#include "concentrator/image/object_load_services.h"

#include "concentrator/image/image_services.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"

namespace conc {

TObjectRec& Object_For_Load(Object_Load_Key, int32_t n) { return Objects[static_cast<size_t>(n - 1)]; }

void Make_Object_Valid(TObjectRec& object) {
  // The records are the loader's own until installed; the lock only
  // satisfies the service's contract.
  auto lock = Lock_Image();
  Set_Object_Valid(lock, object, 1);
}

void Install_Objects(Object_Load_Key, std::vector<TObjectRec>&& objects, int32_t count) {
  // The index goes before the array and is rebuilt after it, so that no look-up pairs old
  // positions with new records.
  Clear_Object_Index();
  {
    auto lock = Lock_Image();
    Objects = std::move(objects);
    Object_Count = count;
    // They name positions of the objects that went.
    for (auto& lost : Upper_Lost_Objects) lost.clear();
    for (auto& held : Upper_Held_Changes) held = Held_Changes{};
  }
  Build_Object_Index();
}

void Restore_Group_Status(int32_t id, double value) {
  // A stored 2 on 999905 runs command 999805 with ON; a stored 1 or 0 sets 999905 to 0.
  if (value == 2)
    Exec_Internal_Command(id - 100, 1);
  else
    Set_Status_Object(id, 0);
}

void Show_Error_Counters() {
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (!ctl.In_Use) continue;
      Set_Internal_Analog_Value(ctl.Status_Object + 1, static_cast<float>(ctl.Error_Count.load()));
      Set_Internal_Duration_Value(ctl.Status_Object + 2, ctl.Counters_Reset_Time);
      Set_Internal_Analog_Value(ctl.Status_Object + 3, ctl.Sent_Count);
    }
  }
}

}  // namespace conc
