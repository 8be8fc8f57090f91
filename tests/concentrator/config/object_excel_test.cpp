// The object table exchanged with workbooks, on real tables made by
// make_config with the full object table layout.

#include "concentrator/config/object_excel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>

#include "concentrator/config/field_text.h"
#include "platform/file_io.h"
#include "platform/xlsx_reader.h"
#include "platform/xlsx_writer.h"
#include "tests/support/config_tables_fixture.h"
#include "tests/support/heap_ceiling.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_parts.h"

namespace conc {
namespace {

using platform::ParadoxTable;
using platform::TXlsxCell;
using testing_support::TempDir;
using Cells = std::vector<TXlsxCell>;
using Result = TExcelDB::TResult;

// The fixture's field list with one more field at its end: ELCOM_USE becomes field 53 of 54. The
// tests address fields by such numbers (8 is NIMI, 15 the field titled STATION, 26 KAITSE_TUUP),
// so a field inserted further up would shift them all.
const std::string Columns = std::string(testing_support::Objektid_Columns) + "; ELCOM_USE:alpha1";

// Every table of these tests gets its layout here. The first column is the key, which is what lets
// the tests find an object by its id with Find_Key and expect the rows in id order.
std::string Objektid_Section(const std::vector<testing_support::Row>& rows) {
  return testing_support::Table_Section("Objektid key 1", Columns, rows);
}

// A header row naming `first` (English or table names) and after them
// every other field of the table by its English name: a workbook that
// replaces the table names them all.
Cells Whole_Header(const std::vector<std::string>& first) {
  // Names in `first` keep their order and spelling, so a test decides which columns come first.
  // The rest follow in table order: {"ID", "NAME"} gives ID in A, NAME in B and 52 more titles, 54
  // in all.
  Cells header;
  std::vector<std::string> named;
  for (const std::string& name : first) {
    header.push_back(TXlsxCell::Of_Text(name));
    // Collected as table names whatever language they were given in, because the loop below
    // compares against the table's own names. Otherwise "NAME" would not be recognised as NIMI and
    // the header would hold that field twice, which the import refuses.
    named.push_back(Translate_Name(name, TTranslate::To_Table));
  }
  for (const std::string& field : testing_support::Column_Names(Columns))
    if (std::find(named.begin(), named.end(), field) == named.end())
      header.push_back(TXlsxCell::Of_Text(Translate_Name(field, TTranslate::To_English)));
  return header;
}

// Four objects in ascending id order, so row r of the table is also the r-th entry here. Names
// such as "=E01" look like formulas and "<d> & e" like markup; the numbers run to six decimals.
// Object 102 has an id and nothing else, so its other fields are null. Several tests count on
// these ids and on there being four.
const std::vector<testing_support::Row> Station = {
    {{"MOOTMISE_ID", "100"}, {"TUUP", "AI"}, {"NIMI", "Pinge Šahti"}, {"MIN_MAST_V", "-12.5"},
     {"MUUTUSE_AEG", "2024-05-01 12:00:05"}, {"ALAJAAMA_ID", "12"}, {"KAITSE_TUUP", "=E01"}, {"ELCOM_USE", "y"}},
    {{"MOOTMISE_ID", "101"}, {"TUUP", "BI"}, {"NIMI", "=E01-Q1 Sündmused"}, {"MAX_MAST_V", "0.000001"},
     {"NULLIMISE_AEG", "2024-05-02 00:00:00"}, {"INVERSIOON", "J"}},
    {{"MOOTMISE_ID", "102"}},
    {{"MOOTMISE_ID", "250"}, {"NIMI", "a,b \"c\" <d> & e"}, {"VAARTUS", "123456789.123456"}, {"GRUPI_ID", "-7"}},
};

class ObjectExcel : public ::testing::Test {
 protected:
  // Writes the table files into the test's folder and opens the result. A loop that calls this
  // again gets the four starting objects back in the same folder, so one pass does not see what
  // the pass before it stored. EXPECT stands here because the fatal ASSERT macros work in void
  // functions alone.
  ParadoxTable Make(const std::vector<testing_support::Row>& rows) {
    std::string error;
    EXPECT_TRUE(tools::Write_Configuration(Objektid_Section(rows), dir.path(), &error)) << error;
    auto table = ParadoxTable::Open(dir.path(), "Objektid", &error);
    EXPECT_TRUE(table) << error;
    return std::move(*table);
  }
  // The table file as it lies on disk, read afresh at each call. Comparing two of these shows
  // whether an import wrote anything, which the table object in memory cannot tell. A file that
  // cannot be read gives an empty string.
  std::string Db_Bytes() { return platform::Read_File(dir / "Objektid.DB").value_or(""); }
  // Entry i of `rows` becomes row i + 1 of the sheet, and an empty entry becomes a blank row; the
  // cell numbers in the expected messages follow from that. The sheet's name, "Sheet1", turns up
  // in the message for a sheet without objects. A failed ASSERT here leaves this helper but not
  // the test that called it.
  void Write_Workbook(const std::vector<Cells>& rows, const char* name = "in.xlsx") {
    std::string error;
    auto writer = platform::TXlsxWriter::Create(dir / name, "Sheet1", &error);
    ASSERT_TRUE(writer) << error;
    for (const Cells& r : rows) ASSERT_TRUE(writer->Write_Row(r, &error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
  }
  TempDir dir;
};

// The titles are part of the workbook format: the import matches header cells by their exact text,
// so a changed spelling would make workbooks already exported unreadable.
TEST(ObjectExcelDictionary, TranslatesTheExactNamesBothWays) {
  const auto& dictionary = Fill_Dictionary();
  // As many entries as the table has fields, ELCOM_USE included. A field added to the table needs
  // its entry here as well.
  EXPECT_EQ(dictionary.size(), 54u);
  struct Case {
    const char* table;
    const char* english;
  };
  // Pairs whose English title cannot be worked out from the table name, taken as they stand
  // (GROUP_IP, SHIEL_KONTR, the apostrophe and full stop in the transformer's title), and two
  // names that are the same in both languages.
  const Case cases[] = {{"MOOTMISE_ID", "ID"},
                        {"KAITSE_TUUP", "PROTECTION TYPE"},
                        {"VOOLUTRAFO_NIMIVOOL", "TRANSFORMER'S NOM. CURRENT"},
                        {"GRUPI_ID", "GROUP_IP"},
                        {"KILBI_KONTR", "SHIEL_KONTR"},
                        {"INVERSIOON", "INVERSION"},
                        {"103_INF_NR", "103_INF_NR"},
                        {"ELCOM_USE", "ELCOM_USE"},
                        {"KVALITEET", "QUALITY"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Translate_Name(c.table, TTranslate::To_English), c.english);
    EXPECT_EQ(Translate_Name(c.english, TTranslate::To_Table), c.table);
  }
  // Cells that are no English title pass through unchanged: the blank one, "NIMI", which is a
  // table name already, and "nimi", since letter case counts. The import can therefore take a
  // header that mixes both kinds of name.
  std::vector<std::string> header = {"ID", "NAME", "", "TYPE", "NIMI", "nimi"};
  Translate_Header_Row(header, TTranslate::To_Table);
  EXPECT_EQ(header, (std::vector<std::string>{"MOOTMISE_ID", "NIMI", "", "TUUP", "NIMI", "nimi"}));
}

// The round trip: export, compare the sheet's cells, damage the table, import, compare whole
// records. Object 102 gets a name with blanks at both ends, a line break and the literal text
// _x0041_, which a workbook reader would turn into "A" unless the writer escapes it.
TEST_F(ObjectExcel, ExportThenImportGivesTheTableBackNullsAndTextsIncluded) {
  ParadoxTable table = Make(Station);
  std::string error;
  // Texts a spreadsheet would split, evaluate or trim.
  ASSERT_TRUE(table.Set_Text(2, 8, " a;b\r\nc _x0041_ "));
  ASSERT_TRUE(table.Save(&error)) << error;
  // Taken after the odd name is set and saved, so that name belongs to what the import must
  // restore. The edits further down are made to `table` and have to leave this one alone.
  const ParadoxTable original = table;
  std::string message;
  std::vector<std::pair<int, int>> steps;
  TExcelDB export_db(table, ',');
  ASSERT_EQ(export_db.Export_Table(dir / "objects.xlsx", [&](int p, int m) { steps.emplace_back(p, m); }, &message),
            Result::Done)
      << message;
  // The last step the export reports is 4 of 4: it counts the objects and leaves the header row
  // out.
  EXPECT_EQ(steps.back(), std::make_pair(4, 4));

  // The header row carries the English names, the typed cells the values.
  auto reader = platform::TXlsxReader::Open_File(dir / "objects.xlsx", &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->Sheet_Name(), "Objektid");
  // Next_Row fills in both the row number and the cells, so the first call yields the header row
  // and the second object 100.
  int row = 0;
  Cells cells;
  ASSERT_TRUE(reader->Next_Row(row, cells));
  ASSERT_EQ(cells.size(), 54u);
  EXPECT_EQ(cells[0], TXlsxCell::Of_Text("ID"));
  EXPECT_EQ(cells[26], TXlsxCell::Of_Text("PROTECTION TYPE"));
  EXPECT_EQ(cells[53], TXlsxCell::Of_Text("ELCOM_USE"));
  ASSERT_TRUE(reader->Next_Row(row, cells));
  EXPECT_EQ(cells[0], TXlsxCell::Of_Number(100));
  EXPECT_EQ(cells[8], TXlsxCell::Of_Text("Pinge Šahti"));
  // Only the kind is compared for the date. A date written as text would look much the same in a
  // spreadsheet but fail here.
  EXPECT_EQ(cells[12].kind, platform::TXlsxKind::Date_Time);
  EXPECT_EQ(cells[26], TXlsxCell::Of_Text("=E01"));
  // A null field goes out as an empty cell, not as an empty text or a zero; that is how the import
  // can give the null back.
  EXPECT_EQ(cells[11].kind, platform::TXlsxKind::Empty);

  // Every object changed and one dropped: the import restores them all.
  for (int r = 0; r < table.Row_Count(); ++r) ASSERT_TRUE(table.Set_Text(r, 8, "changed"));
  // Row 2 is object 102. With it gone the import has to do both of its jobs: update the three
  // objects that are left and add the fourth again.
  table.Delete(2);
  // Saved so that the file on disk is damaged too; the reread below would otherwise find the old
  // records even if the import had stored nothing.
  ASSERT_TRUE(table.Save(&error)) << error;
  TExcelDB import_db(table, ',');
  ASSERT_EQ(import_db.Import_Table(dir / "objects.xlsx", false, {}, &message), Result::Done) << message;
  const auto reread = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(reread) << error;
  // Both the table object the import worked on and the one read back from disk must match. The
  // cast gives the two pointers one type, without which the braced list has no type to deduce.
  for (const ParadoxTable* t : {static_cast<const ParadoxTable*>(&table), &*reread}) {
    ASSERT_EQ(t->Row_Count(), original.Row_Count());
    // Whole records are compared rather than the fields' texts, so a null that came back as an
    // empty text would show.
    for (int r = 0; r < original.Row_Count(); ++r) EXPECT_EQ(t->Record(r), original.Record(r)) << "row " << r;
  }
}

TEST_F(ObjectExcel, ImportMapsTheHeaderAndUpdatesOnlyMappedFieldsUpToTheFirstBlankId) {
  // Adding to the table (replace is false): object 100 is updated, 300 is made from an id that is
  // a text, and the blank row 4 ends the objects. "Total" in row 5 is no id, so the rows below the
  // blank one do not make the import refuse the workbook.
  ParadoxTable table = Make(Station);
  const ParadoxTable original = table;
  // English and table names; a second id column is left aside; notes
  // below a blank row are no objects.
  Write_Workbook({
      {TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME"), TXlsxCell::Of_Text("TUUP"), TXlsxCell::Of_Text("ID")},
      {TXlsxCell::Of_Number(100), TXlsxCell::Of_Text("Uus nimi"), TXlsxCell::Of_Text("AO"),
       TXlsxCell::Of_Number(999)},
      {TXlsxCell::Of_Text("300"), TXlsxCell::Of_Text("Uus objekt"), {}},
      {},
      {TXlsxCell::Of_Text("Total"), TXlsxCell::Of_Number(2)},
  });
  std::string message;
  TExcelDB db(table, ',');
  ASSERT_EQ(db.Import_Table(dir / "in.xlsx", false, {}, &message), Result::Done) << message;
  // The four objects of Station and the new 300; 101, 102 and 250 stay although the sheet does not
  // mention them.
  ASSERT_EQ(table.Row_Count(), 5);
  const int updated = table.Find_Key(100);
  EXPECT_EQ(table.Text(updated, 8), "Uus nimi");
  EXPECT_EQ(table.Text(updated, 1), "AO");
  // Fields the sheet does not name keep their values.
  for (int f : {3, 9, 12, 15, 26, 53})
    EXPECT_EQ(Field_As_Text(table, updated, f, ','), Field_As_Text(original, original.Find_Key(100), f, ','));
  const int added = table.Find_Key(300);
  ASSERT_GE(added, 0);
  EXPECT_EQ(table.Text(added, 8), "Uus objekt");
  // The row of object 300 has an empty cell under TUUP, which leaves the field null in the new
  // object.
  EXPECT_TRUE(table.Is_Null(added, 1));
  // The 999 under the second ID title must not become an object or change the id of 100. For other
  // fields a title given twice is refused, as the cases of ObjectExcelRefuses show.
  EXPECT_EQ(table.Find_Key(999), -1);
}

// Column A is the id whatever its title, a blank one too; blank header
// cells after the last name hold no column, whatever the rows hold there.
TEST_F(ObjectExcel, TheIdColumnNeedsNoTitleAndBlankCellsMayEndTheHeader) {
  // Run both ways, because replacing also demands a title for every field, and an untitled column
  // A must still count as the one for the id.
  for (const bool replace : {true, false}) {
    ParadoxTable table = Make(Station);
    Cells header = Whole_Header({"ID", "NAME", "STATION"});
    // A1 loses its title. The two cells added at the end are the two kinds of blank a sheet can
    // hold, one with no value and one with an empty text.
    header[0] = {};
    header.push_back({});
    header.push_back(TXlsxCell::Of_Text(""));
    // As wide as the header, 56 cells. The last of them, "a note", stands under a blank title to
    // the right of the 54 named columns and must be passed over without an error.
    Cells object(header.size());
    object[0] = TXlsxCell::Of_Number(100);
    object[1] = TXlsxCell::Of_Text("Lüliti");
    object[2] = TXlsxCell::Of_Number(4);
    object.back() = TXlsxCell::Of_Text("a note");
    Write_Workbook({header, object});
    std::string message;
    TExcelDB db(table, ',');
    ASSERT_EQ(db.Import_Table(dir / "in.xlsx", replace, {}, &message), Result::Done) << message;
    const int row = table.Find_Key(100);
    ASSERT_GE(row, 0);
    EXPECT_EQ(table.Text(row, 8), "Lüliti") << replace;
    EXPECT_EQ(table.Integer(row, 15), 4) << replace;
  }
}

TEST_F(ObjectExcel, ReplaceKeepsOnlyTheWorkbooksObjects) {
  ParadoxTable table = Make(Station);
  Write_Workbook({Whole_Header({"ID", "NAME"}),
                  {TXlsxCell::Of_Number(101), TXlsxCell::Of_Text("üks")},
                  {TXlsxCell::Of_Number(7), TXlsxCell::Of_Text("kaks")}});
  std::string message;
  TExcelDB db(table, ',');
  ASSERT_EQ(db.Import_Table(dir / "in.xlsx", true, {}, &message), Result::Done) << message;
  ASSERT_EQ(table.Row_Count(), 2);
  // The sheet lists 101 before 7, but the table keeps its rows in key order, so 7 comes first.
  EXPECT_EQ(table.Integer(0, 0), 7);
  EXPECT_EQ(table.Integer(1, 0), 101);
  // Appended, not updated: the old record's other fields are gone.
  EXPECT_TRUE(table.Is_Null(1, 1));
  EXPECT_EQ(table.Text(1, 8), "üks");
}

// One workbook the import must refuse. The test takes `raw` if it is set, else `rows`, and with
// both empty it writes a file that is no workbook at all.
struct BadImport {
  const char* name;
  std::vector<Cells> rows;  // written by our writer unless `raw` is set
  std::string raw;          // a sheet's <sheetData> of another writer
  // The first line of the message, compared in full. Cells are named as cell[row,column], both
  // counted from 1 and the header being row 1, so cell[2,4] is the first object's CHANGE_TIME
  // under `Header`.
  const char* message;
  const char* reason = nullptr;  // the second line, when given
  std::string merged = {};       // the <mergeCell> elements that follow `raw`'s rows
};

// The sheet `raw` of another writer, with the merged ranges `merged` after
// its rows, where the workbook keeps them.
std::vector<uint8_t> Workbook_Of(const std::string& raw, const std::string& merged = {}) {
  // The workbook's one shared string, number 0, is "ID". In the raw rows a cell with t="s" and the
  // value 0 is therefore the ID title, and the value 9 in unreadable_cell points at a string that
  // does not exist.
  auto parts = testing_support::Workbook_Parts(raw, {"<t>ID</t>"});
  if (!merged.empty()) {
    std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    // 12 is the length of "</sheetData>". The merged ranges have to come directly after that
    // element, which also means the import meets them once all the rows have gone by.
    sheet.insert(sheet.find("</sheetData>") + 12, "<mergeCells>" + merged + "</mergeCells>");
  }
  return testing_support::Zip_Parts(parts);
}

// Each refused replacing the table and adding to it.
class ObjectExcelRefuses : public ObjectExcel, public testing::WithParamInterface<std::tuple<BadImport, bool>> {};

TEST_P(ObjectExcelRefuses, ABadCellOrWorkbookStoresNothing) {
  ParadoxTable table = Make(Station);
  // Read after Make and before the import, so any byte the import writes shows in the comparison
  // at the end.
  const std::string before = Db_Bytes();
  const auto& [c, replace] = GetParam();
  if (!c.raw.empty()) {
    ASSERT_TRUE(platform::Write_File_Atomically(dir / "in.xlsx", Workbook_Of(c.raw, c.merged)));
  } else if (!c.rows.empty()) {
    Write_Workbook(c.rows);
  } else {
    // Begins with the four bytes of a zip entry, so a look at the file's start is not enough to
    // refuse it; it fails when the archive is opened.
    dir.Write("in.xlsx", "PK\x03\x04 not a zip at all");
  }
  std::string message;
  TExcelDB db(table, ',');
  EXPECT_EQ(db.Import_Table(dir / "in.xlsx", replace, {}, &message), Result::Failed);
  EXPECT_EQ(message.substr(0, message.find('\n')), c.message) << message;
  // Cases without a `reason` must still give one after the first line; its wording is then left
  // open.
  EXPECT_NE(message.find('\n'), std::string::npos) << "the reason follows: " << message;
  if (c.reason) {
    EXPECT_EQ(message.substr(message.find('\n') + 1), c.reason);
  }
  EXPECT_EQ(Db_Bytes(), before);
  // The table object must be unchanged as well: an import that had emptied it before it met the
  // bad cell would leave the file alone and still fail here.
  EXPECT_EQ(table.Row_Count(), static_cast<int>(Station.size()));
}

// Puts the fields the cases fill into columns A to E: id, text, number, date and a field of one
// character. The remaining titles follow, so a replacing import has no missing column to complain
// about.
const Cells Header = Whole_Header({"ID", "NAME", "STATION", "CHANGE_TIME", "ALARM"});

// For the blank title: B1 is empty and NAME stands in C1, so the fault is reported at cell[1,2].
const Cells Blank_B1 = {TXlsxCell::Of_Text("ID"), {}, TXlsxCell::Of_Text("NAME")};

// Objects 101 and 102 of a sheet with the columns ID and NAME, as a
// spreadsheet saves them with B2:B3 merged: B3 written as a styled blank.
const std::string Merged_Rows =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>NAME</t></is></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>101</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>Lüliti</t></is></c></row>"
    "<row r=\"3\"><c r=\"A3\"><v>102</v></c><c r=\"B3\" s=\"1\"/></row>";
// A row that is correct in itself, for the cases whose fault lies in the header.
const Cells Object_5 = {TXlsxCell::Of_Number(5), TXlsxCell::Of_Text("a")};

// Bool() runs every case twice, adding and replacing, with the same message expected. Many headers
// here name just ID and NAME, yet the replacing run must still report the bad cell. A fault in the
// cells or rows is therefore reported ahead of the fields the header leaves out; checking the
// header for completeness first would change these messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectExcelRefuses,
    testing::Combine(testing::Values(
        // One field named twice, or by its English and its table name: the
        // right-hand column's values replaced the left one's.
        BadImport{"field_named_twice",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME"), TXlsxCell::Of_Text("STATION"),
                    TXlsxCell::Of_Text("NAME")},
                   {TXlsxCell::Of_Number(5), TXlsxCell::Of_Text("a"), TXlsxCell::Of_Number(1), TXlsxCell::Of_Text("b")}},
                  {}, "cell[1,4] in bad format",
                  "header cells B1 'NAME' and D1 'NAME' both name the field NIMI: one column's values would be lost"},
        BadImport{"english_and_table_name_of_one_field",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME"), TXlsxCell::Of_Text("NIMI")},
                   {TXlsxCell::Of_Number(5), TXlsxCell::Of_Text("a"), TXlsxCell::Of_Text("b")}},
                  {}, "cell[1,3] in bad format",
                  "header cells B1 'NAME' and C1 'NIMI' both name the field NIMI: one column's values would be lost"},
        // A NUL written as _x0000_ cut the name where it stood.
        BadImport{"nul_in_a_text", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>NAME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"inlineStr\"><is><t>Lüli_x0000_ti</t></is></c></row>",
                  "cell[2,2] in bad format",
                  "field NIMI: the text holds the control character U+0000, which is no character of a table's text"},
        BadImport{"control_character_in_a_header_cell", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>NA_x0001_ME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c></row>",
                  "cell[1,2] in bad format",
                  "header cell B1: the text holds the control character U+0001, which is no character of a table's "
                  "text"},
        BadImport{"iso_date_that_does_not_exist", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>CHANGE_TIME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"d\"><v>2024-02-30T10:00:00</v></c></row>",
                  "cell[2,2] in bad format", "cell B2: '2024-02-30T10:00:00' is no ISO 8601 date or time"},
        // A sign before a time part: the hour -1 once moved the date seven
        // years on.
        BadImport{"negative_hour_in_an_iso_date", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>CHANGE_TIME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"d\"><v>2024-05-01T-1:00</v></c></row>",
                  "cell[2,2] in bad format", "cell B2: '2024-05-01T-1:00' is no ISO 8601 date or time"},
        // A time in UTC was stored as local time, hours off; one with an
        // offset was refused as no date at all.
        BadImport{"iso_date_in_utc", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>CHANGE_TIME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"d\"><v>2024-05-01T10:00:00Z</v></c></row>",
                  "cell[2,2] in bad format",
                  "cell B2: '2024-05-01T10:00:00Z' is refused: the time carries a zone (Z, UTC), where the tables keep "
                  "local time: write the local time without a zone"},
        BadImport{"iso_date_with_an_offset", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>CHANGE_TIME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"d\"><v>2024-05-01T10:00:00+02:00</v></c></row>",
                  "cell[2,2] in bad format",
                  "cell B2: '2024-05-01T10:00:00+02:00' is refused: the time carries a zone (+02:00), where the tables "
                  "keep local time: write the local time without a zone"},
        BadImport{"negative_second_in_an_iso_date", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>CHANGE_TIME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"d\"><v>2024-05-01T10:00:-5</v></c></row>",
                  "cell[2,2] in bad format", "cell B2: '2024-05-01T10:00:-5' is no ISO 8601 date or time"},
        // A header cell that names no field: its column would be passed
        // over, every object's field left as it was or (replacing) empty.
        BadImport{"header_typo",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("STATION"), TXlsxCell::Of_Text("NIMl")},
                   {TXlsxCell::Of_Number(5), TXlsxCell::Of_Number(12), TXlsxCell::Of_Text("Lüliti")}},
                  {}, "cell[1,3] in bad format", "header cell C1 'NIMl' names no field of Objektid"},
        BadImport{"header_in_another_letter_case",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("nimi")}, Object_5},
                  {}, "cell[1,2] in bad format",
                  "header cell B1 'nimi' names no field of Objektid (the column is NIMI: letter case counts)"},
        BadImport{"english_header_in_another_letter_case",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("Name")}, Object_5},
                  {}, "cell[1,2] in bad format",
                  "header cell B1 'Name' names no field of Objektid (the column is NAME: letter case counts)"},
        // Blanks around a name show in no cell.
        BadImport{"header_with_spaces_around_a_name",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME ")}, Object_5},
                  {}, "cell[1,2] in bad format",
                  "header cell B1 'NAME ' names no field of Objektid (the column is NAME: spaces around the name)"},
        BadImport{"header_with_spaces_and_another_letter_case",
                  {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text(" nimi")}, Object_5},
                  {}, "cell[1,2] in bad format",
                  "header cell B1 ' nimi' names no field of Objektid (the column is NIMI: spaces around the name, and "
                  "letter case counts)"},
        BadImport{"blank_header_cell_before_a_name",
                  {Blank_B1, {TXlsxCell::Of_Number(5), {}, TXlsxCell::Of_Text("a")}}, {}, "cell[1,2] in bad format",
                  "header cell B1 is blank, and C1 'NAME' follows it: every column needs the name of its field"},
        BadImport{"blank_header_cell_of_another_writer", {},
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>NAME</t></is></c>"
                  "</row><row r=\"2\"><c r=\"A2\"><v>5</v></c><c r=\"C2\" t=\"inlineStr\"><is><t>a</t></is></c></row>",
                  "cell[1,2] in bad format",
                  "header cell B1 is blank, and C1 'NAME' follows it: every column needs the name of its field"},
        BadImport{"field_the_table_lacks", {{TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NO_SUCH")}, Object_5}, {},
                  "cell[1,2] in bad format", "header cell B1 'NO_SUCH' names no field of Objektid"},
        // Rows below a blank row, which the import adding to the table
        // used to leave out.
        BadImport{"blank_row_above_ids",
                  {Header, {TXlsxCell::Of_Number(5)}, {}, {TXlsxCell::Of_Number(6)}}, {}, "cell[3,1] in bad format",
                  "row 3: no id, 1 row follows"},
        BadImport{"id_not_a_number", {Header, {TXlsxCell::Of_Number(5)}, {TXlsxCell::Of_Text("x12")}}, {},
                  "cell[3,1] in bad format"},
        BadImport{"id_with_a_fraction", {Header, {TXlsxCell::Of_Number(5.5)}}, {}, "cell[2,1] in bad format"},
        BadImport{"text_in_a_number_field", {Header, {TXlsxCell::Of_Number(5), {}, TXlsxCell::Of_Text("kaks")}}, {},
                  "cell[2,3] in bad format"},
        BadImport{"number_beyond_the_field", {Header, {TXlsxCell::Of_Number(5), {}, TXlsxCell::Of_Number(1e12)}}, {},
                  "cell[2,3] in bad format"},
        BadImport{"text_too_long", {Header, {TXlsxCell::Of_Number(5), TXlsxCell::Of_Text(std::string(65, 'x'))}}, {},
                  "cell[2,2] in bad format"},
        BadImport{"text_beyond_the_code_page", {Header, {TXlsxCell::Of_Number(5), TXlsxCell::Of_Text("Ω")}}, {},
                  "cell[2,2] in bad format"},
        BadImport{"not_a_date", {Header, {TXlsxCell::Of_Number(5), {}, {}, TXlsxCell::Of_Text("32.13.2024")}}, {},
                  "cell[2,4] in bad format"},
        BadImport{"two_characters_in_one", {Header, {TXlsxCell::Of_Number(5), {}, {}, {}, TXlsxCell::Of_Text("ab")}}, {},
                  "cell[2,5] in bad format"},
        BadImport{"error_cell", {}, "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>NAME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"e\"><v>#DIV/0!</v></c></row>", "cell[2,2] in bad format"},
        BadImport{"unreadable_cell", {}, "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c t=\"s\"><v>9</v></c></row>",
                  "cell[2,1] in bad format"},
        // A sorted or filtered sheet: a blank id above more objects.
        BadImport{"blank_id_above_ids",
                  {Header, {TXlsxCell::Of_Number(5)}, {{}, TXlsxCell::Of_Text("x")}, {TXlsxCell::Of_Number(6)},
                   {TXlsxCell::Of_Text("Total")}, {TXlsxCell::Of_Text("7")}},
                  {}, "cell[3,1] in bad format"},
        // An id the reader gives as blank (a formula of an old .xls) in a
        // row that holds an object's fields.
        BadImport{"fields_without_an_id",
                  {Header, {TXlsxCell::Of_Number(5)}, {{}, TXlsxCell::Of_Text("x")}},
                  {}, "cell[3,1] in bad format"},
        BadImport{"blank_id_above_an_id_without_its_value", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c><v>5</v></c></row>"
                  "<row r=\"4\"><c><f>A2+1</f></c></row>",
                  "cell[3,1] in bad format"},
        BadImport{"unwritten_row_above_ids", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c><v>5</v></c></row>"
                  "<row r=\"4\"><c><v>6</v></c></row>",
                  "cell[3,1] in bad format"},
        // Nothing the replaced table would lose or empty unseen.
        BadImport{"header_only", {Header}, {}, "cell[2,1] in bad format"},
        BadImport{"no_row_at_all", {Cells{}}, {}, "cell[2,1] in bad format"},
        BadImport{"notes_but_no_object", {Header, {}, {TXlsxCell::Of_Text("Total"), TXlsxCell::Of_Number(1)}}, {},
                  "cell[2,1] in bad format"},
        BadImport{"id_twice", {Header, {TXlsxCell::Of_Number(5)}, {TXlsxCell::Of_Number(6)}, {TXlsxCell::Of_Text("5")}},
                  {}, "cell[4,1] in bad format"},
        BadImport{"formula_without_its_value_in_a_field", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>NAME</t></is></c></row>"
                  "<row r=\"2\"><c><v>5</v></c><c t=\"str\"><f>A1</f></c></row>",
                  "cell[2,2] in bad format"},
        BadImport{"formula_without_its_value_as_the_id", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c><f>1+1</f></c></row>",
                  "cell[2,1] in bad format"},
        BadImport{"formula_without_its_value_in_the_header", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c><c><f>\"NAME\"</f></c></row><row r=\"2\"><c><v>5</v></c></row>",
                  "cell[1,2] in bad format"},
        BadImport{"error_as_the_id", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c t=\"e\"><v>#REF!</v></c></row>",
                  "cell[2,1] in bad format"},
        // A sheet's row past its last one is a fault of that row, not of
        // the file's name.
        BadImport{"row_beyond_the_last_row_of_a_sheet", {},
                  "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c><v>5</v></c></row>"
                  "<row r=\"1048577\"><c><v>6</v></c></row>",
                  "cell[1048577,1] in bad format",
                  "part xl/worksheets/sheet1.xml: row 1048577 lies beyond the last row of a sheet, 1048576"},
        // Merged cells show their first cell's text across the range, where
        // the workbook holds it in that cell alone: object 101's name was
        // stored blank.
        BadImport{"merged_name_cells", {}, Merged_Rows, "cell[2,2] in bad format",
                  "cells B2:B3 of the sheet 'Objects' are merged: the workbook holds their text in B2 alone, and the "
                  "other cells would be stored blank; unmerge them, fill every cell and import again",
                  "<mergeCell ref=\"B2:B3\"/>"},
        BadImport{"merged_ids", {}, Merged_Rows, "cell[2,1] in bad format", nullptr, "<mergeCell ref=\"A2:A3\"/>"},
        BadImport{"merged_header_cells", {}, Merged_Rows, "cell[1,2] in bad format", nullptr,
                  "<mergeCell ref=\"B1:C1\"/>"},
        // Reaching into the header's columns from the right of them.
        BadImport{"merged_range_reaching_into_the_header_columns", {}, Merged_Rows, "cell[3,2] in bad format",
                  nullptr, "<mergeCell ref=\"F9:F10\"/><mergeCell ref=\"B3:E3\"/>"},
        BadImport{"corrupt_zip", {}, {}, "Vale Faili nimi"},
        // The workbook opened; its sheet breaks off later. The file name was
        // right, and "Vale Faili nimi" said it was not.
        BadImport{"malformed_sheet", {}, "<row><c><v>1</v></c>", "Sheet cannot be read"},
        BadImport{"malformed_merged_range", {}, Merged_Rows, "Sheet cannot be read", nullptr,
                  "<mergeCell ref=\"B2:\"/>"}), testing::Bool()),
    [](const auto& info) {
      // The suffix keeps the two runs of a case apart, since test names within a suite must be
      // unique.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_replace" : "_add");
    });

