// A station's event across an orderly restart of the real program: vnk
// polls an IEC 104 station scripted from the standard and passes its double
// point on to a scripted control centre on its IEC 104 server. The station
// sends a time-tagged event, the program is stopped in order (its objects
// written back) and started again, and the station, connected anew, sends
// that last event again before anything else, as a station does with what
// it is not sure the master took. The control centre must get the event
// once across the two runs, and the station's next event all the same;
// so too where the link was lost and made again after the event, and the
// master's interrogation answered the event's state once more.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "platform/paradox_table.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testing_support::Received_Object;

constexpr uint8_t Dp_Off = 0x01;
constexpr uint8_t Dp_On = 0x02;
constexpr uint32_t Station_Ioa = 1001;
constexpr uint32_t Centre_Ioa = 101;

// CP56 of a winter day (no summer time, whatever the zone's rules), as the
// station's clock gives it: 15.1.2024 10:20:30.456, and a second later.
const Bytes At_30 = {0xF8, 0x76, 20, 10, 15, 1, 24};
const Bytes At_31 = {0xE0, 0x7A, 20, 10, 15, 1, 24};

// A double point with its time tag, spontaneous (cause 3), common address
// 1 of two octets, object address of three.
Bytes Event(uint8_t dpi, const Bytes& tag) {
  Bytes asdu{31, 1, 3, 0, 1, 0, static_cast<uint8_t>(Station_Ioa), static_cast<uint8_t>(Station_Ioa >> 8), 0, dpi};
  asdu.insert(asdu.end(), tag.begin(), tag.end());
  return asdu;
}

// What happens between the station's event and the stop.
struct Restart_Case {
  const char* Name;
  // The link is lost and made again: the master's interrogation then
  // answers the event's state anew, without the station's tag.
  bool Link_Lost_After_Event = false;
  // The event's tag, the next event's, and the local time the table keeps
  // for the first.
  Bytes Event_Tag = At_30;
  Bytes Next_Tag = At_31;
  platform::TSystemTime Kept{2024, 1, 1, 15, 10, 20, 30, 456};
};
void PrintTo(const Restart_Case& c, std::ostream* os) { *os << c.Name; }

