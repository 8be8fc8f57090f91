// The main road at the size the concentrator is built for: the real vnk
// program (a child process) with 100 IEC 104 client channels, each fed by
// its own scripted station of 1,000 measured values, and one scripted
// control centre on its IEC 104 server. The stations together offer a
// steady rate of changes (20,000 and 40,000 per second, spread evenly over
// the stations, one change per I-frame: a short float with its CP56 time;
// then 160,000, four times what the README says one machine carries).
//
// Every change carries its own number as its value (station s sends 1, 2,
// 3, ... on objects 1, 2, 3, ... round its 1,000), so the control centre
// knows each change it gets: which station sent it, whether one came
// twice, whether one overtook another of its station, and how long it
// took from the moment it was handed to the station.
//
// Reported per rate: the changes per second delivered (from the first
// change offered to the last one received), the changes lost, repeated
// and out of order per station, the p50 and p99 latency station ->
// control centre, vnk's CPU time (user + system, all threads) per 100,000
// changes, its CPU share while nothing changes, its context switches per
// change, the changes per ASDU the control centre got, and its peak
// resident memory.
//
// Run from the release build: build/release/bench/iec104_hundred_stations_bench
// (it takes about a minute: the start interrogates all 100 stations).

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "support/child_program.h"
#include "support/config_tables_fixture.h"
#include "support/iec104_control_centre.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using bench_support::Bench_Clock;
using bench_support::Wait_Until;

constexpr uint32_t Stations = 100;
constexpr uint32_t Objects_Per_Station = 1000;
// How long each rate is offered.
constexpr auto Offer_Time = 10s;
// How long vnk's idle CPU share is measured.
constexpr auto Idle_Time = 5s;
// The pacer hands the stations their share this often.
constexpr auto Pace_Tick = 5ms;
// Changes numbered per station; a run offers at most this many per station.
constexpr uint32_t Max_Changes_Per_Station = 1u << 15;

// Station s (0-based) feeds controller s + 1 on channel s + 1; its object i
// goes up at address s x 1,000 + i.
uint32_t Upper_Address(uint32_t station, uint32_t ioa) { return station * Objects_Per_Station + ioa; }

std::vector<testing_support::Slave_Point> Station_Points() {
  std::vector<testing_support::Slave_Point> points;
  for (uint32_t ioa = 1; ioa <= Objects_Per_Station; ++ioa) points.push_back({13, ioa, 0, 0, {}});
  return points;
}

