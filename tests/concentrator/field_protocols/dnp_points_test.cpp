// The points of a DNP3 response as the image takes them: value by the
// object's form, counters unsigned, and the flags octet as the quality.

#include "concentrator/field_protocols/dnp_points.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using K = Dnp_Point_Kind;
constexpr uint16_t Iv = Quality_Invalid;
constexpr uint16_t Nt = Quality_Not_Topical;
constexpr uint16_t Ov = Quality_Overflow;

struct Points_Case {
  const char* Name;
  Bytes Objects;  // object headers and points as a response carries them
  std::vector<Dnp_Point> Expected;
};

void PrintTo(const Points_Case& c, std::ostream* os) { *os << c.Name; }

class DnpPoints : public testing::TestWithParam<Points_Case> {};

TEST_P(DnpPoints, AreDecodedWithTheQualityOfTheirFlags) {
  const Points_Case& c = GetParam();
  std::vector<dnp3::Object_Header_Entry> headers;
  Bytes data;
  ASSERT_EQ(dnp3::Parse_Objects(c.Objects, headers, data).Status, dnp3::Objects_Check::Good);
  const std::vector<Dnp_Point> points = Decode_Dnp_Points(headers, data);
  ASSERT_EQ(points.size(), c.Expected.size());
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].Kind, c.Expected[i].Kind) << i;
    EXPECT_EQ(points[i].Index, c.Expected[i].Index) << i;
    EXPECT_DOUBLE_EQ(points[i].Value, c.Expected[i].Value) << i;
    EXPECT_EQ(points[i].Quality, c.Expected[i].Quality) << i;
  }
}

Bytes F32(float v) {
  const auto u = std::bit_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}
Bytes F64(double v) {
  const auto u = std::bit_cast<uint64_t>(v);
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnpPoints,
    testing::Values(
        Points_Case{"packed_binary_inputs_bit_by_bit",
                    {0x01, 0x01, 0x00, 8, 10, 0x05},
                    {{K::Binary_Input, 8, 2, 0}, {K::Binary_Input, 9, 1, 0}, {K::Binary_Input, 10, 2, 0}}},
        // State in bit 7; offline invalid, restart and lost source not topical.
        Points_Case{"binary_inputs_with_flags",
                    {0x01, 0x02, 0x00, 0, 4, 0x81, 0x01, 0x80, 0x83, 0x05},
                    {{K::Binary_Input, 0, 2, 0},
                     {K::Binary_Input, 1, 1, 0},
                     {K::Binary_Input, 2, 2, Iv},
                     {K::Binary_Input, 3, 2, Nt},
                     {K::Binary_Input, 4, 1, Nt}}},
        // 40,000 and 3,000,000,000 are no negative numbers.
        Points_Case{"counters_are_unsigned",
                    {0x14, 0x06, 0x00, 0, 0, 0x40, 0x9C, 0x14, 0x05, 0x00, 1, 1, 0x00, 0x5E, 0xD0, 0xB2},
                    {{K::Counter, 0, 40000, 0}, {K::Counter, 1, 3000000000.0, 0}}},
        // A counter that is not current is invalid: its IEC form has no
        // not-topical bit.
        Points_Case{"counters_with_flag",
                    {0x14, 0x02, 0x00, 0, 1, 0x01, 0xFF, 0xFF, 0x02, 1, 0, 0x14, 0x01, 0x00, 2, 2, 0x04, 0xFF, 0xFF,
                     0xFF, 0xFF},
                    {{K::Counter, 0, 65535, 0}, {K::Counter, 1, 1, Iv}, {K::Counter, 2, 4294967295.0, Iv}}},
        // The time of freeze is passed over; a frozen counter of an index the
        // answer gave as a running counter too is left out.
        Points_Case{"frozen_counters_where_no_running_counter_is",
                    {0x15, 0x05, 0x00, 0, 1, 0x01, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0x01, 20, 0, 0, 0, 1, 2, 3, 4, 5, 6,
                     0x15, 0x0A, 0x00, 2, 2, 30, 0, 0x14, 0x06, 0x00, 1, 1, 99, 0},
                    {{K::Counter, 0, 10, 0}, {K::Counter, 2, 30, 0}, {K::Counter, 1, 99, 0}}},
        Points_Case{"analog_inputs_of_every_form",
                    Cat({{0x1E, 0x01, 0x00, 0, 0, 0x01, 0x2E, 0xFB, 0xFF, 0xFF},
                         {0x1E, 0x02, 0x00, 1, 1, 0x21, 0x05, 0x00},
                         {0x1E, 0x03, 0x00, 2, 2, 0xFF, 0xFF, 0xFF, 0xFF},
                         {0x1E, 0x04, 0x00, 3, 3, 0x00, 0x80},
                         {0x1E, 0x05, 0x00, 4, 4, 0x01},
                         F32(12.5f),
                         {0x1E, 0x06, 0x00, 5, 5, 0x03},
                         F64(-0.25)}),
                    {{K::Analog_Input, 0, -1234, 0},
                     {K::Analog_Input, 1, 5, Ov},
                     {K::Analog_Input, 2, -1, 0},
                     {K::Analog_Input, 3, -32768, 0},
                     {K::Analog_Input, 4, 12.5, 0},
                     {K::Analog_Input, 5, -0.25, Nt}}},
        // A float that is no number goes in as an invalid 0.
        Points_Case{"a_float_that_is_no_number",
                    Cat({{0x1E, 0x05, 0x00, 0, 1, 0x01}, F32(std::numeric_limits<float>::quiet_NaN()), {0x01},
                         F32(std::numeric_limits<float>::infinity())}),
                    {{K::Analog_Input, 0, 0, Iv}, {K::Analog_Input, 1, 0, Iv}}},
        Points_Case{"analog_outputs_after_their_flags_and_blocks",
                    {0x28, 0x02, 0x00, 5, 5, 0x00, 0x2C, 0x01, 0x29, 0x01, 0x00, 6, 6, 0xC8, 0, 0, 0, 0},
                    {{K::Analog_Output, 5, 300, 0}, {K::Analog_Output, 6, 200, 0}}},
        // Double-bit inputs, binary outputs, events and time are not stored.
        Points_Case{"what_is_not_stored_is_passed_over",
                    {0x03, 0x02, 0x00, 0, 1, 0x81, 0x41, 0x0A, 0x02, 0x00, 0, 0, 0x81, 0x20, 0x01, 0x07, 1, 0x01, 9, 0,
                     0, 0, 0x32, 0x01, 0x07, 1, 1, 2, 3, 4, 5, 6, 0x1E, 0x04, 0x00, 7, 7, 3, 0},
                    {{K::Analog_Input, 7, 3, 0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
