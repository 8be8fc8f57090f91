#include "concentrator/channels/serial_transport.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "concentrator/settings/log_files.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<uint8_t> Link_Status_5 = {0x10, 0x49, 0x05, 0x4E, 0x16};

struct Interval_Case {
  uint8_t Baud_Index;
  uint8_t Parity;
  uint8_t Data_Bits;
  bool Modem;
  uint32_t Read_Interval;
  const char* Name;
};

class ReadIntervalTest : public ::testing::TestWithParam<Interval_Case> {};

// The pause allowed between received bytes covers the UART's hand-overs
// (12 characters) where the speed table allows less; elsewhere the table
// stands.
TEST_P(ReadIntervalTest, CoversTheUartsHandOversAndOtherwiseKeepsTheTable) {
  const Interval_Case& c = GetParam();
  platform::Serial_Settings settings;
  platform::Serial_Timeouts timeouts;
  EXPECT_TRUE(Serial_Settings_For(c.Baud_Index, c.Parity, c.Data_Bits, c.Modem, settings, timeouts));
  EXPECT_EQ(timeouts.Read_Interval, c.Read_Interval);
  const TTimeoutTable& table = c.Modem ? Modem_Timeouts_Table : Comm_Timeouts_Table;
  EXPECT_EQ(timeouts.Read_Total_Constant, table.Read_Total_Constant[c.Baud_Index]);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ReadIntervalTest,
    ::testing::Values(Interval_Case{1, 0, 8, false, 1091, "At110"}, Interval_Case{4, 0, 8, false, 200, "At600"},
                      Interval_Case{4, 2, 8, false, 220, "At600Even"}, Interval_Case{5, 0, 8, false, 100, "At1200"},
                      Interval_Case{5, 2, 8, false, 110, "At1200Even"}, Interval_Case{5, 2, 7, false, 100, "At1200SevenBitsEven"},
                      Interval_Case{6, 0, 8, false, 50, "At2400"}, Interval_Case{6, 1, 8, false, 55, "At2400Odd"},
                      Interval_Case{7, 2, 8, false, 100, "At4800"}, Interval_Case{8, 0, 8, false, 100, "At9600"},
                      Interval_Case{12, 2, 8, false, 100, "At115200"}, Interval_Case{5, 2, 8, true, 200, "ModemAt1200"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SerialSettingsFor, AnUnknownSpeedKeepsThePortsSpeedWithTheSlowestTimeOuts) {
  platform::Serial_Settings settings;
  platform::Serial_Timeouts timeouts;
  EXPECT_FALSE(Serial_Settings_For(0, 2, 8, false, settings, timeouts));
  EXPECT_EQ(settings.Baud_Rate, 0u);
  EXPECT_EQ(settings.Parity_Mode, platform::Parity::Even);
  EXPECT_EQ(timeouts.Read_Interval, Comm_Timeouts_Table.Read_Interval[1]);
  EXPECT_EQ(timeouts.Read_Total_Multiplier, Comm_Timeouts_Table.Read_Total_Multiplier[1]);
  EXPECT_EQ(timeouts.Read_Total_Constant, Comm_Timeouts_Table.Read_Total_Constant[1]);
  EXPECT_EQ(timeouts.Write_Total_Constant, Comm_Timeouts_Table.Write_Total_Constant[1]);
}

TEST_F(ChannelThreadTest, OpenPortGreetsTheLineWithStartAndResetsTheChannel) {
  Test_Thread& t = Make();
  t.Open_Port();
  EXPECT_EQ(pty.Read_Text(6), "Start ");
  EXPECT_EQ(t.Port_Open, 1);
  EXPECT_EQ(t.Current_Controller, 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Not_Yet_In_Contact);
  EXPECT_EQ(t.Slots[2].Link_Addr_Bytes[0], 6);
}

TEST_F(ChannelThreadTest, SendsAFrameAndReceivesTheAnswer) {
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  EXPECT_EQ(pty.Read(5), Link_Status_5);
  EXPECT_EQ(Channels[1].Controllers[1].Sent_Count.load(), 1.0f);
  pty.Write(std::vector<uint8_t>{0x10, 0x0B, 0x05, 0x10, 0x16});
  std::array<uint8_t, 5> in{};
  const Receive_Result r = t.Receive_Frame(in, 1);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Received, 5u);
  EXPECT_EQ(in[1], 0x0B);
}

TEST_F(ChannelThreadTest, ReceiveOfASilentLineEndsAfterTheTotalTimeOuts) {
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  std::array<uint8_t, 10> in{};
  const auto t0 = Clock::now();
  const Receive_Result r = t.Receive_Frame(in, 1);
  const auto took = Clock::now() - t0;
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Received, 0u);
  // Two reads, each 1 ms x 10 + 100 ms.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s);
}

