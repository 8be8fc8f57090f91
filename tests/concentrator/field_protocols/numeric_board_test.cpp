// The numeric-board thread against scripted numeric display boards on a
// pseudo-terminal: values and their colours, the clock board, the on, off
// and brightness broadcasts, the tries and the boards' supervision.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "board_fixture.h"
#include "concentrator/field_protocols/boards.h"
#include "concentrator/image/object_record.h"
#include "scripted_boards.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::Display_Answer_Form;
using testing_support::Display_Frame_Seen;

// The head that starts each frame these tests compare whole: 0x07, nine characters and the board
// number as two raw digits, not ASCII ones. Board 12 gives 1 and 2, so a head is 12 bytes long and
// cannot carry a number above 99.
Bytes Head(uint8_t tens, uint8_t units) {
  return {0x07, 'V', 'O', 'V', 'A', 'Z', 'I', 'R', 'A', ' ', tens, units};
}
Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Drives a real Comm_Board_N against scripted boards on the pseudo-terminal. A test first sets
// Settings, `answering` and its objects, then calls Start(), and then raises commands or requests
// and waits for the frames the boards recorded.
class NumericBoardTest : public BoardLineTest {
 protected:
  void SetUp() override {
    BoardLineTest::SetUp();
    Comm_Timeouts_Table.Read_Total_Constant[8] = Board_Answer_Read_Ms;
    platform::Install_Clock(&clock);
    // Must follow Install_Clock, so that the local time is taken from the fake clock and not from
    // the machine's.
    Refresh_Local_Time();
    // Nothing pending at start unless a test asks for it.
    Num_Board_On_Request = 0;
    // The requests are globals, so one left up by an earlier test would put extra frames in front
    // of those a test counts.
    Num_Board_Brightness_Request = 0;
  }
  void TearDown() override {
    BoardLineTest::TearDown();
    // Removed after the base's teardown, which therefore still runs on the fake clock.
    platform::Install_Clock(nullptr);
  }
  // The thread goes first, so that it is no longer sending when the boards that record and answer
  // its frames are destroyed.
  void Stop_Thread() override {
    thread.reset();
    boards.reset();
  }
  // The boards, scripted before the thread starts.
  testing_support::Scripted_Numeric_Boards& Boards() {
    // Created on first use, so a test can script answers or callbacks before Start(); Start()
    // itself creates them for a test that scripts nothing.
    if (!boards) boards = std::make_unique<testing_support::Scripted_Numeric_Boards>(pty.Master_Fd());
    return *boards;
  }
  // Gives `form` to the boards listed in `answering`; a board left out of the list stays silent
  // unless the test scripts it itself. The boards run before the thread does, so its first frame
  // already finds them listening.
  void Start(Display_Answer_Form form = Display_Answer_Form::Short) {
    for (uint8_t b : answering) Boards().Set_Answer(b, form);
    Boards().Start();
    thread = std::make_unique<Comm_Board_N>(Services());
    thread->Start();
  }
  // Adds an analog object shown on `board` and returns its number, which Command() takes. The
  // tests call it before Start(), while no thread is reading the record it fills in.
  int32_t Display(int32_t id, uint16_t board, float value, bool valid = true) {
    const int32_t n = Add_Object(id, TObjectType::AI, board);
    Object_Record(n).Board_Value = value;
    Object_Record(n).Valid = valid ? 1 : 0;
    return n;
  }
  // Hides the base's Command, hence the qualified call: it adds the wakeup of the numeric boards'
  // thread.
  void Command(int32_t n, uint8_t state) { BoardLineTest::Command(n, state, Num_Board_Wakeup); }
  // Indexed by the board number itself, 1 to Board_Controller_Count; a clock board with a higher
  // number must not be looked up here.
  static TBoardPortRec::BoardController& Board(uint8_t b) { return Board_Ports[2].Controllers[b]; }
  // The keywords one board received, in order of arrival. Looking at one board at a time keeps a
  // test independent of how frames to different boards interleave.
  std::vector<std::string> Keywords_To(uint8_t board) const {
    std::vector<std::string> out;
    for (const auto& f : boards->Frames_To(board)) out.push_back(f.Keyword());
    return out;
  }

