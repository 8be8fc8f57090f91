/*
 * Checks how one cell is written to a CSV line and how text is read back as records. The writer
 * either quotes a cell or blanks out the characters that would break the line. The reader yields
 * one record per call and reports the line it began on, which is checked against a separate count
 * from the record's start.
 */
#include "platform/csv_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::TCsvCellMode;

struct CsvCellCase {
  const char* name;
  const char* text;
  const char* quoted;
  // Each separator, quote or line-break character becomes one space, so CR LF leaves two.
  const char* blanked;
};

class CsvCellTest : public ::testing::TestWithParam<CsvCellCase> {};

TEST_P(CsvCellTest, KeepsTheCellsAfterItInPlace) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::Csv_Cell(c.text, TCsvCellMode::Quote), c.quoted);
  EXPECT_EQ(platform::Csv_Cell(c.text, TCsvCellMode::Blank_Out), c.blanked);
}

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvCellTest,
    ::testing::Values(CsvCellCase{"plain_text_as_it_is", "Feeder 1, \xC3\xA4 ", "Feeder 1, \xC3\xA4 ", "Feeder 1, \xC3\xA4 "},
                      CsvCellCase{"empty", "", "", ""},
                      CsvCellCase{"separator", "a;b", "\"a;b\"", "a b"},
                      CsvCellCase{"inner_quotes_doubled", "say \"hi\"", "\"say \"\"hi\"\"\"", "say  hi "},
                      CsvCellCase{"line_breaks", "a\r\nb", "\"a\r\nb\"", "a  b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvCell, TheSeparatorIsAParameter) {
  EXPECT_EQ(platform::Csv_Cell("a;b,c", TCsvCellMode::Quote, ','), "\"a;b,c\"");
}

struct CsvReadCase {
  const char* name;
  std::string_view text;
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;  // the line each record begins on
};

class CsvReaderTest : public ::testing::TestWithParam<CsvReadCase> {};

TEST_P(CsvReaderTest, EndsARecordAtEveryKindOfLineEndOutsideQuotes) {
  platform::TCsvReader reader(GetParam().text);
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::vector<std::string> cells;
  while (reader.Next(cells)) {
    records.push_back(cells);
    lines.push_back(reader.Line());
    EXPECT_EQ(platform::Csv_Line_Of(GetParam().text, reader.Record_Start()), reader.Line());
  }
  // Next returning false ends the loop without saying why, so a failure is ruled out here.
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(records, GetParam().records);
  EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvReaderTest,
    ::testing::Values(
        CsvReadCase{"cr_alone", "a;b\rc;d\r", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        CsvReadCase{"cr_lf_and_lf", "a;b\r\nc\nd", {{"a", "b"}, {"c"}, {"d"}}, {1, 2, 3}},
        CsvReadCase{"empty_lines_of_each_kind", "a\r\r\n\nb", {{"a"}, {""}, {""}, {"b"}}, {1, 2, 3, 4}},
        CsvReadCase{"breaks_kept_inside_quotes", "\"x\ry\r\nz\";1\r2", {{"x\ry\r\nz", "1"}, {"2"}}, {1, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
