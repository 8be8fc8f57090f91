#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace platform {
namespace {

TEST(DateTime, DaysCountFrom30December1899) {
  EXPECT_DOUBLE_EQ(To_DateTime({1899, 12, 0, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(To_DateTime({1970, 1, 0, 1, 0, 0, 0, 0}), 25569.0);
  EXPECT_DOUBLE_EQ(To_DateTime({1970, 1, 0, 1, 12, 0, 0, 0}), 25569.5);
}

TEST(DateTime, RoundTripsToTheMillisecond) {
  const TSystemTime t{2024, 2, 4, 29, 23, 59, 58, 999};
  EXPECT_EQ(From_DateTime(To_DateTime(t)), t);  // 29 Feb 2024 was a Thursday
}

TEST(DateTime, ValuesBeyondTheDateRangeStopAtItsEnds) {
  const TSystemTime first{1, 1, 1, 1, 0, 0, 0, 0};  // 1 January of year 1 was a Monday
  EXPECT_EQ(From_DateTime(-1e300), first);
  EXPECT_EQ(From_DateTime(std::nan("")), (TSystemTime{1899, 12, 6, 30, 0, 0, 0, 0}));
  const TSystemTime last = From_DateTime(1e300);
  EXPECT_EQ(last.Year, 9999);
  EXPECT_EQ(last.Month, 12);
  EXPECT_EQ(last.Day, 31);
  EXPECT_EQ(last.Hour, 23);
}

TEST(DateTime, DayOfWeek) {
  EXPECT_EQ(Day_Of_Week(1970, 1, 1), 4);
  EXPECT_EQ(Day_Of_Week(2024, 3, 5), 2);
  EXPECT_EQ(Day_Of_Week(2026, 12, 13), 0);
}

TEST(FakeClock, AdvanceCrossesMidnightAndMovesTheSteadyClock) {
  FakeClock clock({2024, 12, 0, 31, 23, 59, 59, 500});
  const auto before = clock.Now_Steady();
  clock.Advance(std::chrono::milliseconds(700));
  const TSystemTime t = clock.Now_Local();
  EXPECT_EQ(t.Year, 2025);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Day, 1);
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Second, 0);
  EXPECT_EQ(t.Milliseconds, 200);
  EXPECT_EQ(t.Day_Of_Week, 3);
  EXPECT_EQ(clock.Now_Steady() - before, std::chrono::milliseconds(700));
}

TEST(CurrentClock, InstalledClockIsUsedUntilRemoved) {
  FakeClock fake({2030, 6, 0, 15, 8, 30, 0, 0});
  Install_Clock(&fake);
  EXPECT_EQ(Current_Clock().Now_Local().Year, 2030);
  Install_Clock(nullptr);
  EXPECT_NE(&Current_Clock(), &fake);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

struct OffsetCase {
  const char* name;
  const char* tz;
  int hours;
};

class UtcOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(UtcOffset, ComesFromTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", GetParam().tz, 1);
  tzset();
  EXPECT_EQ(System_Utc_Offset_Hours(), GetParam().hours);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// POSIX zone strings name the offset west of Greenwich.
INSTANTIATE_TEST_SUITE_P(Table, UtcOffset,
                         ::testing::Values(OffsetCase{"east", "XST-2", 2}, OffsetCase{"utc", "UTC0", 0},
                                           OffsetCase{"west", "YST5", -5}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace platform
