/*
 * Parses formula text into an RPN list, renders the list back to text and holds both against
 * tables. ParseFormula fills the parser's List, Count and Formula_Message and returns the count, 0
 * for a failure; Words and Text then look at that same list, so a new parse replaces what the last
 * one left. An operator without enough operands passes the parse and shows up when RpnToText
 * renders the list, hence the separate tests for malformed lists. The remaining tests cover the
 * display of reals, the operator table, the splitting into tokens and the object index.
 */
#include "legacy/formula/qb1_formula_parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "platform/number_text.h"

#include "qb1_formula_fixture.h"

namespace legacy {
namespace {

using namespace qb1_test;

class FormulaParserTest : public testing::Test {
 protected:
  TQB1_class image_ = Formula_Image();
  // Built from image_, so the order of these two members matters.
  TQB1ObjectLookup objects_{image_};
  rpn_class_type parser_;

  std::string Words() { return Rpn_Words(parser_.Elements(), objects_); }
  // The separator affects the rendering alone; the parser takes a point or a comma in the same
  // formula text.
  std::string Text(char separator = '.') { return RpnToText(parser_.Elements(), objects_, separator); }
};

// ---------------------------------------------------------- text round trip

struct RoundTrip {
  const char* name;
  const char* text;
  // The expected list in the notation of Rpn_Words, where r1.5 is a real and reg2 a register.
  const char* rpn;
  const char* rendered;
};

class FormulaRoundTrip : public FormulaParserTest, public testing::WithParamInterface<RoundTrip> {};

TEST_P(FormulaRoundTrip, ParsesToRpnAndRendersBack) {
  // The return value is the number of elements, so anything above 0 means the parse went through.
  ASSERT_GT(parser_.ParseFormula(GetParam().text, objects_), 0) << parser_.Formula_Message;
  EXPECT_EQ(parser_.Formula_Message, "");
  EXPECT_EQ(Words(), GetParam().rpn);
  EXPECT_EQ(Text(), GetParam().rendered);
}

// Logical words bind tighter than "+": @1 and @2+@3 becomes @1 @2 and @3 +. Brackets survive where
// the value needs them: @5-(@6-@7) keeps its pair, while (@5-@6)-@7 is the left-to-right reading
// anyway and loses it. _0 is register 1 and an underscore with another digit is register 2, so
// register 1 written with the currency sign also renders as _0.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaRoundTrip,
    testing::Values(RoundTrip{"priorities", "@5+2*@6", "@5 2 @6 * +", "@5+2*@6"},
                    RoundTrip{"brackets_kept", "(@5+@6)*2", "@5 @6 + 2 *", "(@5+@6)*2"},
                    RoundTrip{"right_chain_kept", "@5-(@6-@7)", "@5 @6 @7 - -", "@5-(@6-@7)"},
                    RoundTrip{"left_chain_dropped", "(@5-@6)-@7", "@5 @6 - @7 -", "@5-@6-@7"},
                    RoundTrip{"logical_binds_tighter", "@1 and @2+@3", "@1 @2 and @3 +", "@1 and @2+@3"},
                    RoundTrip{"logical_right", "@1+(@2 and @3)", "@1 @2 @3 and +", "@1+@2 and @3"},
                    RoundTrip{"logical_of_a_sum", "(@1+@2) and @3", "@1 @2 + @3 and", "(@1+@2) and @3"},
                    RoundTrip{"capital_and", "@1 AND @2", "@1 @2 and", "@1 and @2"},
                    RoundTrip{"not_binds_to_its_operand", "not @1 and @2", "@1 not @2 and", " not (@1) and @2"},
                    RoundTrip{"sqrt_is_one_word", "sqrt(@1)", "@1 sqrt", "sqrt(@1)"},
                    RoundTrip{"function_without_bracket", "sqr@1", "@1 sqr", "sqr(@1)"},
                    RoundTrip{"xor_chain_right", "@1 xor (@2 or @3)", "@1 @2 @3 or xor", "@1 xor (@2 or @3)"},
                    RoundTrip{"false_constant", "_0", "reg1", "_0"},
                    RoundTrip{"register_one_is_false", "\xC2\xA4" "1", "reg1", "_0"},
                    RoundTrip{"true_constant", "_1", "reg2", "_1"},
                    RoundTrip{"any_other_digit_is_true", "_7", "reg2", "_1"},
                    RoundTrip{"register_seven", "\xC2\xA4" "7", "reg7", "\xC2\xA4" "7"},
                    RoundTrip{"extra_closing_bracket", "@1)", "@1", "@1"},
                    RoundTrip{"blanks_anywhere", "@ 1 + 2", "@1 2 +", "@1+2"},
                    RoundTrip{"hash_reference", "#6/#7", "@6 @7 /", "@6/@7"},
                    RoundTrip{"three_octet_address", "@70000*0.5", "@70000 r0.5 *", "@70000*0.5"},
                    RoundTrip{"first_holder_of_an_address", "@5", "@5", "@5"},
                    RoundTrip{"real_with_comma", "1,5*@5", "r1.5 @5 *", "1.5*@5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaParserTest, TheSameFormulaReadsTheSameWithEitherSeparator) {
  ASSERT_EQ(parser_.ParseFormula("2,5+@5", objects_), 3);
  // Copied, since the next parse writes into the same List.
  const RpnList comma = parser_.List;
  ASSERT_EQ(parser_.ParseFormula("2.5+@5", objects_), 3);
  // Compared as bits, which demands the identical float and not just an equal one.
  EXPECT_EQ(std::bit_cast<uint32_t>(comma[0].Real), std::bit_cast<uint32_t>(parser_.List[0].Real));
  // Word1 takes the low 16 bits of the float and Word2 the high 16.
  EXPECT_EQ(parser_.List[0].Word1, 0x0000);  // 2.5f is 0x40200000
  EXPECT_EQ(parser_.List[0].Word2, 0x4020);
  // Rendered with the program's own separator.
  EXPECT_EQ(Text(','), "2,5+@5");
}

TEST_F(FormulaParserTest, ElementsCarryTheirCodesAndDeviceOpcodes) {
  // The list is @70000 @1 not and. For an object both Value and Word1 hold the index code, here
  // 2048 + 2 = 2050. For an operator Value is its place in the operator table and Word1 the device
  // opcode: 8 and 48 for "not", 5 and 34 for "and".
  ASSERT_EQ(parser_.ParseFormula("@70000 and not #1", objects_), 4);
  EXPECT_EQ(parser_.List[0].Kind, Rpn_Object);
  EXPECT_EQ(parser_.List[0].Value, Code(1, 2));
  EXPECT_EQ(parser_.List[0].Word1, Code(1, 2));
  EXPECT_EQ(parser_.List[2].Kind, Rpn_Operator);
  EXPECT_EQ(parser_.List[2].Value, 8);
  EXPECT_EQ(parser_.List[2].Word1, 48);
  EXPECT_EQ(parser_.List[3].Value, 5);
  EXPECT_EQ(parser_.List[3].Word1, 34);
}

// -------------------------------------------------------------- failures

struct BadFormula {
  const char* name;
  // Strings rather than literals, because some rows are put together at run time.
  std::string text;
  std::string message;
};

class FormulaRefused : public FormulaParserTest, public testing::WithParamInterface<BadFormula> {};

TEST_P(FormulaRefused, GivesCountZeroAndTheMessage) {
  // The count is what tells a failure: several rows, such as "@" alone, leave the message empty.
  EXPECT_EQ(parser_.ParseFormula(GetParam().text, objects_), 0);
  EXPECT_EQ(parser_.Count, 0);
  EXPECT_EQ(parser_.Formula_Message, GetParam().message);
}

// Gives n operands and n - 1 plus signs, so Chain(151) has 151 + 150 = 301 tokens, exactly the
// limit, and anything added to it is refused.
std::string Chain(int operands) {
  std::string text = "@5";
  for (int i = 1; i < operands; ++i) text += "+@5";
  return text;
}

// The text quoted after "starting from" has lost its blanks: for @1 + x 2 it is x2. An unknown
// object is reported by its number and not as typed, so #0012 becomes @12. Register 65536 is the
// first that does not fit 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaRefused,
    testing::Values(
        BadFormula{"unknown_word", "sq(@1)", "Ivalid element in formula! starting from \"sq(@1)\""},
        BadFormula{"rest_without_blanks", "@1 + x 2", "Ivalid element in formula! starting from \"x2\""},
        BadFormula{"control_character", "@1\t+2", "Ivalid element in formula! starting from \"\t+2\""},
        BadFormula{"raw_byte_164", "\xA4" "1", "Ivalid element in formula! starting from \"\xA4" "1\""},
        BadFormula{"unknown_object", "@5+@99", "QB1 object @99 not found"},
        BadFormula{"unknown_object_by_hash", "#0012", "QB1 object @12 not found"},
        BadFormula{"at_sign_alone", "@", ""}, BadFormula{"fractional_reference", "@1.5", ""},
        BadFormula{"underscore_alone", "_", ""}, BadFormula{"register_sign_alone", "\xC2\xA4", ""},
        BadFormula{"register_past_the_device", "\xC2\xA4" "65536", ""},
        BadFormula{"integer_past_32_bits", "99999999999", ""}, BadFormula{"two_separators", "1.2.3", ""},
        BadFormula{"real_past_single_precision", "1" + std::string(40, '0') + ".5", ""},
        BadFormula{"bracket_never_closed", "(@1+@2", "Parse error!"},
        BadFormula{"one_token_too_many", Chain(151) + "+2", "Formula too long!"},
        BadFormula{"ten_thousand_characters", Chain(2500), "Formula too long!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaParserTest, ThreeHundredAndOneTokensStillParse) {
  EXPECT_EQ(parser_.ParseFormula(Chain(151), objects_), 301);
  EXPECT_EQ(parser_.Formula_Message, "");
}

TEST_F(FormulaParserTest, AClosingBracketAloneGivesAnEmptyList) {
  // The one case here where nothing is parsed and nothing is reported: the caller sees the problem
  // by rendering the empty list.
  EXPECT_EQ(parser_.ParseFormula(")", objects_), 0);
  EXPECT_EQ(parser_.Formula_Message, "");
  EXPECT_EQ(Text(), "Error:  ");
}

TEST_F(FormulaParserTest, AFailedParseClearsTheCountOfTheOneBefore) {
  ASSERT_EQ(parser_.ParseFormula("@5+@6", objects_), 3);
  EXPECT_EQ(parser_.ParseFormula("@5+@99", objects_), 0);
  // The three elements of the first formula must not stay visible through Elements().
  EXPECT_TRUE(parser_.Elements().empty());
}

// ------------------------------------------------------ malformed lists

struct BadList {
  const char* name;
  const char* text;
  const char* rendered;
};

class RpnNotWellFormed : public FormulaParserTest, public testing::WithParamInterface<BadList> {};

TEST_P(RpnNotWellFormed, RendersAsAParseError) {
  // The return value is not needed: an empty list would render as "Error:" and two blanks, so the
  // texts expected here show that the parser did hand on a list.
  parser_.ParseFormula(GetParam().text, objects_);
  EXPECT_EQ(Text(), GetParam().rendered);
}

// "@1*@2/" becomes @1 @2 * /: the product is formed, then "/" finds a single operand, and the
// message carries what was built so far. "2@5" leaves two operands with no operator between them,
// and the last one is rendered.
INSTANTIATE_TEST_SUITE_P(Table, RpnNotWellFormed,
                         testing::Values(BadList{"operator_without_right", "@1+", "Error: Parse error! "},
                                         BadList{"operator_alone", "+", "Error: Parse error! "},
                                         // The first "not" leaves before its operand.
                                         BadList{"not_not", "not not @1", "Error: Parse error! "},
                                         BadList{"error_after_a_combination", "@1*@2/", "Error: Parse error! @1*@2"},
                                         // Operands left over are shown; the compiler refuses them.
                                         BadList{"operands_left_over", "2@5", "@5"},
                                         BadList{"combination_left_over", "(@1)(@2+@3)", "@2+@3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaParserTest, ListsFromADeviceThatCannotBeRenderedSayWhy) {
  RpnElement unknown;
  unknown.Kind = Rpn_Object;
  unknown.Value = Code(7, 3);  // device 7 has one object
  // The code in the message is 7 * 2048 + 3 = 14339.
  EXPECT_EQ(RpnToText(std::span(&unknown, 1), objects_), "Error: QB1 object code 14339 not found ");
  RpnElement infinite;
  infinite.Kind = Rpn_Real;
  infinite.Real = std::numeric_limits<float>::infinity();
  EXPECT_EQ(RpnToText(std::span(&infinite, 1), objects_), "Error: Invalid constant! ");
  // NaN takes the same way out as infinity: neither can be written as a number in a formula.
  infinite.Real = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(RpnToText(std::span(&infinite, 1), objects_), "Error: Invalid constant! ");
}

// --------------------------------------------------------- real display

struct RealCase {
  const char* name;
  float value;
  const char* text;
};

// Needs neither an image nor a parser, so it does without the fixture.
class RealDisplay : public testing::TestWithParam<RealCase> {};

TEST_P(RealDisplay, FollowsTheSinglePrecisionRoundingRule) {
  EXPECT_EQ(Real_Display_Text(GetParam().value), GetParam().text);
}

// 1234.5678 is scaled by 100, rounded to 123457 and divided again, giving 1234.57. For 123456789
// the factor is 0.001, which single precision cannot hold exactly; dividing 123457 by the stored
// value gives 123456994.136107 instead of 123457000. Between 1e-5 and 1e5 the factors run from
// 10^10 down to 1, which a float holds exactly, so no such digits appear.
INSTANTIATE_TEST_SUITE_P(
    Table, RealDisplay,
    testing::Values(RealCase{"half", 0.5f, "0.5"}, RealCase{"rounded_to_six_digits", 1234.5678f, "1234.57"},
                    RealCase{"zero", 0.0f, "0"}, RealCase{"negative_zero", -0.0f, "0"},
                    RealCase{"whole", 20.0f, "20"}, RealCase{"quarter", 0.25f, "0.25"},
                    RealCase{"tenth", 0.1f, "0.1"},
                    // Outside 1e-5..1e5 the single-precision power of ten shows.
                    RealCase{"tiny", 1e-7f, "1.000000004096E-7"},
                    RealCase{"large", 123456789.0f, "123456994.136107"},
                    RealCase{"largest", FLT_MAX, "3.40281991920947E38"},
                    RealCase{"negative", -2.5f, "(0-2.5)"}, RealCase{"negative_rounded", -1234.5678f, "(0-1234.57)"},
                    // No rounded mantissa fits: written as it is.
                    RealCase{"smallest_normal", FLT_MIN, "1.17549435082229E-38"},
                    RealCase{"subnormal", 1e-40f, "9.99994610111476E-41"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule worked the long way: the quotient m / p printed with 15
// significant digits.
std::string Printed_Quotient(float v) {
  // Needs v above 0, as the logarithm has no finite value otherwise. d is the power of ten that
  // scales v to about six digits: 1234.5678 has a logarithm of about 3.09, so d = -3 + 5 = 2.
  const long double d = std::ceil(-std::log10(static_cast<long double>(v))) + 5;
  // The narrowing to float is part of the rule: with an exact power of ten, 1e-7f would not come
  // out as 1.000000004096E-7.
  const auto p = static_cast<float>(std::pow(10.0L, d));
  const long double m = std::nearbyint(static_cast<long double>(v) * p);
  return platform::Format_General(m / p, 15, '.');
}

TEST(RealDisplayShortcut, WritesWhatThePrintedQuotientWrites) {
  // Every binade from 1e-6 to 1e7, where the power of ten turns from
  // exact to rounded, with values on both sides of the rounding.
  std::mt19937 random(3571);
  // A mantissa from 1 to 2 scaled by ldexp stays inside one binade, and the scaling adds no
  // rounding. The loops try 45 binades with 400 values each.
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  for (int exponent = -20; exponent <= 24; ++exponent)
    for (int k = 0; k < 400; ++k) {
      const float v = std::ldexp(mantissa(random), exponent);
      // Hexfloat prints the exact value in a failure message, where decimal digits could hide a
      // difference in the last bit.
      ASSERT_EQ(Real_Display_Text(v), Printed_Quotient(v)) << std::hexfloat << v;
    }
  // Powers of ten are where d steps to the next value. 99999.95f lies just below such a step:
  // scaled by 10 it rounds up to 1000000 and displays as 100000.
  for (float v : {1e-5f, 1e-4f, 0.001f, 1.0f, 99999.95f, 1e5f, 999999.4f, 1e6f, 5e-6f})
    EXPECT_EQ(Real_Display_Text(v), Printed_Quotient(v)) << v;
}

// ------------------------------------------------------------ look-ups

TEST_F(FormulaParserTest, OperatorTableLooksWordsUpInAnyCaseAndWithBlanks) {
  EXPECT_EQ(OperatorCode("XoR"), 7);
  EXPECT_EQ(OperatorCode("("), 0);
  // A higher number binds tighter: "not" goes before "and", and functions go before both. The
  // opening bracket has 0, the lowest priority tested here.
  EXPECT_EQ(OperatorPriority(" and "), 4);
  EXPECT_EQ(OperatorPriority(" not "), 5);
  EXPECT_EQ(OperatorPriority("ARCTAN"), 6);
  EXPECT_EQ(OperatorPriority("("), 0);
  EXPECT_EQ(OperatorText(8), " not ");
  EXPECT_EQ(OperatorText(9), "");
  // Entry 12 is sqr, which the device has as opcode 6. An entry without a device operation gives
  // 0, the opcode of a plain load, which is how sin(@5) compiles to a load of @5.
  EXPECT_EQ(DeviceOpcode(12), 6);
  EXPECT_EQ(DeviceOpcode(19), 0);
  EXPECT_EQ(DeviceOpcode(99), 0);
}

struct TokenCase {
  const char* name;
  const char* text;
  const char* token;
  // In the table below 1 goes with logical words, 2 with functions, 3 with numbers, references and
  // registers, 4 with a bracket and 0 with no match.
  int kind;
};

class FormulaToken : public testing::TestWithParam<TokenCase> {};

TEST_P(FormulaToken, TakesTheFirstElementByTheRulesInOrder) {
  // Text keeps the case as written (AnD) but drops blanks inside a reference: "@ 1 2+" gives @12.
  // It is therefore not always a prefix of the input.
  const TFormulaToken token = NextFormulaToken(GetParam().text);
  EXPECT_EQ(token.Text, GetParam().token);
  EXPECT_EQ(token.Kind, GetParam().kind);
}

// Order decides between sqrt and sqr: with sqr tried first, "sqrt(@1)" would lose its t to the
// next token. "1,2.3" is taken whole as one number token; the parser refuses it later, when it
// converts the number.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaToken,
    testing::Values(TokenCase{"sqrt_before_sqr", "sqrt(@1)", "sqrt", 2}, TokenCase{"sqr", "SQR @1", "SQR", 2},
                    TokenCase{"arccos", "arccos(1)", "arccos", 2}, TokenCase{"and_as_written", "AnD@1", "AnD", 1},
                    TokenCase{"or", "or 1", "or", 1}, TokenCase{"number_runs_over_separators", "1,2.3+4", "1,2.3", 3},
                    TokenCase{"reference_runs_over_blanks", "@ 1 2+", "@12", 3}, TokenCase{"register", "_12x", "_12", 3},
                    TokenCase{"register_sign", "\xC2\xA4" "45)", "\xC2\xA4" "45", 3},
                    TokenCase{"bracket", ")(", ")", 4}, TokenCase{"nothing", "%", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaParserTest, ObjectIndexKeepsTheFirstHolderAndKnowsTwoStateTypes) {
  EXPECT_EQ(objects_.FindQB1ObjectIndex(5), Code(0, 5));
  EXPECT_EQ(objects_.FindQB1ObjectIndex(70000), Code(1, 2));
  // Device 0's status object was given address 90 in the fixture, which makes device 1 the first
  // holder of address 0.
  EXPECT_EQ(objects_.FindQB1ObjectIndex(0), Code(1, 0));  // device 1's status object
  EXPECT_FALSE(objects_.FindQB1ObjectIndex(6000));
  // The low 32 bits of this address are zero, so cutting it to 32 bits would wrongly find the
  // holder of address 0.
  EXPECT_FALSE(objects_.FindQB1ObjectIndex(int64_t{1} << 40));
  const auto di = objects_.QB1ObjectAddress(Code(0, 1));
  ASSERT_TRUE(di);
  EXPECT_EQ(di->Upper, 1);
  EXPECT_TRUE(di->Logical);
  EXPECT_TRUE(objects_.QB1ObjectAddress(Code(0, 4))->Logical);   // DO
  EXPECT_FALSE(objects_.QB1ObjectAddress(Code(0, 5))->Logical);  // AI16
  EXPECT_TRUE(objects_.QB1ObjectAddress(Code(1, 2))->Logical);   // DI_SINGLE
  // Rows count from 0, so row 3 is the last one of device 1.
  EXPECT_FALSE(objects_.QB1ObjectAddress(Code(1, 4)));           // device 1 has four objects
  EXPECT_FALSE(objects_.QB1ObjectAddress(Code(12, 0)));          // N is 10
  // The extra bit lies above 16 bits; dropping it would turn the code into the valid one of @1.
  EXPECT_FALSE(objects_.QB1ObjectAddress(Code(0, 1) | 0x10000));
}

}  // namespace
}  // namespace legacy
