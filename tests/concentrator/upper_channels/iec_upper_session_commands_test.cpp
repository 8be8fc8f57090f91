#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings.h"
#include "upper_session_fixture.h"

namespace conc {
namespace {

constexpr int32_t Command_Ioa = 5000;

// What the lower channel's thread reports of the command it holds: the
// result in its controller and in the command's own answer.
// 0: it dropped the command before sending it.
TChannelRec& Channel_Of(const TControllerRec& c) {
  for (TChannelRec& ch : Channels)
    if (&c >= ch.Controllers.data() && &c < ch.Controllers.data() + ch.Controllers.size()) return ch;
  return Channels[0];
}

void Report(TControllerRec& c, int16_t result) {
  if (result == Command_Idle) {
    Drop_Command_Request(Channel_Of(c), c, TCommandEnd::Not_In_Contact);
    c.Pending_Command = Command_Idle;
    return;
  }
  Answer_Command(c.Command_Ticket.load(), result);
  c.Pending_Command = result;
}

class UpperCommands : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    TChannelRec& ch = Channels[2];
    ch.Number = 2;
    ch.Protocol = TChannelProtocol::Iec;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 11;
    c.In_Use = 1;
    c.State = State_In_Contact;
  }
  int32_t Add_Command_Object(TObjectType type, int32_t ioa = Command_Ioa) {
    const int32_t n = Add_Object(type, ioa);
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    o.Source_Controller = 11;
    o.Source_Address = 400;
    o.Scale_Min = 0;
    o.Scale_Max = 100;
    return n;
  }
  TControllerRec& Controller() { return Channels[2].Controllers[1]; }
  static Bytes Command(uint8_t type, const Bytes& element, int32_t ioa = Command_Ioa) {
    Bytes body{static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8), static_cast<uint8_t>(ioa >> 16)};
    body.insert(body.end(), element.begin(), element.end());
    return Asdu(type, 1, 6, body);
  }
};

TEST_F(UpperCommands, ADoubleCommandGoesDownAndItsConfirmationAndTerminationComeBack) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  TControllerRec& c = Controller();
  EXPECT_EQ(Channels[2].Request.load(), 1);
  EXPECT_EQ(c.Pending_Command.load(), 33);
  EXPECT_EQ(c.Command_Address, 400);
  EXPECT_EQ(c.Command_Value, 1);
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));  // nothing reported yet
  Report(c, Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}));
  const int16_t ticket = c.Command_Ticket.load();
  Report(c, Command_Done);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 10, 7, 0, 0x88, 0x13, 0, 0x02}));
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0) << "its answer slot is free again";
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// On an IEC 101 line a command's answer waits for the master's next poll:
// every fixed answer says ACD while the command is open, so the master
// asks for class 1 at once, and that poll carries the answer.
TEST_F(UpperCommands, OnIec101TheAnswerGoesWithTheMastersNextPoll) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x29)) << "ACD while its answer is awaited";
  Report(Controller(), Command_Sent);
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x29));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}));
}

struct FailureCase {
  const char* name;
  bool sent_first;
  int16_t result;
  std::vector<uint8_t> causes;  // of the answers after the report, in order
};

class UpperCommandFailures : public UpperCommands, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpperCommandFailures, EndWithANegativeAnswerAndClearTheFlags) {
  Add_Command_Object(TObjectType::BO_S_E);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(45, {0x01})), Ack_Frame(true));
  if (GetParam().sent_first) {
    Report(Controller(), Command_Sent);
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[2], 7);
  }
  Report(Controller(), GetParam().result);
  for (uint8_t cause : GetParam().causes)
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{45, 1, cause, 7, 0, 0x88, 0x13, 0, 0x01}));
  // Nothing stays pending: no ACD, no endless class 1 polls.
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x09));
}

