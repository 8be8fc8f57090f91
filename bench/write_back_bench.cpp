// The write-back of 100,000 objects into Objektid (open the table, find
// every object's row, set its values, build the file, write it whole)
// beside a bare Write_File_Atomically of the same bytes as the floor. The
// goal is a write-back within three times the floor.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_configuration.h"
#include "concentrator/config/object_table.h"
#include "platform/file_io.h"

namespace {

using bench_support::Bench_Config_Root;
constexpr int Object_Rows = bench_support::Bench_Object_Rows;

void Load_Once() {
  static const bool loaded = [] {
    Bench_Config_Root();
    return conc::Load_Configuration_Tables();
  }();
  if (!loaded) std::abort();
}

void BM_Write_Back_Objects(benchmark::State& state) {
  Load_Once();
  for (auto _ : state)
    if (!conc::Write_Back_Objects()) std::abort();
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Write_Back_Objects)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bare_Write_File_Atomically(benchmark::State& state) {
  Load_Once();
  const auto bytes = platform::Read_File(conc::Configuration_Folder() / "Objektid.DB");
  if (!bytes) std::abort();
  const auto target = conc::Configuration_Folder() / "Bare_copy.DB";
  for (auto _ : state)
    if (!platform::Write_File_Atomically(target, std::string_view(*bytes))) std::abort();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}
BENCHMARK(BM_Bare_Write_File_Atomically)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