// Merged cells the import does not read stand: right of the header's
// columns, and below the row that ends the objects.
TEST_F(ObjectExcel, MergedCellsOutsideWhatIsReadAreNoFault) {
  // The header has columns A and B, and the objects end at row 4, which is not written. C2:D3 lies
  // to the right of B and A5:B6 begins below row 4, so neither range can hide a value the import
  // would store. Move either by one column or row inwards and it becomes a case of
  // ObjectExcelRefuses.
  ParadoxTable table = Make(Station);
  const std::string notes =
      "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>Notes</t></is></c></row>";
  ASSERT_TRUE(platform::Write_File_Atomically(
      dir / "in.xlsx", Workbook_Of(Merged_Rows + notes, "<mergeCell ref=\"C2:D3\"/><mergeCell ref=\"A5:B6\"/>")));
  std::string message;
  TExcelDB db(table, ',');
  ASSERT_EQ(db.Import_Table(dir / "in.xlsx", false, {}, &message), Result::Done) << message;
  EXPECT_EQ(table.Text(table.Find_Key(101), table.Column("NIMI")), "Lüliti");
  // B3 is a blank cell with a style. Outside a merged range that is an ordinary empty cell, and
  // the name stays null.
  EXPECT_TRUE(table.Is_Null(table.Find_Key(102), table.Column("NIMI")));
}

