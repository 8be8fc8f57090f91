// The setup CSV of a real station at the largest size the file holds:
// 16 x 4,096 and 256 x 4,096 objects on 16 master ports and two upper
// ports, 20-character comments, forbidden ports on one object in ten and
// 64 formula objects (bench/support/large_setup.h).
//
//   save      SaveToFile: the whole writer, Windows-1252 encoding and the
//             atomic write;
//   load      LoadFromFile: read, decode, every section into a fresh
//             configuration;
//   bare      Write_File_Atomically and Read_File of the same bytes in the
//             same folder, for reference (goals: save within 20x, load
//             within 40x of these);
//   cycles    ten load and save cycles; heap_growth_bytes must stay 0;
//   zones     a file of N zone rows into the zone list (linear in N).
//
// items_per_second counts objects (zone rows for zones); the cost per
// object of 16 x 4,096 and 256 x 4,096 should be within 1.5x.
// heap_over_config_per_file_byte is the heap the load keeps above the
// loaded configuration, over the file's size.
//
//   cmake --preset release && cmake --build --preset release --target setup_csv_bench
//   build/release/bench/setup_csv_bench

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "setup/formats/csv_format.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/setup_data.h"
#include "support/large_setup.h"
#include "support/temp_dir.h"

namespace {

int64_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

setup::TSetupDataParts Parts() {
  setup::TSetupDataParts parts;
  parts.MakeCsvFormat = [] { return std::make_unique<setup::TCSVFormat>(); };
  return parts;
}

class Station : public setup::TGWSetupData {
 public:
  Station() : setup::TGWSetupData(Parts()) {
    OwnSettings().SetCode("QB4");
    InitTemplates();
    ResetConfiguration();
    Csv().ListSeparator = ';';
    Csv().DecimalSeparator = ',';
  }
  setup::TCSVFormat& Csv() { return static_cast<setup::TCSVFormat&>(*CsvFormat); }
};

constexpr int ObjectsPerDevice = 4096;

void BM_Save(benchmark::State& state) {
  testing_support::TempDir dir;
  Station station;
  bench_support::Fill_Large_Station(station, static_cast<int>(state.range(0)), ObjectsPerDevice);
  const std::string path = (dir / "setup.csv").string();
  for (auto _ : state)
    if (!station.Csv().SaveToFile(path, false)) state.SkipWithError("save failed");
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_Save)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_BareWrite(benchmark::State& state) {
  testing_support::TempDir dir;
  Station station;
  bench_support::Fill_Large_Station(station, static_cast<int>(state.range(0)), ObjectsPerDevice);
  const std::string path = (dir / "setup.csv").string();
  station.Csv().SaveToFile(path, false);
  const std::string bytes = *platform::Read_File(path);
  for (auto _ : state) platform::Write_File_Atomically(path, std::string_view(bytes));
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
}
BENCHMARK(BM_BareWrite)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string path = (dir / "setup.csv").string();
  int64_t objects = 0;
  {
    Station station;
    bench_support::Fill_Large_Station(station, static_cast<int>(state.range(0)), ObjectsPerDevice);
    station.Csv().SaveToFile(path, false);
    objects = station.ObjectCount();
  }
  Station target;
  int64_t kept = 0;
  for (auto _ : state) {
    if (!target.Csv().LoadFromFile(path)) state.SkipWithError("load failed");
  }
  {
    // What the configuration alone holds, against what a load leaves.
    Station fresh;
    const int64_t before = HeapBytes();
    bench_support::Fill_Large_Station(fresh, static_cast<int>(state.range(0)), ObjectsPerDevice);
    const int64_t config = HeapBytes() - before;
    Station loaded;
    const int64_t before_load = HeapBytes();
    loaded.Csv().LoadFromFile(path);
    kept = HeapBytes() - before_load - config;
  }
  state.SetItemsProcessed(state.iterations() * objects);
  state.counters["heap_over_config_per_file_byte"] =
      static_cast<double>(kept) / static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_Load)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_BareRead(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string path = (dir / "setup.csv").string();
  Station station;
  bench_support::Fill_Large_Station(station, static_cast<int>(state.range(0)), ObjectsPerDevice);
  station.Csv().SaveToFile(path, false);
  for (auto _ : state) benchmark::DoNotOptimize(platform::Read_File(path));
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
}
BENCHMARK(BM_BareRead)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Cycles(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string path = (dir / "setup.csv").string();
  Station station;
  bench_support::Fill_Large_Station(station, 16, ObjectsPerDevice);
  station.Csv().SaveToFile(path, false);
  station.Csv().LoadFromFile(path);
  const int64_t start = HeapBytes();
  for (auto _ : state)
    for (int i = 0; i < 10; ++i) {
      station.Csv().LoadFromFile(path);
      station.Csv().SaveToFile(path, false);
    }
  state.counters["heap_growth_bytes"] = static_cast<double>(HeapBytes() - start);
}
BENCHMARK(BM_Cycles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZoneRows(benchmark::State& state) {
  std::vector<std::string> entries;
  for (int i = 0; i < state.range(0); ++i) entries.push_back("Zone" + std::to_string(i) + "##CET+1");
  for (auto _ : state) {
    setup::TTimeZoneList list;
    for (const std::string& e : entries) list.ImportEntry(e);
    for (const std::string& e : entries) list.ImportEntry(e);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ZoneRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
