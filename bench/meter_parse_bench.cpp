// A meter's readout of 300 value lines: the bare parse of the block, and
// the parse with the store of every line into an image of 1,000 and
// 100,000 objects. The store should cost at most twice the bare parse,
// and the cost per line should not depend on the image's size.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "concentrator/codecs/meter/meter_frames.h"
#include "concentrator/field_protocols/meter_store.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "spread_image.h"

namespace {

using namespace conc;

constexpr int Lines = 300;

// Lines "n(value*kWh)" for the addresses 1..300; `base` moves every value
// beyond the dead band between two readouts.
std::vector<uint8_t> Block(int base) {
  std::string b = "\x02";
  for (int i = 1; i <= Lines; ++i) b += std::to_string(i) + "(" + std::to_string(base + i * 10) + ".125*kWh)\r\n";
  b += "!\r\n\x03";
  std::vector<uint8_t> v(b.begin(), b.end());
  v.push_back(Meter_Bcc(std::span(v).subspan(1)));
  return v;
}

void Bare_Parse(benchmark::State& bench) {
  const auto block = Block(0);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(Check_Meter_Block(block));
    benchmark::DoNotOptimize(Parse_Meter_Value_Lines(block));
  }
  bench.SetItemsProcessed(bench.iterations() * Lines);
}

void Parse_And_Store(benchmark::State& bench) {
  Reset_Process_Image();
  Is_Active = 0;  // no server link: the cost measured is the thread's own work
  bench_support::Fill_Spread_Image(static_cast<int32_t>(bench.range(0)), Lines, TRoutingCode::Iec_To_Iec);
  for (TObjectRec& o : Objects) o.Scale_Max = 100000;
  const std::vector<uint8_t> blocks[2] = {Block(0), Block(50000)};
  Meter_Store store;
  const auto now = Local_Time();
  int turn = 0;
  for (auto _ : bench) {
    const auto& b = blocks[turn];
    benchmark::DoNotOptimize(Check_Meter_Block(b));
    const auto lines = Parse_Meter_Value_Lines(b);
    store.Store_Value_Lines(1, lines, now);
    turn ^= 1;
  }
  bench.SetItemsProcessed(bench.iterations() * Lines);
}

}  // namespace

BENCHMARK(Bare_Parse);
BENCHMARK(Parse_And_Store)->Arg(1000)->Arg(100000);
BENCHMARK_MAIN();