// The cells another writer gives a date or a flag in: an ISO 8601 date
// cell (t="d"), and TRUE and FALSE (t="b"), which a one-character field
// takes as its flag letters and a text field as the words.
TEST_F(ObjectExcel, IsoDateAndBooleanCellsAreTaken) {
  // The raw cells carry no r="..." reference, so their place in the row decides the column: id,
  // CHANGE_TIME, RESET_TIME, INVERSION, ALARM, NAME.
  ParadoxTable table = Make(Station);
  const std::string header =
      "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>CHANGE_TIME</t></is></c>"
      "<c t=\"inlineStr\"><is><t>RESET_TIME</t></is></c><c t=\"inlineStr\"><is><t>INVERSION</t></is></c>"
      "<c t=\"inlineStr\"><is><t>ALARM</t></is></c><c t=\"inlineStr\"><is><t>NAME</t></is></c></row>";
  const std::string rows =
      "<row r=\"2\"><c><v>100</v></c><c t=\"d\"><v>2024-05-01T12:30:05</v></c><c t=\"d\"><v>2024-05-02</v></c>"
      "<c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c t=\"b\"><v>1</v></c></row>"
      "<row r=\"3\"><c><v>101</v></c><c t=\"d\"><v>2024-05-03T00:00:00.250</v></c><c t=\"d\"><v>12:00:00</v></c>"
      "<c t=\"b\"><v>0</v></c><c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c></row>";
  ASSERT_TRUE(platform::Write_File_Atomically(
      dir / "in.xlsx", testing_support::Zip_Parts(testing_support::Workbook_Parts(header + rows, {"<t>ID</t>"}))));
  std::string message;
  TExcelDB db(table, ',');
  ASSERT_EQ(db.Import_Table(dir / "in.xlsx", false, {}, &message), Result::Done) << message;
  struct Expected {
    int id;
    const char* change_time;
    const char* reset_time;
    const char* inversion;
    const char* alarm;
    const char* name;
  };
  // A date alone shows no time. The time 12:00:00 alone falls on 30.12.1899, the day with the
  // number 0 in a sheet's date count. The quarter second after midnight survives, and so the whole
  // time is shown. The same TRUE is "Y" in INVERSIOON and "True" in NIMI: the field decides, not
  // the cell.
  for (const Expected& e : {Expected{100, "01.05.2024 12:30:05", "02.05.2024", "Y", "N", "True"},
                            Expected{101, "03.05.2024 00:00:00.250", "30.12.1899 12:00:00", "N", "Y", "False"}}) {
    const int row = table.Find_Key(e.id);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Field_As_Text(table, row, table.Column("MUUTUSE_AEG"), '.'), e.change_time) << e.id;
    EXPECT_EQ(Field_As_Text(table, row, table.Column("NULLIMISE_AEG"), '.'), e.reset_time) << e.id;
    EXPECT_EQ(table.Text(row, table.Column("INVERSIOON")), e.inversion) << e.id;
    EXPECT_EQ(table.Text(row, table.Column("ALARM")), e.alarm) << e.id;
    EXPECT_EQ(table.Text(row, table.Column("NIMI")), e.name) << e.id;
  }
}

