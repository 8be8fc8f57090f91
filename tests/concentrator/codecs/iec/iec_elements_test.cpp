#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/iec_elements.h"
#include "iec_master/scripted_station_asdus.h"
#include "support/time_zone.h"

namespace conc {
namespace {

struct ElementCase {
  const char* name;
  uint8_t type;
  double value;
  uint16_t quality;
  std::vector<uint8_t> bytes;
};

class ElementEncoding : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementEncoding, WritesTheWireBytes) {
  const ElementCase& c = GetParam();
  std::array<uint8_t, 8> out{};
  const size_t n = Write_Element(c.type, c.value, c.quality, out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), c.bytes);
}

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, ElementEncoding,
    ::testing::Values(
        // Binary values are held as 1 off, 2 on.
        ElementCase{"spi_off_from_double_form", 1, 1, 0, {0x00}},
        ElementCase{"spi_on_from_double_form", 30, 2, 0, {0x01}},
        ElementCase{"spi_keeps_quality_flags", 1, 2, 0x81, {0x81}},
        ElementCase{"spi_nan_invalid", 1, Nan, 0, {0x80}},
        ElementCase{"dpi_on", 3, 2, 0x40, {0x42}},
        ElementCase{"dpi_truncated", 31, 2.9, 0, {0x02}},
        ElementCase{"dpi_held_to_two_bits", 3, 7, 0, {0x03}},
        ElementCase{"vti_negative", 5, -3.7, 0, {0x7D, 0x00}},
        ElementCase{"nva_half", 9, 0.5, 0, {0x00, 0x40, 0x00}},  // 16383.5 ties to even 16384
        ElementCase{"nva_minus_one", 34, -1, 0, {0x01, 0x80, 0x00}},
        ElementCase{"nva_above_one_saturates", 9, 1.5, 0, {0xFF, 0x7F, 0x01}},
        ElementCase{"nva_below_minus_one_saturates", 10, -1.5, 0x20, {0x00, 0x80, 0x21}},
        ElementCase{"nva_nan_invalid", 9, Nan, 0, {0x00, 0x00, 0x80}},
        ElementCase{"sva_ties_to_even_up", 11, 2.5, 0, {0x02, 0x00, 0x00}},
        ElementCase{"sva_ties_to_even_down", 11, 3.5, 0, {0x04, 0x00, 0x00}},
        ElementCase{"sva_negative", 35, -2, 0, {0xFE, 0xFF, 0x00}},
        ElementCase{"sva_saturates_high", 11, 40000, 0, {0xFF, 0x7F, 0x01}},
        ElementCase{"sva_saturates_low", 12, -40000, 0, {0x00, 0x80, 0x01}},
        ElementCase{"float", 13, 1.5, 0, {0x00, 0x00, 0xC0, 0x3F, 0x00}},
        ElementCase{"float_beyond_single_range", 36, 1e300, 0, {0xFF, 0xFF, 0x7F, 0x7F, 0x01}},
        ElementCase{"float_nan_zero_invalid", 13, Nan, 0, {0x00, 0x00, 0x00, 0x00, 0x80}},
        ElementCase{"bcr", 15, 70000, 0x05, {0x70, 0x11, 0x01, 0x00, 0x05}},
        // A counter wraps as its register does: the low 32 bits, no carry
        // of our own.
        ElementCase{"bcr_beyond_32_bits_wraps", 37, 1e12, 0x05, {0x00, 0x10, 0xA5, 0xD4, 0x05}},
        ElementCase{"bcr_2_to_31_unsigned", 15, 2147483648.0, 0x00, {0x00, 0x00, 0x00, 0x80, 0x00}},
        ElementCase{"bcr_2_to_32_minus_1_all_ones", 16, 4294967295.0, 0x1F, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},
        ElementCase{"bcr_2_to_32_plus_5_wraps_to_5", 15, 4294967301.0, 0x08, {0x05, 0x00, 0x00, 0x00, 0x08}},
        ElementCase{"bcr_minus_one_twos_complement", 15, -1, 0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        ElementCase{"bcr_below_int32_min_wraps", 15, -2147483649.0, 0x00, {0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
        ElementCase{"bcr_rounds_ties_to_even", 15, 2.5, 0x00, {0x02, 0x00, 0x00, 0x00, 0x00}},
        ElementCase{"bcr_keeps_the_devices_carry", 15, 7, 0x21, {0x07, 0x00, 0x00, 0x00, 0x21}},
        ElementCase{"bcr_infinite_invalid", 15, std::numeric_limits<double>::infinity(), 0x05,
                    {0x00, 0x00, 0x00, 0x00, 0x85}},
        ElementCase{"bcr_minus_infinite_invalid", 15, -std::numeric_limits<double>::infinity(), 0x05,
                    {0x00, 0x00, 0x00, 0x00, 0x85}},
        ElementCase{"bcr_nan_invalid", 15, Nan, 0x05, {0x00, 0x00, 0x00, 0x00, 0x85}},
        // A step position's transient bit is kept beside its QDS octet and
        // goes back into the VTI; the octet's reserved bit 2 is the
        // station's and goes as it came.
        ElementCase{"vti_transient_from_beside_the_qds", 5, 5, 0x100, {0x85, 0x00}},
        ElementCase{"vti_transient_with_overflow", 32, 70, 0x180, {0xBF, 0x81}},
        ElementCase{"vti_reserved_bit_2_is_no_transient", 5, 5, 0x04, {0x05, 0x04}},
        // A bitstring is its 32 bits, the first octet the highest.
        ElementCase{"bitstring_first_octet_highest", 7, 0x01020304, 0x01, {0x01, 0x02, 0x03, 0x04, 0x01}},
        ElementCase{"bitstring_nan_invalid", 33, Nan, 0, {0x00, 0x00, 0x00, 0x00, 0x80}},
        ElementCase{"nva_without_quality_has_no_qds", 21, -1, 0x80, {0x01, 0x80}},
        ElementCase{"type_without_a_row_writes_nothing", 22, 1, 0, {}}),
    [](const auto& info) { return info.param.name; });

// Every monitor type of the standard is a row, its octets after the
// information object address as IEC 60870-5-101 7.3.1 counts them.
TEST(ElementTypeRows, HoldEveryMonitorTypeWithItsLength) {
  const std::vector<std::pair<uint8_t, size_t>> lengths{
      {1, 1},  {2, 4},  {3, 1},  {4, 4},   {5, 2},   {6, 5},   {7, 5},   {8, 8},   {9, 3},   {10, 6},  {11, 3},
      {12, 6}, {13, 5}, {14, 8}, {15, 5},  {16, 8},  {17, 6},  {18, 7},  {19, 7},  {20, 5},  {21, 2},  {30, 8},
      {31, 8}, {32, 9}, {33, 12}, {34, 10}, {35, 10}, {36, 12}, {37, 12}, {38, 10}, {39, 11}, {40, 11}};
  EXPECT_EQ(Iec_Type_Row_Count(), lengths.size());
  for (const auto& [type, length] : lengths) {
    const Iec_Element_Type* row = Iec_Type_Row(type);
    ASSERT_NE(row, nullptr) << int(type);
    EXPECT_EQ(row->Length(), length) << int(type);
  }
  for (const uint8_t other : {0, 22, 29, 41, 45, 70, 100, 255}) EXPECT_EQ(Iec_Type_Row(other), nullptr) << int(other);
}

// What a station sends of each element, bit for bit; every row's codec
// reads each and writes the same octets back.
const std::vector<std::vector<uint8_t>>& Samples_Of(Iec_Element element) {
  using enum Iec_Element;
  static const std::map<Iec_Element, std::vector<std::vector<uint8_t>>> samples{
      {Single_Point, {{0x00}, {0x01}, {0xF1}, {0x0E}, {0x80}}},
      {Double_Point, {{0x00}, {0x01}, {0x02}, {0x03}, {0xC2}, {0x0D}}},
      {Step_Position, {{0x05, 0x00}, {0x85, 0x00}, {0x40, 0x80}, {0xBF, 0x71}, {0x3F, 0x01}}},
      {Bitstring, {{0x00, 0x00, 0x00, 0x00, 0x00}, {0xDE, 0xAD, 0xBE, 0xEF, 0x81}, {0xFF, 0xFF, 0xFF, 0xFF, 0x40}}},
      {Normalised, {{0x00, 0x4C, 0x00}, {0x00, 0x80, 0x01}, {0xFF, 0x7F, 0xC0}, {0x01, 0x00, 0x10}}},
      {Scaled, {{0x39, 0x30, 0x00}, {0x00, 0x80, 0x81}, {0xFF, 0xFF, 0x20}}},
      {Short_Float, {{0x00, 0x00, 0xC0, 0x3F, 0x00}, {0x01, 0x00, 0x80, 0xBF, 0x40}, {0xFF, 0xFF, 0x7F, 0x7F, 0x01}}},
      {Integrated_Total,
       {{0xFF, 0xFF, 0xFF, 0x7F, 0x00},
        {0x00, 0x00, 0x00, 0x80, 0x01},
        {0xFF, 0xFF, 0xFF, 0xFF, 0x1F},
        {0x70, 0x11, 0x01, 0x00, 0xE5}}},
      {Protection_Event, {{0x01, 0x00, 0x00}, {0x8A, 0x34, 0x12}, {0xFB, 0xFF, 0xFF}}},
      {Packed_Start_Events, {{0x3F, 0x00, 0x10, 0x27}, {0x01, 0xC8, 0xFF, 0xFF}}},
      {Packed_Output_Circuit, {{0x0F, 0x00, 0x10, 0x27}, {0x02, 0x88, 0x00, 0x00}}},
      {Packed_Single_Points, {{0x01, 0x80, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xF1}}},
      {Normalised_No_Quality, {{0x00, 0x80}, {0xFF, 0x7F}, {0x00, 0x4C}}},
  };
  return samples.at(element);
}

class ElementCodec : public ::testing::TestWithParam<uint8_t> {};

TEST_P(ElementCodec, WritesBackTheOctetsItRead) {
  const Iec_Element_Type& row = *Iec_Type_Row(GetParam());
  for (const std::vector<uint8_t>& octets : Samples_Of(row.Element)) {
    ASSERT_EQ(octets.size(), row.Octets);
    const std::optional<Iec_Element_Value> e = Read_Element(row, octets);
    ASSERT_TRUE(e);
    std::array<uint8_t, 8> out{};
    const size_t n = Write_Element(row, e->Value, e->Quality, out, TNvaScale::Steps_Of_2_15);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), octets);
  }
  EXPECT_FALSE(Read_Element(row, std::vector<uint8_t>(row.Octets - 1u, 0)));
}

