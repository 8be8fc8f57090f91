/*
 * Checks three pure conversions that run without a thread or channel: wrapping a counter into its
 * object's digit range, scaling a normalised value, and mapping a type with a time tag to the one
 * without. The counter checks are a short walk-through followed by a table of edge cases.
 */
#include "concentrator/iec_master/monitor_handlers.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/image/value_store.h"
#include "support/object_range.h"

namespace conc {
namespace {

using testing_support::Range;

TEST(Counters, AreBroughtIntoTheCountingRangeOfTheirDigits) {
  TObjectRec o;
  o.Digits = 3;
  EXPECT_DOUBLE_EQ(Counter_Value(o, 1234), 234);
  EXPECT_DOUBLE_EQ(Counter_Value(o, -5), 995);
  // Zero digits does not mean an unlimited range; the table below shows it wrapping like nine
  // digits.
  o.Digits = 0;
  EXPECT_DOUBLE_EQ(Counter_Value(o, 4711), 4711);
  o.Scale_Max = 10;
  o.Scale_Min = 1;
  // The counter is divided by Scale_Max, then Scale_Min is added: 100 / 10 + 1 = 11.
  EXPECT_DOUBLE_EQ(Counter_Value(o, 100), 11);
}

struct CounterCase {
  const char* name;
  double counter;
  uint8_t digits;
  float scale_min;
  // Zero leaves the counter undivided.
  float scale_max;
  double value;
};

class CounterRange : public ::testing::TestWithParam<CounterCase> {};

// Wrapping comes after scaling, so -5 over 10 is -0.5 and wraps to 999.5 with three digits.
TEST_P(CounterRange, NeverGoesBelowZeroNorReachesTheLimit) {
  const CounterCase& c = GetParam();
  TObjectRec o;
  o.Digits = c.digits;
  o.Scale_Min = c.scale_min;
  o.Scale_Max = c.scale_max;
  EXPECT_DOUBLE_EQ(Counter_Value(o, c.counter), c.value);
}

// The tiny negative is -1e-30: adding 1000 rounds to exactly 1000 in a double, which must become
// 0. The offset of -3e9 is three whole ranges of nine digits, so 100 stays 100.
INSTANTIATE_TEST_SUITE_P(
    Table, CounterRange,
    ::testing::Values(
        // A BCR of 0x80000000 counts on from 0x7FFFFFFF: it is no number
        // below zero, and ten digits keep it whole, as every count of 32
        // bits.
        CounterCase{"two_to_31_digits_0", 2147483648.0, 0, 0, 0, 147483648},
        CounterCase{"two_to_31_digits_6", 2147483648.0, 6, 0, 0, 483648},
        CounterCase{"two_to_31_digits_9", 2147483648.0, 9, 0, 0, 147483648},
        CounterCase{"two_to_31_digits_10", 2147483648.0, 10, 0, 0, 2147483648.0},
        CounterCase{"all_ones_digits_10", 4294967295.0, 10, 0, 0, 4294967295.0},
        CounterCase{"all_ones_digits_9", 4294967295.0, 9, 0, 0, 294967295},
        CounterCase{"negative_offset_beyond_the_range", 100, 9, -3e9f, 0, 100},
        CounterCase{"negative_scaled", -5, 3, 0, 10, 999.5},
        // Just below zero: the wrap lands on the limit, which is 0.
        CounterCase{"tiny_negative_is_zero", -1, 3, 0, 1e30f, 0},
        CounterCase{"int32_max_digits_0", INT32_MAX, 0, 0, 0, 147483647},
        CounterCase{"int32_max_digits_6", INT32_MAX, 6, 0, 0, 483647},
        CounterCase{"int32_max_digits_9", INT32_MAX, 9, 0, 0, 147483647},
        CounterCase{"the_limit_itself_is_zero", 1000000, 6, 0, 0, 0},
        CounterCase{"within_the_range", 999999, 6, 0, 0, 999999},
        CounterCase{"scaled_with_offset", 100, 0, 1, 10, 11}),
    [](const auto& info) { return info.param.name; });

// Zero stays zero instead of moving to the middle of the range: stretching -1..1 over 0..100 would
// give 75 for 0.5, not 50.
TEST(Normalised, ScalesIntoTheObjectRange) {
  EXPECT_DOUBLE_EQ(Scale_Normalised(Range(0, 100), 0.5), 50);
  EXPECT_DOUBLE_EQ(Scale_Normalised(Range(-100, 100), 0.5), 50);
  EXPECT_DOUBLE_EQ(Scale_Normalised(Range(-100, 100), -1), -100);
}

// Types that already lack a time tag, such as 1, 9 and 45, come back unchanged.
TEST(Renewal, RepeatsAValueWithoutItsTimeTag) {
  const std::pair<uint8_t, uint8_t> cases[] = {{2, 1}, {4, 3}, {16, 15}, {30, 1}, {31, 3}, {36, 13}, {37, 15},
                                               {1, 1}, {9, 9}, {45, 45}};
  // The cast makes a failure print the type as a number, since a uint8_t streams as a character.
  for (auto [in, out] : cases) EXPECT_EQ(Type_Without_Time(in), out) << int(in);
}

}  // namespace
}  // namespace conc
