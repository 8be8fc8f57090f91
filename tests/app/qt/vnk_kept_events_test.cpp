// What the real program keeps for its control centres across a stop and a
// start, with an IEC 104 station scripted from the standard and a scripted
// control centre on the program's IEC 104 server. The site has two upper
// channels: channel 1, an IEC 101 slave whose COM port is not there (no
// master ever takes its changes), and channel 2, the IEC 104 server's. A
// run without the centre keeps what the station sent for both; the next
// start must send each kept change to the channel of its number and to its
// object, after the tables changed, after the file was damaged, after the
// program was killed while it delivered them; a stop that cannot keep them
// must say so and end with a status of its own.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "platform/crc32.h"
#include "support/as_nobody.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testing_support::Received_Object;

// The objects: at the station (common address 1) and at the centres.
struct Site_Object {
  int Id;
  const char* Type;
  uint32_t Station_Ioa;
  int Channel;
  uint32_t Centre_Ioa;
  const char* Name;
};
constexpr Site_Object Breaker{1, "BI_DBL", 1001, 2, 101, "Breaker"};
constexpr Site_Object Measure{2, "AI", 1002, 2, 201, "Measure"};
constexpr Site_Object Removed{3, "BI_DBL", 1003, 2, 301, "Removed later"};
constexpr Site_Object Moved{4, "BI_DBL", 1004, 2, 401, "Readdressed later"};
constexpr Site_Object Serial_Side{5, "BI_DBL", 1005, 1, 501, "Serial side"};

std::string Row(const Site_Object& o, uint32_t centre_ioa = 0, const char* tunnused = "") {
  std::string row = std::to_string(o.Id) + ";" + o.Type + ";1;" + std::to_string(o.Station_Ioa) + ";;IEC->IEC;" +
                    std::to_string(o.Channel) + ";" + std::to_string(centre_ioa ? centre_ioa : o.Centre_Ioa) + ";" +
                    o.Name;
  if (*tunnused) row += std::string(10, ';') + tunnused;
  return row;
}

// The two upper channels; without channel 1's row when `channel_1` is
// false (its row deleted: channel 2 is the first row then).
std::string Description(uint16_t station_port, bool channel_1, const std::vector<std::string>& objects) {
  std::string d = R"(table Ylem_kanal key 1
KANAL:long; PROTOKOLL:alpha10; PROT_VER:short; ASDU_AADR:long; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; KOMMENTAAR:alpha20; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; LINK_AADR:short; LINK_AADR_PIKKUS:short; SARVO_AADR:short; JUHTIM_TS:short; JUHTIM_TJ:short; OLEKU_TS:short; JUHTIM_BI_IEC_S:short; JUHTIM_BO_IEC_S:short; OLEKU_BI_IEC_S:short
)";
  if (channel_1) d += "1;iec;6;7;2;3;J;Serial centre;9;9600;E;;5;1\n";
  d += "2;iec_tcp_ip;104;7;2;3;J;Control centre\n";
  d += "\ntable Kanal key 1\n";
  const std::string head = testing_support::Site_Description_Head;
  d += head.substr(head.find("KANAL:long; PROTOKOLL:alpha10; PORT:long"));
  d += "1;iec_tcp_ip;" + std::to_string(station_port) + ";127.0.0.1;J;9600;IEC 104 station\n";
  d += testing_support::Site_Controller_Head;
  d += "1;1;104;1;1;1;2;3;;J;IEC 104 station\n";
  d += testing_support::Site_Object_Head();
  for (const std::string& o : objects) d += o + "\n";
  return d;
}

// CP56 of 15.1.2024 10:20:00.000 + `ms` (a winter day), as the station's
// clock gives it.
Bytes Tag(uint32_t ms) {
  return {static_cast<uint8_t>(ms % 60000), static_cast<uint8_t>((ms % 60000) >> 8),
          static_cast<uint8_t>(20 + ms / 60000), 10, 15, 1, 24};
}
Bytes Ioa(uint32_t ioa) { return {static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8), 0}; }
// A double point's event with its CP56 tag, spontaneous.
Bytes Point_Event(const Site_Object& o, uint8_t dpi, uint32_t ms) {
  Bytes a{31, 1, 3, 0, 1, 0};
  const Bytes ioa = Ioa(o.Station_Ioa), tag = Tag(ms);
  a.insert(a.end(), ioa.begin(), ioa.end());
  a.push_back(dpi);
  a.insert(a.end(), tag.begin(), tag.end());
  return a;
}
// A short float's event with its CP56 tag, spontaneous.
Bytes Float_Event(const Site_Object& o, float value, uint32_t ms) {
  Bytes a{36, 1, 3, 0, 1, 0};
  const Bytes ioa = Ioa(o.Station_Ioa), tag = Tag(ms);
  a.insert(a.end(), ioa.begin(), ioa.end());
  uint8_t f[4];
  std::memcpy(f, &value, 4);
  a.insert(a.end(), f, f + 4);
  a.push_back(0);
  a.insert(a.end(), tag.begin(), tag.end());
  return a;
}

