// LibreOffice Calc as the independent peer of the workbook exchange: it
// reads the workbooks we write (converted to CSV, each cell as it shows)
// and we import the workbooks it writes (shared strings, its own styles).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "concentrator/config/field_text.h"
#include "concentrator/config/object_excel.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "tests/support/config_tables_fixture.h"
#include "tests/support/soffice.h"
#include "tests/support/temp_dir.h"

namespace conc {
namespace {

using platform::ParadoxTable;
using testing_support::Soffice;
using testing_support::TempDir;

// Checks the workbook exchange in both directions against LibreOffice, run as an outside program.
// A fixture writes the rows below as a table into a temporary folder and opens it. One test
// exports the table and compares the CSV that LibreOffice makes of it, cell by cell; the other has
// LibreOffice build a workbook from a CSV, overwrites a field in the table and imports the
// workbook to get the old values back. Both compare through Field_As_Text with '.', so what must
// agree is the shown text. The rows hold what a spreadsheet likes to alter: a leading '=', outer
// and double spaces, quotes, empty fields.
const std::vector<testing_support::Row> Station = {
    {{"MOOTMISE_ID", "100"}, {"TUUP", "AI"}, {"NIMI", "Pinge Šahti"}, {"MIN_MAST_V", "-12.5"},
     {"MUUTUSE_AEG", "2024-05-01 12:00:05"}, {"ALAJAAMA_ID", "12"}, {"KAITSE_TUUP", "=E01"}, {"YHIK", "kV"}},
    {{"MOOTMISE_ID", "101"}, {"TUUP", "BI"}, {"NIMI", "=E01-Q1 Sündmused"}, {"MAX_MAST_V", "0.25"},
     {"NULLIMISE_AEG", "2024-05-02 00:00:00"}, {"INVERSIOON", "J"}, {"KOMMENTAAR", "a,b \"c\""}},
    {{"MOOTMISE_ID", "102"}},
    {{"MOOTMISE_ID", "250"}, {"NIMI", "  kaks  tühikut "}, {"VAARTUS", "123456789.125"}, {"GRUPI_ID", "-7"},
     {"MUUTUSE_AEG", "1999-12-31 23:59:59"}},
};

class ObjectExcelOffice : public ::testing::Test {
 protected:
  // The assertions here are fatal: when one fails, the test body does not run, so the tests use
  // *table without checking it.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(
        testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, Station), dir.path(), &error))
        << error;
    auto t = ParadoxTable::Open(dir.path(), "Objektid", &error);
    ASSERT_TRUE(t) << error;
    table.emplace(std::move(*t));
  }
  // Declared before the table, so it is destroyed after it.
  TempDir dir;
  // Optional because the table can be opened only once SetUp has written its file.
  std::optional<ParadoxTable> table;
};

TEST_F(ObjectExcelOffice, LibreOfficeShowsTheCellsOfOurWorkbook) {
  std::string message;
  TExcelDB db(*table, '.');
  ASSERT_EQ(db.Export_Table(dir / "ours.xlsx", {}, &message), TExcelDB::TResult::Done) << message;
  // UTF-8, each cell as it shows: texts verbatim, dates in the cell's
  // format.
  ASSERT_TRUE(Soffice(dir, "--convert-to 'csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,true' --outdir '" +
                               (dir / "office").string() + "' '" + (dir / "ours.xlsx").string() + "'"))
      << "soffice failed (is libreoffice-calc-nogui installed? scripts/install-deps): " << dir.Read("office.log");
  const auto records = testing_support::Office_Csv_Records(platform::Read_File(dir / "office" / "ours.csv").value_or(""));
  // One header record and four rows make five. This has to stop the test on a mismatch, since
  // records[0] and records[r + 1] are indexed below.
  ASSERT_EQ(records.size(), 1u + Station.size()) << dir.Read("office.log");
  const auto& fields = table->Fields();
  ASSERT_EQ(records[0].size(), fields.size());
  for (size_t f = 0; f < fields.size(); ++f)
    EXPECT_EQ(records[0][f], Translate_Name(fields[f].name, TTranslate::To_English));
  for (int r = 0; r < table->Row_Count(); ++r) {
    std::vector<std::string> expected;
    for (size_t f = 0; f < fields.size(); ++f) expected.push_back(Field_As_Text(*table, r, static_cast<int>(f), '.'));
    std::vector<std::string> theirs = records[static_cast<size_t>(r) + 1];
    // Brings the record to the table's width: cells left out at the end of a line become empty
    // strings, which is what an empty field has to equal.
    theirs.resize(expected.size());
    EXPECT_EQ(theirs, expected) << "row " << r;
  }
}