// A workbook that replaces the table names every field, or the replaced
// table would hold the fields it leaves out empty in every object; added
// to the table, the same workbook changes the fields it names.
TEST_F(ObjectExcel, ReplacingRefusesAHeaderWithoutEveryFieldAndAddingTakesIt) {
  Cells without_comment = Whole_Header({"ID", "NAME"});
  // COMMENT is the title of KOMMENTAAR; without it 53 of the 54 columns are left.
  without_comment.erase(std::find(without_comment.begin(), without_comment.end(), TXlsxCell::Of_Text("COMMENT")));
  struct Case {
    const char* name;
    Cells header;
    const char* message;
    const char* name_after_adding;  // of object 100
  };
  // The missing column is reported at the first free cell after the header: C = 2 after the single
  // title ID, C = 54 after 53 titles. The first message is given up to the third field, as the
  // list of 53 missing ones goes on.
  const Case cases[] = {
      {"id_only", {TXlsxCell::Of_Text("ID")},
       "cell[1,2] in bad format\nthe header row has no column for the fields TUUP, AT_KONTR, AT_OBJ,", "Pinge Šahti"},
      {"one_field_left_out", without_comment,
       "cell[1,54] in bad format\nthe header row has no column for the field KOMMENTAAR: the table replaced by the "
       "workbook would hold nothing there in any object; the table is left as it was (to clear a field, export the "
       "table, empty the field's column and import that; to change some fields of the objects, import without "
       "replacing the table)",
       "Uus nimi"},
  };
  for (const Case& c : cases) {
    ParadoxTable table = Make(Station);
    const std::string before = Db_Bytes();
    // One empty cell for each title, with the id and, if there is a second column, the new name
    // filled in. In the case id_only the row holds the id alone.
    Cells object(c.header.size());
    object[0] = TXlsxCell::Of_Number(100);
    if (object.size() > 1) object[1] = TXlsxCell::Of_Text("Uus nimi");
    Write_Workbook({c.header, object});
    std::string message;
    TExcelDB replacing(table, ',');
    EXPECT_EQ(replacing.Import_Table(dir / "in.xlsx", true, {}, &message), Result::Failed) << c.name;
    // Only as much of the message is compared as the case gives, so the list of missing fields may
    // go on after it.
    EXPECT_EQ(message.substr(0, std::string_view(c.message).size()), c.message) << c.name;
    EXPECT_EQ(Db_Bytes(), before) << c.name;
    EXPECT_EQ(table.Row_Count(), static_cast<int>(Station.size())) << c.name;
    // The same file and the same table object as in the refused import. That it now succeeds also
    // shows the refusal left the object usable.
    TExcelDB adding(table, ',');
    ASSERT_EQ(adding.Import_Table(dir / "in.xlsx", false, {}, &message), Result::Done) << c.name << ": " << message;
    EXPECT_EQ(table.Row_Count(), static_cast<int>(Station.size())) << c.name;
    // With ID as the one column, adding finds object 100 and changes nothing in it, so the old
    // name stands. With 53 columns the new name is stored.
    EXPECT_EQ(table.Text(table.Find_Key(100), 8), c.name_after_adding) << c.name;
  }
}

