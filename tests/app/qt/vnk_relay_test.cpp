// A protection relay on IEC 60870-5-103 as a control centre sees it through
// the real program: make_config builds the site's tables, vnk polls a relay
// scripted from the standard on a pseudo-terminal and serves a scripted
// control centre on its IEC 104 server. One case of each thing the centre
// must be told right: a command the relay refuses is refused; a command the
// relay holds is answered under its own address after a second command was
// refused meanwhile; a command whose every answer the line lost is logged
// as not confirmed; a command the relay holds when the program stops gets
// no answer and its one line; the relay's
// interrogation answers reach a centre that interrogated first; every
// outage is marked and cleared with the relay's new value; a measurand in
// overflow or in error arrives with OV or IV; the relay's identification is
// in the log and tshark reads both sides of its line. Beside the relay: an
// IEC 101 station's measured value and total from its interrogation reach a
// centre that interrogated first, two commands to one object of a station
// each get their own end, and a centre behind a working meter gets the end
// of initialisation.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "concentrator/iec_master/scripted_iec101_slave.h"
#include "concentrator/iec_master/scripted_iec103_relay.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "support/child_program.h"
#include "support/pty_pair.h"
#include "support/scripted_meter.h"
#include "support/temp_dir.h"
#include "support/tshark.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Received_Object;
using testing_support::Relay_Command_Answer;

constexpr uint16_t Common = 7;
constexpr uint8_t Cause_Spontaneous = 3;
constexpr uint8_t Cause_Negative_Con = 7 | 0x40;
constexpr uint8_t Cause_Act_Con = 7;
constexpr uint8_t Cause_Act_Term = 10;
constexpr uint8_t Dco_Off = 0x01;
constexpr uint8_t Dco_On = 0x02;

// The relay: function type 160, its breaker, the breaker's command, a type
// 9 of two measurands and a type 3 of two.
constexpr uint8_t Fun = 160;
constexpr uint8_t Breaker_Inf = 16;
constexpr uint8_t Command_Inf = 17;
constexpr uint8_t Second_Command_Inf = 18;
constexpr uint8_t Measurands_II_Inf = 148;
constexpr uint8_t Measurands_I_Inf = 147;
constexpr uint32_t Breaker_Ioa = 101;
constexpr uint32_t Command_Ioa = 201;
constexpr uint32_t Second_Command_Ioa = 202;
constexpr uint32_t Measurand_Ioa = 301;  // 301, 302 of the type 9; 303, 304 of the type 3

// An Objektid row: the 32 columns of the site's object table, then the
// IEC 103 information number.
std::string Object_Row(int id, const std::string& type, int controller, int address, const std::string& qualifier,
                       uint32_t ioa, const std::string& name, const std::string& min = "", const std::string& max = "",
                       int inf = -1) {
  std::string row = std::to_string(id) + ";" + type + ";" + std::to_string(controller) + ";" +
                    std::to_string(address) + ";" + qualifier + ";IEC->IEC;1;" + std::to_string(ioa) + ";" + name +
                    ";" + min + ";" + max;
  if (inf < 0) return row;
  for (int column = 12; column <= 32; ++column) row += ";";
  return row + ";" + std::to_string(inf);
}

class VnkRelayTest : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // make_config builds the tables of the description; vnk starts on them
  // with its IEC 104 server on a free port and the settings given.
  void Start_Program(const std::string& description, const std::string& settings) {
    port_ = testing_support::Write_Site(dir_, MAKE_CONFIG_BINARY, description, "allowed_comm_err = 0\n" + settings);
    ASSERT_NE(port_, 0);
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()});
    ASSERT_TRUE(vnk_->Started());
    ASSERT_TRUE(centre_.Connect(port_, testing_support::Program_Start_Limit)) << Log();
  }
  void TearDown() override {
    if (vnk_) {
      EXPECT_TRUE(vnk_->Stop()) << Log();
      EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
    }
  }

  // The centre's interrogation, to its termination.
  void Interrogate() {
    ASSERT_TRUE(centre_.Interrogate(Common));
    ASSERT_TRUE(centre_.Receive_Until([&] { return centre_.Got(100, 10); }, 10s)) << centre_.Received_Text() << Log();
  }
  std::vector<uint8_t> Last(uint32_t ioa, uint8_t cause, size_t from = 0) const {
    return centre_.Last_Element(ioa, cause, from);
  }

  testing_support::TempDir dir_;
  uint16_t port_ = 0;
  testing_support::Scripted_Control_Centre centre_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

