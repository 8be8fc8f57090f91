// The operator windows at 100,000 objects: the IEC objects window's 1 s
// refresh and its rebuild, each beside a bare loop that does only the
// unavoidable part; a channel thread's store times while the refresh runs;
// and the Sarvo events window loading a full day file.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/operator_windows_bench
//
// Goals: refresh <= 3x BM_Bare_Copy_Changed; rebuild <= 3x
// BM_Bare_Format_Cells; the writer's p999_store_ns with the refresh within
// 2x of the figure without; the events load at 100,000 objects within
// 1.2x of the load at 1,000.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/concentrator_program.h"
#include "app/operator/cell_texts.h"
#include "app/operator/iec_objects_model.h"
#include "app/operator/sarvo_events_model.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/outputs/event_files.h"
#include "concentrator/settings/settings.h"
#include "platform/file_io.h"
#include "tests/support/store_value.h"

namespace {

using namespace conc;

constexpr int32_t Big = 100000;
constexpr int32_t Changed_Per_Tick = 10000;

// An image of `count` objects in Objektid order, every one retransmitted
// by IEC upper channel 1, with names as long as real ones.
void Load_Image(int32_t count) {
  if (Object_Count == count) return;
  Reset_Process_Image();
  Clear_Object_Index();
  Upper_Channels[1].Number = 1;
  Upper_Channels[1].Protocol = TUpperProtocol::Iec;
  Upper_Channels[1].In_Use = 1;
  Objects.assign(static_cast<size_t>(count) + 1, TObjectRec{});
  const TObjectType types[] = {TObjectType::AI, TObjectType::BI, TObjectType::BI_DBL, TObjectType::II,
                               TObjectType::BO_S_SE};
  for (int32_t n = 1; n <= count; ++n) {
    TObjectRec& o = Object_Record(n);
    o.Index = n;
    o.Id = 100000 + n;
    o.Object_Type = types[n % 5];
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Source_Controller = static_cast<int16_t>(n % 200 + 1);
    o.Source_Address = (n * 7919) % 65536;
    o.Upper_Controllers[1] = 1;
    o.Upper_Address = n;
    o.Name = "Substation feeder " + std::to_string(n);
    o.Change_Count = n % 100;
    o.Zero_Time = 45292.5;
    o.Valid = 1;
  }
  Object_Count = count;
  Build_Object_Index();
  Set_Local_Time({2024, 3, 2, 5, 10, 0, 0, 0});
  Previous_Event_Time = Local_Time();
}

// The program the models belong to; its threads and timers are not used.
TConcentratorProgram& Program() {
  static TConcentratorProgram program(TCoreServices{}, {}, TProgramPlatform{});
  return program;
}

// Marks a spread tenth of the image changed, as a second of traffic does.
void Mark_Changed(uint64_t& seed) {
  const ImageLock lock = Lock_Image();
  for (int32_t i = 0; i < Changed_Per_Tick; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    TObjectRec& o = Object_Record(1 + static_cast<int32_t>((seed >> 33) % static_cast<uint64_t>(Object_Count)));
    o.Changed = 1;
    o.Values[o.Slot] += 1;
  }
}

void BM_Iec_Objects_Refresh(benchmark::State& state) {
  Load_Image(Big);
  TIecObjectsModel model(TWindowServices{Program()});
  model.Fill();
  model.Set_Visible(true);
  uint64_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    Mark_Changed(seed);
    state.ResumeTiming();
    model.Refresh();
  }
  state.SetItemsProcessed(state.iterations() * Changed_Per_Tick);
}
BENCHMARK(BM_Iec_Objects_Refresh)->Unit(benchmark::kMillisecond);

