/*
 * Checks the helpers that turn values into CSV cells and lines back into cells. On the way out a
 * value loses its line breaks and is quoted where needed, then cells are joined with the
 * separator. On the way in the value prefixes are removed from the line and it is split with the
 * quotes honoured. Numbers, IP texts and the choice of separators have their own rules, and most
 * of the tests are tables of an input and its exact result.
 */
#include "setup/formats/csv_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setup {
namespace {

struct SplitCase {
  const char* name;
  std::string line;
  char separator;
  std::vector<std::string> cells;
};

class CsvSplit : public testing::TestWithParam<SplitCase> {};
TEST_P(CsvSplit, HonoursQuotesAndTrailingSeparator) {
  EXPECT_EQ(SplitCsvCells(GetParam().line, GetParam().separator), GetParam().cells);
}
// A line has one cell more than it has separators outside quotes, hence the last empty cell of
// "a;b;" and the single one of an empty line. A closing quote does not end a cell: text goes on
// until the next separator.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvSplit,
    testing::Values(SplitCase{"plain", "a;b;c", ';', {"a", "b", "c"}},
                    SplitCase{"trailing_separator_adds_empty_cell", "a;b;", ';', {"a", "b", ""}},
                    SplitCase{"empty_line_is_one_empty_cell", "", ';', {""}},
                    SplitCase{"quoted_separator", "1;\"x;y\";2", ';', {"1", "x;y", "2"}},
                    SplitCase{"doubled_quote", "\"say \"\"hi\"\"\",b", ',', {"say \"hi\"", "b"}},
                    SplitCase{"unclosed_quote_runs_to_end", "\"abc;d", ';', {"abc;d"}},
                    SplitCase{"text_after_closing_quote_kept", "\"ab\"c;d", ';', {"abc", "d"}},
                    SplitCase{"other_separator_is_text", "a,b;c", ';', {"a,b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CellCase {
  const char* name;
  std::string value;
  std::string written;
};
class CsvCell : public testing::TestWithParam<CellCase> {};
TEST_P(CsvCell, QuotesOnlyWhatWouldShiftCells) {
  EXPECT_EQ(CsvCellText(GetParam().value, ';'), GetParam().written);
  // The extra ";x" gives the line a second cell, so a value whose separator or quote was not
  // protected would come back changed in the first.
  EXPECT_EQ(SplitCsvCells(CsvCellText(GetParam().value, ';') + ";x", ';').front(), GetParam().value);
}
INSTANTIATE_TEST_SUITE_P(Table, CsvCell,
                         testing::Values(CellCase{"plain", "abc", "abc"}, CellCase{"separator", "a;b", "\"a;b\""},
                                         CellCase{"quote", "5\" relay", "\"5\"\" relay\""},
                                         CellCase{"comma_in_semicolon_file", "a,b", "a,b"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A comment that came through the XML import with a line break would have
// split its row: the rest of the row read as an unknown line.
TEST(CsvCell, LineBreaksBecomeBlanks) {
  // Each line break character becomes one blank, so \r\n leaves two.
  EXPECT_EQ(CsvCellText("one\r\ntwo\nthree", ';'), "one  two three");
  EXPECT_EQ(JoinCsvCells({"'a\r\nb", "'c"}, ';'), "'a  b;'c");
}

TEST(CsvCell, ValuePrefixesAllGoWhenRead) {
  // Every apostrophe goes, also the one inside O'Neil, while the double quotes stay in place for
  // the split that follows.
  EXPECT_EQ(RemoveValuePrefixes("'1;'O'Neil;\"'x;y\""), "1;ONeil;\"x;y\"");
}

struct FloatCase {
  const char* name;
  double value;
  char decimal;
  const char* text;
};
class CsvFloat : public testing::TestWithParam<FloatCase> {};
// Values are rounded to six places and trailing zeros dropped, so 0.07f, slightly above 0.07 as a
// double, still gives "0.07". What rounds to zero loses its minus sign, and large values are
// written out without an exponent.
TEST_P(CsvFloat, HasAtMostSixDecimals) {
  EXPECT_EQ(FormatCsvFloat(GetParam().value, GetParam().decimal), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Table, CsvFloat,
                         testing::Values(FloatCase{"whole", 12, '.', "12"}, FloatCase{"comma", 0.5, ',', "0,5"},
                                         FloatCase{"six_decimals", 1.0 / 3, '.', "0.333333"},
                                         FloatCase{"rounded", 2.0000006, '.', "2.000001"},
                                         FloatCase{"tiny_is_zero", 1e-9, '.', "0"},
                                         FloatCase{"negative_zero", -1e-9, '.', "0"},
                                         FloatCase{"no_exponent", 1e20, '.', "100000000000000000000"},
                                         FloatCase{"float_value", static_cast<double>(0.07f), '.', "0.07"},
                                         FloatCase{"negative", -327.68, ',', "-327,68"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blanks around the text and leading zeros are dropped. Anything but four numbers up to 255 gives
// nullopt, not a partly repaired address.
TEST(CsvIp, NormalisedOrRefused) {
  EXPECT_EQ(NormaliseIpText(" 192.168.000.1 "), "192.168.0.1");
  EXPECT_EQ(NormaliseIpText("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(NormaliseIpText("10.0.0"), std::nullopt);
  EXPECT_EQ(NormaliseIpText("10.0.0.256"), std::nullopt);
  EXPECT_EQ(NormaliseIpText("10.0.x.1"), std::nullopt);
  EXPECT_EQ(NormaliseIpText("1.2.3.4.5"), std::nullopt);
  EXPECT_EQ(NormaliseIpText(""), std::nullopt);
}

TEST(CsvSeparators, RefusesPairsThatBreakTheFile) {
  EXPECT_TRUE(UsableCsvSeparators(';', ','));
  EXPECT_TRUE(UsableCsvSeparators(',', '.'));
  EXPECT_TRUE(UsableCsvSeparators('\t', '.'));
  // Characters that can occur in numbers, names, quoting, prefixes or line ends, as well as a
  // control character and a byte outside ASCII. Tab is accepted above although it is a control
  // character too.
  for (char bad : std::string("0123456789aZ+-\"'# \r\n\x01\xB1"))
    EXPECT_FALSE(UsableCsvSeparators(bad, '.')) << "list " << bad;
  // With one character for both, "1,5" could be one number or two cells.
  EXPECT_FALSE(UsableCsvSeparators(',', ','));
  EXPECT_FALSE(UsableCsvSeparators(';', '5'));
}

}  // namespace
}  // namespace setup