// A relay on COM port 1, unbalanced, link and common address 1, addresses
// of function type and information number.
class VnkRelay : public VnkRelayTest {
 protected:
  void SetUp() override {
    testing_support::Relay_Config cfg;
    cfg.Function_Type = Fun;
    relay_ = std::make_unique<testing_support::Scripted_Iec103_Relay>(pty_.Master_Fd(), cfg);
    relay_->Set_Indication(Breaker_Inf, 2);
    relay_->Set_Measurands(9, Measurands_II_Inf, {{0.5, true}, {0.25, false, true}});
    relay_->Set_Measurands(3, Measurands_I_Inf, {{0.125}, {-0.5, true, true}});
    relay_->Set_Command(Command_Inf, {Relay_Command_Answer::Refused, Breaker_Inf});
  }
  // `settings` go beside the relay's line.
  void Start_Relay_Site(const std::string& settings = "") {
    relay_->Start();
    const std::string description = testing_support::Site_Description(
        {"1;iec;1;;J;9600;Protection relay"}, {"1;1;103;1;1;1;1;2;;J;Protection relay"},
        {Object_Row(1, "BI", 1, Fun, "", Breaker_Ioa, "Breaker", "", "", Breaker_Inf),
         Object_Row(2, "BO_D_E", 1, Fun, "", Command_Ioa, "Breaker command", "", "", Command_Inf),
         Object_Row(3, "AI", 1, Fun, "1", Measurand_Ioa, "Current", "0", "1", Measurands_II_Inf),
         Object_Row(4, "AI", 1, Fun, "2", Measurand_Ioa + 1, "Voltage", "0", "1", Measurands_II_Inf),
         Object_Row(5, "AI", 1, Fun, "1", Measurand_Ioa + 2, "Active power", "0", "1", Measurands_I_Inf),
         Object_Row(6, "AI", 1, Fun, "2", Measurand_Ioa + 3, "Reactive power", "0", "1", Measurands_I_Inf),
         Object_Row(7, "BO_D_E", 1, Fun, "", Second_Command_Ioa, "Earthing switch command", "", "",
                    Second_Command_Inf)},
        "; 103_INF_NR:long");
    Start_Program(description, "com1 = " + pty_.Slave_Path() + "\n" + settings);
  }

  testing_support::PtyPair pty_;
  std::unique_ptr<testing_support::Scripted_Iec103_Relay> relay_;
};

