// Which object addresses a variant's poll fills, at the edges of its
// requests: the first and last address of a block, the one past it, a
// meter's records between each other, a bit number past a register's 16,
// and the coil that only pads the answer's last octet.

#include "concentrator/codecs/modbus/modbus_plans.h"

#include <gtest/gtest.h>

namespace conc::modbus {
namespace {

struct Reach_Case {
  const char* Name;
  int16_t Variant;
  Plan_Object Kind;
  int32_t At_Obj;
  int32_t Qualifier;
  bool Read;
};

void PrintTo(const Reach_Case& c, std::ostream* os) { *os << c.Name; }

class PlanReach : public testing::TestWithParam<Reach_Case> {};

TEST_P(PlanReach, FillsExactlyTheAddressesItsRequestsRead) {
  const Reach_Case& c = GetParam();
  EXPECT_EQ(Plan_Reads(c.Variant, c.Kind, c.At_Obj, c.Qualifier), c.Read);
}

constexpr Plan_Object Value = Plan_Object::Value;
constexpr Plan_Object Bit = Plan_Object::Bit;

INSTANTIATE_TEST_SUITE_P(
    Edges, PlanReach,
    testing::Values(Reach_Case{"v4_counts_from_1", 4, Value, 0, 0, false},
                    Reach_Case{"v4_first", 4, Value, 1, 0, true}, Reach_Case{"v4_last", 4, Value, 24, 0, true},
                    Reach_Case{"v4_past_the_block", 4, Value, 25, 0, false},
                    Reach_Case{"v4_has_no_bits", 4, Bit, 1, 0, false},
                    Reach_Case{"v3_second_block_last", 3, Value, 7168, 0, true},
                    Reach_Case{"v3_between_blocks", 3, Value, 309, 0, false},
                    Reach_Case{"v3_bit_15", 3, Bit, 2567, 15, true},
                    Reach_Case{"v3_bit_16", 3, Bit, 2567, 16, false},
                    Reach_Case{"v3_bits_are_no_values", 3, Value, 2561, 0, false},
                    Reach_Case{"v10_third_block_follows_the_first", 10, Value, 20591, 0, true},
                    Reach_Case{"v11_has_no_third_block", 11, Value, 20560, 0, false},
                    Reach_Case{"v10_last_coil", 10, Bit, 20734, 0, true},
                    // 255 coils come in 32 octets: the 256th bit pads the last.
                    Reach_Case{"v10_padding_bit", 10, Bit, 20735, 0, false},
                    Reach_Case{"v12_bits_in_every_register", 12, Bit, 491, 3, true},
                    Reach_Case{"v12_past_its_last_register", 12, Value, 492, 0, false},
                    Reach_Case{"meter_first_record", 101, Value, 30001, 0, true},
                    Reach_Case{"meter_last_record", 101, Value, 30091, 0, true},
                    Reach_Case{"meter_inside_a_record", 101, Value, 30002, 0, false},
                    Reach_Case{"meter_of_two_blocks", 102, Value, 30191, 0, true},
                    Reach_Case{"meter_past_its_blocks", 102, Value, 30201, 0, false},
                    Reach_Case{"variant_without_a_plan", 7, Value, 1, 0, false}),
    [](const testing::TestParamInfo<Reach_Case>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc::modbus
