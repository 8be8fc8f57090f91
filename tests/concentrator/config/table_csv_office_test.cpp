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
// into a ';'-separated file in Windows-1252 in `out_dir`, reading all
// `columns` as text. Its own profile keeps it away from any user's.
bool Office_Round_Trip(const TempDir& dir, const std::filesystem::path& input, int columns,
                       const std::filesystem::path& out_dir) {
  std::string formats;
  for (int c = 1; c <= columns; ++c) formats += (c > 1 ? "/" : "") + std::to_string(c) + "/2";
  // 59 is ';', 34 is '"', 1 is Windows-1252; import from line 1.
  const std::string command = "soffice --headless --norestore -env:UserInstallation=file://" +
                              (dir / "office-profile").string() + " --infilter='CSV:59,34,1,1," + formats +
                              "' --convert-to 'csv:Text - txt - csv (StarCalc):59,34,1' --outdir '" +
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
  ASSERT_TRUE(Import_Table_Csv(imported, dir / "office" / "ours.csv", &error)) << error;
  ASSERT_EQ(imported.Row_Count(), original.Row_Count());
  for (int r = 0; r < original.Row_Count(); ++r) EXPECT_EQ(imported.Record(r), original.Record(r)) << "row " << r;
}

}  // namespace
}  // namespace conc
