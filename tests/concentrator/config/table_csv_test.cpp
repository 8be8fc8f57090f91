// The configuration tables written to and read from semicolon-separated
// files, on real tables made by make_config.

#include "concentrator/config/table_csv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "concentrator/config/field_text.h"
#include "tests/support/config_tables_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/make_config/config_description.h"

namespace conc {
namespace {

using platform::ParadoxTable;
using testing_support::TempDir;
using namespace std::string_view_literals;

// Binary mode keeps CR LF pairs and single bytes such as F5 as they are on disk, which the
// byte-for-byte comparisons depend on. A file that cannot be opened reads as an empty string, not
// as an error.
std::string Read_Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fixture object of its own, and so a folder of its own: Make puts the Paradox
// table there, and the tests put their CSV files beside it. The parameterized fixtures further
// down derive from this one to get the same folder and Make.
class TableCsv : public ::testing::Test {
 protected:
  // Writes the description's table into the test's folder and opens it from there, so a test
  // starts from a table that has been through the files. What comes back is an object of its own:
  // later Set_Text calls change it in memory, and the folder's files follow only on Save or an
  // import.
  ParadoxTable Make(std::string_view description) {
    std::string error;
    EXPECT_TRUE(tools::Write_Configuration(description, dir.path(), &error)) << error;
    // The description has to begin with "table " (6 characters), and the name runs from there to
    // the next space. For "table Kanal key 1" that space is at position 11, so 11 - 6 = 5
    // characters give "Kanal".
    const std::string name(description.substr(6, description.find(' ', 6) - 6));
    auto table = ParadoxTable::Open(dir.path(), name, &error);
    EXPECT_TRUE(table) << error;
    return std::move(*table);
  }
  // Declared in the fixture, so the folder outlives the tables and strings local to a test body.
  TempDir dir;
};

// The tests address fields by their place here: 0 KANAL, 1 PROTOKOLL, 2 PORT, 3 KOMMENTAAR. Rows
// count from 0, so row 0 is channel 1. Channel 2 lacks protocol and port, and channel 7 lacks its
// comment, which brings nulls in the middle and at the end of a record into the round trips.
// Changing a column or its length breaks cases that count on it, such as the 11 letters refused by
// alpha10.
constexpr std::string_view Small_Kanal =
    "table Kanal key 1\n"
    "KANAL:long; PROTOKOLL:alpha10; PORT:short; KOMMENTAAR:alpha20\n"
    "1; iec; 3; Jõgeva alajaam\n"
    "2; ; ; Pärnu\n"
    "7; modbus; 12;\n";

// The titles of the channel grid the files below are exported from.
const std::vector<TGridTitle> Kanal_Grid = {{"KANAL", "Kanal"}, {"PORT", "Port"}, {"KOMMENTAAR", "Märkus"}};

// Has a long, text, number and timestamp field, with one midnight time and one very small number,
// because both are written in a form of their own. Record 102 is nearly all null. ELCOM_USE holds
// y, N and Y for the Elcom export, and MAX_MAST_V is left out, which that test relies on.
constexpr std::string_view Small_Objektid =
    "table Objektid key 1\n"
    "MOOTMISE_ID:long; TUUP:alpha8; NIMI:alpha64; MIN_MAST_V:number; MUUTUSE_AEG:timestamp; "
    "ALAJAAMA_ID:long; GLOBAALNE_ID:long; INVERSIOON:alpha1; YT_OBJ:long; ELCOM_USE:alpha1\n"
    "100; AI; Pinge Šahti; -12.5; 2024-05-01 12:00:00; 12; 3401; ; 1000; y\n"
    "101; BI; Lüliti; 0.000001; 2024-05-02 00:00:00; 12; 3402; J; 1001; N\n"
    "102; BI; ; ; ; ; ; ; ; Y\n";

TEST_F(TableCsv, ExportWritesTheTableLayoutByteForByte) {
  const ParadoxTable kanal = Make(Small_Kanal);
  std::string error;
  // KANAL stands in the grid twice, and "Teine" must not reach the file. PROTOKOLL and PORT are in
  // no grid column, so their title cells stay empty: "Kanal;;;Märkus".
  ASSERT_TRUE(Export_Table_Csv(kanal, {{"KANAL", "Kanal"}, {"KOMMENTAAR", "Märkus"}, {"KANAL", "Teine"}},
                               dir / "kanal.csv", ',', &error))
      << error;
  // Code page 1252: õ is F5, ä is E4; an empty field is an empty cell; a
  // title is taken from the first grid column of its field.
  EXPECT_EQ(Read_Bytes(dir / "kanal.csv"),
            "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n"
            "Kanal;;;M\xE4rkus\r\n"
            "1;iec;3;J\xF5geva alajaam\r\n"
            "2;;;P\xE4rnu\r\n"
            "7;modbus;12;\r\n");
}

TEST_F(TableCsv, ExportWritesFloatsAndDatesAsTheGridsShowThem) {
  const ParadoxTable objects = Make(Small_Objektid);
  std::string error;
  ASSERT_TRUE(Export_Table_Csv(objects, {}, dir / "objektid.csv", ',', &error)) << error;
  EXPECT_EQ(Read_Bytes(dir / "objektid.csv"),
            "MOOTMISE_ID;TUUP;NIMI;MIN_MAST_V;MUUTUSE_AEG;ALAJAAMA_ID;GLOBAALNE_ID;INVERSIOON;YT_OBJ;ELCOM_USE\r\n"
            ";;;;;;;;;\r\n"
            "100;AI;Pinge \x8A" "ahti;-12,5;01.05.2024 12:00:00;12;3401;;1000;y\r\n"
            "101;BI;L\xFCliti;1E-6;02.05.2024;12;3402;J;1001;N\r\n"
            "102;BI;;;;;;;;Y\r\n");
}

// Every field of every row, nulls included.
void Expect_Same_Rows(const ParadoxTable& a, const ParadoxTable& b) {
  // The counts come first because the loop reads both tables by the row numbers of the first. A
  // fatal failure here leaves only this helper; the calling test runs on.
  ASSERT_EQ(a.Row_Count(), b.Row_Count());
  for (int r = 0; r < a.Row_Count(); ++r) EXPECT_EQ(a.Record(r), b.Record(r)) << "row " << r;
}

// Uses '.' as the decimal separator where the layout tests use ','. No separator is passed to the
// import, which has to cope with either.
TEST_F(TableCsv, ExportThenImportGivesTheTableBack) {
  const ParadoxTable original = Make(Small_Objektid);
  std::string error;
  ASSERT_TRUE(Export_Table_Csv(original, {{"MOOTMISE_ID", "Id"}}, dir / "o.csv", '.', &error)) << error;
  ParadoxTable table = original;
  // Makes the copy differ from the original in NIMI of record 100, so the comparison below can
  // hold only if the import put the old value back.
  ASSERT_TRUE(table.Set_Text(0, 2, "changed"));
  ASSERT_TRUE(Import_Table_Csv(table, {{"MOOTMISE_ID", "Id"}}, dir / "o.csv", &error)) << error;
  Expect_Same_Rows(table, original);
  // Opened afresh from the folder, so this compares the stored files and not the object the import
  // worked on.
  auto reread = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(reread) << error;
  Expect_Same_Rows(*reread, original);
}

// Milliseconds are written only where there are some: the export puts ".123" after the seconds
// here, while the whole-second times of the other tests end at the seconds.
TEST_F(TableCsv, DateTimesKeepTheirMillisecondsBothWays) {
  ParadoxTable original = Make(Small_Objektid);
  ASSERT_TRUE(original.Set_Date_Time(0, 4, platform::To_DateTime({.Year = 2024, .Month = 5, .Day = 1, .Hour = 12, .Second = 5, .Milliseconds = 123})));
  // Midnight and 7 ms is no bare date: the time part must be written, as 00:00:00.007, or the
  // milliseconds would be lost on the way back.
  ASSERT_TRUE(original.Set_Date_Time(1, 4, platform::To_DateTime({.Year = 2024, .Month = 5, .Day = 2, .Milliseconds = 7})));
  std::string error;
  ASSERT_TRUE(Export_Table_Csv(original, {}, dir / "o.csv", '.', &error)) << error;
  const std::string text = Read_Bytes(dir / "o.csv");
  // The ';' on both sides makes the search match the whole cell, so a further digit or a missing
  // one fails it.
  EXPECT_NE(text.find(";01.05.2024 12:00:05.123;"), std::string::npos) << text;
  EXPECT_NE(text.find(";02.05.2024 00:00:00.007;"), std::string::npos) << text;
  ParadoxTable table = original;
  ASSERT_TRUE(Import_Table_Csv(table, {}, dir / "o.csv", &error)) << error;
  Expect_Same_Rows(table, original);
}

// One text value and the exact bytes its cell takes in the file, the enclosing quotes included
// where the value needs them.
struct QuotedCase {
  const char* name;
  const char* value;  // UTF-8, as stored
  const char* cell;   // as written into the file
};

class TableCsvQuoting : public TableCsv, public ::testing::WithParamInterface<QuotedCase> {};

// The value goes through the export and comes back through the import. Its cell is checked in
// between, so quoting that only our own import understands would not pass.
TEST_P(TableCsvQuoting, ValueIsWrittenSoThatLaterCellsStayInPlaceAndComesBack) {
  ParadoxTable kanal = Make(Small_Kanal);
  ASSERT_TRUE(kanal.Set_Text(0, 3, GetParam().value));
  ASSERT_TRUE(kanal.Save());
  // Taken after the new value is set, since that value is what the import has to bring back.
  const ParadoxTable original = kanal;
  std::string error;
  ASSERT_TRUE(Export_Table_Csv(kanal, {}, dir / "k.csv", '.', &error)) << error;
  const std::string bytes = Read_Bytes(dir / "k.csv");
  // The text before and after pins the cell at both ends: it has to follow channel 1's port
  // directly and be followed by the line end and channel 2. A trimmed blank, an extra quote or a
  // shifted cell breaks the match.
  EXPECT_NE(bytes.find(std::string("\r\n1;iec;3;") + GetParam().cell + "\r\n2;"), std::string::npos) << bytes;
  // The file was written without a grid and is read with one. Its titles line is then all empty
  // cells, and the import has to pass over it without the title "Kanal" to know it by.
  ASSERT_TRUE(Import_Table_Csv(kanal, Kanal_Grid, dir / "k.csv", &error)) << error;
  Expect_Same_Rows(kanal, original);
}

// Only a separator, a quote or a line break brings quotes around the cell, and quotes inside it
// are doubled: say "hi" becomes "say ""hi""". A leading '=' and outer blanks go out as they are,
// so these cases also guard against quoting or trimming too much.
INSTANTIATE_TEST_SUITE_P(Cells, TableCsvQuoting,
                         ::testing::Values(QuotedCase{"separator", "a;b", "\"a;b\""},
                                           QuotedCase{"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           QuotedCase{"line_break", "one\r\ntwo", "\"one\r\ntwo\""},
                                           QuotedCase{"formula_like", "=E01-Q1", "=E01-Q1"},
                                           QuotedCase{"leading_blank", " x ", " x "}),
                         [](const auto& info) { return info.param.name; });

// Quotes say nothing about a cell's type: "5" and "4" in quotes still go into the number fields.
// The file also orders its columns otherwise than the table, so the checks below read by the
// table's field numbers. The one record replaces all three the table had.
TEST_F(TableCsv, ImportReadsCellsAsASpreadsheetQuotesThem) {
  ParadoxTable kanal = Make(Small_Kanal);
  const std::string file = "KANAL;KOMMENTAAR;PORT;PROTOKOLL\r\n\"5\";\"J\xF5geva\";\"4\";\"iec\"\r\n";
  dir.Write("k.csv", file);
  std::string error;
  ASSERT_TRUE(Import_Table_Csv(kanal, Kanal_Grid, dir / "k.csv", &error)) << error;
  ASSERT_EQ(kanal.Row_Count(), 1);
  EXPECT_EQ(kanal.Integer(0, 0), 5);
  EXPECT_EQ(kanal.Text(0, 3), "Jõgeva");
  EXPECT_EQ(kanal.Integer(0, 2), 4);
  EXPECT_EQ(kanal.Text(0, 1), "iec");
}

// A file that must be accepted and the rows it must give.
struct HeaderCase {
  const char* name;
  const char* file;
  // Expected rows as KANAL|PROTOKOLL|PORT|KOMMENTAAR, null as "-".
  std::vector<std::string> rows;
  // The default lets a case leave the grid out. The case whose grid gives a title to KANAL alone
  // sets its own.
  std::vector<TGridTitle> grid = Kanal_Grid;
};

class TableCsvHeader : public TableCsv, public ::testing::WithParamInterface<HeaderCase> {};

// The rows are put together in the table's field order, whatever order the header has. A file with
// PORT before PROTOKOLL therefore still gives "KANAL|PROTOKOLL|PORT|KOMMENTAAR".
TEST_P(TableCsvHeader, MapsColumnsByExactName) {
  ParadoxTable kanal = Make(Small_Kanal);
  dir.Write("k.csv", GetParam().file);
  std::string error;
  ASSERT_TRUE(Import_Table_Csv(kanal, GetParam().grid, dir / "k.csv", &error)) << error;
  std::vector<std::string> rows;
  for (int r = 0; r < kanal.Row_Count(); ++r) {
    std::string row;
    for (int c = 0; c < 4; ++c) {
      if (c) row += "|";
      // Null gets a mark of its own, so an empty cell stored as an empty text instead of null
      // would show up as "||" where "|-|" is expected.
      row += kanal.Is_Null(r, c) ? "-" : Field_As_Text(kanal, r, c, '.');
    }
    rows.push_back(row);
  }
  EXPECT_EQ(rows, GetParam().rows);
}

// The titles line is known by the cell in the record number's column, wherever that column is: in
// ";Kanal;;" under "PORT;KANAL;..." it is the second cell. Lines of only empty cells are skipped
// as well. Surplus cells are judged by content: "1;iec;3;;" has 5 cells under a header of 4, and
// the fifth, being empty, costs nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableCsvHeader,
    ::testing::Values(
        // A CR alone ends a line, as the Macintosh spreadsheets saved
        // text: it was read as part of the last header cell.
        HeaderCase{"cr_line_ends", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r1;iec;3;J\xF5geva\r2;;;P\xE4rnu\r",
                   {"1|iec|3|Jõgeva", "2|-|-|Pärnu"}},
        HeaderCase{"cr_line_ends_with_titles_and_a_quoted_break",
                   "KANAL;PROTOKOLL;PORT;KOMMENTAAR\rKanal;;Port;M\xE4rkus\r\r4;;9;\"a\rb\"\r5;;;x",
                   {"4|-|9|a\rb", "5|-|-|x"}},
        HeaderCase{"trailing_separator", "KANAL;PORT;PROTOKOLL;KOMMENTAAR;\r\n4;9;;;\r\n", {"4|-|9|-"}},
        HeaderCase{"blank_header_cells_at_the_end", "KANAL;PORT;PROTOKOLL;KOMMENTAAR;;\r\n4;9;;;;\r\n5;8;;;\r\n",
                   {"4|-|9|-", "5|-|8|-"}},
        HeaderCase{"titles_line_passed_over",
                   "KANAL;PORT;KOMMENTAAR;PROTOKOLL\r\nKanal;Port;M\xE4rkus;\r\n\r\n3;2;x;\n", {"3|-|2|x"}},
        HeaderCase{"titles_line_after_an_empty_line", "KANAL;PORT;PROTOKOLL;KOMMENTAAR\r\n\r\nKanal;;;\r\n3;2;;\r\n",
                   {"3|-|2|-"}},
        // Another writer's titles: the record number's column carries the
        // grid's title.
        HeaderCase{"titles_line_of_another_writer",
                   "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\nKanal;Protocol;Port no.;Comment\r\n3;;2;\r\n", {"3|-|2|-"}},
        HeaderCase{"titles_line_without_the_first_title", "PORT;KANAL;PROTOKOLL;KOMMENTAAR\r\n;Kanal;;\r\n2;3;;\r\n",
                   {"3|-|2|-"}, {{"KANAL", "Kanal"}}},
        HeaderCase{"empty_lines_between_records_skipped",
                   "KANAL;PORT;PROTOKOLL;KOMMENTAAR\r\n3;2;;\r\n\r\n;;;\r\n4;1;;\r\n\r\n", {"3|-|2|-", "4|-|1|-"}},
        // Cells beyond the header that hold nothing are passed over: a ';'
        // ending each record as some spreadsheets write it (the header
        // line without one), in some records only, more than one, blanks.
        HeaderCase{"every_record_ends_in_a_separator_the_header_lacks",
                   "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;iec;3;;\r\n2;;4;x;\r\n", {"1|iec|3|-", "2|-|4|x"}},
        HeaderCase{"some_records_end_in_a_separator",
                   "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;iec;3;J\xF5geva\r\n2;modbus;4;x;\r\n3;;5;\r\n",
                   {"1|iec|3|Jõgeva", "2|modbus|4|x", "3|-|5|-"}},
        HeaderCase{"two_empty_cells_beyond_the_header", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;iec;3;;;\r\n",
                   {"1|iec|3|-"}},
        HeaderCase{"blank_cells_beyond_the_header", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;iec;3;x;  ;\t\r\n",
                   {"1|iec|3|x"}},
        HeaderCase{"blank_cell_below_a_blank_header_cell", "KANAL;PROTOKOLL;PORT;KOMMENTAAR;;\r\n4;;9;;; \r\n",
                   {"4|-|9|-"}},
        // A word in other letters is a word of its column: no sign of a
        // shift (the load says how the column writes it).
        HeaderCase{"separator_ending_a_record_with_a_word_in_other_letters",
                   "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;IEC;3;x;\r\n", {"1|IEC|3|x"}}),
    [](const auto& info) { return info.param.name; });

// A file that must be refused, with the part of the message that tells the engineer where and why.
struct BadCase {
  const char* name;
  // A view and not a C string, because the UTF-16 and NUL cases hold zero bytes. Those literals
  // need the sv suffix: without it the text would end at its first zero byte.
  std::string_view file;  // none: the file does not exist
  const char* message;    // part of the error
};

class TableCsvBad : public TableCsv, public ::testing::WithParamInterface<BadCase> {};

// A refusal must leave both copies alone, the table's file on disk and the object in memory, so
// each is recorded before the import and compared after it.
TEST_P(TableCsvBad, RefusesTheFileAndLeavesTheTableUntouched) {
  ParadoxTable kanal = Make(Small_Kanal);
  const std::string before = Read_Bytes(dir / "Kanal.DB");
  const ParadoxTable original = kanal;
  // A null data pointer and an empty text are different cases: {} writes no file and expects
  // "cannot be opened", while "" writes an empty file and expects "holds no record".
  if (GetParam().file.data() != nullptr) dir.Write("k.csv", std::string(GetParam().file));
  std::string error;
  EXPECT_FALSE(Import_Table_Csv(kanal, Kanal_Grid, dir / "k.csv", &error));
  // Only a part is compared, so a case may give the whole sentence or just the words that matter
  // to it.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(Read_Bytes(dir / "Kanal.DB"), before);
  Expect_Same_Rows(kanal, original);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, TableCsvBad,
    ::testing::Values(
        // Each cell in its own field: an unquoted ';' in a comment moved
        // every later cell one field to the right, the last one dropped.
        BadCase{"separator_in_a_value_not_quoted", "KANAL;KOMMENTAAR;PROTOKOLL;PORT\r\n1;x;iec;3\r\n2;see; drawing 7;iec;4\r\n",
                "k.csv: line 3: the record has 5 cells, the header 4: a ';' inside a value must be in a quoted cell"},
        // The ';' in the last text column pushed only the record's last
        // cell, empty, beyond the header, which a separator ending the
        // record leaves too: " drawing 7" in PROTOKOLL, no protocol, shows
        // the shift, whichever record comes first, in every record or in
        // the file's one record.
        BadCase{"separator_in_the_last_text_column_not_quoted",
                "KANAL;PORT;KOMMENTAAR;PROTOKOLL\r\n1;3;x;iec\r\n2;4;see; drawing 7;\r\n",
                "k.csv: line 3: the record has 5 cells, the header 4, and column 4, field PROTOKOLL, holds ' drawing "
                "7', no protocol the program knows: its cells look shifted by a ';' inside a value, which must be in "
                "a quoted cell (\"see; drawing 7\")"},
        BadCase{"separator_in_the_last_text_column_of_the_first_record",
                "KANAL;PORT;KOMMENTAAR;PROTOKOLL\r\n2;4;see; drawing 7;\r\n1;3;x;iec\r\n\r\n5;6;y;modbus\r\n",
                "k.csv: line 2: the record has 5 cells, the header 4, and column 4, field PROTOKOLL"},
        BadCase{"separator_in_the_last_text_column_of_every_record",
                "KANAL;PORT;KOMMENTAAR;PROTOKOLL\r\n1;3;see; drawing 5;\r\n2;4;see; drawing 7;\r\n",
                "k.csv: line 2: the record has 5 cells, the header 4, and column 4, field PROTOKOLL, holds ' drawing "
                "5', no protocol the program knows"},
        BadCase{"separator_in_the_last_text_column_of_the_one_record",
                "KANAL;PORT;KOMMENTAAR;PROTOKOLL\r\n2;4;see; drawing 7;\r\n",
                "k.csv: line 2: the record has 5 cells, the header 4, and column 4"},
        // A ';' further left shifts a number into the keyword column.
        BadCase{"separator_shifting_a_number_into_a_keyword_column",
                "KANAL;KOMMENTAAR;PORT;PROTOKOLL\r\n2;see; drawing 7;4;\r\n",
                "k.csv: line 2: the record has 5 cells, the header 4, and column 4, field PROTOKOLL, holds '4'"},
        // Shifted into a number column: the column's own check refuses it,
        // and the cells beyond the header say why it may have come so.
        BadCase{"separator_shifting_a_text_into_a_number_column",
                "KANAL;PROTOKOLL;KOMMENTAAR;PORT\r\n2;iec;see; drawing 7;\r\n",
                "k.csv: line 2: column 4, field PORT, text ' drawing 7': ' drawing 7' is not a valid value for field "
                "PORT; the record has 5 cells, the header 4: its cells may be shifted by a ';' inside a value, which "
                "must be in a quoted cell (\"see; drawing 7\")"},
        BadCase{"more_cells_than_header", "KANAL;PORT;PROTOKOLL;KOMMENTAAR\r\n4;9;;;extra;more\r\n",
                "line 2: the record has 6 cells, the header 4"},
        // A cell beyond the header that holds text has no field to take
        // it, after empty ones too.
        BadCase{"one_cell_with_text_beyond_the_header", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;iec;3;;x\r\n",
                "line 2: the record has 5 cells, the header 4: a ';' inside a value must be in a quoted cell"},
        BadCase{"text_after_empty_cells_beyond_the_header", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n1;iec;3;;;;x\r\n",
                "line 2: the record has 7 cells, the header 4"},
        BadCase{"value_below_a_blank_header_cell", "KANAL;PROTOKOLL;PORT;KOMMENTAAR;;\r\n4;;9;;;x\r\n",
                "line 2: column 6 holds 'x', and its header cell has no name"},
        // The right-hand column's values replaced the left one's.
        BadCase{"field_named_twice", "KANAL;KOMMENTAAR;PORT;KOMMENTAAR;PROTOKOLL\r\n1;a;2;b;iec\r\n",
                "k.csv: line 1: columns 2 and 4 both name the field KOMMENTAAR: one column's values would be lost"},
        // The replaced table held the field empty in every record.
        BadCase{"column_missing", "KANAL;PROTOKOLL;PORT\r\n1;iec;3\r\n",
                "k.csv: line 1: the header has no column for the field KOMMENTAAR: the table replaced by the file would "
                "hold nothing there in any record"},
        BadCase{"columns_missing", "KANAL;PORT\r\n1;3\r\n2;4\r\n",
                "line 1: the header has no column for the fields PROTOKOLL and KOMMENTAAR"},
        BadCase{"cr_line_ends_with_a_bad_record", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r1;iec;3;\r2;;x3;\r",
                "line 3: column 3, field PORT, text 'x3'"},
        // A header cell that names no field would leave its column's
        // values out of every record.
        BadCase{"header_typo", "KANAL;KOMMENTAr;PORT\r\n1;Pärnu;2\r\n",
                "k.csv: line 1: column 2 'KOMMENTAr' names no field of Kanal"},
        BadCase{"header_in_another_letter_case", "KANAL;port\r\n4;9\r\n",
                "line 1: column 2 'port' names no field of Kanal (the field is PORT: letter case counts)"},
        BadCase{"header_with_spaces_around_a_name", "KANAL; PORT\r\n4;9\r\n",
                "line 1: column 2 ' PORT' names no field of Kanal (the field is PORT: spaces around the name)"},
        BadCase{"blank_header_cell_before_a_name", "KANAL;;PORT\r\n1;x;2\r\n",
                "line 1: column 2 has no name, and column 3 'PORT' follows it"},
        BadCase{"blank_first_header_cell", ";PORT\r\n1;2\r\n", "line 1: column 1 has no name, and column 2 'PORT'"},
        BadCase{"comma_separators", "KANAL,PROTOKOLL,PORT\r\n1,iec,3\r\n",
                "line 1: column 1 'KANAL,PROTOKOLL,PORT' names no field of Kanal: the file's cells are separated by "
                "',', where the program's CSV files separate them by ';'"},
        BadCase{"tab_separators", "KANAL\tPORT\r\n1\t3\r\n", "the file's cells are separated by tabs"},
        // A spreadsheet's "Unicode text" read byte by byte.
        BadCase{"utf16_little_endian_with_its_mark", "\xFF\xFEK\0A\0N\0A\0L\0\r\0\n\0" "1\0\r\0\n\0"sv,
                "k.csv: the file is UTF-16 text (byte-order mark FF FE); save it as CSV in UTF-8 or in code page 1252"},
        BadCase{"utf16_big_endian_with_its_mark", "\xFE\xFF\0K\0A\0N\0A\0L\0\r\0\n\0" "1"sv,
                "the file is UTF-16 text (byte-order mark FE FF)"},
        BadCase{"utf16_without_its_mark", "K\0A\0N\0A\0L\0;\0P\0O\0R\0T\0\r\0\n\0" "1\0;\0" "2\0"sv,
                "the file is UTF-16 text without a byte-order mark"},
        BadCase{"nul_byte_in_a_record", "KANAL;KOMMENTAAR\r\n1;ok\r\n2;a\0b and more text around it\r\n"sv,
                "line 3 holds a NUL byte"},
        BadCase{"utf8_control_character", "KANAL;KOMMENTAAR\r\n1;Lüliti\r\n2;a\xC2\x81\r\n",
                "line 3 holds the control character U+0081, which is no character of a table's text"},
        // Read as UTF-8, a character the table's code page lacks is named.
        BadCase{"utf8_character_beyond_the_code_page", "KANAL;KOMMENTAAR\r\n1;Jõgeva Ω\r\n",
                "line 2: column 2, field KOMMENTAAR, text 'Jõgeva Ω'"},
        BadCase{"duplicate_key", "KANAL;PORT\r\n1;2\r\n2;3\r\n1;4\r\n", "line 4: the key 1 of field KANAL is already"},
        BadCase{"not_a_number", "KANAL;PORT\r\n1;2\r\n2;x3\r\n", "line 3: column 2, field PORT, text 'x3'"},
        BadCase{"short_out_of_range", "KANAL;PORT\r\n1;40000\r\n", "line 2: column 2, field PORT, text '40000'"},
        BadCase{"fraction_into_whole_number", "KANAL;PORT\r\n1;2.5\r\n", "line 2: column 2, field PORT, text '2.5'"},
        BadCase{"text_too_long", "KANAL;PROTOKOLL\r\n1;abcdefghijk\r\n", "field PROTOKOLL, text 'abcdefghijk'"},
        BadCase{"byte_outside_code_page", "KANAL;KOMMENTAAR\r\n1;ok\r\n2;\x81\r\n", "line 3 holds a byte"},
        BadCase{"key_not_in_header", "PORT;KANAL\r\n1;\r\n", "field KANAL must have a value"},
        BadCase{"quote_not_closed", "KANAL;KOMMENTAAR\r\n1;\"open\r\n", "line 2: a quoted cell is not closed"},
        BadCase{"no_such_file", {}, "cannot be opened"},
        // A typo in one id must not drop that record without a word.
        BadCase{"letter_in_a_later_id", "KANAL;PORT\r\nKanal;Port\r\n2;4\r\n3O0;1\r\n4;5\r\n",
                "line 4: '3O0' is no record number"},
        BadCase{"text_line_after_the_records", "KANAL;PORT\r\n2;4\r\nend\r\n", "line 3: 'end' is no record number"},
        // Only the titles line is passed over: a mistyped first record is
        // no titles line, above it or in its place.
        BadCase{"letter_in_the_first_id", "KANAL;PORT\r\nKanal;Port\r\n1OO;4\r\n2;5\r\n",
                "line 3: '1OO' is no record number"},
        BadCase{"letter_in_the_first_id_without_titles", "KANAL;PORT\r\n1OO;4\r\n2;5\r\n",
                "line 2: '1OO' is no record number"},
        BadCase{"letter_in_the_first_id_of_a_record_without_numbers",
                "KANAL;PROTOKOLL;KOMMENTAAR\r\n1OO;iec;x\r\n2;mod;y\r\n", "line 2: '1OO' is no record number"},
        BadCase{"first_record_without_its_number", "KANAL;PROTOKOLL\r\n;iec\r\n2;mod\r\n",
                "line 2: '' is no record number"},
        BadCase{"titles_of_another_grid", "KANAL;PORT\r\nChannel;Port\r\n2;5\r\n",
                "line 2: 'Channel' is no record number"},
        BadCase{"text_line_below_the_titles", "KANAL;PORT\r\nKanal;Port\r\nx;1\r\n\r\n3;2\n",
                "line 3: 'x' is no record number"},
        // A record cut short: a line broken in two, a file cut off.
        BadCase{"record_cut_to_one_cell", "KANAL;PORT\r\n1;2\r\n3\r\n4;5\r\n",
                "line 3: the record has 1 of the header's 2 cells"},
        BadCase{"fewer_cells_than_header", "KANAL;PORT;KOMMENTAAR\r\n4;8\r\n",
                "line 2: the record has 2 of the header's 3"},
        BadCase{"file_cut_off_in_its_last_record", "KANAL;PROTOKOLL;PORT\r\n1;iec;3\r\n2;mod",
                "line 3: the record has 2 of the header's 3 cells"},
        // A file without records would empty the table.
        BadCase{"empty_file", "", "the file holds no record; the table is left as it was"},
        BadCase{"header_only", "KANAL;PORT\r\n", "the file holds no record"},
        BadCase{"titles_only", "KANAL;PORT\r\nKanal;Port\r\n\r\n", "the file holds no record"}),
    [](const auto& info) { return info.param.name; });

// The same two records saved in different encodings; the test's expectations are shared by all of
// them.
struct EncodingCase {
  const char* name;
  const char* file;
};

class TableCsvEncoding : public TableCsv, public ::testing::WithParamInterface<EncodingCase> {};

// The euro sign tells the encodings apart well: it is the single byte 80 in code page 1252 and the
// three bytes E2 82 AC in UTF-8. Whichever the file used, the text read back must be the same and
// the stored table must hold the byte 80.
TEST_P(TableCsvEncoding, ReadsTheTextInTheEncodingItWasSavedIn) {
  ParadoxTable kanal = Make(Small_Kanal);
  dir.Write("k.csv", GetParam().file);
  std::string error;
  ASSERT_TRUE(Import_Table_Csv(kanal, Kanal_Grid, dir / "k.csv", &error)) << error;
  ASSERT_EQ(kanal.Row_Count(), 2);
  EXPECT_EQ(kanal.Text(0, 3), "Lüliti asend €");
  EXPECT_EQ(kanal.Text(1, 3), "Pärnu");
  // Stored in the table's code page.
  EXPECT_NE(Read_Bytes(dir / "Kanal.DB").find("L\xFCliti asend \x80"), std::string::npos);
}

// The code page file cannot pass for UTF-8, since its FC is no valid byte there. The UTF-8 file
// without a mark has only its well-formed sequences to be known by. In the marked one, the three
// bytes of the mark must not become part of the name KANAL.
INSTANTIATE_TEST_SUITE_P(
    Files, TableCsvEncoding,
    ::testing::Values(
        // A spreadsheet's "CSV UTF-8", which was read as Windows-1252.
        EncodingCase{"utf8_without_a_mark",
                     "KANAL;KOMMENTAAR;PORT;PROTOKOLL\r\nKanal;Märkus;;\r\n1;Lüliti asend €;;\r\n2;Pärnu;;\r\n"},
        EncodingCase{"utf8_behind_its_mark",
                     "\xEF\xBB\xBFKANAL;KOMMENTAAR;PORT;PROTOKOLL\r\n1;Lüliti asend €;;\r\n2;Pärnu;;\r\n"},
        EncodingCase{"code_page_1252",
                     "KANAL;KOMMENTAAR;PORT;PROTOKOLL\r\n1;L\xFCliti asend \x80;;\r\n2;P\xE4rnu;;\r\n"}),
    [](const auto& info) { return info.param.name; });

// "Ã¼" in code page 1252 is C3 BC, which is "ü" in UTF-8: a table whose
// every accented letter pairs up so would come back changed.
TEST_F(TableCsv, ATableWhoseCodePageBytesReadAsUtf8GoesAsMarkedUtf8AndComesBack) {
  ParadoxTable kanal = Make(Small_Kanal);
  // Both accented comments of the table are replaced, here and in the next row. A single byte such
  // as the F5 of "Jõgeva" would make the whole file invalid as UTF-8, and the mix-up this test is
  // about could not arise.
  ASSERT_TRUE(kanal.Set_Text(0, 3, "Ã¼ Ã¶"));
  ASSERT_TRUE(kanal.Set_Text(1, 3, "PÃ¤rnu"));
  ASSERT_TRUE(kanal.Save());
  const ParadoxTable original = kanal;
  std::string error;
  ASSERT_TRUE(Export_Table_Csv(kanal, {}, dir / "k.csv", '.', &error)) << error;
  const std::string bytes = Read_Bytes(dir / "k.csv");
  // The byte-order mark tells the import that the text is UTF-8. Without it the code page's bytes
  // C3 BC would be read back as "ü".
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // Looks for the UTF-8 form of the text, so a mark put before code page bytes would fail here.
  EXPECT_NE(bytes.find("\r\n1;iec;3;Ã¼ Ã¶\r\n2;;;PÃ¤rnu\r\n"), std::string::npos) << bytes;
  ASSERT_TRUE(Import_Table_Csv(kanal, {}, dir / "k.csv", &error)) << error;
  Expect_Same_Rows(kanal, original);
}

// The file gives 9 before 5, and the keyed table must hold 5 in row 0 and 9 in row 1. One record
// writes 1.5 and the other 2,25, so the decimal separator may differ within a file.
TEST_F(TableCsv, ImportOfAKeyedTableStoresRowsInKeyOrderAndDatesInEitherForm) {
  ParadoxTable objects = Make(Small_Objektid);
  dir.Write("o.csv",
            "MOOTMISE_ID;MIN_MAST_V;MUUTUSE_AEG;TUUP;NIMI;ALAJAAMA_ID;GLOBAALNE_ID;INVERSIOON;YT_OBJ;ELCOM_USE\r\n"
            "9;1.5;1.2.2024 3:04:05;;;;;;;\r\n"
            "5;2,25;01.02.2024;;;;;;;\r\n");
  std::string error;
  ASSERT_TRUE(Import_Table_Csv(objects, {}, dir / "o.csv", &error)) << error;
  ASSERT_EQ(objects.Row_Count(), 2);
  EXPECT_EQ(objects.Integer(0, 0), 5);
  EXPECT_EQ(objects.Number(0, 3), 2.25);
  EXPECT_EQ(objects.Number(1, 3), 1.5);
  // Days and months may come without their leading zero, and the day comes first: 1.2.2024 3:04:05
  // is 1 February.
  EXPECT_EQ(Field_As_Text(objects, 1, 4, '.'), "01.02.2024 03:04:05");
}

// An unkeyed table keeps its rows in the file's order, but its first
// field numbers them all the same: a number given twice is refused.
TEST_F(TableCsv, ImportIntoAnUnkeyedTableRefusesARecordNumberGivenTwice) {
  std::string unkeyed(Small_Kanal);
  // Only the first line is exchanged, up to its line break, so the columns and records stay those
  // of the keyed table and only the key differs.
  unkeyed.replace(0, unkeyed.find('\n'), "table Kanal key 0");
  ParadoxTable kanal = Make(unkeyed);
  const std::string before = Read_Bytes(dir / "Kanal.DB");
  // The two records numbered 5 have another between them, so comparing each record with the one
  // before it would not find the repeat.
  dir.Write("k.csv", "KANAL;PROTOKOLL;PORT;KOMMENTAAR\r\n5;;1;\r\n2;;2;\r\n5;;3;\r\n");
  std::string error;
  EXPECT_FALSE(Import_Table_Csv(kanal, Kanal_Grid, dir / "k.csv", &error));
  EXPECT_NE(error.find("k.csv: line 4: the key 5 of field KANAL is already in the table"), std::string::npos) << error;
  EXPECT_EQ(Read_Bytes(dir / "Kanal.DB"), before);
}

// The object list the device configurator exports for the concentrator
// names some of the fields: it makes a new object table whose other
// fields are empty. Any other file without a field's column is refused.
TEST_F(TableCsv, TheDeviceConfiguratorsObjectListMakesANewObjectTable) {
  // The names and the titles have 19 cells each. The titles are not the grid's, apart from "ID"
  // over the record number, and that cell is what the line is recognized by.
  const std::string header =
      "MOOTMISE_ID;KONV_TUUP;TUUP;AT_KONTR;AT_OBJ;103_INF_NR;AT_VALJ_TUUP;YT_KONTR_1;YT_KONTR_2;YT_KONTR_3;"
      "YT_KONTR_4;YT_KONTR_5;YT_OBJ;YT_JUHT_KANAL;NIMI;YHIK;LOKS;MIN_MAST_V;MAX_MAST_V\r\n"
      "ID;Conv.;Type;LL contr.;LL obj.;LL inf.no.;LL param.;1.HL c/c;2.HL c/c;3.HL c/c;4.HL c/c;5.HL c/c;HL obj.;"
      "HL c.op.chan.;Name;Unit;DeadB.;Min val.;Max val.\r\n";
  const std::vector<TGridTitle> grid = {{"MOOTMISE_ID", "ID"}, {"NIMI", "Nimi"}};
  // The table starts with a record 100 that has a value in VAARTUS, a field the list does not
  // name. Nothing of it may remain after the import.
  ParadoxTable objects = Make(testing_support::Table_Section(
      "Objektid key 1", testing_support::Objektid_Columns, {{{"MOOTMISE_ID", "100"}, {"NIMI", "vana"}, {"VAARTUS", "5"}}}));
  dir.Write("o.csv", header + "1;IEC->IEC;AI;1;4711;0;0;0;0;0;0;0;0;0;Feeder;0;0;0;0\r\n");
  std::string error;
  ASSERT_TRUE(Import_Table_Csv(objects, grid, dir / "o.csv", &error)) << error;
  ASSERT_EQ(objects.Row_Count(), 1);
  EXPECT_EQ(objects.Text(0, objects.Column("NIMI")), "Feeder");
  EXPECT_EQ(objects.Integer(0, objects.Column("AT_OBJ")), 4711);
  // The field without a column is null in the new record: the 5 that the old table held there is
  // not carried over.
  EXPECT_TRUE(objects.Is_Null(0, objects.Column("VAARTUS")));

  // The same list without its last column is no file of the configurator.
  const std::string before = Read_Bytes(dir / "Objektid.DB");
  std::string cut = header;
  // The last name and its title are both taken out, and the record below ends one cell earlier.
  // Header, titles and record then agree at 18 cells, and the missing column is the only thing
  // left to refuse.
  cut.replace(cut.find(";MAX_MAST_V"), std::string_view(";MAX_MAST_V").size(), "");
  cut.replace(cut.find(";Max val."), std::string_view(";Max val.").size(), "");
  dir.Write("o.csv", cut + "2;IEC->IEC;AI;1;4712;0;0;0;0;0;0;0;0;0;Feeder;0;0;0\r\n");
  EXPECT_FALSE(Import_Table_Csv(objects, grid, dir / "o.csv", &error));
  // One absent column takes away the exception for the whole list, so the message names MAX_MAST_V
  // together with the fields that the complete list was allowed to lack.
  EXPECT_NE(error.find("line 1: the header has no column for the fields MAX_MAST_V, VAARTUS,"), std::string::npos)
      << error;
  EXPECT_NE(error.find(", KK_VALJUND, ALARM and INVERSIOON:"), std::string::npos) << error;
  // The bytes were read after the first import, so the table that must survive is the one with the
  // single record "Feeder".
  EXPECT_EQ(Read_Bytes(dir / "Objektid.DB"), before);
}

// The target's folder does not exist. The export has to report that with the file's name and must
// not create the folder to get its file written.
TEST_F(TableCsv, ExportFailureIsReportedAndLeavesNoFile) {
  const ParadoxTable kanal = Make(Small_Kanal);
  std::string error;
  EXPECT_FALSE(Export_Table_Csv(kanal, {}, dir / "missing" / "k.csv", '.', &error));
  EXPECT_NE(error.find("k.csv"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(TableCsv, TitleTheCodePageCannotHoldIsReportedWithItsLine) {
  const ParadoxTable kanal = Make(Small_Kanal);
  std::string error;
  EXPECT_FALSE(Export_Table_Csv(kanal, {{"PORT", "Порт"}}, dir / "k.csv", '.', &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "k.csv"));
}

// A small y marks an object as well as a capital one, and the file says Y for both; record 101
// with its N is left out. OBJECT_NAME is put together from ALAJAAMA_ID and GLOBAALNE_ID, so 12 and
// 3401 give AS12S3401, and with both null, as in record 102, only "ASS" remains.
TEST_F(TableCsv, ElcomExportWritesTheMarkedObjects) {
  const ParadoxTable objects = Make(Small_Objektid);
  std::string error;
  // The 7 is the caller's DEVICE_ID and is repeated in each record. The '.' is the decimal
  // separator, hence -12.5 here.
  ASSERT_TRUE(Export_Objects_Elcom_Csv(objects, 7, dir / "e.csv", '.', &error)) << error;
  // MIN_MAST_V is there, MAX_MAST_V is not: its column stays empty.
  EXPECT_EQ(Read_Bytes(dir / "e.csv"),
            "OBJ_ID;DEVICE_ID;TYPE;IEC_ADDR_DOWN;INVERT;SCALE_MIN;SCALE_MAX;OBJECT_NAME;IN_USE;COMMENT\r\n"
            "100;7;AI;1000;;-12.5;;AS12S3401;Y;Pinge \x8A" "ahti\r\n"
            "102;7;BI;;;;;ASS;Y;\r\n");
}

// A table without ELCOM_USE has no marked objects. That counts as success: the caller gets a file
// with the header and no error.
TEST_F(TableCsv, ElcomExportWithoutTheMarkColumnWritesTheHeaderOnly) {
  const ParadoxTable kanal = Make(
      "table Objektid key 1\n"
      "MOOTMISE_ID:long; TUUP:alpha8\n"
      "1; AI\n");
  std::string error;
  ASSERT_TRUE(Export_Objects_Elcom_Csv(kanal, 1, dir / "e.csv", '.', &error)) << error;
  EXPECT_EQ(Read_Bytes(dir / "e.csv"),
            "OBJ_ID;DEVICE_ID;TYPE;IEC_ADDR_DOWN;INVERT;SCALE_MIN;SCALE_MAX;OBJECT_NAME;IN_USE;COMMENT\r\n");
}

// Builds the table in memory, without the fixture's folder, since these lookups need only the
// field descriptions.
TEST(TableCsvFields, TypesIndexesAndGridColumnsByExactName) {
  std::string error;
  auto tables = tools::Build_Tables(Small_Objektid, &error);
  ASSERT_TRUE(tables) << error;
  // Refers into the vector held by `tables`, which therefore has to stay alive and unchanged while
  // `t` is used.
  const ParadoxTable& t = tables->front();
  EXPECT_EQ(Field_Data_Type(t, "MOOTMISE_ID"), 3);
  EXPECT_EQ(Field_Data_Type(t, "TUUP"), 1);
  EXPECT_EQ(Field_Data_Type(t, "MIN_MAST_V"), 6);
  EXPECT_EQ(Field_Data_Type(t, "MUUTUSE_AEG"), 11);
  // Letter case counts, and the two lookups report a miss differently: the type is 0, the index
  // -1, because 0 is the valid index of the first field.
  EXPECT_EQ(Field_Data_Type(t, "tuup"), 0);
  EXPECT_EQ(Field_Index_By_Name(t, "NIMI"), 2);
  EXPECT_EQ(Field_Index_By_Name(t, "nimi"), -1);
  // NIMI is there twice, at 0 and 2, and the lookup must give 0. The export's choice of the first
  // title for a field agrees with this.
  const std::vector<TGridTitle> grid{{"NIMI", "Nimi"}, {"TUUP", "Tüüp"}, {"NIMI", "Again"}};
  EXPECT_EQ(Grid_Column_Of_Field(grid, "NIMI"), 0);
  EXPECT_EQ(Grid_Column_Of_Field(grid, "TUUP"), 1);
  EXPECT_EQ(Grid_Column_Of_Field(grid, "YT_OBJ"), -1);
}

}  // namespace
}  // namespace conc
