// The main road end to end: a scripted IEC 104 station floods N spontaneous
// changes (single points with time tags, one per I-frame) on 1,000 objects
// into the real concentrator (the vnk program as a child process: its IEC
// 104 client channel, the image, its IEC 104 server), and a scripted
// control centre reads them from the concentrator's server. Beside it the
// same station sends the same changes straight to the same control centre.
//
// Reported per N: both rates (changes per second, from the first change
// queued to the last one received), their ratio, and what the control
// centre got wrong (changes missing, positions where another change came).
// Goal: the concentrator's rate is at least half the direct rate, with
// nothing lost and nothing out of order.
//
// Run from the release build: build/release/bench/iec104_ingest_bench.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "support/iec104_control_centre.h"
#include "support/child_program.h"
#include "support/config_tables_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = bench_support::Bench_Clock;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t Object_Count = 1000;

struct Change {
  uint32_t Ioa = 0;
  uint8_t Value = 0;
  friend bool operator==(const Change&, const Change&) = default;
};

// Change k is on object k mod 1,000; every change of an object flips it,
// starting from the 0 the station's interrogation gave (N is a multiple of
// 2,000, so each run ends where it began).
std::vector<Change> Changes(int64_t n) {
  std::vector<Change> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k)
    out.push_back({static_cast<uint32_t>(1 + k % Object_Count), static_cast<uint8_t>((k / Object_Count + 1) % 2)});
  return out;
}

testing_support::Station104_Config Station_Config() { return {}; }

std::vector<testing_support::Slave_Point> Station_Points() {
  std::vector<testing_support::Slave_Point> points;
  for (uint32_t ioa = 1; ioa <= Object_Count; ++ioa) points.push_back({1, ioa, 0, 0, {}});
  return points;
}

std::vector<Bytes> Station_Asdus(const std::vector<Change>& changes) {
  const testing_support::Station_Asdus asdus(Station_Config().Asdu);
  std::vector<Bytes> out;
  out.reserve(changes.size());
  for (const Change& c : changes) {
    testing_support::Slave_Point p{30, c.Ioa, static_cast<double>(c.Value), 0, {0x10, 0x27, 30, 9, 4, 3, 24}};
    out.push_back(asdus.Points_Asdu(30, 3, {p}));
  }
  return out;
}

// The control centre of the benchmarks, filing the single points with
// time tags it receives.
class Control_Centre {
 public:
  Control_Centre() : link_([this](const bench_support::Received_Element& e) { File(e); }) {}
  bool Connect(uint16_t port) { return link_.Connect(port); }
  bool Started() const { return link_.Started(); }
  Clock::time_point Last_Frame() const { return link_.Last_Frame(); }
  size_t Filed() const { return filed_count_.load(); }
  // What was filed from `from` on, and when the last of them came.
  std::vector<Change> Taken(size_t from, Clock::time_point& last) {
    std::lock_guard lock(mutex_);
    last = last_filed_;
    return std::vector<Change>(filed_.begin() + static_cast<long>(std::min(from, filed_.size())), filed_.end());
  }

 private:
  void File(const bench_support::Received_Element& e) {
    if (e.Type != 30) return;
    std::lock_guard lock(mutex_);
    filed_.push_back({e.Ioa, static_cast<uint8_t>(e.Body[0] & 1)});
    last_filed_ = e.When;
    filed_count_ = filed_.size();
  }

  std::mutex mutex_;
  std::vector<Change> filed_;
  Clock::time_point last_filed_;
  std::atomic<size_t> filed_count_{0};
  bench_support::Control_Centre link_;
};

using bench_support::Wait_Until;