class VnkRestartTest : public ::testing::TestWithParam<Restart_Case> {
 protected:
  void SetUp() override {
    // The station holds OFF; its interrogation answers so.
    station_.Set_Points({{3, Station_Ioa, 1, 0, {}}});
    station_.Refuse_Connections(true);
    station_.Start();
    const std::string row = "1;BI_DBL;1;" + std::to_string(Station_Ioa) + ";;IEC->IEC;1;" + std::to_string(Centre_Ioa) +
                            ";Breaker";
    // The station's timers quick (see the failure marks' IEC 104 station):
    // a refused connection is tried again within a second or two.
    port_ = testing_support::Write_Site(
        dir_, MAKE_CONFIG_BINARY,
        testing_support::Site_Description(
            {"1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;IEC 104 station"},
            {"1;1;104;1;1;1;2;3;;J;IEC 104 station"}, {row}, "; MUUTUSE_AEG:timestamp"),
        "test_message_period_104 = 2\ntest_answer_timeout_104 = 2\ndelay_before_restoration_104 = 1\n"
        "ip_timeout_104 = 3\n");
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    if (vnk_) {
      EXPECT_TRUE(vnk_->Stop()) << Log();
    }
    station_.Stop();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // The program, a control centre connected to it, and then the station
  // let in, so that the centre hears everything the station sends.
  void Start() {
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()}, nullptr,
        std::vector<std::string>{"TZ=Europe/Tallinn"});
    ASSERT_TRUE(vnk_->Started());
    centres_.push_back(std::make_unique<testing_support::Scripted_Control_Centre>());
    ASSERT_TRUE(Centre().Connect(port_, 30s)) << Log();
    const int before = Interrogations();
    station_.Refuse_Connections(false);
    const auto by = Clock::now() + 30s;
    while (Interrogations() == before && Clock::now() < by) std::this_thread::sleep_for(50ms);
    ASSERT_GT(Interrogations(), before) << Log();
  }
  // Stops the program in order (its values written back); the station
  // takes no connection until the next start has its centre.
  void Stop() {
    ASSERT_TRUE(vnk_->Stop()) << Log();
    vnk_.reset();
    station_.Refuse_Connections(true);
    const auto by = Clock::now() + 10s;
    while (station_.Connected() && Clock::now() < by) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(station_.Connected());
  }
  testing_support::Scripted_Control_Centre& Centre() { return *centres_.back(); }
  // The master's interrogations of the station, every run's.
  int Interrogations() const {
    int interrogations = 0;
    for (const auto& r : station_.Requests())
      if (r.Type == 100) ++interrogations;
    return interrogations;
  }

  // How often the centres got the station's event of `dpi` at `tag`.
  size_t Times_Received(uint8_t dpi, const Bytes& tag) const {
    size_t n = 0;
    for (const auto& centre : centres_)
      for (const Received_Object& o : centre->Received())
        if (o.Ioa == Centre_Ioa && o.Type == 31 && o.Element == Bytes{dpi} && o.Time == tag) ++n;
    return n;
  }
  // How often the centres got the state `dpi` with no quality bit, with
  // a tag or without.
  size_t Times_Received(uint8_t dpi) const {
    size_t n = 0;
    for (const auto& centre : centres_)
      for (const Received_Object& o : centre->Received())
        if (o.Ioa == Centre_Ioa && o.Element == Bytes{dpi}) ++n;
    return n;
  }
  std::string Received_Text() const {
    std::string text;
    for (size_t i = 0; i < centres_.size(); ++i) text += "run " + std::to_string(i + 1) + ":\n" + centres_[i]->Received_Text();
    return text;
  }

  testing_support::TempDir dir_;
  testing_support::Scripted_Iec104_Station station_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<testing_support::Scripted_Control_Centre>> centres_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