// The centre interrogates before the relay answers anything: it learns the
// relay's objects only as not topical. Then the relay answers: its
// interrogated breaker (as a change: its first value clears the mark) and
// its measurands reach the centre without its asking again, a measurand in
// overflow with OV and one in error with IV.
// The relay's identification is in the log. A command the relay refuses
// gets the negative confirmation and nothing else. tshark reads what both
// sides of the relay's line sent.
TEST_F(VnkRelay, TheRelaysAnswersAndRefusalReachTheCentre) {
  relay_->Set_Silent(true);
  Start_Relay_Site();
  Interrogate();
  const size_t from = centre_.Received().size();
  relay_->Set_Silent(false);
  EXPECT_TRUE(centre_.Receive_Until(
      [&] {
        if (Last(Breaker_Ioa, Cause_Spontaneous, from).empty()) return false;
        for (uint32_t ioa = Measurand_Ioa; ioa < Measurand_Ioa + 4; ++ioa)
          if (centre_.Received_At(ioa, from, 9).empty()) return false;
        return true;
      },
      20s))
      << centre_.Received_Text() << Log();
  EXPECT_EQ(Last(Breaker_Ioa, Cause_Spontaneous, from), (std::vector<uint8_t>{0x02})) << "ON, valid";
  // The breaker's address keeps one type: it was left out of the first
  // interrogation (its table type says none, the relay had said none yet)
  // and never went as a single point.
  for (const Received_Object& o : centre_.Received_At(Breaker_Ioa))
    EXPECT_TRUE(o.Type == 3 || o.Type == 31) << centre_.Received_Text();
  const std::vector<std::pair<uint32_t, uint8_t>> qualities{
      {Measurand_Ioa, 0x01}, {Measurand_Ioa + 1, 0x80}, {Measurand_Ioa + 2, 0x00}, {Measurand_Ioa + 3, 0x81}};
  for (const auto& [ioa, qds] : qualities) {
    const auto got = centre_.Received_At(ioa, from, 9);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().Element.back(), qds) << "IOA " << ioa;
  }
  EXPECT_NE(Log().find("IEC 103 relay identification \"RELAY 7\""), std::string::npos) << Log();

  const size_t before_command = centre_.Received().size();
  ASSERT_TRUE(centre_.Command(46, Common, Command_Ioa, 0x01));  // OFF, execute
  EXPECT_TRUE(centre_.Receive_Until([&] { return !centre_.Received_At(Command_Ioa, before_command).empty(); }, 10s))
      << centre_.Received_Text() << Log();
  centre_.Receive_For(1s);
  std::vector<uint8_t> causes;
  for (const Received_Object& o : centre_.Received_At(Command_Ioa, before_command)) causes.push_back(o.Cause);
  EXPECT_EQ(causes, (std::vector<uint8_t>{Cause_Negative_Con})) << centre_.Received_Text();
  EXPECT_TRUE(Last(Breaker_Ioa, Cause_Spontaneous, before_command).empty()) << "the breaker did not move";

  vnk_->Stop();
  relay_->Stop();
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  std::vector<std::vector<uint8_t>> master, answers;
  for (const auto& f : relay_->Frames()) (f.From_Master ? master : answers).push_back(f.Bytes);
  const auto master_rows = testing_support::Tshark_Fields(
      master, 2404, "iec60870_5_103", {},
      {"iec60870_5_103.ctrl_func_pri_to_sec", "iec60870_5_103.asdu_typeid_ctrl", "iec60870_5_103.rii"});
  ASSERT_EQ(master_rows.size(), master.size());
  std::string rii;
  for (const auto& row : master_rows) {
    EXPECT_FALSE(row[0].empty());
    if (row[1] == "0x14") rii = row[2];
  }
  ASSERT_FALSE(rii.empty()) << "the general command went out";
  const auto answer_rows = testing_support::Tshark_Fields(
      answers, 2404, "iec60870_5_103", {},
      {"iec60870_5_103.ctrl_func_sec_to_pri", "iec60870_5_103.asdu_typeid_mon", "iec60870_5_103.cot_mon",
       "iec60870_5_103.sin"});
  ASSERT_EQ(answer_rows.size(), answers.size());
  bool refusal = false;
  for (const auto& row : answer_rows) {
    EXPECT_FALSE(row[0].empty());
    if (row[1] == "0x01" && row[2] == "0x15") refusal = row[3] == rii;
  }
  EXPECT_TRUE(refusal) << "the refusal carries the command's return information";
}

// The relay holds the centre's command to its breaker; the relay's line
// takes one command at a time, so the centre's second command meanwhile is
// refused, under its own address and octet. When the relay carries the
// first out, its confirmation and termination name the first command, and
// the breaker's move follows.
TEST_F(VnkRelay, AHeldCommandIsAnsweredUnderItsOwnAddressAfterASecondWasRefused) {
  relay_->Set_Command(Command_Inf, {Relay_Command_Answer::Carried_Out, Breaker_Inf});
  relay_->Hold_Commands(true);
  Start_Relay_Site();
  ASSERT_TRUE(centre_.Receive_Until([&] { return !Last(Breaker_Ioa, Cause_Spontaneous).empty(); }, 20s))
      << centre_.Received_Text() << Log();
  const size_t from = centre_.Received().size();
  using Answer = testing_support::Scripted_Control_Centre::Command_Answer;
  const auto answers = [&] { return centre_.Command_Answers(46, from); };
  ASSERT_TRUE(centre_.Command(46, Common, Command_Ioa, 0x01));  // OFF, execute
  ASSERT_TRUE(centre_.Receive_Until([&] { return relay_->Held_Commands() == 1; }, 10s)) << Log();
  ASSERT_TRUE(centre_.Command(46, Common, Second_Command_Ioa, 0x02));
  ASSERT_TRUE(centre_.Receive_Until([&] { return !answers().empty(); }, 10s)) << centre_.Received_Text() << Log();
  relay_->Hold_Commands(false);
  EXPECT_TRUE(centre_.Receive_Until([&] { return answers().size() >= 3; }, 10s)) << centre_.Received_Text() << Log();
  EXPECT_TRUE(centre_.Receive_Until([&] { return !Last(Breaker_Ioa, Cause_Spontaneous, from).empty(); }, 10s))
      << centre_.Received_Text();
  EXPECT_EQ(answers(), (std::vector<Answer>{{Second_Command_Ioa, Cause_Negative_Con, 0x02},
                                            {Command_Ioa, Cause_Act_Con, 0x01},
                                            {Command_Ioa, Cause_Act_Term, 0x01}}))
      << centre_.Received_Text();
  EXPECT_EQ(Last(Breaker_Ioa, Cause_Spontaneous, from), (std::vector<uint8_t>{0x01}));
}

