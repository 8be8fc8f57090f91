#include "concentrator/iec_master/failure_supervision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "iec_unit_fixture.h"
#include "concentrator/image/object_record.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/temp_dir.h"
#include "support/written_command.h"

namespace conc {
namespace {

using namespace iec_type;

class FailureSupervision : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    // The renewal runs in the GUI thread.
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    gui_thread->Stop();
    IecUnitTest::TearDown();
  }
  std::unique_ptr<testing_support::GuiThread> gui_thread;
};

TEST_F(FailureSupervision, TheThirdFailedExchangeDeclaresTheFailure) {
  Settings.allowed_comm_err = 3;
  TControllerRec& c = Channels[1].Controllers[1];
  c.Status_Object = 500;
  c.Sarvo_Address = 5;
  c.Status_Point = 9;
  c.State = State_In_Contact;
  Check_Channel_Failure(*thread, state);
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_Failed);
  EXPECT_EQ(c.Error_Count.load(), 3);  // every failed exchange of a controller in contact counts
  EXPECT_TRUE(marks.Has('S', 5, 9));
  EXPECT_TRUE(marks.Has('O', 500, 1));
  EXPECT_EQ(state.Ctl[1].Reinit_Request, 1);
  Update_Controller_State(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  EXPECT_TRUE(marks.Has('C', 5, 9));
  EXPECT_TRUE(marks.Has('O', 500, 0));
}

// A command waits for the controller's answer when the controller is
// declared failed: it ends then as failed, the channel free for the next
// command, instead of when its time runs out. A command of another
// controller of the channel goes on.
struct Failed_Command_Case {
  const char* Name;
  uint8_t Command_Slot;
  int16_t Result;  // what the failed controller's requester hears
  uint8_t Busy;    // the channel's command time after the failure
};

void PrintTo(const Failed_Command_Case& c, std::ostream* os) { *os << c.Name; }

class FailedCommand : public FailureSupervision, public ::testing::WithParamInterface<Failed_Command_Case> {};

TEST_P(FailedCommand, EndsWithItsControllersFailure) {
  const Failed_Command_Case& p = GetParam();
  Settings.allowed_comm_err = 1;
  TChannelRec& ch = Channels[1];
  ch.Controller_Count = 2;
  for (uint8_t k : {1, 2}) {
    ch.Controllers[k].In_Use = 1;
    ch.Controllers[k].State = State_In_Contact;
  }
  TControllerRec& commanded = ch.Controllers[p.Command_Slot];
  commanded.Command_Address = 400;
  commanded.Pending_Command = 34;
  Note_Taken_Command(state, p.Command_Slot, testing_support::Written_Command(commanded));
  ch.Command_Busy = 16;
  thread->Current_Controller = 1;
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(ch.Controllers[1].State.load(), State_Failed);
  EXPECT_EQ(commanded.Pending_Command.load(), p.Result);
  EXPECT_EQ(ch.Command_Busy.load(), p.Busy);
  EXPECT_EQ(state.Command_Controller, p.Busy == 0 ? 0 : p.Command_Slot);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedCommand,
                         ::testing::Values(Failed_Command_Case{"of_the_failed_controller", 1, Command_Failed, 0},
                                           Failed_Command_Case{"of_another_controller", 2, 34, 16}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FailureSupervision, AnIec104ControllerIsAllowedOneFailedExchangeMore) {
  Settings.allowed_comm_err = 3;
  TControllerRec& c = Channels[1].Controllers[1];
  c.Prot_Ver = 104;
  c.State = State_In_Contact;
  for (int i = 0; i < 3; ++i) Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_Failed);
}