INSTANTIATE_TEST_SUITE_P(Table, UpperCommandFailures,
                         ::testing::Values(FailureCase{"failed_after_sent", true, Command_Failed, {71}},
                                           FailureCase{"negative_after_sent", true, Command_Negative, {74}},
                                           FailureCase{"failed_before_sent", false, Command_Failed, {71}},
                                           // Its station confirmed it before it ended negatively, however
                                           // fast: confirmed, then terminated negatively.
                                           FailureCase{"negative_before_sent", false, Command_Negative, {7, 74}},
                                           FailureCase{"dropped_before_sent", false, Command_Idle, {71}}),
                         [](const auto& info) { return info.param.name; });

// A command whose answer never comes from below (the channel's thread
// stopped) ends for the control centre once its deadline has passed: not
// confirmed yet, with a negative confirmation, and withdrawn; confirmed,
// with nothing more (it may still be carried out: no negative termination
// says it was not), its line saying its end was not told. Its answer slot
// is freed, the ACD falls, and an answer that comes later is not passed
// on.
struct DeadlineCase {
  const char* name;
  bool confirmed;
  uint8_t cause;  // 0: nothing is sent
  int16_t pending_after;
  const char* ending;
};

class UpperCommandDeadline : public UpperCommands, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(UpperCommandDeadline, EndsACommandNeverAnsweredWithWhatIsKnown) {
  const DeadlineCase& k = GetParam();
  Add_Command_Object(TObjectType::BO_S_E);
  std::vector<std::string> log;
  IecUpperSession s(1, Upper_Transport::Serial_101,
                    [&log](std::string_view text, int32_t, int32_t) { log.emplace_back(text); });
  EXPECT_EQ(Send(s, Command(45, {0x01})), Ack_Frame(true));
  TControllerRec& c = Controller();
  const int16_t ticket = c.Command_Ticket.load();
  ASSERT_NE(ticket, 0);
  if (k.confirmed) {
    // The thread took it, and the station's confirmation ended its busy
    // time, as the IEC master's does.
    Take_Command(Channels[2], 16, [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; });
    ASSERT_TRUE(End_Running_Command(Channels[2], 1, ticket, Command_Sent, TCommandEnd::None, 16));
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[2], 7);
  }
  clock_.Advance(Command_Answer_Deadline - std::chrono::seconds(1));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "still within its time";
  clock_.Advance(std::chrono::seconds(1));
  log.clear();
  if (k.cause != 0) {
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{45, 1, k.cause, 7, 0, 0x88, 0x13, 0, 0x01}));
  } else {
    EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"IEC UP command type 45 at address 5000 from channel 1 to channel 2, "
                                           "station 11, object " + std::to_string(Object_At(1).Id) + ": " +
                                           k.ending}));
  EXPECT_EQ(c.Pending_Command.load(), k.pending_after);
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0) << "its answer slot is free";
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x09)) << "no ACD left";
  EXPECT_FALSE(Answer_Command(ticket, Command_Done));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "a late answer is not passed on";
  EXPECT_EQ(log.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, UpperCommandDeadline,
                         ::testing::Values(DeadlineCase{"never_taken", false, 71, Command_Idle,
                                                        "not answered in time, dropped"},
                                           DeadlineCase{"confirmed_never_terminated", true, 0, Command_Sent,
                                                        "confirmed, its end not told"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpperCommands, ASelectIsConfirmedAtOnceAndChangesNothingBelow) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x82})), Ack_Frame(true));
  EXPECT_EQ(Channels[2].Request.load(), 0);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x82}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

TEST_F(UpperCommands, ASetPointGoesDownWithItsRawAndEngineeringValue) {
  Add_Command_Object(TObjectType::AO);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(48, {0x00, 0x40, 0x00})), Ack_Frame(true));
  EXPECT_EQ(Controller().Command_Value, 0x4000);
  EXPECT_NEAR(Controller().Command_Float, 50.0, 0.01);
  EXPECT_EQ(Controller().Pending_Command.load(), 80);
}

