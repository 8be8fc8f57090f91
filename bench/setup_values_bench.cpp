// The configurator's value types at the sizes real configurations reach:
// range texts of 1, 100 and 10,000 items read and written in normal form,
// against a std::set<int> built from the same values; and the address use
// counter registering 10^3 to 10^6 keys, distinct and repeated, against a
// std::map<int, int> counting the same keys. items_per_second is values
// (or keys) per second; the per-key cost should not grow with the count.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/setup_values_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "setup/model/count_class.h"
#include "setup/model/integer_range.h"

namespace {

// `items` values and runs in random order, as a hand-edited or generated
// port list holds them; the values are the members the set model gets.
struct RangeInput {
  std::string text;
  std::vector<int> values;
};

RangeInput MakeRangeInput(int items) {
  std::mt19937 rng(static_cast<uint32_t>(items));
  std::uniform_int_distribution<int> value(0, items * 10);
  RangeInput input;
  for (int i = 0; i < items; ++i) {
    if (!input.text.empty()) input.text += ',';
    const int v = value(rng);
    if (i % 4 == 0) {
      input.text += std::to_string(v) + ".." + std::to_string(v + 3);
      for (int k = 0; k < 4; ++k) input.values.push_back(v + k);
    } else {
      input.text += std::to_string(v);
      input.values.push_back(v);
    }
  }
  return input;
}

void BM_RangeParseAndNormalForm(benchmark::State& state) {
  const RangeInput input = MakeRangeInput(static_cast<int>(state.range(0)));
  setup::TIntegerRange range;
  for (auto _ : state) {
    range.SetText(input.text);
    benchmark::DoNotOptimize(range.GetText().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.values.size()));
}
BENCHMARK(BM_RangeParseAndNormalForm)->Arg(1)->Arg(100)->Arg(10000);

void BM_StdSetOfTheSameValues(benchmark::State& state) {
  const RangeInput input = MakeRangeInput(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::set<int> set(input.values.begin(), input.values.end());
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.values.size()));
}
BENCHMARK(BM_StdSetOfTheSameValues)->Arg(1)->Arg(100)->Arg(10000);

// Keys as objects' upper addresses: distinct (every object its own
// address) or repeated (each address on about ten objects), in random order.
std::vector<int32_t> MakeKeys(int64_t count, bool repeated) {
  std::vector<int32_t> keys(static_cast<size_t>(count));
  std::mt19937 rng(7);
  if (repeated) {
    std::uniform_int_distribution<int32_t> key(1, static_cast<int32_t>(std::max<int64_t>(count / 10, 1)));
    for (auto& k : keys) k = key(rng);
  } else {
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), rng);
  }
  return keys;
}

void BM_CountClassRegister(benchmark::State& state) {
  const auto keys = MakeKeys(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    setup::TCountClass counter;
    for (int32_t k : keys) benchmark::DoNotOptimize(counter.Add(k));
    benchmark::DoNotOptimize(counter.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CountClassRegister)
    ->ArgNames({"keys", "repeated"})
    ->ArgsProduct({{1000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_StdMapCountsTheSameKeys(benchmark::State& state) {
  const auto keys = MakeKeys(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    std::map<int32_t, int32_t> counts{{0, 1000000}};
    for (int32_t k : keys) benchmark::DoNotOptimize(++counts[k]);
    benchmark::DoNotOptimize(counts.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdMapCountsTheSameKeys)
    ->ArgNames({"keys", "repeated"})
    ->ArgsProduct({{1000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