// The first read ends at the interval time-out with what came; a second
// read fetches the rest of the count.
TEST_F(ChannelThreadTest, ReceiveReadsTheRestAfterAnIntervalTimeOut) {
  Comm_Timeouts_Table.Read_Total_Constant[8] = 3000;
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  pty.Write(std::vector<uint8_t>{0x68, 0x09});
  std::jthread rest([&] {
    std::this_thread::sleep_for(150ms);
    pty.Write(std::vector<uint8_t>{0x09, 0x68, 0x08});
  });
  std::array<uint8_t, 5> in{};
  const Receive_Result r = t.Receive_Frame(in, 1);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Received, 5u);
  EXPECT_EQ(in[4], 0x08);
}

TEST_F(ChannelThreadTest, ReceiveOfAPartialAnswerEndsAfterTheSecondReadsTotal) {
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  pty.Write(std::vector<uint8_t>{0x68, 0x09});
  std::array<uint8_t, 10> in{};
  const auto t0 = Clock::now();
  const Receive_Result r = t.Receive_Frame(in, 1);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Received, 2u);
  // 20 ms interval after the two bytes, then 1 ms x 8 + 100 ms for the rest.
  EXPECT_GE(Clock::now() - t0, 100ms);
  EXPECT_LT(Clock::now() - t0, 3s);
}

// A clean exchange changes the frame counter, so the counters file is
// written again and the count survives a restart.
TEST_F(ChannelThreadTest, ASentFrameMarksTheCountersForSaving) {
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  Counters_Changed = 0;
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  EXPECT_EQ(Counters_Changed.load(), 1);
}

// The answer window opens when the request has left the line: a frame as
// long as a parameter transfer takes 260 ms at 9600 bit/s, longer than the
// whole receive time-out of a short answer.
TEST_F(ChannelThreadTest, TheReceiveTimeOutsStartWhenTheFrameHasBeenSent) {
  platform::Fake_Serial_Port& port = Use_Fake_Port();
  Test_Thread& t = Make();
  t.Open_Port();
  const std::vector<uint8_t> long_frame(250, 0x55);
  port.Answer_Next_Frame({0xE5}, 10ms);
  ASSERT_TRUE(t.Send_Frame(long_frame, 1));
  std::array<uint8_t, 1> in{};
  const Receive_Result r = t.Receive_Frame(in, 1);
  ASSERT_FALSE(port.Read_Starts().empty());
  EXPECT_GE(port.Read_Starts().front(), port.Last_Bit_Out());
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(in[0], 0xE5);
}

// A controller that the failure supervision declared failed is still shown
// failed when its thread starts again; only the others are shown OK.
TEST_F(ChannelThreadTest, AFailedControllerStaysShownFailedWhenItsThreadStartsAgain) {
  Channels[1].Controllers[2].State = State_Failed;
  Test_Thread& t = Make();
  t.Open_Port();  // what a thread start runs first
  EXPECT_TRUE(marks.Has('C', 40, 11));
  EXPECT_TRUE(marks.Has('O', 101, 0));
  EXPECT_FALSE(marks.Has('C', 40, 12));
  EXPECT_FALSE(marks.Has('O', 102, 0));
}

struct Slow_Line_Case {
  uint8_t Baud_Index;
  uint8_t Parity;
  const char* Name;
};

class SlowLineAnswerTest : public ChannelThreadTest, public ::testing::WithParamInterface<Slow_Line_Case> {};