// The program stops in order while the relay holds the centre's command
// (its general command went out, the relay's acknowledgement has not
// come): the centre gets no answer for it, neither a negative confirmation
// nor a negative termination, as the relay may be carrying it out; the
// log has the command's one line, saying what is known.
TEST_F(VnkRelay, ACommandOpenAtTheStopIsAnsweredWithNothingAndLoggedOnce) {
  relay_->Set_Command(Command_Inf, {Relay_Command_Answer::Carried_Out, Breaker_Inf});
  relay_->Hold_Commands(true);
  Start_Relay_Site("log_level = 1\n");  // the control centres' command lines
  ASSERT_TRUE(centre_.Receive_Until([&] { return !Last(Breaker_Ioa, Cause_Spontaneous).empty(); }, 20s))
      << centre_.Received_Text() << Log();
  const size_t from = centre_.Received().size();
  centre_.Acknowledge_After(1, 0ms);
  ASSERT_TRUE(centre_.Command(46, Common, Command_Ioa, Dco_Off));
  ASSERT_TRUE(centre_.Receive_Until([&] { return relay_->Held_Commands() == 1; }, 10s)) << Log();
  // Stopped while the centre reads on and acknowledges what it is given.
  std::atomic<bool> stopped{false};
  bool in_order = false;
  std::thread stop([&] {
    in_order = vnk_->Stop();
    stopped = true;
  });
  centre_.Receive_Until([&] { return stopped.load(); }, 60s);
  stop.join();
  vnk_.reset();
  EXPECT_TRUE(in_order) << Log();
  EXPECT_TRUE(centre_.Command_Answers(46, from).empty()) << centre_.Received_Text();
  const std::string log = Log();
  const std::string line = "IEC UP command type 46 at address 201 from channel 1 to channel 1, station 1, object 2: ";
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find(line + "sent, not confirmed by the station before the stop"), std::string::npos) << log;
}

// The relay carries the centre's command out, but the line loses its link
// answers: the relay is declared failed and the centre gets the negative
// confirmation. Whether the relay carried the command out the master
// cannot know, and the log says so; the breaker's new state follows once
// the relay answers again.
TEST_F(VnkRelay, ACommandWhoseAnswersWereLostIsLoggedAsNotConfirmed) {
  relay_->Set_Command(Command_Inf, {Relay_Command_Answer::Carried_Out, Breaker_Inf});
  Start_Relay_Site("log_level = 1\n");  // the control centres' command lines
  ASSERT_TRUE(centre_.Receive_Until([&] { return !Last(Breaker_Ioa, Cause_Spontaneous).empty(); }, 20s))
      << centre_.Received_Text() << Log();
  const size_t from = centre_.Received().size();
  using Answer = testing_support::Scripted_Control_Centre::Command_Answer;
  const auto answers = [&] { return centre_.Command_Answers(46, from); };
  relay_->Lose_Command_Answers(3);
  ASSERT_TRUE(centre_.Command(46, Common, Command_Ioa, Dco_Off));
  EXPECT_TRUE(centre_.Receive_Until(
      [&] { return Last(Breaker_Ioa, Cause_Spontaneous, from) == std::vector<uint8_t>{Dco_Off}; }, 20s))
      << "the relay switched the breaker\n" << centre_.Received_Text() << Log();
  EXPECT_EQ(answers(), (std::vector<Answer>{{Command_Ioa, Cause_Negative_Con, Dco_Off}})) << centre_.Received_Text();
  const std::string line = "from channel 1 to channel 1, station 1, object 2: not confirmed by the station";
  EXPECT_TRUE(centre_.Receive_Until([&] { return Log().find(line) != std::string::npos; }, 10s)) << Log();
}

