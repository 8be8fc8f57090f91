// Stores and queues into the process image: what every acquisition thread
// does per received value. Images of 1,000 and 100,000 objects, from 1 and
// 8 threads; items_per_second is stores per second over all threads.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/image_store_bench

#include <benchmark/benchmark.h>

#include <cstdint>

#include "concentrator/image/image_services.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "tests/support/store_value.h"

namespace {

using namespace conc;

// An image of `count` objects, every one retransmitted by IEC upper
// channel 1 (channels 1 and 2 in use), status objects among them.
void Load_Image(int32_t count) {
  if (Object_Count == count) return;
  Reset_Process_Image();
  for (int i = 1; i <= 2; ++i) {
    Upper_Channels[i].Number = static_cast<uint8_t>(i);
    Upper_Channels[i].Protocol = TUpperProtocol::Iec;
    Upper_Channels[i].In_Use = 1;
    Upper_Channels[i].Event_Read_Index = Object_Event_Write_Index;
  }
  Objects.assign(static_cast<size_t>(count) + 1, TObjectRec{});
  for (int32_t n = 1; n <= count; ++n) {
    TObjectRec& o = Objects[static_cast<size_t>(n - 1)];
    o.Id = n;
    o.Object_Type = n % 10 == 0 ? TObjectType::BI : TObjectType::AI;
    o.Routing = n % 10 == 0 ? TRoutingCode::Internal : TRoutingCode::Iec_To_Iec;
    o.Upper_Controllers[1] = 1;
    o.Valid = 1;
  }
  Object_Count = count;
  Build_Object_Index();
  Set_Local_Time({2024, 3, 2, 5, 10, 0, 0, 0});
  Previous_Event_Time = Local_Time();
}

// Spreads the stores of each thread over the whole image.
int32_t Next_Object(uint64_t& state, int32_t count) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return 1 + static_cast<int32_t>((state >> 33) % static_cast<uint64_t>(count));
}

// Stores from each benchmark thread. Arguments: objects in the image, how
// many of them receive the stores (all of them, or the thousand a busy
// channel feeds: that separates the cost of the image's size from the cost
// of touching memory spread over a hundred megabytes), and Active (the
// frame is then built and, with no server connected, the unsent flag
// recorded after the store) or Standby (the store-and-queue alone).
void BM_Store_And_Queue(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const auto spread = static_cast<int32_t>(state.range(1));
  if (state.thread_index() == 0) {
    Load_Image(count);
    Is_Active = static_cast<uint8_t>(state.range(2));
  }
  uint64_t rng = 12345 + static_cast<uint64_t>(state.thread_index()) * 7919;
  double v = 0;
  for (auto _ : state) testing_support::Store_Value(Next_Object(rng, spread), v += 1.0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store_And_Queue)
    ->ArgNames({"objects", "spread", "active"})
    ->Args({1000, 1000, 0})
    ->Args({100000, 1000, 0})
    ->Args({100000, 100000, 0})
    ->Args({1000, 1000, 1})
    ->Args({100000, 100000, 1})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Status objects by id: the look-up that used to scan the whole image.
void BM_Set_Status_Object(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  if (state.thread_index() == 0) {
    Load_Image(count);
    Is_Active = 0;
  }
  uint64_t rng = 99 + static_cast<uint64_t>(state.thread_index());
  uint8_t s = 0;
  for (auto _ : state) {
    const int32_t id = (Next_Object(rng, count / 10) * 10);  // the BI objects
    Set_Status_Object(id, s ^= 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Set_Status_Object)->Arg(1000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
