#pragma once
// The image of the decoding benchmarks: object_count analog objects of
// one routing, of which `answered`, spread evenly over the whole image,
// belong to controller 1 at source addresses 1..answered; the others
// belong to other controllers. The index is built.

#include <cstdint>

#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"

namespace bench_support {

inline void Fill_Spread_Image(int32_t object_count, int32_t answered, conc::TRoutingCode routing) {
  using namespace conc;
  Objects.assign(static_cast<size_t>(object_count), TObjectRec{});
  const int32_t step = object_count / answered;
  for (int32_t n = 1; n <= object_count; ++n) {
    TObjectRec& o = Objects[static_cast<size_t>(n - 1)];
    o.Id = n;
    o.Object_Type = TObjectType::AI;
    o.Routing = routing;
    o.Scale_Max = 100;
    const bool own = (n - 1) % step == 0 && (n - 1) / step < answered;
    o.Source_Controller = own ? 1 : static_cast<int16_t>(2 + n % 30);
    o.Source_Address = own ? (n - 1) / step + 1 : n;
  }
  Object_Count = object_count;
  Build_Object_Index();
}

}  // namespace bench_support
