// The mimic-board thread against scripted mimic boards on a
// pseudo-terminal: the lamp frames byte for byte, the broadcasts, the
// tries and the supervision of the boards.

#include <gtest/gtest.h>

#include <chrono>

#include "board_fixture.h"
#include "concentrator/field_protocols/boards.h"
#include "scripted_boards.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::Mimic_Frame_Seen;

// Seven tries of a board that does not answer each wait out a real read
// time-out on the pty: a loaded machine stretches them well past the usual
// limit.
constexpr std::chrono::milliseconds Seven_Tries{30000};

class MimicBoardTest : public BoardLineTest {
 protected:
  void SetUp() override {
    BoardLineTest::SetUp();
    Comm_Timeouts_Table.Read_Total_Constant[8] = Board_Answer_Read_Ms;
  }
  void Stop_Thread() override {
    thread.reset();
    boards.reset();
  }
  void Start(bool radio = false) {
    boards = std::make_unique<testing_support::Scripted_Mimic_Boards>(pty.Master_Fd(), radio);
    for (uint8_t b : answering) boards->Set_Answering(b, true);
    boards->Start();
    thread = std::make_unique<Comm_MBoard>(Services());
    thread->Start();
  }
  int32_t Lamp(int32_t id, uint16_t board, int16_t output) { return Add_Object(id, TObjectType::BI, board, output); }
  void Command(int32_t n, uint8_t code) { BoardLineTest::Command(n, code, Board_Wakeup); }
  std::vector<Bytes> Frame_Bytes() const {
    std::vector<Bytes> out;
    for (const Mimic_Frame_Seen& f : boards->Frames()) out.push_back(f.Bytes);
    return out;
  }
  static TBoardPortRec::BoardController& Board(uint8_t b) { return Board_Ports[1].Controllers[b]; }
  size_t Frames_To(uint8_t board) const {
    size_t n = 0;
    for (const Mimic_Frame_Seen& f : boards->Frames()) n += f.Board() == board;
    return n;
  }

  std::vector<uint8_t> answering{5};
  std::unique_ptr<testing_support::Scripted_Mimic_Boards> boards;
  std::unique_ptr<Comm_MBoard> thread;
};

// ---------------------------------------------------------- lamp frames

struct Mode_Case {
  bool Double;
  std::vector<Bytes> Frames;
};

class MimicLampCommand : public MimicBoardTest, public ::testing::WithParamInterface<Mode_Case> {};

// Board 5, output 3, lamp command 17: one frame in single mode, three in
// double mode; each acknowledged, the command taken from the object.
TEST_P(MimicLampCommand, SendsTheFramesOfTheCommandToItsBoard) {
  Settings.double_signals_to_mimic_board = GetParam().Double ? 1 : 0;
  const int32_t n = Lamp(1, 5, 3);
  Start();
  Command(n, 17);
  const size_t expected = GetParam().Frames.size();
  // The board counts as in contact once the thread has read an
  // acknowledgement, a moment after the board sent it.
  ASSERT_TRUE(Eventually(
      [&] { return boards->Frame_Count() >= expected && Board(5).Work_State.load() == State_In_Contact; }));
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > expected; }, 200ms));
  EXPECT_EQ(Frame_Bytes(), GetParam().Frames);
  EXPECT_EQ(Board_Command(n), 0);
  EXPECT_EQ(Last_Board_Command(n), 17);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MimicLampCommand,
    ::testing::Values(Mode_Case{false, {{0x04, 0x62, 0x02, 0x68}}},
                      Mode_Case{true, {{0x04, 0x64, 0x03, 0x6B}, {0x04, 0x62, 0x03, 0x69}, {0x04, 0x63, 0x02, 0x69}}}),
    [](const auto& info) { return info.param.Double ? "Double" : "Single"; });

TEST_F(MimicBoardTest, ACodeOutsideTheTableIsTakenWithoutAFrame) {
  const int32_t n = Lamp(1, 5, 3);
  Start();
  Command(n, 32);
  ASSERT_TRUE(Eventually([&] { return Board_Command(n) == 0; }));
  Command(n, 18);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 1; }));
  EXPECT_EQ(Frame_Bytes(), (std::vector<Bytes>{{0x04, 0x63, 0x02, 0x69}}));
}