// The concentrator's tables: one IEC 104 client channel to the station
// (controller of version 104, common address 1), one IEC 104 server
// channel, and the station's 1,000 single points passed from one to the
// other at their own addresses.
std::string Concentrator_Tables(uint16_t station_port) {
  using testing_support::Table_Section;
  // A loopback port may lie above what a short column holds.
  std::string channel_columns = testing_support::Kanal_Columns;
  channel_columns.replace(channel_columns.find("PORT:short"), 10, "PORT:long");
  std::vector<testing_support::Row> objects;
  for (uint32_t ioa = 1; ioa <= Object_Count; ++ioa) {
    const std::string a = std::to_string(ioa);
    objects.push_back({{"MOOTMISE_ID", a}, {"TUUP", "BI"}, {"AT_KONTR", "1"}, {"AT_OBJ", a},
                       {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", a}, {"NIMI", "Point " + a}});
  }
  return Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns,
                       {{{"KANAL", "1"}, {"PORT", "0"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PROT_VER", "104"},
                         {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"},
                         {"TOOS_J_E", "J"}, {"LINK_AADR", "1"}, {"ASDU_AADR", "7"}}}) +
         Table_Section("Kanal", channel_columns,
                       {{{"KANAL", "1"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PORT", std::to_string(station_port)},
                         {"TOOS_J_E", "J"}, {"KOMMENTAAR", "Station"}, {"TELEFONI_NR", "127.0.0.1"}}}) +
         Table_Section("Kontr", testing_support::Kontr_Columns,
                       {{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "104"}, {"LINK_AADR", "1"}, {"ASDU_AADR", "1"},
                         {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"},
                         {"TOOS_J_E", "J"}}}) +
         Table_Section("Objektid", testing_support::Objektid_Columns, objects);
}

// The concentrator with its station and its control centre, started once
// for every run of the program.
struct Concentrator {
  testing_support::TempDir dir;
  testing_support::Scripted_Iec104_Station station{Station_Config()};
  std::unique_ptr<testing_support::Child_Program> program;
  Control_Centre centre;
  std::string error;

  Concentrator() {
    station.Set_Points(Station_Points());
    station.Start();
    const uint16_t server_port = testing_support::Free_Loopback_Port();
    dir.Write("Vnk.conf", "data_path = " + dir.path().string() + "/\n104_server_port = " +
                              std::to_string(server_port) + "\ngprs_port = " +
                              std::to_string(testing_support::Free_Loopback_Port()) + "\n");
    if (!tools::Write_Configuration(Concentrator_Tables(station.Port()), dir / "Svx_Gateway_config", &error)) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    program = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir.path().string()});
    if (!Wait_Until([&] { return dir.Read("cs_log.txt").find("* All threads started") != std::string::npos; }, 60s)) {
      error = "the concentrator did not start: " + dir.Read("cs_log.txt");
      return;
    }
    // The station's interrogation answered, the control centre started
    // and everything the start sent taken.
    if (!Wait_Until(
            [&] {
              for (const auto& r : station.Requests())
                if (r.Type == 100) return true;
              return false;
            },
            60s) ||
        !centre.Connect(server_port) || !Wait_Until([&] { return centre.Started(); }, 10s)) {
      error = "the concentrator's links did not come up: " + dir.Read("cs_log.txt");
      return;
    }
    Wait_Until([&] { return Clock::now() - centre.Last_Frame() > 2s; }, 30s);
  }
};

struct Outcome {
  double Rate = 0;
  size_t Lost = 0;
  size_t Misplaced = 0;
};

// Queues the changes at the station and waits until the control centre
// filed as many as were sent (or nothing more comes for 10 s).
Outcome Flood(testing_support::Scripted_Iec104_Station& station, Control_Centre& centre,
              const std::vector<Change>& changes, const std::vector<Bytes>& asdus) {
  const size_t from = centre.Filed();
  const auto start = Clock::now();
  for (const Bytes& a : asdus) station.Queue_Asdu(a);
  size_t seen = from;
  auto progress = Clock::now();
  while (centre.Filed() - from < changes.size() && Clock::now() - progress < 10s) {
    if (centre.Filed() != seen) {
      seen = centre.Filed();
      progress = Clock::now();
    }
    std::this_thread::sleep_for(1ms);
  }
  Clock::time_point last;
  const std::vector<Change> got = centre.Taken(from, last);
  Outcome o;
  o.Rate = static_cast<double>(got.size()) / std::chrono::duration<double>(last - start).count();
  o.Lost = changes.size() > got.size() ? changes.size() - got.size() : 0;
  for (size_t i = 0; i < std::min(got.size(), changes.size()); ++i)
    if (!(got[i] == changes[i])) ++o.Misplaced;
  return o;
}

void Ingest_At_Line_Rate(benchmark::State& bench) {
  static Concentrator concentrator;
  if (!concentrator.error.empty()) {
    bench.SkipWithError(concentrator.error.c_str());
    return;
  }
  const std::vector<Change> changes = Changes(bench.range(0));
  const std::vector<Bytes> asdus = Station_Asdus(changes);
  Outcome direct, through;
  for (auto _ : bench) {
    testing_support::Scripted_Iec104_Station station(Station_Config());
    station.Set_Points(Station_Points());
    station.Start();
    Control_Centre centre;
    if (!centre.Connect(station.Port()) || !Wait_Until([&] { return centre.Started(); }, 10s)) {
      bench.SkipWithError("the station did not start data transfer");
      return;
    }
    direct = Flood(station, centre, changes, asdus);
    through = Flood(concentrator.station, concentrator.centre, changes, asdus);
    bench.SetIterationTime(static_cast<double>(changes.size()) / through.Rate);
  }
  bench.counters["direct_per_s"] = direct.Rate;
  bench.counters["concentrator_per_s"] = through.Rate;
  bench.counters["ratio"] = through.Rate / direct.Rate;
  bench.counters["lost"] = static_cast<double>(through.Lost + direct.Lost);
  bench.counters["misplaced"] = static_cast<double>(through.Misplaced + direct.Misplaced);
}

BENCHMARK(Ingest_At_Line_Rate)
    ->Arg(10000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