// Adds to the fixture a workbook kind, whose filter tells LibreOffice what to write and whose
// extension finds the result.
class ObjectExcelOfficeKinds : public ObjectExcelOffice,
                               public testing::WithParamInterface<testing_support::OfficeWorkbook> {};

TEST_P(ObjectExcelOfficeKinds, WeImportTheWorkbookLibreOfficeWrites) {
  // The table as a CSV file with the English header; LibreOffice makes a
  // workbook of it (texts as text, date-times read day first, numbers
  // as numbers) in its own way: shared strings, its styles.
  const auto& fields = table->Fields();
  std::string csv;
  // Pairs of column number (from 1) and format code, joined by '/'. A text field in the third
  // column adds "/3/2".
  std::string formats;
  for (size_t f = 0; f < fields.size(); ++f) {
    csv += (f ? ";" : "") + platform::Csv_Cell(Translate_Name(fields[f].name, TTranslate::To_English),
                                                platform::TCsvCellMode::Quote);
    // 2 keeps a column as text, so "=E01" does not turn into a formula; 4 reads day, month, year;
    // 1 leaves the recognition to LibreOffice.
    const int format = fields[f].type == platform::ParadoxFieldType::Alpha ? 2
                       : platform::Is_Date_Time_Field(fields[f].type)      ? 4
                                                                           : 1;
    formats += (f ? "/" : "") + std::to_string(f + 1) + "/" + std::to_string(format);
  }
  csv += "\r\n";
  for (int r = 0; r < table->Row_Count(); ++r) {
    for (size_t f = 0; f < fields.size(); ++f)
      csv += (f ? ";" : "") + platform::Csv_Cell(Field_As_Text(*table, r, static_cast<int>(f), '.'),
                                                  platform::TCsvCellMode::Quote);
    csv += "\r\n";
  }
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "theirs.csv", csv));
  // ';', '"', UTF-8, from line 1, the column formats, English (US) numbers.
  ASSERT_TRUE(Soffice(dir, "--infilter='CSV:59,34,76,1," + formats + ",1033' --convert-to '" + GetParam().filter +
                               "' --outdir '" + (dir / "office").string() + "' '" + (dir / "theirs.csv").string() + "'"))
      << dir.Read("office.log");

  // Has to be copied before the loop below overwrites the field, as it is the expected result.
  const ParadoxTable original = *table;
  std::string error;
  // Without this change an import that did nothing would pass the comparison at the end.
  for (int r = 0; r < table->Row_Count(); ++r) ASSERT_TRUE(table->Set_Text(r, 8, "changed"));
  ASSERT_TRUE(table->Save(&error)) << error;
  std::string message;
  TExcelDB db(*table, '.');
  ASSERT_EQ(db.Import_Table(dir / "office" / (std::string("theirs.") + GetParam().extension), true, {}, &message),
            TExcelDB::TResult::Done)
      << message << "\n" << dir.Read("office.log");
  // Four rows must still be four: an import that appended instead of replacing would give eight.
  // It also guards the row index used below.
  ASSERT_EQ(table->Row_Count(), original.Row_Count());
  for (int r = 0; r < original.Row_Count(); ++r)
    for (size_t f = 0; f < fields.size(); ++f)
      EXPECT_EQ(Field_As_Text(*table, r, static_cast<int>(f), '.'), Field_As_Text(original, r, static_cast<int>(f), '.'))
          << "row " << r << " field " << fields[f].name;
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ between kinds.
INSTANTIATE_TEST_SUITE_P(Kinds, ObjectExcelOfficeKinds,
                         testing::ValuesIn(testing_support::Office_Workbooks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