TEST_F(ObjectExcel, ReplaceNamesTheBlankIdAndHowManyObjectsFollowIt) {
  ParadoxTable table = Make(Station);
  // The blank id is in row 3; below it are 6 as a number and "7" as a text. Both can be ids, so
  // two rows are reported. Dropping them without a word would lose objects from a replaced table.
  Write_Workbook({Header, {TXlsxCell::Of_Number(5)}, {}, {TXlsxCell::Of_Number(6)}, {TXlsxCell::Of_Text("7")}});
  std::string message;
  TExcelDB db(table, ',');
  ASSERT_EQ(db.Import_Table(dir / "in.xlsx", true, {}, &message), Result::Failed);
  EXPECT_EQ(message, "cell[3,1] in bad format\nrow 3: no id, 2 rows follow");
}

TEST_F(ObjectExcel, BothWaysRefuseAnIdTwiceAndASheetWithoutObjectsNamingWhere) {
  struct Case {
    const char* name;
    std::vector<Cells> rows;
    const char* message;
  };
  // A repeated id is reported at its second place, here row 4, with both rows named in the reason.
  // When adding, the second row would otherwise overwrite what the first had just stored in object
  // 100.
  const Case cases[] = {
      {"id_twice",
       {Header, {TXlsxCell::Of_Number(100), TXlsxCell::Of_Text("a")}, {TXlsxCell::Of_Number(7)},
        {TXlsxCell::Of_Number(100), TXlsxCell::Of_Text("b")}},
       "cell[4,1] in bad format\nrows 2 and 4 hold the same id 100"},
      {"header_only", {Header},
       "cell[2,1] in bad format\nthe first sheet ('Sheet1') holds no object: column A of row 2, where the objects "
       "begin, has no id; the table is left as it was"},
  };
  for (const Case& c : cases)
    for (const bool replace : {false, true}) {
      // Made anew for each run, so both ways start from the same four objects.
      ParadoxTable table = Make(Station);
      const std::string before = Db_Bytes();
      Write_Workbook(c.rows);
      std::string message;
      TExcelDB db(table, ',');
      EXPECT_EQ(db.Import_Table(dir / "in.xlsx", replace, {}, &message), Result::Failed) << c.name;
      EXPECT_EQ(message, c.message) << c.name << " replace " << replace;
      EXPECT_EQ(Db_Bytes(), before) << c.name;
      EXPECT_EQ(table.Row_Count(), static_cast<int>(Station.size())) << c.name;
    }
}