// The site's station, its centre and the program, run after run.
class VnkKeptEventsTest : public ::testing::Test {
 protected:
  VnkKeptEventsTest() : station_(Station_Config()) {}
  static testing_support::Station104_Config Station_Config() {
    testing_support::Station104_Config c;
    c.Keeps_Unacknowledged = true;
    return c;
  }
  void SetUp() override {
    station_.Set_Points({{3, Breaker.Station_Ioa, 1, 0, {}},
                         {3, Removed.Station_Ioa, 1, 0, {}},
                         {3, Moved.Station_Ioa, 1, 0, {}},
                         {3, Serial_Side.Station_Ioa, 1, 0, {}},
                         {13, Measure.Station_Ioa, 0, 0, {}}});
    station_.Refuse_Connections(true);
    station_.Start();
    port_ = testing_support::Write_Site(
        dir_, testing_support::Program_As_Run(MAKE_CONFIG_BINARY),
        Description(station_.Port(), true, {Row(Breaker), Row(Measure), Row(Removed), Row(Moved), Row(Serial_Side)}),
        "test_message_period_104 = 2\ntest_answer_timeout_104 = 2\ndelay_before_restoration_104 = 1\n"
        "ip_timeout_104 = 3\ncom9 = " + (dir_ / "no-such-tty").string() + "\n");
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    if (vnk_) vnk_->Stop();
    station_.Stop();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  std::filesystem::path Kept_File() const { return dir_ / "Kept_upper_events.dat"; }
  std::string Stderr() const { return dir_.Read("stderr_" + std::to_string(runs_) + ".txt"); }

  int Interrogations() const {
    int n = 0;
    for (const auto& r : station_.Requests()) n += r.Type == 100 ? 1 : 0;
    return n;
  }
  // The program (its stderr into a file of the run), a control centre on
  // it when asked, then the station let in.
  void Start(bool with_centre) {
    Spawn();
    centres_.push_back(std::make_unique<testing_support::Scripted_Control_Centre>());
    if (with_centre) {
      ASSERT_TRUE(Centre().Connect(port_, 30s)) << Log();
    }
    const int before = Interrogations();
    station_.Refuse_Connections(false);
    const auto by = Clock::now() + testing_support::Scaled(std::chrono::milliseconds(30s));
    while (Interrogations() == before && Clock::now() < by) std::this_thread::sleep_for(50ms);
    ASSERT_GT(Interrogations(), before) << Log();
  }
  // The program alone (its stderr into a file of the run).
  void Spawn() {
    ++runs_;
    const std::string stderr_file = (dir_ / ("stderr_" + std::to_string(runs_) + ".txt")).string();
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --config \"$1\" 2>\"$2\"",
                                 testing_support::Program_As_Run(VNK_BINARY), dir_.path().string(),
                                 stderr_file},
        nullptr, std::vector<std::string>{"TZ=Europe/Tallinn", "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(vnk_->Started());
  }
  // SIGTERM, and the status the program ends with; the station takes no
  // connection until the next start.
  int Stop() {
    ::kill(vnk_->Pid(), SIGTERM);
    const int status = vnk_->Wait();
    vnk_.reset();
    station_.Refuse_Connections(true);
    const auto by = Clock::now() + 10s;
    while (station_.Connected() && Clock::now() < by) std::this_thread::sleep_for(50ms);
    return status;
  }
  testing_support::Scripted_Control_Centre& Centre() { return *centres_.back(); }

  // The station sends `events` and the program takes them all.
  void Station_Sends(const std::vector<Bytes>& events) {
    const auto taken = [&] {
      const std::vector<Bytes> acknowledged = station_.Acknowledged_Asdus();
      for (const Bytes& e : events)
        if (std::find(acknowledged.begin(), acknowledged.end(), e) == acknowledged.end()) return false;
      return true;
    };
    for (const Bytes& e : events) station_.Queue_Asdu(e);
    ASSERT_TRUE(testing_support::Eventually(taken, 30s)) << Log();
  }
  // A run without the centre, in which the station sends `events`: all of
  // them are kept.
  void Keep(const std::vector<Bytes>& events) {
    Start(false);
    Station_Sends(events);
    ASSERT_EQ(Stop(), 0) << Log();
    ASSERT_TRUE(std::filesystem::exists(Kept_File())) << Log();
  }
  // The objects of the last run's centre at `ioa` with cause 3 and a time
  // tag, in the order they came.
  std::vector<Received_Object> Kept_At(uint32_t ioa, size_t run = 0) const {
    std::vector<Received_Object> out;
    for (const Received_Object& o : centres_[run == 0 ? centres_.size() - 1 : run - 1]->Received())
      if (o.Ioa == ioa && o.Cause == 3 && !o.Time.empty()) out.push_back(o);
    return out;
  }
  std::string Received_Text() const {
    std::string text;
    for (size_t i = 0; i < centres_.size(); ++i) text += "run " + std::to_string(i + 1) + ":\n" + centres_[i]->Received_Text();
    return text;
  }
  // The parts of the kept file: channel number and records, from its head.
  std::vector<std::pair<int, uint32_t>> Kept_Parts() const {
    std::vector<std::pair<int, uint32_t>> parts;
    std::ifstream in(Kept_File(), std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 14) return parts;
    const size_t count = b[8] | (b[9] << 8);
    for (size_t i = 0; i < count && 10 + 10 * i + 10 <= b.size(); ++i) {
      const size_t at = 10 + 10 * i;
      parts.emplace_back(b[at], b[at + 2] | (b[at + 3] << 8) | (b[at + 4] << 16) | (uint32_t{b[at + 5]} << 24));
    }
    return parts;
  }

  testing_support::TempDir dir_;
  testing_support::Scripted_Iec104_Station station_;
  uint16_t port_ = 0;
  int runs_ = 0;
  std::vector<std::unique_ptr<testing_support::Scripted_Control_Centre>> centres_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

// The tables change between the stop and the start: channel 1's row is
// deleted (channel 2 is the first row now), the measured value is known to
// its centre as a scaled value, one object is removed and one given another
// address. Found by testers: the file named channels by their rows and
// objects by their addresses, so centre 2 got channel 1's change, the
// removed object's value went at its old address, and all the measured
// values went up as floats first.
TEST_F(VnkKeptEventsTest, AfterTheTablesChangedEachKeptChangeGoesWhereItBelongsOrIsDroppedAndSaid) {
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < 6; ++i) {
    events.push_back(Point_Event(Breaker, i % 2 == 0 ? 2 : 1, i * 100));
    events.push_back(Float_Event(Measure, 10.0f + static_cast<float>(i), i * 100 + 10));
    events.push_back(Point_Event(Removed, i % 2 == 0 ? 2 : 1, i * 100 + 20));
    events.push_back(Point_Event(Moved, i % 2 == 0 ? 2 : 1, i * 100 + 30));
    events.push_back(Point_Event(Serial_Side, i % 2 == 0 ? 2 : 1, i * 100 + 40));
  }
  Keep(events);
  // Each object's interrogation answer at the start changed its state from
  // the table's, and is kept as a change too.
  EXPECT_EQ(Kept_Parts(), (std::vector<std::pair<int, uint32_t>>{{1, 7}, {2, 28}})) << Log();

  // The new tables: 720896 in TUNNUSED is 65536 x type 11 (scaled).
  std::filesystem::remove_all(dir_ / "Svx_Gateway_config");
  dir_.Write("description.txt", Description(station_.Port(), false,
                                            {Row(Breaker), Row(Measure, 0, "720896"), Row(Moved, 402)}));
  ASSERT_EQ(testing_support::Run_To_End({testing_support::Program_As_Run(MAKE_CONFIG_BINARY),
                                         (dir_ / "description.txt").string(),
                                         (dir_ / "Svx_Gateway_config").string()}),
            0);
  Start(true);
  Centre().Acknowledge_After(8, 1000ms);
  ASSERT_TRUE(Centre().Receive_Until([&] { return Kept_At(402).size() >= 6; }, 30s)) << Received_Text() << Log();
  Centre().Receive_For(1000ms);
  // The breaker's changes, with the station's tags, in order.
  std::vector<Received_Object> breaker = Kept_At(101);
  ASSERT_GE(breaker.size(), 6u) << Received_Text();
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(breaker[i].Type, 31);
    EXPECT_EQ(breaker[i].Element, (Bytes{static_cast<uint8_t>(i % 2 == 0 ? 2 : 1)}));
    EXPECT_EQ(breaker[i].Time, Tag(i * 100));
  }
  // The measured values as scaled values (type 35 with their CP56 tags),
  // never as floats.
  std::vector<Received_Object> measure = Kept_At(201);
  ASSERT_GE(measure.size(), 6u) << Received_Text();
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(measure[i].Type, 35) << Received_Text();
    EXPECT_EQ(measure[i].Element, (Bytes{static_cast<uint8_t>(10 + i), 0, 0}));
    EXPECT_EQ(measure[i].Time, Tag(i * 100 + 10));
  }
  for (const Received_Object& o : Centre().Received())
    EXPECT_FALSE(o.Ioa == 201 && (o.Type == 13 || o.Type == 36)) << Received_Text();
  // The moved object's changes at its new address, none at the old; none
  // of the removed object, nor of channel 1's.
  std::vector<Received_Object> moved = Kept_At(402);
  ASSERT_GE(moved.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(moved[i].Time, Tag(i * 100 + 30));
  for (const Received_Object& o : Centre().Received())
    EXPECT_TRUE(o.Ioa != 401 && o.Ioa != 301 && o.Ioa != 501) << Received_Text();
  EXPECT_TRUE(Logged("IEC UP channel 1: 7 changes the last stop kept are dropped: no IEC upper channel of that "
                     "number is in use"))
      << Log();
  EXPECT_TRUE(Logged("IEC UP channel 2: 7 changes the last stop kept are dropped: no object has their id any more (3)"))
      << Log();
  EXPECT_TRUE(Logged("IEC UP channel 2: 6 changes the last stop kept as type 36 go as type 35")) << Log();
  // Delivered: the file is gone.
  EXPECT_TRUE(testing_support::Eventually([&] { return !std::filesystem::exists(Kept_File()); }, 10s))
      << Log();
  EXPECT_EQ(Stop(), 0) << Log();
}

