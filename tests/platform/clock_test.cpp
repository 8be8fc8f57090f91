/*
 * Checks the conversions between calendar times, day numbers and instants, and the fake clock that
 * can replace the current one. Times are written as year, month, weekday, day, hour, minute,
 * second, milliseconds and summer-time mark, the weekday often just a filler 0. The LocalInstants
 * tests set a zone first, because the same fields name another instant in another zone. Tallinn
 * supplies the hard cases: a spring hour that is skipped and an autumn hour that runs twice, its
 * passes told apart by the mark.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/time_zone.h"

namespace platform {
namespace {

// The whole part counts days and the fraction is the share of the day gone by, so noon of day
// 25569 is 25569.5.
TEST(DateTime, DaysCountFrom30December1899) {
  EXPECT_DOUBLE_EQ(To_DateTime({1899, 12, 0, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(To_DateTime({1970, 1, 0, 1, 0, 0, 0, 0}), 25569.0);
  EXPECT_DOUBLE_EQ(To_DateTime({1970, 1, 0, 1, 12, 0, 0, 0}), 25569.5);
}

// At this size a double resolves well under a microsecond, but its fraction is seldom exact: the
// way back has to round to the millisecond, as cutting off could turn 999 into 998.
TEST(DateTime, RoundTripsToTheMillisecond) {
  const TSystemTime t{2024, 2, 4, 29, 23, 59, 58, 999};
  EXPECT_EQ(From_DateTime(To_DateTime(t)), t);  // 29 Feb 2024 was a Thursday
}

// Out-of-range values are clamped, while NaN, which has no nearer end, reads as day 0, a Saturday.
// Hour 23 shows that the upper limit is the end of the last day, not its midnight.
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

// Sunday is 0, so the Thursday that began 1970 is 4.
TEST(DateTime, DayOfWeek) {
  EXPECT_EQ(Day_Of_Week(1970, 1, 1), 4);
  EXPECT_EQ(Day_Of_Week(2024, 3, 5), 2);
  EXPECT_EQ(Day_Of_Week(2026, 12, 13), 0);
}

// 59.500 s plus 0.700 s carries through every field up to the year and leaves 200 ms. The start
// was given weekday 0, so the 3 (Wednesday) must be worked out from the new date.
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

// The installed clock is a pointer to a local here, so it has to be removed before the test
// returns.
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

using testing_support::ScopedTimeZone;
using testing_support::Tallinn;

// A local time of a zone and the UTC time it stands for.
struct ZoneCase {
  const char* name;
  const char* zone;
  TSystemTime local;
  // Weekday 0 in each row; the test clears the computed one to match.
  TSystemTime utc;
};

class LocalInstants : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalInstants, TakeTheOffsetInForceAtTheirOwnTime) {
  const ZoneCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  const TInstant at = Local_To_Instant(c.local);
  TSystemTime utc = Instant_To_Utc(at);
  utc.Day_Of_Week = 0;
  EXPECT_EQ(utc, c.utc);
}

// The prefix names this suite Table/LocalInstants. Without it these cases would share a suite name
// with the plain LocalInstants tests below, which use another fixture class, and gtest fails such
// a mix.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalInstants,
    ::testing::Values(
        ZoneCase{"winter", Tallinn, {2026, 1, 0, 15, 12, 0, 0, 0}, {2026, 1, 0, 15, 10, 0, 0, 0}},
        ZoneCase{"summer", Tallinn, {2026, 7, 0, 15, 12, 0, 0, 500, true}, {2026, 7, 0, 15, 9, 0, 0, 500}},
        // Without the mark a summer time is still summer time: outside the
        // repeated hour the zone decides.
        ZoneCase{"summer_without_mark", Tallinn, {2026, 7, 0, 15, 12, 0, 0, 0}, {2026, 7, 0, 15, 9, 0, 0, 0}},
        ZoneCase{"last_minute_before_spring", Tallinn, {2026, 3, 0, 29, 2, 59, 59, 999},
                 {2026, 3, 0, 29, 0, 59, 59, 999}},
        ZoneCase{"first_minute_after_spring", Tallinn, {2026, 3, 0, 29, 4, 0, 0, 0, true},
                 {2026, 3, 0, 29, 1, 0, 0, 0}},
        // The gap no clock shows reads with the offset before it.
        ZoneCase{"in_the_spring_gap", Tallinn, {2026, 3, 0, 29, 3, 30, 0, 0}, {2026, 3, 0, 29, 1, 30, 0, 0}},
        ZoneCase{"repeated_hour_first_pass", Tallinn, {2026, 10, 0, 25, 3, 30, 0, 0, true},
                 {2026, 10, 0, 25, 0, 30, 0, 0}},
        ZoneCase{"repeated_hour_second_pass", Tallinn, {2026, 10, 0, 25, 3, 30, 0, 0},
                 {2026, 10, 0, 25, 1, 30, 0, 0}},
        ZoneCase{"half_hour_zone", "Asia/Kolkata", {2026, 1, 0, 1, 3, 15, 0, 0}, {2025, 12, 0, 31, 21, 45, 0, 0}},
        ZoneCase{"utc", "UTC0", {2026, 2, 0, 28, 23, 59, 59, 999}, {2026, 2, 0, 28, 23, 59, 59, 999}}),
    [](const auto& info) { return info.param.name; });

TEST(LocalInstants, ComeBackAsTheLocalTimeWithItsSummerTime) {
  ScopedTimeZone zone(Tallinn);
  // Both passes of 03:30 on 25 October 2026, and the hour after them.
  const TSystemTime first{2026, 10, 0, 25, 3, 30, 0, 0, true};
  const TSystemTime second{2026, 10, 0, 25, 3, 30, 0, 0, false};
  const TInstant a = Local_To_Instant(first);
  const TInstant b = Local_To_Instant(second);
  // Instants count milliseconds, so the two passes lie one hour apart.
  EXPECT_EQ(b - a, 3600000);
  TSystemTime back = Instant_To_Local(a);
  EXPECT_TRUE(back.Summer_Time);
  EXPECT_EQ(back.Hour, 3);
  EXPECT_EQ(back.Day_Of_Week, 0);  // a Sunday
  back = Instant_To_Local(b);
  EXPECT_FALSE(back.Summer_Time);
  EXPECT_EQ(back.Hour, 3);
  // Half an hour after the second 03:30 it is 04:00; the hour does not run a third time.
  EXPECT_EQ(Instant_To_Local(b + 1800000).Hour, 4);
}

// The gap is tested at both edges: 03:00:00.000 is its first missing moment and 04:00 the first
// that exists again. A repeated time exists even without a mark; 31 February and hour 24 do not.
TEST(LocalInstants, ATimeExistsOnlyWhereTheZonesClocksShowIt) {
  ScopedTimeZone zone(Tallinn);
  EXPECT_TRUE(Local_Time_Exists({2026, 3, 0, 29, 2, 59, 59, 999}));
  EXPECT_FALSE(Local_Time_Exists({2026, 3, 0, 29, 3, 0, 0, 0}));
  EXPECT_FALSE(Local_Time_Exists({2026, 3, 0, 29, 3, 59, 59, 999}));
  EXPECT_TRUE(Local_Time_Exists({2026, 3, 0, 29, 4, 0, 0, 0}));
  EXPECT_TRUE(Local_Time_Exists({2026, 10, 0, 25, 3, 30, 0, 0}));
  EXPECT_FALSE(Local_Time_Exists({2026, 2, 0, 31, 12, 0, 0, 0}));
  EXPECT_FALSE(Local_Time_Exists({2026, 2, 0, 28, 24, 0, 0, 0}));
}

TEST(LocalInstants, AnUnmarkedRepeatedHourTakesThePassNearestNow) {
  ScopedTimeZone zone(Tallinn);
  const TSystemTime wanted{2026, 10, 0, 25, 3, 10, 0, 0};
  // 03:50 of the first pass: 03:10 of the first pass is 40 minutes back,
  // of the second 20 minutes ahead.
  EXPECT_FALSE(Nearest_Pass(wanted, Local_To_Instant({2026, 10, 0, 25, 3, 50, 0, 0, true})).Summer_Time);
  // From 03:20 of the first pass, its 03:10 is 10 minutes back and the second 50 ahead.
  EXPECT_TRUE(Nearest_Pass(wanted, Local_To_Instant({2026, 10, 0, 25, 3, 20, 0, 0, true})).Summer_Time);
  // Before the repeated hour the first pass is nearer, 11 minutes against 71.
  EXPECT_TRUE(Nearest_Pass(wanted, Local_To_Instant({2026, 10, 0, 25, 2, 59, 0, 0, true})).Summer_Time);
  // After it the second pass is nearer, 50 minutes back against 110.
  EXPECT_FALSE(Nearest_Pass(wanted, Local_To_Instant({2026, 10, 0, 25, 4, 0, 0, 0})).Summer_Time);
}

// One second of real time moves the local hour from 2 to 4 in spring, and in autumn from 03:59:59
// back to 03:00:00 with the mark dropped. Adding to the local fields alone would miss both.
TEST(FakeClock, FollowsTheZoneAcrossBothChangesOfSummerTime) {
  ScopedTimeZone zone(Tallinn);
  FakeClock clock({2026, 3, 0, 29, 2, 59, 59, 0});
  clock.Advance(std::chrono::milliseconds(1000));
  TSystemTime t = clock.Now_Local();
  EXPECT_EQ(t.Hour, 4);
  EXPECT_EQ(t.Minute, 0);
  EXPECT_TRUE(t.Summer_Time);
  clock.Set_Local({2026, 10, 0, 25, 3, 59, 59, 0, true});
  clock.Advance(std::chrono::milliseconds(1000));
  t = clock.Now_Local();
  EXPECT_EQ(t.Hour, 3);
  EXPECT_EQ(t.Minute, 0);
  EXPECT_FALSE(t.Summer_Time);
}

TEST(ClockHours, AnotherDateOrPassIsAnotherHour) {
  const TSystemTime t{2026, 10, 0, 25, 3, 10, 0, 0, true};
  TSystemTime later = t;
  later.Minute = 59;
  EXPECT_TRUE(Same_Clock_Hour(t, later));
  later.Summer_Time = false;  // the repeated hour
  EXPECT_FALSE(Same_Clock_Hour(t, later));
  TSystemTime next_day = t;
  next_day.Day = 26;  // a step of a whole day
  EXPECT_FALSE(Same_Clock_Hour(t, next_day));
  EXPECT_FALSE(Same_Date(t, next_day));
  // The dates agree although the minute and the pass differ.
  EXPECT_TRUE(Same_Date(t, later));
}

}  // namespace
}  // namespace platform
