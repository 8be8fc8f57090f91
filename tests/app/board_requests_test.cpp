// The operator's requests to the mimic board, as the main window's
// entries and the upper server's refresh raise them.

#include <gtest/gtest.h>

#include "concentrator/image/object_record.h"
#include "program_fixture.h"

namespace conc {
namespace {

class BoardRequestsTest : public ProgramTest {
 protected:
  TConcentratorProgram program{Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &view_};
};

TEST_F(BoardRequestsTest, TheMimicBoardIsConfiguredWithItsLineInUse) {
  EXPECT_FALSE(program.Mimic_Board_Configured());
  Board_Mode = 1;
  Board_Ports[2].In_Use = 1;
  EXPECT_FALSE(program.Mimic_Board_Configured());
  Board_Ports[1].In_Use = 1;
  EXPECT_TRUE(program.Mimic_Board_Configured());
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
  Objects.push_back(lamp);
  Object_Count = 1;
  program.Mimic_Board_Refresh();
  EXPECT_EQ(Board_Full_Refresh.load(), 1);
  EXPECT_EQ(Object_At(1).Board_Command, 0x12);
  EXPECT_EQ(Board_Wakeup.load(), 1);
}

TEST_F(BoardRequestsTest, MimicBoardTestWritesTheCodeAndRaisesTheRequest) {
  for (uint8_t code : {0x51, 0x52, 0x50}) {
    Mimic_Board_Test_Request = 0;
    program.Mimic_Board_Test(code);
    EXPECT_EQ(Mimic_Board_Test_Command.load(), code);
    EXPECT_EQ(Mimic_Board_Test_Request.load(), 1);
  }
}

}  // namespace
}  // namespace conc