TEST_F(MimicBoardTest, OnARadioLineEveryFrameEndsInFfFfWithRtsKeyedAroundIt) {
  Board_Ports[1].Radio = 1;
  lines->Cts_Follows_Rts(0ms);
  const int32_t n = Lamp(1, 5, 3);
  Start(true);
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return Board_Command(n) == 0 && boards->Frame_Count() >= 1; }));
  ASSERT_TRUE(Eventually([&] { return Board(5).Work_State.load() == State_In_Contact; }));
  const auto frames = boards->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Bytes, (Bytes{0x04, 0x62, 0x02, 0x68}));
  EXPECT_TRUE(frames[0].Radio_Suffix);
  EXPECT_EQ(boards->Broken_Bytes(), 0u);
  EXPECT_FALSE(lines->Rts());
  long raised = 0;
  for (const auto& c : lines->Changes()) raised += c.Line == 'R' && c.On;
  EXPECT_EQ(raised, 1);
}

// Board numbers out of 1..32 and outputs whose byte cannot be written are
// logged once each; their commands are taken and light nothing.
TEST_F(MimicBoardTest, OutputsAndBoardsThatCannotBeSentAreLoggedAndTheirCommandsDropped) {
  Settings.double_signals_to_mimic_board = 1;
  const int32_t too_high = Lamp(11, 5, 256);  // 256 and 257 do not fit a double lamp
  const int32_t negative = Lamp(12, 5, -2);
  const int32_t board_40 = Lamp(13, 40, 1);
  const int32_t good = Lamp(14, 5, 255);
  Start();
  Command(too_high, 17);
  Command(negative, 17);
  Command(good, 16);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  EXPECT_EQ(Frame_Bytes(), (std::vector<Bytes>{{0x04, 0x63, 0xFF, 0x66}, {0x04, 0x63, 0xFE, 0x65}}));
  EXPECT_EQ(Board_Command(too_high), 0);
  EXPECT_EQ(Board_Command(negative), 0);
  const std::string log = Log_Text();
  EXPECT_EQ(Occurrences(log, " cannot be sent, the object's commands are dropped"), 2u) << log;
  EXPECT_NE(log.find("Mimic board output 256 of object 11 cannot be sent"), std::string::npos) << log;
  EXPECT_NE(log.find("Mimic board output -2 of object 12 cannot be sent"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, " is not 1..32, the object is not shown"), 1u) << log;
  EXPECT_NE(log.find("Mimic board number 40 of object 13 is not 1..32"), std::string::npos) << log;
  EXPECT_EQ(thread->Objects_Listed().size(), 3u);
  (void)board_40;
}

// A command queued while another is on the line is found wherever its
// object stands in the table: before it, or after it.
TEST_F(MimicBoardTest, ACommandQueuedWhileAnotherIsSentIsFoundWhereverItsObjectStands) {
  const int32_t first = Lamp(1, 5, 1);
  const int32_t middle = Lamp(2, 5, 2);
  const int32_t last = Lamp(3, 5, 3);
  Start();
  std::atomic<bool> queued{false};
  boards->On_Frame([&](const Mimic_Frame_Seen& f) {
    if (f.Output_Byte() != 1 || queued.exchange(true)) return;
    Command(first, 18);
    Command(last, 18);
  });
  Command(middle, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 3; }));
  std::vector<uint8_t> outputs;
  for (const auto& f : boards->Frames()) outputs.push_back(f.Output_Byte());
  EXPECT_EQ(outputs, (std::vector<uint8_t>{1, 2, 0}));
}

// -------------------------------------------------------------- broadcasts

// The refresh and the test commands go to the boards an object names
// (the load marks them, a scan marks those it meets) and to no other;
// they are not retried and a silent board does not count them.
TEST_F(MimicBoardTest, BroadcastsGoToPresentBoardsOnlyAndAreNotCounted) {
  answering = {2};
  Board(2).Used = 1;  // as the load marks them
  Board(5).Used = 1;
  const int32_t on_9 = Lamp(1, 9, 1);
  Start();
  Board_Full_Refresh = 1;
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 2; }));
  Mimic_Board_Test_Command = 0x51;
  Mimic_Board_Test_Request = 1;
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 4; }));
  // Board 9 is met by the scan of a wake-up, and the next broadcast reaches it.
  Command(on_9, 32);
  ASSERT_TRUE(Eventually([&] { return Board_Command(on_9) == 0; }));
  Mimic_Board_Test_Command = 0x50;
  Mimic_Board_Test_Request = 1;
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7; }, Seven_Tries));
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > 7; }, 200ms));
  EXPECT_EQ(Frame_Bytes(), (std::vector<Bytes>{{1, 0x70, 0, 0x71},
                                                {4, 0x70, 0, 0x74},
                                                {1, 0x51, 0, 0x52},
                                                {4, 0x51, 0, 0x55},
                                                {1, 0x50, 0, 0x51},
                                                {4, 0x50, 0, 0x54},
                                                {8, 0x50, 0, 0x58}}));
  EXPECT_EQ(Board(5).Error_Count.load(), 0);
  EXPECT_EQ(Board(5).Work_State.load(), 255);
  EXPECT_EQ(Board(2).Work_State.load(), 255) << "an answered broadcast is no answer of the board either";
}