TEST_F(ObjectExcel, ReplaceEndsAtABlankIdThatOnlyNotesFollow) {
  ParadoxTable table = Make(Station);
  // The counterpart of the refusal for rows that follow a blank id: "Total" cannot be an id, so
  // row 3 is taken as the end of the objects and the one above it is stored.
  Write_Workbook({Header, {TXlsxCell::Of_Number(5)}, {}, {TXlsxCell::Of_Text("Total"), TXlsxCell::Of_Number(1)}});
  std::string message;
  TExcelDB db(table, ',');
  ASSERT_EQ(db.Import_Table(dir / "in.xlsx", true, {}, &message), Result::Done) << message;
  ASSERT_EQ(table.Row_Count(), 1);
  EXPECT_EQ(table.Integer(0, 0), 5);
}

// The workbook read whole and the table file not written, as on a full
// disk (the file size limit of a child process stops the write part-way):
// the message says so, where it said "Can't establish database
// connection", and the table file stays as it was.
TEST_F(ObjectExcel, ATableThatCannotBeWrittenIsSaidNotSaved) {
  ParadoxTable table = Make(Station);
  const std::string before = Db_Bytes();
  Write_Workbook({Whole_Header({"ID", "NAME"}), {TXlsxCell::Of_Number(300), TXlsxCell::Of_Text("Uus")}});
  // The child sends its message through this pipe, as nothing it changes in its memory reaches the
  // parent.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The import runs in a child because a lowered hard limit cannot be raised again and would stop
  // the later tests of this process from writing their files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with an error instead, which is what the import has to
    // report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 512 bytes, too few for the table file. The limit concerns files, so the message can still go
    // through the pipe.
    const rlimit limit{512, 512};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string message;
    TExcelDB db(table, ',');
    const bool failed = db.Import_Table(dir / "in.xlsx", true, {}, &message) == Result::Failed;
    // The child uses no test macros, as their results would stay in its copy of the process; its
    // exit status tells the parent instead. It leaves by _exit so that the exit handlers and
    // buffers copied from the parent do not run a second time.
    const ssize_t written = ::write(pipe_fds[1], message.data(), message.size());
    ::_exit(failed && written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  // Reads until the pipe ends. That happens once no process holds the writing end, so the parent
  // has to close its own copy first or this loop would wait for ever.
  for (ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer); n > 0; n = ::read(pipe_fds[0], buffer, sizeof buffer))
    message.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Besides a clean exit this demands that the import returned Failed and the whole message was
  // sent.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << message;
  EXPECT_EQ(message.substr(0, message.find('\n')), "Table Objektid not saved") << message;
  // The system's text for the error EFBIG, so the real cause of the failed write has to reach the
  // message.
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  EXPECT_EQ(Db_Bytes(), before);
}

