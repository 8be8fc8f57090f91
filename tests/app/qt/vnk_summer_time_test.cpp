// Time through the real program across the changes of summer time, a
// step of the clock, the full hour and the program's own synchronisation
// of a station's clock: the program runs under libfaketime (Debian's
// faketime), in Europe/Tallinn, its clock moved to just before the change
// once it is up. A scripted IEC 104 station sends events with tags of its
// own on both sides of the change; two scripted control centres listen on
// the program's IEC 104 server, one on local time, one on UTC. Each must
// get every tag as the station gave it (local, with its summer-time bit)
// or as that instant in UTC, the hour marker of the new hour, and the
// object table must be saved for the new hour; the local centre's
// interrogation then answers with the station's last event, whatever its
// tag. A scripted IEC 101 control centre on a serial channel that sends
// CP24 tags dates each by the last clock message, as the standard tells
// it, and must date every event of the full hour right, late ones
// included.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "concentrator/upper_channels/scripted_iec101_master.h"
#include "platform/clock.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace {

using namespace std::chrono_literals;
using Listening_Centre = testing_support::Scripted_Control_Centre;
using testing_support::Received_Object;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// libfaketime as Debian installs it.
std::optional<std::string> Faketime_Library() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
    if (std::filesystem::exists(path)) return path;
  return std::nullopt;
}

// A CP56 tag: milliseconds of the minute, minute, hour (bit 7 summer time),
// day, month, year of the century.
Bytes Cp56(uint16_t ms, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year, bool su = false) {
  return {static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), minute,
          static_cast<uint8_t>(hour | (su ? 0x80 : 0)), day, month, year};
}

// One event of the station: single point 1001 with this state and tag.
struct Station_Event {
  uint8_t Siq;
  Bytes Tag;
};

struct Summer_Case {
  const char* Name;
  // The instant the case turns on (the change of summer time, or the full
  // hour a step of the clock passes), as UTC.
  platform::TSystemTime Turn_Utc;
  // Where the clock is set, relative to that instant, once the program is
  // up (it starts ten minutes before it).
  std::chrono::seconds Set_To;
  std::vector<Station_Event> Events;  // sent once the clock is past the turn
  std::vector<Bytes> Local_Tags;      // what the local-time centre must get
  std::vector<Bytes> Utc_Tags;        // and the UTC one
  Bytes Local_Marker;                 // the hour marker of the new hour
  uint8_t State = 0;                  // the SIQ the local centre's interrogation answers at the end
  // The station's clock is synchronised by the program (AJA_KORR_J_E) with
  // its hourly interrogation, at minute 0 here: the events after the turn
  // are sent once the station's clock was set and that interrogation
  // answered.
  bool Synchronised = false;
  std::vector<Station_Event> Before = {};  // sent once the clock is set before the turn
};
void PrintTo(const Summer_Case& c, std::ostream* os) { *os << c.Name; }

// The site: the upper channels' rows (given by each test) and one IEC 104
// station (channel 1, controller 1) with two single points, 1001 and 1002,
// sent at 101 and 102.
const char* const Upper_Table = R"(table Ylem_kanal key 1
KANAL:long; PROTOKOLL:alpha10; PROT_VER:short; ASDU_AADR:long; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; KOMMENTAAR:alpha20; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; LINK_AADR:short; LINK_AADR_PIKKUS:short; SARVO_AADR:short; JUHTIM_TS:short; JUHTIM_TJ:short; OLEKU_TS:short; JUHTIM_BI_IEC_S:short; JUHTIM_BO_IEC_S:short; OLEKU_BI_IEC_S:short
)";
const char* const Station_Tables = R"(
table Kanal key 1
KANAL:long; PROTOKOLL:alpha10; PORT:long; TELEFONI_NR:alpha20; TOOS_J_E:alpha1; KIIRUS:long; KOMMENTAAR:alpha20; PAARSUS:alpha1; DUPLEX_D_P:alpha1; KONTROLLEREID:short; VIIDE:short; SARVO_AADR:short; OLEKU_TS:long; OLEKU_BI_IEC_S:long; KANALI_MAX_AEG:long; KANALI_K_INTERV:long; LOOMISE_TJ:short; OLEMASOLU_TS:short; LOOMISE_BO_IEC_S:long; OLEMASOLU_BI_IEC_S:long; ERR_DELAY:long; REMOVED_PERIOD:long
1;iec_tcp_ip;@PORT@;127.0.0.1;J;9600;IEC 104 station

