#include <gtest/gtest.h>

#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/iec_master/iec_element_lengths.h"
#include "support/time_zone.h"

namespace conc {
namespace {

struct Cp56Case {
  const char* name;
  std::array<uint8_t, 7> bytes;
  TTimeTag expected;
};

class Cp56Table : public ::testing::TestWithParam<Cp56Case> {};

TEST_P(Cp56Table, DecodesFieldsAndValidity) {
  const auto& c = GetParam();
  EXPECT_EQ(Read_Cp56_Time(c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp56Table,
    ::testing::Values(Cp56Case{"valid", {0x10, 0x27, 5, 14, 3, 4, 24}, {10000, 5, 14, 3, 4, 24, 0}},
                      Cp56Case{"invalid_bit", {0x10, 0x27, 0x85, 14, 3, 4, 24}, {10000, 5, 14, 3, 4, 24, Time_Source_Invalid}},
                      // Sunday (7) in the day-of-week bits is dropped from the day.
                      Cp56Case{"day_of_week_dropped", {0, 0, 59, 23, 0xE0 | 31, 12, 99}, {0, 59, 23, 31, 12, 99, 0}},
                      Cp56Case{"reserved_bits_ignored", {0, 0, 0x40 | 1, 0x60 | 2, 3, 0xF0 | 4, 0x80 | 5},
                               {0, 1, 2, 3, 4, 5, 0}},
                      Cp56Case{"summer_time_kept", {0, 0, 30, 0x80 | 3, 25, 10, 26}, {0, 30, 3, 25, 10, 26, 0, true}}),
    [](const auto& info) { return info.param.name; });

// A short tag, the local time it arrived, the whole tag it stands for and
// whether its completion was a guess.
struct ShortTagCase {
  const char* name;
  std::array<uint8_t, 4> bytes;  // CP24 takes the first three
  platform::TSystemTime received;
  TTimeTag expected;
  Short_Tag_Fit fit = Short_Tag_Fit::Within_Window;
};

class Cp24Table : public ::testing::TestWithParam<ShortTagCase> {};

TEST_P(Cp24Table, TakesTheHourNearestItsArrivalWithinTheWindow) {
  const ShortTagCase& c = GetParam();
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  Short_Tag_Fit fit = Short_Tag_Fit::Guessed;
  EXPECT_EQ(Read_Cp24_Time(std::span<const uint8_t, 3>(c.bytes.data(), 3), c.received, &fit), c.expected);
  EXPECT_EQ(fit, c.fit);
}

// Milliseconds of the minute as the two octets of a tag.
constexpr uint8_t Lo(unsigned ms) { return static_cast<uint8_t>(ms & 0xFF); }
constexpr uint8_t Hi(unsigned ms) { return static_cast<uint8_t>(ms >> 8); }

INSTANTIATE_TEST_SUITE_P(
    Table, Cp24Table,
    ::testing::Values(
        ShortTagCase{"same_hour", {Lo(1000), Hi(1000), 7}, {2026, 1, 0, 15, 10, 7, 2, 0}, {1000, 7, 10, 15, 1, 26, 0}},
        // An event of 10:59:41 read at 11:00:01 is of 10:59:41, not 11:59:41.
        ShortTagCase{"read_after_the_full_hour", {Lo(41000), Hi(41000), 59}, {2026, 1, 0, 15, 11, 0, 1, 0},
                     {41000, 59, 10, 15, 1, 26, 0}},
        ShortTagCase{"read_after_midnight", {Lo(59900), Hi(59900), 59}, {2026, 1, 0, 1, 0, 0, 0, 100},
                     {59900, 59, 23, 31, 12, 25, 0}},
        // A station clock a few seconds ahead: its event of the new hour's
        // first seconds is of the new hour.
        ShortTagCase{"station_a_little_ahead", {Lo(3000), Hi(3000), 0}, {2026, 1, 0, 15, 10, 59, 59, 0},
                     {3000, 0, 11, 15, 1, 26, 0}},
        // Found by testers: a station 10 s fast had every event of the
        // hour's first seconds dated an hour early.
        ShortTagCase{"station_ten_seconds_ahead", {Lo(10000), Hi(10000), 0}, {2026, 1, 0, 15, 10, 59, 59, 0},
                     {10000, 0, 11, 15, 1, 26, 0}},
        ShortTagCase{"station_five_minutes_ahead", {Lo(30000), Hi(30000), 4}, {2026, 1, 0, 15, 10, 59, 59, 0},
                     {30000, 4, 11, 15, 1, 26, 0}},
        // More than the lead ahead: taken as late, and said to be a guess.
        ShortTagCase{"beyond_the_lead", {Lo(0), Hi(0), 15}, {2026, 1, 0, 15, 10, 59, 59, 0},
                     {0, 15, 10, 15, 1, 26, 0}, Short_Tag_Fit::Guessed},
        ShortTagCase{"late_by_half_an_hour", {Lo(0), Hi(0), 25}, {2026, 1, 0, 15, 10, 55, 0, 0},
                     {0, 25, 10, 15, 1, 26, 0}},
        ShortTagCase{"late_by_more_than_half_an_hour", {Lo(0), Hi(0), 20}, {2026, 1, 0, 15, 10, 55, 0, 0},
                     {0, 20, 10, 15, 1, 26, 0}, Short_Tag_Fit::Guessed},
        // Read in the second pass of the repeated hour: the event is of the
        // first pass, in summer time.
        ShortTagCase{"autumn_repeated_hour", {Lo(41000), Hi(41000), 59}, {2026, 10, 0, 25, 3, 0, 1, 0},
                     {41000, 59, 3, 25, 10, 26, 0, true}},
        ShortTagCase{"spring_gap", {Lo(41000), Hi(41000), 59}, {2026, 3, 0, 29, 4, 0, 1, 0, true},
                     {41000, 59, 2, 29, 3, 26, 0}},
        ShortTagCase{"invalid_bit", {0, 0, 0x80 | 7}, {2026, 1, 0, 15, 10, 8, 0, 0},
                     {0, 7, 10, 15, 1, 26, Time_Source_Invalid}},
        ShortTagCase{"no_minute", {0, 0, 61}, {2026, 1, 0, 15, 10, 8, 0, 0}, {0, 61, 9, 15, 1, 26, Time_Source_Doubtful}}),
    [](const auto& info) { return info.param.name; });

class Cp32Table : public ::testing::TestWithParam<ShortTagCase> {};

TEST_P(Cp32Table, TakesTheDateNearestItsArrivalWithinTheWindow) {
  const ShortTagCase& c = GetParam();
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  Short_Tag_Fit fit = Short_Tag_Fit::Guessed;
  EXPECT_EQ(Read_Cp32_Time(c.bytes, c.received, &fit), c.expected);
  EXPECT_EQ(fit, c.fit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp32Table,
    ::testing::Values(
        ShortTagCase{"same_day", {0, 0, 0, 10}, {2026, 1, 0, 15, 10, 0, 5, 0}, {0, 0, 10, 15, 1, 26, 0}},
        // A relay event of 23:59:59.9 read at 00:00:00.1 is of the day before.
        ShortTagCase{"read_after_midnight", {Lo(59900), Hi(59900), 59, 23}, {2026, 1, 0, 2, 0, 0, 0, 100},
                     {59900, 59, 23, 1, 1, 26, 0}},
        ShortTagCase{"over_a_year_end", {Lo(59900), Hi(59900), 59, 23}, {2026, 1, 0, 1, 0, 0, 0, 100},
                     {59900, 59, 23, 31, 12, 25, 0}},
        ShortTagCase{"relay_a_little_ahead", {Lo(2000), Hi(2000), 0, 0}, {2026, 1, 0, 15, 23, 59, 59, 0},
                     {2000, 0, 0, 16, 1, 26, 0}},
        // Found by testers: a relay 10 s fast had its events of the day's
        // first seconds dated a day early.
        ShortTagCase{"relay_ten_seconds_ahead", {Lo(5000), Hi(5000), 0, 0}, {2026, 1, 0, 15, 23, 59, 55, 0},
                     {5000, 0, 0, 16, 1, 26, 0}},
        ShortTagCase{"relay_five_minutes_ahead", {Lo(0), Hi(0), 4, 0}, {2026, 12, 0, 31, 23, 59, 0, 0},
                     {0, 4, 0, 1, 1, 27, 0}},
        ShortTagCase{"relay_beyond_the_lead", {Lo(0), Hi(0), 30, 0}, {2026, 1, 0, 15, 23, 59, 0, 0},
                     {0, 30, 0, 15, 1, 26, 0}, Short_Tag_Fit::Guessed},
        // The autumn's day has 25 hours: a relay time of 00:20 read at
        // 00:05 the day after is 15 min ahead, and 24 h 45 min behind on
        // the day before; neither lies in the window, the nearer is taken.
        ShortTagCase{"a_day_of_25_hours", {Lo(0), Hi(0), 20, 0}, {2026, 10, 0, 26, 0, 5, 0, 0},
                     {0, 20, 0, 26, 10, 26, 0}, Short_Tag_Fit::Guessed},
        ShortTagCase{"summer_time_kept", {0, 0, 30, 0x80 | 3}, {2026, 10, 0, 25, 3, 10, 0, 0},
                     {0, 30, 3, 25, 10, 26, 0, true}},
        ShortTagCase{"invalid_bit", {0, 0, 0x80 | 30, 3}, {2026, 1, 0, 15, 10, 0, 0, 0},
                     {0, 30, 3, 15, 1, 26, Time_Source_Invalid}},
        ShortTagCase{"no_hour", {0, 0, 30, 25}, {2026, 1, 0, 15, 10, 0, 0, 0},
                     {0, 30, 25, 14, 1, 26, Time_Source_Doubtful}}),
    [](const auto& info) { return info.param.name; });

TEST(Cp56, TheClockFrameCarriesTheDayOfWeekMondayOneToSundaySeven) {
  std::array<uint8_t, 7> out{};
  Write_Cp56_Time({2024, 3, 0, 3, 12, 30, 15, 250}, out);  // a Sunday
  EXPECT_EQ(out, (std::array<uint8_t, 7>{0x92, 0x3B, 30, 12, 0xE3, 3, 24}));
  Write_Cp56_Time({2024, 3, 1, 4, 12, 30, 15, 250}, out);  // Monday
  EXPECT_EQ(out[4], 0x24);
  Write_Cp56_Time({2024, 7, 1, 1, 12, 30, 15, 250, true}, out);  // in summer time
  EXPECT_EQ(out[3], 0x80 | 12);
}

TEST(Cp56, AStationsClockMessageStandsForATimeTheZoneShows) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const platform::TSystemTime local{2026, 10, 0, 25, 2, 0, 0, 0, true};
  const auto first = Local_Time_From_Cp56(std::array<uint8_t, 7>{0, 0, 30, 0x80 | 3, 25, 10, 26}, local);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Summer_Time);
  EXPECT_EQ(first->Hour, 3);
  const auto second = Local_Time_From_Cp56(std::array<uint8_t, 7>{0, 0, 30, 3, 25, 10, 26}, local);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Summer_Time);
  // 31 February, the spring's gap, an invalid time: no clock is set from them.
  EXPECT_FALSE(Local_Time_From_Cp56(std::array<uint8_t, 7>{0, 0, 0, 12, 31, 2, 26}, local));
  EXPECT_FALSE(Local_Time_From_Cp56(std::array<uint8_t, 7>{0, 0, 30, 3, 29, 3, 26}, local));
  EXPECT_FALSE(Local_Time_From_Cp56(std::array<uint8_t, 7>{0, 0, 0x80, 12, 1, 2, 26}, local));
}

struct LengthCase {
  uint8_t type;
  size_t length;
};

TEST(ElementLengths, EveryMonitorTypeHasItsLengthForSkipping) {
  const LengthCase cases[] = {{1, 1}, {3, 1}, {2, 4}, {4, 4}, {5, 2}, {6, 5}, {7, 5}, {13, 5}, {15, 5},
                              {8, 8}, {14, 8}, {16, 8}, {30, 8}, {31, 8}, {9, 3}, {11, 3}, {10, 6}, {12, 6},
                              {32, 9}, {33, 12}, {36, 12}, {37, 12}, {34, 10}, {35, 10}, {17, 6}, {18, 7},
                              {19, 7}, {20, 5}, {21, 2}, {38, 10}, {39, 11}, {40, 11}, {103, 7}, {110, 3}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Element_Length(c.type).has_value()) << int(c.type);
    EXPECT_EQ(*Element_Length(c.type), c.length) << int(c.type);
  }
  for (uint8_t unknown : {0, 22, 29, 41, 99, 255}) EXPECT_FALSE(Element_Length(unknown).has_value()) << int(unknown);
}

}  // namespace
}  // namespace conc