TEST_F(ObjectExcel, AMissingWorkbookOrSheetIsAWrongFileName) {
  ParadoxTable table = Make(Station);
  const std::string before = Db_Bytes();
  // The workbook still lists its sheet, but the part that holds it is taken out. This counts as a
  // wrong file, like one that does not exist, whereas a sheet that is there and breaks off gives
  // "Sheet cannot be read".
  auto parts = testing_support::Workbook_Parts("<row r=\"1\"/>");
  parts.erase("xl/worksheets/sheet1.xml");
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "nosheet.xlsx", testing_support::Zip_Parts(parts)));
  for (const char* name : {"missing.xlsx", "nosheet.xlsx"}) {
    std::string message;
    TExcelDB db(table, ',');
    EXPECT_EQ(db.Import_Table(dir / name, false, {}, &message), Result::Failed);
    EXPECT_EQ(message.substr(0, message.find('\n')), "Vale Faili nimi") << message;
  }
  EXPECT_EQ(Db_Bytes(), before);
}

TEST_F(ObjectExcel, CancelLeavesTheTableAndTheWorkbookAsTheyWere) {
  ParadoxTable table = Make(Station);
  const std::string before = Db_Bytes();
  std::string message;
  {
    TExcelDB db(table, ',');
    ASSERT_EQ(db.Export_Table(dir / "objects.xlsx", {}, &message), Result::Done) << message;
  }
  // The finished workbook, kept to show that the cancelled export further down does not replace it
  // with a partial one.
  const std::string workbook = dir.Read("objects.xlsx");
  // Stands in for the user: Excel_Cancel is a global that both directions look at while they run.
  // Setting it at the second step stops the work after it has begun and before it is complete.
  const auto cancel_at_second = [](int position, int) {
    if (position == 2) Excel_Cancel = 1;
  };
  TExcelDB importer(table, ',');
  EXPECT_EQ(importer.Import_Table(dir / "objects.xlsx", true, cancel_at_second, &message), Result::Cancelled);
  EXPECT_EQ(Db_Bytes(), before);
  EXPECT_EQ(table.Row_Count(), static_cast<int>(Station.size()));
  TExcelDB exporter(table, ',');
  // Without a change the export would produce the same cells as before, and the workbook staying
  // the same would prove little.
  ASSERT_EQ(table.Set_Text(0, 8, "other"), true);
  EXPECT_EQ(exporter.Export_Table(dir / "objects.xlsx", cancel_at_second, &message), Result::Cancelled);
  EXPECT_EQ(dir.Read("objects.xlsx"), workbook);
  // The partly written workbook has to be removed along with the cancelled export.
  EXPECT_FALSE(std::filesystem::exists(dir / "objects.xlsx.tmp"));
}

TEST_F(ObjectExcel, AWorkbookThatCannotBeWrittenIsAnErrorWithExcel) {
  ParadoxTable table = Make(Station);
  std::string message;
  TExcelDB db(table, ',');
  // The folder does not exist, so the workbook cannot be created.
  EXPECT_EQ(db.Export_Table(dir / "no-folder" / "objects.xlsx", {}, &message), Result::Failed);
  EXPECT_EQ(message.substr(0, message.find('\n')), "Error with excel") << message;
  EXPECT_NE(message.find("objects.xlsx"), std::string::npos) << message;
}

TEST_F(ObjectExcel, AHundredThousandObjectsGoOutAndComeBack) {
  std::vector<testing_support::Row> rows;
  rows.reserve(100000);
  // Ids rise from 1, so the rows are in key order from the start. Object 12345, for one, gets the
  // name "Alajaam 123 =Q45": a text with a formula sign in it, and a different one for almost
  // every object, which leaves little to share between cells.
  for (int i = 1; i <= 100000; ++i)
    rows.push_back({{"MOOTMISE_ID", std::to_string(i)},
                    {"TUUP", i % 2 ? "AI" : "BI"},
                    {"NIMI", "Alajaam " + std::to_string(i / 100) + " =Q" + std::to_string(i % 100)},
                    {"MIN_MAST_V", std::to_string(i) + ".25"},
                    {"MUUTUSE_AEG", "2024-05-01 12:00:00"},
                    {"ALAJAAMA_ID", std::to_string(i / 100)},
                    {"GLOBAALNE_ID", std::to_string(i + 1000000)}});
  ParadoxTable table = Make(rows);
  const ParadoxTable original = table;
  std::string message;
  TExcelDB out(table, ',');
  ASSERT_EQ(out.Export_Table(dir / "objects.xlsx", {}, &message), Result::Done) << message;
  int maximum = 0;
  TExcelDB in(table, ',');
  // Replacing works with our own export because its header names every field.
  ASSERT_EQ(in.Import_Table(dir / "objects.xlsx", true, [&](int, int m) { maximum = m; }, &message), Result::Done)
      << message;
  // One more than the 100,000 objects: the import counts the sheet's rows, the header among them.
  EXPECT_EQ(maximum, 100001);
  ASSERT_EQ(table.Row_Count(), original.Row_Count());
  // ASSERT stops at the first record that differs; EXPECT could print a hundred thousand failures.
  for (int r = 0; r < original.Row_Count(); ++r) ASSERT_EQ(table.Record(r), original.Record(r)) << "row " << r;
}

// A workbook of 1.25 MB whose sheet unpacks to 614 MB: 2,500 rows of
// 16,384 one-digit cells. Its sheet read whole into one tree took 8.9 GB
// before the import said Done. Read row by row, the import must hold at
// most 256 MB more than before it began: a heap ceiling in the sanitizer
// builds, an address space limit without (tests/support/heap_ceiling.h).
// A suite of its own: it takes a while, beside the others.
using ObjectExcelMemory = ObjectExcel;

TEST_F(ObjectExcelMemory, AWorkbookThatUnpacksToHundredsOfMegabytesIsImportedWithinAFixedCeiling) {
  ParadoxTable table = Make(Station);
  // Counts the header, so the objects have the ids 2 to 2500 and there are 2,499 of them.
  constexpr int Rows = 2500;
  // The number of columns a sheet can have at most. Inside this test the name hides the field list
  // `Columns`; Whole_Header still uses the list.
  constexpr int Columns = 16384;
  std::string cells;  // columns B on of every object's row
  // 16,383 cells of 15 bytes make 245,745 bytes a row, and 2,499 such rows about 614 MB. Being all
  // alike, they deflate to almost nothing.
  for (int c = 1; c < Columns; ++c) cells += "<c><v>1</v></c>";
  auto parts = testing_support::Workbook_Parts("");
  // Serves as the frame: what stands before the rows and after them is cut from it at `data`. The
  // part is then removed from `parts`, since it is added again from the generator below.
  const std::string sheet = parts["xl/worksheets/sheet1.xml"];
  parts.erase("xl/worksheets/sheet1.xml");
  const size_t data = sheet.find("<sheetData>") + std::string_view("<sheetData>").size();
  // The header names every field: the workbook replaces the table.
  std::string head = sheet.substr(0, data) + "<row r=\"1\">";
  // The titles stand in the cells as inline strings, with no entry in the shared strings. They
  // cover 54 of the 16,384 columns; the import has to pass over the rest of every row.
  for (const TXlsxCell& name : Whole_Header({"ID", "NAME"}))
    head += "<c t=\"inlineStr\"><is><t>" + name.text + "</t></is></c>";
  head += "</row>";
  // The row number doubles as the object's id, so ids are unique and ascending.
  const auto row_head = [](int r) {
    return "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c>";
  };
  // The length of the whole sheet is worked out in advance from the pieces the generator will hand
  // over: the head, the rows and what follows them. If one of the pieces changes, this sum has to
  // change with it.
  uint64_t size = head.size() + sheet.size() - data;
  for (int r = 2; r <= Rows; ++r) size += row_head(r).size() + cells.size() + std::string_view("</row>").size();
  // The sheet made a row at a time as libzip deflates it.
  int next_row = 2;
  std::string chunk = head;
  size_t taken = 0;
  // Called again and again with room for a limited number of bytes. One row is longer than such a
  // buffer may be, so `taken` remembers how far the current piece has been handed out, and the
  // next piece is made when it is used up. Just one row is in memory at a time.
  const auto generate = [&](char* into, size_t room) -> size_t {
    if (taken == chunk.size()) {
      // The rows run to 2500; at 2501 the end of the sheet is handed out, and at 2502 the zero
      // says that nothing is left.
      if (next_row > Rows + 1) return 0;
      chunk = next_row <= Rows ? row_head(next_row) + cells + "</row>" : sheet.substr(data);
      ++next_row;
      taken = 0;
    }
    const size_t n = std::min(room, chunk.size() - taken);
    chunk.copy(into, n, taken);
    taken += n;
    return n;
  };
  ASSERT_TRUE(testing_support::Zip_Parts_With_Generated_Part(dir / "big.xlsx", parts, "xl/worksheets/sheet1.xml",
                                                             size, generate));
  // Guards the test itself: if the sheet became smaller or the file larger, staying below the
  // ceiling would no longer show that the import reads row by row.
  EXPECT_GT(size, uint64_t{600'000'000});
  EXPECT_LT(std::filesystem::file_size(dir / "big.xlsx"), uintmax_t{1'500'000});

  size_t peak = 0;
  // The ceiling is 256 * 1,048,576 bytes. The workbook is built before this call, so its making
  // does not count towards it. The function returns an empty text on success, otherwise why the
  // import failed.
  const std::string outcome = testing_support::Run_Under_Heap_Ceiling(
      size_t{256} << 20,
      [&]() -> std::string {
        std::string message;
        TExcelDB db(table, ',');
        if (db.Import_Table(dir / "big.xlsx", true, {}, &message) != Result::Done) return "not imported: " + message;
        return {};
      },
      &peak);
  ASSERT_EQ(outcome, "");
  std::cout << "the import held at most " << peak / 1024 << " KiB of heap\n";
  std::string error;
  // Opened from the folder rather than taken from `table`, so the check rests on what the import
  // stored.
  const auto imported = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(imported) << error;
  ASSERT_EQ(imported->Row_Count(), Rows - 1);
  // The last object, 2500, shows that the sheet was read to its end. Column B is NAME, so the
  // number 1 there became the text "1".
  EXPECT_EQ(imported->Text(imported->Find_Key(Rows), 8), "1");
}

}  // namespace
}  // namespace conc