// A 16550 UART hands received bytes over eight at a time; at 1200 and 2400
// bit/s the pause between two hand-overs is longer than the inter-byte
// limit of the speed table, and it must not cut the answer.
TEST_P(SlowLineAnswerTest, AnAnswerHandedOverInBurstsOfEightIsReadWhole) {
  Channels[1].Baud_Index = GetParam().Baud_Index;
  Channels[1].Parity = GetParam().Parity;
  platform::Fake_Serial_Port& port = Use_Fake_Port();
  Test_Thread& t = Make();
  t.Open_Port();
  std::vector<uint8_t> answer(30);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0x40 + i);
  port.Answer_Next_Frame(answer, 20ms, 8);
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  std::array<uint8_t, 30> in{};
  const Receive_Result r = t.Receive_Frame(in, 1);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Received, 30u);
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.end()), answer);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SlowLineAnswerTest,
                         ::testing::Values(Slow_Line_Case{5, 0, "At1200NoParity"}, Slow_Line_Case{5, 2, "At1200Even"},
                                           Slow_Line_Case{6, 0, "At2400NoParity"}, Slow_Line_Case{6, 2, "At2400Even"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ChannelThreadTest, PortNumbersAbove100OpenNothing) {
  Channels[1].Port = 150;
  Test_Thread& t = Make();
  t.Open_Port();
  EXPECT_EQ(t.Port_Open, 0);
  EXPECT_TRUE(pty.Drain(30ms).empty());
}

TEST_F(ChannelThreadTest, NetworkChannelWithoutItsTransportStaysClosed) {
  Channels[1].Protocol = TChannelProtocol::Iec_Tcp_Ip;
  Test_Thread& t = Make();
  t.Open_Port();
  EXPECT_EQ(t.Port_Open, 0);
  EXPECT_FALSE(t.Send_Frame(Link_Status_5, 1));
  EXPECT_FALSE(t.Receive_Frame(std::span<uint8_t>(), 1).Ok);
}

struct Radio_Case {
  int16_t Version;
  bool Suffix;
};

class RadioSendTest : public ChannelThreadTest, public ::testing::WithParamInterface<Radio_Case> {};

TEST_P(RadioSendTest, KeysRtsAroundTheFrameAndAddsTheRadioSuffixExceptOn103Controllers) {
  Channels[1].Radio = 1;
  Channels[1].Controllers[1].Prot_Ver = GetParam().Version;
  lines->Cts_Follows_Rts(0ms);
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  std::vector<uint8_t> expected = Link_Status_5;
  if (GetParam().Suffix) expected.insert(expected.end(), {0xFF, 0xFF});
  EXPECT_EQ(pty.Read(expected.size()), expected);
  EXPECT_TRUE(pty.Drain(20ms).empty());
  const auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].On);
  EXPECT_FALSE(changes[1].On);
  EXPECT_FALSE(lines->Rts());
}

INSTANTIATE_TEST_SUITE_P(Versions, RadioSendTest,
                         ::testing::Values(Radio_Case{101, true}, Radio_Case{102, false}, Radio_Case{103, false},
                                           Radio_Case{11, true}),
                         [](const auto& info) { return "Version" + std::to_string(info.param.Version); });

class RadioLineTimingTest : public ChannelThreadTest, public ::testing::WithParamInterface<uint8_t> {};

// RTS keys the radio: it may drop only when the stop bit of the last byte
// has left the UART, not when the driver's queue is empty while the FIFO
// still sends.
TEST_P(RadioLineTimingTest, RtsStaysUpUntilTheLastBitIsOut) {
  Channels[1].Radio = 1;
  Channels[1].Baud_Index = GetParam();
  lines->Cts_Follows_Rts(0ms);
  platform::Fake_Serial_Port& port = Use_Fake_Port();
  wait_scale = 1.0;  // the wait for the transmitter is bounded in real rounds of 5 ms
  Test_Thread& t = Make();
  t.Open_Port();
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  std::vector<uint8_t> on_air = {'S', 't', 'a', 'r', 't', ' '};
  on_air.insert(on_air.end(), Link_Status_5.begin(), Link_Status_5.end());
  on_air.insert(on_air.end(), {0xFF, 0xFF});
  EXPECT_EQ(port.Written(), on_air);
  const auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[1].On);
  EXPECT_GE(changes[1].At, port.Last_Bit_Out());
}

INSTANTIATE_TEST_SUITE_P(Speeds, RadioLineTimingTest, ::testing::Values(5, 6, 8),
                         [](const auto& info) { return "At" + std::to_string(Baud_Table[info.param]); });