TEST_P(VnkRestartTest, AStationsRepeatOfTheEventWrittenBackGoesOnceAcrossTheRestart) {
  const Bytes& at_30 = GetParam().Event_Tag;
  const Bytes& at_31 = GetParam().Next_Tag;
  Start();
  station_.Set_Points({{3, Station_Ioa, 2, 0, {}}});
  station_.Queue_Asdu(Event(Dp_On, at_30));
  ASSERT_TRUE(Centre().Receive_Until([&] { return Times_Received(Dp_On, at_30) == 1; }, 20s))
      << Received_Text() << Log();
  if (GetParam().Link_Lost_After_Event) {
    const int before = Interrogations();
    station_.Close_Connection();
    ASSERT_TRUE(Centre().Receive_Until([&] { return Interrogations() > before; }, 30s)) << Log();
    ASSERT_TRUE(Centre().Receive_Until([&] { return Times_Received(Dp_On) >= 2; }, 20s))
        << Received_Text() << Log();
  }
  Stop();
  // The value went back into the table with the station's tag.
  {
    auto table = platform::ParadoxTable::Open(dir_ / "Svx_Gateway_config", "Objektid");
    ASSERT_TRUE(table.has_value());
    const std::optional<double> kept = table->Date_Time(0, table->Column("MUUTUSE_AEG"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(platform::From_DateTime(*kept), GetParam().Kept);
  }

  // Connected anew, the station sends its last event again, then a new one.
  station_.Set_Points({{3, Station_Ioa, 1, 0, {}}});
  station_.Send_On_Next_Start(Event(Dp_On, at_30));
  station_.Send_On_Next_Start(Event(Dp_Off, at_31));
  Start();
  EXPECT_TRUE(Centre().Receive_Until([&] { return Times_Received(Dp_Off, at_31) == 1; }, 20s))
      << Received_Text() << Log();
  // Whatever might follow has had time to come.
  Centre().Receive_For(1000ms);
  EXPECT_EQ(Times_Received(Dp_On, at_30), 1u) << Received_Text() << Log();
  EXPECT_EQ(Times_Received(Dp_Off, at_31), 1u) << Received_Text() << Log();
  Stop();
}

// 27.10.2024 03:30 of the autumn's repeated hour, first pass (summer
// time, SU set), and 03:10 of its second pass, twenty minutes later.
const Bytes First_Pass_0330 = {0x00, 0x00, 30, 0x80 | 3, 27, 10, 24};
const Bytes Second_Pass_0310 = {0x00, 0x00, 10, 3, 27, 10, 24};

INSTANTIATE_TEST_SUITE_P(
    , VnkRestartTest,
    ::testing::Values(Restart_Case{"the_event_last", {}},
                      // The interrogation's answer of the same state is
                      // still the event's: the event's tag goes back.
                      Restart_Case{"the_link_lost_and_back_after_it", true},
                      // Found by testers: a tag of the first pass of the
                      // autumn's repeated hour was not kept, and its repeat
                      // went twice. The station's summer-time bit tells the
                      // pass; the table keeps the first pass's.
                      Restart_Case{"an_event_of_the_autumns_first_pass", false, First_Pass_0330, Second_Pass_0310,
                                   platform::TSystemTime{2024, 10, 0, 27, 3, 30, 0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

// An orderly stop (SIGTERM) while a station floods the program with
// time-tagged events, and a start after it. The station keeps what the
// program has not acknowledged and sends it on the next connection, as an
// IEC 104 station does; what the program acknowledged is the program's to
// deliver. Every event of the flood reaches the control centres once
// across the two runs: those the program took before the stop either
// during it (a centre that acknowledges at its own pace, as its w and t2
// let it) or after the start (a centre gone when the stop came), and those
// it had not taken after the start. The station also sends each object's
// last acknowledged event again on connecting: a double point's and a
// counter's repeat are taken for what they are. Found by testers: the last
// 0.1 s of a flood (23 events) never reached the centre, and the station's
// repeat of the last of them was dropped after the start, a counter's
// repeat went twice.
struct Stop_Case {
  const char* Name;
  // The control centre gives up its connection just before the stop.
  bool Centre_Gone = false;
};
void PrintTo(const Stop_Case& c, std::ostream* os) { *os << c.Name; }

class VnkOrderlyStopTest : public ::testing::TestWithParam<Stop_Case> {
 protected:
  static constexpr size_t Flood = 900;
  // Station and centre addresses of the two double points and the counter.
  static constexpr std::array<uint32_t, 3> Station_Ioas{1001, 1002, 1003};
  static constexpr std::array<uint32_t, 3> Centre_Ioas{101, 102, 103};

  VnkOrderlyStopTest() : station_(Station_Config()) {}
  static testing_support::Station104_Config Station_Config() {
    testing_support::Station104_Config c;
    c.Keeps_Unacknowledged = true;
    c.Pace = std::chrono::milliseconds(15);
    return c;
  }

  void SetUp() override {
    station_.Set_Points({{3, Station_Ioas[0], 1, 0, {}}, {3, Station_Ioas[1], 1, 0, {}}});
    station_.Refuse_Connections(true);
    station_.Start();
    const auto row = [](int id, const char* type, size_t i, const char* name) {
      return std::to_string(id) + ";" + type + ";1;" + std::to_string(Station_Ioas[i]) + ";;IEC->IEC;1;" +
             std::to_string(Centre_Ioas[i]) + ";" + name;
    };
    port_ = testing_support::Write_Site(
        dir_, MAKE_CONFIG_BINARY,
        testing_support::Site_Description(
            {"1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;IEC 104 station"},
            {"1;1;104;1;1;1;2;3;;J;IEC 104 station"},
            {row(1, "BI_DBL", 0, "Breaker 1"), row(2, "BI_DBL", 1, "Breaker 2"), row(3, "II", 2, "Energy")},
            "; MUUTUSE_AEG:timestamp"),
        "test_message_period_104 = 2\ntest_answer_timeout_104 = 2\ndelay_before_restoration_104 = 1\n"
        "ip_timeout_104 = 3\n");
    ASSERT_NE(port_, 0);
    for (size_t i = 0; i < Flood; ++i) flood_.push_back(Flood_Event(i));
  }
  void TearDown() override {
    if (vnk_) {
      EXPECT_TRUE(vnk_->Stop()) << Log();
    }
    station_.Stop();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // Event i of the flood: the objects in turn, the double points changing
  // each time, the counter counting, each tagged 10 ms after the one
  // before (15.1.2024 from 10:20:00.000, a winter day).
  static Bytes Flood_Event(size_t i) {
    const size_t object = i % 3;
    const uint32_t ms = static_cast<uint32_t>(i) * 10;
    const Bytes tag{static_cast<uint8_t>(ms % 60000), static_cast<uint8_t>((ms % 60000) >> 8),
                    static_cast<uint8_t>(20 + ms / 60000), 10, 15, 1, 24};
    const uint32_t ioa = Station_Ioas[object];
    Bytes asdu{static_cast<uint8_t>(object == 2 ? 37 : 31), 1, 3, 0, 1, 0,
               static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8), 0};
    if (object == 2) {
      const uint32_t count = 5000 + static_cast<uint32_t>(i);
      for (int b = 0; b < 4; ++b) asdu.push_back(static_cast<uint8_t>(count >> (8 * b)));
      asdu.push_back(static_cast<uint8_t>((i / 3) % 32));  // the sequence number
    } else {
      asdu.push_back((i / 3) % 2 == 0 ? Dp_On : Dp_Off);
    }
    asdu.insert(asdu.end(), tag.begin(), tag.end());
    return asdu;
  }
  // The object as the control centre gets flood event i.
  static bool Is_Flood_Event(const Received_Object& o, const Bytes& asdu) {
    const uint32_t ioa = asdu[6] | (uint32_t{asdu[7]} << 8) | (uint32_t{asdu[8]} << 16);
    size_t object = 0;
    while (object < 2 && Station_Ioas[object] != ioa) ++object;
    const Bytes element(asdu.begin() + 9, asdu.end() - 7);
    const Bytes tag(asdu.end() - 7, asdu.end());
    return o.Ioa == Centre_Ioas[object] && o.Type == asdu[0] && o.Cause == 3 && o.Element == element && o.Time == tag;
  }
  // How often the centres got flood event `asdu`: what an earlier run's
  // centre received after its last acknowledgement is no delivery (the
  // program sends it again), the last run's all it received.
  size_t Times_Received(const Bytes& asdu) const {
    size_t n = 0;
    for (size_t run = 0; run < centres_.size(); ++run) {
      const auto& received = centres_[run]->Received();
      const size_t counted = run + 1 < centres_.size() ? centres_[run]->Acknowledged() : received.size();
      for (size_t i = 0; i < counted; ++i) n += Is_Flood_Event(received[i], asdu) ? 1 : 0;
    }
    return n;
  }
  size_t Received_By(size_t run, const Bytes& asdu) const {
    size_t n = 0;
    for (const Received_Object& o : centres_[run]->Received()) n += Is_Flood_Event(o, asdu) ? 1 : 0;
    return n;
  }
  std::string Received_Text() const {
    std::string text;
    for (size_t i = 0; i < centres_.size(); ++i) text += "run " + std::to_string(i + 1) + ":\n" + centres_[i]->Received_Text();
    return text;
  }
  int Interrogations() const {
    int n = 0;
    for (const auto& r : station_.Requests()) n += r.Type == 100 ? 1 : 0;
    return n;
  }
  testing_support::Scripted_Control_Centre& Centre() { return *centres_.back(); }

  // The program, a control centre on it, then the station let in.
  void Start() {
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()}, nullptr,
        std::vector<std::string>{"TZ=Europe/Tallinn"});
    ASSERT_TRUE(vnk_->Started());
    centres_.push_back(std::make_unique<testing_support::Scripted_Control_Centre>());
    ASSERT_TRUE(Centre().Connect(port_, 30s)) << Log();
    const int before = Interrogations();
    station_.Refuse_Connections(false);
    ASSERT_TRUE(Centre().Receive_Until([&] { return Interrogations() > before; }, 30s)) << Log();
  }

  testing_support::TempDir dir_;
  testing_support::Scripted_Iec104_Station station_;
  uint16_t port_ = 0;
  std::vector<Bytes> flood_;
  std::vector<std::unique_ptr<testing_support::Scripted_Control_Centre>> centres_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

TEST_P(VnkOrderlyStopTest, EveryEventOfAFloodGoesOnceAcrossTheStopAndTheStart) {
  Start();
  // A control centre that acknowledges as its own w and t2 let it.
  Centre().Acknowledge_After(8, 2000ms);
  for (const Bytes& e : flood_) station_.Queue_Asdu(e);
  ASSERT_TRUE(Centre().Receive_Until([&] { return Centre().Received().size() >= Flood / 6; }, 60s))
      << Received_Text() << Log();
  if (GetParam().Centre_Gone) Centre().Close();

  // SIGTERM in the middle of the flood; the centre goes on at its pace
  // while the program stops.
  ASSERT_EQ(::kill(vnk_->Pid(), SIGTERM), 0);
  const auto by = Clock::now() + testing_support::Scaled(std::chrono::milliseconds(120s));
  while (!vnk_->Ended() && Clock::now() < by)
    if (GetParam().Centre_Gone || !Centre().Receive_Until([] { return false; }, 100ms))
      std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(vnk_->Ended()) << Log();
  EXPECT_TRUE(vnk_->Stop()) << "an orderly end\n" << Log();
  vnk_.reset();
  station_.Refuse_Connections(true);
  {
    const auto until = Clock::now() + 10s;
    while (station_.Connected() && Clock::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(station_.Connected());
  }

  // What the program acknowledged of the flood, and each object's last of it.
  std::vector<Bytes> acknowledged;
  for (const Bytes& a : station_.Acknowledged_Asdus())
    if (std::find(flood_.begin(), flood_.end(), a) != flood_.end()) acknowledged.push_back(a);
  ASSERT_GT(acknowledged.size(), 0u) << Log();
  ASSERT_LT(acknowledged.size(), Flood) << "the stop came in the middle of the flood\n" << Log();
  std::map<uint8_t, Bytes> last_of_object;
  for (const Bytes& a : acknowledged) last_of_object[a[6]] = a;
  ASSERT_EQ(last_of_object.size(), 3u);
  const std::string log = Log();
  EXPECT_NE(log.find("IEC UP channel 1 stopped in order: "), std::string::npos) << log;
  if (GetParam().Centre_Gone) {
    EXPECT_NE(log.find("its control centre has not acknowledged, kept in"), std::string::npos) << log;
  } else {
    // The centre had every acknowledged event before the program ended.
    for (const Bytes& a : acknowledged) EXPECT_EQ(Received_By(0, a), 1u) << Received_Text() << log;
    EXPECT_NE(log.find("delivered and acknowledged at the stop, nothing left for its control centre"), std::string::npos) << log;
  }

  // The next start: the station sends each object's last acknowledged
  // event again, then what the program never acknowledged.
  for (const auto& [ioa, a] : last_of_object) station_.Send_On_Next_Start(a);
  Start();
  EXPECT_TRUE(Centre().Receive_Until([&] { return Times_Received(flood_.back()) > 0; }, 60s))
      << Received_Text() << Log();
  // Whatever might follow has had time to come.
  Centre().Receive_For(2000ms);
  for (size_t i = 0; i < Flood; ++i) EXPECT_EQ(Times_Received(flood_[i]), 1u) << "event " << i;
  if (HasFailure()) ADD_FAILURE() << Received_Text() << Log();
  if (GetParam().Centre_Gone) {
    // However few the stop kept (one change, under load), they go first.
    EXPECT_TRUE(std::regex_search(Log(), std::regex("the last stop kept: [0-9]+ changes? go(es)? to its control "
                                                    "centre first")))
        << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(, VnkOrderlyStopTest,
                         ::testing::Values(Stop_Case{"centre_acknowledging_at_its_own_pace", false},
                                           Stop_Case{"centre_gone_at_the_stop", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