// A network link that is lost or refused is a failed exchange of every
// in-use station behind it, each on its own count: the station whose turn
// it was not is declared failed with the other. The log says each lost
// once, and each back once as it answers again.
TEST_F(FailureSupervision, ALinkFailureCountsAgainstEveryStationBehindIt) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  Settings.allowed_comm_err = 1;  // an IEC 104 station: at its second failure
  TChannelRec& ch = Channels[1];
  ch.Comment = "Substation A";
  for (uint8_t k : {1, 2, 3}) {
    Add_Controller(k, k, k);
    ch.Controllers[k].Prot_Ver = 104;
    ch.Controllers[k].State = State_In_Contact;
    ch.Controllers[k].Comment = "Feeder " + std::to_string(k);
  }
  ch.Controllers[3].In_Use = 0;
  Make_Thread();
  for (uint8_t k : {1, 2}) ch.Controllers[k].State = State_In_Contact;
  Check_Link_Failure(*thread, state);
  EXPECT_FALSE(Link_Failure_Declared(ch));
  Check_Link_Failure(*thread, state);
  EXPECT_EQ(ch.Controllers[1].State.load(), State_Failed);
  EXPECT_EQ(ch.Controllers[2].State.load(), State_Failed);
  EXPECT_EQ(thread->Slots[3].Fail_Count, 0) << "a controller not in use";
  EXPECT_TRUE(Link_Failure_Declared(ch));
  Check_Link_Failure(*thread, state);  // the next failed call

  thread->Current_Controller = 2;
  Update_Controller_State(*thread, state);
  Update_Controller_State(*thread, state);
  EXPECT_FALSE(Link_Failure_Declared(ch));
  auto count = [&](const std::string& line) {
    const std::string log = dir.Read("cs_log.txt");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(testing_support::Eventually([&] { return count("Station back: controller 2 (Feeder 2) of channel 1 (Substation A)\r\n") == 1; }))
      << dir.Read("cs_log.txt");
  for (const char* name : {"controller 1 (Feeder 1)", "controller 2 (Feeder 2)"})
    EXPECT_EQ(count(std::string("Station lost: ") + name + " of channel 1 (Substation A)\r\n"), 1u) << dir.Read("cs_log.txt");
  EXPECT_EQ(count("Station back: controller 1"), 0u);
}

// The first failure after the start is no news: the Sarvo points are set
// without a Sarvo event; a failure after the controller was in contact
// writes one, and so does its recovery.
TEST_F(FailureSupervision, OnlyAFailureAfterContactWritesSarvoEvents) {
  Settings.allowed_comm_err = 1;
  Settings.channel_failure_on_all_failed_contollers = 0;
  TChannelRec& ch = Channels[1];
  ch.Sarvo_Address = 4;
  ch.Status_Point = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Sarvo_Address = 5;
  c.Status_Point = 9;
  ASSERT_EQ(c.State.load(), State_Not_Yet_In_Contact);
  size_t from = 0;  // marks before this index belong to earlier steps
  auto logged = [&](char kind, int32_t a, int32_t b) {
    const auto all = marks.Marks();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Kind == kind && all[i].A == a && all[i].B == b) return all[i].Log;
    ADD_FAILURE() << kind << " " << a << "/" << b << " not marked";
    return false;
  };
  Check_Channel_Failure(*thread, state);
  ASSERT_EQ(c.State.load(), State_Failed);
  EXPECT_FALSE(logged('S', 5, 9));
  EXPECT_FALSE(logged('S', 4, 1));
  Update_Controller_State(*thread, state);
  EXPECT_TRUE(logged('C', 5, 9));
  EXPECT_TRUE(logged('C', 4, 1));
  from = marks.Marks().size();
  Check_Channel_Failure(*thread, state);
  EXPECT_TRUE(logged('S', 5, 9));
  EXPECT_TRUE(logged('S', 4, 1));
}

// A controller declared failed that answers the repetition of a poll is
// set up anew with its interrogation, as one whose link was set up again
// is: else its marked objects would wait for the next periodic one.
TEST_F(FailureSupervision, AFailedControllerThatAnswersAgainIsInitialisedAnew) {
  Settings.allowed_comm_err = 1;
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  Check_Channel_Failure(*thread, state);
  ASSERT_EQ(c.State.load(), State_Failed);
  ASSERT_EQ(state.Ctl[1].Reinit_Request, 1);
  state.Ctl[1].Step = 5;
  Update_Controller_State(*thread, state);
  EXPECT_EQ(state.Ctl[1].Init_Pending, 1);
  EXPECT_EQ(state.Ctl[1].Step, 0);
  // An initialisation under way (the re-link of a failed controller) goes
  // on where it is.
  Check_Channel_Failure(*thread, state);
  state.Ctl[1].Step = 1;
  Update_Controller_State(*thread, state);
  EXPECT_EQ(state.Ctl[1].Step, 1);
}

TEST_F(FailureSupervision, AnAcceptedAnswerResetsBothReopenCounters) {
  thread->Reopen_Failures = 2;
  thread->Reopen_Total = 7;
  Update_Controller_State(*thread, state);
  EXPECT_EQ(thread->Reopen_Failures, 0u);
  EXPECT_EQ(thread->Reopen_Total, 0u);
}