  // Tuesday 5.3.2024 09:05:30.000; the weekday stands before the day. It moves only when a test
  // advances it.
  platform::FakeClock clock{{2024, 3, 2, 5, 9, 5, 30, 0}};
  std::vector<uint8_t> answering{7};
  std::unique_ptr<testing_support::Scripted_Numeric_Boards> boards;
  std::unique_ptr<Comm_Board_N> thread;
};

// ------------------------------------------------------------------- values

TEST_F(NumericBoardTest, Board7Showing12Point5GetsTheTextThenTheColour) {
  // Keywords that carry data are padded to six characters: TEXT with two spaces before the six
  // characters shown, COL with three before the red, green and blue bytes. 12.5 is filled up with
  // zeros to "12.500", and state 1 is green.
  const int32_t n = Display(1, 7, 12.5f);
  Start();
  Command(n, 1);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  const auto frames = boards->Frames();
  EXPECT_EQ(frames[0].Bytes, Joined(Head(0, 7), {'T', 'E', 'X', 'T', ' ', ' ', '1', '2', '.', '5', '0', '0'}));
  EXPECT_EQ(frames[1].Bytes, Joined(Head(0, 7), {'C', 'O', 'L', ' ', ' ', ' ', 0x00, 0xFF, 0x00}));
  EXPECT_EQ(Board(7).Work_State.load(), State_In_Contact);
  EXPECT_EQ(Board_Command(n), 0);
}

// One value with its quality and state, and what the board must show for it. Text is compared over
// exactly six characters, not up to a terminator, because the text for an invalid value ends in a
// zero byte.
struct Shown_Case {
  const char* Name;
  float Value;
  bool Valid;
  uint8_t State;  // the board command the quality mapping wrote
  const char* Text;
  // Differs from State in one case: state 2 is recorded as 3 once it has been shown, and has the
  // colour of 3.
  uint8_t Last;   // the last board command afterwards
  uint32_t Colour;
};

class NumericBoardValues : public NumericBoardTest, public ::testing::WithParamInterface<Shown_Case> {};

// The text follows Valid and the colour follows the state, independently: an invalid value in
// state 1 shows dashes in green, while a valid one in state 0x13 still shows 12.500, in 0x00FFFF.
TEST_P(NumericBoardValues, ShowSixCharactersAndTheColourOfTheirState) {
  const Shown_Case& c = GetParam();
  const int32_t n = Display(1, 7, c.Value, c.Valid);
  Start();
  Command(n, c.State);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  const auto frames = boards->Frames();
  EXPECT_EQ(frames[0].Keyword(), "TEXT");
  EXPECT_EQ(frames[0].Text(), std::string(c.Text, 6));
  EXPECT_EQ(frames[1].Keyword(), "COL");
  EXPECT_EQ(frames[1].Colour(), c.Colour);
  EXPECT_EQ(Last_Board_Command(n), c.Last);
}

// Sign and point count among the six characters: -3.25 becomes "-3.250" and 9.87654 becomes
// "9.8765". The whole part of 123456.7 alone would fill all six, so it gets the error text, as do
// not-a-number and infinity.
INSTANTIATE_TEST_SUITE_P(
    Values, NumericBoardValues,
    ::testing::Values(Shown_Case{"too_many_digits", 123456.7f, true, 1, " E   E", 1, 0x00FF00},
                      Shown_Case{"five_digits", 9.87654f, true, 1, "9.8765", 1, 0x00FF00},
                      Shown_Case{"invalid", 12.5f, false, 1, "-----\0", 1, 0x00FF00},
                      Shown_Case{"alarm", 12.5f, true, 3, "12.500", 3, 0xFF0000},
                      Shown_Case{"critical", -3.25f, true, 5, "-3.250", 5, 0xFF00FF},
                      Shown_Case{"invalid_alarm", 12.5f, true, 0x13, "12.500", 0x13, 0x00FFFF},
                      Shown_Case{"not_a_number", std::nanf(""), true, 1, " E   E", 1, 0x00FF00},
                      Shown_Case{"infinite", HUGE_VALF, true, 2, " E   E", 3, 0xFF0000}),
    [](const auto& info) { return std::string(info.param.Name); });

// --------------------------------------------------------------- the clock

TEST_F(NumericBoardTest, TheClockBoardShowsTheTimeInTimeColourOnceAMinute) {
  Settings.time_brd_address = 12;
  answering = {12};
  Start();
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  auto frames = boards->Frames();
  EXPECT_EQ(frames[0].Bytes, Joined(Head(1, 2), {'T', 'E', 'X', 'T', ' ', ' ', '0', '9', '-', '0', '5', '.'}));
  EXPECT_EQ(frames[1].Bytes, Joined(Head(1, 2), {'C', 'O', 'L', ' ', ' ', ' ', 0x00, 0xD0, 0x20}));
  // The 200 ms are real time while the fake clock stands still, so a further frame here would mean
  // the time is sent more than once for the same minute.
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > 2; }, 200ms)) << "once a minute";
  // Takes the clock from 09:05:30 to 09:06:30; the new minute brings a second pair of TEXT and
  // COL, so the new text is frame 2.
  clock.Advance(60s);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 4; }));
  EXPECT_EQ(boards->Frames()[2].Text(), "09-06.");
  // Board 12's own entry follows the clock board; the record's row stays.
  EXPECT_EQ(Board(12).Work_State.load(), State_In_Contact);
  EXPECT_EQ(Board_Ports[2].Channel, Report_Row);
}

TEST_F(NumericBoardTest, AClockRetryAfterAnUnansweredColourResendsTheColourFrame) {
  Settings.time_brd_address = 12;
  answering = {};
  // The board answers TEXT but not COL, so the exchange fails halfway. The retry must repeat the
  // colour and not start again with the text.
  Boards().Set_Answer_For(12, "TEXT", Display_Answer_Form::Short);
  Start();
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 3; }));
  const auto frames = boards->Frames();
  EXPECT_EQ(frames[0].Keyword(), "TEXT");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(frames[i].Keyword(), "COL") << i;
    // 12 bytes of head, 6 of padded keyword and 3 of colour: a retry must send the whole frame
    // again.
    EXPECT_EQ(frames[i].Bytes.size(), 21u) << i;
    EXPECT_EQ(frames[i].Colour(), 0x00D020u) << i;
  }
}

// A clock board above 32 has no entry of its own: its answers change no
// board's state. It still takes the on, off and brightness commands.
TEST_F(NumericBoardTest, AClockBoardAbove32ChangesNoBoardEntryAndIsSwitchedOnToo) {
  Settings.time_brd_address = 40;
  answering = {40};
  Start();
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  // Raised only after the clock's two frames have arrived, which fixes the order TEXT, COL, ON
  // compared below.
  Num_Board_On_Request = 1;
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 3; }));
  EXPECT_EQ(Keywords_To(40), (std::vector<std::string>{"TEXT", "COL", "ON"}));
  for (uint8_t b = 1; b <= Board_Controller_Count; ++b) EXPECT_EQ(Board(b).Work_State.load(), 255) << int(b);
  EXPECT_EQ(Board_Ports[2].Channel, Report_Row);
}

// Clock and Brightness are the settings as configured; Clock_Board and Brightness_Sent are what
// the thread must make of them. Log is the line expected for a refused setting.
struct Setting_Case {
  const char* Name;
  uint16_t Clock;
  uint16_t Brightness;
  uint8_t Clock_Board;
  uint8_t Brightness_Sent;
  const char* Log;
};

class NumericBoardSettings : public NumericBoardTest, public ::testing::WithParamInterface<Setting_Case> {};

// A clock board beyond two digits and a brightness out of 1..99 are
// refused with a log line: no clock, brightness 50.
TEST_P(NumericBoardSettings, OutOfRangeAreRefusedWithALogLine) {
  const Setting_Case& c = GetParam();
  Settings.time_brd_address = c.Clock;
  Settings.num_brd_brightness = c.Brightness;
  // A broadcast goes to boards marked as used, so without this no board would receive the
  // brightness. With the on request down, BRIGH is the first frame board 7 gets.
  Board(7).Used = 1;
  Num_Board_Brightness_Request = 1;
  Start();
  ASSERT_TRUE(Eventually([&] { return !boards->Frames_To(7).empty(); }));
  EXPECT_EQ(thread->Clock_Board(), c.Clock_Board);
  const auto to_7 = boards->Frames_To(7);
  EXPECT_EQ(to_7[0].Keyword(), "BRIGH");
  EXPECT_EQ(to_7[0].Brightness(), c.Brightness_Sent);
  const std::string log = Log_Text();
  // A case that names a text must find it in the log; otherwise nothing about the numeric boards
  // may have been logged.
  if (*c.Log)
    EXPECT_NE(log.find(c.Log), std::string::npos) << log;
  else
    EXPECT_EQ(log.find("numeric"), std::string::npos) << log;
}