// The tables change while the program runs (a replacement set and its
// Refresh.cmp) and the kept changes still wait for the centre: every object
// goes to the centre at an address of 70xx now, one is removed. The centre
// that connects after the reload gets each kept change at its object's new
// address, none at an old one, and the removed object's are dropped and
// named. Found by testers: addresses were resolved once, at the start, and
// the kept changes went at the old addresses after the reload.
TEST_F(VnkKeptEventsTest, AReloadWhileKeptChangesWaitSendsThemWhereTheNewTablesRouteThem) {
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < 6; ++i) {
    events.push_back(Point_Event(Breaker, i % 2 == 0 ? 2 : 1, i * 100));
    events.push_back(Float_Event(Measure, 10.0f + static_cast<float>(i), i * 100 + 10));
    events.push_back(Point_Event(Removed, i % 2 == 0 ? 2 : 1, i * 100 + 20));
    events.push_back(Point_Event(Moved, i % 2 == 0 ? 2 : 1, i * 100 + 30));
  }
  Keep(events);
  Start(false);
  // The replacement set: 101 -> 7101, 201 -> 7201, 401 -> 7401; object 3
  // (at 301) removed.
  std::filesystem::create_directories(dir_ / "Svx_Gateway_config_replace");
  dir_.Write("replacement.txt", Description(station_.Port(), true,
                                            {Row(Breaker, 7101), Row(Measure, 7201), Row(Moved, 7401),
                                             Row(Serial_Side)}));
  ASSERT_EQ(testing_support::Run_To_End({testing_support::Program_As_Run(MAKE_CONFIG_BINARY),
                                         (dir_ / "replacement.txt").string(),
                                         (dir_ / "Svx_Gateway_config_replace").string()}),
            0);
  dir_.Write("Svx_Gateway_config_replace/Refresh.cmp", "0");
  ASSERT_TRUE(testing_support::Eventually([&] { return Logged("* Restarting threads"); }, 60s)) << Log();
  ASSERT_TRUE(Centre().Connect(port_, 30s)) << Log();
  Centre().Acknowledge_After(8, 1000ms);
  ASSERT_TRUE(Centre().Receive_Until([&] { return Kept_At(7401).size() >= 6; }, 30s)) << Received_Text() << Log();
  Centre().Receive_For(1000ms);
  const std::vector<Received_Object> breaker = Kept_At(7101);
  const std::vector<Received_Object> measure = Kept_At(7201);
  const std::vector<Received_Object> moved = Kept_At(7401);
  ASSERT_GE(breaker.size(), 6u) << Received_Text();
  ASSERT_GE(measure.size(), 6u) << Received_Text();
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(breaker[i].Element, (Bytes{static_cast<uint8_t>(i % 2 == 0 ? 2 : 1)})) << i;
    EXPECT_EQ(breaker[i].Time, Tag(i * 100)) << i;
    EXPECT_EQ(measure[i].Time, Tag(i * 100 + 10)) << i;
    EXPECT_EQ(moved[i].Time, Tag(i * 100 + 30)) << i;
  }
  // (Address 0: the clock messages.)
  for (const Received_Object& o : Centre().Received())
    EXPECT_TRUE(o.Ioa == 0 || o.Ioa >= 7000) << "at an old address: " << o.Ioa << "\n" << Received_Text();
  EXPECT_TRUE(Logged("IEC UP channel 2: 7 changes still on their way at the reload are dropped: no object has their "
                     "id any more (3)"))
      << Log();
  EXPECT_TRUE(testing_support::Eventually([&] { return Logged("IEC UP channel 2: its control centre has the "); }, 10s))
      << Log();
  EXPECT_EQ(Stop(), 0) << Log();
}

