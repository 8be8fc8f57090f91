// LibreOffice Calc as the independent peer of the workbook exchange: it
// reads the workbooks we write (converted to CSV, each cell as it shows)
// and we import the workbooks it writes (shared strings, its own styles).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(
        testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, Station), dir.path(), &error))
        << error;
    auto t = ParadoxTable::Open(dir.path(), "Objektid", &error);
    ASSERT_TRUE(t) << error;
    table.emplace(std::move(*t));
  }
  TempDir dir;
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
  ASSERT_EQ(records.size(), 1u + Station.size()) << dir.Read("office.log");
  const auto& fields = table->Fields();
  ASSERT_EQ(records[0].size(), fields.size());
  for (size_t f = 0; f < fields.size(); ++f)
    EXPECT_EQ(records[0][f], Translate_Name(fields[f].name, TTranslate::To_English));
  for (int r = 0; r < table->Row_Count(); ++r) {
    std::vector<std::string> expected;
    for (size_t f = 0; f < fields.size(); ++f) expected.push_back(Field_As_Text(*table, r, static_cast<int>(f), '.'));
    std::vector<std::string> theirs = records[static_cast<size_t>(r) + 1];
    theirs.resize(expected.size());
    EXPECT_EQ(theirs, expected) << "row " << r;
  }
}

class ObjectExcelOfficeKinds : public ObjectExcelOffice,
                               public testing::WithParamInterface<testing_support::OfficeWorkbook> {};

