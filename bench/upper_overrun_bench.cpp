// What an IEC upper channel's session costs to send the present values of
// the objects an event ring overrun took changes from, once it has caught
// up with the writer: the answers after the backlog, each built under the
// image lock. The lost objects lie spread over a table of 100,000 objects
// and their types alternate (single points and floats), so that no answer
// takes them in table order.
//
// Each iteration stores one change of every lost object (the oldest ring
// entries), then 81,919 changes of two measured values behind them, so
// that exactly the lost objects' entries are overrun; the session reads
// the backlog (not timed) and then sends the present values (timed).
// Reported: the time of the whole resend, the answers it took and the
// time per answer.
//
// Goal: the time per answer does not grow with the object table, only
// with what an answer holds.

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "support/iec101_upper_image.h"

namespace {

using namespace conc;

constexpr int32_t Table_Objects = 100000;
constexpr int32_t Filler_A = 1;
constexpr int32_t Filler_B = 2;

void Store_Change(const ImageLock& lock, int32_t n, double value, uint8_t type) {
  TObjectRec& o = Object_Record(n);
  bool all_full = false;
  const uint8_t s = Next_Value_Slot(lock, o, all_full);
  o.Values[s] = value;
  o.Times[s] = {1000, 1, 2, 3, 4, 24, 0};
  o.Slot_Quality[s] = 0;
  o.Slot_Type[s] = type;
  o.Slot_Cause[s] = 3;
  Mark_Object_For_Upper_Channels(lock, o);
  Queue_Change(lock, n, all_full);
}

// The image with channel 1 as an IEC 101 upper channel reading from the
// start of the ring, and `lost` objects whose only entries the writer
// overran.
void Build_Overrun(int32_t lost) {
  TUpperChannelRec& u = bench_support::Reset_To_Iec101_Upper_Channel();
  Refresh_Local_Time();
  auto lock = Lock_Image();
  Objects.reserve(Table_Objects + 1);
  for (int32_t n = 1; n <= Table_Objects; ++n) {
    TObjectRec o;
    o.Id = n;
    o.Object_Type = n % 2 == 0 ? TObjectType::AI : TObjectType::BI;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Upper_Controllers[1] = 1;
    o.Upper_Address = n;
    o.Value_Type = n % 2 == 0 ? 13 : 1;
    o.Valid = 1;
    Objects.push_back(o);
  }
  Object_Count = Table_Objects;
  Object_Event_Write_Index = 1;
  u.Event_Read_Index = 1;
  Hour_Marker_Counter = 1;
  Hour_Marker_Sent[1] = 1;
  Previous_Event_Time = Local_Time();
  const int32_t step = (Table_Objects - 2) / lost;
  for (int32_t k = 0; k < lost; ++k) {
    const int32_t n = 3 + k * step;
    Store_Change(lock, n, n % 2 == 0 ? 0.5 * n : 2, n % 2 == 0 ? 13 : 1);
  }
  for (int32_t i = 0; i < Object_Event_Ring_Size - 1; ++i)
    Store_Change(lock, i % 2 == 0 ? Filler_A : Filler_B, i, 13);
}

bool Variable_Answer(const IecUpperSession& s) {
  const auto a = s.Answer();
  return !a.empty() && a[0] == 0x68;
}

void BM_PresentValuesAfterAnOverrun(benchmark::State& state) {
  const auto lost = static_cast<int32_t>(state.range(0));
  double answers = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Build_Overrun(lost);
    IecUpperSession s(1, Upper_Transport::Serial_101);
    // The backlog first: the reader catches up with the writer.
    while (Upper_Channels[1].Event_Read_Index != Object_Event_Write_Index) s.Build_Event_Response(true);
    state.ResumeTiming();
    int n = 0;
    for (;;) {
      s.Build_Event_Response(true);
      if (!Variable_Answer(s)) break;
      ++n;
    }
    if (n == 0) throw std::runtime_error("no present values sent");
    answers += n;
  }
  state.counters["answers"] = benchmark::Counter(answers, benchmark::Counter::kAvgIterations);
  state.counters["per_answer"] =
      benchmark::Counter(answers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PresentValuesAfterAnOverrun)->Arg(200)->Arg(2000)->Arg(18000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
