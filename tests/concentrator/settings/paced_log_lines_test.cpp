#include "concentrator/settings/paced_log_lines.h"

#include "settings_fixture.h"

namespace conc {
namespace {

using std::chrono::milliseconds;

class PacedLogLinesTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock_);
  }
  void TearDown() override {
    platform::Install_Clock(nullptr);
    SettingsFolderTest::TearDown();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  platform::FakeClock clock_{{2024, 3, 0, 5, 14, 7, 9, 0}};
};

// The first line after a quiet time goes at the loop's next pass; those
// made within a second of a write wait for the second to pass, each with
// the time it was made, in order; the thread's end writes what is left.
TEST_F(PacedLogLinesTest, WritesAtMostOnceAPaceEachLineWithTheTimeItWasMade) {
  Paced_Log_Lines lines;
  EXPECT_FALSE(lines.Write_Due()) << "nothing waits";
  lines.Add("first", 5, 1);
  EXPECT_TRUE(lines.Write_Due());
  EXPECT_EQ(Log(), "05.03.2024 14:07:09  first   5 - 1\r\n");

  clock_.Advance(milliseconds(400));
  lines.Add("second");
  clock_.Advance(milliseconds(599));
  EXPECT_FALSE(lines.Write_Due());
  clock_.Advance(milliseconds(1));
  lines.Add("third");
  EXPECT_EQ(lines.Waiting(), 2u);
  EXPECT_TRUE(lines.Write_Due());
  EXPECT_EQ(Log(),
            "05.03.2024 14:07:09  first   5 - 1\r\n"
            "05.03.2024 14:07:09  second\r\n"
            "05.03.2024 14:07:10  third\r\n");

  lines.Add("fourth");
  EXPECT_FALSE(lines.Write_Due()) << "written just now";
  lines.Write_All();
  EXPECT_EQ(lines.Waiting(), 0u);
  EXPECT_TRUE(Log().ends_with("05.03.2024 14:07:10  fourth\r\n"));
}

}  // namespace
}  // namespace conc
