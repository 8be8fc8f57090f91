// What a start costs to deliver a kept part of 100,000 changes (the most
// the kept file holds for one control centre): short floats with their
// CP56 tags, of 1,000 objects in turn, acknowledged as they go.
//
// Two paths, in one run:
// - Bare_Session: an IEC 101 slave's session in this process, built from
//   the file by the start's own code and polled class 1 by a master that
//   confirms each answer with its next poll; the main cycle's note of what
//   went is asked for after every poll (it writes at most once a second).
//   Timed: the drain, from the first poll to the answer with nothing left.
// - Real_Program: the real vnk (a child process) started on the file, its
//   IEC 104 server drained by a scripted control centre that acknowledges
//   every eighth I-frame. Timed: from the centre's connection to the last
//   kept change it got.
//
// Reported: changes per second, and the time per ASDU of the bare path. Before the note left the
// link's thread, every acknowledgement wrote and synced it twice: 2.8-19
// ms an ASDU, 45-70 s for such a part.
//
// Run from the release build: build/release/bench/kept_drain_bench.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "concentrator/upper_channels/kept_events_file.h"
#include "platform/file_io.h"
#include "support/child_program.h"
#include "support/config_tables_fixture.h"
#include "support/iec101_upper_image.h"
#include "support/iec104_control_centre.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace conc;
using bench_support::Bench_Clock;
using bench_support::Wait_Until;

constexpr uint32_t Kept = Kept_Changes_Limit;
constexpr int32_t Objects_Kept = 1000;

// The part: object 1 + i mod 1,000 (MOOTMISE_ID and address alike), the
// value i, 10 ms apart from 15.1.2024 10:20.
std::vector<uint8_t> Kept_File(uint8_t channel) {
  Kept_Part part{channel, {}};
  part.Changes.reserve(Kept);
  for (uint32_t i = 0; i < Kept; ++i) {
    const uint32_t ms = i * 10;
    part.Changes.push_back({static_cast<int32_t>(1 + i % Objects_Kept), 0, iec_type::M_ME_TF_1, 3, 0,
                            TNvaScale::Full_Scale_32767, static_cast<double>(i),
                            {static_cast<uint16_t>(ms % 60000), static_cast<uint8_t>(20 + ms / 60000), 10, 15, 1, 24}});
  }
  const std::array<Kept_Part, 1> parts{part};
  return Kept_File_Bytes(parts);
}

// ------------------------------------------------------------ bare session

// The image: channel 1 an IEC 101 slave, the objects short floats it sends.
void Build_Image() {
  TUpperChannelRec& u = bench_support::Reset_To_Iec101_Upper_Channel();
  u.Prot_Ver = 6;  // CP56 tags
  Refresh_Local_Time();
  Objects.reserve(Objects_Kept + 1);
  for (int32_t n = 1; n <= Objects_Kept; ++n) {
    TObjectRec o;
    o.Id = n;
    o.Object_Type = TObjectType::AI;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Upper_Controllers[1] = 1;
    o.Upper_Address = n;
    o.Value_Type = iec_type::M_ME_NC_1;
    o.Valid = 1;
    Objects.push_back(o);
  }
  Object_Count = Objects_Kept;
  Build_Object_Index();
  Object_Event_Write_Index = 1;
  u.Event_Read_Index = 1;
  Hour_Marker_Counter = 1;
  Hour_Marker_Sent[1] = 1;
  Previous_Event_Time = Local_Time();
}

std::vector<uint8_t> Class_1_Poll(bool fcb) {
  std::array<uint8_t, 8> out{};
  const uint8_t address[] = {5};
  const size_t n = Build_Fixed_Frame(static_cast<uint8_t>(Ctrl_PRM | Ctrl_FCV | 10 | (fcb ? Ctrl_FCB : 0)), address, out);
  return {out.begin(), out.begin() + static_cast<long>(n)};
}