// ERR_DELAY: a controller is declared failed only after it kept failing
// for more than that many seconds of the main cycle's failure tick; the
// number of failed exchanges (allowed_comm_err) no longer counts.
struct Exchange {
  char Kind;           // 'F' failed, 'G' accepted answer
  uint32_t Tick;       // Failure_Tick at the exchange
  uint8_t State_After;
};

struct Err_Delay_Case {
  const char* Name;
  std::vector<Exchange> Exchanges;
};

void PrintTo(const Err_Delay_Case& c, std::ostream* os) { *os << c.Name; }

class ErrDelay : public FailureSupervision, public ::testing::WithParamInterface<Err_Delay_Case> {};

TEST_P(ErrDelay, DeclaresTheFailureOnlyAfterTheDelay) {
  Settings.allowed_comm_err = 3;
  Channels[1].Err_Delay = 30;
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  int n = 0;
  for (const Exchange& e : GetParam().Exchanges) {
    Failure_Tick = e.Tick;
    if (e.Kind == 'F') {
      Check_Channel_Failure(*thread, state);
      EXPECT_EQ(c.Fault_Step, 3) << "exchange " << n;
    } else {
      Update_Controller_State(*thread, state);
      EXPECT_EQ(c.Fault_Step, 0) << "exchange " << n;
    }
    EXPECT_EQ(c.State.load(), e.State_After) << "exchange " << n << " at tick " << e.Tick;
    ++n;
  }
}

constexpr uint8_t Up = State_In_Contact;
constexpr uint8_t Down = State_Failed;

