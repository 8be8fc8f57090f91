// An IEC 104 station's commands as a control centre sees them: the real
// IEC master polls a station scripted from IEC 60870-5-104 on loopback, and
// the real IEC 104 upper channel passes its command objects on to a
// scripted control centre. Every confirmation and termination names its own
// command, also when a second command was refused while the first waited
// for the station; a command whose station fails meanwhile is answered
// negatively then.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "iec104_server_fixture.h"
#include "iec_master/network_channel_fixture.h"
#include "iec_master/scripted_iec104_station.h"
#include "scripted_control_centre.h"
#include "support/gui_thread.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t Common = 7;
// The station's two double commands and their addresses at the centre.
constexpr int32_t First_Station_Ioa = 400;
constexpr int32_t Second_Station_Ioa = 401;
constexpr uint32_t First_Ioa = 5000;
constexpr uint32_t Second_Ioa = 5001;

constexpr uint8_t Cause_Act_Con = 7;
constexpr uint8_t Cause_Act_Term = 10;
constexpr uint8_t Cause_Negative_Con = 7 | 0x40;

using Command_Answer = testing_support::Scripted_Control_Centre::Command_Answer;

class StationToControlCentre : public Iec104ServerTest {
 protected:
  void SetUp() override {
    Iec104ServerTest::SetUp();
    for (uint8_t c = 2; c <= 6; ++c) Upper_Channels[c].In_Use = 0;
    Settings.allowed_comm_err = 0;  // the break of its connection marks the station failed
    station.Set_Points(NetworkChannelTest::Station_Points());
    station.Start();
    NetworkChannelTest::Setup_Channel(1, TChannelProtocol::Iec_Tcp_Ip, station.Port(), 104);
    Clear_Object_Index();
    Add_Command_Object(1, First_Station_Ioa, First_Ioa);
    Add_Command_Object(2, Second_Station_Ioa, Second_Ioa);
    Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    master.reset();
    if (gui_thread) gui_thread->Stop();
    Clear_Object_Index();
    Iec104ServerTest::TearDown();
  }
  // A double command (execute only) of the station, passed on to upper
  // channel 1.
  static void Add_Command_Object(int32_t id, int32_t station_ioa, uint32_t ioa) {
    TObjectRec o = IecImageTest::Data(id, TObjectType::BO_D_E, station_ioa);
    o.Upper_Controllers[1] = 1;
    o.Upper_Address = static_cast<int32_t>(ioa);
    auto lock = Lock_Image();
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
  }
  void Start_Both() {
    Open_Server();
    Start_Thread(1);
    ASSERT_TRUE(centre.Connect(server_->Port(), 10s));
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &master_marks;
    s.Wait_Scale = NetworkChannelTest::Wait_Scale;
    s.Make_Transport = Iec_Master_Transports();
    master = std::make_unique<comm_IEC_acq>(1, 0, s);
    master->Start();
    ASSERT_TRUE(testing_support::Eventually([] { return Channels[1].Controllers[1].GI_Answered.load() != 0; }));
  }
  // The centre's double command at `ioa`, held by the station before it
  // goes on.
  void Command_Held_By_The_Station(uint32_t ioa, uint8_t dco) {
    ASSERT_TRUE(centre.Command(46, Common, ioa, dco));
    ASSERT_TRUE(centre.Receive_Until([&] { return station.Held_Commands() == 1; }, 10s)) << centre.Received_Text();
  }
  std::vector<Command_Answer> Command_Answers(size_t from) const { return centre.Command_Answers(46, from); }

  testing_support::Scripted_Iec104_Station station;
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  testing_support::No_Status_Marks master_marks;
  std::unique_ptr<comm_IEC_acq> master;
  testing_support::Scripted_Control_Centre centre;
};

// The station holds the first command; the centre's second command, which
// the station's channel cannot take meanwhile, is refused with its own
// address and octet. When the station answers the first, positively or
// not, the centre hears it under the first's address and octet.
struct Held_Case {
  const char* Name;
  bool Carry_Out;
  std::vector<Command_Answer> Answers;
};

void PrintTo(const Held_Case& c, std::ostream* os) { *os << c.Name; }

