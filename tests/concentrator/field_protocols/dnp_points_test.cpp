// The points of a DNP3 response as the image takes them: value by the
// object's form, counters unsigned, and the flags octet as the quality;
// double-bit inputs with their two bits as they are; events in their
// order, with the time each carries (its own, or relative to the common
// time of occurrence before it).

#include "concentrator/field_protocols/dnp_points.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/image/process_image.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using K = Dnp_Point_Kind;
using T = Dnp_Event_Time;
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
    EXPECT_EQ(points[i].Event, c.Expected[i].Event) << i;
    EXPECT_EQ(points[i].Time_From, c.Expected[i].Time_From) << i;
    EXPECT_EQ(points[i].Time_Ms, c.Expected[i].Time_Ms) << i;
  }
}

// An event of the outstation: its time, and where that came from.
Dnp_Point Event(Dnp_Point_Kind kind, int32_t index, double value, uint16_t quality,
                Dnp_Event_Time from = Dnp_Event_Time::None, std::optional<int64_t> ms = std::nullopt) {
  Dnp_Point p{kind, index, value, quality};
  p.Event = true;
  p.Time_From = from;
  p.Time_Ms = ms;
  return p;
}

// 2024-03-06 10:20:30.456 UTC and 2024-03-06 11:00:00.000 UTC in
// milliseconds since 1970, as the 48 bits of a DNP3 time (least
// significant first).
constexpr int64_t T1 = 1709720430456;
constexpr int64_t T2 = 1709722800000;
Bytes Time48(int64_t ms) {
  Bytes b;
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(ms) >> (8 * i)));
  return b;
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
        // ROLLOVER and DISCONTINUITY are a count's carry (CY) and adjusted
        // bit (CA); once they were dropped.
        Points_Case{"counters_with_rollover_and_discontinuity",
                    {0x14, 0x02, 0x00, 0, 2, 0x21, 0x05, 0x00, 0x41, 0x06, 0x00, 0x60, 0x07, 0x00},
                    {{K::Counter, 0, 5, Bcr_Carry},
                     {K::Counter, 1, 6, Bcr_Adjusted},
                     {K::Counter, 2, 7, Iv | Bcr_Carry | Bcr_Adjusted}}},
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
        // Two bits a point, point 0 in the lowest two bits; the spare bits
        // of the last octet are no points.
        Points_Case{"packed_double_bit_inputs_two_bits_each",
                    {0x03, 0x01, 0x00, 0, 4, 0xC6, 0xFD},
                    {{K::Double_Bit_Input, 0, 2, 0},
                     {K::Double_Bit_Input, 1, 1, 0},
                     {K::Double_Bit_Input, 2, 0, 0},
                     {K::Double_Bit_Input, 3, 3, 0},
                     {K::Double_Bit_Input, 4, 1, 0}}},
        // The state in bits 7 and 6: ON, OFF, intermediate, indeterminate;
        // the flags as a binary input's.
        Points_Case{"double_bit_inputs_with_flags",
                    {0x03, 0x02, 0x00, 0, 5, 0x81, 0x41, 0x01, 0xC1, 0x80, 0x45},
                    {{K::Double_Bit_Input, 0, 2, 0},
                     {K::Double_Bit_Input, 1, 1, 0},
                     {K::Double_Bit_Input, 2, 0, 0},
                     {K::Double_Bit_Input, 3, 3, 0},
                     {K::Double_Bit_Input, 4, 2, Iv},
                     {K::Double_Bit_Input, 5, 1, Nt}}},
        // Events of one point after the other, as the outstation sent them.
        Points_Case{"binary_input_events_without_time",
                    {0x02, 0x01, 0x17, 3, 4, 0x81, 4, 0x01, 4, 0x83},
                    {Event(K::Binary_Input, 4, 2, 0), Event(K::Binary_Input, 4, 1, 0),
                     Event(K::Binary_Input, 4, 2, Nt)}},
        Points_Case{"binary_input_events_with_time",
                    Cat({{0x02, 0x02, 0x28, 2, 0, 0x10, 0x01, 0x81}, Time48(T1), {0x11, 0x01, 0x00}, Time48(T2)}),
                    {Event(K::Binary_Input, 0x110, 2, 0, T::Absolute, T1),
                     Event(K::Binary_Input, 0x111, 1, Iv, T::Absolute, T2)}},
        Points_Case{"double_bit_input_events_with_time",
                    Cat({{0x04, 0x02, 0x17, 2, 9, 0xC1}, Time48(T1), {9, 0x41}, Time48(T2)}),
                    {Event(K::Double_Bit_Input, 9, 3, 0, T::Absolute, T1),
                     Event(K::Double_Bit_Input, 9, 1, 0, T::Absolute, T2)}},
        // A relative time counts from the last common time of occurrence
        // before it; one the outstation does not vouch for stays marked.
        Points_Case{"events_of_relative_time",
                    Cat({{0x33, 0x01, 0x07, 1}, Time48(T1), {0x02, 0x03, 0x17, 2, 1, 0x01, 0x10, 0x00, 2, 0x81, 0x00,
                                                              0x10},
                         {0x33, 0x02, 0x07, 1}, Time48(T2), {0x04, 0x03, 0x17, 1, 0, 0x81, 0x05, 0x00}}),
                    {Event(K::Binary_Input, 1, 1, 0, T::Relative, T1 + 0x10),
                     Event(K::Binary_Input, 2, 2, 0, T::Relative, T1 + 0x1000),
                     Event(K::Double_Bit_Input, 0, 2, 0, T::Unsynchronised, T2 + 5)}},
        // Without a common time before it the event's time is not known.
        Points_Case{"an_event_of_relative_time_without_a_common_time",
                    {0x02, 0x03, 0x17, 1, 6, 0x81, 0x10, 0x00},
                    {Event(K::Binary_Input, 6, 2, 0, T::Missing_Common_Time)}},
        // Binary outputs, analog events and time are not stored.
        Points_Case{"what_is_not_stored_is_passed_over",
                    {0x0A, 0x02, 0x00, 0, 0, 0x81, 0x20, 0x01, 0x07, 1, 0x01, 9, 0, 0, 0, 0x32, 0x01, 0x07, 1, 1, 2,
                     3, 4, 5, 6, 0x1E, 0x04, 0x00, 7, 7, 3, 0},
                    {{K::Analog_Input, 7, 3, 0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
