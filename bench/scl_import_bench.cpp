// The SCL reader on a generated substation SCD (bench/support/
// scl_generator.h) of 10 and 100 IEDs: loading the file and building every
// IED's signals, report control and data set lists and address, against a
// bare pugixml parse of the same file. Goals: within 2x of the bare parse,
// and the per-IED cost of 10 and 100 IEDs within 1.5x (see the
// per_ied_us counter).

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "setup/scl/scl_file.h"
#include "support/scl_generator.h"

namespace {

std::string Station_File(int ied_count) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vnk-scl-bench-" + std::to_string(ied_count) + ".scd")).string();
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << scl_bench::Generate_Scd(ied_count);
  }
  return path;
}

void BM_BarePugixmlParse(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_file(path.c_str()));
  }
  state.counters["per_ied_us"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_SclRead(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  size_t signals = 0;
  for (auto _ : state) {
    setup::XmlFile file;
    file.Open(path);
    signals = file.GetSignals().size();
    for (const std::string& ied : file.GetIEDNames()) {
      benchmark::DoNotOptimize(file.GetBRCBList(ied));
      benchmark::DoNotOptimize(file.GetDataSetList(ied));
      benchmark::DoNotOptimize(file.GetIEDAddress(ied));
    }
  }
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["per_ied_us"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

BENCHMARK(BM_BarePugixmlParse)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclRead)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