table Kontr key 1
KONTR:long; KANAL:short; PROT_VER:short; LINK_AADR:short; ASDU_AADR:long; LINK_AADR_PIKKUS:short; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; RETR_AADR:short; TOOS_J_E:alpha1; KOMMENTAAR:alpha20; AJA_KORR_J_E:alpha1; AJA_AADR:long; JUHTIM_KANAL:short; SARVO_AADR:short; OLEKU_TS:short; OLEKU_BI_IEC_S:long
1;1;104;1;1;1;2;3;;J;IEC 104 station;@SYNC@

table Objektid key 1
MOOTMISE_ID:long; TUUP:alpha8; AT_KONTR:short; AT_OBJ:long; AT_VALJ_TUUP:alpha3; KONV_TUUP:alpha8; YT_KONTR_1:short; YT_OBJ:long; NIMI:alpha64; MIN_MAST_V:number; MAX_MAST_V:number; YT_KONTR_2:short; YT_KONTR_3:short; YT_KONTR_4:short; YT_KONTR_5:short; VAARTUS:number; MUUTUSI:long; NULLIMISE_AEG:timestamp; TUNNUSED:long; LOKS:number; YHIK:alpha4; KOHTI:short; KOHTI_PEALE_KOMA:short; ALARMI_MIN:number; ALARMI_MAX:number; KRIITIL_ALARMI_MIN:number; KRIITIL_ALARMI_MAX:number; YT_JUHT_KANAL:short; GRUPI_ID:long; NULLI_PIIR:number; KILBI_KONTR:short; KK_VALJUND:short
1;BI;1;1001;;IEC->IEC;1;101;Breaker;0;1;2
2;BI;1;1002;;IEC->IEC;1;102;Feeder;0;1;2
)";

std::string Description(const std::string& upper_rows) { return Upper_Table + upper_rows + Station_Tables; }

std::string With(std::string text, const std::string& mark, const std::string& value) {
  text.replace(text.find(mark), mark.size(), value);
  return text;
}

int64_t Real_Now_Ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The program under libfaketime in a data folder of its own.
class VnkUnderFaketime : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // The program's clock is the real one moved by an offset in seconds,
  // which libfaketime reads again from this file every second.
  void Set_Program_Clock(int64_t fake_ms) {
    const int64_t offset_s = (fake_ms - Real_Now_Ms()) / 1000;
    std::ofstream(dir_ / "faketime.txt", std::ios::trunc) << (offset_s >= 0 ? "+" : "") << offset_s << "\n";
    offset_ms_ = offset_s * 1000;
  }
  int64_t Program_Now_Ms() const { return Real_Now_Ms() + offset_ms_; }

  // The site's tables made from `upper_rows` and the station on
  // `station_port`, whose clock the program sets when `synchronised`.
  void Make_Configuration(const std::string& upper_rows, uint16_t station_port, bool synchronised = false) {
    dir_.Write("description.txt", With(With(Description(upper_rows), "@PORT@", std::to_string(station_port)),
                                       "@SYNC@", synchronised ? "J" : ""));
    ASSERT_EQ(testing_support::Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "description.txt").string(),
                                           (dir_ / "Svx_Gateway_config").string()}),
              0);
  }
  // The environment that runs the program under libfaketime in Tallinn.
  std::vector<std::string> Faketime_Environment(const std::string& library) const {
    return {"LD_PRELOAD=" + library, "FAKETIME_TIMESTAMP_FILE=" + (dir_ / "faketime.txt").string(),
            "FAKETIME_CACHE_DURATION=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
            std::string("TZ=") + testing_support::Tallinn,
            // AddressSanitizer's allocator reads the clock while it holds a
            // lock that libfaketime's start needs; without its periodic
            // release it does not.
            "ASAN_OPTIONS=verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"};
  }
  // Waits until the station has been interrogated by the program.
  static bool Interrogated(const testing_support::Scripted_Iec104_Station& station) {
    return testing_support::Eventually(
        [&] {
          for (const auto& r : station.Requests())
            if (r.Type == 100) return true;
          return false;
        },
        testing_support::Program_Start_Limit);
  }

  testing_support::TempDir dir_;
  int64_t offset_ms_ = 0;
};