// ------------------------------------------------------------------- tries

TEST_F(MimicBoardTest, ASilentBoardGetsTheFrameSevenTimesAndTheCommandIsLeftInTheObject) {
  answering = {};
  const int32_t n = Lamp(1, 5, 3);
  Start();
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7; }, Seven_Tries));
  ASSERT_TRUE(Eventually([&] { return Board_Command(n) == 17; }));
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > 7; }, 300ms));
  for (const Bytes& f : Frame_Bytes()) EXPECT_EQ(f, (Bytes{0x04, 0x62, 0x02, 0x68}));
  // 6 ms between tries besides the failure handling's 6 and 30 ms.
  EXPECT_EQ(waits.Count(30ms), 7);
  EXPECT_EQ(waits.Count(6ms), 14);
}

TEST_F(MimicBoardTest, ANewerCommandReplacesTheOneBeingTried) {
  answering = {};
  const int32_t n = Lamp(1, 5, 3);
  Start();
  boards->On_Frame([&](const Mimic_Frame_Seen&) {
    if (boards->Frame_Count() == 3) Command(n, 18);
  });
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7; }, Seven_Tries));
  ASSERT_TRUE(Eventually([&] { return Board_Command(n) != 0; }));
  const auto f = Frame_Bytes();
  EXPECT_EQ(f[2], (Bytes{0x04, 0x62, 0x02, 0x68}));
  EXPECT_EQ(f[3], (Bytes{0x04, 0x63, 0x02, 0x69}));
  EXPECT_EQ(f[6], (Bytes{0x04, 0x63, 0x02, 0x69}));
  EXPECT_EQ(Board_Command(n), 18);
}

// A newer command taken in the middle of a double sequence starts its own
// sequence from the first frame; the old one's frames do not go on.
TEST_F(MimicBoardTest, ANewerCommandDuringADoubleSequenceRestartsTheSequenceFromIt) {
  Settings.double_signals_to_mimic_board = 1;
  const int32_t n = Lamp(1, 5, 3);
  Start();
  boards->On_Frame([&](const Mimic_Frame_Seen&) {
    if (boards->Frame_Count() != 2) return;
    boards->Skip_Answers(5, 1);  // the second frame of 17 is not acknowledged ...
    Command(n, 18);              // ... and 18 comes meanwhile
  });
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 5; }));
  EXPECT_FALSE(Eventually([&] { return boards->Frame_Count() > 5; }, 300ms));
  EXPECT_EQ(Frame_Bytes(), (std::vector<Bytes>{{0x04, 0x64, 0x03, 0x6B},
                                                {0x04, 0x62, 0x03, 0x69},
                                                {0x04, 0x64, 0x02, 0x6A},
                                                {0x04, 0x63, 0x03, 0x6A},
                                                {0x04, 0x62, 0x02, 0x68}}));
  EXPECT_EQ(Board_Command(n), 0);
  EXPECT_EQ(Last_Board_Command(n), 18);
}

// A command that arrives after the seventh try failed, while the put-back
// is still to come, is not overwritten by it.
TEST_F(MimicBoardTest, ThePutBackAfterTheLastTryKeepsACommandThatCameMeanwhile) {
  answering = {};
  const int32_t n = Lamp(1, 5, 3);
  std::atomic<int> failure_waits{0};
  waits.On_Wait([&](std::chrono::milliseconds d) {
    if (d == 30ms && ++failure_waits == 7) {
      auto lock = Lock_Image();
      Object_Under_Lock<TObjectBoardState>(lock, n).Board_Command = 50;
    }
  });
  Start();
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return failure_waits.load() >= 7; }, Seven_Tries));
  EXPECT_FALSE(Eventually([&] { return Board_Command(n) != 50; }, 300ms));
  EXPECT_EQ(Board_Command(n), 50);
}

// -------------------------------------------------------------- supervision

