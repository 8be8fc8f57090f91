#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/iec_request_rules.h"

#include <gtest/gtest.h>

#include "concentrator/iec_master/iec_answer_check.h"
#include "iec_unit_fixture.h"
#include "support/temp_dir.h"
#include "support/written_command.h"

namespace conc {
namespace {

class RequestBuilders : public IecUnitTest {
 protected:
  std::vector<uint8_t> Request() {
    const size_t n = Build_Request(*thread, state, 1);
    const auto& b = thread->Send_Buffers[1];
    return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(n));
  }
  // Controller 1 an IEC 104 station with its clock set, its set-up owed.
  void Begin_104_Set_Up() {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Prot_Ver = 104;
    c.Time_Sync = 1;
    state.Ctl[1].Link_Ready = 1;
    state.Ctl[1].Init_Pending = 1;
  }
  // The link function of a built frame, or 0x100 + type for an ASDU: in a
  // variable frame, or bare for an IEC 104 controller's link.
  static int Kind(const std::vector<uint8_t>& f) {
    if (f.empty()) return -1;
    if (Is_104(Channels[1].Controllers[1])) return 0x100 + f[0];
    if (f[0] == 0x10) return f[1] & 0x0F;
    return 0x100 + f[6];
  }
};

TEST_F(RequestBuilders, TheInitialisationSequenceEndsWithTheGeneralInterrogation) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.Time_Sync = 1;
  state.Ctl[1].Init_Pending = 1;
  std::vector<int> kinds;
  for (int turn = 0; turn < 12; ++turn) {
    const auto f = Request();
    kinds.push_back(Kind(f));
    // The controller's answers to the link requests.
    if (Kind(f) == 9) Check_Answer(*thread, state, std::vector<uint8_t>{0x10, 0x0B, 1, 0x0C, 0x16}, 1);
    if (Kind(f) == 0) Check_Answer(*thread, state, std::vector<uint8_t>{0xE5}, 1);
  }
  EXPECT_EQ(kinds, (std::vector<int>{9, 0, 10, 10, 11, 10, 0x100 + 103, 11, 10, 11, 10, 0x100 + 100}));
  const auto gi = thread->Send_Buffers[1];
  EXPECT_EQ(gi[8], 6);    // cause activation
  EXPECT_EQ(gi[12], 20);  // QOI station interrogation, after a two-octet address
  EXPECT_EQ(state.Ctl[1].Init_Pending, 0);
  EXPECT_EQ(state.Ctl[1].Gi_Sent, 1);
}

// The reset process that opens the set-up of a re-initialised channel is
// the first counted frame of its link: FCB 1, whatever the count was.
TEST_F(RequestBuilders, TheResetProcessAfterAChannelInitialisationCarriesFcb1) {
  Settings.reset_on_startup = 2;
  thread->Slots[1].Fcb = 1;
  thread->Init_Channel(false);
  state.Ctl[1].Init_Pending = 1;
  EXPECT_EQ(Request(), (std::vector<uint8_t>{0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 105, 0x01, 6, 0x01, 0x00, 0x00, 0x02,
                                             0xE7, 0x16}));
}

TEST_F(RequestBuilders, ALinkResetStartsTheFrameCountOfItsOwnLinkAddressOnly) {
  Add_Controller(2, 2, 2);
  Channels[1].Controllers[2].Link_Addr = 2;
  Add_Controller(3, 3, 3);  // a second controller behind link address 1
  Make_Thread();
  for (uint8_t k = 1; k <= 3; ++k) Channels[1].Controllers[k].State = State_In_Contact;
  auto control = [&](uint8_t slot) {
    Build_Request(*thread, state, slot);
    return thread->Send_Buffers[slot][1];
  };
  EXPECT_EQ(control(1), 0x7B);
  EXPECT_EQ(control(2), 0x7B);
  state.Ctl[1].Step = 249;  // the re-link after a failure: its link reset is due
  state.Ctl[1].Link_Status_Answered = 1;
  EXPECT_EQ(control(1), 0x40);
  EXPECT_EQ(control(3), 0x7B);  // link address 1 counts from the start
  EXPECT_EQ(control(2), 0x5B);  // link address 2 goes on counting
}

TEST_F(RequestBuilders, An104ControllerStartsItsInitialisationAtTheClockAndGetsNoLinkFrames) {
  Begin_104_Set_Up();
  EXPECT_EQ(Kind(Request()), 0x100 + 103);
  EXPECT_EQ(state.Ctl[1].Step, 7);
  EXPECT_EQ(Build_Request(*thread, state, 1), 0u);  // the class 2 poll of step 8
  EXPECT_EQ(state.Ctl[1].Step, 11);
  EXPECT_EQ(Kind(Request()), 0x100 + 100);
  EXPECT_EQ(state.Ctl[1].Init_Pending, 0);
}

