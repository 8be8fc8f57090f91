/*
 * Each file-reading test here writes a small text into the fixture's folder, calls a reader and
 * checks the global it fills, such as Comm_Timeouts_Table, Tariff_Times or Svx_Poll_Delays. The
 * readers keep the value already held for what they cannot take, so tests set that value first or
 * compare with the defaults. Loops over cases share one folder and one global, and must set both
 * again before each read. The concentrator number and the restart counter differ: bad or absent
 * text gives 0 and 1 there.
 */
#include "concentrator/settings/side_files.h"

#include "concentrator/settings/settings.h"
#include "settings_fixture.h"

namespace conc {
namespace {

using SideFilesTest = SettingsFolderTest;

TEST_F(SideFilesTest, TimeoutsFileFillsRowsInOrderAndKeepsTheRest) {
  // A pair is a label line and a number line. The numbers fill places from 1, and a comma with a
  // space after it parts two numbers, not three.
  dir_.Write("timeouts.txt", "read interval\r\n1, 2 3\r\nmultiplier\r\n");
  Read_Timeouts_File();
  EXPECT_EQ(Comm_Timeouts_Table.Read_Interval[1], 1);
  EXPECT_EQ(Comm_Timeouts_Table.Read_Interval[3], 3);
  EXPECT_EQ(Comm_Timeouts_Table.Read_Interval[4], Default_Comm_Timeouts().Read_Interval[4]);
  // The file ended in the middle of the second pair.
  EXPECT_EQ(Comm_Timeouts_Table.Read_Total_Multiplier, Default_Comm_Timeouts().Read_Total_Multiplier);
}

TEST_F(SideFilesTest, TimeoutsFileSixthPairIsTheModemReadInterval) {
  std::string text;
  // The rows hold 10, 20 up to 60, so a value tells which pair it came from: 50 is the fifth, 60
  // the sixth.
  for (int pair = 0; pair < 6; ++pair) text += "label\n" + std::to_string(pair + 1) + "0\n";
  dir_.Write("timeouts.txt", text);
  Read_Timeouts_File();
  EXPECT_EQ(Comm_Timeouts_Table.Write_Total_Constant[1], 50);
  EXPECT_EQ(Modem_Timeouts_Table.Read_Interval[1], 60);
  EXPECT_EQ(Modem_Timeouts_Table.Read_Interval[2], Default_Modem_Timeouts().Read_Interval[2]);
}

TEST_F(SideFilesTest, TimeoutsFileBadTokenKeepsWhatWasReadAndIsLogged) {
  // 8.5 ends its row: place 1 has 7 already, place 2 keeps its default.
  dir_.Write("timeouts.txt", "a\n7 8.5 9\nb\n11\n");
  Read_Timeouts_File();
  EXPECT_EQ(Comm_Timeouts_Table.Read_Interval[1], 7);
  EXPECT_EQ(Comm_Timeouts_Table.Read_Interval[2], Default_Comm_Timeouts().Read_Interval[2]);
  EXPECT_EQ(Comm_Timeouts_Table.Read_Total_Multiplier[1], 11);  // later pairs still read
  EXPECT_NE(dir_.Read("cs_log.txt").find("timeouts.txt"), std::string::npos);
}

TEST_F(SideFilesTest, NumberListSeparatorsAndLimit) {
  std::array<uint16_t, 13> table{};
  table.fill(99);
  // Fifteen numbers meet twelve usable places, since place 0 is not filled. The surplus 13, 14 and
  // 15 is dropped and the call still succeeds.
  EXPECT_TRUE(Parse_Number_List("1,2\t3!4+5 6 7 8 9 10 11 12 13 14 15", table));
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(table[i], i);
  table.fill(99);
  EXPECT_TRUE(Parse_Number_List("  70000 ", table));
  // 70000 wraps to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(table[1], 70000 & 0xFFFF);
  EXPECT_EQ(table[2], 99);
}

TEST_F(SideFilesTest, ConcentratorNumber) {
  struct Case {
    const char* content;
    // The number is held in 8 bits, so 300 gives 300 - 256 = 44.
    uint8_t number;
  } cases[] = {{"300\r\n", 44}, {"7", 7}, {"text\n", 0}, {"", 0}};
  std::filesystem::create_directories(dir_ / "Svx_Gateway_config");
  for (const auto& c : cases) {
    // 9 is the result of no case, so a read that leaves the number alone is caught.
    Concentrator_Number = 9;
    dir_.Write("Svx_Gateway_config/conc.txt", c.content);
    Read_Concentrator_Number();
    EXPECT_EQ(Concentrator_Number, c.number) << c.content;
  }
  std::filesystem::remove(dir_ / "Svx_Gateway_config/conc.txt");
  Concentrator_Number = 9;
  Read_Concentrator_Number();
  EXPECT_EQ(Concentrator_Number, 0);
}

TEST_F(SideFilesTest, TariffTimes) {
  struct Case {
    const char* content;
    // Places 1 and 2 are the hour and minute the night starts, 3 and 4 those it ends. Hour and
    // minute are taken separately: 22:xx still sets the hour 22. A semicolon starts a comment, so
    // a line that begins with one changes nothing.
    std::array<uint16_t, 5> times;
  } cases[] = {
      {"22:30\n06:15\n", {0, 22, 30, 6, 15}},
      {";22:30\n", {0, 23, 0, 7, 0}},
      {"22:xx\nab:10\n", {0, 22, 0, 7, 0}},
      {"21:45;night\n", {0, 21, 45, 7, 0}},
  };
  for (const auto& c : cases) {
    Tariff_Times = {0, 23, 0, 7, 0};
    dir_.Write("Tariff_t.txt", c.content);
    Read_Tariff_File();
    EXPECT_EQ(Tariff_Times, c.times) << c.content;
  }
}

struct Night_Case {
  // Becomes part of the test's name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* Name;
  uint16_t Day_Of_Week;  // 0 Sunday .. 6 Saturday
  uint16_t Hour, Minute;
  const char* File;  // Tariff_t.txt, nullptr: none
  bool Night;
};

class NightTariff : public SettingsFolderTest, public testing::WithParamInterface<Night_Case> {};

TEST_P(NightTariff, FollowsTheTariffFileAndTheWeekend) {
  const Night_Case& c = GetParam();
  Tariff_Times = {0, 23, 0, 7, 0};
  if (c.File) dir_.Write("Tariff_t.txt", c.File);
  Read_Tariff_File();
  // The date stays a Wednesday in every case; the weekend cases pass because Night_Tariff goes by
  // Day_Of_Week.
  platform::TSystemTime t;
  t.Year = 2024;
  t.Month = 5;
  t.Day = 8;
  t.Day_Of_Week = c.Day_Of_Week;
  t.Hour = c.Hour;
  t.Minute = c.Minute;
  EXPECT_EQ(Night_Tariff(t), c.Night);
}

// Both ends belong to the night: 07:00 is night, 07:01 day. A start later than the end runs over
// midnight, while 12:00 to 14:00 stays within the day and leaves 23:30 outside.
INSTANTIATE_TEST_SUITE_P(
    Table, NightTariff,
    testing::Values(Night_Case{"wednesday_2259_day", 3, 22, 59, nullptr, false},
                    Night_Case{"wednesday_2300_night", 3, 23, 0, nullptr, true},
                    Night_Case{"wednesday_0630_night", 3, 6, 30, nullptr, true},
                    Night_Case{"wednesday_0700_night", 3, 7, 0, nullptr, true},
                    Night_Case{"wednesday_0701_day", 3, 7, 1, nullptr, false},
                    Night_Case{"saturday_noon_night", 6, 12, 0, nullptr, true},
                    Night_Case{"sunday_noon_night", 0, 12, 0, nullptr, true},
                    Night_Case{"monday_noon_day", 1, 12, 0, nullptr, false},
                    Night_Case{"file_window_2130_0545", 2, 21, 30, "21:30\n05:45\n", true},
                    Night_Case{"file_window_2129_day", 2, 21, 29, "21:30\n05:45\n", false},
                    Night_Case{"window_inside_the_day_between", 4, 13, 0, "12:00\n14:00\n", true},
                    Night_Case{"window_inside_the_day_before", 4, 11, 59, "12:00\n14:00\n", false},
                    Night_Case{"window_inside_the_day_after", 4, 14, 1, "12:00\n14:00\n", false},
                    Night_Case{"window_inside_the_day_at_night", 4, 23, 30, "12:00\n14:00\n", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SideFilesTest, PollDelaysKeepTheValueOfABadLine) {
  Svx_Poll_Delays = {0, 2000, 800};
  dir_.Write("st_delay.txt", "1500\nfast\n");
  Read_Poll_Delay_File();
  EXPECT_EQ(Svx_Poll_Delays[1], 1500);
  EXPECT_EQ(Svx_Poll_Delays[2], 800);
  EXPECT_NE(dir_.Read("cs_log.txt").find("st_delay.txt"), std::string::npos);
}

TEST_F(SideFilesTest, RestartCounter) {
  struct Case {
    // Text that is not wholly a number, or a number too large, counts as no file: 4x gives 1, not
    // 5.
    const char* before;  // nullptr: no file
    const char* after;
  } cases[] = {
      {nullptr, "1\r\n"}, {"41\r\n", "42\r\n"}, {"4x\r\n", "1\r\n"}, {"99999999999\r\n", "1\r\n"},
  };
  for (const auto& c : cases) {
    // Clears the count the previous case wrote; removing an absent file is no error.
    std::filesystem::remove(dir_ / "rest_cnt.txt");
    if (c.before) dir_.Write("rest_cnt.txt", c.before);
    Count_Restart();
    EXPECT_EQ(dir_.Read("rest_cnt.txt"), c.after) << (c.before ? c.before : "(none)");
  }
}

TEST_F(SideFilesTest, ParamReadingIncludesTheSideFiles) {
  dir_.Write("Tariff_t.txt", "20:00\n");
  dir_.Write("st_delay.txt", "100\n200\n");
  Read_Param_File();
  EXPECT_EQ(Tariff_Times[1], 20);
  EXPECT_EQ(Svx_Poll_Delays[2], 200);
}

}  // namespace
}  // namespace conc
