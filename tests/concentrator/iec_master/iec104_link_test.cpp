// The IEC 104 client link against the scripted IEC 104 station on a
// loopback socket. The test plays the channel thread: it opens the link
// and runs the send procedure pass by pass, as the main loop does.

#include "concentrator/iec_master/iec104_link.h"

#include <gtest/gtest.h>

#include <thread>

#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/redundancy_group.h"
#include "network_channel_fixture.h"
#include "scripted_iec104_station.h"
#include "support/iec104_recording.h"
#include "support/loopback_tcp.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint8_t U_Startdt_Act = 0x07, U_Stopdt_Act = 0x13, U_Stopdt_Con = 0x23,
                  U_Testfr_Act = 0x43;

bool Is_U(const Bytes& a, uint8_t c1) { return a.size() == 6 && a[1] == 4 && a[2] == c1; }
bool Is_S(const Bytes& a) { return a.size() == 6 && a[1] == 4 && a[2] == 0x01; }
bool Is_I(const Bytes& a) { return a.size() > 6 && (a[2] & 1) == 0; }
uint16_t N_R(const Bytes& a) { return static_cast<uint16_t>((a[5] * 256 + a[4]) >> 1); }

class Iec104LinkTest : public NetworkChannelTest {
 public:
  void SetUp() override {
    NetworkChannelTest::SetUp();
    Settings.log_level = 2;
    TIec104Timers& t = Settings.Timer_Sets_104[1];
    t.test_answer_timeout_104 = 15;
    t.max_message_count_difference_104 = 8;
    t.max_time_before_104_s_format_answer = 10;
    t.test_message_period_104 = 20;
    station.Set_Points(Station_Points());
    station.Start();
    Setup_Channel(1, TChannelProtocol::Iec_Tcp_Ip, station.Port(), 104);
    // t3 and t1 run on the link's clock, which the tests advance.
    platform::Install_Clock(&clock);
  }
  void TearDown() override {
    NetworkChannelTest::TearDown();
    platform::Install_Clock(nullptr);
  }

  // The TESTFR acts the station received, from `from` on.
  size_t Tests_Sent(size_t from = 0) {
    size_t n = 0;
    for (const Bytes& a : Apdus(from)) n += Is_U(a, U_Testfr_Act) ? 1 : 0;
    return n;
  }

  // Opens the link (Open_Port) and returns it.
  Iec104_Link& Open() {
    comm_IEC_acq& t = Idle_Thread(1);
    thread = &t;
    t.Open_Port();
    t.Current_Controller = 1;
    link = Link_Of(t);
    return *link;
  }

  // One pass of the main loop's send step with nothing to ask.
  void Pass() { link->Send({}, 1); }

  // Lets `d` go by as the main loop sees it, passing as the clock moves:
  // t2 runs on the same clock and, since it is shorter than t3, takes its
  // passes on the way. What falls due at the end is left to the caller's
  // next pass.
  void Idle_For(std::chrono::seconds d) {
    constexpr std::chrono::seconds Past_T2{11};  // the fixture's t2 is 10 s
    for (; d > Past_T2; d -= Past_T2) {
      clock.Advance(Past_T2);
      Pass();
    }
    clock.Advance(d);
  }

  // Passes until `done`, at most a few seconds.
  bool Pass_Until(const std::function<bool()>& done) {
    return Eventually([&] {
      Pass();
      return done();
    });
  }

  // The link up to started data transfer; the controller in contact, as
  // the main loop takes it after the confirmation.
  void Start_Data_Transfer() {
    Open();
    ASSERT_TRUE(Pass_Until([] { return Channels[1].Started_104.load() != 0; }));
    Channels[1].Controllers[1].State = State_In_Contact;
  }

