// The dial-out thread against a scripted Hayes modem (echo off) on a
// pseudo-terminal, with fake modem lines for DTR and the carrier: the dial
// command byte for byte, the report of a call, the refusals, the hang-up
// of a call left up, and the drains on a line that never falls silent.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "board_fixture.h"
#include "concentrator/field_protocols/dial_out.h"
#include "support/scripted_hayes_modem.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

// Row 1 reports calls unless a row's Phone is the number dialled.
constexpr uint8_t Row1_Sarvo_Address = 9;
constexpr uint8_t Row1_Point = 31;
constexpr int32_t Row1_Object = 810;
constexpr uint8_t Row3_Sarvo_Address = 11;
constexpr uint8_t Row3_Point = 33;
constexpr int32_t Row3_Object = 830;

class DialOutTest : public BoardLineTest {
 protected:
  void SetUp() override {
    BoardLineTest::SetUp();
    TChannelRec& row1 = Channels[1];
    row1.Number = 1;
    row1.Sarvo_Address = Row1_Sarvo_Address;
    row1.Connected_Point = Row1_Point;
    row1.Connected_Object = Row1_Object;
    TChannelRec& row3 = Channels[3];
    row3.Number = 3;
    row3.Phone = "5550303";
    row3.Sarvo_Address = Row3_Sarvo_Address;
    row3.Connected_Point = Row3_Point;
    row3.Connected_Object = Row3_Object;
  }
  void Stop_Thread() override {
    thread.reset();
    modem.reset();
  }
  void Start() {
    modem->Start();
    thread = std::make_unique<Comm_D_Out>(Services());
    thread->Start();
  }
  // The line's DTR as the modem sees it.
  std::vector<bool> Dtr_Changes() const {
    std::vector<bool> out;
    for (const auto& c : lines->Changes())
      if (c.Line == 'D') out.push_back(c.On);
    return out;
  }
  std::string Received() const {
    const auto bytes = modem->Received();
    return std::string(bytes.begin(), bytes.end());
  }
  // The call has ended: DTR dropped after it was raised.
  bool Call_Ended() const {
    const auto d = Dtr_Changes();
    return d.size() >= 2 && !d.back() && Dial_Out_Port.Call_In_Progress.load() == 0;
  }

  std::unique_ptr<testing_support::Scripted_Hayes_Modem> modem =
      std::make_unique<testing_support::Scripted_Hayes_Modem>(pty.Master_Fd(), [this] { return lines->Dtr(); });
  std::unique_ptr<Comm_D_Out> thread;
};

struct Call_Case {
  const char* Name;
  const char* Number;
  uint8_t Sarvo_Address;
  uint8_t Point;
  int32_t Object;
};

class DialOutCall : public DialOutTest, public ::testing::WithParamInterface<Call_Case> {};