class VnkSummerTime : public VnkUnderFaketime, public ::testing::WithParamInterface<Summer_Case> {
 protected:
  static std::vector<Bytes> Tags_Of(const Listening_Centre& c, uint8_t type) {
    std::vector<Bytes> tags;
    for (const Received_Object& o : c.Received())
      if (o.Type == type && (type != 30 || o.Ioa == 101)) tags.push_back(o.Time);
    return tags;
  }
  // The station's point takes the state of its last event before the
  // events go, so that an interrogation of the station agrees with them.
  static void Send(testing_support::Scripted_Iec104_Station& station, const std::vector<Station_Event>& events) {
    if (events.empty()) return;
    station.Set_Points({{1, 1001, static_cast<double>(events.back().Siq), 0, {}}});
    for (const Station_Event& e : events) {
      Bytes asdu{30, 1, 3, 0, 1, 0, 0xE9, 0x03, 0x00, e.Siq};  // M_SP_TB_1 at IOA 1001, common address 1
      asdu.insert(asdu.end(), e.Tag.begin(), e.Tag.end());
      station.Queue_Asdu(asdu);
    }
  }
  static size_t Requests_Of(const testing_support::Scripted_Iec104_Station& station, uint8_t type) {
    size_t n = 0;
    for (const auto& r : station.Requests()) n += r.Type == type ? 1 : 0;
    return n;
  }
  static std::string Text(const Listening_Centre& c) {
    std::ostringstream out;
    for (const Received_Object& o : c.Received()) {
      out << "type " << int(o.Type) << " cause " << int(o.Cause) << " IOA " << o.Ioa << " time";
      for (uint8_t b : o.Time) out << ' ' << int(b);
      out << "\n";
    }
    return out.str();
  }
};