// The concentrator's tables: 100 IEC 104 client channels, one controller
// each (version 104, common address 1), one IEC 104 server channel, and
// every station's 1,000 measured values passed up.
std::string Concentrator_Tables(const std::vector<uint16_t>& station_ports) {
  using testing_support::Row;
  using testing_support::Table_Section;
  // A loopback port may lie above what a short column holds.
  std::string channel_columns = testing_support::Kanal_Columns;
  channel_columns.replace(channel_columns.find("PORT:short"), 10, "PORT:long");
  std::vector<Row> channels, controllers, objects;
  for (uint32_t s = 0; s < Stations; ++s) {
    const std::string number = std::to_string(s + 1);
    channels.push_back({{"KANAL", number}, {"PROTOKOLL", "iec_tcp_ip"}, {"PORT", std::to_string(station_ports[s])},
                        {"TOOS_J_E", "J"}, {"KOMMENTAAR", "Station " + number}, {"TELEFONI_NR", "127.0.0.1"}});
    controllers.push_back({{"KONTR", number}, {"KANAL", number}, {"PROT_VER", "104"}, {"LINK_AADR", "1"},
                           {"ASDU_AADR", "1"}, {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "2"},
                           {"INF_OBJ_AADR_PIKKUS", "3"}, {"TOOS_J_E", "J"}});
    for (uint32_t ioa = 1; ioa <= Objects_Per_Station; ++ioa) {
      const std::string up = std::to_string(Upper_Address(s, ioa));
      objects.push_back({{"MOOTMISE_ID", up}, {"TUUP", "AI"}, {"AT_KONTR", number}, {"AT_OBJ", std::to_string(ioa)},
                         {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", up}, {"NIMI", "Value " + up}});
    }
  }
  return Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns,
                       {{{"KANAL", "1"}, {"PORT", "0"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PROT_VER", "104"},
                         {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"},
                         {"TOOS_J_E", "J"}, {"LINK_AADR", "1"}, {"ASDU_AADR", "7"}}}) +
         Table_Section("Kanal", channel_columns, channels) +
         Table_Section("Kontr", testing_support::Kontr_Columns, controllers) +
         Table_Section("Objektid", testing_support::Objektid_Columns, objects);
}

// The change `number` of a station as its ASDU: a short float with time
// (type 36, cause 3) on object 1 + (number - 1) mod 1,000.
std::vector<uint8_t> Change_Asdu(const testing_support::Station_Asdus& asdus, uint32_t number) {
  const uint32_t ioa = 1 + (number - 1) % Objects_Per_Station;
  const testing_support::Slave_Point p{36, ioa, static_cast<double>(number), 0, {0x10, 0x27, 30, 9, 4, 3, 24}};
  return asdus.Points_Asdu(36, 3, {p});
}

// What the control centre saw of the changes, per station.
class Tally {
 public:
  Tally() {
    for (auto& s : sent_) s = std::make_unique<std::atomic<Bench_Clock::rep>[]>(Max_Changes_Per_Station + 1);
  }

  void Offered(uint32_t station, uint32_t number, Bench_Clock::time_point when) {
    sent_[station][number].store(when.time_since_epoch().count(), std::memory_order_release);
  }

  // Runs on the control centre's thread.
  void Received(const bench_support::Received_Element& e) {
    if (e.Type != 36 || e.Ioa < 1) return;
    const uint32_t station = (e.Ioa - 1) / Objects_Per_Station;
    if (station >= Stations) return;
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | e.Body[static_cast<size_t>(i)];
    const auto value = std::bit_cast<float>(bits);
    if (!(value >= 1) || value > Max_Changes_Per_Station) return;  // a start-up value
    const auto number = static_cast<uint32_t>(value);
    std::lock_guard lock(mutex_);
    Per_Station& s = stations_[station];
    if (number == s.Last) {
      ++repeated_;
      return;
    }
    if (number < s.Last) ++out_of_order_;
    s.Last = std::max(s.Last, number);
    ++received_;
    last_received_ = e.When;
    const Bench_Clock::rep sent = sent_[station][number].load(std::memory_order_acquire);
    if (sent != 0) latencies_.push_back(e.When - Bench_Clock::time_point(Bench_Clock::duration(sent)));
  }

  struct Figures {
    size_t Received = 0;
    size_t Repeated = 0;
    size_t Out_Of_Order = 0;
    Bench_Clock::time_point Last_Received;
    std::vector<Bench_Clock::duration> Latencies;
  };
  // What came since the last call.
  Figures Take() {
    std::lock_guard lock(mutex_);
    Figures f{received_, repeated_, out_of_order_, last_received_, std::move(latencies_)};
    received_ = repeated_ = out_of_order_ = 0;
    latencies_.clear();
    return f;
  }
  size_t Received_So_Far() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  struct Per_Station {
    uint32_t Last = 0;
  };
  std::array<std::unique_ptr<std::atomic<Bench_Clock::rep>[]>, Stations> sent_;
  std::mutex mutex_;
  std::array<Per_Station, Stations> stations_{};
  size_t received_ = 0;
  size_t repeated_ = 0;
  size_t out_of_order_ = 0;
  Bench_Clock::time_point last_received_;
  std::vector<Bench_Clock::duration> latencies_;
};

// User + system time of a process, all its threads.
std::chrono::nanoseconds Cpu_Time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name may hold blanks: count the fields after its ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return std::chrono::nanoseconds((user + system) * 1000000000ull / static_cast<unsigned long long>(ticks));
}

// The context switches of every thread of a process so far (each a sleep,
// a wake-up or a preemption).
uint64_t Context_Switches(pid_t pid) {
  uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line))
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stoull(line.substr(line.find(':') + 1));
  }
  return total;
}

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM).
double Memory_Kb(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
  return 0;
}