// The command ASDU as its refusal mirrors it: the negative bit and `cause`.
Bytes Refusal_Of(const Bytes& command, uint8_t cause) {
  Bytes refusal = command;
  refusal[2] = static_cast<uint8_t>(cause | 0x40);
  return refusal;
}

struct RefusalCase {
  const char* name;
  TObjectType object_type;
  uint8_t type;
  Bytes element;
  int32_t ioa;
  uint8_t cause;  // of the refusal
};

class UpperCommandRefusals : public UpperCommands, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UpperCommandRefusals, GetTheirOwnAsduBackNegativeAndNothingGoesDown) {
  const RefusalCase& c = GetParam();
  Add_Command_Object(c.object_type);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  const Bytes command = Command(c.type, c.element, c.ioa);
  EXPECT_EQ(Send(s, command), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), Refusal_Of(command, c.cause));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  EXPECT_EQ(Channels[2].Request.load(), 0);
  EXPECT_EQ(Controller().Pending_Command.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpperCommandRefusals,
    ::testing::Values(RefusalCase{"dcs_0", TObjectType::BO_D_SE, 46, {0x00}, Command_Ioa, 7},
                      RefusalCase{"dcs_3", TObjectType::BO_D_SE, 46, {0x03}, Command_Ioa, 7},
                      RefusalCase{"unknown_object", TObjectType::BO_D_SE, 46, {0x02}, Command_Ioa + 1, 47},
                      RefusalCase{"set_point_without_object", TObjectType::AO, 48, {0, 0, 0}, Command_Ioa + 1, 47},
                      RefusalCase{"set_point_to_a_binary_command", TObjectType::BO_D_SE, 48, {0, 0, 0}, Command_Ioa,
                                  7},
                      RefusalCase{"single_command_to_an_analog_output", TObjectType::AO, 45, {0x01}, Command_Ioa,
                                  7}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpperCommands, AForeignOwnerABusyChannelAndAFailedControllerAreRefused) {
  const int32_t n = Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  const Bytes refusal = Refusal_Of(Command(46, {0x02}), 7);
  {
    auto lock = Lock_Image();
    Object_Record(n).Active_Control_Channel = 3;
  }
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), refusal);
  {
    auto lock = Lock_Image();
    Object_Record(n).Active_Control_Channel = 1;
  }
  Channels[2].Command_Busy = 1;
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), refusal);
  Channels[2].Command_Busy = 0;
  Controller().State = State_Failed;
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), refusal);
  EXPECT_EQ(Channels[2].Request.load(), 0) << "nothing went down";
  Controller().State = State_In_Contact;
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Channels[2].Request.load(), 1);
}

// A command waits for its station (its channel busy with it); a second
// command is refused meanwhile, whatever for. The first's confirmation and
// termination still name it: its address, its type and its octet.
struct SecondRefusedCase {
  const char* name;
  uint8_t type;
  Bytes element;
  int32_t ioa;
  uint8_t cause;  // of its refusal
};

class ASecondCommandRefused : public UpperCommands, public ::testing::WithParamInterface<SecondRefusedCase> {};