// allowed_comm_err misses make a board failed; the row's status point and
// object report the first failed board and clear with the last.
TEST_F(MimicBoardTest, FailedBoardsAreReportedFromTheFirstUntilTheLastAnswersAgain) {
  answering = {};
  const int32_t on_5 = Lamp(1, 5, 3);
  const int32_t on_6 = Lamp(2, 6, 3);
  Start();
  ASSERT_TRUE(Eventually([&] { return marks.Has('O', Report_Object, 0); })) << "cleared when the line opens";
  Command(on_5, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7 && Board_Command(on_5) == 17; }, Seven_Tries));
  EXPECT_EQ(Board(5).Work_State.load(), State_Failed);
  EXPECT_EQ(Board(5).Error_Count.load(), 7);
  EXPECT_EQ(Counters_Changed.load(), 1);
  // The next wake-up's pass also tries board 5's command again, which
  // was left in its object.
  Command(on_6, 17);
  ASSERT_TRUE(Eventually([&] { return Frames_To(6) >= 7 && Board_Command(on_6) == 17; }, Seven_Tries));
  EXPECT_EQ(Board(6).Work_State.load(), State_Failed);

  boards->Set_Answering(5, true);
  Command(on_5, 18);
  ASSERT_TRUE(Eventually([&] { return Board(5).Work_State.load() == State_In_Contact; }));
  boards->Set_Answering(6, true);
  Command(on_6, 18);
  ASSERT_TRUE(Eventually([&] { return Board(6).Work_State.load() == State_In_Contact; }));
  ASSERT_TRUE(Eventually([&] { return marks.Has('C', Report_Sarvo_Address, Report_Point) && marks.Marks().size() >= 6; }));
  std::vector<std::tuple<char, int32_t, int32_t, bool>> seen;
  for (const auto& m : marks.Marks()) seen.emplace_back(m.Kind, m.A, m.B, m.Log);
  const std::vector<std::tuple<char, int32_t, int32_t, bool>> expected{
      {'C', Report_Sarvo_Address, Report_Point, false}, {'O', Report_Object, 0, false},
      {'S', Report_Sarvo_Address, Report_Point, true},  {'O', Report_Object, 1, false},
      {'C', Report_Sarvo_Address, Report_Point, true},  {'O', Report_Object, 0, false}};
  EXPECT_EQ(seen, expected);
}

TEST_F(MimicBoardTest, AWrongAcknowledgementIsNoAcknowledgement) {
  const int32_t n = Lamp(1, 5, 3);
  Start();
  boards->Answer_With(5, 0x54);
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7 && Board_Command(n) == 17; }, Seven_Tries));
  EXPECT_EQ(Board(5).Work_State.load(), State_Failed);
}

// With every present board failed the port is closed and opened again,
// one line at a time under Write_Pause, which the board line holds under
// an owner id of its own.
TEST_F(MimicBoardTest, ThePortIsReopenedWhenEveryPresentBoardFailed) {
  answering = {};
  Settings.error_count_for_reinit = 1;
  Settings.log_level = 3;
  Settings.delay_before_reinit = 100;
  Board(5).Used = 1;
  const int32_t n = Lamp(1, 5, 3);
  Start();
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return opens.load() >= 2; }));
  EXPECT_EQ(gate_owner_at_open.load(), Mimic_Board_Gate_Owner);
  ASSERT_TRUE(Eventually([&] { return Log_Text().find("Mimic board port opened anew; COM port 9") != std::string::npos; }));
  EXPECT_EQ(Board(5).Work_State.load(), State_Failed) << "a re-open keeps the boards' states";
}

TEST_F(MimicBoardTest, NoReopenWhileAPresentBoardHasNotFailed) {
  answering = {};
  Settings.error_count_for_reinit = 1;
  Board(5).Used = 1;
  Board(6).Used = 1;
  const int32_t n = Lamp(1, 5, 3);
  Start();
  Command(n, 17);
  ASSERT_TRUE(Eventually([&] { return boards->Frame_Count() >= 7 && Board_Command(n) == 17; }, Seven_Tries));
  EXPECT_EQ(opens.load(), 1);
}

// ------------------------------------------------------------------ frame

TEST_F(MimicBoardTest, ThePortOpenIsRetriedUntilItOpensAndEndsOnStop) {
  platform::Map_Serial_Port(Board_Com_Port, (dir_ / "no-such-tty").string());
  Start();
  ASSERT_TRUE(Eventually([&] { return opens.load() >= 3; }));
  const auto asked = std::chrono::steady_clock::now();
  thread->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(Board_Ports[1].In_Use.load(), 0);
}

TEST_F(MimicBoardTest, TheSupervisionByteIsClearedEveryRoundAndInUseAtTheEnd) {
  Start();
  Board_Ports[1].Alive_Check = 1;
  EXPECT_TRUE(Eventually([] { return Board_Ports[1].Alive_Check.load() == 0; }));
  thread->Stop();
  EXPECT_EQ(Board_Ports[1].In_Use.load(), 0);
}

}  // namespace
}  // namespace conc
