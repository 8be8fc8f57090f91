/*
 * Compiles formula texts and checks the resulting entries, computed values, error messages and raw
 * bytes. The Compile helper hands a text to CompileFormulaCode and keeps what came back; tables
 * then compare the entries directly or run them through Evaluate, a small model of the device.
 * Start values in the result struct show which outputs a failure left alone. A separate group
 * tests PreprocessFormulaText, which rewrites time words and literals such as 8:30, and compares
 * it with a slower reference version on random input.
 */
#include "setup/model/formula_compiler.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace setup {
namespace {

// Upper addresses in use in these tests.
const std::set<int32_t> UsedAddresses = {1, 2, 3, 65001};

// The address callback decides whether an object operand compiles: "@65001" is in UsedAddresses
// and passes, while "@7" is not and must be reported.
FormulaCompileOptions Options(bool remove_blanks) {
  FormulaCompileOptions options;
  options.RemoveBlanks = remove_blanks;
  options.ObjAddrUpUsed = [](int32_t a) { return UsedAddresses.count(a) != 0; };
  return options;
}

// One expected entry: opcode, operand kind and operand (a constant as its
// value, anything else as its integer).
struct E {
  uint8_t Op;
  uint8_t Kind;
  double Operand;
};

bool operator==(const TCompiledEntry& got, const E& want) {
  if (got.Opcode != want.Op || got.OperandKind != want.Kind) return false;
  // A constant travels as the bits of a float inside the integer Operand, so 2 is stored as
  // 0x40000000 and has to be cast back. The expected double is narrowed first so that both sides
  // are rounded alike.
  if (want.Kind == FormulaOperandConstant) return std::bit_cast<float>(got.Operand) == static_cast<float>(want.Operand);
  return got.Operand == static_cast<int32_t>(want.Operand);
}

std::string Show(const std::vector<TCompiledEntry>& entries) {
  std::string s;
  for (const auto& e : entries) {
    s += "[" + std::to_string(e.Opcode) + " " + std::to_string(e.OperandKind) + " ";
    s += e.OperandKind == FormulaOperandConstant ? std::to_string(std::bit_cast<float>(e.Operand))
                                                 : std::to_string(e.Operand);
    s += "]";
  }
  return s;
}

struct Compiled {
  bool Ok = false;
  std::vector<TCompiledEntry> Entries;
  std::string Msg;
  // Positions count from 1 and lengths from 0, so the start values -7 and -5 let a test tell an
  // output that was left alone from one that was written.
  int ErrPos = -7;
  int Len = -5;
};

Compiled Compile(std::string_view text, bool remove_blanks = false, int max_entries = FormulaMaxEntries) {
  // The buffer keeps its full capacity while max_entries is passed separately, so a test can lower
  // the limit alone. Entries are copied after success, because a failure leaves Len at -5, which
  // would make an invalid range.
  std::vector<TCompiledEntry> code(CompiledCodeCapacity);
  Compiled c;
  c.Ok = CompileFormulaCode(text, Options(remove_blanks), code, max_entries, c.Msg, c.Len, c.ErrPos);
  if (c.Ok) c.Entries.assign(code.begin(), code.begin() + c.Len);
  return c;
}

// The device's accumulator machine for the arithmetic subset: every entry
// leaves its result in the accumulator and in its own slot.
double Evaluate(const std::vector<TCompiledEntry>& entries, const std::map<int32_t, double>& objects, double now = 0) {
  double acc = 0;
  // Holds one result per entry, so a result operand is an index into this vector, and at() throws
  // if it names an entry that has not run yet. For 1+2*3: load 2, times 3 is 6, load 1, plus
  // result 1 is 7.
  std::vector<double> results;
  for (const auto& e : entries) {
    double v = 0;
    switch (e.OperandKind) {
      case FormulaOperandObject: v = objects.at(e.Operand); break;
      case FormulaOperandConstant: v = std::bit_cast<float>(e.Operand); break;
      case FormulaOperandResult: v = results.at(static_cast<size_t>(e.Operand)); break;
      default: v = now; break;
    }
    // Binary operators take their left side from the accumulator and the right side from the
    // operand; functions work on the operand alone. A bracket on the right is therefore computed
    // first: @65001-(@1-@2) runs 7-3 = 4, loads 10 and subtracts result 1, giving 6.
    switch (e.Opcode) {
      case FormulaOpLoad: acc = v; break;
      case FormulaOpAdd: acc += v; break;
      case FormulaOpSub: acc -= v; break;
      case FormulaOpMul: acc *= v; break;
      case FormulaOpDiv: acc /= v; break;
      case FormulaOpPow: acc = std::pow(acc, v); break;
      case FormulaOpSqr: acc = v * v; break;
      case FormulaOpSqrt: acc = std::sqrt(v); break;
      case FormulaOpSin: acc = std::sin(v); break;
      case FormulaOpCos: acc = std::cos(v); break;
      case FormulaOpTan: acc = std::tan(v); break;
      case FormulaOpArcsin: acc = std::asin(v); break;
      case FormulaOpArccos: acc = std::acos(v); break;
      case FormulaOpArctan: acc = std::atan(v); break;
      default: ADD_FAILURE() << "not arithmetic: " << int(e.Opcode); break;
    }
    // An unknown opcode gets here too, since ADD_FAILURE does not leave the loop, so later result
    // indices still fit.
    results.push_back(acc);
  }
  return acc;
}

// ------------------------------------------------------------ entry tables

struct EntryCase {
  const char* Name;
  const char* Text;
  bool RemoveBlanks;
  std::vector<E> Entries;
};

class FormulaEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(FormulaEntries, CompileToTheseEntries) {
  const auto& p = GetParam();
  const Compiled c = Compile(p.Text, p.RemoveBlanks);
  ASSERT_TRUE(c.Ok) << c.Msg;
  // The count check is fatal because the loop below indexes both lists by the expected size.
  ASSERT_EQ(c.Entries.size(), p.Entries.size()) << Show(c.Entries);
  for (size_t i = 0; i < p.Entries.size(); ++i) EXPECT_TRUE(c.Entries[i] == p.Entries[i]) << i << ": " << Show(c.Entries);
}

// In the table an opcode of 0 is the load, and with R the operand is the zero-based index of an
// earlier entry.
constexpr uint8_t O = FormulaOperandObject, C = FormulaOperandConstant, R = FormulaOperandResult,
                  T = FormulaOperandTime;

// The result of the entry just before is still in the accumulator and needs no load, so (@1+@2)*@3
// takes three entries. If the right side has to be computed first, the left is loaded afterwards:
// 2^3^2 loads 3, raises it to 2, loads 2 and raises that to result 1. Times become seconds, so
// 8:30 is 8*3600 + 30*60 = 30600. A function without parenthesis takes the whole sum after it: sin
// 5+1 is the sine of 6.
INSTANTIATE_TEST_SUITE_P(
    Formulas, FormulaEntries,
    ::testing::Values(
        EntryCase{"object_plus_product", "@65001+2*3", false,
                  {{0, C, 2}, {FormulaOpMul, C, 3}, {0, O, 65001}, {FormulaOpAdd, R, 1}}},
        EntryCase{"no_load_of_the_last_result", "(@1+@2)*@3", false,
                  {{0, O, 1}, {FormulaOpAdd, O, 2}, {FormulaOpMul, O, 3}}},
        EntryCase{"function_with_parenthesis", "sqrt(4)", false, {{FormulaOpSqrt, C, 4}}},
        EntryCase{"function_without_parenthesis_takes_the_rest", "sin 5+1", false,
                  {{0, C, 5}, {FormulaOpAdd, C, 1}, {FormulaOpSin, R, 1}}},
        EntryCase{"time_literal", "@1 > 8:30", false, {{0, O, 1}, {FormulaOpGreater, C, 30600}}},
        EntryCase{"time_literal_with_seconds", "1:00:05", false, {{0, C, 3605}}},
        EntryCase{"time_literal_parts_after_the_third_ignored", "8:30:00:99", false, {{0, C, 30600}}},
        EntryCase{"time_literal_missing_parts", ":5", false, {{0, C, 300}}},
        EntryCase{"time_literals_everywhere", "(1:0)+(1:0)", false, {{0, C, 3600}, {FormulaOpAdd, C, 3600}}},
        EntryCase{"now_is_the_time_operand", "now > 3600", false, {{0, T, 0}, {FormulaOpGreater, C, 3600}}},
        EntryCase{"time_words_in_any_case", "TIME() < Now()", false, {{0, T, 0}, {FormulaOpLess, T, 0}}},
        EntryCase{"time_alone_loads_the_time", "time", false, {{0, T, 0}}},
        EntryCase{"power_is_right_associative", "2^3^2", false,
                  {{0, C, 3}, {FormulaOpPow, C, 2}, {0, C, 2}, {FormulaOpPow, R, 1}}},
        EntryCase{"comma_decimal", "1,5", false, {{0, C, 1.5}}},
        EntryCase{"point_decimal", "1.5", false, {{0, C, 1.5}}},
        EntryCase{"constant", "5", false, {{0, C, 5}}},
        EntryCase{"letter_case", "SQRT(4)", false, {{FormulaOpSqrt, C, 4}}},
        EntryCase{"sqrt_before_sqr", "sqr sqrt 16", false, {{FormulaOpSqrt, C, 16}, {FormulaOpSqr, R, 0}}},
        EntryCase{"not", "not @1", false, {{FormulaOpNot, O, 1}}},
        EntryCase{"sqr", "sqr 3", false, {{FormulaOpSqr, C, 3}}},
        EntryCase{"sin", "sin 3", false, {{FormulaOpSin, C, 3}}},
        EntryCase{"cos", "cos 3", false, {{FormulaOpCos, C, 3}}},
        EntryCase{"tan", "tan 3", false, {{FormulaOpTan, C, 3}}},
        EntryCase{"arcsin", "arcsin 1", false, {{FormulaOpArcsin, C, 1}}},
        EntryCase{"arccos", "arccos 1", false, {{FormulaOpArccos, C, 1}}},
        EntryCase{"arctan", "arctan 1", false, {{FormulaOpArctan, C, 1}}},
        EntryCase{"blanks_removed_with_device_xml", "s q r t ( 4 )", true, {{FormulaOpSqrt, C, 4}}},
        EntryCase{"words_need_no_blanks_with_device_xml", "@1 AND @2", true, {{0, O, 1}, {FormulaOpAnd, O, 2}}},
        EntryCase{"empty_is_no_entries_without_device_xml", "", false, {}},
        EntryCase{"blanks_are_no_entries_without_device_xml", "   ", false, {}},
        // One case per give-way rule: who goes first.
        EntryCase{"xor_before_or", "1 or 2 xor 3", false,
                  {{0, C, 2}, {FormulaOpXor, C, 3}, {0, C, 1}, {FormulaOpOr, R, 1}}},
        EntryCase{"or_gives_way_to_xor", "1 xor 2 or 3", false,
                  {{0, C, 1}, {FormulaOpXor, C, 2}, {FormulaOpOr, C, 3}}},
        EntryCase{"or_gives_way_to_or", "1 or 2 or 3", false, {{0, C, 1}, {FormulaOpOr, C, 2}, {FormulaOpOr, C, 3}}},
        EntryCase{"and_before_xor", "1 xor 2 and 3", false,
                  {{0, C, 2}, {FormulaOpAnd, C, 3}, {0, C, 1}, {FormulaOpXor, R, 1}}},
        EntryCase{"xor_gives_way_to_and", "1 and 2 xor 3", false,
                  {{0, C, 1}, {FormulaOpAnd, C, 2}, {FormulaOpXor, C, 3}}},
        EntryCase{"dbl_binds_loosest", "1 dbl 2 or 3", false,
                  {{0, C, 2}, {FormulaOpOr, C, 3}, {0, C, 1}, {FormulaOpDbl, R, 1}}},
        EntryCase{"dbl_gives_way_to_everything", "1 or 2 dbl 3", false,
                  {{0, C, 1}, {FormulaOpOr, C, 2}, {FormulaOpDbl, C, 3}}},
        EntryCase{"comparison_before_and", "1 and 2<3", false,
                  {{0, C, 2}, {FormulaOpLess, C, 3}, {0, C, 1}, {FormulaOpAnd, R, 1}}},
        EntryCase{"and_gives_way_to_comparison", "1<2 and 3", false,
                  {{0, C, 1}, {FormulaOpLess, C, 2}, {FormulaOpAnd, C, 3}}},
        EntryCase{"comparisons_left_to_right", "1<2>3", false,
                  {{0, C, 1}, {FormulaOpLess, C, 2}, {FormulaOpGreater, C, 3}}},
        EntryCase{"sum_before_comparison", "1<2+3", false,
                  {{0, C, 2}, {FormulaOpAdd, C, 3}, {0, C, 1}, {FormulaOpLess, R, 1}}},
        EntryCase{"comparison_gives_way_to_sum", "1+2>3", false,
                  {{0, C, 1}, {FormulaOpAdd, C, 2}, {FormulaOpGreater, C, 3}}},
        EntryCase{"function_takes_the_power", "sqr 2^2", false,
                  {{0, C, 2}, {FormulaOpPow, C, 2}, {FormulaOpSqr, R, 1}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------- values by machine

struct ValueCase {
  const char* Name;
  const char* Text;
  double Value;
};

class FormulaValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FormulaValues, ComputeWithOperandsInOrder) {
  const auto& p = GetParam();
  const Compiled c = Compile(p.Text);
  ASSERT_TRUE(c.Ok) << c.Msg;
  EXPECT_NEAR(Evaluate(c.Entries, {{1, 7}, {2, 3}, {3, 2}, {65001, 10}}), p.Value, 1e-6) << Show(c.Entries);
}

// The numbers are picked to tell groupings apart: 8/4*2 is 4 from the left but 1 from the right,
// and 2^3^2 is 512 from the right but 64 from the left. With @1 = 7, @2 = 3 and @3 = 2, @1-@2-@3
// is 2 rather than 6.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, FormulaValues,
    ::testing::Values(ValueCase{"product_before_sum", "1+2*3", 7}, ValueCase{"sum_after_product", "2*3+1", 7},
                      ValueCase{"difference_left_to_right", "@1-@2-@3", 2},
                      ValueCase{"difference_and_sum_left_to_right", "1-2+3", 2},
                      ValueCase{"quotient_left_to_right", "@1/@2/@3", 7.0 / 3 / 2},
                      ValueCase{"quotient_and_product_left_to_right", "8/4*2", 4},
                      ValueCase{"power_before_product", "2*3^2", 18}, ValueCase{"power_then_product", "2^3*2", 16},
                      ValueCase{"power_right_associative", "2^3^2", 512},
                      ValueCase{"right_operand_an_earlier_result", "@65001-(@1-@2)", 6},
                      ValueCase{"both_operands_earlier_results", "(@1-@2)/(@3*@3)", 1},
                      ValueCase{"negative_as_difference", "0-5", -5},
                      ValueCase{"functions_nested", "sqrt(sqr(@2)+16)", 5},
                      ValueCase{"function_inside_a_sum", "1+sqrt(@1+2)*2", 7},
                      ValueCase{"trigonometry", "sin(0)+cos(0)+tan(0)+arcsin(0)+arccos(1)+arctan(0)", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ errors

struct ErrorCase {
  const char* Name;
  std::string Text;
  bool RemoveBlanks;
  std::string Message;
  int ErrPos;  // -7: not set
  int MaxEntries = FormulaMaxEntries;
};

class FormulaErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FormulaErrors, FailWithMessageAndPosition) {
  const auto& p = GetParam();
  const Compiled c = Compile(p.Text, p.RemoveBlanks, p.MaxEntries);
  EXPECT_FALSE(c.Ok);
  EXPECT_EQ(c.Msg, p.Message);
  EXPECT_EQ(c.ErrPos, p.ErrPos);
  EXPECT_EQ(c.Len, -5) << "the length is left as given";
}

// Message of the failures that carry no position: "+5" or "5 6" consist of known parts but do not
// form an expression, and a code area that is too small ends the same way.
const std::string Convert = "Convert Error: Formula is erroneous.";

// A sum of n terms has n numbers and n-1 plus signs. With 1025 terms that makes 2049 items, one
// above the limit of 2048; with 1024 terms it makes 2047.
std::string LongSum(int terms) {
  std::string s = "1";
  for (int i = 1; i < terms; ++i) s += "+1";
  return s;
}

// Positions point to the start of the offending part, so "1+foo" gives 3. A problem found at the
// end is placed one past the last character: 5 for "(1+2" and 2050 for the long sum of 2049
// characters. The message quotes a number after its comma has become a point, so "1,2.3" appears
// as '1.2.3'. The spaced-out sqrt fails here but compiles in the entry table, where blanks are
// removed first.
INSTANTIATE_TEST_SUITE_P(
    Formulas, FormulaErrors,
    ::testing::Values(
        ErrorCase{"unknown_letter", "a=b", false, "Parse Error: Unknown Component Beginning at 1", 1},
        ErrorCase{"unknown_sign", "5=", false, "Parse Error: Unknown Component Beginning at 2", 2},
        ErrorCase{"unknown_word", "1+foo", false, "Parse Error: Unknown Component Beginning at 3", 3},
        ErrorCase{"unclosed_parenthesis", "(1+2", false, "Parse Error: Parenthesis Mismatch. Beginning at: 5", 5},
        ErrorCase{"unopened_parenthesis", "1+2)", false, "Parse Error: Parenthesis Mismatch. Beginning at: 4", 4},
        ErrorCase{"minus_is_never_a_sign", "-5", false, Convert, -7},
        ErrorCase{"plus_is_never_a_sign", "+5", false, Convert, -7},
        ErrorCase{"operator_without_right_operand", "5+", false, Convert, -7},
        ErrorCase{"function_without_operand", "sqrt", false, Convert, -7},
        ErrorCase{"two_decimal_points", "1.2.3", false,
                  "Parse Error: '1.2.3' is not a valid floating point value. Beginning at: 1", 1},
        ErrorCase{"comma_and_point", "2*1,2.3", false,
                  "Parse Error: '1.2.3' is not a valid floating point value. Beginning at: 3", 3},
        ErrorCase{"unused_object_address", "1+@7", false, "Parse Error: No Such Object Address. Beginning at: 3", 3},
        ErrorCase{"object_without_number", "@", false, "Parse Error: No Such Object Address. Beginning at: 1", 1},
        ErrorCase{"object_address_beyond_32_bits", "@4294967297", false,
                  "Parse Error: No Such Object Address. Beginning at: 1", 1},
        ErrorCase{"empty_with_device_xml", "", true, "Parse Error: empty formula", -7},
        ErrorCase{"blanks_with_device_xml", "   ", true, "Parse Error: empty formula", -7},
        ErrorCase{"blanks_split_words_without_device_xml", "s q r t ( 4 )", false,
                  "Parse Error: Unknown Component Beginning at 1", 1},
        // Operands without an operator between them are no formula.
        ErrorCase{"two_numbers", "5 6", false, Convert, -7},
        ErrorCase{"result_then_number", "(1+2) 3", false, Convert, -7},
        ErrorCase{"two_objects", "@1 @2", false, Convert, -7},
        ErrorCase{"time_part_beyond_32_bits", "1+99999999999:0", false,
                  "Parse Error: '99999999999' is not a valid integer value. Beginning at: 3", 3},
        ErrorCase{"postfix_beyond_2048_items", LongSum(1025), false,
                  "Parse Error: Formula too long. Beginning at: 2050", 2050},
        ErrorCase{"code_area_too_short", "1+2", false, Convert, -7, 1},
        ErrorCase{"no_code_area", "5", false, Convert, -7, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FormulaCompiler, LongestPostfixCompiles) {
  const Compiled c = Compile(LongSum(1024));  // 2047 items
  ASSERT_TRUE(c.Ok) << c.Msg;
  // One load and 1023 additions, since each further term adds straight to the accumulator.
  EXPECT_EQ(c.Len, 1024);
}

TEST(FormulaCompiler, NeverWritesPastTheEntriesAllowed) {
  std::vector<TCompiledEntry> code(8);
  // Marks the eight slots. Five terms need five entries but three are allowed, so slots 3 to 7
  // must keep the mark although the buffer has room for them.
  for (auto& e : code) e.Opcode = 0xEE;
  std::string msg;
  int len = 0, pos = 0;
  EXPECT_FALSE(CompileFormulaCode("1+2+3+4+5", Options(false), code, 3, msg, len, pos));
  for (size_t i = 3; i < code.size(); ++i) EXPECT_EQ(code[i].Opcode, 0xEE) << i;
}

// ------------------------------------------------------------------ bytes

TEST(FormulaCompiler, EntryBytesAreDeterministicOverGarbage) {
  std::vector<TCompiledEntry> code(4);
  // Nonzero garbage makes a field that the compiler forgets to set show up in the byte comparison.
  for (auto& e : code) e = {0xAB, 0xAB, 0xAB, 0xAB, -1};
  std::string msg;
  int len = 0, pos = 0;
  ASSERT_TRUE(CompileFormulaCode("5", Options(false), code, FormulaMaxEntries, msg, len, pos));
  ASSERT_EQ(len, 1);
  // Byte 1 is the opcode, byte 2 the operand kind, and bytes 4 to 7 the operand with its lowest
  // byte first; 5.0f is 0x40A00000.
  const std::array<uint8_t, 8> five{0, 0, 1, 0, 0x00, 0x00, 0xA0, 0x40};  // 5.0f little-endian
  EXPECT_EQ(CompiledEntryBytes(code[0]), five);
  EXPECT_EQ(code[0].Unused, 0);
}

TEST(FormulaCompiler, EntryBytesOfEveryOperandKind) {
  const Compiled c = Compile("@65001+2*now");
  ASSERT_TRUE(c.Ok) << c.Msg;
  // The product binds tighter and comes first, leaving its result at entry 1, which the sum then
  // names through kind 2. Address 65001 is 0xFDE9, hence the bytes E9 FD.
  const std::vector<std::array<uint8_t, 8>> want{
      {0, 0, 1, 0, 0x00, 0x00, 0x00, 0x40},  // load 2.0f
      {0, 12, 3, 0, 0, 0, 0, 0},             // * time
      {0, 0, 0, 0, 0xE9, 0xFD, 0, 0},        // load @65001
      {0, 10, 2, 0, 1, 0, 0, 0},             // + result of entry 1
  };
  ASSERT_EQ(c.Entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(CompiledEntryBytes(c.Entries[i]), want[i]) << i;
}

// The decimal point never depends on the process's locale.
TEST(FormulaCompiler, DecimalPointsWhateverTheLocale) {
  // Copied into a string because later setlocale calls may overwrite the text that the pointer
  // refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  int tried = 0;
  for (const char* name : {"C", "C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"}) {
    // Null means the locale is not installed, which is no failure. The "C" locale exists on every
    // system, so tried cannot stay at zero.
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    ++tried;
    for (const char* text : {"1,5", "1.5"}) {
      const Compiled c = Compile(text);
      ASSERT_TRUE(c.Ok) << name << " " << text;
      EXPECT_EQ(std::bit_cast<float>(c.Entries.at(0).Operand), 1.5f) << name << " " << text;
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_GT(tried, 0);
}

// ----------------------------------------------------------- the rewriting

struct RewriteCase {
  const char* Name;
  const char* Text;
  const char* Result;
};

class FormulaPreprocess : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(FormulaPreprocess, RewritesTimeWordsAndLiterals) {
  std::string out;
  EXPECT_TRUE(PreprocessFormulaText(GetParam().Text, out));
  EXPECT_EQ(out, GetParam().Result);
}

// "now" is replaced before "time", as "nowime()" shows: it first becomes "Time()" and then "T". In
// "1+1:2+1:2" the middle plus closes one literal and opens the next, and both must become 3600 +
// 2*60 = 3720.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormulaPreprocess,
    ::testing::Values(RewriteCase{"words", "Now()+NOW+time()+Time", "T+T+T+T"},
                      RewriteCase{"words_replaced_in_order", "nowime()+sqrt 1", "T+sqrt 1"},
                      RewriteCase{"literal", "@1>8:30", "@1>30600"}, RewriteCase{"hms", "1:00:05", "3605"},
                      RewriteCase{"same_literal_everywhere", "(8:30)+(8:30)", "(30600)+(30600)"},
                      RewriteCase{"lone_colon", "1+:", "1+0"},
                      RewriteCase{"frames_shared_by_neighbours", "1+1:2+1:2", "1+3720+3720"},
                      RewriteCase{"at_the_ends", "0:1", "60"}, RewriteCase{"nothing", "1+2", "1+2"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FormulaPreprocess, RewritesAtMost255Literals) {
  std::string text;
  // Writes 256 different literals, one more than the limit, so (255:0) stays as text. The repeated
  // (7:0) at the end still becomes 7*3600 = 25200, because the limit counts different literals and
  // not places.
  for (int i = 0; i < 256; ++i) text += "(" + std::to_string(i) + ":0)";
  text += "(7:0)";  // rewritten with the first (7:0)
  std::string out;
  ASSERT_TRUE(PreprocessFormulaText(text, out));
  EXPECT_EQ(out.substr(out.size() - 14), "(255:0)(25200)");
  EXPECT_EQ(out.substr(0, 8), "(0)(3600");
}

// The rewriting as it has always been described: take the first ":",
// widen it to its run of digits and colons, and replace that run with its
// two framing characters everywhere; again, at most 255 times.
std::string IterativeTimeRewrite(std::string text) {
  auto time_char = [](char c) { return (c >= '0' && c <= '9') || c == ':'; };
  // The \x01 marks give a literal at either end of the text a framing character and stop the two
  // widening loops; the last line cuts them off again.
  std::string framed = "\x01" + text + "\x01";
  for (int k = 0; k < 255; ++k) {
    const size_t colon = framed.find(':');
    if (colon == std::string::npos) break;
    size_t l = colon, r = colon;
    while (time_char(framed[l])) --l;
    while (time_char(framed[r])) ++r;
    const std::string run = framed.substr(l + 1, r - l - 1);
    // Hours, minutes and seconds. Empty or missing parts stay 0 and a fourth is not read, so ":5"
    // is 5*60 = 300.
    int64_t parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int n = 0; n < 3 && start <= run.size(); ++n) {
      size_t end = run.find(':', start);
      if (end == std::string::npos) end = run.size();
      if (end > start) parts[n] = std::stoll(run.substr(start, end - start));
      start = end + 1;
    }
    // The framing characters belong to the search text; without them "1:2" would also be replaced
    // inside "11:2".
    const std::string from = framed.substr(l, r - l + 1);
    const std::string to = framed[l] + std::to_string(parts[0] * 3600 + parts[1] * 60 + parts[2]) + framed[r];
    std::string out;
    size_t i = 0;
    // The search resumes behind the closing frame, so a neighbour that shares it is passed over
    // and left to a later round: in "+1:2+1:2+" the first round rewrites the first literal and the
    // next round the second.
    for (size_t at; (at = framed.find(from, i)) != std::string::npos; i = at + from.size())
      out += framed.substr(i, at - i) + to;
    framed = out + framed.substr(i);
  }
  return framed.substr(1, framed.size() - 2);
}

TEST(FormulaPreprocess, OnePassGivesTheIterativeRewriting) {
  // A fixed seed produces the same texts in each run. They have at most 23 characters, too few to
  // reach the limit of 255 literals.
  std::mt19937 random(20261212);
  // Four colons among 17 characters make literals frequent. There are no letters, because the
  // reference version does not replace time words.
  const std::string alphabet = "0123456789::::++(";
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    int digits = 0;
    for (int i = 0; i < length; ++i) {
      char c = alphabet[random() % alphabet.size()];
      // Parts of up to 8 digits: the iterative form reads them without limit.
      digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
      // A ninth digit in a row becomes a plus and starts a new number. Eight digits of hours times
      // 3600 still fit 64 bits, though not 32.
      if (digits > 8) c = '+', digits = 0;
      text += c;
    }
    std::string out;
    ASSERT_TRUE(PreprocessFormulaText(text, out)) << text;
    EXPECT_EQ(out, IterativeTimeRewrite(text)) << text;
  }
}

// Token tests at the end of the text read nothing beyond it (ASan watches).
TEST(FormulaTokens, WordsCutByTheEndOfTheText) {
  // These are beginnings of words such as "and", "xor" or "arccos", a few of them complete. The
  // scanner has to check how much text is left before it compares a whole word.
  for (const char* text : {"a", "an", "o", "x", "xo", "d", "db", "s", "sq", "sqr", "ar", "arc", "arcco", "n", "no"}) {
    const std::string heap(text);  // exactly sized, no terminator relied on
    const FormulaToken t = ScanFormulaToken(std::string_view(heap.data(), heap.size()), 0);
    EXPECT_LE(t.Length, heap.size()) << text;
  }
}

}  // namespace
}  // namespace setup
