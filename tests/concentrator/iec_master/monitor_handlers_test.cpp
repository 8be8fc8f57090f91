#include "concentrator/iec_master/monitor_handlers.h"

#include <gtest/gtest.h>

#include "concentrator/channels/controller_object_renewal.h"

namespace conc {
namespace {

TObjectRec Range(float min, float max, float deadband = 0, uint8_t decimals = 0, uint8_t shift = 0) {
  TObjectRec o;
  o.Scale_Min = min;
  o.Scale_Max = max;
  o.Deadband = deadband;
  o.Decimals = decimals;
  o.Decimal_Shift = shift;
  return o;
}

struct BandCase {
  const char* name;
  TObjectRec object;
  uint8_t type;
  uint8_t cause;
  double band;
};

class DeadbandTable : public ::testing::TestWithParam<BandCase> {};

TEST_P(DeadbandTable, GivesTheBandAMeasurandMustLeave) {
  const auto& c = GetParam();
  EXPECT_NEAR(Measurand_Deadband(c.object, c.type, c.cause), c.band, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeadbandTable,
    ::testing::Values(BandCase{"normalised_configured", Range(0, 100, 0.05f), 9, 1, 0.05f},
                      BandCase{"normalised_default", Range(0, 100), 9, 1, 0.02},
                      BandCase{"normalised_spontaneous_default_none", Range(0, 100), 9, 3, 0.0},
                      BandCase{"scaled_with_decimals", Range(0, 10, 0.01f, 2), 11, 1, 0.01f * 100 * 10},
                      BandCase{"scaled_default", Range(0, 50, 0, 0, 1), 11, 0, 0.02 * 10 * 50},
                      BandCase{"scaled_empty_range_gives_one", Range(5, 5), 11, 1, 1.0},
                      BandCase{"float_configured", Range(-50, 50, 0.1f), 13, 3, 0.1f * 100},
                      BandCase{"float_default", Range(0, 200), 36, 1, 0.02 * 200}),
    [](const auto& info) { return info.param.name; });

TEST(Counters, AreBroughtIntoTheCountingRangeOfTheirDigits) {
  TObjectRec o;
  o.Digits = 3;
  EXPECT_DOUBLE_EQ(Counter_Value(o, 1234), 234);
  EXPECT_DOUBLE_EQ(Counter_Value(o, -5), 995);
  o.Digits = 0;
  EXPECT_DOUBLE_EQ(Counter_Value(o, 4711), 4711);
  o.Scale_Max = 10;
  o.Scale_Min = 1;
  EXPECT_DOUBLE_EQ(Counter_Value(o, 100), 11);
}

TEST(Normalised, ScalesIntoTheObjectRange) {
  EXPECT_DOUBLE_EQ(Scale_Normalised(Range(0, 100), 0.5), 50);
  EXPECT_DOUBLE_EQ(Scale_Normalised(Range(-100, 100), 0.5), 50);
  EXPECT_DOUBLE_EQ(Scale_Normalised(Range(-100, 100), -1), -100);
}

TEST(Renewal, RepeatsAValueWithoutItsTimeTag) {
  const std::pair<uint8_t, uint8_t> cases[] = {{2, 1}, {4, 3}, {16, 15}, {30, 1}, {31, 3}, {36, 13}, {37, 15},
                                               {1, 1}, {9, 9}, {45, 45}};
  for (auto [in, out] : cases) EXPECT_EQ(Type_Without_Time(in), out) << int(in);
}

}  // namespace
}  // namespace conc