TEST_P(VnkSummerTime, TheControlCentresGetTheStationsTimeAndTheTableIsSaved) {
  const Summer_Case& c = GetParam();
  const auto library = Faketime_Library();
  if (!library) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const int64_t turn = platform::Utc_To_Instant(c.Turn_Utc);

  testing_support::Scripted_Iec104_Station station;
  station.Set_Points({{1, 1001, 0, 0, {}}});
  station.Start();
  Make_Configuration("1;iec_tcp_ip;104;7;2;3;J;Local time centre\n2;iec_tcp_ip;108;7;2;3;J;UTC centre\n",
                     station.Port(), c.Synchronised);
  const uint16_t server_port = testing_support::Free_Loopback_Port();
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\n104_server_port = " +
                             std::to_string(server_port) + "\n" +
                             (c.Synchronised ? "gi_time_sending_minute = 0\n" : ""));
  Set_Program_Clock(turn - 600'000);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()}, nullptr,
                                     Faketime_Environment(*library));
  ASSERT_TRUE(vnk.Started());

  // The first centre to connect takes upper channel 1 (local time), the
  // second channel 2 (UTC).
  Listening_Centre local;
  Listening_Centre utc;
  ASSERT_TRUE(local.Connect(server_port, testing_support::Program_Start_Limit)) << Log();
  ASSERT_TRUE(utc.Connect(server_port, testing_support::Program_Start_Limit)) << Log();
  ASSERT_TRUE(Interrogated(station)) << Log();

  // The clock to just before the turn (or, for a step, over it).
  const auto table = dir_ / "Svx_Gateway_config" / "Objektid.DB";
  const auto saved_before = std::filesystem::last_write_time(table);
  Set_Program_Clock(turn + std::chrono::milliseconds(c.Set_To).count());
  const size_t synchronised = Requests_Of(station, 103);
  const size_t interrogations = Requests_Of(station, 100);
  if (!c.Before.empty()) {
    Send(station, c.Before);
    EXPECT_TRUE(local.Receive_Until([&] { return Tags_Of(local, 30).size() >= c.Before.size(); }, 15s))
        << Text(local) << Log();
  }
  const size_t before_turn = local.Received().size();
  while (Program_Now_Ms() < turn + 3000) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(2s);  // libfaketime has read the file again, the cycle has ticked
  if (c.Synchronised) {
    // The hour's interrogation set the station's clock first; its answer,
    // the state the station already reported, is in.
    const auto set_by = Clock::now() + 20s;
    while (Clock::now() < set_by &&
           (Requests_Of(station, 103) == synchronised || Requests_Of(station, 100) == interrogations))
      std::this_thread::sleep_for(50ms);
    ASSERT_GT(Requests_Of(station, 103), synchronised) << "the station's clock was not set\n" << Log();
    ASSERT_GT(Requests_Of(station, 100), interrogations) << "the hour's interrogation did not come\n" << Log();
    EXPECT_TRUE(local.Receive_Until([&] { return !local.Last_Element(101, 1, before_turn).empty(); }, 15s))
        << Text(local) << Log();
  }

  Send(station, c.Events);
  const size_t events = c.Before.size() + c.Events.size();
  EXPECT_TRUE(local.Receive_Until([&] { return Tags_Of(local, 30).size() >= events; }, 15s)) << Text(local) << Log();
  EXPECT_TRUE(utc.Receive_Until([&] { return Tags_Of(utc, 30).size() >= events; }, 15s)) << Text(utc) << Log();
  EXPECT_EQ(Tags_Of(local, 30), c.Local_Tags) << Text(local);
  EXPECT_EQ(Tags_Of(utc, 30), c.Utc_Tags) << Text(utc);
  const std::vector<Bytes> markers = Tags_Of(local, 103);
  ASSERT_FALSE(markers.empty()) << Text(local);
  // The marker's time is that of the first change queued in the new hour:
  // its hour, summer time and date are the new hour's.
  EXPECT_EQ(Bytes(markers.back().begin() + 3, markers.back().end()), c.Local_Marker) << Text(local);

  // The new hour's work saved the object table.
  const auto saved_by = Clock::now() + 15s;
  while (std::filesystem::last_write_time(table) == saved_before && Clock::now() < saved_by)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(std::filesystem::last_write_time(table), saved_before) << "the table was not saved\n" << Log();

  // The station's state is its last event, whatever its clock said of it.
  const size_t before_interrogation = local.Received().size();
  ASSERT_TRUE(local.Interrogate(7));
  EXPECT_TRUE(local.Receive_Until([&] { return local.Got(100, 10); }, 15s)) << Text(local) << Log();
  EXPECT_EQ(local.Last_Element(101, 20, before_interrogation), (Bytes{c.State})) << Text(local);
  EXPECT_TRUE(vnk.Stop()) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Tallinn, VnkSummerTime,
    ::testing::Values(
        // 29 March 2026: 03:00 EET (01:00 UTC) becomes 04:00 EEST.
        Summer_Case{"spring",
                    {2026, 3, 0, 29, 1, 0, 0, 0},
                    -5s,
                    {{1, Cp56(50000, 59, 2, 29, 3, 26)}, {0, Cp56(5000, 0, 4, 29, 3, 26, true)}},
                    {Cp56(50000, 59, 2, 29, 3, 26), Cp56(5000, 0, 4, 29, 3, 26, true)},
                    {Cp56(50000, 59, 0, 29, 3, 26), Cp56(5000, 0, 1, 29, 3, 26)},
                    {0x80 | 4, 29, 3, 26}},
        // 25 October 2026: 04:00 EEST (01:00 UTC) becomes 03:00 EET; the
        // hour 03 comes twice.
        Summer_Case{"autumn",
                    {2026, 10, 0, 25, 1, 0, 0, 0},
                    -5s,
                    {{1, Cp56(50000, 59, 3, 25, 10, 26, true)}, {0, Cp56(5000, 0, 3, 25, 10, 26)}},
                    {Cp56(50000, 59, 3, 25, 10, 26, true), Cp56(5000, 0, 3, 25, 10, 26)},
                    {Cp56(50000, 59, 0, 25, 10, 26), Cp56(5000, 0, 1, 25, 10, 26)},
                    {3, 25, 10, 26}},
        // 15 January 2026, 11:00 EET (09:00 UTC): the clock is set from
        // 10:50 straight to 11:01:30, past the full hour.
        Summer_Case{"step_over_the_full_hour",
                    {2026, 1, 0, 15, 9, 0, 0, 0},
                    90s,
                    {{1, Cp56(35000, 1, 11, 15, 1, 26)}},
                    {Cp56(35000, 1, 11, 15, 1, 26)},
                    {Cp56(35000, 1, 9, 15, 1, 26)},
                    {11, 15, 1, 26},
                    1},
        // 15 January 2026, 11:00 EET: a station 7 s fast says ON at its
        // 11:00:07; the program's hourly interrogation sets its clock back
        // first, and its OFF of 11:00:03 that follows is its state.
        Summer_Case{"a_station_clock_set_back_by_our_synchronisation",
                    {2026, 1, 0, 15, 9, 0, 0, 0},
                    -5s,
                    {{0, Cp56(3000, 0, 11, 15, 1, 26)}},
                    {Cp56(7000, 0, 11, 15, 1, 26), Cp56(3000, 0, 11, 15, 1, 26)},
                    {Cp56(7000, 0, 9, 15, 1, 26), Cp56(3000, 0, 9, 15, 1, 26)},
                    {11, 15, 1, 26},
                    0,
                    true,
                    {{1, Cp56(7000, 0, 11, 15, 1, 26)}}}),
    [](const auto& info) { return std::string(info.param.Name); });