// A kept file with one part of `changes` changes for upper channel 2 of
// the breaker (MOOTMISE_ID 1), a double point with its CP56 tag,
// alternately ON and OFF, 10 ms apart from Tag(0) on; written octet for
// octet as kept_events_file.h lays it out.
constexpr uint32_t Kept_Limit = 100000;  // the most the file keeps for a centre
Bytes Kept_Breaker_File(uint32_t changes) {
  const auto put = [](Bytes& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  Bytes records;
  for (uint32_t i = 0; i < changes; ++i) {
    put(records, Breaker.Id, 4);
    records.insert(records.end(), {31, 3, 0, 0});
    const double value = i % 2 == 0 ? 2.0 : 1.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    put(records, bits, 8);
    const Bytes tag = Tag(i * 10);
    records.insert(records.end(), tag.begin(), tag.end());
    records.push_back(0);
  }
  Bytes file{'V', 'N', 'K', 'K', 'E', 'P', 'T', '2'};
  put(file, 1, 2);
  file.insert(file.end(), {2, 0});
  put(file, changes, 4);
  put(file, platform::Crc32(records), 4);
  put(file, platform::Crc32(file), 4);
  file.insert(file.end(), records.begin(), records.end());
  return file;
}

// A kept part of 100,000 changes drains to the centre while the station
// sends changes and the centre asks for an interrogation: the link keeps
// answering (the centre's connection stays, nothing is lost or sent
// twice), the kept changes go first, in order, then the station's new
// ones and the interrogation's answers; once the centre has them all the
// file goes. Found by testers: the note of what went was written and
// synced twice for every acknowledgement inside the channel's thread.
TEST_F(VnkKeptEventsTest, AHundredThousandKeptChangesDrainWhileTheLinkServesChangesAndCommands) {
  constexpr uint32_t Kept = 100000;
  const Bytes file = Kept_Breaker_File(Kept);
  std::ofstream(Kept_File(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                      static_cast<std::streamsize>(file.size()));
  Start(true);
  Centre().Acknowledge_After(8, 500ms);
  // (The centre's list is only counted while it fills: reading it whole
  // after every frame would be the slow part here.)
  ASSERT_TRUE(Centre().Receive_Until([&] { return Centre().Received().size() >= Kept / 5; }, 60s)) << Log();
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < 10; ++i) events.push_back(Float_Event(Measure, 20.0f + static_cast<float>(i), 1'800'000 + i * 100));
  for (const Bytes& e : events) station_.Queue_Asdu(e);
  ASSERT_TRUE(Centre().Interrogate(7));
  const auto measured = [&] { return Kept_At(201); };
  ASSERT_TRUE(Centre().Receive_Until(
      [&] {
        return Centre().Received().size() >= Kept + events.size() && Kept_At(101).size() >= Kept &&
               measured().size() >= events.size() && Centre().Got(100, 10);
      },
      120s))
      << "the link gave up, or lost what it had to send: " << Kept_At(101).size() << " kept changes, "
      << measured().size() << " new ones\n" << Log();
  const std::vector<Received_Object> kept = Kept_At(101);
  ASSERT_EQ(kept.size(), Kept) << "each once";
  for (uint32_t i = 0; i < Kept; i += 9973) {
    EXPECT_EQ(kept[i].Element, (Bytes{static_cast<uint8_t>(i % 2 == 0 ? 2 : 1)})) << i;
    EXPECT_EQ(kept[i].Time, Tag(i * 10)) << i;
  }
  EXPECT_EQ(kept.back().Time, Tag((Kept - 1) * 10));
  // The new changes after every kept one, with the station's tags.
  size_t last_kept = 0, first_new = SIZE_MAX;
  const std::vector<Received_Object>& got = Centre().Received();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].Ioa == 101 && got[i].Cause == 3) last_kept = i;
    if (got[i].Ioa == 201 && got[i].Cause == 3 && first_new == SIZE_MAX) first_new = i;
  }
  EXPECT_LT(last_kept, first_new);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(measured()[i].Time, Tag(1'800'000 + static_cast<uint32_t>(i) * 100));
  EXPECT_TRUE(Centre().Got(100, 7)) << "the interrogation confirmed";
  EXPECT_TRUE(testing_support::Eventually([&] { return !std::filesystem::exists(Kept_File()); }, 10s)) << Log();
  EXPECT_TRUE(Logged("IEC UP channel 2: its control centre has the 100000 changes the last stop kept")) << Log();
  EXPECT_EQ(Stop(), 0) << Log();
}