// Both ends are covered: 99 is still accepted as a brightness, while 0 and 150 are replaced by 50.
// Clock board 150 would need three digits where the head has two, so it becomes 0, no clock board.
INSTANTIATE_TEST_SUITE_P(
    Settings, NumericBoardSettings,
    ::testing::Values(Setting_Case{"in_range", 0, 99, 0, 99, ""},
                      Setting_Case{"clock_beyond_two_digits", 150, 50, 0, 50,
                                   "time_brd_address 150 cannot be written as two digits, no clock board"},
                      Setting_Case{"brightness_zero", 0, 0, 0, 50, "num_brd_brightness 0 is not 1..99"},
                      Setting_Case{"brightness_too_high", 0, 150, 0, 50,
                                   "num_brd_brightness 150 is not 1..99, the numeric boards get 50"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------- broadcasts

// At start the on and brightness requests are up: every present board and
// the clock board are switched on and get the brightness; the off request
// switches them off; answers or not, nothing is counted.
TEST_F(NumericBoardTest, OnOffAndBrightnessGoToPresentBoardsAndTheClockBoard) {
  Settings.time_brd_address = 12;
  Settings.num_brd_brightness = 70;
  // Boards 3 and 7 stay silent on purpose: they must still get each broadcast exactly once,
  // without retries and without an error counted.
  answering = {12};
  Board(3).Used = 1;  // as the load marks them
  Board(7).Used = 1;
  Num_Board_On_Request = 1;
  Num_Board_Brightness_Request = 1;
  Start();
  // Eight frames: ON and BRIGH to boards 3, 7 and 12, plus TEXT and COL to the clock board. The
  // off request waits for them, so that OFF comes last, and adds three more, 11 in all.
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 8; }));
  Num_Board_Off_Request = 1;
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 11; }));
  EXPECT_EQ(Keywords_To(3), (std::vector<std::string>{"ON", "BRIGH", "OFF"}));
  EXPECT_EQ(Keywords_To(7), (std::vector<std::string>{"ON", "BRIGH", "OFF"}));
  EXPECT_EQ(Keywords_To(12), (std::vector<std::string>{"ON", "BRIGH", "TEXT", "COL", "OFF"}));
  const auto on = boards->Frames_To(3)[0];
  EXPECT_EQ(on.Bytes, Joined(Head(0, 3), {'O', 'N'}));
  // The brightness is one raw byte after the padded keyword, not digits. ON and OFF carry no data
  // and are not padded.
  EXPECT_EQ(boards->Frames_To(3)[1].Bytes, Joined(Head(0, 3), {'B', 'R', 'I', 'G', 'H', ' ', 70}));
  EXPECT_EQ(boards->Frames_To(3)[2].Bytes, Joined(Head(0, 3), {'O', 'F', 'F'}));
  EXPECT_EQ(Board(3).Error_Count.load(), 0);
  EXPECT_EQ(Num_Board_On_Request.load(), 0);
  EXPECT_EQ(Num_Board_Off_Request.load(), 0);
  EXPECT_EQ(Num_Board_Brightness_Request.load(), 0);
}

// The dialog's request: the brightness written first, then the request.
TEST_F(NumericBoardTest, ABrightnessRequestSendsTheBrightnessTheDialogSet) {
  Board(7).Used = 1;
  Start();
  // Raised the other way round, the request could be served before 33 is stored, and the old
  // brightness would go out.
  Num_Board_Brightness = 33;
  Num_Board_Brightness_Request = 1;
  ASSERT_TRUE(Eventually([&] { return !boards->Frames_To(7).empty(); }));
  EXPECT_EQ(boards->Frames_To(7)[0].Brightness(), 33);
}

// ------------------------------------------------------------------ tries

class NumericBoardAnswers : public NumericBoardTest, public ::testing::WithParamInterface<Display_Answer_Form> {};