// An event of the station's single point at `ioa` (common address 1) with
// a CP24 tag (type 2): SIQ, milliseconds of the minute, minute.
Bytes Cp24_Event(uint32_t ioa, uint8_t siq, uint16_t ms, uint8_t minute) {
  return {2, 1, 3, 0, 1, 0, static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8), static_cast<uint8_t>(ioa >> 16),
          siq, static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), minute};
}

// What the IEC 101 centre dated, from `from` on: its points and clock
// messages, one line each.
std::vector<std::string> Dated_Lines(const std::vector<testing_support::Dated_Object>& dated, size_t from) {
  std::vector<std::string> lines;
  for (size_t i = from; i < dated.size(); ++i) {
    const testing_support::Dated_Object& o = dated[i];
    if (o.Type != 2 && !(o.Type == 103 && o.Cause == 3)) continue;
    char line[80];
    if (o.Type == 103)
      std::snprintf(line, sizeof line, "clock message %02d:%02d", o.Hour, o.Minute);
    else
      std::snprintf(line, sizeof line, "IOA %u SIQ %u at %02d:%02d:%06.3f%s", o.Ioa, o.Element, o.Hour, o.Minute,
                    o.Msec / 1000.0, o.Invalid ? " invalid" : "");
    lines.emplace_back(line);
  }
  return lines;
}

