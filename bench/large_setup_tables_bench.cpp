// The configurator's tables at the largest setup the formats read: 256
// ports and 256 devices of 4,096 objects (about a million objects), shown
// in the window's views on the offscreen platform.
//
//   cmake --preset release && cmake --build build/release --target large_setup_tables_bench
//   build/release/bench/large_setup_tables_bench
//
// Goals: BM_Open, BM_Expand_All and BM_Collapse_All each within 2x of
// BM_Fill_Model and under 5 s; BM_Page_Scroll under 50 ms a page.
//
// BM_Fill_Model is the objects table's model filled with no view;
// BM_Open rebuilds the port, device and objects tables with their views
// shown, as opening the file does, and paints the objects page once; the
// node commands and the scrolling are measured on the shown objects view
// up to its next paint.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <memory>

#include "support/large_setup.h"
#include "setup/front_end/device_table.h"
#include "setup/front_end/object_tables.h"
#include "setup/front_end/port_table.h"
#include "setup/front_end/qt/grid_view.h"
#include "setup/model/setup_data.h"

namespace {

using namespace setup;

constexpr int Devices = 256;
constexpr int ObjectsPerDevice = 4096;

// The setup, made once.
struct TLargeSetup {
  TLargeSetup() {
    Data.OwnSettings().SetCode("QB4");
    bench_support::Fill_Like_A_Reader(Data, Devices, ObjectsPerDevice);
  }
  TGWSetupData Data;
  int32_t Changes = 0;
};

std::unique_ptr<TLargeSetup>& Made() {
  static std::unique_ptr<TLargeSetup> made;
  return made;
}

TLargeSetup& Setup() {
  if (!Made()) Made() = std::make_unique<TLargeSetup>();
  return *Made();
}

void Bind(TDataToGridMainObj& binding) {
  binding.MarkChanged = [] { ++Setup().Changes; };
  binding.ChangeCount = [] { return Setup().Changes; };
}

void SetAllExpanded(bool expanded) {
  TGWSetupData& data = Setup().Data;
  for (int i = 0; i < data.DeviceCount(); ++i) data.GetDevice(i)->Expanded = expanded ? 1 : 0;
}

// The objects page as the window shows it.
struct TShownObjects {
  TShownObjects() {
    Bind(Objects);
    View.SetBinding(&Objects);
    View.resize(1000, 560);
    View.show();
    Objects.Fill(Setup().Data, nullptr);
    QApplication::processEvents();
  }
  ~TShownObjects() { View.SetBinding(nullptr); }
  void Paint() { benchmark::DoNotOptimize(View.viewport()->grab()); }

  TDataToGridObjects Objects;
  TGridView View;
};

void BM_Fill_Model(benchmark::State& state) {
  TDataToGridObjects objects;
  Bind(objects);
  SetAllExpanded(false);
  for (auto _ : state) objects.Fill(Setup().Data, nullptr);
  state.counters["objects"] = Setup().Data.ObjectCount();
}
BENCHMARK(BM_Fill_Model)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Open(benchmark::State& state) {
  TGWSetupData& data = Setup().Data;
  SetAllExpanded(false);
  TPortTableModel ports;
  TDeviceTableModel devices;
  TDataToGridObjects objects;
  Bind(objects);
  TGridView ports_view, devices_view, objects_view;
  ports_view.SetBinding(&ports);
  devices_view.SetBinding(&devices);
  objects_view.SetBinding(&objects);
  for (TGridView* view : {&ports_view, &devices_view, &objects_view}) {
    view->resize(1000, 560);
    view->show();
  }
  for (auto _ : state) {
    ports.Build(&data, &data.ProductSettings());
    devices.Build(&data, &data.ProductSettings());
    objects.Fill(data, nullptr);
    QApplication::processEvents();
    benchmark::DoNotOptimize(objects_view.viewport()->grab());
  }
  for (TGridView* view : {&ports_view, &devices_view, &objects_view}) view->SetBinding(nullptr);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

// 0 "Expand All", 1 "Collapse All".
void BM_Node_Command(benchmark::State& state, bool expand) {
  SetAllExpanded(!expand);
  TShownObjects shown;
  for (auto _ : state) {
    shown.Objects.SetAllNodes(expand);
    shown.Paint();
    state.PauseTiming();
    shown.Objects.SetAllNodes(!expand);
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rows_shown"] = expand ? Setup().Data.ObjectCount() : Devices;
}
void BM_Expand_All(benchmark::State& state) { BM_Node_Command(state, true); }
void BM_Collapse_All(benchmark::State& state) { BM_Node_Command(state, false); }
BENCHMARK(BM_Expand_All)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Collapse_All)->Unit(benchmark::kMillisecond)->Iterations(3);

// One page down the expanded table and its paint, from the top to the end
// in 1,000 pages.
void BM_Page_Scroll(benchmark::State& state) {
  SetAllExpanded(true);
  TShownObjects shown;
  QScrollBar* bar = shown.View.verticalScrollBar();
  const int step = std::max(bar->pageStep(), bar->maximum() / 1000);
  for (auto _ : state) {
    bar->setValue(bar->value() + step >= bar->maximum() ? 0 : bar->value() + step);
    shown.Paint();
  }
}
BENCHMARK(BM_Page_Scroll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The configuration goes before the program's name lists do.
  Made().reset();
  return 0;
}