// A restart the station announces while this master sets it up (an end of
// initialisation read by the set-up's polls, a relay naming itself for the
// set-up's reset) owes an interrogation: the set-up's own, which has yet
// to go out, is that one, and no second is owed after it. So is a
// periodic interrogation that fell due meanwhile.
TEST_F(RequestBuilders, TheSetUpsInterrogationIsTheOneOwed) {
  Begin_104_Set_Up();
  EXPECT_EQ(Kind(Request()), 0x100 + 103);
  state.Ctl[1].Restart_Announced();
  EXPECT_EQ(Build_Request(*thread, state, 1), 0u);
  EXPECT_EQ(Kind(Request()), 0x100 + 100);
  EXPECT_EQ(state.Ctl[1].Gi_Due, 0);
  EXPECT_EQ(state.Ctl[1].Init_Pending, 0);
}

TEST_F(RequestBuilders, ASetPointIsSelectedThenExecuted) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  c.Command_Address = 0x0102;
  c.Command_Value = 1000;
  c.Pending_Command = 80;
  Channels[1].Command_Busy = 16;
  Note_Taken_Command(state, 1, testing_support::Written_Command(c));
  state.Command_Stage = 1;
  auto f = Request();
  ASSERT_EQ(Kind(f), 0x100 + 48);
  EXPECT_EQ((std::vector<uint8_t>(f.begin() + 10, f.begin() + 15)), (std::vector<uint8_t>{0x02, 0x01, 0xE8, 0x03, 0x80}));
  state.Command_Stage = 2;  // the select was confirmed
  f = Request();
  EXPECT_EQ(f[14], 0x00);
  EXPECT_EQ(state.Command_Stage, 0);
  EXPECT_EQ(state.Last_Command_Qualifier, 0x00);
}

TEST_F(RequestBuilders, ADoubleCommandCarriesQualifierAndStateInItsDco) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  c.Command_Address = 7;
  c.Command_Value = 1;
  c.Command_Qualifier = 2;
  c.Pending_Command = 33 | Command_From_Upper;
  Channels[1].Command_Busy = 16;
  Note_Taken_Command(state, 1, testing_support::Written_Command(c));
  state.Command_Stage = 1;
  const auto f = Request();
  ASSERT_EQ(Kind(f), 0x100 + 46);
  EXPECT_EQ(f[12], 0x80 | (2 << 2) | 2);
}

// A relay's general command stays open once it went out: the turns after
// it poll the relay for its acknowledgement and report nothing, until the
// acknowledgement or the end of the command's time decides it.
TEST_F(RequestBuilders, ARelaysCommandStaysOpenUntilItIsAnswered) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.Prot_Ver = 103;
  c.State = State_In_Contact;
  c.Command_Address = 0x09A0;
  c.Command_Value = 1;
  c.Pending_Command = 34 | Command_From_Upper;
  Channels[1].Command_Busy = 16;
  Note_Taken_Command(state, 1, testing_support::Written_Command(c));
  state.Command_Stage = 2;
  ASSERT_EQ(Kind(Request()), 0x100 + 20);
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(Kind(Request()), 10) << "a class 1 poll for the acknowledgement";
    EXPECT_EQ(c.Pending_Command.load(), 34 | Command_From_Upper);
    EXPECT_EQ(Channels[1].Command_Busy.load(), 16);
    EXPECT_EQ(state.Command_Controller, 1);
  }
}

// A command whose time ran out unanswered (the main cycle dropped it): a
// log line names it, and the thread takes the next one. Its fields are
// cleared unless a newer command was written into them already.
struct Unanswered_Case {
  const char* Name;
  bool Newer_Request;
};

class UnansweredCommand : public RequestBuilders, public ::testing::WithParamInterface<Unanswered_Case> {};

