/*
 * Pins down, character by character, the texts that the operator windows' cells, labels and edit
 * fields show or read. Tables of cases run through three parameterised suites: time tags to text,
 * object values to text, and typed dates and times back to day numbers. Plain tests cover the
 * midnight rule, milliseconds, mask blanks and labels. Formatting and reading meet in one round
 * trip, where a time written with milliseconds must read back as the identical number. The cases
 * share no state, so their order does not matter.
 */
#include "app/operator/cell_texts.h"

#include <optional>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace conc {
namespace {

// The name becomes the suffix of the generated test, so it has to be unique in its table and hold
// letters, digits and underscores only.
struct TagCase {
  const char* name;
  TTimeTag tag;
  const char* text;
};

class TimeTagTextTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TimeTagTextTest, ShowsEveryPartWithoutLeadingZeros) { EXPECT_EQ(Time_Tag_Text(GetParam().tag), GetParam().text); }

// The first number holds seconds and milliseconds together: 2050 gives "2.50", which is 2 s and 50
// ms, not two and a half seconds. Stored values are shown unchecked, so minute 0x84 appears as
// 132. With a last number of 1 or 3 question marks enclose the text; with 2 an exclamation mark
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Cells, TimeTagTextTest,
    ::testing::Values(TagCase{"device_time", {2050, 4, 7, 5, 3, 24, 0}, "5.3.24   7:4:2.50"},
                      TagCase{"doubtful_device_time", {2050, 4, 7, 5, 3, 24, 1}, "?5.3.24   7:4:2.50?"},
                      TagCase{"device_time_marked_invalid", {2050, 4, 7, 5, 3, 24, 3}, "?5.3.24   7:4:2.50?"},
                      TagCase{"local_clock", {2050, 4, 7, 5, 3, 24, 2}, "5.3.24   7:4:2.50!"},
                      TagCase{"invalid_minute_as_stored", {59999, 0x84, 23, 31, 12, 9, 0}, "31.12.9   23:132:59.999"},
                      TagCase{"empty_tag", {}, "0.0.0   0:0:0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  const char* name;
  TObjectType type;
  double value;
  const char* text;
};

class ObjectValueTextTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ObjectValueTextTest, ShowsTheValueAsTheWindowDoes) {
  EXPECT_EQ(Object_Value_Text(GetParam().type, GetParam().value, ','), GetParam().text);
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Numbers keep eight significant digits, so 123456789 no longer fits and is rounded to
// 1,2345679E8. TIME values count seconds from 1970, and 1709622242.4 drops its fraction. A TIME
// that is not a number or lies outside the years 1 to 9999 falls back to the plain number form.
INSTANTIATE_TEST_SUITE_P(
    Cells, ObjectValueTextTest,
    ::testing::Values(ValueCase{"decimal_comma", TObjectType::AI, 12.5, "12,5"},
                      ValueCase{"eight_significant_digits", TObjectType::AI, 1.0 / 3, "0,33333333"},
                      ValueCase{"whole_number", TObjectType::II, 4711, "4711"},
                      ValueCase{"eight_digits_before_the_point", TObjectType::AI, 12345678, "12345678"},
                      ValueCase{"nine_digits_in_exponent_form", TObjectType::AI, 123456789, "1,2345679E8"},
                      ValueCase{"small_but_fixed", TObjectType::AI, 0.00001, "0,00001"},
                      ValueCase{"smaller_in_exponent_form", TObjectType::AI, -2e-7, "-2E-7"},
                      ValueCase{"negative", TObjectType::AI, -300, "-300"},
                      ValueCase{"zero", TObjectType::BI, 0, "0"},
                      ValueCase{"not_a_number", TObjectType::AI, NaN, "NAN"},
                      ValueCase{"infinite", TObjectType::AI, -std::numeric_limits<double>::infinity(), "-INF"},
                      ValueCase{"time_zero_is_the_date_alone", TObjectType::TIME, 0, "01.01.1970"},
                      ValueCase{"time_rounded_to_seconds", TObjectType::TIME, 1709622242.4, "05.03.2024 07:04:02"},
                      ValueCase{"time_not_a_number", TObjectType::TIME, NaN, "NAN"},
                      ValueCase{"time_beyond_year_9999", TObjectType::TIME, 1e300, "1E300"},
                      ValueCase{"time_before_year_1", TObjectType::TIME, -1e13, "-1E13"}),
    [](const auto& info) { return std::string(info.param.name); });

// The argument counts days, with the time as the fraction: 45292 is 1 January 2024, .5 is noon,
// and 1/86400 is one second, enough to bring the time back.
TEST(DateTimeText, LeavesOutTheTimeOnlyAtExactlyMidnight) {
  EXPECT_EQ(Date_Time_Text(45292.5), "01.01.2024 12:00:00");
  EXPECT_EQ(Date_Time_Text(45292.0), "01.01.2024");
  EXPECT_EQ(Date_Time_Text(45292.0 + 1.0 / 86400), "01.01.2024 00:00:01");
}

TEST(DateTimeText, KeepsTheMillisecondsOfATableField) {
  const double t = 45292.5 + 0.123 / 86400;
  EXPECT_EQ(Date_Time_Text(t, true), "01.01.2024 12:00:00.123");
  // Fifty milliseconds past midnight still count as a time, and the fraction is padded to three
  // digits.
  EXPECT_EQ(Date_Time_Text(45292.0 + 0.05 / 86400, true), "01.01.2024 00:00:00.050");
  EXPECT_EQ(Date_Time_Text(45292.5, true), "01.01.2024 12:00:00");
  EXPECT_EQ(Date_Time_Text(t), "01.01.2024 12:00:00");
  // Compared without tolerance: reading must rebuild the very same double, and an empty result
  // would fail too.
  EXPECT_EQ(Date_Time_From_Text(Date_Time_Text(t, true)), t);
}

// An empty value means the text must be refused. With time_only the text has no date and the
// result is a bare day fraction, 06:00:00 giving 0.25.
struct TypedDateCase {
  const char* name;
  const char* text;
  bool time_only;
  std::optional<double> value;
};

class TypedDateTime : public testing::TestWithParam<TypedDateCase> {};

TEST_P(TypedDateTime, ReadsTheGridsOwnFormOnly) {
  const auto v = Date_Time_From_Text(GetParam().text, GetParam().time_only);
  ASSERT_EQ(v.has_value(), GetParam().value.has_value());
  if (v) {
    // The tolerance of 1e-9 day is about 0.09 ms, so an error of one millisecond would still show.
    EXPECT_NEAR(*v, *GetParam().value, 1e-9);
  }
}

// A fraction is accepted after seconds, not after minutes, and four digits are too many. It reads
// as a decimal part, so ".5" is 500 ms. 29.02.2024 is 45292 + 59 = 45351.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedDateTime,
    testing::Values(TypedDateCase{"date", "01.01.2024", false, 45292.0},
                    TypedDateCase{"date_without_zeros", "1.1.2024", false, 45292.0},
                    TypedDateCase{"date_and_time", "01.01.2024 12:00:00", false, 45292.5},
                    TypedDateCase{"minutes_only", "1.1.2024 12:00", false, 45292.5},
                    TypedDateCase{"leap_day", "29.02.2024", false, 45351.0},
                    TypedDateCase{"no_leap_day", "29.02.2023", false, std::nullopt},
                    TypedDateCase{"month_13", "1.13.2024", false, std::nullopt},
                    TypedDateCase{"hour_24", "1.1.2024 24:00", false, std::nullopt},
                    TypedDateCase{"iso_order", "2024-01-01", false, std::nullopt},
                    TypedDateCase{"trailing_dot", "1.1.2024.", false, std::nullopt},
                    TypedDateCase{"milliseconds", "1.1.2024 12:00:00.250", false, 45292.5 + 0.25 / 86400},
                    TypedDateCase{"tenths", "06:00:00.5", true, 0.25 + 0.5 / 86400},
                    TypedDateCase{"four_fraction_digits", "1.1.2024 12:00:00.2500", false, std::nullopt},
                    TypedDateCase{"fraction_of_minutes", "1.1.2024 12:00.5", false, std::nullopt},
                    TypedDateCase{"empty_fraction", "1.1.2024 12:00:00.", false, std::nullopt},
                    TypedDateCase{"time", "06:00:00", true, 0.25},
                    TypedDateCase{"time_is_no_date", "06:00", false, std::nullopt},
                    TypedDateCase{"empty", "", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The order shows in "250____9": cut to six characters it is "250___" and gives 250, whereas
// dropping the blanks first would give 2509.
TEST(EditMaskText, DropsTheMaskBlanksAfterCutting) {
  EXPECT_EQ(Edit_Mask_Text("_5__", 6), "5");
  EXPECT_EQ(Edit_Mask_Text("250____9", 6), "250");
  EXPECT_EQ(Edit_Mask_Text(" 12 _", 4), "12");
  EXPECT_EQ(Edit_Mask_Text("______", 6), "");
}

TEST(LabelTexts, HaveNoLeadingZeros) {
  // The third number is the weekday and the fourth the day, hence 5.3.2008 from 2008, 3, 3, 5.
  const platform::TSystemTime t{2008, 3, 3, 5, 9, 5, 3, 0};
  EXPECT_EQ(Date_Label_Text(t), "5.3.2008");
  EXPECT_EQ(Time_Label_Text(t), "9:5:3");
}

}  // namespace
}  // namespace conc