  // The station's APDUs as they arrived, from `from` on.
  std::vector<Bytes> Apdus(size_t from = 0) {
    auto all = station.Received_Apdus();
    return std::vector<Bytes>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  // Sends `n` single-point changes as spontaneous I-frames and waits until
  // the link took them.
  void Station_Sends(int n) {
    const uint16_t before = link->State().V_R;
    for (int i = 0; i < n; ++i) station.Change_Point(100, i % 2);
    ASSERT_TRUE(Eventually([&] {
      link->Check_104_Receive();
      return link->State().V_R == before + n;
    }));
  }

  size_t Interrogation_Frame() {
    return Build_Interrogation(*thread, 1, Qoi_Station, 6, 0);
  }
  void Send_Interrogation() {
    const size_t n = Interrogation_Frame();
    link->Send(std::span<const uint8_t>(thread->Send_Buffers[1].data(), n), 1);
  }

  platform::FakeClock clock;
  testing_support::Scripted_Iec104_Station station;
  comm_IEC_acq* thread = nullptr;
  Iec104_Link* link = nullptr;
};

struct Phase_Case {
  const char* Name;
  Iec104_Link_Phase From;
  Iec104_Link_Event Event;
  Iec104_Link_Phase To;
};

class Iec104Phase : public ::testing::TestWithParam<Phase_Case> {};

// What the link asked and awaits, step by step: a closing link awaits
// nothing else, and a start and a test may be awaited together.
TEST_P(Iec104Phase, StepsAsTheTableSays) {
  EXPECT_EQ(Next_Phase(GetParam().From, GetParam().Event), GetParam().To);
}

using Link_Phase = Iec104_Link_Phase;
using Link_Event = Iec104_Link_Event;
INSTANTIATE_TEST_SUITE_P(
    Table, Iec104Phase,
    ::testing::Values(Phase_Case{"closing_awaits_no_test", Link_Phase::Closing, Link_Event::Testfr_Sent, Link_Phase::Closing},
                      Phase_Case{"closing_awaits_no_start", Link_Phase::Closing, Link_Event::Startdt_Sent, Link_Phase::Closing},
                      Phase_Case{"a_close_under_test", Link_Phase::Testing, Link_Event::Close_Asked, Link_Phase::Closing},
                      Phase_Case{"closed", Link_Phase::Closing, Link_Event::Closed, Link_Phase::Ready},
                      Phase_Case{"closed_outside_a_close", Link_Phase::Testing, Link_Event::Closed, Link_Phase::Testing},
                      Phase_Case{"a_start", Link_Phase::Ready, Link_Event::Startdt_Sent, Link_Phase::Starting},
                      Phase_Case{"a_start_under_test", Link_Phase::Testing, Link_Event::Startdt_Sent, Link_Phase::Starting_And_Testing},
                      Phase_Case{"a_test_while_starting", Link_Phase::Starting, Link_Event::Testfr_Sent, Link_Phase::Starting_And_Testing},
                      Phase_Case{"the_start_confirmed_under_test", Link_Phase::Starting_And_Testing, Link_Event::Startdt_Confirmed,
                                 Link_Phase::Testing},
                      Phase_Case{"the_test_confirmed_while_starting", Link_Phase::Starting_And_Testing, Link_Event::Testfr_Confirmed,
                                 Link_Phase::Starting},
                      Phase_Case{"a_start_given_up", Link_Phase::Starting, Link_Event::Start_Given_Up, Link_Phase::Ready},
                      Phase_Case{"a_test_confirmed", Link_Phase::Testing, Link_Event::Testfr_Confirmed, Link_Phase::Ready},
                      Phase_Case{"a_confirmation_never_asked_for", Link_Phase::Ready, Link_Event::Testfr_Confirmed, Link_Phase::Ready},
                      Phase_Case{"reset", Link_Phase::Starting_And_Testing, Link_Event::Reset, Link_Phase::Ready}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Start_Wait_Case {
  const char* Name;
  std::chrono::milliseconds Since_Sent;
  uint16_t Checks;
  Iec104_Start_Wait Verdict;
};

class Iec104StartWait : public ::testing::TestWithParam<Start_Wait_Case> {};

// Where the wait for a STARTDT confirmation ends, on the clock (t1, 15 s
// here) and in receive checks, decided once for both: exactly at a limit
// the wait still runs, past either it has run out, and past the checks it
// is asked again whatever the clock says.
TEST_P(Iec104StartWait, EndsWhereTheTableSays) {
  EXPECT_EQ(Start_Wait_Verdict(GetParam().Since_Sent, GetParam().Checks, 15), GetParam().Verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec104StartWait,
    ::testing::Values(Start_Wait_Case{"just_sent", 0ms, 0, Iec104_Start_Wait::Running},
                      Start_Wait_Case{"t1_exactly", 15000ms, 0, Iec104_Start_Wait::Running},
                      Start_Wait_Case{"a_millisecond_past_t1", 15001ms, 0, Iec104_Start_Wait::Unconfirmed},
                      Start_Wait_Case{"the_last_check_within_t1", 15000ms, Startdt_Wait_Checks, Iec104_Start_Wait::Running},
                      Start_Wait_Case{"one_check_too_many_within_t1", 0ms, Startdt_Wait_Checks + 1,
                                      Iec104_Start_Wait::Given_Up},
                      Start_Wait_Case{"one_check_too_many_past_t1", 60000ms, Startdt_Wait_Checks + 1,
                                      Iec104_Start_Wait::Given_Up}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec104LinkTest, StartdtActGoesFirstAndItsConfirmationSetsTheControllerStates) {
  Channels[1].Controller_Count = 2;
  Channels[1].Controllers[2] = Channels[1].Controllers[1];
  Channels[1].Controllers[2].Number = 2;
  Open();
  // Open_Port reset both to "not yet in contact"; the second was in
  // contact before the link came.
  Channels[1].Controllers[2].State = State_In_Contact;
  ASSERT_TRUE(Pass_Until([] { return Channels[1].Started_104.load() != 0; }));
  ASSERT_FALSE(Apdus().empty());
  EXPECT_TRUE(Is_U(Apdus()[0], U_Startdt_Act));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), 10);
  EXPECT_EQ(Channels[1].Controllers[2].State.load(), 9);
  EXPECT_TRUE(station.Started());
}

// A station that takes the connection but never confirms the start of
// data transfer (its program hangs): after t1 the controllers that wait
// for it count as on a lost link, so that their turns are failed
// exchanges and the stations are declared failed, instead of waiting
// unmarked for ever. One in contact with another link's start is left as
// it is.
TEST_F(Iec104LinkTest, AStartUnconfirmedForT1LeavesTheWaitingControllersLinkDown) {
  station.Set_Silent(true);
  Channels[1].Controller_Count = 3;
  for (uint8_t k : {2, 3}) {
    Channels[1].Controllers[k] = Channels[1].Controllers[1];
    Channels[1].Controllers[k].Number = k;
  }
  Open();
  Channels[1].Controllers[1].State = State_Connecting;  // as the reconnection leaves it
  Channels[1].Controllers[3].State = State_In_Contact;
  ASSERT_TRUE(Pass_Until([&] { return Awaits_Start(link->State().Phase); }));
  clock.Advance(std::chrono::seconds(15));
  Pass();
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Connecting) << "t1 has not run out";
  clock.Advance(std::chrono::seconds(1));
  Pass();
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Link_Down);
  EXPECT_EQ(Channels[1].Controllers[2].State.load(), State_Link_Down);  // not yet in contact
  EXPECT_EQ(Channels[1].Controllers[3].State.load(), State_In_Contact);
  EXPECT_TRUE(Eventually([&] { return Log_Has("does not confirm the start of data transfer"); })) << Log_Text();
}

TEST_F(Iec104LinkTest, NeitherStartdtNorIFramesWhileStandby) {
  struct Case {
    const char* name;
    uint8_t active;
    uint8_t standby;
  };
  for (const Case& k : {Case{"concentrator_standby", 0, 0}, Case{"standby_member_of_a_group", 1, 1}}) {
    SCOPED_TRACE(k.name);
    Is_Active = 1;  // the connection is made while Active
    Channels[1].Standby = k.standby;
    Open();
    Is_Active = k.active;
    ASSERT_TRUE(Eventually([&] { return station.Connected(); }));
    for (int i = 0; i < 5; ++i) Pass();
    Send_Interrogation();
    std::this_thread::sleep_for(50ms);
    for (const Bytes& a : Apdus()) {
      EXPECT_FALSE(Is_U(a, U_Startdt_Act));
      EXPECT_FALSE(Is_I(a));
    }
    threads.clear();
    station.Close_Connection();
  }
}

struct Wrap_Case {
  const char* Name;
  uint16_t N_R;
  bool Closes;
};

class Iec104Wrap : public Iec104LinkTest, public ::testing::WithParamInterface<Wrap_Case> {};

// V(S) is 5 just after the wrap: an acknowledgement from before the wrap
// is no fault, one of frames never sent is.
TEST_P(Iec104Wrap, AnAcknowledgementOfFramesNeverSentClosesTheLink) {
  Start_Data_Transfer();
  link->State().V_S = 5;
  station.Send_S_Frame(GetParam().N_R);
  ASSERT_TRUE(Eventually([&] {
    link->Check_104_Receive();
    return link->State().Last_N_R == GetParam().N_R;
  }));
  EXPECT_EQ(link->State().Phase == Iec104_Link_Phase::Closing, GetParam().Closes);
  if (!GetParam().Closes) return;
  const size_t before = station.Received_Apdus().size();
  Pass();
  ASSERT_TRUE(Eventually([&] { return !station.Connected(); }));
  const auto after = Apdus(before);
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(Is_U(after[0], U_Stopdt_Act));
  EXPECT_TRUE(Eventually([&] {
    return Log_Has("(channel 1): the station acknowledges frames up to ") && Log_Has("; the connection is closed") &&
           Log_Has("(channel 1) closed after the concentrator's STOPDT act");
  })) << Log_Text();
}

INSTANTIATE_TEST_SUITE_P(Table, Iec104Wrap,
                         ::testing::Values(Wrap_Case{"before_the_wrap", 32765, false},
                                           Wrap_Case{"all_sent", 5, false},
                                           Wrap_Case{"never_sent", 10, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec104LinkTest, WithK8TheEighthIFrameIsAcknowledgedAndAnIFrameAcknowledgesToo) {
  Start_Data_Transfer();
  Station_Sends(4);
  size_t from = station.Received_Apdus().size();
  Pass();  // four are below k: nothing to acknowledge yet
  std::this_thread::sleep_for(30ms);
  for (const Bytes& a : Apdus(from)) EXPECT_FALSE(Is_S(a));
  // An I-frame in between carries the acknowledgement of the four.
  Send_Interrogation();
  ASSERT_TRUE(Eventually([&] { return !Apdus(from).empty(); }));
  ASSERT_TRUE(Is_I(Apdus(from)[0]));
  EXPECT_EQ(N_R(Apdus(from)[0]), 4);
  // The interrogation's eight answers (confirmation, six value ASDUs,
  // termination): the S-frame comes once eight are unacknowledged since
  // that I-frame.
  from = station.Received_Apdus().size();
  std::vector<Bytes> s_frames;
  ASSERT_TRUE(Pass_Until([&] {
    for (const Bytes& a : Apdus(from))
      if (Is_S(a)) s_frames.push_back(a);
    return !s_frames.empty();
  }));
  EXPECT_EQ(N_R(s_frames[0]), 4 + 8);
}

// The three timers of an idle link, all on the link's clock.
struct Timer_Case {
  const char* Name;
  std::function<void(Iec104LinkTest&)> Script;
  uint8_t Expected_C1;  // first control octet of the frame the link sends
};

class Iec104Timers : public Iec104LinkTest, public ::testing::WithParamInterface<Timer_Case> {};

TEST_P(Iec104Timers, SendTheirFrame) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  GetParam().Script(*this);
  ASSERT_TRUE(Eventually([&] {
    for (const Bytes& a : Apdus(from))
      if (a[2] == GetParam().Expected_C1) return true;
    return false;
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec104Timers,
    ::testing::Values(
        Timer_Case{"t2_acknowledges_what_came",
                   [](Iec104LinkTest& t) {
                     t.Station_Sends(1);
                     t.clock.Advance(11s);
                     t.Pass();
                     EXPECT_EQ(t.link->State().Acknowledged_At, t.clock.Now_Steady());
                   },
                   0x01},
        Timer_Case{"t3_tests_an_idle_link",
                   [](Iec104LinkTest& t) {
                     t.Idle_For(21s);
                     t.Pass();
                     EXPECT_TRUE(Awaits_Test(t.link->State().Phase));
                   },
                   U_Testfr_Act},
        Timer_Case{"t1_closes_a_link_whose_test_is_unanswered",
                   [](Iec104LinkTest& t) {
                     t.station.Ignore_Testfr(true);
                     t.Idle_For(21s);
                     t.Pass();
                     t.clock.Advance(16s);
                     t.Pass();
                     EXPECT_TRUE(t.Eventually([&] {
                       return t.Log_Has(":" + std::to_string(Channels[1].Port) +
                                        " (channel 1): the station did not answer the link test within 15 s "
                                        "(test_answer_timeout_104); the connection is closed\r\n");
                     }));
                   },
                   U_Stopdt_Act}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec104LinkTest, AnsweredTestsKeepTheLinkAndTheStationsStatesAt9) {
  Start_Data_Transfer();
  Idle_For(21s);
  Pass();
  ASSERT_TRUE(Eventually([&] {
    link->Check_104_Receive();
    return !Awaits_Test(link->State().Phase);
  }));
  // t3 runs from the answer: no test again before it is up.
  const size_t tests = Tests_Sent();
  clock.Advance(20s);
  Pass();
  EXPECT_EQ(Tests_Sent(), tests);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), 9);
  EXPECT_TRUE(station.Connected());
}

// t3 runs from the last frame received, of any format: a station that
// streams I-frames for three times t3 is never tested; once it falls
// silent it is, t3 after its last frame.
TEST_F(Iec104LinkTest, AStationStreamingIFramesIsNotTested) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  for (int i = 0; i < 12; ++i) {  // 12 x 5 s = 3 x t3
    Station_Sends(1);
    clock.Advance(5s);
    Pass();
  }
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Tests_Sent(from), 0u);
  Idle_For(16s);  // 21 s since the last I-frame
  Pass();
  EXPECT_TRUE(Eventually([&] { return Tests_Sent(from) == 1; }));
}

struct First_Test_Case {
  const char* Name;
  uint8_t Timer_Set;
  uint8_t Standby;
  std::chrono::seconds Due;  // after the link opened (and the working one was started)
};

class Iec104FirstTest : public Iec104LinkTest, public ::testing::WithParamInterface<First_Test_Case> {};

// A waiting member of a redundant group tests its link 5 s after the link
// opens, whatever the t3 of its timer set; the working one t3 after the
// station last spoke.
TEST_P(Iec104FirstTest, ComesWhenDue) {
  const First_Test_Case& c = GetParam();
  Settings.Timer_Sets_104[2] = Settings.Timer_Sets_104[1];
  Settings.Timer_Sets_104[2].test_message_period_104 = 30;
  Channels[1].Timer_Set_104 = c.Timer_Set;
  Channels[1].Standby = c.Standby;
  if (c.Standby)
    Open();
  else
    Start_Data_Transfer();
  ASSERT_TRUE(Eventually([&] { return station.Connected(); }));
  clock.Advance(c.Due - 1s);
  Pass();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Tests_Sent(), 0u);
  clock.Advance(2s);
  Pass();
  EXPECT_TRUE(Eventually([&] { return Tests_Sent() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Table, Iec104FirstTest,
                         ::testing::Values(First_Test_Case{"waiting_member", 1, 1, 5s},
                                           First_Test_Case{"waiting_member_of_timer_set_2", 2, 1, 5s},
                                           First_Test_Case{"working_member", 1, 0, 20s}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec104LinkTest, StopdtActFromTheStationIsConfirmedAndTheLinkCloses) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  station.Send_Stopdt_Act();
  ASSERT_TRUE(Pass_Until([&] { return !station.Connected(); }));
  bool confirmed = false;
  for (const Bytes& a : Apdus(from)) confirmed |= Is_U(a, U_Stopdt_Con);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(Channels[1].Started_104.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Link_Down);
  EXPECT_FALSE(link->Connected());
  EXPECT_TRUE(Eventually([&] { return Log_Has("(channel 1) closed after the station's STOPDT act was confirmed"); }));
}

// The link's own close acknowledges the I-frames it took, and then asks
// the station to stop: an S-frame of all of them goes before the STOPDT
// act. An I-frame that comes while the link closes is not taken, and not
// acknowledged.
TEST_F(Iec104LinkTest, ACloseAcknowledgesTheIFramesTakenBeforeItsStopdt) {
  Start_Data_Transfer();
  Station_Sends(3);  // fewer than w, and t2 has not run out
  ASSERT_EQ(station.Master_Acknowledged(), 0);
  const size_t from = station.Received_Apdus().size();
  link->Close();
  ASSERT_TRUE(Eventually([&] { return !station.Connected(); }));
  const std::vector<Bytes> sent = Apdus(from);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(Is_S(sent[0]));
  EXPECT_EQ(N_R(sent[0]), 3);
  EXPECT_TRUE(Is_U(sent[1], U_Stopdt_Act));
}

TEST_F(Iec104LinkTest, AnApduInPiecesIsPutTogetherAcrossChecks) {
  Start_Data_Transfer();
  station.Split_Apdus(3, 30);
  station.Change_Point(202, 42.0);
  ASSERT_TRUE(Pass_Until([&] { return Valid(flt) && Value(flt) == 42.0; }));
  EXPECT_EQ(link->State().V_R, 1);
  EXPECT_NE(link->State().Phase, Iec104_Link_Phase::Closing);
  EXPECT_TRUE(station.Connected());
}

// A burst that has arrived is taken by one receive check, however long,
// and acknowledged by the w rule (8 here) as it is read, so that the
// station's window stays open while the loop is busy with the burst.
TEST_F(Iec104LinkTest, OneCheckTakesTheWholeBurstAndAcknowledgesAsItReads) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  constexpr uint16_t Burst = 200;
  Bytes burst;
  for (uint16_t i = 0; i < Burst; ++i) {
    const Bytes asdu{1, 1, 3, 0, 1, 0, 100, 0, 0, static_cast<uint8_t>(i % 2)};  // object 100, cause 3
    burst.insert(burst.end(), {0x68, static_cast<uint8_t>(asdu.size() + 4), static_cast<uint8_t>(i << 1),
                               static_cast<uint8_t>(i >> 7), 0, 0});
    burst.insert(burst.end(), asdu.begin(), asdu.end());
  }
  testing_support::Iec104_Recording arrived;
  arrived.Replay(burst);
  link->Read_From(&arrived);
  link->Check_104_Receive();
  link->Read_From(nullptr);
  EXPECT_EQ(link->State().V_R, Burst);
  std::vector<uint16_t> acknowledged;
  ASSERT_TRUE(Eventually([&] {
    acknowledged.clear();
    for (const Bytes& a : Apdus(from))
      if (Is_S(a)) acknowledged.push_back(N_R(a));
    return acknowledged.size() >= Burst / 8;
  }));
  for (size_t i = 0; i < acknowledged.size(); ++i) EXPECT_EQ(acknowledged[i], 8 * (i + 1));
  EXPECT_EQ(link->State().Ack_V_R, Burst);
}

// Bytes that start no APDU, and an APDU too short to be one, are dropped;
// the link finds the next APDU and goes on.
TEST_F(Iec104LinkTest, GarbledBytesAreDroppedAndTheLinkResynchronises) {
  Start_Data_Transfer();
  station.Send_Raw({0x55, 0x68, 0x02, 0x00, 0x00, 0x68, 0x04, 0x83, 0x00, 0x00, 0x00});
  link->State().Phase = Iec104_Link_Phase::Testing;
  ASSERT_TRUE(Pass_Until([&] { return !Awaits_Test(link->State().Phase); }));
  EXPECT_NE(link->State().Phase, Iec104_Link_Phase::Closing);
  EXPECT_TRUE(station.Connected());
}

TEST_F(Iec104LinkTest, AnIFrameShorterThanAnAsduHeaderStoresNothing) {
  Start_Data_Transfer();
  station.Send_Raw({0x68, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01});
  ASSERT_TRUE(Pass_Until([&] { return link->State().V_R == 1; }));
  EXPECT_TRUE(Eventually([&] { return Log_Has("IEC ASDU header truncated"); })) << Log_Text();
  EXPECT_FALSE(Valid(sp));
}

TEST_F(Iec104LinkTest, AWrongSendSequenceNumberIsLoggedAndTheLinkCloses) {
  Start_Data_Transfer();
  station.Wrong_Send_Sequence_Next();
  station.Change_Point(100, 1);
  ASSERT_TRUE(Pass_Until([&] { return !station.Connected(); }));
  EXPECT_TRUE(Eventually([&] {
    return Log_Has("(channel 1): the station's I-frame has send sequence number ");
  })) << Log_Text();
  // What came with the wrong number is not stored.
  EXPECT_FALSE(Valid(sp));
}

TEST_F(Iec104LinkTest, APeerClosingInsideAnApduIsASocketError) {
  Start_Data_Transfer();
  station.Send_Raw({0x68, 0x0E, 0x00, 0x00});
  std::this_thread::sleep_for(20ms);
  station.Close_Connection();
  ASSERT_TRUE(Pass_Until([&] { return !link->Connected(); }));
  EXPECT_EQ(Channels[1].Started_104.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Link_Down);
  EXPECT_TRUE(Eventually([&] { return Log_Has("(channel 1) lost inside a frame: ") || Log_Has("(channel 1) lost between frames: "); }))
      << Log_Text();
}

// The ASDU the request builder left for the link goes out as an I-frame:
// an APCI in front of it.
TEST_F(Iec104LinkTest, AnInterrogationGoesOutAsThisIFrame) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  Send_Interrogation();
  ASSERT_TRUE(Eventually([&] { return !Apdus(from).empty(); }));
  EXPECT_EQ(Apdus(from)[0], (Bytes{0x68, 0x0E, 0x00, 0x00, 0x00, 0x00,  // N(S) 0, N(R) 0
                                   0x64, 0x01, 0x06, 0x00, 0x01, 0x00,  // type 100, cause 6, originator 0, CA 1
                                   0x00, 0x00, 0x00, 0x14}));            // IOA 0, QOI 20
  EXPECT_EQ(link->State().V_S, 1);
}

// What the master builds for a balanced line's link layer (an
// acknowledgement, a fixed frame) is nothing an IEC 104 link carries: no
// I-frame goes out, and the next request is the next I-frame.
TEST_F(Iec104LinkTest, ALinkLayerFrameSendsNoIFrame) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  for (const Bytes& frame : {Bytes{0xE5}, Bytes{0x10, 0x00, 0x01, 0x01, 0x16}})
    link->Send(frame, 1);
  Send_Interrogation();
  ASSERT_TRUE(Eventually([&] { return link->State().V_S == 1 && !Apdus(from).empty(); }));
  std::vector<Bytes> i_frames;
  for (const Bytes& a : Apdus(from))
    if (Is_I(a)) i_frames.push_back(a);
  ASSERT_EQ(i_frames.size(), 1u);
  EXPECT_EQ(i_frames[0][6], 100);  // the interrogation, as N(S) 0
  EXPECT_EQ(i_frames[0][2], 0);
}

// The request was built and recorded as sent: a link idle past t3 tests
// itself and sends the request too, instead of dropping it.
TEST_F(Iec104LinkTest, AnInterrogationStillGoesOutWithTheLinkIdlePastT3) {
  Start_Data_Transfer();
  const size_t from = station.Received_Apdus().size();
  Idle_For(21s);
  Send_Interrogation();
  ASSERT_TRUE(Eventually([&] { return Apdus(from).size() >= 2; }));
  const auto sent = Apdus(from);
  EXPECT_TRUE(Is_U(sent[0], U_Testfr_Act));
  ASSERT_TRUE(Is_I(sent[1]));
  EXPECT_EQ(sent[1][6], 100);  // the interrogation
}

TEST_F(Iec104LinkTest, ADeclaredFailureFreesTheSocket) {
  Start_Data_Transfer();
  Settings.allowed_comm_err = 3;
  Iec_Master_State state;
  state.Reset();
  for (int i = 0; i < 3; ++i) Check_Channel_Failure(*thread, state);
  EXPECT_TRUE(link->Connected());  // the allowance of a 104 station: one more
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  EXPECT_FALSE(link->Connected());
  EXPECT_TRUE(Eventually([&] { return !station.Connected(); }));
}

// The station does not confirm the start: after 5,000 receive checks the
// link asks again.
TEST_F(Iec104LinkTest, AnUnconfirmedStartdtIsSentAgainAfter5000Checks) {
  station.Set_Silent(true);
  Open();
  ASSERT_TRUE(Eventually([&] { return station.Connected(); }));
  Pass();
  ASSERT_TRUE(Awaits_Start(link->State().Phase));
  auto startdts = [&] {
    int n = 0;
    for (const Bytes& a : station.Received_Apdus()) n += Is_U(a, U_Startdt_Act);
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return startdts() == 1; }));
  testing_support::Iec104_Recording nothing;  // the checks find nothing to read
  link->Read_From(&nothing);
  for (int k = 0; k < 5000; ++k) link->Check_104_Receive();
  EXPECT_TRUE(Awaits_Start(link->State().Phase));
  link->Check_104_Receive();
  EXPECT_FALSE(Awaits_Start(link->State().Phase));
  link->Read_From(nullptr);
  Pass();
  EXPECT_TRUE(Eventually([&] { return startdts() == 2; }));
}