// Every octet of the file is checked: a part damaged by one flipped bit,
// or cut off, is said and lost (nothing of it goes up as a value), the
// other part goes, and the file is set aside. Channel 1's part comes
// first, channel 2's (the centre's) second.
struct Damage_Case {
  const char* Name;
  bool Second_Part;  // where the damage is
  bool Cut;          // cut where that part begins, else one bit flipped in it
  size_t Breaker_Changes;  // of the eight kept for the centre, what goes
  const char* Said;        // which channel's part is said lost, and why
};
void PrintTo(const Damage_Case& c, std::ostream* os) { *os << c.Name; }
class VnkKeptFileDamaged : public VnkKeptEventsTest, public ::testing::WithParamInterface<Damage_Case> {};

TEST_P(VnkKeptFileDamaged, IsSaidAndSetAsideAndNothingDamagedGoesUp) {
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < 8; ++i) {
    events.push_back(Point_Event(Breaker, i % 2 == 0 ? 2 : 1, i * 100));
    events.push_back(Point_Event(Serial_Side, i % 2 == 0 ? 2 : 1, i * 100 + 40));
  }
  Keep(events);
  const std::vector<std::pair<int, uint32_t>> parts = Kept_Parts();
  ASSERT_EQ(parts.size(), 2u);
  {
    std::ifstream in(Kept_File(), std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    const size_t first = 8 + 2 + 20 + 4;
    const size_t second = first + parts[0].second * 24;
    ASSERT_EQ(b.size(), second + parts[1].second * 24);
    const size_t part = GetParam().Second_Part ? second : first;
    if (GetParam().Cut)
      b.resize(part);
    else
      b[part + 24 * 3 + 4] ^= 0x01;  // the type of the fourth record
    std::ofstream(Kept_File(), std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  Start(true);
  Centre().Acknowledge_After(8, 1000ms);
  Centre().Receive_For(5000ms);
  const std::vector<Received_Object> breaker = Kept_At(101);
  ASSERT_EQ(breaker.size(), GetParam().Breaker_Changes) << Received_Text();
  for (uint32_t i = 0; i < breaker.size(); ++i) EXPECT_EQ(breaker[i].Time, Tag(i * 100));
  // The part said lost, with its changes counted.
  const int lost = std::string_view(GetParam().Said).starts_with("IEC UP channel 1") ? 1 : 2;
  const uint32_t records = parts[static_cast<size_t>(lost - 1)].second;
  EXPECT_TRUE(Logged("IEC UP channel " + std::to_string(lost) + ": the " + std::to_string(records) +
                     " changes the last stop kept for its control centre are lost: " +
                     std::string(GetParam().Said).substr(std::string_view(GetParam().Said).find(": ") + 2)))
      << Log();
  // Whatever went up at the breaker's address is a state the station sent.
  for (const Received_Object& o : Centre().Received()) {
    if (o.Ioa == 101) {
      EXPECT_TRUE(o.Element == Bytes{1} || o.Element == Bytes{2}) << Received_Text();
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Kept_upper_events.dat.damaged")) << Log();
  EXPECT_TRUE(Logged("it is kept as " + (dir_ / "Kept_upper_events.dat.damaged").string())) << Log();
  EXPECT_EQ(Stop(), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    , VnkKeptFileDamaged,
    ::testing::Values(
        Damage_Case{"one_bit_of_the_first_part", false, false, 8, "IEC UP channel 1: its part of the file is damaged"},
        Damage_Case{"cut_where_the_first_part_begins", false, true, 0, "IEC UP channel 2: the file is cut short"},
        Damage_Case{"one_bit_of_the_second_part", true, false, 0, "IEC UP channel 2: its part of the file is damaged"},
        Damage_Case{"cut_where_the_second_part_begins", true, true, 0, "IEC UP channel 2: the file is cut short"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Writes `bytes` as the kept file.
void Write_Bytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every way a start can end before the kept changes went: the tables
// folder emptied (status 4) or a table it lost between the stop and the
// start (status 5), a stop signal at several moments of the start, before
// its tables are loaded and after. The file stays whole (as it was, where the start had not
// taken it), and the next good start delivers every change of it, once.
// Found by testers: a start that ended before its load removed the file,
// and its 3,800 changes were lost without a word.
enum class Start_End { No_Tables, Table_Missing, Sigterm };
struct Start_End_Case {
  const char* Name;
  Start_End How;
  std::chrono::milliseconds After;  // SIGTERM so long after the start's first line
  int Status;
};
void PrintTo(const Start_End_Case& c, std::ostream* os) { *os << c.Name; }
class VnkKeptStartEnds : public VnkKeptEventsTest, public ::testing::WithParamInterface<Start_End_Case> {};

TEST_P(VnkKeptStartEnds, LeavesTheKeptFileWholeAndTheNextStartDeliversIt) {
  constexpr uint32_t Kept = 40;
  const Bytes file = Kept_Breaker_File(Kept);
  Write_Bytes(Kept_File(), file);
  const bool no_tables = GetParam().How == Start_End::No_Tables;
  const std::filesystem::path tables = no_tables ? dir_ / "Svx_Gateway_config" : dir_ / "Svx_Gateway_config/Kontr.DB";
  const std::filesystem::path away = dir_ / "tables.away";
  if (GetParam().How != Start_End::Sigterm) {
    std::filesystem::rename(tables, away);
    if (no_tables) std::filesystem::create_directory(tables);
  }
  Spawn();
  if (GetParam().How == Start_End::Sigterm) {
    ASSERT_TRUE(testing_support::Eventually([&] { return Logged("Start "); }, 30s)) << Log();
    std::this_thread::sleep_for(GetParam().After);
    ::kill(vnk_->Pid(), SIGTERM);
  }
  const int status = vnk_->Wait();
  vnk_.reset();
  EXPECT_EQ(status, GetParam().Status) << Log() << Stderr();
  EXPECT_EQ(Kept_Parts(), (std::vector<std::pair<int, uint32_t>>{{2, Kept}})) << Log();
  if (GetParam().How != Start_End::Sigterm) {
    std::ifstream in(Kept_File(), std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), file) << "as it was";
    EXPECT_TRUE(Logged("stay in " + Kept_File().string() + " for the next start: this run did not take them")) << Log();
    if (no_tables) std::filesystem::remove(tables);
    std::filesystem::rename(away, tables);
  }

  Start(true);
  Centre().Acknowledge_After(8, 500ms);
  ASSERT_TRUE(Centre().Receive_Until([&] { return Kept_At(101).size() >= Kept; }, 30s)) << Received_Text() << Log();
  Centre().Receive_For(1000ms);
  const std::vector<Received_Object> kept = Kept_At(101);
  ASSERT_EQ(kept.size(), Kept) << "each once" << Received_Text();
  for (uint32_t i = 0; i < Kept; ++i) EXPECT_EQ(kept[i].Time, Tag(i * 10)) << i;
  EXPECT_TRUE(testing_support::Eventually([&] { return !std::filesystem::exists(Kept_File()); }, 10s)) << Log();
  EXPECT_EQ(Stop(), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(, VnkKeptStartEnds,
                         ::testing::Values(Start_End_Case{"no_tables", Start_End::No_Tables, 0ms, 4},
                                           Start_End_Case{"a_table_missing", Start_End::Table_Missing, 0ms, 5},
                                           Start_End_Case{"sigterm_at_its_first_line", Start_End::Sigterm, 0ms, 0},
                                           Start_End_Case{"sigterm_300_ms_after", Start_End::Sigterm, 300ms, 0},
                                           Start_End_Case{"sigterm_1200_ms_after", Start_End::Sigterm, 1200ms, 0},
                                           Start_End_Case{"sigterm_6_s_after", Start_End::Sigterm, 6000ms, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The file's limit of 100,000 changes for a centre, reached: the oldest
// changes it drops were acknowledged to the station, so the stop is no
// normal one (status 6, said on stderr and in the last line), and one
// line counts what is kept, as the file holds it. Found by testers: 45,538
// changes dropped, the stop ended with status 0 and "Normal Shutdown", and
// the channel's line counted what it handed over, not what was kept.
TEST_F(VnkKeptEventsTest, AFloodPastTheLimitIsALossWithOneCountOfWhatIsKept) {
  Write_Bytes(Kept_File(), Kept_Breaker_File(Kept_Limit));
  Start(false);
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < 10; ++i) events.push_back(Point_Event(Breaker, i % 2 == 0 ? 1 : 2, 1'800'000 + i * 100));
  Station_Sends(events);
  EXPECT_EQ(Stop(), 6) << Log();
  EXPECT_NE(Stderr().find("IEC UP channel 2: the "), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("first are dropped: the file keeps at most 100000 changes for one control centre, the "
                          "newest"),
            std::string::npos)
      << Stderr();
  EXPECT_NE(Stderr().find("the program ends with status 6"), std::string::npos) << Stderr();
  EXPECT_TRUE(Logged("Shutdown ended on a failure, changes for the control centres lost")) << Log();
  EXPECT_FALSE(Logged("Normal Shutdown")) << Log();
  const std::string log = Log();
  const std::regex keep_line("IEC UP channel 2: ([0-9]+) changes \\(([0-9]+) ASDUs\\) its control centre has not "
                             "acknowledged, kept in ");
  std::vector<std::string> counts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), keep_line); it != std::sregex_iterator(); ++it)
    counts.push_back((*it)[1].str());
  EXPECT_EQ(counts, std::vector<std::string>{"100000"}) << log;
  uint32_t in_file = 0;
  for (const auto& [channel, records] : Kept_Parts())
    if (channel == 2) in_file = records;
  EXPECT_EQ(in_file, Kept_Limit) << log;
  EXPECT_FALSE(std::regex_search(log, std::regex("stopped in order: [^\n]*[0-9]+ changes"))) << log;
}

// A note of what went that fails its own check (one bit): every kept
// change goes again, and the log says how many and how many a centre may
// get twice.
TEST_F(VnkKeptEventsTest, ADamagedNoteIsSaidAndEveryKeptChangeGoesAgain) {
  constexpr uint32_t Kept = 20;
  const Bytes file = Kept_Breaker_File(Kept);
  Write_Bytes(Kept_File(), file);
  // "VNKSENT1", the file's head check, one part, 5 of it delivered, the
  // note's own check; then one bit of the count flipped.
  Bytes note{'V', 'N', 'K', 'S', 'E', 'N', 'T', '1'};
  note.insert(note.end(), file.begin() + 20, file.begin() + 24);
  note.insert(note.end(), {1, 0, 5, 0, 0, 0});
  const uint32_t crc = platform::Crc32(note);
  for (int i = 0; i < 4; ++i) note.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  note[14] ^= 0x04;
  Write_Bytes(dir_ / "Kept_upper_events.sent", note);
  Start(true);
  Centre().Acknowledge_After(8, 500ms);
  ASSERT_TRUE(Centre().Receive_Until([&] { return Kept_At(101).size() >= Kept; }, 30s)) << Received_Text() << Log();
  EXPECT_EQ(Kept_At(101).front().Time, Tag(0)) << "from the first";
  EXPECT_TRUE(Logged((dir_ / "Kept_upper_events.sent").string() +
                     ": the note of what went is damaged: 20 changes go again, and a centre may get up to 20 of them "
                     "twice"))
      << Log();
  EXPECT_NE(Stderr().find("the note of what went is damaged"), std::string::npos) << Stderr();
  EXPECT_EQ(Stop(), 0) << Log();
}

// Killed (SIGKILL) while it delivers what the last stop kept: the next
// start sends what is still owed, once. Found by testers: the start
// removed the file at once, and a crash before the centre had the changes
// lost them all without a word. The breaker's and the measured value's
// changes alternate, so each goes in an ASDU of its own.
TEST_F(VnkKeptEventsTest, KilledWhileItDeliversTheKeptChangesTheNextStartSendsWhatIsOwedOnce) {
  constexpr uint32_t Each = 18;
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < Each; ++i) {
    events.push_back(Point_Event(Breaker, i % 2 == 0 ? 2 : 1, i * 100));
    events.push_back(Float_Event(Measure, 10.0f + static_cast<float>(i), i * 100 + 10));
  }
  Keep(events);
  const auto kept_changes = [&](const std::vector<Received_Object>& got, size_t upto) {
    std::vector<Received_Object> out;
    for (size_t i = 0; i < upto && i < got.size(); ++i)
      if ((got[i].Ioa == 101 || got[i].Ioa == 201) && got[i].Cause == 3 && !got[i].Time.empty()) out.push_back(got[i]);
    return out;
  };
  // The centre acknowledges every fourth frame, then no more.
  Start(true);
  Centre().Acknowledge_After(4, 3600s);
  ASSERT_TRUE(Centre().Receive_Until([&] { return kept_changes(Centre().Received(), SIZE_MAX).size() >= 10; }, 30s))
      << Log();
  Centre().Acknowledge_After(32767, 3600s);
  Centre().Receive_For(1500ms);  // the program has the acknowledgement, and sends on
  const size_t acknowledged = Centre().Acknowledged();
  ASSERT_GT(acknowledged, 0u);
  ASSERT_LT(kept_changes(Centre().Received(), acknowledged).size(), 2 * Each) << "a part of them";
  ::kill(vnk_->Pid(), SIGKILL);
  vnk_->Wait();
  vnk_.reset();
  station_.Refuse_Connections(true);
  ASSERT_TRUE(std::filesystem::exists(Kept_File())) << Log();

  Start(true);
  Centre().Acknowledge_After(8, 500ms);
  std::vector<Received_Object> delivered = kept_changes(centres_[centres_.size() - 2]->Received(), acknowledged);
  const size_t before = delivered.size();
  Centre().Receive_Until([&] { return before + kept_changes(Centre().Received(), SIZE_MAX).size() >= 2 * Each; }, 30s);
  Centre().Receive_For(1500ms);
  const std::vector<Received_Object> after = kept_changes(Centre().Received(), SIZE_MAX);
  delivered.insert(delivered.end(), after.begin(), after.end());
  // Every kept change once, in order: what the killed run's centre
  // acknowledged, then what the last run's got.
  ASSERT_EQ(delivered.size(), 2 * Each) << Received_Text() << Log();
  for (uint32_t i = 0; i < Each; ++i) {
    EXPECT_EQ(delivered[2 * i].Ioa, 101u);
    EXPECT_EQ(delivered[2 * i].Time, Tag(i * 100)) << i;
    EXPECT_EQ(delivered[2 * i + 1].Ioa, 201u);
    EXPECT_EQ(delivered[2 * i + 1].Time, Tag(i * 100 + 10)) << i;
  }
  EXPECT_TRUE(Logged("and its control centre did not have yet")) << Log();
  // Channel 2's part is delivered; channel 1's (no master takes it) stays.
  EXPECT_TRUE(testing_support::Eventually([&] { return Logged("IEC UP channel 2: its control centre has the "); }, 10s))
      << Log();
  EXPECT_EQ(Stop(), 0) << Log();
}

// A data folder that cannot take the file at the stop: the changes are
// lost, and the stop says so on stderr and in its last line and ends with
// status 6, which the service manager does not take for a clean end.
TEST_F(VnkKeptEventsTest, AStopThatCannotKeepTheChangesSaysSoAndEndsWithStatus6) {
  if (testing_support::Ran_Again_As_Nobody({VNK_BINARY, MAKE_CONFIG_BINARY})) return;
  Start(false);
  Station_Sends({Point_Event(Breaker, 2, 0), Point_Event(Breaker, 1, 100)});
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  const int status = Stop();
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_EQ(status, 6) << Log();
  EXPECT_NE(Stderr().find("The changes the control centres have not acknowledged are NOT kept for the next start"),
            std::string::npos)
      << Stderr();
  EXPECT_NE(Stderr().find("the program ends with status 6"), std::string::npos) << Stderr();
  EXPECT_TRUE(Logged("Shutdown ended on a failure, changes for the control centres lost")) << Log();
  EXPECT_FALSE(Logged("Normal Shutdown")) << Log();
}

// A control centre slower than the station (it acknowledges every 8 s): at
// the stop the changes the points' rings of 20 values dropped before it
// took them are counted in the log, the stop's line counts what the file
// keeps, and nothing is lost without a word. Found by testers: 6,051 to
// 32,377 changes lost so went unsaid when the stop came first.
TEST_F(VnkKeptEventsTest, AtTheStopTheChangesASlowCentreLostAreCountedAndTheLinesCountTheFile) {
  Start(true);
  Centre().Acknowledge_After(32767, 8000ms);
  const Site_Object* points[] = {&Breaker, &Removed, &Moved};
  std::vector<Bytes> events;
  for (uint32_t i = 0; i < 201; ++i) events.push_back(Point_Event(*points[i % 3], (i / 3) % 2 == 0 ? 2 : 1, i * 10));
  Station_Sends(events);
  ::kill(vnk_->Pid(), SIGTERM);
  const auto by = Clock::now() + testing_support::Scaled(std::chrono::milliseconds(120s));
  while (!vnk_->Ended() && Clock::now() < by)
    if (!Centre().Receive_Until([] { return false; }, 100ms)) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(vnk_->Ended()) << Log();
  EXPECT_EQ(vnk_->Wait(), 0) << Log();
  vnk_.reset();
  station_.Refuse_Connections(true);
  const std::string log = Log();
  size_t lost = 0;
  const std::regex overrun("Event ring overrun: ([0-9]+) changes? for the control centre of IEC UP channel 2 "
                           "\\(Control centre\\)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), overrun); it != std::sregex_iterator(); ++it)
    lost += std::stoul((*it)[1].str());
  EXPECT_GT(lost, 0u) << log;
  // One count of what is kept, the keep's, and it is the file's.
  EXPECT_NE(log.find("IEC UP channel 2 stopped in order: "), std::string::npos) << log;
  std::smatch m;
  const bool any = std::regex_search(log, m, std::regex("IEC UP channel 2: ([0-9]+) changes? \\(([0-9]+) ASDUs\\) its "
                                                        "control centre has not acknowledged, kept in "));
  const uint32_t kept = any ? static_cast<uint32_t>(std::stoul(m[1].str())) : 0;
  uint32_t in_file = 0;
  for (const auto& [channel, records] : Kept_Parts())
    if (channel == 2) in_file = records;
  EXPECT_EQ(in_file, kept) << log;
  // What the centre acknowledged, what is kept and what the log says was
  // dropped make up the station's changes (a present value that stands for
  // dropped ones counts twice).
  size_t acknowledged = 0;
  for (size_t i = 0; i < Centre().Acknowledged(); ++i) {
    const Received_Object& o = Centre().Received()[i];
    acknowledged += (o.Ioa == 101 || o.Ioa == 301 || o.Ioa == 401) && o.Cause == 3 && !o.Time.empty() ? 1 : 0;
  }
  EXPECT_GE(acknowledged + kept + lost, events.size()) << log;
}

}  // namespace
