/*
 * Checks how whole and decimal numbers are read from text and how values are written with a
 * limited number of digits. Most tables run one text through two rules or two types side by side,
 * so that a difference between them is deliberate and visible. The readers return nullopt for a
 * text they cannot take whole or whose value does not fit the type, and never a partial or clipped
 * number. The writing cases cover both the path from a value and the path from digits that are
 * already known.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct Case {
  const char* name;
  const char* text;
  std::optional<int32_t> strict;        // the default rule (settings files)
  std::optional<int32_t> configurator;  // leading blanks and a bare "x" too
};

class IntText : public testing::TestWithParam<Case> {};

// The configurator's rule only adds spellings: where the strict rule gives a number in the table,
// the other gives the same one.
TEST_P(IntText, ReadsEachSpellingByItsRule) {
  EXPECT_EQ(Parse_Int32(GetParam().text), GetParam().strict);
  EXPECT_EQ(Parse_Int32(GetParam().text, Configurator_Int_Rule), GetParam().configurator);
}

// Decimal text must lie in the signed range, but hexadecimal text may fill the 32 bits:
// "$FFFFFFFF" has all of them set and reads as -1, while "2147483648" is refused. "$100000000"
// needs a 33rd bit. A sign goes before the prefix, so "-$10" is -16. The looser rule allows blanks
// only before the sign, so "- 5" and "5 " fail under both rules. Leading zeros do not count
// towards a length limit, as the 22-character spelling of 1 shows.
INSTANTIATE_TEST_SUITE_P(
    Table, IntText,
    testing::Values(Case{"decimal", "42", 42, 42}, Case{"plus", "+42", 42, 42}, Case{"minus", "-42", -42, -42},
                    Case{"dollar_hex", "$1F", 31, 31}, Case{"zero_x_hex", "0x1f", 31, 31},
                    Case{"capital_zero_x", "0X1F", 31, 31}, Case{"bare_x_hex", "x1F", std::nullopt, 31},
                    Case{"signed_hex", "-$10", -16, -16}, Case{"hex_all_bits", "$FFFFFFFF", -1, -1},
                    Case{"hex_beyond_32_bits", "$100000000", std::nullopt, std::nullopt},
                    Case{"int_min", "-2147483648", INT32_MIN, INT32_MIN},
                    Case{"int_max", "2147483647", INT32_MAX, INT32_MAX},
                    Case{"beyond_int_max", "2147483648", std::nullopt, std::nullopt},
                    Case{"beyond_int_min", "-2147483649", std::nullopt, std::nullopt},
                    Case{"blank_before", " 5", std::nullopt, 5}, Case{"blanks_before_sign", "  -5", std::nullopt, -5},
                    Case{"blank_after", "5 ", std::nullopt, std::nullopt},
                    Case{"blank_after_sign", "- 5", std::nullopt, std::nullopt},
                    Case{"empty", "", std::nullopt, std::nullopt}, Case{"blanks_only", "  ", std::nullopt, std::nullopt},
                    Case{"sign_only", "-", std::nullopt, std::nullopt},
                    Case{"dollar_only", "$", std::nullopt, std::nullopt},
                    Case{"zero_x_only", "0x", std::nullopt, std::nullopt},
                    Case{"x_only", "x", std::nullopt, std::nullopt},
                    Case{"hex_letter_in_decimal", "1F", std::nullopt, std::nullopt},
                    Case{"fraction", "1.5", std::nullopt, std::nullopt},
                    Case{"leading_zeros", "007", 7, 7},
                    Case{"many_leading_zeros", "0000000000000000000001", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });


// Each character of separators is accepted as the decimal separator, but a text may contain only
// one of them. signed_text allows a leading plus or minus.
struct DecimalCase {
  const char* name;
  const char* text;
  std::string_view separators;
  bool signed_text;
  std::optional<double> value;
};

class DecimalText : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalText, ReadsDigitsWithOneSeparatorOfTheAcceptedSet) {
  const DecimalCase& c = GetParam();
  EXPECT_EQ(Parse_Decimal<double>(c.text, c.separators, c.signed_text), c.value);
  // Rounded once, straight to single precision.
  const auto single = Parse_Decimal<float>(c.text, c.separators, c.signed_text);
  // Both types must agree on what is a number. The values in this table are exact in single
  // precision, so the cast below loses nothing and plain equality holds.
  ASSERT_EQ(single.has_value(), c.value.has_value());
  if (single) {
    EXPECT_EQ(*single, static_cast<float>(*c.value));
  }
}

// Digits may be missing on one side of the separator, as in "5." and ".25", but not on both.
// "1,5.3" is refused although both separators are in the set, because it uses two. An exponent is
// refused here, since the call leaves that option at its default.
INSTANTIATE_TEST_SUITE_P(
    Table, DecimalText,
    testing::Values(DecimalCase{"point", "1.5", ",.", false, 1.5}, DecimalCase{"comma", "1,5", ",.", false, 1.5},
                    DecimalCase{"comma_not_accepted", "1,5", ".", false, std::nullopt},
                    DecimalCase{"integer", "42", ",.", false, 42.0},
                    DecimalCase{"trailing_separator", "5.", ",.", false, 5.0},
                    DecimalCase{"leading_separator", ".25", ",.", false, 0.25},
                    DecimalCase{"two_separators", "1.5.3", ",.", false, std::nullopt},
                    DecimalCase{"mixed_separators", "1,5.3", ",.", false, std::nullopt},
                    DecimalCase{"separator_only", ".", ",.", false, std::nullopt},
                    DecimalCase{"empty", "", ",.", false, std::nullopt},
                    DecimalCase{"exponent", "1e5", ",.", false, std::nullopt},
                    DecimalCase{"blank", " 1.5", ",.", false, std::nullopt},
                    DecimalCase{"minus_refused_unsigned", "-1.5", ",.", false, std::nullopt},
                    DecimalCase{"minus_signed", "-1.5", ",.", true, -1.5},
                    DecimalCase{"plus_signed", "+2", ",.", true, 2.0},
                    DecimalCase{"sign_only", "-", ",.", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's dialogs and grid cells: one separator, a sign and an
// exponent allowed.
struct TypedDecimalCase {
  const char* name;
  const char* text;
  std::optional<double> point;  // the '.' program's dialogs
  std::optional<double> comma;  // the ',' program's dialogs
};

class TypedDecimalText : public testing::TestWithParam<TypedDecimalCase> {};

TEST_P(TypedDecimalText, ReadsOnlyTheSeparatorsItIsGiven) {
  // The last argument allows an exponent. Each call names a single separator, so the other one is
  // an invalid character and not a grouping mark to be skipped.
  EXPECT_EQ(Parse_Decimal<double>(GetParam().text, ".", true, true), GetParam().point);
  EXPECT_EQ(Parse_Decimal<double>(GetParam().text, ",", true, true), GetParam().comma);
}

// "1,000" is 1.0 where the comma is the separator and refused where it is the point, so it can
// never be read as a thousand. Texts without a separator, such as "25e-1", give 2.5 under both.
// "1e400" has a correct form but lies beyond the range of double, and is refused, not turned into
// infinity.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedDecimalText,
    testing::Values(TypedDecimalCase{"whole", "250", 250, 250},
                    TypedDecimalCase{"point_fraction", "0.5", 0.5, std::nullopt},
                    TypedDecimalCase{"comma_fraction", "0,5", std::nullopt, 0.5},
                    // A thousands grouping never shrinks to its first group.
                    TypedDecimalCase{"grouped_thousand", "1,000", std::nullopt, 1.0},
                    TypedDecimalCase{"grouped_thousand_point", "1.000", 1.0, std::nullopt},
                    TypedDecimalCase{"two_separators", "1.000.5", std::nullopt, std::nullopt},
                    TypedDecimalCase{"negative", "-1", -1, -1},
                    TypedDecimalCase{"plus", "+12.5", 12.5, std::nullopt},
                    TypedDecimalCase{"leading_point", ".5", 0.5, std::nullopt},
                    TypedDecimalCase{"trailing_point", "5.", 5, std::nullopt},
                    TypedDecimalCase{"exponent", "1.5E3", 1500, std::nullopt},
                    TypedDecimalCase{"negative_exponent", "25e-1", 2.5, 2.5},
                    TypedDecimalCase{"exponent_without_digits", "1e", std::nullopt, std::nullopt},
                    TypedDecimalCase{"exponent_without_mantissa", "e5", std::nullopt, std::nullopt},
                    TypedDecimalCase{"too_large", "1e400", std::nullopt, std::nullopt},
                    TypedDecimalCase{"empty", "", std::nullopt, std::nullopt},
                    TypedDecimalCase{"sign_only", "-", std::nullopt, std::nullopt},
                    TypedDecimalCase{"point_only", ".", std::nullopt, std::nullopt},
                    TypedDecimalCase{"blank_inside", "1 5", std::nullopt, std::nullopt},
                    TypedDecimalCase{"blank_after", "5 ", std::nullopt, std::nullopt},
                    TypedDecimalCase{"letters", "abc", std::nullopt, std::nullopt},
                    TypedDecimalCase{"not_a_number_word", "nan", std::nullopt, std::nullopt},
                    TypedDecimalCase{"infinity_word", "inf", std::nullopt, std::nullopt},
                    TypedDecimalCase{"hexadecimal", "0x10", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecimalText, RefusesWhatSinglePrecisionCannotHold) {
  // A 1 with 39 zeros is 1e39, above the largest float of about 3.4e38 but well within double.
  EXPECT_FALSE(Parse_Decimal<float>("1" + std::string(39, '0'), ",."));
  EXPECT_TRUE(Parse_Decimal<double>("1" + std::string(39, '0'), ",."));
  // This is 1e-51, below the smallest float above zero, about 1.4e-45. It is refused and does not
  // quietly become 0.
  EXPECT_FALSE(Parse_Decimal<float>("0." + std::string(50, '0') + "1", ",."));
  // 1e400 exceeds the largest double, about 1.8e308.
  EXPECT_FALSE(Parse_Decimal<double>("1" + std::string(400, '0'), ",."));
}

struct GeneralCase {
  const char* name;
  long double value;
  char separator;
  const char* text;
};

class GeneralText : public testing::TestWithParam<GeneralCase> {};

// The 15 counts significant digits, those before the separator included, not decimal places.
TEST_P(GeneralText, WritesFifteenDigitsFixedOrScientific) {
  EXPECT_EQ(Format_General(GetParam().value, 15, GetParam().separator), GetParam().text);
}

// Fixed notation reaches from 0.0001 up to 15 digits before the separator; 0.00001 and 1e15
// already switch to the scientific form. That form writes the exponent without a plus sign or
// padding zeros, and the chosen separator applies to its mantissa too. In the rounded case nine
// digits stand before the point, which leaves six after it: .123456789 becomes .123457.
INSTANTIATE_TEST_SUITE_P(
    Table, GeneralText,
    testing::Values(GeneralCase{"zero", 0.0L, '.', "0"}, GeneralCase{"whole", 20.0L, '.', "20"},
                    GeneralCase{"fraction", 1234.57L, '.', "1234.57"},
                    GeneralCase{"comma", 0.25L, ',', "0,25"}, GeneralCase{"negative", -2.5L, '.', "-2.5"},
                    GeneralCase{"smallest_fixed", 0.0001L, '.', "0.0001"},
                    GeneralCase{"largest_fixed", 999999999999999.0L, '.', "999999999999999"},
                    GeneralCase{"small_scientific", 0.00001L, '.', "1E-5"},
                    GeneralCase{"large_scientific", 1e15L, '.', "1E15"},
                    GeneralCase{"rounded_to_15", 123456789.123456789L, '.', "123456789.123457"},
                    GeneralCase{"mantissa_digits", 1.5e20L, ',', "1,5E20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number after the digits is the power of ten of the first digit: "123457" with 3 means
// 1.23457 * 1000, so 1234.57. Trailing zeros are dropped, so "125000" with -1 gives 0,125. The
// limits for the scientific form are the same as for a value.
TEST(GeneralText, LaysOutKnownDigitsAsTheValueWouldBeWritten) {
  EXPECT_EQ(Format_General_Digits(false, "123457", 3, 15, '.'), "1234.57");
  EXPECT_EQ(Format_General_Digits(false, "125000", -1, 15, ','), "0,125");
  EXPECT_EQ(Format_General_Digits(false, "100000", -5, 15, '.'), "1E-5");
  // With too few digits for the power, zeros fill the places up to the units: 2 * 10 is written as
  // 20. The sign comes from the first argument and not from the digits.
  EXPECT_EQ(Format_General_Digits(true, "2", 1, 15, '.'), "-20");
  EXPECT_EQ(Format_General_Digits(false, "1", 15, 15, '.'), "1E15");
  // Digits that are all zero give a plain "0", whatever power comes with them here: 2 does not
  // produce "000".
  EXPECT_EQ(Format_General_Digits(false, "000", 2, 15, '.'), "0");
}

}  // namespace
}  // namespace platform