INSTANTIATE_TEST_SUITE_P(
    Table, ErrDelay,
    ::testing::Values(
        // Many failed exchanges within the delay, then the first one past it.
        Err_Delay_Case{"ThirtySecondsAreNotEnough",
                       {{'F', 1000, Up}, {'F', 1001, Up}, {'F', 1002, Up}, {'F', 1003, Up}, {'F', 1030, Up},
                        {'F', 1031, Down}}},
        // An accepted answer in between starts the time again.
        Err_Delay_Case{"AGoodExchangeStartsTheTimeAgain",
                       {{'F', 1000, Up}, {'F', 1025, Up}, {'G', 1026, Up}, {'F', 1040, Up}, {'F', 1070, Up},
                        {'F', 1071, Down}}},
        // Back in contact after a declared failure: a new failure needs the
        // whole delay again.
        Err_Delay_Case{"AfterARecoveryTheDelayRunsAnew",
                       {{'F', 1000, Up}, {'F', 1031, Down}, {'F', 1032, Down}, {'G', 1033, Up}, {'F', 1034, Up},
                        {'F', 1064, Up}, {'F', 1065, Down}}},
        // A tick that started again below the first failure restarts the time.
        Err_Delay_Case{"ATickBelowTheFirstFailureRestartsTheTime",
                       {{'F', 1000, Up}, {'F', 5, Up}, {'F', 35, Up}, {'F', 36, Down}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FailureSupervision, AResetWorkStateRestartsTheFailureDelay) {
  Settings.allowed_comm_err = 3;
  Channels[1].Err_Delay = 30;
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  Failure_Tick = 1000;
  Check_Channel_Failure(*thread, state);
  ASSERT_EQ(c.Fault_Step, 3);
  // The channel is re-initialised while the controller is still failing.
  state.Reset();
  Forget_Failure_Starts(*thread);
  Failure_Tick = 1040;
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  Failure_Tick = 1071;
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_Failed);
}

// REMOVED_PERIOD: every failed exchange of a declared failure takes the
// controller out of the poll cycle for that many seconds of the poll tick;
// failed exchanges below the threshold do not.
TEST_F(FailureSupervision, ADeclaredFailureTakesTheControllerOutOfThePollCycle) {
  TChannelRec& ch = Channels[1];
  Add_Controller(2, 2, 2);
  ch.Poll_Interval = 5;
  Make_Thread();
  Settings.allowed_comm_err = 2;
  TControllerRec& c = ch.Controllers[1];
  c.State = State_In_Contact;
  Poll_Tick = 200'000;

  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  EXPECT_EQ(thread->Next_Controller_To_Poll(2), 1);  // still in the cycle

  Check_Channel_Failure(*thread, state);
  ASSERT_EQ(c.State.load(), State_Failed);
  EXPECT_EQ(thread->Next_Controller_To_Poll(2), 2);
  Poll_Tick = 200'004;
  EXPECT_EQ(thread->Next_Controller_To_Poll(2), 2);
  Poll_Tick = 200'005;
  EXPECT_EQ(thread->Next_Controller_To_Poll(2), 1);

  // Polled again and still silent: out for another period.
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(thread->Next_Controller_To_Poll(2), 2);
  Poll_Tick = 200'010;
  EXPECT_EQ(thread->Next_Controller_To_Poll(2), 1);
}

TEST_F(FailureSupervision, WithoutARemovalPeriodAFailedControllerStaysInThePollCycle) {
  Settings.allowed_comm_err = 1;
  Poll_Tick = 200'000;
  Check_Channel_Failure(*thread, state);
  ASSERT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  EXPECT_EQ(thread->Next_Controller_To_Poll(1), 1);
}

TEST_F(FailureSupervision, TheErrorCounterWrapsBeforeItIsShown) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.Error_Count = 65533;
  Count_Comm_Error(c);
  EXPECT_EQ(c.Error_Count.load(), 0);
}

TEST_F(FailureSupervision, ObjectsAreMarkedNotTopicalAndRestored) {
  Connect_Upper_Server();
  const int32_t a = Add_Iec_Object(1, TObjectType::AI, 10);
  const int32_t b = Add_Iec_Object(2, TObjectType::BI, 11);
  Objects[0].Scale_Min = -100;
  Objects[0].Scale_Max = 100;
  {
    auto lock = Lock_Image();
    TObjectRec& o = Objects[0];
    o.Valid = 1;
    o.Values[1] = 0.5;
    o.Slot_Type[1] = 36;
    o.Slot_Quality[1] = 0x01;
    TObjectRec& p = Objects[1];
    p.Valid = 1;
    p.Values[1] = 2;
    p.Slot_Type[1] = 1;
  }
  Mark_Controller_Objects(*thread, Renew_Not_Topical, 1, Iec_Renewal);
  EXPECT_EQ(At(a).Slot, 2);
  EXPECT_EQ(Quality(a), 0x41);
  EXPECT_EQ(At(a).Slot_Type[2], 13);
  EXPECT_DOUBLE_EQ(Value(a), 0.5);
  EXPECT_EQ(At(a).Status & 0x0002, 0x0002);
  // The server learns that the repeated values are not topical (0x8000)
  // because their controller failed (0x0002).
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 1, Float_Octets(0.5f), 0x8002, 0x40, Local_Time_Octets));
  EXPECT_EQ(upper->Read(22), Value_Frame('D', 2, Integer_Octets(2), 0x8002, 0x40, Local_Time_Octets));
  EXPECT_DOUBLE_EQ(Value(b), 2);
  // The station answers again: the values from before its failure stay
  // marked until its own answer gives them.
  Mark_Controller_Objects(*thread, Renew_Restore, 1, Iec_Renewal);
  EXPECT_EQ(Quality(a), 0x41);
  EXPECT_EQ(Quality(b), Quality_Not_Topical);
  EXPECT_EQ(At(a).Status & 0x0002, 0x0002);
  EXPECT_TRUE(upper->Read(1, 50).empty()) << "the old values go nowhere as valid";
  const uint8_t f[] = {0x00, 0x00, 0x40, 0x3F};  // 0.75 as a short float
  Decode(M_ME_NC_1, iec_cot::Spontaneous, 1, {10, 0, f[0], f[1], f[2], f[3], 0x01});
  Decode(M_SP_NA_1, iec_cot::Spontaneous, 1, {11, 0, 0x01});
  EXPECT_EQ(Quality(a), 0x01);
  EXPECT_DOUBLE_EQ(Value(a), 0.75);
  EXPECT_EQ(At(a).Status & 0x0002, 0);
  EXPECT_EQ(Quality(b), 0);
}

