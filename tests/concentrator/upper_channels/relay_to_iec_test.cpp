// A protection relay as a control centre sees it: the real IEC master polls
// a relay scripted from IEC 60870-5-103 on a pseudo-terminal, and the real
// IEC 104 upper channel passes its objects on to a scripted control centre
// on loopback. The centre's commands are confirmed only by the relay, each
// confirmation under its own command's address, also when a second command
// was refused meanwhile, and at once negatively when the relay fails while
// it holds one; the relay's interrogation answers reach a centre that
// interrogated first;
// every outage is marked and cleared with the relay's new value; a
// measurand in overflow or in error arrives with OV or IV.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "concentrator/channels/write_pause.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_index.h"
#include "iec104_server_fixture.h"
#include "iec_master/iec_image_fixture.h"
#include "iec_master/scripted_iec103_relay.h"
#include "scripted_control_centre.h"
#include "concentrator/image/object_record.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Received_Object;
using testing_support::Relay_Command_Answer;

constexpr uint8_t Fun = 160;
constexpr int32_t Relay_Address(uint8_t inf) { return Fun | (inf << 8); }
constexpr uint8_t Breaker_Inf = 16;
constexpr uint8_t Command_Inf = 17;
constexpr uint8_t Second_Command_Inf = 18;
constexpr uint8_t Measurands_II_Inf = 148;  // type 9
constexpr uint8_t Measurands_I_Inf = 147;   // type 3
// Their addresses at the control centre.
constexpr uint32_t Breaker_Ioa = 101;
constexpr uint32_t Command_Ioa = 201;
constexpr uint32_t Second_Command_Ioa = 202;
constexpr uint32_t Measurand_Ioa = 301;  // the type 9's four values, then the type 3's two
constexpr uint16_t Common = 7;

constexpr uint8_t Cause_Spontaneous = 3;
constexpr uint8_t Cause_Act_Con = 7;
constexpr uint8_t Cause_Act_Term = 10;
constexpr uint8_t Cause_Negative_Con = 7 | 0x40;

class RelayToControlCentre : public Iec104ServerTest {
 protected:
  void SetUp() override {
    Iec104ServerTest::SetUp();
    for (uint8_t c = 2; c <= 6; ++c) Upper_Channels[c].In_Use = 0;
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    Settings.allowed_comm_err = 1;
    Settings.error_count_for_reinit = 1000;
    IecImageTest::Serial_Iec_Channel(103);
    Clear_Object_Index();
    Add_Relay_Object(1, TObjectType::BI, Relay_Address(Breaker_Inf), 0, Breaker_Ioa, 3);
    Add_Relay_Object(2, TObjectType::BO_D_E, Relay_Address(Command_Inf), 0, Command_Ioa, 46);
    Add_Relay_Object(9, TObjectType::BO_D_E, Relay_Address(Second_Command_Inf), 0, Second_Command_Ioa, 46);
    for (int q = 1; q <= 4; ++q)
      Add_Relay_Object(2 + q, TObjectType::AI, Relay_Address(Measurands_II_Inf), q, Measurand_Ioa + q - 1, 9);
    for (int q = 1; q <= 2; ++q)
      Add_Relay_Object(6 + q, TObjectType::AI, Relay_Address(Measurands_I_Inf), q, Measurand_Ioa + 3 + q, 9);
    Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    testing_support::Relay_Config cfg;
    cfg.Function_Type = Fun;
    relay = std::make_unique<testing_support::Scripted_Iec103_Relay>(pty.Master_Fd(), cfg);
    relay->Set_Indication(Breaker_Inf, 2);
    relay->Set_Command(Command_Inf, {Relay_Command_Answer::Carried_Out, Breaker_Inf});
    relay->Set_Measurands(9, Measurands_II_Inf, {{0.5, true}, {0.25, false, true}, {0.125}, {-0.5, true, true}});
    relay->Set_Measurands(3, Measurands_I_Inf, {{0.5, false, true}, {0.125, true}});
  }
  void TearDown() override {
    master.reset();
    relay.reset();
    if (gui_thread) gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    Clear_Object_Index();
    Iec104ServerTest::TearDown();
  }
  // An IEC->IEC object of the relay at its function type and information
  // number (and position in a measurand sequence), passed on to upper
  // channel 1 at `ioa`; not valid yet, as the loader leaves it.
  static void Add_Relay_Object(int32_t id, TObjectType type, int32_t address, int32_t position, uint32_t ioa,
                               uint8_t value_type) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Source_Controller = 1;
    o.Source_Address = address;
    o.Command_Qualifier = position;
    o.Scale_Min = 0;
    o.Scale_Max = 1;
    o.Upper_Controllers[1] = 1;
    o.Upper_Address = static_cast<int32_t>(ioa);
    o.Value_Type = value_type;
    o.Slot_Type[1] = value_type;
    auto lock = Lock_Image();
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
  }
  void Start_Upper() {
    Open_Server();
    Start_Thread(1);
    ASSERT_TRUE(centre.Connect(server_->Port(), 10s));
  }
  void Start_Master() {
    relay->Start();
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &master_marks;
    s.Wait_Scale = 0.05;
    master = std::make_unique<comm_IEC_acq>(1, 0, s);
    master->Start();
  }
  bool Interrogated() const { return Channels[1].Controllers[1].GI_Answered.load() != 0; }
  // The relay got the general command.
  bool Commanded() const {
    for (const auto& r : relay->Requests())
      if (r.Variable && r.Type == 20) return true;
    return false;
  }
  // The causes of what the centre got for the command's address.
  std::vector<uint8_t> Command_Answers(size_t from = 0) const {
    std::vector<uint8_t> causes;
    for (const Received_Object& o : centre.Received_At(Command_Ioa, from, 46)) causes.push_back(o.Cause);
    return causes;
  }
  std::vector<uint8_t> Last_Element(uint32_t ioa, uint8_t cause, size_t from = 0) const {
    return centre.Last_Element(ioa, cause, from);
  }
  // Every double command answer the centre got since `from`.
  using Command_Answer = testing_support::Scripted_Control_Centre::Command_Answer;
  std::vector<Command_Answer> All_Command_Answers(size_t from) const { return centre.Command_Answers(46, from); }
  // Both sides run, the relay interrogated, and the centre's command to the
  // breaker (ON) held by the relay: what the centre got before it.
  size_t Start_With_A_Command_Held_By_The_Relay() {
    relay->Hold_Commands(true);
    Start_Upper();
    Start_Master();
    EXPECT_TRUE(testing_support::Eventually([&] { return Interrogated(); }));
    const size_t from = centre.Received().size();
    EXPECT_TRUE(centre.Command(46, Common, Command_Ioa, 0x02));
    EXPECT_TRUE(centre.Receive_Until([&] { return relay->Held_Commands() == 1; }, 10s)) << centre.Received_Text();
    return from;
  }

  testing_support::PtyPair pty;
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  testing_support::No_Status_Marks master_marks;
  std::unique_ptr<testing_support::Scripted_Iec103_Relay> relay;
  std::unique_ptr<comm_IEC_acq> master;
  testing_support::Scripted_Control_Centre centre;
};

