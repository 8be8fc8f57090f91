#include <gtest/gtest.h>

#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/iec_master/iec_element_lengths.h"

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
                      Cp56Case{"reserved_bits_ignored", {0, 0, 0x40 | 1, 0xE0 | 2, 3, 0xF0 | 4, 0x80 | 5},
                               {0, 1, 2, 3, 4, 5, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(Cp24, TakesTheDateFromTheControllerClockAndDoubtsItWhenTheHourMoved) {
  const std::array<uint8_t, 3> bytes{0xE8, 0x03, 7};  // 1,000 ms, minute 7
  const TRtuDate rtu{0, 0, 10, 2, 3, 24};
  platform::TSystemTime local{2024, 3, 6, 2, 10, 7, 1, 0};
  TTimeTag t = Read_Cp24_Time(bytes, rtu, local);
  EXPECT_EQ(t, (TTimeTag{1000, 7, 10, 2, 3, 24, 0}));
  local.Hour = 11;  // the local hour changed, the controller's clock still has 10
  EXPECT_EQ(Read_Cp24_Time(bytes, rtu, local).Source, Time_Source_Doubtful);
  const std::array<uint8_t, 3> invalid{0, 0, 0x80 | 7};
  EXPECT_EQ(Read_Cp24_Time(invalid, rtu, platform::TSystemTime{2024, 3, 6, 2, 10, 7, 1, 0}).Source,
            Time_Source_Invalid);
  // The device's own mark outweighs the doubt about the date.
  EXPECT_EQ(Read_Cp24_Time(invalid, rtu, local).Source, Time_Source_Invalid);
}

TEST(Cp56, TheClockFrameCarriesTheDayOfWeekMondayOneToSundaySeven) {
  std::array<uint8_t, 7> out{};
  Write_Cp56_Time({2024, 3, 0, 3, 12, 30, 15, 250}, out);  // a Sunday
  EXPECT_EQ(out, (std::array<uint8_t, 7>{0x92, 0x3B, 30, 12, 0xE3, 3, 24}));
  Write_Cp56_Time({2024, 3, 1, 4, 12, 30, 15, 250}, out);  // Monday
  EXPECT_EQ(out[4], 0x24);
}

struct LengthCase {
  uint8_t type;
  size_t length;
};

TEST(ElementLengths, EveryMonitorTypeHasItsLengthForSkipping) {
  const LengthCase cases[] = {{1, 1}, {3, 1}, {2, 4}, {4, 4}, {5, 2}, {6, 5}, {7, 5}, {13, 5}, {15, 5},
                              {8, 8}, {14, 8}, {16, 8}, {30, 8}, {31, 8}, {9, 3}, {11, 3}, {10, 6}, {12, 6},
                              {32, 9}, {33, 12}, {36, 12}, {37, 12}, {34, 10}, {35, 10}, {103, 7}, {110, 3}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Element_Length(c.type).has_value()) << int(c.type);
    EXPECT_EQ(*Element_Length(c.type), c.length) << int(c.type);
  }
  for (uint8_t unknown : {0, 17, 29, 38, 99, 255}) EXPECT_FALSE(Element_Length(unknown).has_value()) << int(unknown);
}

}  // namespace
}  // namespace conc