TEST_P(UnansweredCommand, IsLoggedAndDropped) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  TControllerRec& c = Channels[1].Controllers[1];
  c.Prot_Ver = 103;
  c.State = State_In_Contact;
  c.Command_Address = 0x09A0;
  c.Command_Value = 1;
  c.Pending_Command = 34;
  Channels[1].Command_Busy = 16;
  Note_Taken_Command(state, 1, testing_support::Written_Command(c));
  state.Command_Stage = 2;
  ASSERT_EQ(Kind(Request()), 0x100 + 20);
  // The main cycle's count ran out.
  Channels[1].Command_Busy = 0;
  c.Pending_Command = 0;
  c.Command_Address = 0;
  if (GetParam().Newer_Request) {
    c.Command_Address = 0x0AA0;
    c.Command_Value = 1;
    c.Pending_Command = 34;
    Channels[1].Request = 1;
  }
  Request();
  EXPECT_EQ(state.Command_Controller, 0);
  EXPECT_EQ(c.Command_Address, GetParam().Newer_Request ? 0x0AA0 : 0);
  EXPECT_EQ(c.Pending_Command.load(), GetParam().Newer_Request ? 34 : 0);
  gui.Run_Pending();
  const std::string log = dir.Read("cs_log.txt");
  EXPECT_NE(log.find("IEC command to object address 2464 not answered in time, dropped; controller 1"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(, UnansweredCommand,
                         ::testing::Values(Unanswered_Case{"alone", false}, Unanswered_Case{"newer_waits", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RequestBuilders, WithTwoCauseOctetsTheOriginatorFollowsTheCause) {
  thread->Cot_Length = 2;
  const size_t n = Build_Interrogation(*thread, 1, 20, 6, 0);
  const auto& b = thread->Send_Buffers[1];
  ASSERT_EQ(n, 16u);
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(b[9], 0);  // originator address
  EXPECT_EQ(b[10], 1);  // common address
}

TEST_F(RequestBuilders, ABalancedControllerIsNotPolled) {
  Channels[1].Protocol = TChannelProtocol::Iec_Bal_D;
  Channels[1].Controllers[1].State = State_In_Contact;
  EXPECT_EQ(Build_Request(*thread, state, 1), 0u);
  EXPECT_EQ(thread->Send_Buffers[1][0], 0);
}

// The station interrogates this master: a type 100 element that reaches the
// monitor decoding. Its own interrogation's confirmation and termination
// (causes 7 and 10) are no such request, nor is an activation, which the
// answer check hands to no decoder.
struct Station_Gi_Case {
  uint8_t Cause;
  bool Answered;
};

class StationInterrogation : public RequestBuilders, public ::testing::WithParamInterface<Station_Gi_Case> {};

TEST_P(StationInterrogation, IsAnsweredOnlyFromTheMonitorDecoding) {
  Channels[1].Controllers[1].State = State_In_Contact;
  ASSERT_TRUE(Check_Answer(*thread, state, Variable(0x08, 1, {100, 1, GetParam().Cause, 1, 0, 0, 21}), 1));
  EXPECT_EQ(state.Station_Gi_Stage, GetParam().Answered ? 1 : 0);
  const auto f = Request();
  if (GetParam().Answered) {
    ASSERT_EQ(Kind(f), 0x100 + 100);
    EXPECT_EQ(f[8], 7);
  } else {
    EXPECT_NE(Kind(f), 0x100 + 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StationInterrogation,
                         ::testing::Values(Station_Gi_Case{3, true}, Station_Gi_Case{20, true},
                                           Station_Gi_Case{6, false}, Station_Gi_Case{7, false},
                                           Station_Gi_Case{10, false}));

TEST_F(RequestBuilders, TheStationsInterrogationIsConfirmedAndTerminatedBeforeTheRelink) {
  Channels[1].Controllers[1].State = State_Failed;
  ASSERT_TRUE(Check_Answer(*thread, state, Variable(0x08, 1, {100, 1, 20, 1, 0, 0, 21}), 1));
  auto f = Request();
  ASSERT_EQ(Kind(f), 0x100 + 100);
  EXPECT_EQ(f[4] & 0x0F, 3);  // user data, confirm expected
  // cause, common address, address 0, the station's qualifier
  EXPECT_EQ((std::vector<uint8_t>(f.begin() + 8, f.begin() + 13)), (std::vector<uint8_t>{7, 1, 0, 0, 21}));
  f = Request();
  ASSERT_EQ(Kind(f), 0x100 + 100);
  EXPECT_EQ(f[8], 10);
  EXPECT_EQ(f[12], 21);
  EXPECT_EQ(state.Station_Gi_Stage, 0);
  EXPECT_EQ(Kind(Request()), 9);  // then the failed controller's link status request
}

TEST_F(RequestBuilders, ABalancedLineAnswersTheStationsInterrogationThoughItPollsNothing) {
  Channels[1].Protocol = TChannelProtocol::Iec_Bal_D;
  Make_Thread();
  Channels[1].Controllers[1].State = State_In_Contact;
  // The station's own user data frame (PRM, FCV, function 3).
  ASSERT_TRUE(Check_Answer(*thread, state, Variable(0x53, 1, {100, 1, 3, 1, 0, 0, 20}), 1));
  EXPECT_EQ(state.Reply_Pending, 1);
  auto f = Request();
  ASSERT_EQ(Kind(f), 0x100 + 100);
  EXPECT_EQ(f[8], 7);
  EXPECT_EQ(f[12], 20);
  f = Request();
  ASSERT_EQ(Kind(f), 0x100 + 100);
  EXPECT_EQ(f[8], 10);
  EXPECT_EQ(Build_Request(*thread, state, 1), 0u);
}

}  // namespace
}  // namespace conc