// The concentrator with its stations and its control centre, started once
// for every run of the program.
struct Concentrator {
  testing_support::TempDir dir;
  std::vector<std::unique_ptr<testing_support::Scripted_Iec104_Station>> stations;
  std::unique_ptr<testing_support::Child_Program> program;
  Tally tally;
  bench_support::Control_Centre centre{[this](const bench_support::Received_Element& e) { tally.Received(e); }};
  std::array<uint32_t, Stations> next_number{};
  std::chrono::duration<double> start_time{};
  // vnk's CPU share while no station changes anything: the cost of its
  // threads waiting.
  double idle_cpu_share = 0;
  std::string error;

  Concentrator() {
    next_number.fill(1);
    std::vector<uint16_t> ports;
    for (uint32_t s = 0; s < Stations; ++s) {
      stations.push_back(std::make_unique<testing_support::Scripted_Iec104_Station>());
      stations.back()->Set_Points(Station_Points());
      stations.back()->Start();
      ports.push_back(stations.back()->Port());
    }
    const uint16_t server_port = testing_support::Free_Loopback_Port();
    dir.Write("Vnk.conf", "data_path = " + dir.path().string() + "/\n104_server_port = " +
                              std::to_string(server_port) + "\ngprs_port = " +
                              std::to_string(testing_support::Free_Loopback_Port()) + "\n");
    if (!tools::Write_Configuration(Concentrator_Tables(ports), dir / "Svx_Gateway_config", &error)) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto begin = Bench_Clock::now();
    program = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir.path().string()});
    if (!Wait_Until([&] { return dir.Read("cs_log.txt").find("* All threads started") != std::string::npos; }, 120s)) {
      error = "the concentrator did not start: " + dir.Read("cs_log.txt");
      return;
    }
    // Every station interrogated, the control centre started and
    // everything the start sent taken.
    auto interrogated = [&] {
      for (const auto& s : stations) {
        bool asked = false;
        for (const auto& r : s->Requests()) asked = asked || r.Type == 100;
        if (!asked) return false;
      }
      return true;
    };
    if (!Wait_Until(interrogated, 120s)) {
      error = "not every station was interrogated: " + dir.Read("cs_log.txt");
      return;
    }
    start_time = Bench_Clock::now() - begin;
    if (!centre.Connect(server_port) || !Wait_Until([&] { return centre.Started(); }, 10s)) {
      error = "the control centre was not started: " + dir.Read("cs_log.txt");
      return;
    }
    Wait_Until([&] { return Bench_Clock::now() - centre.Last_Frame() > 3s; }, 120s);
    tally.Take();
    const auto idle_before = Cpu_Time(program->Pid());
    std::this_thread::sleep_for(Idle_Time);
    idle_cpu_share = std::chrono::duration<double>(Cpu_Time(program->Pid()) - idle_before).count() /
                     std::chrono::duration<double>(Idle_Time).count();
  }
};

