// LibreOffice Calc as the independent peer of the CSV exchange: it reads
// the files we write with ';' and the table's code page, and we import the
// files it writes. Every column is read as text, so the peer keeps each
// value exactly as the file holds it (a value such as =E01-Q1 stays text).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "concentrator/config/table_csv.h"
#include "platform/code_page.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "tests/support/soffice.h"
#include "tests/support/temp_dir.h"
#include "tools/make_config/config_description.h"

namespace conc {
namespace {

using platform::ParadoxTable;
using testing_support::Office_Csv_Records;
using testing_support::TempDir;

std::string Read_Bytes(const std::filesystem::path& file) { return platform::Read_File(file).value_or(""); }

// Converts `input` (a ';'-separated file in Windows-1252) by LibreOffice
// into a CSV file in `out_dir`, reading all `columns` as text, and saving
// with the export filter's `options` (separator, quote and character set:
// 59,34,1 is ';', '"' and Windows-1252). Its own profile keeps it away from
// any user's.
bool Office_Round_Trip(const TempDir& dir, const std::filesystem::path& input, int columns,
                       const std::filesystem::path& out_dir, const std::string& options = "59,34,1") {
  std::string formats;
  for (int c = 1; c <= columns; ++c) formats += (c > 1 ? "/" : "") + std::to_string(c) + "/2";
  // 59 is ';', 34 is '"', 1 is Windows-1252; import from line 1.
  const std::string command = "soffice --headless --norestore -env:UserInstallation=file://" +
                              (dir / "office-profile").string() + " --infilter='CSV:59,34,1,1," + formats +
                              "' --convert-to 'csv:Text - txt - csv (StarCalc):" + options + "' --outdir '" +
                              out_dir.string() + "' '" + input.string() + "' >'" + (dir / "office.log").string() +
                              "' 2>&1";
  return std::system(command.c_str()) == 0;
}

constexpr std::string_view Objektid =
    "table Objektid key 1\n"
    "MOOTMISE_ID:long; TUUP:alpha8; NIMI:alpha64; MIN_MAST_V:number; MUUTUSE_AEG:timestamp; "
    "ALAJAAMA_ID:long; ELCOM_USE:alpha1\n"
    "100; AI; Pinge Šahti; -12.5; 2024-05-01 12:00:00; 12; y\n"
    "101; BI; Lüliti Sündmused; 0.000001; 2024-05-02 00:00:00; 12; N\n"
    "102; BI; ; ; ; ; \n"
    "103; AI; x; 123456789.123456; 1999-12-31 23:59:59; -7; \n"
    "104; AI; x; ; ; ; \n"
    "105; AI; x; ; ; ; \n"
    "106; AI; x; ; ; ; \n";

TEST(TableCsvOffice, LibreOfficeReadsOurCellsAndWeImportWhatItWrites) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(tools::Write_Configuration(Objektid, dir.path(), &error)) << error;
  auto table = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(table) << error;
  // Values a spreadsheet must not split, evaluate or trim. A line break
  // inside a cell is LF there: Calc turns a quoted CR LF into LF.
  const char* names[] = {"a;b", "say \"hi\"", "=E01-Q1", "one\ntwo"};
  for (int r = 3; r < 7; ++r) ASSERT_TRUE(table->Set_Text(r, 2, names[r - 3]));
  ASSERT_TRUE(table->Save(&error)) << error;
  const ParadoxTable original = *table;

  ASSERT_TRUE(Export_Table_Csv(original, {{"NIMI", "Nimi"}}, dir / "ours.csv", ',', &error)) << error;
  std::filesystem::create_directories(dir / "office");
  ASSERT_TRUE(Office_Round_Trip(dir, dir / "ours.csv", 7, dir / "office"))
      << "soffice failed (is libreoffice-calc-nogui installed? scripts/install-deps): "
      << Read_Bytes(dir / "office.log");
  const std::string theirs = Read_Bytes(dir / "office" / "ours.csv");
  ASSERT_FALSE(theirs.empty()) << Read_Bytes(dir / "office.log");

  // The peer saw the same cells as our reader: names, titles, numbers with
  // the decimal comma, dates, empty cells and the quoted values.
  const auto ours_text = platform::Code_Page_To_Utf8(Read_Bytes(dir / "ours.csv"), 1252);
  const auto theirs_text = platform::Code_Page_To_Utf8(theirs, 1252);
  ASSERT_TRUE(ours_text && theirs_text);
  const auto ours_records = Office_Csv_Records(*ours_text);
  EXPECT_EQ(ours_records.size(), 9u);
  EXPECT_EQ(Office_Csv_Records(*theirs_text), ours_records) << theirs;

