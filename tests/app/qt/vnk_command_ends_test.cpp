// The ends of a control centre's commands through the real program: vnk
// polls an IEC 101 station scripted from the standard on a pseudo-terminal
// and serves a scripted control centre on its IEC 104 server. The station
// confirms each command at once and ends it only when the test says, with
// the termination the standard gives it (cause 10, the command's own
// address and octet). The program awaits the ends of eight commands per
// station: a ninth is refused at once with the negative confirmation,
// never written to the station, and never let in by closing one of the
// eight. Each command, to nine objects or ten times to one, gets exactly
// one termination, its own (its address, command octet and originator),
// and only once the station ended it. A station that comes back after a
// failure owes no end from before: a late end of a command closed by the
// failure goes to nobody, never to the next command to the object.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "concentrator/iec_master/scripted_iec101_slave.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Received_Object;

constexpr uint16_t Common = 7;
constexpr uint8_t Act_Con = 7;
constexpr uint8_t Negative_Con = 7 | 0x40;
constexpr uint8_t Act_Term = 10;
constexpr uint8_t Dco_Off = 0x01;
constexpr uint8_t Dco_On = 0x02;

// The station's breaker (its value says the station answers) and the
// commands: object k (0..8) at station address 4001 + k, sent up at
// 401 + k, object number k + 2 in the site's table.
constexpr uint32_t Breaker_Ioa = 101;
constexpr int Command_Objects = 9;
constexpr uint32_t First_Station_Ioa = 4001;
constexpr uint32_t First_Centre_Ioa = 401;
constexpr int Places = 8;  // the ends the program awaits per station

// One answer to a command as the centre got it.
struct Answer {
  uint32_t Ioa;
  uint8_t Cause;
  uint8_t Octet;
  uint8_t Originator;
  friend bool operator==(const Answer&, const Answer&) = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << "{IOA " << a.Ioa << ", cause " << int(a.Cause) << ", octet " << int(a.Octet) << ", originator "
      << int(a.Originator) << '}';
}

class VnkCommandEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    station_ = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty_.Master_Fd(),
                                                                        testing_support::Slave_Config{});
    station_->Set_Points({{3, 1001, 2, 0, {}}});
    station_->Withhold_Command_Terminations(true);
    station_->Start();
    std::vector<std::string> objects{"1;BI;1;1001;;IEC->IEC;1;" + std::to_string(Breaker_Ioa) + ";Breaker"};
    for (int k = 0; k < Command_Objects; ++k)
      objects.push_back(std::to_string(k + 2) + ";BO_D_E;1;" + std::to_string(First_Station_Ioa + k) +
                        ";;IEC->IEC;1;" + std::to_string(First_Centre_Ioa + k) + ";Command " + std::to_string(k));
    port_ = testing_support::Write_Site(
        dir_, MAKE_CONFIG_BINARY,
        testing_support::Site_Description({"1;iec;1;;J;9600;IEC 101 station"},
                                          {"1;1;101;1;1;1;1;2;;J;IEC 101 station"}, objects),
        // The control centres' command lines are logged from level 1.
        "allowed_comm_err = 0\nlog_level = 1\ncom1 = " + pty_.Slave_Path() + "\n");
    ASSERT_NE(port_, 0);
    ASSERT_NO_FATAL_FAILURE(Start_Program());
  }
  // The program starts, the centre connects and waits until the station
  // answers.
  void Start_Program() {
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()});
    ASSERT_TRUE(vnk_->Started());
    ASSERT_TRUE(centre_->Connect(port_, testing_support::Program_Start_Limit)) << Log();
    ASSERT_TRUE(centre_->Receive_Until([&] { return !centre_->Received_At(Breaker_Ioa).empty(); }, 20s))
        << centre_->Received_Text() << Log();
    from_ = centre_->Received().size();
  }
  // An orderly stop and a start, the centre connected anew.
  void Stop_And_Start() {
    ASSERT_TRUE(vnk_->Stop()) << Log();
    centre_ = std::make_unique<testing_support::Scripted_Control_Centre>();
    expected_.clear();
    ASSERT_NO_FATAL_FAILURE(Start_Program());
  }
  void TearDown() override {
    if (vnk_) {
      EXPECT_TRUE(vnk_->Stop()) << Log();
      EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
      // The whole log once the program has ended: the lines of a failure
      // that the program wrote after it.
      if (HasFailure()) std::cout << "The program's log:\n" << Log();
    }
    if (station_) station_->Stop();
  }

  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // Every answer to a double command the centre got since the station
  // first answered, in order.
  std::vector<Answer> Answers() const {
    std::vector<Answer> out;
    for (size_t i = from_; i < centre_->Received().size(); ++i) {
      const Received_Object& o = centre_->Received()[i];
      if (o.Type == 46)
        out.push_back({o.Ioa, o.Cause, static_cast<uint8_t>(o.Element.empty() ? 0 : o.Element.back()), o.Originator});
    }
    return out;
  }
  // Reads on until the centre has `n` answers.
  bool Answered(size_t n) {
    return centre_->Receive_Until([&] { return Answers().size() >= n; }, 10s);
  }

  // The centre's double command to object k; it waits for its answer and
  // checks it is `expected` (whole: a confirmation, or a refusal).
  void Give(int k, uint8_t dco, uint8_t originator, uint8_t cause) {
    const uint32_t ioa = First_Centre_Ioa + static_cast<uint32_t>(k);
    ASSERT_TRUE(centre_->Command(46, Common, ioa, dco, originator));
    expected_.push_back({ioa, cause, dco, originator});
    ASSERT_TRUE(Answered(expected_.size())) << centre_->Received_Text() << Log();
    ASSERT_EQ(Answers(), expected_) << centre_->Received_Text() << Log();
  }
  // The station ends its command to object k, which had this octet, and
  // the centre gets the end of the command given with `originator`.
  void Station_Ends(int k, uint8_t dco, uint8_t originator) {
    const uint32_t station_ioa = First_Station_Ioa + static_cast<uint32_t>(k);
    ASSERT_EQ(Answers(), expected_) << "nothing ends before the station ends it\n" << centre_->Received_Text();
    station_->Queue_Asdu({46, 1, Act_Term, 1, static_cast<uint8_t>(station_ioa), static_cast<uint8_t>(station_ioa >> 8),
                          dco});
    expected_.push_back({First_Centre_Ioa + static_cast<uint32_t>(k), Act_Term, dco, originator});
    ASSERT_TRUE(Answered(expected_.size())) << centre_->Received_Text() << Log();
    ASSERT_EQ(Answers(), expected_) << centre_->Received_Text() << Log();
  }
  // The double commands the station got for object k.
  size_t Commands_Written(int k) const {
    size_t n = 0;
    for (const testing_support::Slave_Request& r : station_->Requests())
      n += r.Variable && r.Type == 46 && r.Ioa == First_Station_Ioa + static_cast<uint32_t>(k);
    return n;
  }
  // Times `text` is in the log.
  size_t Logged(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // The refusal of a command to object k, which the station's eight
  // waiting ends caused: the master's line and the centre's.
  void Refusal_Logged(int k) {
    const std::string master = "IEC command not sent, its station awaits the ends of as many commands as it may "
                               "(controller, object address) :   1 - " +
                               std::to_string(First_Station_Ioa + static_cast<uint32_t>(k));
    const std::string centre = "IEC UP command type 46 at address " +
                               std::to_string(First_Centre_Ioa + static_cast<uint32_t>(k)) +
                               " from channel 1 to channel 1, station 1, object " + std::to_string(k + 2) +
                               ": refused, its station awaits the ends of as many commands as it may";
    EXPECT_TRUE(testing_support::Eventually([&] { return Logged(master) == 1 && Logged(centre) == 1; }, 10s))
        << Log();
  }
  // The centre reads on a while: nothing more comes.
  void Nothing_More() {
    centre_->Receive_For(1s);
    EXPECT_EQ(Answers(), expected_) << centre_->Received_Text();
  }

  testing_support::TempDir dir_;
  testing_support::PtyPair pty_;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station_;
  uint16_t port_ = 0;
  std::unique_ptr<testing_support::Scripted_Control_Centre> centre_ =
      std::make_unique<testing_support::Scripted_Control_Centre>();
  std::unique_ptr<testing_support::Child_Program> vnk_;
  size_t from_ = 0;
  std::vector<Answer> expected_;  // what the centre must have got, in order
};