TEST_P(ASecondCommandRefused, LeavesTheWaitingCommandsAnswersItsOwn) {
  const SecondRefusedCase& c = GetParam();
  Add_Command_Object(TObjectType::BO_D_SE);
  const int32_t other = Add_Command_Object(TObjectType::BO_S_E, Command_Ioa + 1);
  const int32_t output = Add_Command_Object(TObjectType::AO, Command_Ioa + 2);
  {
    auto lock = Lock_Image();
    Object_Record(other).Source_Address = 401;
    Object_Record(output).Source_Address = 402;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  // The station's thread took it.
  Channels[2].Request = 0;
  Channels[2].Command_Busy = 16;
  EXPECT_EQ(Send(s, Command(c.type, c.element, c.ioa)), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), Refusal_Of(Command(c.type, c.element, c.ioa), c.cause));
  Report(Controller(), Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}));
  Report(Controller(), Command_Done);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 10, 7, 0, 0x88, 0x13, 0, 0x02}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ASecondCommandRefused,
    ::testing::Values(SecondRefusedCase{"busy_channel", 45, {0x01}, Command_Ioa + 1, 7},
                      SecondRefusedCase{"dcs_3", 46, {0x03}, Command_Ioa, 7},
                      SecondRefusedCase{"unknown_object", 46, {0x01}, Command_Ioa + 9, 47},
                      SecondRefusedCase{"object_type", 46, {0x01}, Command_Ioa + 2, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands to two stations on two channels wait at once: each station's
// answers go up under its own command, in the order the stations give
// them.
TEST_F(UpperCommands, CommandsToTwoStationsAreEachAnsweredAsTheirOwn) {
  Add_Command_Object(TObjectType::BO_D_SE);
  TChannelRec& ch = Channels[3];
  ch.Number = 3;
  ch.Protocol = TChannelProtocol::Iec;
  ch.In_Use = 1;
  ch.Controller_Count = 1;
  TControllerRec& second = ch.Controllers[1];
  second.Number = 12;
  second.In_Use = 1;
  second.State = State_In_Contact;
  const int32_t n = Add_Command_Object(TObjectType::BO_S_E, Command_Ioa + 1);
  {
    auto lock = Lock_Image();
    Object_Record(n).Source_Controller = 12;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Send(s, Command(45, {0x01}, Command_Ioa + 1)), Ack_Frame(true));
  Report(second, Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{45, 1, 7, 7, 0, 0x89, 0x13, 0, 0x01}));
  Report(Controller(), Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}));
  Report(Controller(), Command_Done);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 10, 7, 0, 0x88, 0x13, 0, 0x02}));
  Report(second, Command_Negative);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{45, 1, 74, 7, 0, 0x89, 0x13, 0, 0x01}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// A station answered the first command in full before the channel sent
// it up, and a second command to the same station takes its result field:
// the first's confirmation and termination still go up, under its own
// address, before the second's.
TEST_F(UpperCommands, ASecondCommandToTheSameStationLeavesTheFirstsAnswers) {
  Add_Command_Object(TObjectType::BO_D_SE);
  const int32_t n = Add_Command_Object(TObjectType::BO_D_SE, Command_Ioa + 1);
  {
    auto lock = Lock_Image();
    Object_Record(n).Source_Address = 401;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  Channels[2].Request = 0;
  Report(Controller(), Command_Done);
  EXPECT_EQ(Send(s, Command(46, {0x01}, Command_Ioa + 1)), Ack_Frame(true));
  EXPECT_EQ(Controller().Command_Address, 401);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 10, 7, 0, 0x88, 0x13, 0, 0x02}));
  EXPECT_EQ(Controller().Pending_Command.load(), 33) << "the second command stays handed over";
  Report(Controller(), Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x89, 0x13, 0, 0x01}));
}

// The station's thread has not taken the first command when a second one
// to the same station comes; after its grace the second replaces it. A
// first command withdrawn so gets its negative confirmation; one the thread
// took and carried out during the grace gets its confirmation and
// termination. Each under its own address, before the second's answer.
struct ReplacedCase {
  const char* name;
  bool carried_out_in_the_grace;
  std::vector<Bytes> first_answers;
};