TEST_F(ChannelThreadTest, WithoutCtsTheFrameGoesOutAfter41Rounds) {
  Channels[1].Radio = 1;
  lines->Set_Cts(false);
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  EXPECT_EQ(pty.Read(7).size(), 7u);
  EXPECT_EQ(lines->Status_Reads(), 1 + 41);  // the status read before RTS, then 41 rounds
  EXPECT_FALSE(lines->Rts());
}

// A send waits for another thread's re-open; a re-open still running after
// the longest wait is taken to hang, and its gate is freed so that the next
// sends go at once. The owner coming back late gives back nothing that
// another thread has taken since.
TEST_F(ChannelThreadTest, SendWaitsForAnotherThreadsReopenThenTakesTheGateFromAnOwnerThatHangs) {
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  ASSERT_TRUE(Write_Pause.Try_Take(99));
  const auto t0 = Clock::now();
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  EXPECT_GE(Clock::now() - t0, 31 * 15ms - 10ms);  // 31 waits of 300 ms, scaled by 1/20
  EXPECT_EQ(pty.Read(5), Link_Status_5);
  EXPECT_FALSE(Write_Pause.Held());

  const auto t1 = Clock::now();
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  // The gate is free, so no wait comes; a busy machine can take a wait's
  // 15 ms for the send alone, and what must not come again is the longest.
  EXPECT_LT(Clock::now() - t1, 31 * 15ms - 10ms);
  EXPECT_EQ(pty.Read(5), Link_Status_5);

  ASSERT_TRUE(Write_Pause.Try_Take(98));
  Write_Pause.Give_Back(99);  // the hung owner's re-open ends at last
  EXPECT_EQ(Write_Pause.Owner(), 98);
  Write_Pause.Give_Back(98);
}

TEST_F(ChannelThreadTest, ReopenComesAfterTheConfiguredCountAndOnlyWhenEveryControllerFailed) {
  Settings.error_count_for_reinit = 2;
  Settings.delay_before_reinit = 100;
  Test_Thread& t = Make();
  t.Open_Port();
  EXPECT_EQ(pty.Read_Text(6), "Start ");
  Channels[1].Controllers[1].State = State_Failed;
  Channels[1].Controllers[2].State = State_Failed;
  EXPECT_FALSE(t.Reopen_Port());
  EXPECT_FALSE(t.Reopen_Port());
  EXPECT_TRUE(t.Reopen_Port());
  EXPECT_EQ(pty.Read_Text(6), "Start ");  // greeted again
  EXPECT_FALSE(Write_Pause.Held());
  EXPECT_EQ(t.Port_Open, 1);
  // States are kept through a re-open.
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  EXPECT_EQ(t.Reopen_Total, 3u);

  Channels[1].Controllers[2].State = State_In_Contact;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(t.Reopen_Port());
  EXPECT_FALSE(Write_Pause.Held());
}

TEST_F(ChannelThreadTest, NoReopenWhileAnotherThreadHoldsTheGateOrOnStandby) {
  Settings.error_count_for_reinit = 0;
  Channels[1].Controllers[1].State = State_Failed;
  Channels[1].Controllers[2].State = State_Failed;
  Test_Thread& t = Make();
  t.Open_Port();
  ASSERT_TRUE(Write_Pause.Try_Take(42));
  EXPECT_FALSE(t.Reopen_Port());
  EXPECT_EQ(Write_Pause.Owner(), 42);
  Write_Pause.Give_Back(42);
  Is_Active = 0;
  EXPECT_FALSE(t.Reopen_Port());
  Is_Active = 1;
}

TEST_F(ChannelThreadTest, ThePortOpensAgainAfterItDisappearedAndCameBack) {
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  t.Close_Port();
  EXPECT_EQ(t.Port_Open, 0);
  EXPECT_FALSE(t.Send_Frame(Link_Status_5, 1));
  t.Open_Port();
  EXPECT_EQ(pty.Read_Text(6), "Start ");
  EXPECT_TRUE(t.Send_Frame(Link_Status_5, 1));
}

TEST_F(ChannelThreadTest, AReopenedPortCountsTheFramesOfEveryLinkFromTheStart) {
  Is_Active = 1;
  Settings.error_count_for_reinit = 0;
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  for (uint8_t k = 1; k <= 2; ++k) {
    t.Slots[k].Fcb = 1;
    Channels[1].Controllers[k].State = State_Failed;
  }
  ASSERT_TRUE(t.Reopen_Port());
  EXPECT_EQ(pty.Read_Text(6), "Start ");
  EXPECT_EQ(t.Slots[1].Fcb, 0);
  EXPECT_EQ(t.Slots[2].Fcb, 0);
}