// Nine commands to nine objects: eight confirmed, the ninth refused at
// once and never written to the station; the station ends the eight in an
// order of its own. Then a command to the ninth object goes, as any other.
TEST_F(VnkCommandEnds, NineCommandsToNineObjectsEachEndWithTheirOwnTermination) {
  for (int k = 0; k < Places; ++k) ASSERT_NO_FATAL_FAILURE(Give(k, Dco_On, static_cast<uint8_t>(k + 1), Act_Con));
  ASSERT_NO_FATAL_FAILURE(Give(Places, Dco_On, 9, Negative_Con));
  Refusal_Logged(Places);
  for (int k : {5, 0, 7, 3, 1, 6, 2, 4}) ASSERT_NO_FATAL_FAILURE(Station_Ends(k, Dco_On, static_cast<uint8_t>(k + 1)));
  EXPECT_EQ(Commands_Written(Places), 0u) << "the refused command never went to the station";

  ASSERT_NO_FATAL_FAILURE(Give(Places, Dco_Off, 10, Act_Con));
  ASSERT_NO_FATAL_FAILURE(Station_Ends(Places, Dco_Off, 10));
  Nothing_More();
}

// Ten commands to one object, ON and OFF in turn: eight confirmed, the
// ninth refused at once; the station ends the first, the tenth goes and is
// confirmed, and the station ends the rest in the order it took them.
TEST_F(VnkCommandEnds, TenCommandsToOneObjectEachEndWithTheirOwnTermination) {
  const auto octet = [](int n) { return n % 2 == 0 ? Dco_On : Dco_Off; };  // of the nth command, from 0
  for (int n = 0; n < Places; ++n) ASSERT_NO_FATAL_FAILURE(Give(0, octet(n), static_cast<uint8_t>(n + 1), Act_Con));
  // The eight are confirmed: their frames go no more, a repeat of the link
  // included.
  const size_t written = Commands_Written(0);
  ASSERT_NO_FATAL_FAILURE(Give(0, octet(8), 9, Negative_Con));
  Refusal_Logged(0);
  ASSERT_NO_FATAL_FAILURE(Station_Ends(0, octet(0), 1));
  EXPECT_EQ(Commands_Written(0), written) << "the refused command never went to the station";
  ASSERT_NO_FATAL_FAILURE(Give(0, octet(9), 10, Act_Con));
  for (int n = 1; n < Places; ++n) ASSERT_NO_FATAL_FAILURE(Station_Ends(0, octet(n), static_cast<uint8_t>(n + 1)));
  ASSERT_NO_FATAL_FAILURE(Station_Ends(0, octet(9), 10));
  Nothing_More();
}

