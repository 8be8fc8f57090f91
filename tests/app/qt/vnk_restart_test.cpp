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

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "platform/paradox_table.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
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
  Start();
  station_.Set_Points({{3, Station_Ioa, 2, 0, {}}});
  station_.Queue_Asdu(Event(Dp_On, At_30));
  ASSERT_TRUE(Centre().Receive_Until([&] { return Times_Received(Dp_On, At_30) == 1; }, 20s))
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
    EXPECT_EQ(platform::From_DateTime(*kept), (platform::TSystemTime{2024, 1, 1, 15, 10, 20, 30, 456}));
  }

  // Connected anew, the station sends its last event again, then a new one.
  station_.Set_Points({{3, Station_Ioa, 1, 0, {}}});
  station_.Send_On_Next_Start(Event(Dp_On, At_30));
  station_.Send_On_Next_Start(Event(Dp_Off, At_31));
  Start();
  EXPECT_TRUE(Centre().Receive_Until([&] { return Times_Received(Dp_Off, At_31) == 1; }, 20s))
      << Received_Text() << Log();
  // Whatever might follow has had time to come.
  Centre().Receive_For(1000ms);
  EXPECT_EQ(Times_Received(Dp_On, At_30), 1u) << Received_Text() << Log();
  EXPECT_EQ(Times_Received(Dp_Off, At_31), 1u) << Received_Text() << Log();
  Stop();
}

INSTANTIATE_TEST_SUITE_P(
    , VnkRestartTest,
    ::testing::Values(Restart_Case{"the_event_last", {}},
                      // The interrogation's answer of the same state is
                      // still the event's: the event's tag goes back.
                      Restart_Case{"the_link_lost_and_back_after_it", true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