TEST_P(NumericBoardAnswers, BothAnswerFormsAreAnAnswer) {
  const int32_t n = Display(1, 7, 1.0f);
  Start(GetParam());
  Command(n, 1);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  // An answer form that was not recognised would show up here as a repeated frame.
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > 2; }, 200ms));
  EXPECT_EQ(Board(7).Work_State.load(), State_In_Contact);
}

INSTANTIATE_TEST_SUITE_P(Forms, NumericBoardAnswers,
                         ::testing::Values(Display_Answer_Form::Short, Display_Answer_Form::Long),
                         [](const auto& info) { return info.param == Display_Answer_Form::Short ? "OFf" : "OOFf"; });

// An unanswered text is tried 7 times, 50 ms of the failure handling and
// 50 ms of the loop apart; the state is left in the object. The board
// fails at allowed_comm_err, reported on the record's row.
TEST_F(NumericBoardTest, AnUnansweredTextIsTriedSevenTimesAndTheBoardFails) {
  answering = {};
  const int32_t n = Display(1, 7, 1.0f);
  Start();
  Command(n, 3);
  // Waits for the command as well as the seventh frame, because the state is put back into the
  // object only after the last try has failed.
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7 && Board_Command(n) == 3; }));
  // The state left in the object does not start another series of tries by itself.
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > 7; }, 300ms));
  for (const auto& f : boards->Frames()) EXPECT_EQ(f.Keyword(), "TEXT");
  // Seven tries with two pauses each, one from the failure handling and one from the loop.
  EXPECT_EQ(waits.Count(50ms), 14);
  EXPECT_EQ(Board(7).Work_State.load(), State_Failed);
  EXPECT_EQ(Board(7).Error_Count.load(), 7);
  EXPECT_TRUE(marks.Has('S', Report_Sarvo_Address, Report_Point));
  EXPECT_TRUE(marks.Has('O', Report_Object, 1));
}

TEST_F(NumericBoardTest, AWrongAnswerIsNoAnswer) {
  const int32_t n = Display(1, 7, 1.0f);
  Start(Display_Answer_Form::Silent);
  // The scripted answer is switched off and this reply takes its place. It begins with 'O' like a
  // proper answer, so the first byte alone must not be accepted. It is installed before the
  // command, so that the first try already meets it.
  boards->On_Frame([&](const Display_Frame_Seen&) { pty.Write(std::vector<uint8_t>{'O', 0x00}); });
  Command(n, 1);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7 && Board_Command(n) == 1; }));
  EXPECT_EQ(Board(7).Work_State.load(), State_Failed);
}

TEST_F(NumericBoardTest, ANewerStateReplacesTheOneBeingTried) {
  const int32_t n = Display(1, 7, 1.0f);
  // Only the first frame goes unanswered. During it the callback raises state 5 over the 3 being
  // tried; the second try sends TEXT again, is answered, and the colour that follows is that of 5.
  Boards().Skip_Answers(7, 1);
  Boards().On_Frame([&](const Display_Frame_Seen&) {
    if (boards->Frame_Count() == 1) Command(n, 5);  // while the first try goes unanswered
  });
  Start();
  Command(n, 3);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 3; }));
  const auto frames = boards->Frames();
  EXPECT_EQ(frames[1].Keyword(), "TEXT");
  EXPECT_EQ(frames[2].Keyword(), "COL");
  EXPECT_EQ(frames[2].Colour(), 0xFF00FFu) << "the colour of the newer, critical state";
  EXPECT_EQ(Last_Board_Command(n), 5);
  // The failed first try must not put the older state 3 back over the newer one, which would leave
  // a command pending here.
  EXPECT_EQ(Board_Command(n), 0);
}

TEST_F(NumericBoardTest, TheSupervisionByteIsClearedEveryRoundAndInUseAtTheEnd) {
  Start();
  // Set with the thread already started and with no object or request to serve, so idle rounds
  // must clear it too.
  Board_Ports[2].Alive_Check = 1;
  EXPECT_TRUE(Eventually([] { return Board_Ports[2].Alive_Check.load() == 0; }));
  // In_Use is checked after Stop(), since the thread gives it up at its end.
  thread->Stop();
  EXPECT_EQ(Board_Ports[2].In_Use.load(), 0);
}

}  // namespace
}  // namespace conc