class AnUntakenFirstCommand : public UpperCommands, public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(AnUntakenFirstCommand, IsAnsweredAsItsOwnWhenASecondReplacesIt) {
  const ReplacedCase& c = GetParam();
  Add_Command_Object(TObjectType::BO_D_SE);
  const int32_t n = Add_Command_Object(TObjectType::BO_D_SE, Command_Ioa + 1);
  {
    auto lock = Lock_Image();
    Object_Record(n).Source_Address = 401;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(46, {0x02})), Ack_Frame(true));
  EXPECT_EQ(Send(s, Command(46, {0x01}, Command_Ioa + 1)), Ack_Frame(true)) << "the link is answered at once";
  if (c.carried_out_in_the_grace) {
    Channels[2].Request = 0;
    Report(Controller(), Command_Done);
  } else {
    EXPECT_EQ(Controller().Command_Address, 400) << "the first waits its grace";
  }
  clock_.Advance(Command_Take_Over_Grace);
  for (const Bytes& answer : c.first_answers) EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), answer);
  EXPECT_EQ(Controller().Command_Address, 401);
  Report(Controller(), Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x89, 0x13, 0, 0x01}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnUntakenFirstCommand,
    ::testing::Values(ReplacedCase{"withdrawn", false, {{46, 1, 0x47, 7, 0, 0x88, 0x13, 0, 0x02}}},
                      ReplacedCase{"carried_out_in_the_grace",
                                   true,
                                   {{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}, {46, 1, 10, 7, 0, 0x88, 0x13, 0, 0x02}}}),
    [](const auto& info) { return std::string(info.param.name); });

// On 104 a command's answers go back to the originator address that gave
// it.
TEST_F(UpperCommands, OnIec104TheAnswersGoToTheCommandsOriginator) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Tcp_104);
  EXPECT_TRUE(s.Handle_Asdu(Bytes{46, 1, 6, 5, 7, 0, 0x88, 0x13, 0, 0x02}));
  EXPECT_TRUE(s.Asdu().empty());
  Report(Controller(), Command_Sent);
  ASSERT_TRUE(s.Build_Event_Response());
  const auto answer = s.Asdu();
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), (Bytes{46, 1, 7, 5, 7, 0, 0x88, 0x13, 0, 0x02}));
}

// The grace is a state of the session, measured by the program's clock:
// the master's frames are answered throughout it, and the command takes
// the untaken one's place only once it has passed.
TEST_F(UpperCommands, AnUntakenCommandIsReplacedAfterItsGrace) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Controller().Command_Address = 999;
  Controller().Pending_Command = 33;
  Channels[2].Request = 1;
  EXPECT_EQ(Send(s, Command(46, {0x01})), Ack_Frame(true));
  clock_.Advance(Command_Take_Over_Grace - std::chrono::milliseconds(1));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x29)) << "ACD while the command waits";
  EXPECT_EQ(Controller().Command_Address, 999);
  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  EXPECT_EQ(Controller().Command_Address, 400);
  EXPECT_EQ(Controller().Command_Value, 0);
  Report(Controller(), Command_Sent);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x01}));
}

// A command that cannot take the waiting one's place when its grace ends
// is refused then: the link had its ACK at once, the negative confirmation
// goes as class 1 data, and nothing reaches the station. The same frame
// repeated meanwhile (the master did not hear the ACK) gets the ACK again
// and gives no second command.
TEST_F(UpperCommands, ACommandRefusedAtItsGracesEndIsConfirmedNegativelyAsClass1Data) {
  Add_Command_Object(TObjectType::BO_D_SE);
  std::vector<std::string> lines;
  IecUpperSession logged(1, Upper_Transport::Serial_101,
                         [&](std::string_view t, int32_t, int32_t) { lines.emplace_back(t); });
  Controller().Command_Address = 999;
  Controller().Pending_Command = 33;
  Channels[2].Request = 1;
  const Bytes frame = User_Data(Command(46, {0x01}), fcb_ = !fcb_);
  EXPECT_EQ(Exchange(logged, frame), Ack_Frame(true));
  EXPECT_EQ(Exchange(logged, frame), Ack_Frame(true)) << "a repeated frame gets the same answer";
  EXPECT_EQ(logged.Open_Commands(), 1u) << "and is no second command";
  // The station's thread takes the waiting command during the grace.
  Channels[2].Request = 0;
  Channels[2].Command_Busy = 16;
  clock_.Advance(Command_Take_Over_Grace);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(logged)), (Bytes{46, 1, 0x47, 7, 0, 0x88, 0x13, 0, 0x01}));
  EXPECT_EQ(Poll_Class_1(logged), Fixed_Answer(0x09));
  EXPECT_EQ(Controller().Command_Address, 999) << "nothing reached the station";
  EXPECT_EQ(logged.Open_Commands(), 0u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "IEC UP command type 46 at address 5000 from channel 1 to channel 2, station 11, object 5000: refused, a "
            "command runs or waits at the station");
}