// The least any refresh does: find the changed objects and copy their
// shown fields under the lock.
void BM_Bare_Copy_Changed(benchmark::State& state) {
  Load_Image(Big);
  struct Copy {
    int32_t n;
    uint8_t value_type;
    uint16_t quality;
    TTimeTag time;
    double value;
    int32_t count;
  };
  std::vector<Copy> copies;
  copies.reserve(static_cast<size_t>(Changed_Per_Tick));
  uint64_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    Mark_Changed(seed);
    copies.clear();
    state.ResumeTiming();
    const ImageLock lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      if (!Take_Changed_Flag(lock, n)) continue;
      const TObjectRec& o = Object_At(n);
      copies.push_back({n, o.Value_Type, o.Slot_Quality[o.Slot], o.Times[o.Slot], o.Values[o.Slot], o.Change_Count});
    }
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetItemsProcessed(state.iterations() * Changed_Per_Tick);
}
BENCHMARK(BM_Bare_Copy_Changed)->Unit(benchmark::kMillisecond);

void BM_Iec_Objects_Fill(benchmark::State& state) {
  Load_Image(Big);
  TIecObjectsModel model(TWindowServices{Program()});
  for (auto _ : state) model.Fill();
  state.SetItemsProcessed(state.iterations() * Big);
}
BENCHMARK(BM_Iec_Objects_Fill)->Unit(benchmark::kMillisecond);

// The texts of the same cells, made once each.
void BM_Bare_Format_Cells(benchmark::State& state) {
  Load_Image(Big);
  std::vector<QString> cells(static_cast<size_t>(Big) * 9);
  for (auto _ : state) {
    size_t i = 0;
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      cells[i++] = QString::number(o.Id);
      cells[i++] = QString::fromStdString(Object_Type_Name(o.Object_Type, o.Ai_Clr));
      cells[i++] = QString::number(o.Source_Controller);
      cells[i++] = QString::number(o.Source_Address);
      cells[i++] = QString::number(o.Upper_Controllers[1]);
      cells[i++] = QString::number(o.Upper_Address);
      cells[i++] = QString::fromStdString(o.Name.str());
      cells[i++] = QString::number(o.Change_Count);
      cells[i++] = QString::fromStdString(Date_Time_Text(o.Zero_Time));
    }
    benchmark::DoNotOptimize(cells.data());
  }
  state.SetItemsProcessed(state.iterations() * Big);
}
BENCHMARK(BM_Bare_Format_Cells)->Unit(benchmark::kMillisecond);

// What the view pays per repaint: the cells of one screen of rows.
void BM_Iec_Objects_Screen(benchmark::State& state) {
  Load_Image(Big);
  TIecObjectsModel model(TWindowServices{Program()});
  model.Fill();
  model.Set_Visible(true);
  uint64_t seed = 1;
  Mark_Changed(seed);
  model.Refresh();
  int first = 0;
  for (auto _ : state) {
    for (int r = first; r < first + 40; ++r)
      for (int c = 0; c < TIecObjectsModel::Column_Count; ++c)
        benchmark::DoNotOptimize(model.data(model.index(r, c), Qt::DisplayRole));
    first = (first + 997) % (Big - 40);
  }
  state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_Iec_Objects_Screen)->Unit(benchmark::kMicrosecond);

// A channel thread stores into the image the whole time, for 6 s. Beside
// it the window does not refresh (refresh 0), refreshes once a second as
// it does in the program (refresh 1), or refreshes back to back, hundreds
// of times more often (refresh 2). p999_store_ns: the 99.9th percentile
// of one store; max_store_us: the longest.
void BM_Store_Times_Beside_Refresh(benchmark::State& state) {
  const int64_t refresh = state.range(0);
  Load_Image(Big);
  Is_Active = 0;
  TIecObjectsModel model(TWindowServices{Program()});
  model.Fill();
  model.Set_Visible(true);
  for (auto _ : state) {
    std::vector<uint32_t> times;
    times.reserve(20'000'000);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      uint64_t rng = 12345;
      double v = 0;
      while (!stop.load(std::memory_order_relaxed) && times.size() < times.capacity()) {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto n = 1 + static_cast<int32_t>((rng >> 33) % static_cast<uint64_t>(Big));
        const auto t0 = std::chrono::steady_clock::now();
        testing_support::Store_Value(n, v += 1.0);
        times.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));
      }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    int refreshes = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (refresh != 0) {
        model.Refresh();
        ++refreshes;
      }
      if (refresh != 2) std::this_thread::sleep_for(std::chrono::milliseconds(refresh == 1 ? 1000 : 10));
    }
    stop = true;
    writer.join();
    std::sort(times.begin(), times.end());
    state.counters["stores"] = static_cast<double>(times.size());
    state.counters["refreshes"] = refreshes;
    state.counters["p50_store_ns"] = times[times.size() / 2];
    state.counters["p999_store_ns"] = times[times.size() * 999 / 1000];
    state.counters["max_store_us"] = times.back() / 1000.0;
  }
}
BENCHMARK(BM_Store_Times_Beside_Refresh)->ArgName("refresh")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime();