// Each quality bit a station sends is the station's: it reads into the
// value's quality octet as it came and goes back out in the same place,
// whatever the value. The mark a control centre of variant 128 reads falls
// only on a bit the standard leaves reserved.
TEST_P(ElementCodec, KeepsEveryQualityBitTheStationSent) {
  const Iec_Element_Type& row = *Iec_Type_Row(GetParam());
  const testing_support::Quality_Octet standard = testing_support::Quality_Octet_Of(row.Type);
  EXPECT_EQ(row.Carries_Quality(), standard.Bits != 0);
  EXPECT_EQ(row.Variant_128_Bit & ~standard.Reserved, 0) << "a mark in a bit the standard gives a meaning";
  for (std::vector<uint8_t> octets : Samples_Of(row.Element)) {
    for (const uint8_t q : testing_support::Each_Quality_Bit_And_All(standard.Bits)) {
      octets[standard.At] = static_cast<uint8_t>((octets[standard.At] & ~standard.Bits) | q);
      SCOPED_TRACE(::testing::Message() << "quality " << int(q) << " in octet " << standard.At);
      const std::optional<Iec_Element_Value> e = Read_Element(row, octets);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Quality & 0xFF, q);
      std::array<uint8_t, 8> out{};
      const size_t n = Write_Element(row, e->Value, e->Quality, out, TNvaScale::Steps_Of_2_15);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), octets);
    }
  }
}

