// Decoding a general-interrogation answer of 1,000 values into an image
// of 1,000 and of 100,000 objects: short floating point values of an IEC
// 101 station, and a protection relay's measurand sequences (type 9, four
// MEA behind each address). The cost per value should not depend on how
// many objects the image holds.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/iec103_decoder.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "spread_image.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

constexpr int Elements = 1000;
constexpr int Per_Asdu = 25;  // what fits one FT1.2 frame with two-octet addresses

// Channel 1 with controller 1 of protocol version `version`, and the image
// of object_count objects of which `Elements` belong to controller 1.
void Set_Up_Image(int32_t object_count, int16_t version) {
  Reset_Process_Image();
  Is_Active = 0;  // no server link: the cost measured is the decoding and the store
  Channels[1].Number = 1;
  Channels[1].Protocol = TChannelProtocol::Iec;
  Channels[1].Controller_Count = 1;
  TControllerRec& c = Channels[1].Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  c.Prot_Ver = version;
  c.Link_Addr_Len = 1;
  c.ASDU_Addr_Len = 1;
  c.IOA_Len = 2;
  // The answered objects are spread over the whole image (every k-th
  // object, the others belong to other controllers).
  bench_support::Fill_Spread_Image(object_count, Elements, TRoutingCode::Iec_To_Iec);
}

// A figure of values that were not stored would flatter the decoder.
void Report_Per_Value(benchmark::State& bench) {
  int32_t stored = 0;
  for (const TObjectRec& o : Objects) stored += o.Source_Controller == 1 && o.Valid != 0 ? 1 : 0;
  if (stored != Elements) bench.SkipWithError("not every value was stored");
  bench.SetItemsProcessed(bench.iterations() * Elements);
  bench.counters["ns_per_element"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * Elements,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  Clear_Object_Index();
  Reset_Process_Image();
}

struct Bench_Thread {
  Bench_Thread() : thread(1, 0, Services(gui, marks)) {
    thread.Init_Channel(true);
    state.Reset();
  }
  static Channel_Thread_Services Services(platform::Queued_Gui_Invoker& gui, testing_support::No_Status_Marks& marks) {
    Channel_Thread_Services services;
    services.Gui = &gui;
    services.Marks = &marks;
    return services;
  }
  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  comm_IEC_acq thread;
  Iec_Master_State state;
};

void Decode_Gi_Answer(benchmark::State& bench) {
  Set_Up_Image(static_cast<int32_t>(bench.range(0)), 101);
  Bench_Thread t;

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
    for (const auto& e : asdus) benchmark::DoNotOptimize(Decode_Objects(Asdu_Context{t.thread, t.state, 1, h, e}));
  }
  Report_Per_Value(bench);
}

constexpr int Mea_Per_Address = 4;
constexpr uint8_t Relay_Fun = 160;

// The relay's answer: 250 ASDUs of type 9, cause 9, each four MEA behind
// function type 160 and its own information number; the objects take the
// four by position.
void Decode_Relay_Measurands(benchmark::State& bench) {
  Set_Up_Image(static_cast<int32_t>(bench.range(0)), 103);
  for (TObjectRec& o : Objects) {
    if (o.Source_Controller != 1) continue;
    const int32_t k = o.Source_Address - 1;
    o.Source_Address = Relay_Fun | ((k / Mea_Per_Address + 1) << 8);
    o.Command_Qualifier = k % Mea_Per_Address + 1;
    o.Scale_Min = 0;
    o.Scale_Max = 1;
  }
  Build_Object_Index();
  Bench_Thread t;

  std::vector<std::vector<uint8_t>> asdus;
  for (int inf = 1; inf <= Elements / Mea_Per_Address; ++inf) {
    std::vector<uint8_t> e{Relay_Fun, static_cast<uint8_t>(inf)};
    for (int q = 0; q < Mea_Per_Address; ++q) {
      const auto mea = static_cast<uint16_t>(((inf * 4 + q) % 4000) << 3);
      e.push_back(static_cast<uint8_t>(mea));
      e.push_back(static_cast<uint8_t>(mea >> 8));
    }
    asdus.push_back(std::move(e));
  }
  Asdu_Header h;
  h.Type = 9;
  h.Sq = true;
  h.Cause = 9;
  h.Count = Mea_Per_Address;
  h.Common_Addr = 1;
  for (auto _ : bench) {
    for (const auto& e : asdus)
      benchmark::DoNotOptimize(Decode_103_Objects(Asdu_Context{t.thread, t.state, 1, h, e}));
  }
  Report_Per_Value(bench);
}

BENCHMARK(Decode_Gi_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode_Relay_Measurands)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