void Hundred_Stations(benchmark::State& bench) {
  static Concentrator concentrator;
  if (!concentrator.error.empty()) {
    bench.SkipWithError(concentrator.error.c_str());
    return;
  }
  const double rate = static_cast<double>(bench.range(0));
  const auto total = static_cast<uint64_t>(rate * std::chrono::duration<double>(Offer_Time).count());
  const testing_support::Station_Asdus asdus(testing_support::Station104_Config{}.Asdu);
  Tally::Figures f;
  std::chrono::nanoseconds cpu{};
  uint64_t switches = 0;
  uint64_t i_frames = 0;
  Bench_Clock::time_point start;
  for (uint32_t s = 0; s < Stations; ++s)
    if (concentrator.next_number[s] + total / Stations + 1 > Max_Changes_Per_Station) {
      bench.SkipWithError("more changes than the tally numbers");
      return;
    }
  for (auto _ : bench) {
    const std::chrono::nanoseconds cpu_before = Cpu_Time(concentrator.program->Pid());
    const uint64_t switches_before = Context_Switches(concentrator.program->Pid());
    const uint64_t i_frames_before = concentrator.centre.I_Frames();
    start = Bench_Clock::now();
    // Change j of the run goes to station j mod 100, at its due time.
    uint64_t offered = 0;
    while (offered < total) {
      const auto now = Bench_Clock::now();
      const auto due = std::min<uint64_t>(
          total, static_cast<uint64_t>(rate * std::chrono::duration<double>(now - start).count()) + 1);
      for (; offered < due; ++offered) {
        const auto s = static_cast<uint32_t>(offered % Stations);
        const uint32_t number = concentrator.next_number[s]++;
        concentrator.tally.Offered(s, number, Bench_Clock::now());
        concentrator.stations[s]->Queue_Asdu(Change_Asdu(asdus, number));
      }
      std::this_thread::sleep_until(now + Pace_Tick);
    }
    // Everything delivered, or nothing more for 10 s.
    size_t seen = 0;
    auto progress = Bench_Clock::now();
    while (concentrator.tally.Received_So_Far() < total && Bench_Clock::now() - progress < 10s) {
      const size_t now_seen = concentrator.tally.Received_So_Far();
      if (now_seen != seen) {
        seen = now_seen;
        progress = Bench_Clock::now();
      }
      std::this_thread::sleep_for(1ms);
    }
    cpu = Cpu_Time(concentrator.program->Pid()) - cpu_before;
    switches = Context_Switches(concentrator.program->Pid()) - switches_before;
    i_frames = concentrator.centre.I_Frames() - i_frames_before;
    f = concentrator.tally.Take();
    bench.SetIterationTime(std::chrono::duration<double>(f.Last_Received - start).count());
  }
  std::sort(f.Latencies.begin(), f.Latencies.end());
  auto percentile = [&](double p) {
    if (f.Latencies.empty()) return 0.0;
    const auto at = static_cast<size_t>(p * static_cast<double>(f.Latencies.size() - 1));
    return std::chrono::duration<double, std::milli>(f.Latencies[at]).count();
  };
  const pid_t pid = concentrator.program->Pid();
  bench.counters["offered_per_s"] = rate;
  bench.counters["delivered_per_s"] =
      static_cast<double>(f.Received) / std::chrono::duration<double>(f.Last_Received - start).count();
  bench.counters["lost"] = static_cast<double>(total > f.Received ? total - f.Received : 0);
  bench.counters["repeated"] = static_cast<double>(f.Repeated);
  bench.counters["out_of_order"] = static_cast<double>(f.Out_Of_Order);
  bench.counters["p50_ms"] = percentile(0.50);
  bench.counters["p99_ms"] = percentile(0.99);
  bench.counters["cpu_ms_per_100k"] =
      std::chrono::duration<double, std::milli>(cpu).count() * 100000.0 / static_cast<double>(total);
  bench.counters["cpu_share"] =
      std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(f.Last_Received - start).count();
  bench.counters["switches_per_change"] = static_cast<double>(switches) / static_cast<double>(total);
  bench.counters["changes_per_asdu"] =
      i_frames == 0 ? 0.0 : static_cast<double>(f.Received) / static_cast<double>(i_frames);
  bench.counters["rss_mb"] = Memory_Kb(pid, "VmRSS") / 1024.0;
  bench.counters["peak_rss_mb"] = Memory_Kb(pid, "VmHWM") / 1024.0;
  bench.counters["start_s"] = concentrator.start_time.count();
  bench.counters["idle_cpu_share"] = concentrator.idle_cpu_share;
}

BENCHMARK(Hundred_Stations)->Arg(20000)->Arg(40000)->Arg(160000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