// A serial IEC 101 channel that sends CP24 tags (PROT_VER 1) across the
// full hour of 15 January 2026, 11:00 in Tallinn (09:00 UTC). The station
// reports an event of 10:59:56 before the hour and, half a second after
// it, one of 10:59:59.500 that it reports late and one of 11:00:00.300.
// Its control centre dates each tag by the last clock message, as the
// standard tells it: the late event, still queued when the new hour's
// message is due, goes before it, and every event keeps its hour. Found
// by testers: such events went after the message and were dated 11:59.
// The message waits for nothing else: an event of the old hour reported
// after it went is sent with its time marked invalid.
TEST_F(VnkUnderFaketime, ACp24ChannelDatesTheEventsOfTheFullHourRight) {
  const auto library = Faketime_Library();
  if (!library) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const int64_t turn = platform::Utc_To_Instant({2026, 1, 0, 15, 9, 0, 0, 0});

  testing_support::Scripted_Iec104_Station station;
  station.Set_Points({{1, 1001, 0, 0, {}}, {1, 1002, 0, 0, {}}});
  station.Start();
  testing_support::PtyPair line;
  ASSERT_TRUE(line.Ok());
  Make_Configuration("1;iec;1;7;2;3;J;CP24 centre;2;9600;N;D;1;1\n2;iec;1;7;2;3;N;Not in use\n", station.Port());
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom2 = " + line.Slave_Path() + "\n");
  Set_Program_Clock(turn - 600'000);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()}, nullptr,
                                     Faketime_Environment(*library));
  ASSERT_TRUE(vnk.Started());

  testing_support::Scripted_Iec101_Master centre(line.Master_Fd());
  ASSERT_TRUE(centre.Reset_Link(testing_support::Scaled(testing_support::Program_Start_Limit))) << Log();
  ASSERT_TRUE(Interrogated(station)) << Log();
  auto poll_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto by = Clock::now() + limit;
    while (!done() && Clock::now() < by) {
      centre.Poll_Class_1();
      std::this_thread::sleep_for(50ms);
    }
    return done();
  };
  auto clock_messages = [&] {
    size_t n = 0;
    for (const auto& o : centre.Dated()) n += o.Type == 103 && o.Cause == 3;
    return n;
  };
  // The clock message of the hour the program started in.
  ASSERT_TRUE(poll_until([&] { return clock_messages() >= 1; }, 20s)) << Log();
  const size_t from = centre.Dated().size();

  Set_Program_Clock(turn - 6000);
  std::this_thread::sleep_for(2s);  // libfaketime has read the file again
  station.Queue_Asdu(Cp24_Event(1001, 1, 56000, 59));
  poll_until([&] { return Program_Now_Ms() >= turn + 500; }, 10s);
  station.Queue_Asdu(Cp24_Event(1001, 0, 59500, 59));
  station.Queue_Asdu(Cp24_Event(1002, 1, 300, 0));
  poll_until([&] { return Dated_Lines(centre.Dated(), from).size() >= 4; }, 20s);
  station.Queue_Asdu(Cp24_Event(1001, 1, 59900, 59));
  poll_until([&] { return Dated_Lines(centre.Dated(), from).size() >= 5; }, 20s);
  EXPECT_EQ(Dated_Lines(centre.Dated(), from),
            (std::vector<std::string>{"IOA 101 SIQ 1 at 10:59:56.000", "IOA 101 SIQ 0 at 10:59:59.500",
                                      "clock message 11:00", "IOA 102 SIQ 1 at 11:00:00.300",
                                      "IOA 101 SIQ 1 at 11:59:59.900 invalid"}))
      << Log();
  EXPECT_TRUE(vnk.Stop()) << Log();
}

}  // namespace

namespace {

// A station whose clock runs 5 minutes ahead sends 30 events of one point,
// and one of another, at 10:55 of the concentrator's clock, all tagged in
// the first seconds of 11:00: more than a point's ring of 20 values holds.
// The CP24 channel holds them for the message of their hour: none goes
// before it, none is lost, and each goes after it, in order, with its own
// tag and nothing marked invalid. Either the concentrator runs on into the
// hour, or it is stopped during the hold and started again: the stop keeps
// the held events with their tags; a start in the hour sends the present
// hour's message and then them, a start before the hour sends the present
// hour's message and holds them again for their hour's. Found by testers:
// the ring lost such events, a stop sent the rest marked invalid, and a
// start before their hour sent them at once, marked invalid.
enum class Hold_Case { Running_Into_The_Hour, Restarted_In_The_Hour, Restarted_Before_The_Hour };

class VnkCp24Hold : public VnkUnderFaketime, public ::testing::WithParamInterface<Hold_Case> {};

TEST_P(VnkCp24Hold, AFastStationsEventsWaitForTheirHourWithoutLoss) {
  const bool stop_in_the_hold = GetParam() != Hold_Case::Running_Into_The_Hour;
  const auto library = Faketime_Library();
  if (!library) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const int64_t turn = platform::Utc_To_Instant({2026, 1, 0, 15, 9, 0, 0, 0});  // 11:00 in Tallinn

  // One I-frame every 50 ms: the centre's polls keep pace, so a point's
  // ring never bounds what the hold takes.
  testing_support::Station104_Config paced;
  paced.Pace = std::chrono::milliseconds(50);
  testing_support::Scripted_Iec104_Station station(paced);
  station.Set_Points({{1, 1001, 0, 0, {}}, {1, 1002, 0, 0, {}}});
  station.Start();
  testing_support::PtyPair line;
  ASSERT_TRUE(line.Ok());
  Make_Configuration("1;iec;1;7;2;3;J;CP24 centre;2;9600;N;D;1;1\n2;iec;1;7;2;3;N;Not in use\n", station.Port());
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom2 = " + line.Slave_Path() + "\n");
  Set_Program_Clock(turn - 600'000);
  auto vnk = std::make_unique<testing_support::Child_Program>(
      std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()}, nullptr,
      Faketime_Environment(*library));
  ASSERT_TRUE(vnk->Started());

  testing_support::Scripted_Iec101_Master centre(line.Master_Fd());
  ASSERT_TRUE(centre.Reset_Link(testing_support::Scaled(testing_support::Program_Start_Limit))) << Log();
  ASSERT_TRUE(Interrogated(station)) << Log();
  const auto poll_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto by = Clock::now() + testing_support::Scaled(limit);
    while (!done() && Clock::now() < by) {
      centre.Poll_Class_1();
      std::this_thread::sleep_for(20ms);
    }
    return done();
  };
  const auto clock_messages = [&] {
    size_t n = 0;
    for (const auto& o : centre.Dated()) n += o.Type == 103 && o.Cause == 3;
    return n;
  };
  ASSERT_TRUE(poll_until([&] { return clock_messages() >= 1; }, 20s)) << Log();
  const size_t from = centre.Dated().size();