// The relay fails and comes back three times; in each outage its breaker
// moves. The centre gets the breaker not topical at each failure and the
// relay's new position without the mark at each return, both as changes.
TEST_F(VnkRelay, EveryOutageIsMarkedAndClearedWithTheRelaysNewValue) {
  Start_Relay_Site();
  ASSERT_TRUE(centre_.Receive_Until([&] { return !centre_.Received_At(Breaker_Ioa).empty(); }, 20s))
      << centre_.Received_Text() << Log();
  for (int outage = 1; outage <= 3; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    const uint8_t before = relay_->Indication(Breaker_Inf);
    const uint8_t after = before == 2 ? 1 : 2;
    size_t from = centre_.Received().size();
    relay_->Set_Silent(true);
    EXPECT_TRUE(centre_.Receive_Until([&] { return !Last(Breaker_Ioa, Cause_Spontaneous, from).empty(); }, 20s))
        << centre_.Received_Text() << Log();
    EXPECT_EQ(Last(Breaker_Ioa, Cause_Spontaneous, from), (std::vector<uint8_t>{static_cast<uint8_t>(before | 0x40)}));
    relay_->Set_Indication(Breaker_Inf, after);
    from = centre_.Received().size();
    relay_->Set_Silent(false);
    EXPECT_TRUE(centre_.Receive_Until([&] { return !Last(Breaker_Ioa, Cause_Spontaneous, from).empty(); }, 20s))
        << centre_.Received_Text() << Log();
    EXPECT_EQ(Last(Breaker_Ioa, Cause_Spontaneous, from), (std::vector<uint8_t>{after}));
  }
}

// An IEC 101 station that answers only after the centre interrogated: its
// measured value and its total from the station's interrogation reach the
// centre as changes.
TEST_F(VnkRelayTest, AStationsInterrogatedValueAndTotalReachACentreThatInterrogatedFirst) {
  testing_support::PtyPair pty;
  testing_support::Scripted_Iec101_Slave station(pty.Master_Fd(), testing_support::Slave_Config{});
  station.Set_Points({{13, 2001, 230.5, 0, {}}, {15, 3001, 1000, 0, {}}});
  station.Set_Silent(true);
  station.Start();
  Start_Program(testing_support::Site_Description({"1;iec;1;;J;9600;IEC 101 station"},
                                                  {"1;1;101;1;1;1;1;2;;J;IEC 101 station"},
                                                  {Object_Row(1, "AI", 1, 2001, "", 201, "Voltage"),
                                                   Object_Row(2, "II", 1, 3001, "", 301, "Energy")}),
                "com1 = " + pty.Slave_Path() + "\n");
  Interrogate();
  const size_t from = centre_.Received().size();
  station.Set_Silent(false);
  EXPECT_TRUE(centre_.Receive_Until(
      [&] { return !Last(201, Cause_Spontaneous, from).empty() && !Last(301, Cause_Spontaneous, from).empty(); }, 20s))
      << centre_.Received_Text() << Log();
  EXPECT_EQ(Last(201, Cause_Spontaneous, from), (std::vector<uint8_t>{0x00, 0x80, 0x66, 0x43, 0x00}));  // 230.5
  EXPECT_EQ(Last(301, Cause_Spontaneous, from), (std::vector<uint8_t>{0xE8, 0x03, 0x00, 0x00, 0x00}));  // 1000
  station.Stop();
}