class AStationsHeldCommand : public StationToControlCentre, public ::testing::WithParamInterface<Held_Case> {};

TEST_P(AStationsHeldCommand, IsAnsweredUnderItsOwnAddressAfterASecondWasRefused) {
  const Held_Case& c = GetParam();
  station.Hold_Commands();
  Start_Both();
  const size_t from = centre.Received().size();
  Command_Held_By_The_Station(First_Ioa, 0x02);
  ASSERT_TRUE(centre.Command(46, Common, Second_Ioa, 0x01));
  ASSERT_TRUE(centre.Receive_Until([&] { return !Command_Answers(from).empty(); }, 10s)) << centre.Received_Text();
  station.Answer_Held_Commands(c.Carry_Out);
  EXPECT_TRUE(centre.Receive_Until([&] { return Command_Answers(from).size() >= c.Answers.size(); }, 10s))
      << centre.Received_Text();
  centre.Receive_For(300ms);
  EXPECT_EQ(Command_Answers(from), c.Answers) << centre.Received_Text();
  // The second command never reached the station.
  int commands = 0;
  for (const auto& r : station.Requests()) commands += r.Variable && r.Type == 46 ? 1 : 0;
  EXPECT_EQ(commands, 1);
}

INSTANTIATE_TEST_SUITE_P(, AStationsHeldCommand,
                         ::testing::Values(Held_Case{"carried_out",
                                                     true,
                                                     {{Second_Ioa, Cause_Negative_Con, 0x01},
                                                      {First_Ioa, Cause_Act_Con, 0x02},
                                                      {First_Ioa, Cause_Act_Term, 0x02}}},
                                           Held_Case{"refused",
                                                     false,
                                                     {{Second_Ioa, Cause_Negative_Con, 0x01},
                                                      {First_Ioa, Cause_Negative_Con, 0x02}}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The station's connection breaks while it holds the command: the command
// is answered negatively as the station is declared failed, at once with
// the connection's break or after the failed reconnections the default
// allows. No main cycle runs here, so the command's time never runs out:
// the answer can only come from the failure. Once the station takes
// connections again, the command is never sent to it.
struct Failure_Case {
  const char* Name;
  uint8_t Allowed_Comm_Err;
};

void PrintTo(const Failure_Case& c, std::ostream* os) { *os << c.Name; }

class ACommandWhoseStationFails : public StationToControlCentre, public ::testing::WithParamInterface<Failure_Case> {};

TEST_P(ACommandWhoseStationFails, IsAnsweredNegativelyThenAndNeverSent) {
  Settings.allowed_comm_err = GetParam().Allowed_Comm_Err;
  station.Hold_Commands();
  Start_Both();
  const size_t from = centre.Received().size();
  Command_Held_By_The_Station(First_Ioa, 0x02);
  station.Refuse_Connections(true);
  station.Close_Connection();
  EXPECT_TRUE(centre.Receive_Until([&] { return !Command_Answers(from).empty(); }, 30s)) << centre.Received_Text();
  EXPECT_EQ(Command_Answers(from), (std::vector<Command_Answer>{{First_Ioa, Cause_Negative_Con, 0x02}}));
  // The answer goes up the moment it is written, while the master goes on
  // declaring the failure.
  EXPECT_TRUE(testing_support::Eventually([] { return Channels[1].Controllers[1].State.load() == State_Failed; }));
  EXPECT_TRUE(testing_support::Eventually([] { return Channels[1].Command_Busy.load() == 0; }))
      << "the channel takes the next command";

  const int connections = station.Connections();
  station.Refuse_Connections(false);
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return station.Connections() > connections && Channels[1].Controllers[1].State.load() == State_In_Contact; },
      30s));
  centre.Receive_For(500ms);
  int commands = 0;
  for (const auto& r : station.Requests()) commands += r.Variable && r.Type == 46 ? 1 : 0;
  EXPECT_EQ(commands, 1) << "only the command the station held";
  EXPECT_EQ(Command_Answers(from).size(), 1u) << centre.Received_Text();
}

INSTANTIATE_TEST_SUITE_P(, ACommandWhoseStationFails,
                         ::testing::Values(Failure_Case{"failed_with_the_break", 0},
                                           Failure_Case{"failed_after_the_default_allowance", 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