// A link whose receive checks come fast runs out of checks before t1: the
// start asked again must not leave the stations that waited for it
// unmarked, as if the wait had begun anew. Said once in the log.
TEST_F(Iec104LinkTest, AStartGivenUpBeforeT1StillLeavesTheWaitingControllersLinkDown) {
  station.Set_Silent(true);
  Open();
  Channels[1].Controllers[1].State = State_Connecting;  // as the reconnection leaves it
  ASSERT_TRUE(Pass_Until([&] { return Awaits_Start(link->State().Phase); }));
  testing_support::Iec104_Recording nothing;
  link->Read_From(&nothing);
  for (int k = 0; k < 5000; ++k) link->Check_104_Receive();
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Connecting) << "neither limit reached";
  link->Check_104_Receive();
  EXPECT_FALSE(Awaits_Start(link->State().Phase));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Link_Down);
  link->Read_From(nullptr);
  EXPECT_TRUE(Eventually([&] { return Log_Has("does not confirm the start of data transfer"); })) << Log_Text();
}

// A member of a redundancy group that handed its work over while its
// data transfer still ran stops it in order, STOPDT first, so that the
// station does not feed it beside the partner; one that never started
// keeps its connection as a waiting member does.
TEST_F(Iec104LinkTest, AMemberThatStopsWorkingEndsItsDataTransferInOrder) {
  Open();
  ASSERT_TRUE(Eventually([&] { return station.Connected(); }));
  link->Stop_Working();  // not started yet: nothing to end
  EXPECT_NE(link->State().Phase, Iec104_Link_Phase::Closing);
  ASSERT_TRUE(Pass_Until([] { return Channels[1].Started_104.load() != 0; }));
  const size_t from = station.Received_Apdus().size();
  link->Stop_Working();
  Pass();
  ASSERT_TRUE(Eventually([&] { return !Apdus(from).empty(); }));
  EXPECT_TRUE(Is_U(Apdus(from).front(), U_Stopdt_Act));
  EXPECT_TRUE(Eventually([&] { return !station.Connected(); }));
}