// A controller that fails again before the interrogation after its return
// ended: the values it gave in between are marked too.
TEST_F(FailureSupervision, EveryDeclaredFailureMarksTheValuesThatCameSince) {
  Settings.allowed_comm_err = 1;
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 11);
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  Decode(M_SP_NA_1, iec_cot::Spontaneous, 1, {11, 0, 0x01});
  Check_Channel_Failure(*thread, state);
  ASSERT_EQ(Quality(a), Quality_Not_Topical);
  state.Ctl[1].Gi_Sent = 1;  // the interrogation of its return is under way
  Update_Controller_State(*thread, state);
  Decode(M_SP_NA_1, iec_cot::Spontaneous, 1, {11, 0, 0x00});
  ASSERT_EQ(Quality(a), 0);
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(Quality(a), Quality_Not_Topical);
  EXPECT_DOUBLE_EQ(Value(a), 1);
}

TEST_F(FailureSupervision, WithoutNotTopicalsTheObjectsKeepTheirValue) {
  Settings.without_not_topicals = 1;
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  Objects[0].Valid = 1;
  Mark_Controller_Objects(*thread, Renew_Not_Topical, 1, Iec_Renewal);
  EXPECT_EQ(At(a).Slot, 1);
}

TEST_F(FailureSupervision, TheRedundancySwitchFindsPartnersBeyondChannelTwenty) {
  Channels[1].Partner = 1;
  Channels[57].Number = 57;
  Channels[57].In_Use = 1;
  Channels[57].Partner = 1;
  Channels[57].Standby = 1;
  EXPECT_TRUE(Switch_To_Redundant(*thread));
  EXPECT_EQ(Channels[57].Standby.load(), 0);
  EXPECT_EQ(Channels[1].Standby.load(), 1);
  Channels[1].Partner = 0;
  EXPECT_FALSE(Switch_To_Redundant(*thread));
}

// A channel that already waits hands nothing over at its reconnect
// attempts: one switch, one log line.
TEST_F(FailureSupervision, AWaitingChannelSwitchesNoMore) {
  Channels[1].Partner = 1;
  Channels[2].Number = 2;
  Channels[2].In_Use = 1;
  Channels[2].Partner = 1;
  Channels[2].Standby = 1;
  int switches = 0;
  for (int attempt = 0; attempt < 8; ++attempt) switches += Switch_To_Redundant(*thread) ? 1 : 0;
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(Channels[1].Standby.load(), 1);
  EXPECT_EQ(Channels[2].Standby.load(), 0);
}

struct Hand_Over_Case {
  const char* Name;
  TChannelProtocol Protocol;
  int16_t Version;
  bool Hands_Over;
};

void PrintTo(const Hand_Over_Case& c, std::ostream* os) { *os << c.Name; }

class RedundancyHandOver : public FailureSupervision, public ::testing::WithParamInterface<Hand_Over_Case> {};

// The working member of a group whose station is declared failed hands
// its work to its partner, on every channel a group may hold: an IEC 104
// station over TCP and one behind a GPRS modem alike. Other channels join
// no group, whatever their PAARSUS says.
TEST_P(RedundancyHandOver, AtTheDeclaredFailureAsTheGroupsProtocolsSay) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  Settings.allowed_comm_err = 1;
  Channels[1].Protocol = GetParam().Protocol;
  Channels[1].Controllers[1].Prot_Ver = GetParam().Version;
  Channels[1].Partner = 1;
  Channels[2].Number = 2;
  Channels[2].In_Use = 1;
  Channels[2].Protocol = GetParam().Protocol;
  Channels[2].Partner = 1;
  Channels[2].Standby = 1;
  Make_Thread();
  Channels[1].Controllers[1].State = State_In_Contact;
  for (int i = 0; i < 3; ++i) Check_Channel_Failure(*thread, state);
  ASSERT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  EXPECT_EQ(Channels[1].Standby.load(), GetParam().Hands_Over ? 1 : 0);
  EXPECT_EQ(Channels[2].Standby.load(), GetParam().Hands_Over ? 0 : 1);
  if (GetParam().Hands_Over) {
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return dir.Read("cs_log.txt").find("Work handed from channel ") != std::string::npos; }))
        << dir.Read("cs_log.txt");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedundancyHandOver,
    ::testing::Values(Hand_Over_Case{"iec104_over_tcp", TChannelProtocol::Iec_Tcp_Ip, 104, true},
                      Hand_Over_Case{"iec104_behind_a_gprs_modem", TChannelProtocol::Iec_Gprs_4, 104, true},
                      Hand_Over_Case{"iec101_over_tcp", TChannelProtocol::Iec_Tcp_Ip, 101, false},
                      Hand_Over_Case{"iec101_behind_a_gprs_modem", TChannelProtocol::Iec_Gprs, 101, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