// An IEC 101 station that ends each command some time after it confirmed
// it: the centre's second command to the same object comes after the
// first's confirmation and before its end. Each command gets one
// confirmation and, when the station ends it, its own end under its own
// value and originator: the first's end never goes up as the second's.
TEST_F(VnkRelayTest, TwoCommandsToOneObjectEachGetTheirOwnEnd) {
  testing_support::PtyPair pty;
  testing_support::Scripted_Iec101_Slave station(pty.Master_Fd(), testing_support::Slave_Config{});
  station.Set_Points({{3, 1001, 2, 0, {}}});
  station.Withhold_Command_Terminations(true);
  station.Start();
  Start_Program(testing_support::Site_Description({"1;iec;1;;J;9600;IEC 101 station"},
                                                  {"1;1;101;1;1;1;1;2;;J;IEC 101 station"},
                                                  {Object_Row(1, "BI", 1, 1001, "", 101, "Breaker"),
                                                   Object_Row(2, "BO_D_E", 1, 4001, "", 401, "Breaker command")}),
                "com1 = " + pty.Slave_Path() + "\n");
  ASSERT_TRUE(centre_.Receive_Until([&] { return !centre_.Received_At(101).empty(); }, 20s))
      << centre_.Received_Text() << Log();
  const size_t from = centre_.Received().size();
  // Cause, command octet and originator of each answer at 401, in order.
  using Answer = std::tuple<int, int, int>;
  const auto answers = [&] {
    std::vector<Answer> out;
    for (const Received_Object& o : centre_.Received_At(401, from, 46))
      out.emplace_back(o.Cause, o.Element.empty() ? 0 : o.Element.back(), o.Originator);
    return out;
  };
  const auto received = [&](size_t n) {
    return centre_.Receive_Until([&] { return answers().size() >= n; }, 10s);
  };
  // The station's end of its command at 4001 with this octet.
  const auto station_ends = [&](uint8_t dco) { station.Queue_Asdu({46, 1, Cause_Act_Term, 1, 0xA1, 0x0F, dco}); };

  ASSERT_TRUE(centre_.Command(46, Common, 401, Dco_On, 11));
  ASSERT_TRUE(received(1)) << centre_.Received_Text() << Log();
  ASSERT_TRUE(centre_.Command(46, Common, 401, Dco_Off, 22));
  ASSERT_TRUE(received(2)) << centre_.Received_Text() << Log();
  station_ends(Dco_On);
  ASSERT_TRUE(received(3)) << centre_.Received_Text() << Log();
  centre_.Receive_For(1s);
  EXPECT_EQ(answers(), (std::vector<Answer>{{Cause_Act_Con, Dco_On, 11},
                                            {Cause_Act_Con, Dco_Off, 22},
                                            {Cause_Act_Term, Dco_On, 11}}));
  station_ends(Dco_Off);
  EXPECT_TRUE(received(4)) << centre_.Received_Text() << Log();
  centre_.Receive_For(1s);
  EXPECT_EQ(answers(), (std::vector<Answer>{{Cause_Act_Con, Dco_On, 11},
                                            {Cause_Act_Con, Dco_Off, 22},
                                            {Cause_Act_Term, Dco_On, 11},
                                            {Cause_Act_Term, Dco_Off, 22}}));
  station.Stop();
}

// A centre behind a meter that answers: the meter's first whole readout is
// its answer, and the centre gets the end of initialisation (it came only
// once the meter failed).
TEST_F(VnkRelayTest, ACentreBehindAWorkingMeterGetsTheEndOfInitialisation) {
  testing_support::PtyPair pty;
  testing_support::Scripted_Meter meter(pty.Master_Fd());
  meter.Set_Meter(42, testing_support::Scripted_Meter::Meter{});
  meter.Start();
  Start_Program(testing_support::Site_Description({"1;62056-21;1;;J;9600;Meter"}, {"1;1;0;42;1;1;1;2;;J;Meter"},
                                                  {Object_Row(1, "AI", 1, 180, "", 401, "Energy", "0", "100000")}),
                "com1 = " + pty.Slave_Path() + "\n");
  EXPECT_TRUE(centre_.Receive_Until([&] { return centre_.Got(70, 4); }, 20s)) << centre_.Received_Text() << Log();
  // The meter answered all along: its value came without a failure mark.
  for (const Received_Object& o : centre_.Received_At(401))
    EXPECT_EQ(o.Element.back() & 0xC0, 0) << centre_.Received_Text();
  meter.Stop();
}

}  // namespace