std::vector<uint8_t> Every_Row_Type() {
  std::vector<uint8_t> types;
  for (size_t i = 0; i < Iec_Type_Row_Count(); ++i) types.push_back(Iec_Type_Row_At(i).Type);
  return types;
}

INSTANTIATE_TEST_SUITE_P(Rows, ElementCodec, ::testing::ValuesIn(Every_Row_Type()),
                         [](const auto& info) { return "type_" + std::to_string(info.param); });

// A count reads as the whole 32 bits of its register: 2^31 and above are
// no negative numbers.
TEST(CountCodec, ReadsACountAsItsWholeThirtyTwoBits) {
  const Iec_Element_Type& row = *Iec_Type_Row(15);
  EXPECT_EQ(Read_Element(row, std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80, 0x00})->Value, 2147483648.0);
  EXPECT_EQ(Read_Element(row, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x00})->Value, 4294967295.0);
}

// A normalised value of a station is its NVA x 2^-15, and goes back up
// as that NVA, every one of the 65536; one of another source keeps full
// scale 1.0 at 32767.
TEST(NormalisedValues, AStationsNvaGoesBackBitForBit) {
  for (int raw = -32768; raw <= 32767; ++raw) {
    const TEncodedElement e = Encode_Nva(Nva_Value(static_cast<int16_t>(raw)), 0x00, TNvaScale::Steps_Of_2_15);
    ASSERT_EQ(e, (TEncodedElement{raw, 0x00})) << raw;
  }
}

struct NvaScaleCase {
  const char* name;
  double value;
  TNvaScale scale;
  std::vector<uint8_t> bytes;  // NVA low, high, QDS
};

class NvaScales : public ::testing::TestWithParam<NvaScaleCase> {};

TEST_P(NvaScales, WriteTheWireBytes) {
  const NvaScaleCase& c = GetParam();
  std::array<uint8_t, 8> out{};
  const size_t n = Write_Element(9, c.value, 0, out, c.scale);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NvaScales,
    ::testing::Values(
        // 0.59375 and 0.625 lost a step toward zero on the way through.
        NvaScaleCase{"station_19456", 19456 / 32768.0, TNvaScale::Steps_Of_2_15, {0x00, 0x4C, 0x00}},
        NvaScaleCase{"station_20480", 0.625, TNvaScale::Steps_Of_2_15, {0x00, 0x50, 0x00}},
        NvaScaleCase{"station_minus_20480", -0.625, TNvaScale::Steps_Of_2_15, {0x00, 0xB0, 0x00}},
        NvaScaleCase{"station_32767", 32767 / 32768.0, TNvaScale::Steps_Of_2_15, {0xFF, 0x7F, 0x00}},
        NvaScaleCase{"station_minus_32768", -1.0, TNvaScale::Steps_Of_2_15, {0x00, 0x80, 0x00}},
        NvaScaleCase{"station_one_step", 1 / 32768.0, TNvaScale::Steps_Of_2_15, {0x01, 0x00, 0x00}},
        // No station sends +1: it is beyond the element, held with OV.
        NvaScaleCase{"station_scale_plus_one_held", 1.0, TNvaScale::Steps_Of_2_15, {0xFF, 0x7F, 0x01}},
        NvaScaleCase{"full_scale_one", 1.0, TNvaScale::Full_Scale_32767, {0xFF, 0x7F, 0x00}},
        NvaScaleCase{"full_scale_minus_one", -1.0, TNvaScale::Full_Scale_32767, {0x01, 0x80, 0x00}}),
    [](const auto& info) { return info.param.name; });