// On 104 the grace holds nothing either: the command's answer comes with
// the session's next pass after the grace, to the command's originator.
TEST_F(UpperCommands, OnIec104ACommandWaitsItsGraceWithoutAnAnswerAndIsThenHandedOver) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Tcp_104);
  Controller().Command_Address = 999;
  Controller().Pending_Command = 33;
  Channels[2].Request = 1;
  EXPECT_TRUE(s.Handle_Asdu(Bytes{46, 1, 6, 5, 7, 0, 0x88, 0x13, 0, 0x02}));
  EXPECT_TRUE(s.Asdu().empty());
  ASSERT_TRUE(s.Next_Grace_End().has_value());
  EXPECT_EQ(*s.Next_Grace_End(), clock_.Now_Steady() + Command_Take_Over_Grace);
  EXPECT_FALSE(s.Build_Event_Response());
  clock_.Advance(Command_Take_Over_Grace);
  s.Serve_Command_Graces();
  EXPECT_FALSE(s.Next_Grace_End().has_value());
  EXPECT_EQ(Controller().Command_Address, 400);
  Report(Controller(), Command_Sent);
  ASSERT_TRUE(s.Build_Event_Response());
  const auto answer = s.Asdu();
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), (Bytes{46, 1, 7, 5, 7, 0, 0x88, 0x13, 0, 0x02}));
}

// Each command type carries one object: an ASDU of two is refused whole
// before either is looked at, so that no station carries out what its
// control centre was told was refused. The second object known or not,
// in a list or a sequence, on either link.
struct TwoObjectCase {
  const char* name;
  uint8_t type;
  TObjectType object;
  uint8_t vsq;
  Bytes objects;  // as they follow the head
};

class ACommandOfTwoObjects : public UpperCommands,
                             public ::testing::WithParamInterface<std::tuple<TwoObjectCase, Upper_Transport>> {};

TEST_P(ACommandOfTwoObjects, IsRefusedWholeAndNothingReachesTheStation) {
  const auto& [c, transport] = GetParam();
  Add_Command_Object(c.object);
  const int32_t second = Add_Command_Object(c.object, Command_Ioa + 1);
  {
    auto lock = Lock_Image();
    Object_Record(second).Source_Address = 401;
  }
  std::vector<std::string> lines;
  IecUpperSession s(1, transport, [&](std::string_view t, int32_t, int32_t) { lines.emplace_back(t); });
  // On 104 the cause carries the originator address (3 here).
  const bool serial = transport == Upper_Transport::Serial_101;
  Bytes request = serial ? Bytes{c.type, c.vsq, 6, 7, 0} : Bytes{c.type, c.vsq, 6, 3, 7, 0};
  request.insert(request.end(), c.objects.begin(), c.objects.end());
  Bytes answer;
  if (serial) {
    EXPECT_EQ(Send(s, request), Ack_Frame(true));
    answer = Asdu_Of(Poll_Class_1(s));
  } else {
    EXPECT_TRUE(s.Handle_Asdu(request));
    answer.assign(s.Asdu().begin(), s.Asdu().end());
  }
  Bytes refusal = request;
  refusal[2] = 0x47;
  EXPECT_EQ(answer, refusal);
  EXPECT_EQ(Channels[2].Request.load(), 0) << "nothing was handed to the station";
  EXPECT_EQ(Controller().Command_Ticket.load(), 0);
  EXPECT_EQ(s.Open_Commands(), 0u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "IEC UP request type " + std::to_string(c.type) +
                              " with 2 objects refused whole: the type carries one object; upper channel 1");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ACommandOfTwoObjects,
    ::testing::Combine(
        ::testing::Values(
            TwoObjectCase{"single_second_unknown", 45, TObjectType::BO_S_E, 2, {0x88, 0x13, 0, 0x01, 0xE7, 0x03, 0, 0x01}},
            TwoObjectCase{"single_both_known", 45, TObjectType::BO_S_E, 2, {0x88, 0x13, 0, 0x01, 0x89, 0x13, 0, 0x01}},
            TwoObjectCase{"double_both_known", 46, TObjectType::BO_D_SE, 2, {0x88, 0x13, 0, 0x02, 0x89, 0x13, 0, 0x01}},
            TwoObjectCase{"double_in_a_sequence", 46, TObjectType::BO_D_SE, 0x82, {0x88, 0x13, 0, 0x02, 0x01}},
            TwoObjectCase{"set_point_second_unknown", 48, TObjectType::AO, 2,
                          {0x88, 0x13, 0, 0x00, 0x40, 0x00, 0xE7, 0x03, 0, 0x00, 0x40, 0x00}}),
        ::testing::Values(Upper_Transport::Serial_101, Upper_Transport::Tcp_104)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Upper_Transport::Serial_101 ? "_iec101" : "_iec104");
    });

