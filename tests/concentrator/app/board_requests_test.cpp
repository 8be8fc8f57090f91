// The operator's requests to the display boards, as the main window's
// entries, the numeric board dialog and the upper server's refresh raise
// them.

#include <gtest/gtest.h>

#include "program_fixture.h"

namespace conc {
namespace {

class BoardRequestsTest : public ProgramTest {
 protected:
  // Built without FormCreate, so the requests reach a program that has started no threads. The
  // base class is constructed first and owns threads_log_ and view_, so both outlive this member.
  TConcentratorProgram program{Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &view_};
};

TEST_F(BoardRequestsTest, TheBoardsAreConfiguredWithTheirLineInUse) {
  EXPECT_FALSE(program.Mimic_Board_Configured());
  EXPECT_FALSE(program.Numeric_Board_Configured());
  Board_Mode = 1;
  // Entry 2 is the numeric board's line, so the mimic board stays unconfigured although Board_Mode
  // is set.
  Board_Ports[2].In_Use = 1;
  EXPECT_FALSE(program.Mimic_Board_Configured());
  EXPECT_TRUE(program.Numeric_Board_Configured());
}

// The full refresh: the broadcast, and every lamp queued again.
TEST_F(BoardRequestsTest, MimicBoardRefreshRaisesTheBroadcastAndQueuesTheLamps) {
  Board_Mode = 1;
  TObjectRec lamp;
  lamp.Object_Type = TObjectType::BI;
  lamp.Board_Controller = 2;
  lamp.Board_Output = 4;
  lamp.Valid = 1;
  lamp.Values[lamp.Slot] = 2;
  // The lamp has to become object 1, which Object_At(1) reads below; this relies on entry 0 being
  // there already.
  Objects.push_back(lamp);
  Object_Count = 1;
  program.Mimic_Board_Refresh();
  EXPECT_EQ(Board_Full_Refresh.load(), 1);
  EXPECT_EQ(Object_At(1).Board_Command, 0x12);
  EXPECT_EQ(Board_Wakeup.load(), 1);
}

// Both ends of the range are accepted. A refused value must leave the earlier 50 and raise no
// request, so each case starts again from 50 and 0.
TEST_F(BoardRequestsTest, NumericBoardBrightnessTakesOneToNinetyNine) {
  struct Case {
    int brightness;
    bool taken;
  } cases[] = {{1, true}, {99, true}, {0, false}, {100, false}, {-5, false}};
  for (const auto& c : cases) {
    Num_Board_Brightness = 50;
    Num_Board_Brightness_Request = 0;
    EXPECT_EQ(program.Numeric_Board_Brightness(c.brightness), c.taken) << c.brightness;
    EXPECT_EQ(Num_Board_Brightness.load(), c.taken ? c.brightness : 50) << c.brightness;
    EXPECT_EQ(Num_Board_Brightness_Request.load(), c.taken ? 1 : 0) << c.brightness;
  }
  Num_Board_On_Request = 0;
  program.Numeric_Board_On();
  // On and Off have separate flags: the later Off does not withdraw the On request.
  program.Numeric_Board_Off();
  EXPECT_EQ(Num_Board_On_Request.load(), 1);
  EXPECT_EQ(Num_Board_Off_Request.load(), 1);
}

}  // namespace
}  // namespace conc
