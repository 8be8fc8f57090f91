#include "platform/csv_line.h"

#include <gtest/gtest.h>

namespace {

using platform::TCsvCellMode;

struct CsvCellCase {
  const char* name;
  const char* text;
  const char* quoted;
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

}  // namespace
