// The SCL reader and import on a generated substation SCD (bench/support/
// scl_generator.h) of 10 and 100 IEDs, against a bare pugixml parse of the
// same file:
//  - SclRead: loading the file and building every IED's signals, report
//    control and data set lists and address;
//  - SclImport: the whole import as the load dialog runs it (LoadFile,
//    the signals, the OK into an empty configuration, grids frozen);
//  - SclImportOk: the OK of that import alone;
//  - SclReimport: the OK again on the imported configuration (every
//    object matched), after the registry found the file unchanged.
// Goals: within 2x of the bare parse, and the per-IED cost of 10 and 100
// IEDs within 1.5x (see the per_ied_us counter).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "setup/model/scl/scl_file.h"
#include "setup/model/setup_data.h"
#include "setup/scl_import/scl_load_dialog.h"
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

void Per_Ied(benchmark::State& state) {
  state.counters["per_ied_us"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_BarePugixmlParse(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_file(path.c_str()));
  }
  Per_Ied(state);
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
  Per_Ied(state);
}

struct FrozenGrids : setup::TSclGrids {
  void BeginGridsUpdate() override {}
  void EndGridsUpdate() override {}
};

// One import into a fresh configuration; the objects it made.
int Import(setup::TGWSetupData& data, const std::string& path, FrozenGrids& grids) {
  setup::TFiec61850LoadForm form;
  form.Bind(&data, &data.Iec61850, &grids);
  form.LoadFile(path);
  form.cbCreate = true;
  form.btnOKClick();
  return data.ObjectCount();
}

void BM_SclImport(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  FrozenGrids grids;
  int objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<setup::TGWSetupData>(setup::TSetupDataParts{});
    state.ResumeTiming();
    objects = Import(*data, path, grids);
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
  state.counters["objects"] = objects;
  Per_Ied(state);
}

// The OK alone: the file is loaded before the clock runs.
void BM_SclImportOk(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  FrozenGrids grids;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<setup::TGWSetupData>(setup::TSetupDataParts{});
    setup::TFiec61850LoadForm form;
    form.Bind(data.get(), &data->Iec61850, &grids);
    form.LoadFile(path);
    form.cbCreate = true;
    state.ResumeTiming();
    form.btnOKClick();
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
  Per_Ied(state);
}

void BM_SclReimport(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  FrozenGrids grids;
  setup::TGWSetupData data(setup::TSetupDataParts{});
  const int objects = Import(data, path, grids);
  setup::TFiec61850LoadForm form;
  form.Bind(&data, &data.Iec61850, &grids);
  for (auto _ : state) form.Reload();
  if (data.ObjectCount() != objects) state.SkipWithError("the re-import added objects");
  state.counters["objects"] = objects;
  Per_Ied(state);
}

BENCHMARK(BM_BarePugixmlParse)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclRead)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclImport)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclImportOk)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclReimport)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