struct Failed_Connect_Case {
  const char* Name;
  const char* Phone;
  const char* Log_Text;
};

void PrintTo(const Failed_Connect_Case& c, std::ostream* os) { *os << c.Name; }

class Iec104FailedConnect : public Iec104LinkTest, public ::testing::WithParamInterface<Failed_Connect_Case> {};

// A connection that does not come marks the channel and its controllers
// that were answering or not yet in contact: the link is down.
TEST_P(Iec104FailedConnect, MarksTheLinkDown) {
  Settings.log_level = 2;
  station.Refuse_Connections(true);
  Channels[1].Phone = GetParam().Phone;
  Open();
  EXPECT_FALSE(link->Connected());
  EXPECT_EQ(thread->Port_Open, 0);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Link_Down);
  EXPECT_TRUE(Eventually([&] { return Log_Has(GetParam().Log_Text); })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(1), 2);  // the controller's status object shows it
}

INSTANTIATE_TEST_SUITE_P(Table, Iec104FailedConnect,
                         ::testing::Values(Failed_Connect_Case{"refused", "127.0.0.1", " (channel 1) failed: Connection refused"},
                                           Failed_Connect_Case{"refused_in_words", "127.0.0.1",
                                                               " (channel 1) failed: Connection refused\r\n"},
                                           Failed_Connect_Case{"phone_not_dotted", "station-7",
                                                               "IEC 104 station address cannot be called: "}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec104LinkTest, PortZeroConnectsToPort2404) {
  // Only this test binds the standard port; it is skipped where another
  // program holds it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(2404);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    GTEST_SKIP() << "port 2404 is in use here";
  }
  Channels[1].Port = 0;
  Open();
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_TRUE(link->Connected());
  threads.clear();
  ::close(fd);
}

// Two members of a group that connect at the same moment: exactly one of
// them works, whichever comes first.
TEST_F(Iec104LinkTest, SimultaneousConnectsOfAGroupLeaveExactlyOneWorking) {
  testing_support::Scripted_Iec104_Station second;
  second.Start();
  Setup_Channel(2, TChannelProtocol::Iec_Tcp_Ip, second.Port(), 104);
  Channels[1].Partner = Channels[2].Partner = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Channels[1].Standby = 0;  // as the loader leaves them
    Channels[2].Standby = 1;
    comm_IEC_acq& a = Idle_Thread(1);
    comm_IEC_acq& b = Idle_Thread(2);
    a.Open_Port();  // creates the links (and connects once)
    b.Open_Port();
    std::atomic<int> ready{0};
    auto connect = [&ready](comm_IEC_acq& t) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      Link_Of(t)->Connect_104();
    };
    std::thread ta(connect, std::ref(a)), tb(connect, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ((Channels[1].Standby.load() == 0) + (Channels[2].Standby.load() == 0), 1);
    threads.clear();
  }
}

}  // namespace
}  // namespace conc