TEST_P(ObjectExcelOfficeKinds, WeImportTheWorkbookLibreOfficeWrites) {
  // The table as a CSV file with the English header; LibreOffice makes a
  // workbook of it (texts as text, date-times read day first, numbers
  // as numbers) in its own way: shared strings, its styles.
  const auto& fields = table->Fields();
  std::string csv;
  std::string formats;
  for (size_t f = 0; f < fields.size(); ++f) {
    csv += (f ? ";" : "") + platform::Csv_Cell(Translate_Name(fields[f].name, TTranslate::To_English),
                                                platform::TCsvCellMode::Quote);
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

  const ParadoxTable original = *table;
  std::string error;
  for (int r = 0; r < table->Row_Count(); ++r) ASSERT_TRUE(table->Set_Text(r, 8, "changed"));
  ASSERT_TRUE(table->Save(&error)) << error;
  std::string message;
  TExcelDB db(*table, '.');
  ASSERT_EQ(db.Import_Table(dir / "office" / (std::string("theirs.") + GetParam().extension), true, {}, &message),
            TExcelDB::TResult::Done)
      << message << "\n" << dir.Read("office.log");
  ASSERT_EQ(table->Row_Count(), original.Row_Count());
  for (int r = 0; r < original.Row_Count(); ++r)
    for (size_t f = 0; f < fields.size(); ++f)
      EXPECT_EQ(Field_As_Text(*table, r, static_cast<int>(f), '.'), Field_As_Text(original, r, static_cast<int>(f), '.'))
          << "row " << r << " field " << fields[f].name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ObjectExcelOfficeKinds,
                         testing::ValuesIn(testing_support::Office_Workbooks),
                         [](const auto& info) { return std::string(info.param.name); });

// Workbooks as people hand them over, made by LibreOffice: each is either
// refused, the table left exactly as it was, or imported with every row.
struct HostileWorkbook {
  const char* name;
  // The source LibreOffice converts: a ';'-separated sheet whose formulas
  // it evaluates, or a flat document of several sheets of plain values.
  const char* csv;
  const char* fods;
  bool replace;
  // For each kind: the message's first line and a part of its reason; an
  // empty first line for an import that stores every row.
  std::pair<const char*, const char*> xlsx;
  std::pair<const char*, const char*> xls;
  // What a stored import holds: the id of every object it changed or
  // made, and the text of its field `stored_field`.
  std::vector<std::pair<int, const char*>> stored;
  const char* stored_field = "MIN_MAST_V";
  // The header line is completed with every field the table has and the
  // line does not name: the workbook replaces the table.
  bool whole_header = false;
};

const char* const Objects_Second_Sheet = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Notes"/>
<table:table table:name="Objects">
<table:table-row><table:table-cell office:value-type="string"><text:p>ID</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>NAME</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="5"/>
<table:table-cell office:value-type="string"><text:p>Lüliti</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

const HostileWorkbook Hostile_Workbooks[] = {
    // A field named twice, or by its English and its table name: the
    // right-hand column's values replaced the left one's.
    {"name_twice", "ID;NAME;STATION;NAME\r\n100;a;1;b\r\n", nullptr, false,
     {"cell[1,4] in bad format", "header cells B1 'NAME' and D1 'NAME' both name the field NIMI"},
     {"cell[1,4] in bad format", "header cells B1 'NAME' and D1 'NAME' both name the field NIMI"}, {}},
    {"title_and_its_field", "ID;NAME;NIMI\r\n5;a;b\r\n", nullptr, true,
     {"cell[1,3] in bad format", "header cells B1 'NAME' and C1 'NIMI' both name the field NIMI"},
     {"cell[1,3] in bad format", "header cells B1 'NAME' and C1 'NIMI' both name the field NIMI"}, {}},
    // A replaced table held every field the workbook leaves out empty.
    {"id_only_replace", "ID\r\n5\r\n6\r\n", nullptr, true,
     {"cell[1,2] in bad format", "the header row has no column for the fields TUUP, AT_KONTR,"},
     {"cell[1,2] in bad format", "the header row has no column for the fields TUUP, AT_KONTR,"}, {}},
    // A control character in a text, which LibreOffice writes as _x0001_
    // in an .xlsx workbook and as it is in an .xls one (a NUL, _x0000_,
    // cut the text where it stood).
    {"control_character_in_a_name", "ID;NAME\r\n100;L\x01üliti\r\n", nullptr, false,
     {"cell[2,2] in bad format", "field NIMI: the text holds the control character U+0001"},
     {"cell[2,2] in bad format", "field NIMI: the text holds the control character U+0001"}, {}},
    // TRUE and FALSE in a flag's column: refused, or read as 1 and 0.
    {"booleans_in_one_character_fields", "ID;INVERSION;NAME\r\n100;TRUE;x\r\n101;FALSE;y\r\n", nullptr, false,
     {"", ""}, {"", ""}, {{100, "Y"}, {101, "N"}}, "INVERSIOON"},
    {"date_and_time_cells", "ID;CHANGE_TIME\r\n100;2024-05-01 12:30:05\r\n101;2024-05-02\r\n", nullptr, false,
     {"", ""}, {"", ""}, {{100, "01.05.2024 12:30:05"}, {101, "02.05.2024"}}, "MUUTUSE_AEG"},
    // A header cell that names no field, and a blank one before a name:
    // the column's values were left out, a replaced table's field empty
    // in every object.
    {"header_typo", "ID;STATION;NIMl\r\n5;12;Lüliti\r\n6;12;Pinge\r\n", nullptr, true,
     {"cell[1,3] in bad format", "header cell C1 'NIMl' names no field of Objektid"},
     {"cell[1,3] in bad format", "header cell C1 'NIMl' names no field of Objektid"}, {}},
    {"header_in_another_letter_case_update", "ID;nimi\r\n100;Lüliti\r\n", nullptr, false,
     {"cell[1,2] in bad format", "header cell B1 'nimi' names no field of Objektid (the column is NIMI"},
     {"cell[1,2] in bad format", "header cell B1 'nimi' names no field of Objektid (the column is NIMI"}, {}},
    {"blank_header_cell", "ID;;NAME\r\n5;1;Lüliti\r\n", nullptr, true,
     {"cell[1,2] in bad format", "header cell B1 is blank, and C1 'NAME' follows it"},
     {"cell[1,2] in bad format", "header cell B1 is blank, and C1 'NAME' follows it"}, {}},
    // The objects below a blank row were left out of an update.
    {"blank_row_in_an_update", "ID;MIN_MAST_V\r\n100;1\r\n;\r\n101;2\r\n102;3\r\n", nullptr, false,
     {"cell[3,1] in bad format", "row 3: no id, 2 rows follow"},
     {"cell[3,1] in bad format", "row 3: no id, 2 rows follow"}, {}},
    {"objects_on_the_second_sheet_replace", nullptr, Objects_Second_Sheet, true,
     {"cell[2,1] in bad format", "the first sheet ('Notes') holds no object"},
     {"cell[2,1] in bad format", "the first sheet ('Notes') holds no object"}, {}},
    {"objects_on_the_second_sheet_update", nullptr, Objects_Second_Sheet, false,
     {"cell[2,1] in bad format", "holds no object"}, {"cell[2,1] in bad format", "holds no object"}, {}},
    {"header_only", "ID;NAME\r\n", nullptr, true, {"cell[2,1] in bad format", "holds no object"},
     {"cell[2,1] in bad format", "holds no object"}, {}},
    {"an_id_twice", "ID;NAME\r\n5;a\r\n6;b\r\n5;c\r\n7;d\r\n", nullptr, true,
     {"cell[4,1] in bad format", "rows 2 and 4 hold the same id 5"},
     {"cell[4,1] in bad format", "rows 2 and 4 hold the same id 5"}, {}},
    {"an_id_twice_update", "ID;NAME\r\n100;a\r\n100;b\r\n", nullptr, false,
     {"cell[3,1] in bad format", "rows 2 and 3 hold the same id 100"},
     {"cell[3,1] in bad format", "rows 2 and 3 hold the same id 100"}, {}},
    {"error_in_a_field", "ID;MIN_MAST_V\r\n5;1\r\n6;=1/0\r\n", nullptr, true,
     {"cell[3,2] in bad format", "the cell holds the error #DIV/0!"},
     {"cell[3,2] in bad format", "the cell holds the error #DIV/0!"}, {}},
    {"error_as_the_id", "ID;MIN_MAST_V\r\n5;1\r\n=NA();2\r\n", nullptr, true,
     {"cell[3,1] in bad format", "the cell holds the error #N/A"},
     {"cell[3,1] in bad format", "the cell holds the error #N/A"}, {}},
    // An .xlsx workbook carries what its formulas gave; an .xls one does
    // not, as far as its reader goes.
    {"formulas_in_a_field_and_the_id", "ID;MIN_MAST_V\r\n5;=2+3\r\n=A2+1;1.5\r\n", nullptr, true,
     {"", ""}, {"cell[2,2] in bad format", "the cell holds a formula whose value cannot be read"},
     {{5, "5"}, {6, "1.5"}}, "MIN_MAST_V", true},
    {"plain_objects", "ID;MIN_MAST_V\r\n5;-1.25\r\n6;2\r\n", nullptr, true, {"", ""}, {"", ""},
     {{5, "-1.25"}, {6, "2"}}, "MIN_MAST_V", true},
};

// The sheet a case hands LibreOffice: its CSV text, the header line
// completed when the workbook names every field, or its flat document.
std::string Hostile_Source(const HostileWorkbook& c) {
  std::string text = c.csv ? c.csv : c.fods;
  if (c.whole_header) {
    const size_t end = text.find("\r\n");
    std::vector<std::string> named;
    for (const auto& cells : testing_support::Office_Csv_Records(text.substr(0, end)))
      for (const std::string& name : cells) named.push_back(Translate_Name(name, TTranslate::To_Table));
    std::string header = text.substr(0, end);
    for (const std::string& field : testing_support::Column_Names(testing_support::Objektid_Columns))
      if (std::find(named.begin(), named.end(), field) == named.end())
        header += ";" + Translate_Name(field, TTranslate::To_English);
    text = header + text.substr(end);
  }
  return text;
}

class ObjectExcelOfficeHostile
    : public ObjectExcelOffice,
      public testing::WithParamInterface<std::tuple<HostileWorkbook, testing_support::OfficeWorkbook>> {
 public:
  // LibreOffice makes every case's workbook of each kind before the first
  // case runs, in one start for the CSV sheets and one for the flat
  // documents of each kind: a start per case and kind, one after the
  // other, took minutes of the machine's cores.
  static void SetUpTestSuite() {
    made_ = std::make_unique<TempDir>();
    std::string csv_sources;
    std::string fods_sources;
    for (const HostileWorkbook& c : Hostile_Workbooks) {
      const std::filesystem::path source = *made_ / (std::string(c.name) + (c.csv ? ".csv" : ".fods"));
      ASSERT_TRUE(platform::Write_File_Atomically(source, Hostile_Source(c))) << source;
      (c.csv ? csv_sources : fods_sources) += " '" + source.string() + "'";
    }
    // ';', '"', UTF-8, from line 1, English (US) numbers, dates and TRUE
    // or FALSE as a person typing them gets them, formulas evaluated.
    const std::string csv_filter = "--infilter='CSV:59,34,76,1,,1033,false,true,false,false,false,false,true' ";
    for (const testing_support::OfficeWorkbook& kind : testing_support::Office_Workbooks) {
      const std::string convert =
          "--convert-to '" + std::string(kind.filter) + "' --outdir '" + (*made_ / kind.name).string() + "'";
      if (!csv_sources.empty()) {
        EXPECT_TRUE(Soffice(*made_, csv_filter + convert + csv_sources)) << Office_Log();
      }
      if (!fods_sources.empty()) {
        EXPECT_TRUE(Soffice(*made_, convert + fods_sources)) << Office_Log();
      }
    }
  }
  static void TearDownTestSuite() { made_.reset(); }

 protected:
  static std::string Office_Log() { return made_->Read("office.log"); }
  // The workbooks LibreOffice made, in a folder for each kind.
  inline static std::unique_ptr<TempDir> made_;
};

TEST_P(ObjectExcelOfficeHostile, IsRefusedLeavingTheTableOrStoresEveryRow) {
  const auto& [c, kind] = GetParam();
  ASSERT_TRUE(made_) << "the suite made no folder for the workbooks";
  const std::string extension = kind.extension;
  const std::filesystem::path made = *made_ / kind.name / (std::string(c.name) + "." + extension);
  ASSERT_TRUE(std::filesystem::exists(made)) << "LibreOffice made no " << made << "\n" << Office_Log();

  const std::string before = platform::Read_File(dir / "Objektid.DB").value_or("");
  const ParadoxTable original = *table;
  std::string message;
  TExcelDB db(*table, '.');
  const TExcelDB::TResult result = db.Import_Table(made, c.replace, {}, &message);
  const auto& [first_line, reason] = extension == "xls" ? c.xls : c.xlsx;
  if (*first_line) {
    EXPECT_EQ(result, TExcelDB::TResult::Failed);
    EXPECT_EQ(message.substr(0, message.find('\n')), first_line) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_TRUE(platform::Read_File(dir / "Objektid.DB").value_or("") == before) << "the table file changed";
    ASSERT_EQ(table->Row_Count(), original.Row_Count());
    for (int r = 0; r < original.Row_Count(); ++r) EXPECT_TRUE(table->Record(r) == original.Record(r)) << "row " << r;
    return;
  }
  ASSERT_EQ(result, TExcelDB::TResult::Done) << message;
  if (c.replace) {
    ASSERT_EQ(table->Row_Count(), static_cast<int>(c.stored.size()));
  }
  const auto reread = ParadoxTable::Open(dir.path(), "Objektid", &message);
  ASSERT_TRUE(reread) << message;
  const int field = reread->Column(c.stored_field);
  ASSERT_GE(field, 0) << c.stored_field;
  for (const auto& [id, text] : c.stored) {
    const int row = reread->Find_Key(id);
    ASSERT_GE(row, 0) << id;
    EXPECT_EQ(Field_As_Text(*reread, row, field, '.'), text) << id;
  }
}

// LibreOffice encrypts an .xls workbook on request of its API (an .xlsx
// one it writes plain that way).
TEST_F(ObjectExcelOffice, AnXlsWorkbookProtectedByAPasswordIsRefusedAsSuch) {
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "theirs.csv", std::string_view("ID;NAME\r\n5;a\r\n")));
  ASSERT_TRUE(Soffice(dir, "--infilter='CSV:59,34,76,1' --convert-to 'xls:MS Excel 97' --outdir '" +
                               (dir / "office").string() + "' '" + (dir / "theirs.csv").string() + "'"))
      << dir.Read("office.log");
  ASSERT_TRUE(testing_support::Soffice_Save_With_Password(dir, dir / "office" / "theirs.xls", dir / "locked.xls",
                                                          "MS Excel 97", "salajane"))
      << dir.Read("office.log");
  const std::string before = platform::Read_File(dir / "Objektid.DB").value_or("");
  std::string message;
  TExcelDB db(*table, '.');
  EXPECT_EQ(db.Import_Table(dir / "locked.xls", true, {}, &message), TExcelDB::TResult::Failed);
  EXPECT_EQ(message.substr(0, message.find('\n')), "Vale Faili nimi") << message;
  EXPECT_NE(message.find("locked.xls: the workbook is protected by a password"), std::string::npos) << message;
  EXPECT_TRUE(platform::Read_File(dir / "Objektid.DB").value_or("") == before) << "the table file changed";
  EXPECT_EQ(table->Row_Count(), static_cast<int>(Station.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, ObjectExcelOfficeHostile,
                         testing::Combine(testing::ValuesIn(Hostile_Workbooks),
                                          testing::ValuesIn(testing_support::Office_Workbooks)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace conc