// A full day file (300,000 bytes, 21,428 records) of 48 addresses; the
// first 24 addresses belong to controllers whose indication objects are
// in the image, among `objects` in all.
void BM_Events_Load(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Reset_Process_Image();
  Clear_Object_Index();
  for (int a = 1; a <= 24; ++a) {
    TChannelRec& ch = Channels[static_cast<size_t>((a - 1) / 8 + 1)];
    ch.Number = static_cast<uint8_t>((a - 1) / 8 + 1);
    ch.In_Use = 1;
    ch.Controller_Count = static_cast<uint8_t>((a - 1) % 8 + 1);
    TControllerRec& ctl = ch.Controllers[static_cast<size_t>((a - 1) % 8 + 1)];
    ctl.In_Use = 1;
    ctl.Number = static_cast<int16_t>(a);
    ctl.Retr_Addr = a;
  }
  Objects.assign(static_cast<size_t>(count) + 1, TObjectRec{});
  for (int32_t n = 1; n <= count; ++n) {
    TObjectRec& o = Object_Record(n);
    o.Object_Type = TObjectType::AI;
    o.Source_Controller = static_cast<int16_t>(1000 + n % 500);
    o.Source_Address = n;
    o.Name = "Filler " + std::to_string(n);
  }
  // The indications sit at the end of the array, where a scan finds them last.
  int32_t n = count;
  for (int a = 24; a >= 1 && n >= 1; --a)
    for (int p = 32; p >= 1 && n >= 1; --p, --n) {
      TObjectRec& o = Object_Record(n);
      o.Object_Type = TObjectType::BI;
      o.Source_Controller = static_cast<int16_t>(a);
      o.Source_Address = p;
      o.Name = "Indication " + std::to_string(a) + "." + std::to_string(p);
    }
  Object_Count = count;
  Build_Object_Index();
  Set_Local_Time({2024, 3, 2, 5, 10, 0, 0, 0});

  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; bytes.size() + Event_Record_Size <= 300000; ++i) {
    TSarvoEventRec e;
    e.Code = static_cast<uint8_t>(i % 64);
    e.Year = 0x24;
    e.Month = 0x03;
    e.Day = 0x02;
    e.Hour = 0x10;
    e.Minute = static_cast<uint8_t>(i % 60 / 10 * 16 + i % 10);
    e.Second = 0x30;
    e.Hundredths = 0x12;
    e.Ms_Digit = 0x05;
    e.Sequence = static_cast<uint8_t>(i % 200);
    e.Spare2 = 0;
    Append_Event_Record(bytes, static_cast<uint16_t>(i * 7 % 48 + 1), e);
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vnk_bench_20240302.evn";
  platform::Write_File_Atomically(file, bytes);
  TSarvoEventsModel model(TWindowServices{Program()});
  for (auto _ : state) model.Load_Event_File(file, std::nullopt, 1);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bytes.size() / Event_Record_Size));
  std::filesystem::remove(file);
}
BENCHMARK(BM_Events_Load)->ArgName("objects")->Arg(1000)->Arg(Big)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
