// Commands of the control window and the reset window end to end: the
// real IEC master thread takes them from the controller record and sends
// them to the scripted station on a pseudo-terminal, whose line is read
// back byte for byte. Run under ThreadSanitizer: the window writes the
// command fields while the thread takes commands.

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <utility>

#include "app/operator/control_window_model.h"
#include "app/operator/numeric_board_model.h"
#include "app/operator/reset_about_models.h"
#include "station_fixture.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Slave_Request;

constexpr uint8_t Act = 6;

// The FT1.2 variable frame the master sends to link and common address 1
// with a one-octet cause and a two-octet object address.
Bytes Command_Frame(uint8_t control, uint8_t type, uint16_t ioa, const Bytes& element) {
  Bytes f{0x68, 0, 0, 0x68, control, 0x01, type, 0x01, Act, 0x01, static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8)};
  f.insert(f.end(), element.begin(), element.end());
  f[1] = f[2] = static_cast<uint8_t>(f.size() - 4);
  uint8_t sum = 0;
  for (size_t i = 4; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
  f.push_back(sum);
  f.push_back(0x16);
  return f;
}

// Where on the line the frame was written (either value of the frame count
// bit), npos when it was not.
size_t Position_On_Line(const Bytes& line, uint8_t type, uint16_t ioa, const Bytes& element) {
  for (uint8_t control : {uint8_t{0x53}, uint8_t{0x73}}) {
    const Bytes f = Command_Frame(control, type, ioa, element);
    const auto at = std::search(line.begin(), line.end(), f.begin(), f.end());
    if (at != line.end()) return static_cast<size_t>(at - line.begin());
  }
  return std::string::npos;
}

class OperatorCommandsStationTest : public StationProgramTest {
 protected:
  void SetUp() override {
    StationProgramTest::SetUp();
    // The BO_S_SE object carries qualifier 1 (short pulse) in its command octet.
    std::vector<testing_support::Row> objects = {Object_Row("500", "BO_S_SE", "400", "Breaker Q1"),
                                                 Object_Row("501", "BO_S_E", "401", "Breaker Q2"),
                                                 Object_Row("502", "AO", "402", "Voltage set point")};
    objects[0]["AT_VALJ_TUUP"] = "S_P";
    Start_Station(objects, {{1, 100, 1, 0, {}}});
    TWindowServices s{*program_};
    s.Decimal_Separator = ',';
    control_ = std::make_unique<TControlWindowModel>(s);
    ASSERT_TRUE(Rounds_Until([] { return Channels[1].Controllers[1].State.load() == State_In_Contact; }));
  }

  // The control window for an object, as the IEC objects window opens it.
  TControlWindowModel& Control(const char* id) {
    control_->Set_Object(id, "", TControlColour::Red);
    control_->FormActivate();
    return *control_;
  }
  const TControllerRec& Controller() const { return Channels[1].Controllers[1]; }
  std::vector<Slave_Request> Requests_Of_Type(uint8_t type) const {
    std::vector<Slave_Request> out;
    for (const Slave_Request& r : station_->Requests())
      if (r.Variable && r.Type == type) out.push_back(r);
    return out;
  }

  std::unique_ptr<TControlWindowModel> control_;
};

TEST_F(OperatorCommandsStationTest, OnToASelectBeforeOperateObjectIsSelectedThenExecuted) {
  Control("500").On();
  ASSERT_TRUE(Rounds_Until([&] { return Controller().Pending_Command.load() == Command_Done; }));
  const Bytes line = station_->Written();
  const size_t select = Position_On_Line(line, 45, 400, {0x80 | (1 << 2) | 1});
  const size_t execute = Position_On_Line(line, 45, 400, {(1 << 2) | 1});
  ASSERT_NE(select, std::string::npos);
  ASSERT_NE(execute, std::string::npos);
  EXPECT_LT(select, execute);
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
}

TEST_F(OperatorCommandsStationTest, OnToAnExecuteOnlyObjectGoesOutAsOneExecute) {
  Control("501").On();
  ASSERT_TRUE(Rounds_Until([&] { return Controller().Pending_Command.load() == Command_Done; }));
  const Bytes line = station_->Written();
  EXPECT_NE(Position_On_Line(line, 45, 401, {0x01}), std::string::npos);
  EXPECT_EQ(Position_On_Line(line, 45, 401, {0x81}), std::string::npos);
  EXPECT_EQ(Requests_Of_Type(45).size(), 1u);
}

