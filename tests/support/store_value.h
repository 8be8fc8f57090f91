#pragma once
// One value stored the way an acquisition thread stores it: a whole
// store-and-queue under the image lock, the server frame sent after the
// lock is released. Shared by the threaded tests and the benchmarks.

#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/image/server_value_frame.h"

namespace testing_support {

inline void Store_Value(int32_t n, double value) {
  using namespace conc;
  TServerFrame frame;
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    bool all_full = false;
    const uint8_t s = Next_Value_Slot(lock, o, all_full);
    o.Values[s] = value;
    o.Slot_Quality[s] = 0;
    o.Slot_Type[s] = 13;
    o.Slot_Cause[s] = 3;
    o.Value_Type = 13;
    ++o.Change_Count;
    o.Changed = 1;
    Set_Object_Valid(lock, o, 1);
    Mark_Object_For_Upper_Channels(lock, o);
    frame = Build_Value_Frame(lock, 'A', Check_Limits(lock, o, true, static_cast<float>(value)), n, false,
                              static_cast<float>(value));
    Queue_Change(lock, n, all_full);
  }
  Deliver_Value_Frame(frame);
}

}  // namespace testing_support