// "ATD", the number, CR LF: 12 bytes for seven digits. The modem's answer
// after a while ends the call: reported (with a Sarvo event) on the row
// whose Phone is the number, else on row 1, and DTR drops.
TEST_P(DialOutCall, SendsTheDialCommandAndReportsTheAnsweredCall) {
  const Call_Case& c = GetParam();
  modem->Answer_Dial("NO CARRIER", 100ms);
  Start();
  Dial_Out_Numbers.Put(1, c.Number);
  ASSERT_TRUE(Eventually([&] { return Call_Ended(); }));
  EXPECT_EQ(Received(), "ATD" + std::string(c.Number) + "\r\n");
  ASSERT_EQ(modem->Commands().size(), 1u);
  EXPECT_EQ(Dtr_Changes(), (std::vector<bool>{true, false}));
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), "");
  const auto marks_seen = marks.Marks();
  ASSERT_EQ(marks_seen.size(), 2u);
  EXPECT_EQ(marks_seen[0].Kind, 'S');
  EXPECT_EQ(marks_seen[0].A, c.Sarvo_Address);
  EXPECT_EQ(marks_seen[0].B, c.Point);
  EXPECT_TRUE(marks_seen[0].Log);
  EXPECT_TRUE(marks.Has('O', c.Object, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DialOutCall,
    ::testing::Values(Call_Case{"seven_digits_on_row_1", "1234567", Row1_Sarvo_Address, Row1_Point, Row1_Object},
                      Call_Case{"a_channels_phone_on_its_row", "5550303", Row3_Sarvo_Address, Row3_Point,
                                Row3_Object}),
    [](const auto& info) { return std::string(info.param.Name); });

// The request is taken while DTR is up and the call is under way; a number
// put meanwhile waits for the next call.
TEST_F(DialOutTest, ANumberPutDuringACallIsCalledNext) {
  modem->Answer_Dial("BUSY", 200ms);
  Start();
  Dial_Out_Numbers.Put(1, "1111");
  ASSERT_TRUE(Eventually([&] { return modem->Commands().size() == 1; }));
  EXPECT_EQ(Dial_Out_Port.Call_In_Progress.load(), 1);
  Dial_Out_Numbers.Put(1, "2222");
  ASSERT_TRUE(Eventually([&] { return modem->Commands().size() == 2 && Call_Ended(); }));
  EXPECT_EQ(modem->Commands()[1].Text, "ATD2222");
}

// A modem that never answers: 751 steps of 100 ms (scaled here), then the
// call is logged, not reported, and DTR drops.
TEST_F(DialOutTest, ASilentModemIsLoggedAndNotReported) {
  wait_scale = 0.002;
  // Each step's read waits its own line time-out: kept short here too.
  Comm_Timeouts_Table.Read_Total_Constant[8] = 1;
  modem->Answer_Dial(std::nullopt, 0ms);
  Start();
  ASSERT_TRUE(Eventually([&] { return waits.Count(500ms) >= 1; })) << "the line is open and idle";
  waits.Clear();
  Dial_Out_Numbers.Put(1, "1234567");
  ASSERT_TRUE(Eventually([&] { return Call_Ended(); }));
  EXPECT_EQ(waits.Count(100ms), Dial_Answer_Steps);
  EXPECT_TRUE(marks.Marks().empty());
  ASSERT_TRUE(Eventually([&] { return Log_Text().find("Dial-out modem gave no answer") != std::string::npos; }));
  EXPECT_NE(Log_Text().find("1234567"), std::string::npos);
}

// Numbers longer than a dial text can carry, or holding anything a modem
// would read as a command, are refused: nothing is sent, nothing reported.
TEST_F(DialOutTest, LongAndUnsafeNumbersAreNeverDialled) {
  Start();
  const std::string numbers[] = {"1234567890123456", "12345678901234567890", "123;H0", "12\r\nATZ", "5551234\x1B"};
  for (const std::string& number : numbers) EXPECT_FALSE(Dial_Out_Numbers.Put(1, number)) << number;
  ASSERT_TRUE(Eventually([&] { return waits.Count(500ms) >= 3; }));
  EXPECT_EQ(Received(), "");
  EXPECT_TRUE(Dtr_Changes().empty());
  EXPECT_TRUE(marks.Marks().empty());
}

// A carrier still up while idle (the far side left the call) is hung up
// by dropping DTR.
TEST_F(DialOutTest, ACarrierSeenWhileIdleIsHungUp) {
  Dial_Out_Port.Call_In_Progress = 1;  // as a call left it
  lines->Set_Dtr(true);
  lines->Set_Dcd(true);
  Start();
  ASSERT_TRUE(Eventually([&] { return !lines->Dtr(); }));
  EXPECT_TRUE(Eventually([&] { return Dial_Out_Port.Call_In_Progress.load() == 0; }));
  EXPECT_EQ(waits.Count(300ms), 1);
  EXPECT_EQ(Received(), "");
}

// Nothing to call: the line stays idle, looking every 500 ms.
TEST_F(DialOutTest, AnEmptyRequestKeepsTheLineIdle) {
  Start();
  ASSERT_TRUE(Eventually([&] { return waits.Count(500ms) >= 4; }));
  EXPECT_EQ(Received(), "");
  EXPECT_TRUE(Dtr_Changes().empty());
  EXPECT_EQ(Dial_Out_Port.Call_In_Progress.load(), 0);
  EXPECT_TRUE(marks.Marks().empty());
}

// A modem that never falls silent holds no drain for ever: the call still
// goes out, any byte counts as its answer, and a stop ends the thread at
// once.
TEST_F(DialOutTest, ALineThatNeverFallsSilentStillDialsAndStops) {
  modem->Chatter(true);
  Start();
  Dial_Out_Numbers.Put(1, "1234567");
  ASSERT_TRUE(Eventually([&] { return Call_Ended(); }, 20s));
  // The call ends with the first chattered byte, perhaps before the modem
  // has read its command: what it received is looked at, not what it obeyed.
  EXPECT_TRUE(Eventually([&] { return Received() == "ATD1234567\r\n"; })) << Received();
  EXPECT_TRUE(marks.Has('S', Row1_Sarvo_Address, Row1_Point));
  const auto asked = std::chrono::steady_clock::now();
  thread->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

TEST_F(DialOutTest, TheSupervisionByteIsClearedEveryRoundAndInUseAtTheEnd) {
  Start();
  Dial_Out_Port.Alive_Check = 1;
  EXPECT_TRUE(Eventually([] { return Dial_Out_Port.Alive_Check.load() == 0; }));
  thread->Stop();
  EXPECT_EQ(Dial_Out_Port.In_Use.load(), 0);
}

}  // namespace
}  // namespace conc
