// Decoding a general-interrogation answer of 1,000 short floating point
// values into an image of 1,000 and of 100,000 objects: the cost per
// element should not depend on how many objects the image holds.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "concentrator/core/object_index.h"
#include "concentrator/core/process_image.h"
#include "concentrator/core/settings.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/serial/channel_thread.h"
#include "spread_image.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

constexpr int Elements = 1000;
constexpr int Per_Asdu = 25;  // what fits one FT1.2 frame with two-octet addresses

void Decode_Gi_Answer(benchmark::State& bench) {
  const auto object_count = static_cast<int32_t>(bench.range(0));
  Reset_Process_Image();
  Is_Active = 0;  // no server link: the cost measured is the decoding and the store
  Channels[1].Number = 1;
  Channels[1].Protocol = TChannelProtocol::Iec;
  Channels[1].Controller_Count = 1;
  TControllerRec& c = Channels[1].Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  c.Prot_Ver = 101;
  c.Link_Addr_Len = 1;
  c.ASDU_Addr_Len = 1;
  c.IOA_Len = 2;
  // The answered objects are spread over the whole image (every k-th
  // object, the others belong to other controllers).
  bench_support::Fill_Spread_Image(object_count, Elements, TRoutingCode::Iec_To_Iec);

  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  comm_IEC_acq thread(1, 0, services);
  thread.Init_Channel(true);
  Iec_Master_State state;
  state.Reset();

  // 40 ASDUs of type 13, cause 20, 25 elements each.
  std::vector<std::vector<uint8_t>> asdus;
  for (int first = 1; first <= Elements; first += Per_Asdu) {
    std::vector<uint8_t> e;
    for (int i = 0; i < Per_Asdu; ++i) {
      const int ioa = first + i;
      e.push_back(static_cast<uint8_t>(ioa));
      e.push_back(static_cast<uint8_t>(ioa >> 8));
      const float v = static_cast<float>(ioa % 97);
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      e.insert(e.end(), b, b + 4);
      e.push_back(0);
    }
    asdus.push_back(std::move(e));
  }
  Asdu_Header h;
  h.Type = 13;
  h.Cause = 20;
  h.Count = Per_Asdu;
  h.Common_Addr = 1;
  for (auto _ : bench) {
    for (const auto& e : asdus) benchmark::DoNotOptimize(Decode_Objects(Asdu_Context{thread, state, 1, h, e, e}));
  }
  bench.SetItemsProcessed(bench.iterations() * Elements);
  bench.counters["ns_per_element"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * Elements,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  Clear_Object_Index();
  Reset_Process_Image();
}

BENCHMARK(Decode_Gi_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