  // And what it wrote imports to the table we started from.
  ParadoxTable imported = original;
  ASSERT_TRUE(imported.Set_Text(0, 2, "changed"));
  ASSERT_TRUE(Import_Table_Csv(imported, {{"NIMI", "Nimi"}}, dir / "office" / "ours.csv", &error)) << error;
  ASSERT_EQ(imported.Row_Count(), original.Row_Count());
  for (int r = 0; r < original.Row_Count(); ++r) EXPECT_EQ(imported.Record(r), original.Record(r)) << "row " << r;
}

// A sheet whose used area reaches one column beyond the table's (blanks
// typed into some records' cells there): LibreOffice ends every line at
// that column, the header with an empty cell, each record with its blanks
// or nothing. Those cells hold nothing: the file imports to the table it
// was made of, under the header LibreOffice wrote and under the export's
// own header line, which ends at the last field, as the engineer has it
// who puts the spreadsheet's records below the program's header.
TEST(TableCsvOffice, CellsBeyondTheFieldsThatHoldNothingArePassedOver) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(tools::Write_Configuration(Objektid, dir.path(), &error)) << error;
  auto table = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(table) << error;
  const ParadoxTable original = *table;
  const std::vector<TGridTitle> grid = {{"NIMI", "Nimi"}};
  ASSERT_TRUE(Export_Table_Csv(original, grid, dir / "ours.csv", ',', &error)) << error;
  // Our file with an eighth cell in every record: blanks in every other.
  const std::string ours = Read_Bytes(dir / "ours.csv");
  std::string wider;
  size_t start = 0;
  for (int line = 1; start < ours.size(); ++line) {
    const size_t end = ours.find("\r\n", start);
    wider += ours.substr(start, end - start);
    if (line > 2) wider += line % 2 == 0 ? ";  " : ";";
    wider += "\r\n";
    start = end + 2;
  }
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "wider.csv", wider, nullptr));
  std::filesystem::create_directories(dir / "office");
  ASSERT_TRUE(Office_Round_Trip(dir, dir / "wider.csv", 8, dir / "office")) << Read_Bytes(dir / "office.log");
  const std::string theirs = Read_Bytes(dir / "office" / "wider.csv");
  const auto records = Office_Csv_Records(platform::Code_Page_To_Utf8(theirs, 1252).value_or(""));
  ASSERT_EQ(records.size(), 9u) << theirs;
  for (const auto& cells : records) ASSERT_EQ(cells.size(), 8u) << theirs;
  EXPECT_EQ(records[0].back(), "") << "the header ends in an empty cell";
  EXPECT_EQ(records[3].back(), "  ") << "a record's blanks as typed";
  EXPECT_EQ(records[4].back(), "");

  const std::string header_ours = ours.substr(0, ours.find("\r\n"));
  const std::string records_theirs = theirs.substr(theirs.find('\n') + 1);
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "our_header.csv", header_ours + "\r\n" + records_theirs, nullptr));
  for (const char* file : {"office/wider.csv", "our_header.csv"}) {
    SCOPED_TRACE(file);
    ParadoxTable imported = original;
    ASSERT_TRUE(imported.Set_Text(0, 2, "changed"));
    ASSERT_TRUE(Import_Table_Csv(imported, grid, dir / file, &error)) << error;
    ASSERT_EQ(imported.Row_Count(), original.Row_Count());
    for (int r = 0; r < original.Row_Count(); ++r) EXPECT_EQ(imported.Record(r), original.Record(r)) << "row " << r;
  }
}

// The other ways a spreadsheet saves CSV: each is read whole, or refused by
// name with the table left as it was.
struct OfficeCsvSave {
  const char* name;
  const char* options;  // of LibreOffice's CSV export filter
  const char* refusal;  // a part of the refusal; nullptr: every record comes back
};

class TableCsvOfficeSaves : public testing::TestWithParam<OfficeCsvSave> {};

TEST_P(TableCsvOfficeSaves, AreImportedWholeOrRefusedByName) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(tools::Write_Configuration(Objektid, dir.path(), &error)) << error;
  auto table = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(table) << error;
  ASSERT_TRUE(table->Set_Text(4, 2, "Lüliti asend €"));
  ASSERT_TRUE(table->Save(&error)) << error;
  const ParadoxTable original = *table;
  const std::vector<TGridTitle> grid = {{"MOOTMISE_ID", "ID"}, {"NIMI", "Nimi"}};
  ASSERT_TRUE(Export_Table_Csv(original, grid, dir / "ours.csv", ',', &error)) << error;
  ASSERT_TRUE(Office_Round_Trip(dir, dir / "ours.csv", 7, dir / "office", GetParam().options))
      << Read_Bytes(dir / "office.log");

  ASSERT_TRUE(table->Set_Text(0, 2, "changed"));
  ASSERT_TRUE(table->Save(&error)) << error;
  const ParadoxTable changed = *table;
  const std::string before = Read_Bytes(dir / "Objektid.DB");
  const bool imported = Import_Table_Csv(*table, grid, dir / "office" / "ours.csv", &error);
  if (GetParam().refusal != nullptr) {
    EXPECT_FALSE(imported);
    EXPECT_NE(error.find(GetParam().refusal), std::string::npos) << error;
    EXPECT_EQ(Read_Bytes(dir / "Objektid.DB"), before);
    for (int r = 0; r < changed.Row_Count(); ++r) EXPECT_EQ(table->Record(r), changed.Record(r)) << "row " << r;
    return;
  }
  ASSERT_TRUE(imported) << error;
  ASSERT_EQ(table->Row_Count(), original.Row_Count());
  for (int r = 0; r < original.Row_Count(); ++r) EXPECT_EQ(table->Record(r), original.Record(r)) << "row " << r;
}

// 76 is UTF-8 (which LibreOffice writes without a byte-order mark), 65535
// UTF-16 (with its mark), 44 a comma.
INSTANTIATE_TEST_SUITE_P(Saves, TableCsvOfficeSaves,
                         testing::Values(OfficeCsvSave{"csv_utf8", "59,34,76", nullptr},
                                         OfficeCsvSave{"unicode_text", "59,34,65535",
                                                       "the file is UTF-16 text (byte-order mark FF FE)"},
                                         OfficeCsvSave{"comma_separated", "44,34,76",
                                                       "line 1: column 1 'MOOTMISE_ID,TUUP,NIMI,MIN_MAST_V,"
                                                       "MUUTUSE_AEG,ALAJAAMA_ID,ELCOM_USE' names no field of "
                                                       "Objektid: the file's cells are separated by ','"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