// The program closes a confirmed command whose station fails before its
// end came: the centre gets nothing more for it (the station may still
// carry it out). The station returns, a second command to the object goes
// and is confirmed, and the station's late end of the first fits no
// command: logged, told nobody, never the second's. The second's own end
// is the second's.
TEST_F(VnkCommandEnds, ATerminationAfterItsStationFailedGoesToNoOtherCommand) {
  ASSERT_NO_FATAL_FAILURE(Give(0, Dco_On, 1, Act_Con));
  size_t from = centre_->Received().size();
  station_->Set_Silent(true);
  ASSERT_TRUE(centre_->Receive_Until([&] { return !centre_->Last_Element(Breaker_Ioa, 3, from).empty(); }, 20s))
      << "the station is declared failed\n" << centre_->Received_Text() << Log();
  const std::string closed = "IEC UP command type 46 at address 401 from channel 1 to channel 1, station 1, object 2: "
                             "confirmed, its end not told";
  EXPECT_TRUE(testing_support::Eventually([&] { return Logged(closed) == 1; }, 10s)) << Log();
  from = centre_->Received().size();
  station_->Set_Silent(false);
  ASSERT_TRUE(centre_->Receive_Until(
      [&] { return centre_->Last_Element(Breaker_Ioa, 3, from) == std::vector<uint8_t>{0x02}; }, 20s))
      << "the station is back\n" << centre_->Received_Text() << Log();
  EXPECT_EQ(Answers(), expected_) << "nothing is told of the closed command\n" << centre_->Received_Text();

  ASSERT_NO_FATAL_FAILURE(Give(0, Dco_Off, 2, Act_Con));
  station_->Queue_Asdu({46, 1, Act_Term, 1, 0xA1, 0x0F, Dco_On});  // the first's end, late
  EXPECT_EQ(Logged("IEC command termination owed no more, its station is back after a failure (controller, object "
                   "address) :   1 - 4001"),
            1u)
      << Log();
  const std::string late = "IEC command answer (cause 10, object address 4001) of no open command ignored";
  EXPECT_TRUE(centre_->Receive_Until([&] { return Logged(late) == 1; }, 10s)) << Log();
  EXPECT_EQ(Answers(), expected_) << "the first's late end is nobody's answer\n" << centre_->Received_Text();
  ASSERT_NO_FATAL_FAILURE(Station_Ends(0, Dco_Off, 2));
  Nothing_More();
}

// A station that restarts (its end of initialisation, cause 4) while a
// command waits for its end owes that end no more: the command is closed
// for its centre (confirmed, its end not told), and the station's end of
// the next command to the object, the same command again, is that
// command's own.
TEST_F(VnkCommandEnds, AfterAStationRestartTheNextCommandGetsItsOwnEnd) {
  ASSERT_NO_FATAL_FAILURE(Give(0, Dco_On, 1, Act_Con));
  station_->Restart({}, 0);
  EXPECT_TRUE(testing_support::Eventually(
      [&] {
        return Logged("IEC command termination awaited no more, its station restarted (controller, object "
                      "address) :   1 - 4001") == 1;
      },
      20s))
      << Log();
  const std::string closed = "IEC UP command type 46 at address 401 from channel 1 to channel 1, station 1, object 2: "
                             "confirmed, its end not told";
  EXPECT_TRUE(testing_support::Eventually([&] { return Logged(closed) == 1; }, 10s)) << Log();
  ASSERT_NO_FATAL_FAILURE(Give(0, Dco_On, 2, Act_Con));
  ASSERT_NO_FATAL_FAILURE(Station_Ends(0, Dco_On, 2));
  Nothing_More();
}

// The program stops while the station still owes the end of a confirmed
// command, and starts again. The station's late end of that command comes
// after the same command to the object was given again and confirmed: it
// is the first's, told nobody, and the new command gets its own end.
TEST_F(VnkCommandEnds, AStationsLateEndAfterAStopAndAStartIsNotTheNewCommands) {
  ASSERT_NO_FATAL_FAILURE(Give(0, Dco_On, 1, Act_Con));
  ASSERT_NO_FATAL_FAILURE(Stop_And_Start());
  EXPECT_EQ(Logged("IEC command termination owed from before the start (controller, object address) :   1 - 4001"),
            1u)
      << Log();
  ASSERT_NO_FATAL_FAILURE(Give(0, Dco_On, 2, Act_Con));
  station_->Queue_Asdu({46, 1, Act_Term, 1, 0xA1, 0x0F, Dco_On});  // the first's end, late
  const std::string late =
      "IEC command termination after its command was closed, told nobody (controller, object address) :   1 - 4001";
  EXPECT_TRUE(centre_->Receive_Until([&] { return Logged(late) == 1; }, 10s)) << Log();
  EXPECT_EQ(Answers(), expected_) << "the first's late end is nobody's answer\n" << centre_->Received_Text();
  ASSERT_NO_FATAL_FAILURE(Station_Ends(0, Dco_On, 2));
  Nothing_More();
}

}  // namespace