TEST(TimeTags, Cp24AndCp56CarryTheStoredTimeAndItsValidity) {
  const TTimeTag t{12345, 7, 13, 31, 12, 24, Time_Source_Device};
  std::array<uint8_t, 7> cp56{};
  Write_Cp56_Tag(t, cp56);
  EXPECT_EQ(cp56, (std::array<uint8_t, 7>{0x39, 0x30, 7, 13, 31, 12, 24}));
  std::array<uint8_t, 3> cp24{};
  TTimeTag doubtful = t;
  doubtful.Source = Time_Source_Doubtful;
  Write_Cp24_Tag(doubtful, cp24);
  EXPECT_EQ(cp24, (std::array<uint8_t, 3>{0x39, 0x30, 0x87}));
  TTimeTag invalid = t;
  invalid.Source = Time_Source_Invalid;
  Write_Cp56_Tag(invalid, cp56);
  EXPECT_EQ(cp56[2], 0x87);
  TTimeTag local = t;
  local.Source = Time_Source_Local;  // the local clock is a valid time
  Write_Cp24_Tag(local, cp24);
  EXPECT_EQ(cp24[2], 7);
  TTimeTag summer = t;
  summer.Summer_Time = true;  // SU in bit 7 of the hour
  Write_Cp56_Tag(summer, cp56);
  EXPECT_EQ(cp56[3], 0x80 | 13);
}

struct UtcCase {
  const char* name;
  const char* zone;
  TTimeTag local;
  TTimeTag utc;
};

class UtcConversion : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcConversion, TakesTheOffsetInForceAtTheTagsOwnTime) {
  const UtcCase& c = GetParam();
  testing_support::ScopedTimeZone zone(c.zone);
  EXPECT_EQ(Local_Tag_To_Utc(c.local, 2026), c.utc);
}

constexpr const char* Tallinn = testing_support::Tallinn;

INSTANTIATE_TEST_SUITE_P(
    Table, UtcConversion,
    ::testing::Values(
        UtcCase{"winter", Tallinn, {1000, 30, 14, 15, 1, 26, 0}, {1000, 30, 12, 15, 1, 26, 0}},
        UtcCase{"summer", Tallinn, {1000, 30, 14, 15, 7, 26, 0, true}, {1000, 30, 11, 15, 7, 26, 0}},
        // A station that never sets SU: outside the repeated hour the zone
        // knows its summer time all the same.
        UtcCase{"summer_without_su", Tallinn, {1000, 30, 14, 15, 7, 26, 0}, {1000, 30, 11, 15, 7, 26, 0}},
        // Sent in January, a tag of last July still goes with July's offset.
        UtcCase{"last_summer_sent_in_winter", Tallinn, {0, 0, 0, 1, 8, 25, 0, true}, {0, 0, 21, 31, 7, 25, 0}},
        UtcCase{"repeated_hour_su", Tallinn, {59999, 59, 3, 25, 10, 26, 0, true}, {59999, 59, 0, 25, 10, 26, 0}},
        UtcCase{"repeated_hour_again", Tallinn, {0, 0, 3, 25, 10, 26, 0}, {0, 0, 1, 25, 10, 26, 0}},
        UtcCase{"back_over_a_year_end", Tallinn, {0, 0, 1, 1, 1, 26, 0}, {0, 0, 23, 31, 12, 25, 0}},
        UtcCase{"west_forward_over_a_month_end", "America/New_York", {500, 59, 22, 30, 4, 26, 1, true},
                {500, 59, 2, 1, 5, 26, 1}},
        UtcCase{"half_hour_zone", "Asia/Kolkata", {1500, 15, 3, 1, 1, 26, 0}, {1500, 45, 21, 31, 12, 25, 0}},
        UtcCase{"invalid_mark_kept", "UTC0", {0, 0x80 | 30, 12, 1, 6, 26, Time_Source_Invalid},
                {0, 0x80 | 30, 12, 1, 6, 26, Time_Source_Invalid}},
        UtcCase{"no_date_left_alone", Tallinn, {0, 0, 12, 31, 2, 26, 0}, {0, 0, 12, 31, 2, 26, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace conc