TEST_F(ChannelThreadTest, InitChannelSetsTheLinkTestCountdownAndClearsStatusUnlessKept) {
  Test_Thread& t = Make();
  struct Case {
    int32_t Interval;
    uint32_t Countdown;
  };
  for (const Case c : {Case{0, 10}, Case{5, 302}, Case{60, 3602}, Case{90, 90}, Case{-16, 10}}) {
    Channels[1].GI_Interval = c.Interval;
    t.Init_Channel(true);
    EXPECT_EQ(Channels[1].Check_Countdown.load(), c.Countdown) << c.Interval;
  }
  EXPECT_TRUE(marks.Marks().empty());  // kept
  Channels[1].Controllers[2].State = State_Failed;
  t.Init_Channel(false);
  EXPECT_TRUE(marks.Has('C', 40, 11));
  EXPECT_TRUE(marks.Has('O', 101, 0));
  EXPECT_TRUE(marks.Has('O', 900, 0));
  EXPECT_EQ(Channels[1].Controllers[2].State.load(), State_Not_Yet_In_Contact);
}

TEST_F(ChannelThreadTest, InitChannelMakesEveryControllerDueAtOnce) {
  Channels[1].Poll_Interval = 200'000;
  Poll_Tick = 100'000;
  Test_Thread& t = Make();
  t.Init_Channel(true);
  EXPECT_EQ(Poll_Tick.load(), 200'001u);
  EXPECT_TRUE(t.Is_Poll_Due(1));
}

TEST_F(ChannelThreadTest, TraceLinesOnlyForControllersMarkedLLL) {
  Channels[1].Controllers[1].Comment = "LLL";
  Channels[1].Controllers[2].Comment = "lll";
  CommTraceControls trace;
  trace.Start();
  Test_Thread& t = Make();
  t.Open_Port();
  pty.Read(6);
  ASSERT_TRUE(t.Send_Frame(Link_Status_5, 1));
  ASSERT_TRUE(t.Send_Frame(std::vector<uint8_t>{0x10, 0x49, 0x06, 0x4F, 0x16}, 2));
  trace.Stop();
  const std::string text = dir_.Read("Comm_log.txt");
  EXPECT_NE(text.find(" -> 10 49 05 4E 16 \r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("10 49 06"), std::string::npos);
}

// ------------------------------------------------------- Courier lines

class CourierLineTest : public ChannelThreadTest {
 protected:
  // A Courier thread on channel 1 with its port open; `waits` sees the
  // pauses from then on.
  void Open_Courier_Line(Wait_Log& waits) {
    Channel_Thread_Services s = Services();
    waits.Attach(s);
    thread = std::make_unique<Test_Thread>(Thread_Class::comm_COUR_acq, 1, 0, s);
    thread->Open_Port();
    waits.Clear();
  }
};

// The Courier master takes its line without a greeting, in one open, and
// keys RTS itself: RTS is down once the line is set up.
TEST_F(ChannelThreadTest, ACourierLineOpensWithoutGreetingAndWithRtsDown) {
  Test_Thread& t = Make(Thread_Class::comm_COUR_acq);
  t.Open_Port();
  EXPECT_EQ(t.Port_Open, 1);
  EXPECT_TRUE(pty.Drain(30ms).empty());
  const auto changes = lines->Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().Line, 'R');
  EXPECT_FALSE(changes.back().On);
}

// A Courier port that cannot be opened is tried once and marks nothing:
// the failed exchanges of its controllers show the failure, and the
// re-open of the failure supervision tries again.
TEST_F(ChannelThreadTest, ACourierPortThatCannotBeOpenedIsTriedOnceAndMarksNothing) {
  platform::Map_Serial_Port(7, (dir_ / "no-such-tty").string());
  std::atomic<int> attempts{0};
  Channel_Thread_Services s = Services();
  s.Open_Line = [&attempts](const std::string& path, platform::Open_Mode mode) {
    ++attempts;
    return platform::Open_Serial_Line(path, mode);
  };
  thread = std::make_unique<Test_Thread>(Thread_Class::comm_COUR_acq, 1, 0, s);
  thread->Open_Port();
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_EQ(thread->Port_Open, 0);
  EXPECT_TRUE(marks.Marks().empty());
  EXPECT_FALSE(thread->Send_Frame(Link_Status_5, 1));
}

// A COM device that is not there is said whatever the log level, with its
// path and the system's error, once until it opens again, and then once
// more.
TEST_F(ChannelThreadTest, APortThatCannotBeOpenedIsSaidOnceAndAgainWhenItOpens) {
  const std::string missing = (dir_ / "ttyUSB9").string();
  platform::Map_Serial_Port(7, missing);
  thread = std::make_unique<Test_Thread>(Thread_Class::comm_COUR_acq, 1, 0, Services());
  ::testing::internal::CaptureStderr();
  thread->Open_Port();
  thread->Open_Port();
  platform::Map_Serial_Port(7, pty.Slave_Path());
  thread->Open_Port();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string failed = "Channel 1: COM port 7 (" + missing + ") cannot be opened: No such file or directory";
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << log;
  EXPECT_NE(log.find(failed), std::string::npos) << log;
  EXPECT_NE(err.find(failed), std::string::npos) << err;
  EXPECT_NE(log.find("Channel 1: COM port 7 (" + pty.Slave_Path() + ") opened again"), std::string::npos) << log;
  EXPECT_EQ(thread->Port_Open, 1);
}

// On a Courier radio line the channel's Delay is no pre-send wait; CTS is
// looked at 101 times 2 ms apart, every frame gets the suffix, and what
// the receiver holds once RTS dropped (the radio's echo) is no answer.
TEST_F(CourierLineTest, ACourierRadioSendPollsCtsEvery2msAddsTheSuffixAndEmptiesTheReceiver) {
  Channels[1].Radio = 1;
  Channels[1].Delay = 40;
  Channels[1].Controllers[1].Prot_Ver = 103;
  lines->Set_Cts(false);
  Wait_Log waits;
  Open_Courier_Line(waits);
  pty.Write(std::vector<uint8_t>{0x55});
  ASSERT_TRUE(thread->Send_Frame(Link_Status_5, 1));
  std::array<uint8_t, 1> in{};
  EXPECT_FALSE(thread->Receive_Frame(in, 1).Ok);
  std::vector<uint8_t> expected = Link_Status_5;
  expected.insert(expected.end(), {0xFF, 0xFF});
  EXPECT_EQ(pty.Read(expected.size()), expected);
  EXPECT_EQ(lines->Status_Reads(), 1 + 101);
  EXPECT_EQ(waits.Count(2ms), 101);
  EXPECT_EQ(waits.Count(40ms), 0);
  EXPECT_FALSE(lines->Rts());
}

// After a Courier radio send the transmitter is watched every 10 ms; RTS
// drops when the last bit is out, without a tail. What is checked is what
// the thread waits for, never how late it woke: a loaded machine cannot
// change the outcome.
TEST_F(CourierLineTest, ACourierRadioSendWatchesTheTransmitterEvery10ms) {
  Channels[1].Radio = 1;
  Channels[1].Baud_Index = 4;  // 600 baud: the frame takes about 117 ms, well inside the 200 ms watched
  // The write hands the frame to the UART and comes back long before it is out.
  Comm_Timeouts_Table.Write_Total_Multiplier[4] = 0;
  Comm_Timeouts_Table.Write_Total_Constant[4] = 1;
  lines->Cts_Follows_Rts(0ms);
  platform::Fake_Serial_Port& port = Use_Fake_Port();
  wait_scale = 1.0;
  Wait_Log waits;
  Open_Courier_Line(waits);
  ASSERT_TRUE(thread->Send_Frame(Link_Status_5, 1));
  const auto changes = lines->Changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_FALSE(changes.back().On);
  EXPECT_GE(changes.back().At, port.Last_Bit_Out());
  // Besides the CTS look (2 ms) only the transmitter's watch (10 ms): no
  // tail and no settling pause before or after RTS drops.
  const auto pauses = waits.All();
  EXPECT_GE(waits.Count(10ms), 1);
  EXPECT_EQ(waits.Count(10ms) + waits.Count(2ms), static_cast<long>(pauses.size()));
}

}  // namespace
}  // namespace conc