  Set_Program_Clock(turn - 300'000);
  std::this_thread::sleep_for(2s);  // libfaketime has read the file again
  std::vector<std::string> expected{"clock message 11:00"};
  char line_text[80];
  for (int k = 0; k < 30; ++k) {
    const uint8_t siq = static_cast<uint8_t>(k % 2 == 0 ? 1 : 0);
    const uint16_t ms = static_cast<uint16_t>(1000 + 500 * k);
    station.Queue_Asdu(Cp24_Event(1001, siq, ms, 0));
    std::snprintf(line_text, sizeof line_text, "IOA 101 SIQ %u at 11:00:%06.3f", siq, ms / 1000.0);
    expected.emplace_back(line_text);
  }
  station.Queue_Asdu(Cp24_Event(1002, 1, 40000, 0));
  expected.emplace_back("IOA 102 SIQ 1 at 11:00:40.000");
  // The master has taken all of them, and the centre got none: they wait.
  EXPECT_TRUE(poll_until([&] { return station.Master_Acknowledged() == station.Send_Sequence(); }, 20s)) << Log();
  poll_until([] { return false; }, 2s);
  EXPECT_EQ(Dated_Lines(centre.Dated(), from), std::vector<std::string>{}) << Log();

  size_t after = from;
  if (stop_in_the_hold) {
    EXPECT_TRUE(vnk->Stop()) << "the stop lost held events\n" << Log();
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Kept_upper_events.dat")) << Log();
    if (GetParam() == Hold_Case::Restarted_Before_The_Hour) {
      // The present hour's message first, then nothing until 11:00.
      Set_Program_Clock(turn - 25'000);
      expected.insert(expected.begin(), "clock message 10:59");
    } else {
      Set_Program_Clock(turn + 30'000);
    }
    vnk = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()}, nullptr,
        Faketime_Environment(*library));
    ASSERT_TRUE(vnk->Started());
    ASSERT_TRUE(centre.Reset_Link(testing_support::Scaled(testing_support::Program_Start_Limit))) << Log();
    after = centre.Dated().size();
    if (GetParam() == Hold_Case::Restarted_Before_The_Hour) {
      EXPECT_TRUE(poll_until([&] { return !Dated_Lines(centre.Dated(), after).empty(); }, 20s)) << Log();
      poll_until([] { return false; }, 2s);
      EXPECT_EQ(Dated_Lines(centre.Dated(), after), std::vector<std::string>{"clock message 10:59"})
          << "the kept events wait for their hour\n" << Log();
      Set_Program_Clock(turn - 2000);
    }
  } else {
    Set_Program_Clock(turn + 1000);
  }
  EXPECT_TRUE(poll_until([&] { return Dated_Lines(centre.Dated(), after).size() >= expected.size(); }, 30s))
      << Log();
  std::vector<std::string> got = Dated_Lines(centre.Dated(), after);
  // After a start the centre interrogates anew; what it is sent besides
  // the kept events (the start's own clock messages, the interrogation) is
  // not what this test looks at.
  if (got.size() > expected.size()) got.resize(expected.size());
  EXPECT_EQ(got, expected) << Log();
  EXPECT_TRUE(vnk->Stop()) << Log();
}

INSTANTIATE_TEST_SUITE_P(Tallinn, VnkCp24Hold,
                         ::testing::Values(Hold_Case::Running_Into_The_Hour, Hold_Case::Restarted_In_The_Hour,
                                           Hold_Case::Restarted_Before_The_Hour),
                         [](const auto& info) {
                           switch (info.param) {
                             case Hold_Case::Running_Into_The_Hour: return std::string("running_into_the_hour");
                             case Hold_Case::Restarted_In_The_Hour:
                               return std::string("stopped_in_the_hold_and_started_in_the_hour");
                             case Hold_Case::Restarted_Before_The_Hour: break;
                           }
                           return std::string("stopped_in_the_hold_and_started_before_the_hour");
                         });

// A CP24 channel whose master is away while a station reports five events
// at 10:40 keeps them at the stop; the program starts again at 11:10. The
// master dates each short tag by the last clock message it got: 10:00's
// goes before the kept events of 10:40, the present hour's after them,
// before anything of this hour. Every event keeps its own time, none is
// marked invalid. Found by testers: the old hour's kept events came after
// the present hour's message, marked invalid.
TEST_F(VnkUnderFaketime, Cp24KeptEventsOfAnEarlierHourGoUnderThatHoursClockMessage) {
  const auto library = Faketime_Library();
  if (!library) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const int64_t ten_forty = platform::Utc_To_Instant({2026, 1, 0, 15, 8, 40, 0, 0});  // 10:40 in Tallinn
  testing_support::Scripted_Iec104_Station station;
  station.Set_Points({{1, 1001, 0, 0, {}}, {1, 1002, 0, 0, {}}});
  station.Start();
  testing_support::PtyPair line;
  ASSERT_TRUE(line.Ok());
  Make_Configuration("1;iec;1;7;2;3;J;CP24 centre;2;9600;N;D;1;1\n2;iec;1;7;2;3;N;Not in use\n", station.Port());
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom2 = " + line.Slave_Path() + "\n");
  const auto start = [&] {
    auto vnk = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()}, nullptr,
        Faketime_Environment(*library));
    EXPECT_TRUE(vnk->Started());
    return vnk;
  };

  // The master is away: nothing goes to it.
  Set_Program_Clock(ten_forty);
  auto vnk = start();
  ASSERT_TRUE(Interrogated(station)) << Log();
  std::vector<std::string> expected{"clock message 10:00"};
  char text[80];
  for (int k = 0; k < 5; ++k) {
    const uint8_t siq = static_cast<uint8_t>(k % 2);
    const uint16_t ms = static_cast<uint16_t>(5000 + 1000 * k);
    station.Queue_Asdu(Cp24_Event(k % 2 == 0 ? 1001 : 1002, siq, ms, 40));
    std::snprintf(text, sizeof text, "IOA %d SIQ %u at 10:40:%06.3f", k % 2 == 0 ? 101 : 102, siq, ms / 1000.0);
    expected.emplace_back(text);
  }
  EXPECT_TRUE(testing_support::Eventually([&] { return station.Master_Acknowledged() == station.Send_Sequence(); },
                                          20s))
      << Log();
  EXPECT_TRUE(vnk->Stop()) << Log();
  ASSERT_TRUE(std::filesystem::exists(dir_ / "Kept_upper_events.dat")) << Log();

  Set_Program_Clock(ten_forty + 1'800'000);  // 11:10
  vnk = start();
  testing_support::Scripted_Iec101_Master centre(line.Master_Fd());
  ASSERT_TRUE(centre.Reset_Link(testing_support::Scaled(testing_support::Program_Start_Limit))) << Log();
  expected.emplace_back("clock message 11:10");
  const auto by = Clock::now() + testing_support::Scaled(std::chrono::milliseconds(30s));
  while (Dated_Lines(centre.Dated(), 0).size() < expected.size() && Clock::now() < by) {
    centre.Poll_Class_1();
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> got = Dated_Lines(centre.Dated(), 0);
  // What follows (the start's interrogation of the station, this hour's
  // changes) is not what this test looks at.
  if (got.size() > expected.size()) got.resize(expected.size());
  EXPECT_EQ(got, expected) << Log();
  EXPECT_TRUE(testing_support::Eventually(
      [&] {
        centre.Poll_Class_1();
        return !std::filesystem::exists(dir_ / "Kept_upper_events.dat");
      },
      10s))
      << "delivered\n" << Log();
  EXPECT_TRUE(vnk->Stop()) << Log();
}

}  // namespace