TEST_F(UpperCommands, TheInterrogationObjectStartsTheProgramsGeneralInterrogation) {
  const int32_t n = Add_Object(TObjectType::BO_S_E, 6100);
  {
    auto lock = Lock_Image();
    Object_Record(n).Id = Id_General_Interrogation;
    Object_Record(n).Routing = TRoutingCode::Internal;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  int asked = 0;
  s.Set_Command_Hooks({[&] { ++asked; }});
  EXPECT_EQ(Send(s, Command(45, {0x01}, 6100)), Ack_Frame(true));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{45, 1, 7, 7, 0, 0xD4, 0x17, 0, 0x01}));
}

TEST_F(UpperCommands, OnIec104ARefusedCommandComesBackNegative) {
  Add_Command_Object(TObjectType::BO_D_SE);
  IecUpperSession s(1, Upper_Transport::Tcp_104);
  const Bytes asdu{46, 1, 6, 0, 7, 0, 0x88, 0x13, 0, 0x03};
  EXPECT_TRUE(s.Handle_Asdu(asdu));
  const auto answer = s.Asdu();
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), (Bytes{46, 1, 0x47, 0, 7, 0, 0x88, 0x13, 0, 0x03}));
}

TEST_F(UpperCommands, TheControlCommandObjectHandsTheGroupsObjectsToThisChannel) {
  const int32_t routed = Add_Command_Object(TObjectType::BO_D_SE);
  const int32_t control = Add_Object(TObjectType::BO_S_E, 6000);
  {
    auto lock = Lock_Image();
    Object_Record(control).Routing = TRoutingCode::Internal;
    Object_Record(routed).Active_Control_Channel = 3;
    Object_Record(routed).Upper_Control_Channel = 3;
  }
  Upper_Channels[1].Control_Command_Object = 6000;
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(45, {0x01}, 6000)), Ack_Frame(true));
  {
    auto lock = Lock_Image();
    EXPECT_EQ(Object_At(routed).Active_Control_Channel, 1);
  }
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[2], 7);
  EXPECT_EQ(Send(s, Command(45, {0x00}, 6000)), Ack_Frame(true));
  auto lock = Lock_Image();
  EXPECT_EQ(Object_At(routed).Active_Control_Channel, 3);
}

