/*
 * Checks the .xlsx writer and reader against each other, against hand-made markup and against
 * damaged bytes. Workbooks come from two sources: TXlsxWriter writes them into a temporary folder,
 * or Workbook_Parts builds the XML parts and Zip_Parts packs them for TXlsxReader::Open_Buffer. A
 * fault can come out at opening, through the error argument, or only while rows are read, when
 * Next_Row returns false and Error() holds the reason. A writer goes through Create, Write_Row and
 * Finish in that order, and the target file changes only at Finish. Dates are compared as day
 * counts, in which 1 May 2024 is 45413.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/xlsx_reader.h"
#include "platform/xlsx_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workbook_rows.h"
#include "tests/support/xlsx_parts.h"

namespace platform {
namespace {

using testing_support::All_Rows;
using testing_support::Day;
using testing_support::TempDir;
using testing_support::Workbook_Parts;
using testing_support::Zip_Parts;
using Row = std::vector<TXlsxCell>;

TEST(Xlsx, WhatWeWriteReadsBackCellForCell) {
  TempDir dir;
  // Each row carries something that is easily lost on the way: a text that looks like a formula,
  // characters XML must escape, an empty cell between two full ones, a row with no cells, and
  // blanks, a line break and a tab. "_x0041_" is the format's own escape for "A", so the writer
  // has to escape the text itself or it would come back as "A".
  const std::vector<Row> rows = {
      {TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME"), TXlsxCell::Of_Text("CHANGE_TIME")},
      {TXlsxCell::Of_Number(100), TXlsxCell::Of_Text("=E01-Q1"), TXlsxCell::Of_Date_Time(Day(2024, 5, 1, 12, 30, 5))},
      {TXlsxCell::Of_Number(-0.000001), TXlsxCell::Of_Text("Šahti \"Sündmused\" <a&b>"),
       TXlsxCell::Of_Date_Time(Day(2024, 5, 2))},
      {TXlsxCell::Of_Number(123456789.123456), {}, TXlsxCell::Of_Date_Time(0.25)},
      {},
      {TXlsxCell::Of_Number(7), TXlsxCell::Of_Text(" one\r\ntwo\tx _x0041_ "), TXlsxCell::Of_Boolean(true)},
  };
  std::string error;
  auto writer = TXlsxWriter::Create(dir / "book.xlsx", "Objects", &error);
  ASSERT_TRUE(writer) << error;
  for (const Row& r : rows) ASSERT_TRUE(writer->Write_Row(r, &error)) << error;
  ASSERT_TRUE(writer->Finish(&error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "book.xlsx.tmp"));

  auto reader = TXlsxReader::Open_File(dir / "book.xlsx", &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->Sheet_Name(), "Objects");
  const auto read = All_Rows(*reader);
  ASSERT_EQ(read.size(), 5u);  // the empty row is not written
  // The empty fifth row leaves a gap in the numbers instead of moving the last row up: the fifth
  // row read is number 6 and comes from rows[5].
  const int numbers[] = {1, 2, 3, 4, 6};
  const size_t sources[] = {0, 1, 2, 3, 5};
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].first, numbers[i]);
    Row expected = rows[sources[i]];
    while (!expected.empty() && expected.back().kind == TXlsxKind::Empty) expected.pop_back();
    ASSERT_EQ(read[i].second.size(), expected.size()) << "row " << numbers[i];
    for (size_t c = 0; c < expected.size(); ++c) {
      EXPECT_EQ(read[i].second[c].kind, expected[c].kind) << "row " << numbers[i] << " column " << c;
      EXPECT_EQ(read[i].second[c].text, expected[c].text) << "row " << numbers[i] << " column " << c;
      // For the dates, 1e-9 of a day is under a tenth of a millisecond. For 123456789.123456 the
      // bound asks for the very same double, since its neighbours lie about 1.5e-8 away.
      EXPECT_NEAR(read[i].second[c].number, expected[c].number, 1e-9) << "row " << numbers[i] << " column " << c;
    }
  }
  // A rewound reader starts again at row 1.
  reader->Rewind();
  // Zero is no row number, so the 1 expected below must come from Next_Row.
  int n = 0;
  Row cells;
  ASSERT_TRUE(reader->Next_Row(n, cells));
  EXPECT_EQ(n, 1);
}

TEST(Xlsx, WorkbookIsAWellFormedZipOfWellFormedParts) {
  // The shell's exit status is zero only when both tools are found; without them the test is
  // skipped, not failed.
  if (std::system("command -v unzip >/dev/null && command -v xmllint >/dev/null") != 0)
    GTEST_SKIP() << "unzip and xmllint are needed (scripts/install-deps)";
  TempDir dir;
  std::string error;
  auto writer = TXlsxWriter::Create(dir / "book.xlsx", "Objects", &error);
  ASSERT_TRUE(writer) << error;
  const Row row = {TXlsxCell::Of_Text("a<b&c"), TXlsxCell::Of_Date_Time(Day(2001, 2, 3))};
  ASSERT_TRUE(writer->Write_Row(row, &error)) << error;
  ASSERT_TRUE(writer->Finish(&error)) << error;
  const std::string d = dir.path().string();
  EXPECT_EQ(std::system(("unzip -tq '" + d + "/book.xlsx' >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("cd '" + d + "' && mkdir parts && cd parts && unzip -q ../book.xlsx").c_str()), 0);
  // The pipeline's status is that of xargs, which is not zero when an xmllint run fails, so one
  // malformed part is enough to fail the test. The newline as the only delimiter keeps xargs from
  // splitting or unquoting the part names.
  EXPECT_EQ(std::system(("cd '" + d + "/parts' && find . -name '*.xml' -o -name '*.rels' | "
                         "xargs -d '\\n' xmllint --noout").c_str()), 0);
}

TEST(Xlsx, ReadsWhatOtherWritersWrite) {
  // Shared strings with rich runs and phonetic runs, an inline string, a
  // formula's saved values and one saved without (no value, no blank), a
  // boolean, an error, columns beyond Z, rows and cells without
  // references, a date style and a quoted "d" that is none.
  const std::string sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"AB1\" t=\"s\"><v>1</v></c></row>"
      "<row><c t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c><c><v>2.5</v></c>"
      "<c t=\"str\"><f>A1&amp;\"!\"</f><v>ID!</v></c><c><f>1+1</f><v>2</v></c><c><f>NOW()</f></c>"
      "<c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" s=\"1\"><v>45413</v></c><c r=\"B5\" s=\"2\"><v>45413</v></c>"
      "<c r=\"C5\" s=\"1\"><v>59</v></c></row>";
  // The list holds the insides of the shared strings, numbered from 0: A1 asks for 0 and AB1 for
  // 1.
  const auto parts =
      Workbook_Parts(sheet, {"<t>ID</t>", "<r><t>Šah</t></r><r><rPr><b/></rPr><t>ti</t></r><rPh><t>x</t></rPh>"});
  std::string error;
  auto reader = TXlsxReader::Open_Buffer(Zip_Parts(parts), &error);
  ASSERT_TRUE(reader) << error;
  const auto rows = All_Rows(*reader);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, 1);
  // AB is column 26 + 2 = 28, so the row has 28 cells and AB1 stands at index 27. The columns
  // passed over are filled with empty cells.
  ASSERT_EQ(rows[0].second.size(), 28u);
  EXPECT_EQ(rows[0].second[0], TXlsxCell::Of_Text("ID"));
  EXPECT_EQ(rows[0].second[1].kind, TXlsxKind::Empty);
  // The two rich runs are joined to one text, and the phonetic run's "x" is left out of it.
  EXPECT_EQ(rows[0].second[27], TXlsxCell::Of_Text("Šahti"));
  // A row without a number follows the one before it, here 1 + 1 = 2; its cells count from column
  // A in the same way.
  EXPECT_EQ(rows[1].first, 2);
  const Row second = {TXlsxCell::Of_Text(" x "), TXlsxCell::Of_Number(2.5), TXlsxCell::Of_Text("ID!"),
                      TXlsxCell::Of_Number(2), TXlsxCell::Of_Formula(), TXlsxCell::Of_Boolean(true),
                      {TXlsxKind::Error, 0, "#N/A"}};
  EXPECT_EQ(rows[1].second, second);
  EXPECT_EQ(rows[2].first, 5);
  // The same 45413 is a date in A5 and a plain number in B5: only the cell's style decides. In C5
  // the serial 59 is 28 February 1900, whose day count is 60, so a serial taken over unchanged
  // would give the day before.
  const Row fifth = {TXlsxCell::Of_Date_Time(Day(2024, 5, 1)), TXlsxCell::Of_Number(45413),
                     TXlsxCell::Of_Date_Time(Day(1900, 2, 28))};
  EXPECT_EQ(rows[2].second, fifth);
}

TEST(Xlsx, DatesOfThe1904SystemAreTheSameDays) {
  // The last argument chooses the 1904 date system, whose days are numbered 1462 lower: 43951 +
  // 1462 = 45413, which is 1 May 2024.
  const auto parts = Workbook_Parts("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43951</v></c></row>", {}, true);
  std::string error;
  auto reader = TXlsxReader::Open_Buffer(Zip_Parts(parts), &error);
  ASSERT_TRUE(reader) << error;
  const auto rows = All_Rows(*reader);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, Row{TXlsxCell::Of_Date_Time(Day(2024, 5, 1))});
}

TEST(Xlsx, IsoDatesAndTimesAreReadToTheMillisecond) {
  struct Case {
    const char* text;
    std::optional<double> day;
  };
  // Digits beyond the millisecond are cut off, not rounded: .1239 gives .123. A time without a
  // date is a fraction of a day, so 12:30:05 is 12.5 / 24 and five seconds more. An hour of 24 is
  // refused, as is a day the calendar lacks, such as 29 February 2023.
  const Case cases[] = {
      {"2024-05-01", Day(2024, 5, 1)},
      {"2024-05-01T12:30:05", Day(2024, 5, 1, 12, 30, 5)},
      {"2024-05-01 12:30:05", Day(2024, 5, 1, 12, 30, 5)},
      {"2024-05-01T12:30", Day(2024, 5, 1, 12, 30)},
      {"2024-05-01T12:30:05.25", Day(2024, 5, 1, 12, 30, 5) + 0.25 / 86400},
      {"2024-05-01T12:30:05.1239", Day(2024, 5, 1, 12, 30, 5) + 0.123 / 86400},
      {"12:30:05", 12.5 / 24 + 5.0 / 86400},
      {"2024-02-29", Day(2024, 2, 29)},
      {"2023-02-29", std::nullopt},
      {"2024-05-01T24:00:00", std::nullopt},
      {"2024-05-01T12:60", std::nullopt},
      // A zone: the tables keep local time. UTC was taken as local time,
      // two or three hours off in Estonia.
      {"2024-05-01T12:30:05+02:00", std::nullopt},
      {"2024-05-01T12:30:05.25Z", std::nullopt},
      {"2024-05-01T12:30Z", std::nullopt},
      {"12:30:05Z", std::nullopt},
      {"2024-05-01T12:30:05-0130", std::nullopt},
      {"2024-05-01T12:30:05+02", std::nullopt},
      {"2024-05-01Z", std::nullopt},
      {"2024-05-01T", std::nullopt},
      {"2024-05-01T12:30:05.", std::nullopt},
      // A sign where a digit belongs: taken, -1 o'clock gave a day the
      // cell does not show.
      {"2024-05-01T-1:00", std::nullopt},
      {"2024-05-01T12:-5", std::nullopt},
      {"2024-05-01T12:30:-1", std::nullopt},
      {"2024-05-01T+1:00", std::nullopt},
      {"-1:30:00", std::nullopt},
      {"2024-+5-01", std::nullopt},
      {"1.5.2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto day = Iso_Date_Time(c.text);
    // This has to be an ASSERT: it ends the test on a mismatch, so below both optionals hold a
    // value whenever day does.
    ASSERT_EQ(day.has_value(), c.day.has_value()) << c.text;
    if (day) {
      EXPECT_NEAR(*day, *c.day, 1e-9) << c.text;
    }
  }
}

TEST(Xlsx, SerialsAndDayCountsAgreeFromMarch1900) {
  struct Case {
    double day_count;
    std::optional<double> serial;
  };
  // Serials count a 29 February 1900, so before March 1900 they lie one below the day count (2 is
  // 1, 60 is 59) and from 61 on the two agree. A count below 1 is a bare time and stays as it is.
  // Between 1 and 2 lies 31 December 1899, which has no serial, and neither has a negative count.
  const Case cases[] = {{0.5, 0.5}, {1.5, std::nullopt}, {2, 1}, {60, 59}, {61, 61}, {45413.75, 45413.75}, {-3, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(Day_Count_To_Serial(c.day_count), c.serial) << c.day_count;
    if (c.serial) {
      EXPECT_EQ(Serial_To_Day_Count(*c.serial, false), c.day_count) << c.day_count;
    }
  }
  EXPECT_EQ(Serial_To_Day_Count(60, false), std::nullopt);  // 29 February 1900 never was
}

// One row of the table of refusals. The name becomes part of the test's name, where GoogleTest
// takes only letters, digits and underscores, and the test body also compares it to choose its
// extra checks, so renaming a case can silently drop them. The bytes come from a function, so a
// workbook is built only when its case runs.
struct BadWorkbook {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  const char* error_part;
};

// The archive stays a well-formed zip, so the refusal comes from looking for the part and not from
// unpacking.
std::vector<uint8_t> Without(const char* part) {
  auto parts = Workbook_Parts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  parts.erase(part);
  return Zip_Parts(parts);
}

// Takes only the markup of the rows; Workbook_Parts supplies the parts around it.
std::vector<uint8_t> With_Sheet(const std::string& data, std::vector<std::string> shared = {}) {
  return Zip_Parts(Workbook_Parts(data, shared));
}

class XlsxRefuses : public testing::TestWithParam<BadWorkbook> {};

TEST_P(XlsxRefuses, ABrokenWorkbookWithAReasonNeverACrash) {
  std::string error;
  auto reader = TXlsxReader::Open_Buffer(GetParam().bytes(), &error);
  if (reader) {
    int row = 0;
    std::vector<TXlsxCell> cells;
    while (reader->Next_Row(row, cells)) {
    }
    // Replaces whatever Open_Buffer left in error. If the workbook was read to its end without a
    // fault this is empty, and the search for error_part below fails the test.
    error = reader->Error();
    // A cell's value names its cell.
    if (std::string_view(GetParam().name) == "bad_number") {
      // The markup of this case gives neither row nor cell a reference, so the position is counted
      // by the reader, from 1.
      EXPECT_EQ(reader->Error_Row(), 1);
      EXPECT_EQ(reader->Error_Column(), 1);
    }
    // So does a row, which is no fault of the file's name.
    if (std::string_view(GetParam().name) == "row_beyond_limit") {
      EXPECT_EQ(reader->Error_Row(), 1048577);
      // Column 0 means that the whole row is at fault and no single cell.
      EXPECT_EQ(reader->Error_Column(), 0);
    }
  }
  EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
}

// The cases at the limits lie just one step beyond them: row 1048577 after 1048576, and column XFE
// after XFD, the 16384th and last. An empty buffer is told apart from bytes that are no zip: it
// lacks a part, while the others are no workbook.
INSTANTIATE_TEST_SUITE_P(
    Cases, XlsxRefuses,
    testing::Values(
        BadWorkbook{"not_a_zip", [] { return std::vector<uint8_t>{'P', 'K', 3, 4, 'x', 'y'}; }, "no workbook"},
        BadWorkbook{"empty", [] { return std::vector<uint8_t>{}; }, "no part"},
        BadWorkbook{"cut_short",
                    [] {
                      auto b = With_Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
                      // A zip keeps its directory at the end, so the first half alone has none.
                      b.resize(b.size() / 2);
                      return b;
                    },
                    "no workbook"},
        BadWorkbook{"damaged_data",
                    [] {
                      auto b = With_Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
                      // XOR with a value other than zero changes every byte it touches. Which
                      // check meets the damage first is left open, so the case asks only for the
                      // word "workbook".
                      for (size_t i = 60; i < 200 && i < b.size(); ++i) b[i] ^= 0x5A;
                      return b;
                    },
                    "workbook"},
        BadWorkbook{"no_sheet_part", [] { return Without("xl/worksheets/sheet1.xml"); }, "no part xl/worksheets/sheet1.xml"},
        BadWorkbook{"no_workbook_part", [] { return Without("xl/workbook.xml"); }, "no part xl/workbook.xml"},
        BadWorkbook{"no_sheet", [] { return Zip_Parts({{"xl/workbook.xml", "<workbook><sheets/></workbook>"}}); },
                    "no sheet"},
        BadWorkbook{"shared_string_index", [] { return With_Sheet("<row><c t=\"s\"><v>3</v></c></row>", {"<t>a</t>"}); },
                    "shared string 3 does not exist"},
        BadWorkbook{"malformed_xml", [] { return With_Sheet("<row><c><v>1</v></row>"); }, "sheet1.xml"},
        BadWorkbook{"doctype",
                    [] {
                      auto p = Workbook_Parts("");
                      p["xl/worksheets/sheet1.xml"] = "<!DOCTYPE x [<!ENTITY a \"b\">]><worksheet/>";
                      return Zip_Parts(p);
                    },
                    "document type"},
        BadWorkbook{"bad_number", [] { return With_Sheet("<row><c><v>1,5</v></c></row>"); }, "is no number"},
        BadWorkbook{"bad_reference", [] { return With_Sheet("<row r=\"2\"><c r=\"A3\"><v>1</v></c></row>"); },
                    "cell reference 'A3'"},
        BadWorkbook{"column_beyond_xfd", [] { return With_Sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"); },
                    "cell reference 'XFE1'"},
        BadWorkbook{"row_beyond_limit", [] { return With_Sheet("<row r=\"1048577\"/>"); },
                    "row 1048577 lies beyond the last row of a sheet, 1048576"},
        BadWorkbook{"row_number_not_a_number", [] { return With_Sheet("<row r=\"x1\"/>"); }, "out of range"},
        BadWorkbook{"rows_out_of_order", [] { return With_Sheet("<row r=\"3\"/><row r=\"2\"/>"); }, "comes after"},
        BadWorkbook{"unknown_cell_type", [] { return With_Sheet("<row><c t=\"q\"><v>1</v></c></row>"); }, "unknown"}),
    [](const testing::TestParamInfo<BadWorkbook>& info) { return std::string(info.param.name); });

TEST(Xlsx, APartBeyondTheLimitIsRefusedBeforeItIsUnpacked) {
  std::string rows;
  // A row takes at least 32 bytes of markup, so 2000 of them make over 64000, far beyond the limit
  // of 4096 set below.
  for (int r = 1; r <= 2000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c></row>";
  TXlsxLimits limits;
  limits.max_part_bytes = 4096;
  std::string error;
  // The refusal must come from Open_Buffer itself, before a row is asked for.
  EXPECT_FALSE(TXlsxReader::Open_Buffer(With_Sheet(rows), &error, limits));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
}

// What a workbook may cost to read is bounded however far its parts unpack:
// each part is read an element at a time.
TEST(Xlsx, ARowOrSharedStringsBeyondTheirBoundsAreRefusedNamingThePart) {
  std::string many_strings;
  // The texts alone add up to only 2890 bytes (10 of 13, 90 of 14 and 100 of 15), less than the
  // bound of 4096. The refusal therefore depends on the bound counting more than the characters of
  // the strings.
  for (int i = 0; i < 200; ++i) many_strings += "<si><t>text number " + std::to_string(i) + "</t></si>";
  auto strings = Workbook_Parts("<row r=\"1\"><c t=\"s\"><v>0</v></c></row>");
  strings["xl/sharedStrings.xml"] = "<sst>" + many_strings + "</sst>";
  std::string wide_row = "<row r=\"2\">";
  // 400 cells of 15 bytes make 6000, so this one element is over its bound of 4096 while the row
  // before it is far below.
  for (int c = 0; c < 400; ++c) wide_row += "<c><v>1</v></c>";
  wide_row += "</row>";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"shared_strings", Zip_Parts(strings),
       "part xl/sharedStrings.xml: its strings take more than 4096 bytes"},
      {"row", With_Sheet("<row r=\"1\"><c><v>1</v></c></row>" + wide_row),
       "part xl/worksheets/sheet1.xml: line 1, column 159: the element <row> of more than 4096 bytes"},
  };
  TXlsxLimits limits;
  // max_part_bytes keeps its default, so that these two bounds do the refusing and not the limit
  // on a whole part.
  limits.max_element_bytes = 4096;
  limits.max_shared_string_bytes = 4096;
  for (const Case& c : cases) {
    std::string error;
    auto reader = TXlsxReader::Open_Buffer(c.bytes, &error, limits);
    if (reader) {
      int row = 0;
      std::vector<TXlsxCell> cells;
      // A bound on an element strikes only when that element is reached: row 1 still has to be
      // given, and row 2 ends the reading.
      EXPECT_TRUE(reader->Next_Row(row, cells)) << c.name;
      EXPECT_FALSE(reader->Next_Row(row, cells)) << c.name;
      error = reader->Error();
    }
    // The whole message is compared, line and column included, so a change to the markup that
    // Workbook_Parts puts before the rows moves the expected column.
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(Xlsx, RowsAreReadForTheColumnsAskedFor) {
  std::string error;
  auto reader = TXlsxReader::Open_Buffer(With_Sheet("<row r=\"1\"><c><v>1</v></c><c><v>2</v></c><c><v>bad</v></c></row>"
                                                    "<row r=\"2\"><c><v>3</v></c></row>"),
                                         &error);
  ASSERT_TRUE(reader) << error;
  // With two columns asked for, the third cell's "bad" is never taken for a number and the row
  // reads without an error. Row 2 has one cell and is not filled up to two.
  reader->Read_Columns(2);
  const auto rows = All_Rows(*reader);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].second, (Row{TXlsxCell::Of_Number(1), TXlsxCell::Of_Number(2)}));
  EXPECT_EQ(rows[1].second, Row{TXlsxCell::Of_Number(3)});
  // Every column again: the third cell is no number.
  reader->Read_Columns(0);
  // All_Rows has read to the end, so without the rewind Next_Row would find no row and the error
  // would not show.
  reader->Rewind();
  int row = 0;
  Row cells;
  EXPECT_FALSE(reader->Next_Row(row, cells));
  EXPECT_EQ(reader->Error(), "cell C1: 'bad' is no number");
}

TEST(Xlsx, RandomDamageToASmallWorkbookIsRefusedOrReadNeverACrash) {
  TempDir dir;
  std::string error;
  auto writer = TXlsxWriter::Create(dir / "book.xlsx", "Objects", &error);
  ASSERT_TRUE(writer) << error;
  const Row header = {TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME"), TXlsxCell::Of_Text("TIME")};
  const Row row = {TXlsxCell::Of_Number(1), TXlsxCell::Of_Text("Šahti"), TXlsxCell::Of_Date_Time(45413.5)};
  ASSERT_TRUE(writer->Write_Row(header, &error) && writer->Write_Row(row, &error) && writer->Finish(&error)) << error;
  const std::vector<uint8_t> good = platform::Read_File_Bytes(dir / "book.xlsx").value_or(std::vector<uint8_t>{});
  // An empty file would make the remainders by bytes.size() below a division by zero.
  ASSERT_FALSE(good.empty());
  // The fixed seed makes each run damage the same bytes, so a round number in a failure is enough
  // to repeat it. The unsigned arithmetic wraps at 32 bits, as the generator needs.
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = good;
    const int hits = 1 + static_cast<int>(next() % 8);
    // The low bits of such a generator repeat after a few steps, so position and value are taken
    // from higher ones. The right side of the assignment is evaluated first: the value is drawn
    // before the position, and swapping them changes every round.
    for (int h = 0; h < hits; ++h) bytes[(next() >> 8) % bytes.size()] = static_cast<uint8_t>(next() >> 16);
    // The remainder is below the present size, so this always shortens the file, possibly to
    // nothing.
    if (next() % 4 == 0) bytes.resize((next() >> 8) % bytes.size());
    auto reader = TXlsxReader::Open_Buffer(bytes, &error);
    if (!reader) {
      EXPECT_FALSE(error.empty()) << "round " << round;
      continue;
    }
    // Damage may leave a workbook that still opens. Its values are then free to be anything, but
    // no row may be wider than the 16384 columns of a sheet.
    int number = 0;
    Row cells;
    while (reader->Next_Row(number, cells)) EXPECT_LE(cells.size(), 16384u);
  }
}

TEST(Xlsx, AFailedWorkbookLeavesTheTargetAsItWas) {
  TempDir dir;
  dir.Write("book.xlsx", "old workbook");
  std::string error;
  {
    auto writer = TXlsxWriter::Create(dir / "book.xlsx", "Objects", &error);
    ASSERT_TRUE(writer) << error;
    // XML 1.0 has no way to write the character U+0001, so the row cannot be stored and the error
    // names its cell.
    const Row bad = {TXlsxCell::Of_Text(std::string("a\x01", 2))};
    EXPECT_FALSE(writer->Write_Row(bad, &error));
    EXPECT_NE(error.find("cell A1"), std::string::npos) << error;
    // After a refused row Finish must fail too, or a workbook lacking that row would replace the
    // old one.
    EXPECT_FALSE(writer->Finish(&error));
  }
  {
    auto writer = TXlsxWriter::Create(dir / "book.xlsx", "Objects", &error);
    ASSERT_TRUE(writer) << error;
    const Row ok = {TXlsxCell::Of_Number(1)};
    ASSERT_TRUE(writer->Write_Row(ok, &error));
    // Dropped without Finish.
  }
  // Checked only after both blocks have closed, because the writers' destructors have to run
  // before the folder shows what a dropped writer leaves behind.
  EXPECT_EQ(dir.Read("book.xlsx"), "old workbook");
  EXPECT_FALSE(std::filesystem::exists(dir / "book.xlsx.tmp"));
  // A folder that does not exist fails with the file named.
  auto lost = TXlsxWriter::Create(dir / "no-folder" / "book.xlsx", "Objects", &error);
  const Row one = {TXlsxCell::Of_Number(1)};
  // Which of the three steps notices the missing folder is left open. The chain stops at the first
  // that fails, so a null writer is not used and error keeps that step's message.
  EXPECT_FALSE(lost && lost->Write_Row(one, &error) && lost->Finish(&error));
  EXPECT_NE(error.find("book.xlsx"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform
