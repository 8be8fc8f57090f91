// The Sarvo master's handlers of one RTU's answers: status (80 points),
// analog values (24) and counters (8), stored into images of 1,000 and of
// 100,000 objects whose Sarvo objects are spread over the whole table.
// The cost per answer should not grow with the image (index look-ups, not
// scans) and should stay below 1 % of the answer's time on the line:
// line_us is that time at 9,600 baud (request, acknowledge and answer, ten
// bits a character), next to the measured cost.

#include <benchmark/benchmark.h>

#include <vector>

#include "concentrator/core/object_index.h"
#include "concentrator/core/process_image.h"
#include "concentrator/field_protocols/sarvo_master_handlers.h"
#include "concentrator/field_protocols/sarvo_protocol.h"

namespace {

using namespace conc;
using namespace conc::sarvo;

constexpr int16_t Kontr = 1;

// Objects of controller 1: 80 binary, 24 analog, 8 counters, spread evenly
// over `object_count`; the rest belong to other controllers.
void Fill(int32_t object_count) {
  Reset_Process_Image();
  Is_Active = 1;
  Sarvo_Address_In_Use[3] = 1;
  Objects.assign(static_cast<size_t>(object_count), TObjectRec{});
  constexpr int32_t own = 80 + 24 + 8;
  const int32_t step = object_count / own;
  for (int32_t n = 1; n <= object_count; ++n) {
    TObjectRec& o = Objects[static_cast<size_t>(n - 1)];
    o.Id = n;
    o.Routing = TRoutingCode::Svx_To_Iec;
    o.Scale_Max = 100;
    const int32_t i = (n - 1) / step;
    if ((n - 1) % step == 0 && i < own) {
      o.Source_Controller = Kontr;
      o.Object_Type = i < 80 ? TObjectType::BI : i < 104 ? TObjectType::AI : TObjectType::II;
      o.Source_Address = i < 80 ? i + 1 : i < 104 ? i - 79 : i - 103;
    } else {
      o.Source_Controller = static_cast<int16_t>(2 + n % 30);
      o.Object_Type = TObjectType::AI;
      o.Source_Address = n;
    }
  }
  Object_Count = object_count;
  Build_Object_Index();
}

std::vector<uint8_t> Answer(uint8_t command, size_t data_bytes, uint8_t fill) {
  std::vector<uint8_t> a{2, command};
  for (size_t i = 0; i < data_bytes; ++i) a.push_back(static_cast<uint8_t>(fill + i));
  a.push_back(Check_Sum(a));
  return a;
}

Rtu Rtu_Of(int32_t kind) {
  Rtu r;
  r.Controller = Kontr;
  r.Sarvo_Address = 3;
  r.Kind = kind;
  r.Confirmations = 1;
  return r;
}

// Request 4, acknowledge 1, answer n, acknowledge 1: ten bits a character.
double Line_Us(size_t answer) { return (4 + 1 + answer + 1) * 10 * 1e6 / 9600; }

void Status_Answer(benchmark::State& bench) {
  Fill(static_cast<int32_t>(bench.range(0)));
  const Rtu rtu = Rtu_Of(7);  // 10 status bytes: 80 points
  const auto a = Answer(Cmd_Status, 10, 0x00);
  const auto b = Answer(Cmd_Status, 10, 0x55);
  bool flip = false;
  for (auto _ : bench) {
    Handle_Status(rtu, flip ? a : b);
    flip = !flip;
  }
  bench.counters["line_us"] = Line_Us(a.size());
}

void Analog_Answer(benchmark::State& bench) {
  Fill(static_cast<int32_t>(bench.range(0)));
  const Rtu rtu = Rtu_Of(6);
  const auto a = Answer(Cmd_Analog_Words, 48, 0x10);
  const auto b = Answer(Cmd_Analog_Words, 48, 0x90);
  bool flip = false;
  for (auto _ : bench) {
    Handle_Analog_Words(rtu, flip ? a : b);
    flip = !flip;
  }
  bench.counters["line_us"] = Line_Us(a.size());
}

void Counter_Answer(benchmark::State& bench) {
  Fill(static_cast<int32_t>(bench.range(0)));
  const Rtu rtu = Rtu_Of(5);
  const auto a = Answer(Cmd_Counters_1, 32, 0x01);
  const auto b = Answer(Cmd_Counters_1, 32, 0x41);
  bool flip = false;
  for (auto _ : bench) {
    Handle_Counters(rtu, flip ? a : b, Cmd_Counters_1);
    flip = !flip;
  }
  bench.counters["line_us"] = Line_Us(a.size());
}

BENCHMARK(Status_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Analog_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Counter_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