// A double command (execute, ON) to the relay's breaker: whatever the
// relay does with it, the centre learns only what the relay said. A
// refusal and silence past the command's time give the negative
// confirmation and nothing positive; only a carried out command is
// confirmed, terminated, and its breaker's change follows.
struct Command_Case {
  const char* Name;
  Relay_Command_Answer Answer;
  std::vector<uint8_t> Causes;  // of the centre's answers for the command
};

void PrintTo(const Command_Case& c, std::ostream* os) { *os << c.Name; }

class RelayCommands : public RelayToControlCentre, public ::testing::WithParamInterface<Command_Case> {};

TEST_P(RelayCommands, AreConfirmedOnlyByTheRelay) {
  const Command_Case& c = GetParam();
  relay->Set_Command(Command_Inf, {c.Answer, Breaker_Inf});
  relay->Set_Indication(Breaker_Inf, 1);
  Start_Upper();
  Start_Master();
  ASSERT_TRUE(testing_support::Eventually([&] { return Interrogated(); }));
  // The breaker's first value, a change, came before the command.
  ASSERT_TRUE(centre.Receive_Until([&] { return !Last_Element(Breaker_Ioa, Cause_Spontaneous).empty(); }, 10s))
      << centre.Received_Text();
  const size_t from = centre.Received().size();
  ASSERT_TRUE(centre.Command(46, Common, Command_Ioa, 0x02));
  ASSERT_TRUE(centre.Receive_Until([&] { return Commanded(); }, 10s));
  if (c.Answer == Relay_Command_Answer::None) {
    // The relay says nothing; nothing reaches the centre before the
    // command's time runs out, which the main cycle counts.
    centre.Receive_For(1000ms);
    EXPECT_TRUE(Command_Answers(from).empty()) << centre.Received_Text();
    // Its seconds counted at once, and the command dropped as the main
    // cycle drops it.
    bool expired = false;
    for (int second = 0; second < 256 && !expired; ++second) expired = Count_Down_Command_Busy(Channels[1]);
    ASSERT_TRUE(expired);
    Expire_Running_Command(Channels[1]);
  }
  EXPECT_TRUE(centre.Receive_Until([&] { return Command_Answers(from).size() >= c.Causes.size(); }, 10s))
      << centre.Received_Text();
  // Nothing more comes for the command: no positive word after a negative.
  centre.Receive_For(500ms);
  EXPECT_EQ(Command_Answers(from), c.Causes) << centre.Received_Text();
  const std::vector<uint8_t> breaker = Last_Element(Breaker_Ioa, Cause_Spontaneous, from);
  if (c.Answer == Relay_Command_Answer::Carried_Out) {
    EXPECT_EQ(breaker, (std::vector<uint8_t>{0x02})) << centre.Received_Text();
  } else {
    EXPECT_TRUE(breaker.empty()) << centre.Received_Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    , RelayCommands,
    ::testing::Values(Command_Case{"carried_out", Relay_Command_Answer::Carried_Out, {Cause_Act_Con, Cause_Act_Term}},
                      Command_Case{"refused", Relay_Command_Answer::Refused, {Cause_Negative_Con}},
                      Command_Case{"unanswered", Relay_Command_Answer::None, {Cause_Negative_Con}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The relay holds the centre's command to its breaker (one command at a
// time); the centre's second command meanwhile is refused under its own
// address and octet. The relay then answers the first, carried out or
// refused: the centre hears that under the first command's address and
// octet, never under another's or under address 0.
struct Held_Case {
  const char* Name;
  Relay_Command_Answer Answer;
  std::vector<testing_support::Scripted_Control_Centre::Command_Answer> Answers;
};

void PrintTo(const Held_Case& c, std::ostream* os) { *os << c.Name; }

class ARelaysHeldCommand : public RelayToControlCentre, public ::testing::WithParamInterface<Held_Case> {};

TEST_P(ARelaysHeldCommand, IsAnsweredUnderItsOwnAddressAfterASecondWasRefused) {
  const Held_Case& c = GetParam();
  relay->Set_Command(Command_Inf, {c.Answer, Breaker_Inf});
  relay->Set_Command(Second_Command_Inf, {Relay_Command_Answer::Carried_Out, 0});
  relay->Set_Indication(Breaker_Inf, 1);
  const size_t from = Start_With_A_Command_Held_By_The_Relay();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(centre.Command(46, Common, Second_Command_Ioa, 0x01));
  ASSERT_TRUE(centre.Receive_Until([&] { return !All_Command_Answers(from).empty(); }, 10s))
      << centre.Received_Text();
  relay->Hold_Commands(false);
  EXPECT_TRUE(centre.Receive_Until([&] { return All_Command_Answers(from).size() >= c.Answers.size(); }, 10s))
      << centre.Received_Text();
  centre.Receive_For(300ms);
  EXPECT_EQ(All_Command_Answers(from), c.Answers) << centre.Received_Text();
  int commands = 0;
  for (const auto& r : relay->Requests()) commands += r.Variable && r.Type == 20 ? 1 : 0;
  EXPECT_EQ(commands, 1) << "the refused command never reached the relay";
}

INSTANTIATE_TEST_SUITE_P(, ARelaysHeldCommand,
                         ::testing::Values(Held_Case{"carried_out",
                                                     Relay_Command_Answer::Carried_Out,
                                                     {{Second_Command_Ioa, Cause_Negative_Con, 0x01},
                                                      {Command_Ioa, Cause_Act_Con, 0x02},
                                                      {Command_Ioa, Cause_Act_Term, 0x02}}},
                                           Held_Case{"refused",
                                                     Relay_Command_Answer::Refused,
                                                     {{Second_Command_Ioa, Cause_Negative_Con, 0x01},
                                                      {Command_Ioa, Cause_Negative_Con, 0x02}}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The relay falls silent while it holds the command: the command is
// answered negatively as the relay is declared failed. No main cycle runs
// here, so the command's 16 s never run out: the answer can only come from
// the failure.
TEST_F(RelayToControlCentre, ACommandWhoseRelayFailsMeanwhileIsAnsweredNegativelyThen) {
  const size_t from = Start_With_A_Command_Held_By_The_Relay();
  ASSERT_FALSE(HasFailure());
  relay->Set_Silent(true);
  EXPECT_TRUE(centre.Receive_Until([&] { return !All_Command_Answers(from).empty(); }, 10s))
      << centre.Received_Text();
  EXPECT_EQ(All_Command_Answers(from),
            (std::vector<Command_Answer>{{Command_Ioa, Cause_Negative_Con, 0x02}}));
  // The thread answers the command as it declares the failure, and shows
  // the relay failed right after.
  EXPECT_TRUE(testing_support::Eventually([&] { return Channels[1].Controllers[1].State.load() == State_Failed; }));
  EXPECT_TRUE(testing_support::Eventually([] { return Channels[1].Command_Busy.load() == 0; }))
      << "the line takes the next command";
}

// A centre that interrogated before the relay had answered got the relay's
// objects not topical; the relay's own answers then reach it without its
// asking again: the breaker as a change (its first value clears the mark),
// the measurands as they are.
TEST_F(RelayToControlCentre, ACentreThatInterrogatedFirstGetsTheRelaysAnswers) {
  Start_Upper();
  ASSERT_TRUE(centre.Interrogate(Common));
  ASSERT_TRUE(centre.Receive_Until([&] { return centre.Got(100, Cause_Act_Term); }, 10s));
  EXPECT_EQ(Last_Element(Breaker_Ioa, 20), (std::vector<uint8_t>{0x40})) << "not topical before the relay answered";
  const size_t from = centre.Received().size();
  Start_Master();
  EXPECT_TRUE(centre.Receive_Until(
      [&] {
        return !Last_Element(Breaker_Ioa, Cause_Spontaneous, from).empty() &&
               !centre.Received_At(Measurand_Ioa + 2, from).empty();
      },
      10s))
      << centre.Received_Text();
  EXPECT_EQ(Last_Element(Breaker_Ioa, Cause_Spontaneous, from), (std::vector<uint8_t>{0x02}));
  EXPECT_EQ(centre.Received_At(Breaker_Ioa, from).size(), 1u) << "once: " << centre.Received_Text();
  const auto measurand = centre.Received_At(Measurand_Ioa + 2, from);
  ASSERT_FALSE(measurand.empty());
  EXPECT_EQ(measurand.back().Element.back(), 0x00) << "valid";
}

// The relay fails and comes back three times; in each outage its breaker
// moves. Each outage reaches the centre as the breaker not topical, each
// return as the breaker's new position without the mark, both as changes.
TEST_F(RelayToControlCentre, EveryOutageIsMarkedAndClearedWithTheRelaysNewValue) {
  Start_Upper();
  Start_Master();
  ASSERT_TRUE(centre.Receive_Until([&] { return !Last_Element(Breaker_Ioa, Cause_Spontaneous).empty(); }, 10s))
      << centre.Received_Text();
  for (int outage = 1; outage <= 3; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    const uint8_t before = relay->Indication(Breaker_Inf);
    const uint8_t after = before == 2 ? 1 : 2;
    size_t from = centre.Received().size();
    relay->Set_Silent(true);
    EXPECT_TRUE(centre.Receive_Until(
        [&] { return !Last_Element(Breaker_Ioa, Cause_Spontaneous, from).empty(); }, 10s))
        << centre.Received_Text();
    EXPECT_EQ(Last_Element(Breaker_Ioa, Cause_Spontaneous, from),
              (std::vector<uint8_t>{static_cast<uint8_t>(before | 0x40)}));
    relay->Set_Indication(Breaker_Inf, after);
    from = centre.Received().size();
    relay->Set_Silent(false);
    EXPECT_TRUE(centre.Receive_Until(
        [&] { return !Last_Element(Breaker_Ioa, Cause_Spontaneous, from).empty(); }, 10s))
        << centre.Received_Text();
    EXPECT_EQ(Last_Element(Breaker_Ioa, Cause_Spontaneous, from), (std::vector<uint8_t>{after}))
        << "the relay's new position, valid: " << centre.Received_Text();
  }
}

// Overflow (bit 0 of a MEA) arrives as OV, error (bit 1) as IV, of type 9
// and type 3 alike.
TEST_F(RelayToControlCentre, AMeasurandInOverflowOrErrorArrivesWithOvOrIv) {
  Start_Upper();
  Start_Master();
  const std::vector<std::pair<uint32_t, uint8_t>> wanted{
      {Measurand_Ioa, 0x01}, {Measurand_Ioa + 1, 0x80}, {Measurand_Ioa + 2, 0x00},
      {Measurand_Ioa + 3, 0x81}, {Measurand_Ioa + 4, 0x80}, {Measurand_Ioa + 5, 0x01}};
  EXPECT_TRUE(centre.Receive_Until(
      [&] {
        for (const auto& [ioa, qds] : wanted)
          if (centre.Received_At(ioa, 0, 9).empty()) return false;
        return true;
      },
      10s))
      << centre.Received_Text();
  for (const auto& [ioa, qds] : wanted) {
    const auto got = centre.Received_At(ioa, 0, 9);
    ASSERT_FALSE(got.empty()) << "IOA " << ioa;
    EXPECT_EQ(got.back().Element.back(), qds) << "IOA " << ioa;
  }
}

}  // namespace
}  // namespace conc
