// The object editor on a 100,000-row Objektid made by make_config, and on
// the same table rewritten by pxlib without a key, as other tools leave it:
// opening it until the first screen of cells is made, scrolling through
// it a screen at a time, and one edited record posted and saved, each
// beside the bare table operation it rests on.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/table_editor_bench
//
// Goals: BM_Editor_Open within 1.5x of BM_Bare_Open; BM_Editor_Post_And_Save
// within 1.2x of BM_Bare_Save. Compare figures of runs of one benchmark
// each (--benchmark_filter=BM_Bare_Open/unkeyed:0): the heap that earlier
// benchmarks left behind after freeing their 100,000 rows makes a later
// open in the same process several times faster.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/concentrator_program.h"
#include "app/operator/object_editor_model.h"
#include "bench_configuration.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "support/pxlib_tables.h"

namespace {

using namespace conc;
namespace fs = std::filesystem;

constexpr int Screen_Rows = 30;

TConcentratorProgram& Program() {
  static TConcentratorProgram program(TCoreServices{}, {}, TProgramPlatform{});
  return program;
}

// The benchmark's Objektid: 0 as make_config wrote it (keyed), 1 rewritten
// by pxlib without a key, in reversed row order.
void Use_Table(int unkeyed) {
  bench_support::Bench_Config_Root();
  static int current = 0;
  static const fs::path keyed_copy = Configuration_Folder() / "Objektid.keyed";
  if (!fs::exists(keyed_copy)) fs::copy_file(Configuration_Folder() / "Objektid.DB", keyed_copy);
  if (unkeyed == current) return;
  fs::copy_file(keyed_copy, Configuration_Folder() / "Objektid.DB", fs::copy_options::overwrite_existing);
  if (unkeyed && !testing_support::Rewrite_With_Pxlib(Configuration_Folder() / "Objektid.DB", 0)) std::abort();
  current = unkeyed;
}

// The cells a grid shows on one screen from `first` on.
size_t Make_Screen(const TParadoxTableModel& grid, int first) {
  size_t chars = 0;
  for (int r = first; r < first + Screen_Rows && r < grid.rowCount(); ++r)
    for (int c = 0; c < grid.columnCount(); ++c)
      chars += static_cast<size_t>(grid.data(grid.index(r, c), Qt::DisplayRole).toString().size());
  return chars;
}

void BM_Bare_Open(benchmark::State& state) {
  Use_Table(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto t = Open_Configuration_Table("Objektid");
    if (!t) std::abort();
    benchmark::DoNotOptimize(t->Row_Count());
    // Freeing the rows is left out here as the editor's hide is left out
    // of BM_Editor_Open.
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Bare_Open)->ArgName("unkeyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Editor_Open(benchmark::State& state) {
  Use_Table(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TObjectEditorModel editor(TWindowServices{Program()});
    if (!editor.FormShow()) std::abort();
    benchmark::DoNotOptimize(Make_Screen(editor.Grid(), 0));
    state.PauseTiming();
    editor.FormHide(TParadoxTableModel::TRelease::Automatic);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Editor_Open)->ArgName("unkeyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A screen further down at every step, as the person drags the scroll bar.
void BM_Editor_Scroll_Screen(benchmark::State& state) {
  Use_Table(static_cast<int>(state.range(0)));
  TObjectEditorModel editor(TWindowServices{Program()});
  if (!editor.FormShow()) std::abort();
  int first = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Make_Screen(editor.Grid(), first));
    first = (first + 7919) % (bench_support::Bench_Object_Rows - Screen_Rows);
  }
  editor.FormHide(TParadoxTableModel::TRelease::Automatic);
}
BENCHMARK(BM_Editor_Scroll_Screen)->ArgName("unkeyed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Bare_Save(benchmark::State& state) {
  Use_Table(static_cast<int>(state.range(0)));
  auto t = Open_Configuration_Table("Objektid");
  if (!t) std::abort();
  for (auto _ : state)
    if (!t->Save()) std::abort();
}
BENCHMARK(BM_Bare_Save)->ArgName("unkeyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One record in the middle of the table edited and posted: the post writes
// the whole file.
void BM_Editor_Post_And_Save(benchmark::State& state) {
  Use_Table(static_cast<int>(state.range(0)));
  TObjectEditorModel editor(TWindowServices{Program()});
  if (!editor.FormShow()) std::abort();
  TParadoxTableModel& grid = editor.Grid();
  const int name = grid.Column_Of_Field("NIMI");
  const int row = bench_support::Bench_Object_Rows / 2;
  int n = 0;
  for (auto _ : state) {
    if (!grid.Set_Cell(row, name, "Edited feeder " + std::to_string(++n)) || !grid.Post() || grid.Unsaved())
      std::abort();
  }
  editor.FormHide(TParadoxTableModel::TRelease::Automatic);
}
BENCHMARK(BM_Editor_Post_And_Save)->ArgName("unkeyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