// An IEC 104 redundancy group of channels 1 and 2 (both named by the
// group's first, channel 1, in the objects): the member that took the
// control with its control command object commands the group's objects,
// the other member does not.
TEST_F(UpperCommands, InARedundancyGroupTheMemberThatTookControlCommands) {
  const int32_t routed = Add_Command_Object(TObjectType::BO_D_SE);
  const int32_t control = Add_Object(TObjectType::BO_S_E, 6000);
  {
    auto lock = Lock_Image();
    Object_Record(control).Routing = TRoutingCode::Internal;
  }
  Upper_Channels[2] = Upper_Channels[1];
  Upper_Channels[2].Number = 2;
  for (uint8_t c : {1, 2}) {
    Upper_Channels[c].Partner = 1;
    Upper_Channels[c].Control_Command_Object = 6000;
  }
  IecUpperSession first(1, Upper_Transport::Tcp_104);
  IecUpperSession second(2, Upper_Transport::Tcp_104);
  // An ASDU of the control centre: no answer at once means taken.
  const auto refused = [](IecUpperSession& s, uint8_t type, uint8_t element, int32_t ioa) {
    s.Clear_Answer();
    EXPECT_TRUE(s.Handle_Asdu(Bytes{type, 1, 6, 0, 7, 0, static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8), 0,
                                    element}));
    const auto a = s.Asdu();
    return !a.empty() && a[2] == (7 | 0x40);
  };
  EXPECT_FALSE(refused(second, 45, 0x01, 6000));
  {
    auto lock = Lock_Image();
    EXPECT_EQ(Object_At(routed).Active_Control_Channel, 2);
  }
  EXPECT_TRUE(refused(first, 46, 0x02, Command_Ioa));
  EXPECT_EQ(Channels[2].Request.load(), 0);
  EXPECT_FALSE(refused(second, 46, 0x02, Command_Ioa));
  EXPECT_EQ(Channels[2].Request.load(), 1);
  EXPECT_EQ(Controller().Command_Address, 400);
}

// Two dial-up channels on one modem port; channel 4 is connected by the
// internal object at 6200.
struct UpperConnectCase {
  const char* name;
  uint8_t sco;
  uint16_t neighbour_port;
  uint8_t neighbour_call_state;
  uint8_t expected_state;
  const char* dial_out;
};

class UpperConnection : public UpperCommands, public ::testing::WithParamInterface<UpperConnectCase> {};

TEST_P(UpperConnection, WaitsForACallOnItsPortAndShowsTheOrderedState) {
  const UpperConnectCase& k = GetParam();
  Settings.offline_dial_out = 1;
  TChannelRec& ch = Channels[4];
  ch.Port = 3;
  ch.Phone = "5551234";
  ch.Modem_Dial_Mode = 1;
  ch.Call_Command_Object = 6200;
  ch.Modem_Call_State = 3;
  Channels[5].Port = k.neighbour_port;
  Channels[5].Modem_Call_State = k.neighbour_call_state;
  const int32_t n = Add_Object(TObjectType::BO_S_E, 6200);
  {
    auto lock = Lock_Image();
    Object_Record(n).Routing = TRoutingCode::Internal;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Command(45, {k.sco}, 6200)), Ack_Frame(true));
  EXPECT_EQ(ch.Modem_Call_State.load(), k.expected_state);
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), k.dial_out);
  auto lock = Lock_Image();
  const TObjectRec& o = Object_At(n);
  EXPECT_DOUBLE_EQ(o.Values[o.Slot], k.sco);
  EXPECT_EQ(o.Slot_Quality[o.Slot], 6);
  EXPECT_EQ(o.Changed, 1);
  EXPECT_EQ(o.Change_Count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpperConnection,
    ::testing::Values(UpperConnectCase{"on_through_the_dial_out_line", 1, 0, 0, 0, "5551234"},
                      UpperConnectCase{"on_waits_for_a_call_on_its_port", 1, 3, 6, 3, ""},
                      UpperConnectCase{"a_call_on_another_port_does_not_count", 1, 7, 6, 0, "5551234"},
                      UpperConnectCase{"off_hangs_up", 0, 3, 6, 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