TEST_F(OperatorCommandsStationTest, ASetPointGoesOutAsTypeFortyEightWithTheScaledValue) {
  TControlWindowModel& m = Control("502");
  EXPECT_TRUE(m.Layout().Setpoint);
  m.Set_Setpoint_Text("0,5___");
  m.On();
  ASSERT_TRUE(Rounds_Until([&] { return Controller().Pending_Command.load() == Command_Done; }));
  // 0.5 of the normalised range: 16384 (0x4000), execute (QOS 0).
  EXPECT_NE(Position_On_Line(station_->Written(), 48, 402, {0x00, 0x40, 0x00}), std::string::npos)
      << testing::PrintToString(station_->Written());
}

TEST_F(OperatorCommandsStationTest, ResetCodeOneGoesOutAsResetProcessWithQualifierOne) {
  TResetControllerModel reset;
  reset.Set_Number_Text("1__");
  reset.Set_Code_Text("1__");
  reset.Send();
  EXPECT_FALSE(reset.Message_Visible());
  ASSERT_TRUE(Rounds_Until([&] { return !Requests_Of_Type(105).empty(); }));
  EXPECT_NE(Position_On_Line(station_->Written(), 105, 0, {0x01}), std::string::npos);
  ASSERT_TRUE(Rounds_Until([&] { return Controller().Command_Code.load() == 0; }));
}

// The window keeps replacing the command of one controller while the
// thread takes commands: ON always goes to Q1 (400), OFF always to Q2
// (401), so a command torn between an old and a new one would show on the
// line as Q1 OFF or Q2 ON.
TEST_F(OperatorCommandsStationTest, ReplacedCommandsReachTheStationOnlyAsTheWindowIssuedThem) {
  // Whether a replacement meets the thread depends on how the two are
  // scheduled: a slow run may see the thread take every command first, so
  // the series is repeated until one was replaced.
  for (int i = 0; i < 24 || (i < 240 && !Logged("Contr.op.: ")); ++i) {
    TControlWindowModel& m = Control(i % 2 ? "501" : "500");
    if (i % 2)
      m.Off();
    else
      m.On();
    // Now and then the take-over's grace passes at once, so that a
    // replacement meets the thread at any point of its command.
    if (i % 3 == 0) clock_.Advance(Command_Take_Over_Grace);
    for (int k = 0; k < 1 + i % 4; ++k) {
      Round();
      m.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * (i % 5)));
    }
    clock_.Advance(Command_Take_Over_Grace);
    m.Tick();
  }
  ASSERT_TRUE(Rounds_Until([&] {
    const int16_t p = Controller().Pending_Command.load();
    return Channels[1].Command_Busy.load() == 0 && (p == 0 || Is_Command_Report(p));
  }));
  const std::vector<Slave_Request> commands = Requests_Of_Type(45);
  EXPECT_GE(commands.size(), 2u);
  // Whether a replacement met the thread this time is the scheduler's
  // choice (the replacement itself is tested without a line in the control
  // window's tests); what must hold is that none went out torn.
  if (!Logged("Contr.op.: ")) RecordProperty("replacements", 0);
  std::set<std::pair<uint32_t, int>> seen;
  for (const Slave_Request& r : commands) {
    ASSERT_EQ(r.Info.size(), 1u);
    seen.insert({r.Ioa, r.Info[0] & 0x01});
  }
  for (const auto& [ioa, value] : seen)
    EXPECT_TRUE((ioa == 400 && value == 1) || (ioa == 401 && value == 0)) << ioa << " " << value;
}

// The board thread's side of the numeric board dialog: whenever it takes
// the brightness request, the brightness it reads is the one stored with
// that request or a later one.
TEST(NumericBoardHandOver, TheBrightnessIsSeenBeforeItsRequest) {
  Num_Board_Brightness_Request = 0;
  Num_Board_Brightness = 50;
  std::atomic<bool> done{false};
  std::vector<uint16_t> taken;
  std::thread board([&] {
    while (!done.load() || Num_Board_Brightness_Request.load()) {
      if (Num_Board_Brightness_Request.exchange(0)) taken.push_back(Num_Board_Brightness.load());
    }
  });
  TNumericBoardModel m;
  for (int v = 1; v <= 99; ++v) m.Brightness_Changed(std::to_string(v));
  done = true;
  board.join();
  ASSERT_FALSE(taken.empty());
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
  EXPECT_EQ(taken.back(), 99);
  Reset_Process_Image();
}

}  // namespace
}  // namespace conc
