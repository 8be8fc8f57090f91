// Binary workbooks (.xls) read through FreeXL: typed cells, rows that hold
// nothing left out, the first sheet only; the kind of a workbook told by
// its bytes; damaged or foreign bytes refused with a reason. The workbook
// is data/objects.xls, which LibreOffice Calc wrote in the 97 to 2003
// format from data/objects.fods (soffice --convert-to "xls:MS Excel 97"):
// two sheets; on the first a title row, a row of every kind of value (date,
// time and date-time cells in formats of their own), a blank row, a
// formula and a row whose column A is blank. data/merged.xls and
// data/merged.xlsx were written by Calc from data/merged.fods in the same
// way (and with --convert-to xlsx): a name cell merged over two rows and a
// header cell over two columns. data/shared_text_overrun.xls is described
// where it is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/xls_cells_stream.h"
#include "platform/xls_reader.h"
#include "platform/xlsx_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workbook_rows.h"

namespace platform {
namespace {

using testing_support::All_Rows;
using testing_support::Day;
using testing_support::TempDir;
using Row = std::vector<TXlsxCell>;

class Xls : public testing::Test {
 protected:
  static std::filesystem::path Workbook() { return std::filesystem::path(XLS_DATA_DIR) / "objects.xls"; }
  static std::vector<uint8_t> Bytes() { return Read_File_Bytes(Workbook()).value_or(std::vector<uint8_t>{}); }
  TempDir dir_;
};

const std::vector<std::pair<int, Row>> Expected_Rows = {
    {1,
     {TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME"), TXlsxCell::Of_Text("MIN_MAST_V"),
      TXlsxCell::Of_Text("CHANGE_TIME"), TXlsxCell::Of_Text("RESET_DAY"), TXlsxCell::Of_Text("AT"),
      TXlsxCell::Of_Text("ALARM")}},
    {2,
     {TXlsxCell::Of_Number(100), TXlsxCell::Of_Text("Pinge Šahti; \"Õ\""), TXlsxCell::Of_Number(-12.5),
      TXlsxCell::Of_Date_Time(Day(2024, 5, 1, 12, 0, 5)), TXlsxCell::Of_Date_Time(Day(2024, 5, 2)),
      TXlsxCell::Of_Date_Time(Day(1899, 12, 30, 13, 14, 15)), TXlsxCell::Of_Number(1)}},
    // A formula LibreOffice saved with an error for its result (its
    // reference is no formula syntax Calc reads): the error, never a blank.
    {4, {TXlsxCell::Of_Error("#VALUE!"), TXlsxCell::Of_Text("=E01-Q1"), TXlsxCell::Of_Number(123456789012)}},
    {5, {{}, {}, TXlsxCell::Of_Number(0.000001)}},
};

TEST_F(Xls, ReadsTheFirstSheetAsTypedCellsAndLeavesOutRowsThatHoldNothing) {
  std::string error;
  auto reader = Open_Xls_File(Workbook(), &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->Sheet_Name(), "Objects");
  EXPECT_EQ(All_Rows(*reader), Expected_Rows);
  reader->Rewind();
  EXPECT_EQ(All_Rows(*reader), Expected_Rows);
}

TEST_F(Xls, AWorkbookIsReadByItsBytesWhateverItsName) {
  ASSERT_TRUE(Write_File_Atomically(dir_ / "named.xlsx", Bytes()));
  std::string error;
  auto xls = Open_Workbook(dir_ / "named.xlsx", &error);
  ASSERT_TRUE(xls) << error;
  EXPECT_EQ(All_Rows(*xls), Expected_Rows);

  auto writer = TXlsxWriter::Create(dir_ / "named.xls", "Sheet1", &error);
  ASSERT_TRUE(writer) << error;
  const Row title = {TXlsxCell::Of_Text("ID")};
  ASSERT_TRUE(writer->Write_Row(title, &error)) << error;
  ASSERT_TRUE(writer->Finish(&error)) << error;
  auto xlsx = Open_Workbook(dir_ / "named.xls", &error);
  ASSERT_TRUE(xlsx) << error;
  EXPECT_EQ(All_Rows(*xlsx), (std::vector<std::pair<int, Row>>{{1, title}}));
}

struct RefusalCase {
  const char* name;
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> bytes;  // from the real workbook's bytes
  size_t limit;
  const char* error;  // part of the reason
};

class XlsRefusals : public Xls, public testing::WithParamInterface<RefusalCase> {};

TEST_P(XlsRefusals, AreAReasonNeverACrash) {
  const std::vector<uint8_t> bytes = GetParam().bytes(Bytes());
  TXlsxLimits limits;
  limits.max_part_bytes = GetParam().limit;
  std::string error;
  EXPECT_FALSE(Open_Workbook_Buffer(bytes, &error, limits));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

std::vector<uint8_t> Compound_Header_Then(std::vector<uint8_t> rest) {
  rest.insert(rest.begin(), {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  return rest;
}

INSTANTIATE_TEST_SUITE_P(
    Table, XlsRefusals,
    testing::Values(
        RefusalCase{"larger_than_the_limit", [](std::vector<uint8_t> b) { return b; }, 1000, "larger than 1000 bytes"},
        RefusalCase{"cut_short", [](std::vector<uint8_t> b) { b.resize(b.size() / 2); return b; }, size_t{1} << 20,
                    "the workbook"},
        RefusalCase{"compound_header_alone", [](std::vector<uint8_t>) { return Compound_Header_Then({}); },
                    size_t{1} << 20, "the workbook"},
        RefusalCase{"compound_header_over_zeros",
                    [](std::vector<uint8_t>) { return Compound_Header_Then(std::vector<uint8_t>(4096, 0)); },
                    size_t{1} << 20, "the workbook"},
        RefusalCase{"bare_stream_of_nothing",
                    [](std::vector<uint8_t>) { return std::vector<uint8_t>{0x09, 0x02, 0x06, 0x00, 1, 2}; },
                    size_t{1} << 20, "the workbook"},
        RefusalCase{"neither_kind", [](std::vector<uint8_t>) { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}; },
                    size_t{1} << 20, "no workbook"}),
    [](const auto& info) { return std::string(info.param.name); });

// A workbook on which FreeXL reads beyond a buffer of its own (found by the
// fuzz harness), in the helper program, where such a read gave values that
// were no workbook's or ended it: its damaged compound document is refused
// by the checked walker of its records before FreeXL sees it, with the
// reason.
TEST_F(Xls, AWorkbookTheLibraryFaultsOnIsRefusedBeforeTheLibraryReadsIt) {
  std::string error;
  auto reader = Open_Xls_File(std::filesystem::path(XLS_DATA_DIR) / "faulting.xls", &error);
  EXPECT_FALSE(reader);
  EXPECT_NE(error.find("faulting.xls: the workbook is damaged: the compound document's directory has no root"),
            std::string::npos)
      << error;
}

// data/shared_text_overrun.xls is data/merged.xls with its shared texts
// rewritten: the first one ("ID") says 120000 bytes of extended data
// follow it, and FreeXL skips that far beyond its record before it reads
// the next text (in the helper it read past its own memory). The walker
// of the workbook's records refuses it before FreeXL reads it.
TEST_F(Xls, AWorkbookWhoseSharedTextsFreexlWouldReadBeyondIsRefusedBeforeItReadsThem) {
  std::string error;
  auto reader = Open_Xls_File(std::filesystem::path(XLS_DATA_DIR) / "shared_text_overrun.xls", &error);
  EXPECT_FALSE(reader);
  EXPECT_NE(error.find("shared_text_overrun.xls: the workbook is damaged: the workbook's shared texts are damaged: "
                       "the formatting data of a shared text runs beyond the record after it"),
            std::string::npos)
      << error;
}

// Merged cells as a spreadsheet saves them: the first cell holds the value,
// the others nothing, and the ranges follow the rows. Both kinds of
// workbook name them, through a rewind too.
TEST_F(Xls, BothKindsOfWorkbookNameTheirMergedRangesOnceTheSheetIsRead) {
  const std::vector<TCellRange> merged = {{.First_Row = 1, .Last_Row = 1, .First_Column = 2, .Last_Column = 3},
                                          {.First_Row = 2, .Last_Row = 3, .First_Column = 1, .Last_Column = 1}};
  for (const char* name : {"merged.xls", "merged.xlsx"}) {
    std::string error;
    auto reader = Open_Workbook(std::filesystem::path(XLS_DATA_DIR) / name, &error);
    ASSERT_TRUE(reader) << name << ": " << error;
    EXPECT_TRUE(reader->Merged_Ranges().empty()) << name;
    const auto rows = All_Rows(*reader);
    ASSERT_EQ(rows.size(), 3u) << name;
    EXPECT_EQ(rows[1].second.at(1), TXlsxCell::Of_Text("Pinge")) << name;
    EXPECT_EQ(rows[2].second.size(), 1u) << name;  // B3 holds nothing of its own
    std::vector<TCellRange> got = reader->Merged_Ranges();
    std::sort(got.begin(), got.end(), [](const TCellRange& a, const TCellRange& b) { return a.First_Row < b.First_Row; });
    EXPECT_EQ(got, merged) << name;
    reader->Rewind();
    EXPECT_EQ(reader->Merged_Ranges().size(), 2u) << name;
    EXPECT_EQ(Range_Name(got[1]), "B2:B3");
  }
}

// The helper's answer: what one side writes the other reads back, and an
// answer that breaks the rules is Bad, never read beyond.
TEST(XlsCellsStream, RecordsComeBackAsWritten) {
  namespace c = xls_cells;
  std::string out;
  c::Put_Sheet(out, "Objektid");
  c::Put_Row(out, 2,
             {{0, TXlsxCell::Of_Number(100)}, {3, TXlsxCell::Of_Text("Šahti")}, {4, TXlsxCell::Of_Error("#DIV/0!")},
              {5, TXlsxCell::Of_Formula()}, {6, TXlsxCell::Of_Boolean(true)}, {7, TXlsxCell::Of_Boolean(false)},
              {255, TXlsxCell::Of_Date_Time(45292.5)}});
  c::Put_Error(out, 7, 3, "cell C7: damaged");
  c::Put_Merge(out, {.First_Row = 2, .Last_Row = 65536, .First_Column = 1, .Last_Column = 255});
  c::Put_End(out);
  const std::vector<uint8_t> bytes(out.begin(), out.end());
  size_t at = 0;
  const c::TDecoded sheet = c::Decode(bytes, at);
  EXPECT_EQ(sheet.Kind, c::TRecord::Sheet);
  EXPECT_EQ(sheet.Text, "Objektid");
  const c::TDecoded row = c::Decode(bytes, at);
  ASSERT_EQ(row.Kind, c::TRecord::Row);
  EXPECT_EQ(row.Row, 2);
  ASSERT_EQ(row.Cells.size(), 256u);
  EXPECT_EQ(row.Cells[0], TXlsxCell::Of_Number(100));
  EXPECT_EQ(row.Cells[1], TXlsxCell{});
  EXPECT_EQ(row.Cells[3], TXlsxCell::Of_Text("Šahti"));
  EXPECT_EQ(row.Cells[4], TXlsxCell::Of_Error("#DIV/0!"));
  EXPECT_EQ(row.Cells[5], TXlsxCell::Of_Formula());
  EXPECT_EQ(row.Cells[6], TXlsxCell::Of_Boolean(true));
  EXPECT_EQ(row.Cells[7], TXlsxCell::Of_Boolean(false));
  EXPECT_EQ(row.Cells[255], TXlsxCell::Of_Date_Time(45292.5));
  const c::TDecoded error = c::Decode(bytes, at);
  EXPECT_EQ(error.Kind, c::TRecord::Error);
  EXPECT_EQ(error.Row, 7);
  EXPECT_EQ(error.Column, 3);
  EXPECT_EQ(error.Text, "cell C7: damaged");
  const c::TDecoded merge = c::Decode(bytes, at);
  ASSERT_EQ(merge.Kind, c::TRecord::Merge);
  EXPECT_EQ(merge.Range, (TCellRange{.First_Row = 2, .Last_Row = 65536, .First_Column = 1, .Last_Column = 255}));
  EXPECT_EQ(c::Decode(bytes, at).Kind, c::TRecord::End);
  EXPECT_EQ(at, bytes.size());
}

struct BadStreamCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

class XlsCellsStreamBad : public testing::TestWithParam<BadStreamCase> {};

TEST_P(XlsCellsStreamBad, IsBadAndStaysPut) {
  size_t at = 0;
  EXPECT_EQ(xls_cells::Decode(GetParam().bytes, at).Kind, xls_cells::TRecord::Bad);
  EXPECT_EQ(at, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XlsCellsStreamBad,
    testing::Values(BadStreamCase{"nothing", {}}, BadStreamCase{"unknown_tag", {'Q'}},
                    BadStreamCase{"sheet_name_cut_short", {'S', 5, 0, 'a', 'b'}},
                    BadStreamCase{"row_zero", {'R', 0, 0, 0, 0, 0, 0}},
                    BadStreamCase{"row_beyond_the_sheet", {'R', 1, 0, 1, 0, 0, 0}},
                    BadStreamCase{"columns_not_rising", {'R', 1, 0, 0, 0, 2, 0, 4, 0, 2, 1, 0, 'x', 4, 0, 2, 1, 0, 'y'}},
                    BadStreamCase{"column_beyond_the_sheet", {'R', 1, 0, 0, 0, 1, 0, 0, 1, 2, 1, 0, 0, 0, 'x'}},
                    BadStreamCase{"unknown_kind", {'R', 1, 0, 0, 0, 1, 0, 0, 0, 9}},
                    BadStreamCase{"number_not_finite", {'R', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
                    BadStreamCase{"boolean_neither_one_nor_zero", {'R', 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x40}},
                    BadStreamCase{"text_longer_than_the_stream",
                                  {'R', 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}},
                    BadStreamCase{"merge_ending_above_its_start", {'M', 3, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1, 0}},
                    BadStreamCase{"merge_ending_left_of_its_start", {'M', 2, 0, 0, 0, 2, 0, 2, 0, 0, 0, 1, 0}},
                    BadStreamCase{"merge_beyond_the_sheet", {'M', 2, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1}},
                    BadStreamCase{"merge_cut_short", {'M', 2, 0, 0, 0, 1, 0, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader's answer read in process (as the fuzz harness reads it): rows
// as the program's answer gives them, and an error record without its
// text still refuses with a reason.
TEST(XlsCellsAnswer, ReadsRowsAndRefusesAnErrorWithoutTextWithAReason) {
  namespace c = xls_cells;
  std::string out(c::Magic);
  c::Put_Sheet(out, "Objektid");
  c::Put_Row(out, 2, {{0, TXlsxCell::Of_Number(7)}});
  c::Put_Error(out, 3, 1, "");
  const std::vector<uint8_t> answer(out.begin(), out.end());
  std::string error;
  auto reader = Open_Xls_Cells_Answer(answer, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->Sheet_Name(), "Objektid");
  int row = 0;
  std::vector<TXlsxCell> cells;
  ASSERT_TRUE(reader->Next_Row(row, cells));
  EXPECT_EQ(row, 2);
  EXPECT_EQ(cells[0], TXlsxCell::Of_Number(7));
  EXPECT_FALSE(reader->Next_Row(row, cells));
  EXPECT_FALSE(reader->Error().empty());
  EXPECT_EQ(reader->Error_Row(), 3);

  std::string head(c::Magic);
  c::Put_Error(head, 0, 0, "");
  const std::vector<uint8_t> refused(head.begin(), head.end());
  EXPECT_FALSE(Open_Xls_Cells_Answer(refused, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform
