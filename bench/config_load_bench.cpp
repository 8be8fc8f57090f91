// Loading a configuration with an Objektid of 100,000 rows into the image,
// beside a bare pxlib read of the same Objektid file (every record fetched
// and decoded by pxlib) as the floor.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_configuration.h"
#include "concentrator/config/config_tables.h"

extern "C" {
#include <paradox.h>
}

namespace {

using bench_support::Bench_Config_Root;
constexpr int Object_Rows = bench_support::Bench_Object_Rows;

void BM_Bare_Pxlib_Read(benchmark::State& state) {
  // Outside the timed loop, so building the tables on the first call costs no measured time.
  Bench_Config_Root();
  const std::string file = (conc::Configuration_Folder() / "Objektid.DB").string();
  for (auto _ : state) {
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, file.c_str()) < 0) std::abort();
    const int rows = PX_get_num_records(doc);
    const int fields = PX_get_num_fields(doc);
    for (int i = 0; i < rows; ++i) {
      pxval_t** vals = PX_retrieve_record(doc, i);
      for (int f = 0; f < fields; ++f) {
        // The value is a union, so str.val is a string pointer only in an alpha field; the type
        // test keeps the bits of a number from being freed as one. The string goes before the
        // value that points to it.
        if (vals[f]->value.str.val && (vals[f]->type == pxfAlpha)) doc->free(doc, vals[f]->value.str.val);
        doc->free(doc, vals[f]);
      }
      doc->free(doc, vals);
    }
    PX_delete(doc);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Bare_Pxlib_Read)->Unit(benchmark::kMillisecond);

// Times the program's own reader on the one file, without the rest of the load; the table object
// is also destroyed within each iteration.
void BM_Open_Objektid_Table(benchmark::State& state) {
  Bench_Config_Root();
  for (auto _ : state) {
    auto t = platform::ParadoxTable::Open(conc::Configuration_Folder(), "Objektid");
    benchmark::DoNotOptimize(t->Row_Count());
  }
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Open_Objektid_Table)->Unit(benchmark::kMillisecond);

void BM_Load_Configuration_Tables(benchmark::State& state) {
  Bench_Config_Root();
  for (auto _ : state)
    if (!conc::Load_Configuration_Tables()) std::abort();
  // Only the Objektid rows count as items although the other tables are loaded too, so the three
  // rates compare directly.
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Load_Configuration_Tables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
