#include "concentrator/settings/log_files.h"

#include <thread>
#include <vector>

#include "settings_fixture.h"
#include "support/as_nobody.h"
#include "support/time_zone.h"

namespace conc {
namespace {

class LogFilesTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock_);
  }
  void TearDown() override {
    platform::Install_Clock(nullptr);
    CommTraceControls().Stop();
    SettingsFolderTest::TearDown();
  }
  platform::FakeClock clock_{{2024, 3, 0, 5, 14, 7, 9, 0}};
};

TEST(LogLine, NumbersFollowOnlyWhenFirstIsPositiveOrSecondIsNotZero) {
  struct Case {
    int32_t a, b;
    const char* line;
  } cases[] = {
      {0, 0, "D T  m"},
      {90, 1, "D T  m   90 - 1"},
      {-5, 0, "D T  m"},
      {-5, 1, "D T  m   -5 - 1"},
      {0, 3, "D T  m   0 - 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format_Log_Line("D T", "m", c.a, c.b), c.line);
}

// A clock setting in the autumn's repeated hour says which pass it means:
// the digits of 03:30 are the same in both. Found by testers: the line of
// a synchronisation not applied dropped the summer-time bit.
TEST(ClockSettingText, NamesThePassOfTheRepeatedHour) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  struct Case {
    platform::TSystemTime t;
    const char* text;
  } cases[] = {
      {{2024, 10, 0, 27, 3, 30, 5, 0, true}, "27.10.2024 03:30:05 summer time (first pass)"},
      {{2024, 10, 0, 27, 3, 30, 5, 0, false}, "27.10.2024 03:30:05 standard time (second pass)"},
      {{2024, 10, 0, 27, 2, 30, 5, 0, true}, "27.10.2024 02:30:05"},
      {{2024, 10, 0, 27, 4, 30, 5, 0, false}, "27.10.2024 04:30:05"},
      {{2024, 7, 0, 1, 12, 0, 0, 0, true}, "01.07.2024 12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clock_Setting_Text(c.t), c.text);
}

TEST_F(LogFilesTest, WritesDateTimeTwoBlanksAndTheMessage) {
  WriteLog("Normal Shutdown", 0, 0);
  WriteLog("Port error", 90, 1);
  EXPECT_EQ(dir_.Read("cs_log.txt"),
            "05.03.2024 14:07:09  Normal Shutdown\r\n05.03.2024 14:07:09  Port error   90 - 1\r\n");
}

TEST_F(LogFilesTest, RenewsTheFileOnlyPastTheSizeLimit) {
  dir_.Write("cs_log.bak", "older generation");
  dir_.Write("cs_log.txt", std::string(192000, 'x'));  // 1500 blocks: still takes the line
  WriteLog("first", 0, 0);
  EXPECT_EQ(dir_.Read("cs_log.bak"), "older generation");
  // Now 1500 blocks and a bit: pad to exactly 1501 blocks.
  const auto size = std::filesystem::file_size(dir_ / "cs_log.txt");
  dir_.Write("cs_log.txt", std::string(192128, 'x'));
  ASSERT_GT(192128u, size - 1);
  WriteLog("second", 0, 0);
  const std::string bak = dir_.Read("cs_log.bak");
  EXPECT_EQ(bak.size(), 192128u + 21);
  EXPECT_EQ(bak.substr(bak.size() - 21), "New file is created\r\n");
  EXPECT_EQ(dir_.Read("cs_log.txt"), "05.03.2024 14:07:09  second\r\n");
}

// A data folder this user may not write, with a log that is its own: the
// full log cannot be renamed, and is started anew in place all the same,
// its lines copied into an existing cs_log.bak (or dropped where there is
// none), so that it never grows past its limit. Said on stderr once while
// renaming fails, and again after it has worked; each new file begins by
// saying what became of the old one.
TEST_F(LogFilesTest, ALogThatCannotBeRenamedIsStartedAnewInPlace) {
  if (testing_support::Ran_Again_As_Nobody()) return;
  namespace fs = std::filesystem;
  const std::string full(192128, 'x');  // 1501 blocks: the next line renews it
  const auto read_only = [&](bool on) {
    fs::permissions(dir_.path(), on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
  };
  const std::string cannot = "05.03.2024 14:07:09  Log file " + (dir_ / "cs_log.txt").string() +
                             " cannot be renamed to " + (dir_ / "cs_log.bak").string() + " (Permission denied): ";
  const std::string copied = cannot + "its lines were copied into it, and the log was started anew in place";
  const std::string dropped = cannot + "its lines were dropped, and the log was started anew in place";
  struct Step {
    const char* name;
    bool folder_read_only;
    bool bak_there;
    std::string first_line;  // "" when the file was renamed
    bool said_on_stderr;
  };
  const Step steps[] = {
      {"first", true, true, copied, true},
      {"again", true, true, copied, false},
      {"without_a_bak", true, false, dropped, false},
      {"renamed", false, true, "", false},
      {"failing_again", true, true, copied, true},
  };
  for (const Step& step : steps) {
    read_only(false);
    if (step.bak_there)
      dir_.Write("cs_log.bak", "older generation");
    else
      fs::remove(dir_ / "cs_log.bak");
    dir_.Write("cs_log.txt", full);
    read_only(step.folder_read_only);
    ::testing::internal::CaptureStderr();
    WriteLog(step.name, 0, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    read_only(false);
    const std::string line = "05.03.2024 14:07:09  " + std::string(step.name) + "\r\n";
    EXPECT_EQ(dir_.Read("cs_log.txt"), step.first_line.empty() ? line : step.first_line + "\r\n" + line) << step.name;
    EXPECT_EQ(err, step.said_on_stderr ? step.first_line + "\n" : "") << step.name;
    if (step.bak_there)
      EXPECT_EQ(dir_.Read("cs_log.bak"), full + "New file is created\r\n") << step.name;
    else
      EXPECT_FALSE(fs::exists(dir_ / "cs_log.bak")) << step.name;
  }
}

TEST_F(LogFilesTest, LogLevelChoosesTheLimit) {
  Set_Log_Level(1);
  dir_.Write("cs_log.txt", std::string(7000 * 128, 'x'));
  WriteLog("kept", 0, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cs_log.bak"));
}

TEST_F(LogFilesTest, ConcurrentWritersLoseNoLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) WriteLog("thread " + std::to_string(t), i, 1);
    });
  for (auto& t : threads) t.join();
  const std::string log = dir_.Read("cs_log.txt");
  size_t lines = 0;
  for (size_t p = 0; (p = log.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 200u);
}

TEST_F(LogFilesTest, MissingDataFolderLosesTheLineWithoutFailing) {
  Settings.data_path = (dir_ / "absent/").string();
  WriteLog("nowhere", 0, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
}

// A log file that cannot be written loses no line: it goes to stderr, after
// the reason (the file and the system's error), which is said again at
// most once a minute; the file, writable again, first says how many lines
// went elsewhere.
TEST_F(LogFilesTest, LinesTheFileCannotTakeGoToStderrWithTheReason) {
  Settings.data_path = (dir_ / "absent/").string();
  const std::string reason = "05.03.2024 14:07:09  Log file " + (dir_ / "absent/cs_log.txt").string() +
                             " cannot be written (No such file or directory); its lines go to stderr\n";
  ::testing::internal::CaptureStderr();
  WriteLog("first", 0, 0);
  clock_.Advance(std::chrono::seconds(59));
  WriteLog("second", 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            reason + "05.03.2024 14:07:09  first\n05.03.2024 14:08:08  second\n");
  ::testing::internal::CaptureStderr();
  clock_.Advance(std::chrono::seconds(1));
  WriteLog("third", 0, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot be written (No such file or directory)"), std::string::npos) << err;
  EXPECT_NE(err.find("14:08:09  third\n"), std::string::npos) << err;

  std::filesystem::create_directory(dir_ / "absent");
  ::testing::internal::CaptureStderr();
  WriteLog("back", 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dir_.Read("absent/cs_log.txt"),
            "05.03.2024 14:08:09  Log file " + (dir_ / "absent/cs_log.txt").string() +
                " was not writable: 3 lines went to stderr\r\n"
            "05.03.2024 14:08:09  back\r\n");
}

TEST_F(LogFilesTest, AFullDiskIsNamedOnStderr) {
  std::filesystem::create_symlink("/dev/full", dir_ / "cs_log.txt");
  ::testing::internal::CaptureStderr();
  WriteLog("lost on disk", 0, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot be written (No space left on device)"), std::string::npos) << err;
  EXPECT_NE(err.find("  lost on disk\n"), std::string::npos) << err;
}

TEST_F(LogFilesTest, AProblemGoesToTheLogAndToStderr) {
  ::testing::internal::CaptureStderr();
  Report_Problem("COM port 9 cannot be opened");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "05.03.2024 14:07:09  COM port 9 cannot be opened\n");
  EXPECT_EQ(dir_.Read("cs_log.txt"), "05.03.2024 14:07:09  COM port 9 cannot be opened\r\n");
  // Without a log file the line is said once, not twice.
  Settings.data_path = (dir_ / "absent/").string();
  ::testing::internal::CaptureStderr();
  Report_Problem("once");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("  once\n"), err.rfind("  once\n")) << err;
}

TEST_F(LogFilesTest, TraceWritesOnlyWhileStarted) {
  CommTraceControls controls;
  EXPECT_TRUE(controls.Start_Enabled());
  EXPECT_FALSE(controls.Stop_Enabled());
  EXPECT_TRUE(controls.Erase_Enabled());
  WriteCommLog("before start");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Comm_log.txt"));
  controls.Start();
  EXPECT_FALSE(controls.Start_Enabled());
  EXPECT_TRUE(controls.Stop_Enabled());
  EXPECT_FALSE(controls.Erase_Enabled());
  WriteCommLog("10 49 05 4E 16");
  EXPECT_EQ(dir_.Read("Comm_log.txt"), "10 49 05 4E 16\r\n");  // flushed at once
  controls.Stop();
  WriteCommLog("after stop");
  EXPECT_EQ(dir_.Read("Comm_log.txt"), "10 49 05 4E 16\r\n");
  EXPECT_TRUE(controls.Erase_Enabled());
}

TEST_F(LogFilesTest, EraseMovesTheTraceAsideUntilTheNextStart) {
  CommTraceControls controls;
  controls.Erase();  // no trace file: nothing happens
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Comm_log.bak"));
  dir_.Write("Comm_log.txt", "old\r\n");
  dir_.Write("Comm_log.bak", "older\r\n");
  controls.Erase();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Comm_log.txt"));
  EXPECT_EQ(dir_.Read("Comm_log.bak"), "old\r\n");
  controls.Start();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Comm_log.txt"));
}

}  // namespace
}  // namespace conc