void Bare_Session(benchmark::State& state) {
  double asdus = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Build_Image();
    testing_support::TempDir dir;
    if (!platform::Write_File_Atomically(dir / Kept_Events_File_Name, std::span<const uint8_t>(Kept_File(1))))
      throw std::runtime_error("the kept file was not written");
    Iec104_Server server{Iec104_Server_Services{}};
    Kept_Events_File kept;
    kept.Load(server, dir.path());
    IecUpperSession s(1, Upper_Transport::Serial_101);
    s.Set_Kept_Answers(&server.Kept_Asdus(1));
    const std::array<std::vector<uint8_t>, 2> polls{Class_1_Poll(false), Class_1_Poll(true)};
    bool fcb = false;
    state.ResumeTiming();
    uint32_t n = 0;
    for (;;) {
      fcb = !fcb;
      if (!s.Build_Response(polls[fcb ? 1 : 0])) break;
      const auto a = s.Answer();
      kept.Write_Note_Due(platform::Current_Clock().Now_Steady());
      if (a.empty() || a[0] != 0x68) break;
      ++n;
    }
    state.PauseTiming();
    if (n == 0 || std::filesystem::exists(dir / Kept_Events_File_Name) == false) {
      // Delivered whole only once the last answer is confirmed: a file gone
      // before would be a lost part.
      throw std::runtime_error("the part did not drain as it should");
    }
    asdus += n;
    state.ResumeTiming();
  }
  state.counters["asdus"] = benchmark::Counter(asdus, benchmark::Counter::kAvgIterations);
  state.counters["per_asdu"] = benchmark::Counter(asdus, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(Kept) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ------------------------------------------------------------ real program

std::string Tables(uint16_t station_port) {
  using testing_support::Row;
  using testing_support::Table_Section;
  std::string channel_columns = testing_support::Kanal_Columns;
  channel_columns.replace(channel_columns.find("PORT:short"), 10, "PORT:long");
  std::vector<Row> objects;
  for (int32_t n = 1; n <= Objects_Kept; ++n)
    objects.push_back({{"MOOTMISE_ID", std::to_string(n)}, {"TUUP", "AI"}, {"AT_KONTR", "1"},
                       {"AT_OBJ", std::to_string(n)}, {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"},
                       {"YT_OBJ", std::to_string(n)}, {"NIMI", "Value " + std::to_string(n)}, {"TUNNUSED", "851968"}});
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

void Real_Program(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::TempDir dir;
    // The station is away (nothing listens on its port): only the kept
    // part goes.
    const uint16_t server_port = testing_support::Free_Loopback_Port();
    dir.Write("Vnk.conf", "data_path = " + dir.path().string() + "/\n104_server_port = " +
                              std::to_string(server_port) + "\ngprs_port = " +
                              std::to_string(testing_support::Free_Loopback_Port()) + "\n");
    std::string error;
    if (!tools::Write_Configuration(Tables(testing_support::Free_Loopback_Port()), dir / "Svx_Gateway_config", &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (!platform::Write_File_Atomically(dir / Kept_Events_File_Name, std::span<const uint8_t>(Kept_File(1)))) {
      state.SkipWithError("the kept file was not written");
      return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing_support::Child_Program program({VNK_BINARY, "--config", dir.path().string()});
    if (!Wait_Until([&] { return dir.Read("cs_log.txt").find("* All threads started") != std::string::npos; }, 120s)) {
      state.SkipWithError("the concentrator did not start");
      return;
    }
    std::atomic<uint32_t> kept{0};
    std::atomic<int64_t> last{0};
    bench_support::Control_Centre centre([&](const bench_support::Received_Element& e) {
      if (e.Cause == 3 && e.Type == iec_type::M_ME_TF_1) {
        kept.fetch_add(1);
        last.store(Bench_Clock::now().time_since_epoch().count());
      }
    });
    const auto begin = Bench_Clock::now();
    if (!centre.Connect(server_port) || !Wait_Until([&] { return kept.load() >= Kept; }, 300s)) {
      state.SkipWithError("the kept part did not drain");
      return;
    }
    const auto drained = Bench_Clock::time_point(Bench_Clock::duration(last.load()));
    state.SetIterationTime(std::chrono::duration<double>(drained - begin).count());
    state.counters["changes_per_s"] =
        static_cast<double>(Kept) / std::chrono::duration<double>(drained - begin).count();
    centre.Close();
    program.Stop();
  }
}

BENCHMARK(Bare_Session)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Real_Program)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
