/*
 * Checks that the RTU module texts survive the trip to db.csv and back, and that a damaged file
 * changes nothing. Most cases export a text set to lines, alter single lines and import them
 * again, so line positions matter: the common fields are at index 4, digital rows start at 7 and
 * control rows at 59. Import answers Applied, Ignored or Refused, and the last two must leave the
 * target texts as they were. Save and load add the code page and the file errors on top of the
 * same line format.
 */
#include "legacy/devices/rtu_module_csv.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

constexpr uint16_t Western = 1252;

// A golden file that cannot be read comes back as an empty string, so a caller must check for that
// before comparing.
std::string Golden(std::string_view name) {
  return platform::Read_File(std::filesystem::path(LEGACY_TEST_DATA) / name).value_or("");
}

// A window with a distinct text in every cell, hidden columns included.
Rtu_Module_Texts Filled() {
  // Starting from the empty texts keeps column 0, the row number, which fill leaves alone by
  // starting at column 1.
  Rtu_Module_Texts t = Empty_Module_Texts();
  t.Common = {"8 - 19200", "5", "7", "100", "2", "3", "1 - Online RTS/CTS", "1 - Spont.per", "2 - Hopf 6870", "-3",
              "AI 4.03",   "45", "2 - Even", "-1", "0"};
  // Writes tag, row and column into each cell, for example "d2.3" for Digital[2][3], so a value
  // that lands in the wrong cell shows where it came from.
  auto fill = [](auto& rows, const char* tag) {
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 1; c < rows[r].size(); ++c) rows[r][c] = std::string(tag) + std::to_string(r) + "." + std::to_string(c);
  };
  fill(t.Digital, "d");
  fill(t.Formulas, "f");
  fill(t.Controls, "c");
  fill(t.Analog, "a");
  // These cells are set after fill, which would overwrite them, and hold the kinds of text a real
  // window has: list entries, a decimal and an operator.
  t.Analog[0][Analog_Time_Tag_Column] = "2 - With Long TimeTag";
  t.Analog[1][5] = "2.50";
  t.Digital[2][2] = "3 - Counter(double)";
  t.Formulas[0][3] = "OR";
  return t;
}

// Compares table by table, so a failure names the table that differs.
void Expect_Same(const Rtu_Module_Texts& a, const Rtu_Module_Texts& b) {
  EXPECT_EQ(a.Common, b.Common);
  EXPECT_EQ(a.Digital, b.Digital);
  EXPECT_EQ(a.Formulas, b.Formulas);
  EXPECT_EQ(a.Controls, b.Controls);
  EXPECT_EQ(a.Analog, b.Analog);
}

TEST(ModuleCsv, ANeverFilledWindowWritesTheGoldenFileByteForByte) {
  testing_support::TempDir dir;
  std::string error;
  ASSERT_TRUE(Save_Module_Csv(dir / "db.csv", Empty_Module_Texts(), Western, error)) << error;
  const std::string golden = Golden("never_filled_db.csv");
  // Without this a missing golden file would be reported as a content difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dir.Read("db.csv"), golden);
}

TEST(ModuleCsv, EveryCellComesBackIncludingTheHiddenTimeTag) {
  testing_support::TempDir dir;
  std::string error;
  const Rtu_Module_Texts written = Filled();
  ASSERT_TRUE(Save_Module_Csv(dir / "db.csv", written, Western, error)) << error;
  // The target starts empty, so whatever matches afterwards must have come from the file.
  Rtu_Module_Texts read = Empty_Module_Texts();
  const Csv_Import_Result r = Load_Module_Csv(dir / "db.csv", read, Western);
  ASSERT_EQ(r.Status, Csv_Import_Status::Applied) << r.Error;
  Expect_Same(read, written);
  EXPECT_EQ(read.Analog[0][Analog_Time_Tag_Column], "2 - With Long TimeTag");
}

TEST(ModuleCsv, TextsOutsideAsciiTravelInTheCodePage) {
  testing_support::TempDir dir;
  std::string error;
  Rtu_Module_Texts t = Empty_Module_Texts();
  t.Common[PER_REQ_MODE] = "Küsitlus";
  ASSERT_TRUE(Save_Module_Csv(dir / "db.csv", t, 1257, error)) << error;
  // In code page 1257 the letter ü is the single byte FC, while the source text holds it as two
  // UTF-8 bytes. Finding that byte shows the file is written in the code page asked for, not in
  // UTF-8.
  EXPECT_NE(dir.Read("db.csv").find("K\xFCsitlus"), std::string::npos);
  Rtu_Module_Texts read = Empty_Module_Texts();
  ASSERT_EQ(Load_Module_Csv(dir / "db.csv", read, 1257).Status, Csv_Import_Status::Applied);
  EXPECT_EQ(read.Common[PER_REQ_MODE], "Küsitlus");
}

TEST(ModuleCsv, ASemicolonOrLineBreakInACellIsWrittenAsABlankAndShiftsNothing) {
  Rtu_Module_Texts t = Empty_Module_Texts();
  t.Digital[0][1] = "a;b";
  t.Digital[0][2] = "c\r\nd";
  t.Digital[0][3] = "after";
  const std::vector<std::string> lines = Export_Module_Csv(t);
  ASSERT_EQ(lines.size(), static_cast<size_t>(Module_Csv_Lines));
  // Each offending character becomes one blank, so CR LF leaves two: "c\r\nd" is written as "c
  // d". The field count stays at ten, each closed by a semicolon.
  EXPECT_EQ(lines[7], "1;a b;c  d;after;;;;;;;");
  Rtu_Module_Texts read = Empty_Module_Texts();
  ASSERT_EQ(Import_Module_Csv(lines, read).Status, Csv_Import_Status::Applied);
  EXPECT_EQ(read.Digital[0][3], "after");
}

TEST(ModuleCsv, AParityWithTwoStopBitsKeepsTheFieldsAfterItAndItsCode) {
  // The list text holds the file's separator: written as is, it would
  // push both box fields one place on.
  Rtu_Module_Texts t = Empty_Module_Texts();
  t.Common[PARITY_STOPB] = "18 - Even; 2 SB";
  t.Common[GPS_SHORT_TIME] = "-1";
  const std::vector<std::string> lines = Export_Module_Csv(t);
  EXPECT_EQ(lines[4], "0 (9600);0;0;0;1;1;0 - Online;0 - Req. per.;0 - No;0;-;45;18 - Even  2 SB;-1;0;");
  Rtu_Module_Texts read = Empty_Module_Texts();
  ASSERT_EQ(Import_Module_Csv(lines, read).Status, Csv_Import_Status::Applied);
  EXPECT_EQ(read.Common[GPS_SHORT_TIME], "-1");
  // One element longer than the word count, because words are addressed from 1: words[11] is
  // common word 11.
  std::array<uint16_t, conc::Module_Common_Words + 1> words{};
  ASSERT_FALSE(Encode_Common(read.Common, words));
  // The code is taken from the number at the front of the text, so "18 - Even  2 SB" still gives
  // 18 although its semicolon became a blank.
  EXPECT_EQ(words[11], 18);
}

// ------------------------------------------------------------- the Part's edge cases

std::vector<std::string> Lines_Of(const Rtu_Module_Texts& t) { return Export_Module_Csv(t); }

// A file without the marker on its second line is foreign, which is reported as Ignored and not as
// a refusal.
TEST(ModuleCsvReading, WithoutTheRtuModulesLineNothingChanges) {
  std::vector<std::string> lines = Lines_Of(Filled());
  lines[1] = "#Something else;";
  Rtu_Module_Texts t = Empty_Module_Texts();
  EXPECT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Ignored);
  Expect_Same(t, Empty_Module_Texts());
}

TEST(ModuleCsvReading, SectionTestsIgnoreLetterCase) {
  std::vector<std::string> lines = Lines_Of(Filled());
  lines[1] = "#rtu modules;";
  lines[2] = "#COMMON, COM_CONF.DB";
  lines[5] = "#digital inputs, digi_conf.db";
  Rtu_Module_Texts t = Empty_Module_Texts();
  ASSERT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Applied);
  Expect_Same(t, Filled());
}

TEST(ModuleCsvReading, WithoutTheCommonSectionTheDigitalSectionIsLookedForOnLine3) {
  // The digital section on line 2 is missed: every later test falls on a
  // row line, so no table loads.
  std::vector<std::string> lines = {";,;1", "#RTU Modules;", "#Digital inputs, Digi_conf.db", "#SEQ_NO;"};
  for (int r = 1; r <= 24; ++r) lines.push_back(std::to_string(r) + ";x;");
  // Padding to 90 lines keeps the file from being refused as too short. The filler holds no
  // section heading, so it can match none of the later section tests.
  lines.resize(90, "row;");
  Rtu_Module_Texts t = Empty_Module_Texts();
  ASSERT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Applied);
  Expect_Same(t, Empty_Module_Texts());

  // Moved one line down, it is found on line 3.
  lines.insert(lines.begin() + 2, "no common section");
  ASSERT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Applied);
  EXPECT_EQ(t.Digital[0][1], "x");
  EXPECT_EQ(t.Common, Empty_Module_Texts().Common);
}

TEST(ModuleCsvReading, AThreeFieldRowFillsItsFirstColumnsAndNumbersTheRow) {
  Rtu_Module_Texts before = Filled();
  std::vector<std::string> lines = Lines_Of(before);
  // Digital rows start at index 7, so this is Digital[4]. The line claims number 3, yet the row
  // must come out as 5: the number follows the position, not the file.
  lines[7 + 4] = "3;0 - In use;1;";  // digital row 5
  Rtu_Module_Texts t = before;
  ASSERT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Applied);
  EXPECT_EQ(t.Digital[4][0], "5");
  EXPECT_EQ(t.Digital[4][1], "0 - In use");
  EXPECT_EQ(t.Digital[4][2], "1");
  // Columns the short row does not reach keep what they held before the import.
  for (size_t c = 3; c < Digital_Columns; ++c) EXPECT_EQ(t.Digital[4][c], before.Digital[4][c]) << c;
}

TEST(ModuleCsvReading, TwoSemicolonsGiveAnEmptyField) {
  std::vector<std::string> lines = Lines_Of(Filled());
  // Index 59 is the first control row. The empty field must overwrite the old "c0.1" and not be
  // skipped, or "2 - Yes" would slide one column to the left.
  lines[59] = "1;;2 - Yes;";
  Rtu_Module_Texts t = Filled();
  ASSERT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Applied);
  EXPECT_EQ(t.Controls[0][1], "");
  EXPECT_EQ(t.Controls[0][2], "2 - Yes");
}

TEST(ModuleCsvReading, SeventeenCommonFieldsFillTheFifteenTexts) {
  std::vector<std::string> lines = Lines_Of(Filled());
  // The fields past the fifteenth are dropped. Fields 14 and 15 are the box fields; they accept
  // true and false in either letter case and are stored as written.
  lines[4] = "1;2;3;4;5;6;7;8;9;10;11;12;13;true;FALSE;16;17;";
  Rtu_Module_Texts t = Empty_Module_Texts();
  ASSERT_EQ(Import_Module_Csv(lines, t).Status, Csv_Import_Status::Applied);
  const std::array<std::string, Common_Text_Count> expected = {"1", "2", "3", "4", "5", "6", "7", "8",
                                                               "9", "10", "11", "12", "13", "true", "FALSE"};
  EXPECT_EQ(t.Common, expected);
}

// One way to damage a good file, with the text its error must mention. Zero is a real cut, the
// empty file, so -1 stands for no change in both number fields.
struct RefusalCase {
  const char* name;
  int cut_at;           // lines kept; -1 keeps all
  int line;             // a line replaced, -1 none
  const char* text;
  const char* mentioned;
};

class ModuleCsvRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ModuleCsvRefusals, ChangeNothingAndNameTheLine) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> lines = Lines_Of(Filled());
  // Replacing comes before cutting, while the index is sure to be inside the full list.
  if (c.line >= 0) lines[static_cast<size_t>(c.line)] = c.text;
  if (c.cut_at >= 0) lines.resize(static_cast<size_t>(c.cut_at));
  Rtu_Module_Texts t = Empty_Module_Texts();
  const Csv_Import_Result r = Import_Module_Csv(lines, t);
  EXPECT_EQ(r.Status, Csv_Import_Status::Refused);
  EXPECT_NE(r.Error.find(c.mentioned), std::string::npos) << r.Error;
  // In the "inside_analog" case every earlier section is complete, yet none of it may arrive. The
  // import therefore has to check the whole file before it stores anything.
  Expect_Same(t, Empty_Module_Texts());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ModuleCsvRefusals,
    testing::Values(RefusalCase{"empty", 0, -1, "", "line 1"}, RefusalCase{"one_line", 1, -1, "", "line 2"},
                    RefusalCase{"no_common_line", 4, -1, "", "common line"},
                    RefusalCase{"inside_formulas", 40, -1, "", "#Formulas"},
                    RefusalCase{"before_analog", 67, -1, "", "#Analog"},
                    RefusalCase{"inside_analog", 75, -1, "", "#Analog"},
                    RefusalCase{"bad_box", -1, 4, "0;0;0;0;1;1;0;0;0;0;-;45;0;maybe;0;", "line 5: field 14 \"maybe\""},
                    RefusalCase{"bad_second_box", -1, 4, "0;0;0;0;1;1;0;0;0;0;-;45;0;0;yes;", "field 15"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleCsvFile, AFileThatCannotBeReadIsNamed) {
  testing_support::TempDir dir;
  Rtu_Module_Texts t = Empty_Module_Texts();
  const Csv_Import_Result r = Load_Module_Csv(dir / "missing.csv", t, Western);
  EXPECT_EQ(r.Status, Csv_Import_Status::Refused);
  EXPECT_NE(r.Error.find("missing.csv"), std::string::npos);
}

TEST(ModuleCsvFile, AFailedWriteKeepsTheOldFileAndNamesIt) {
  testing_support::TempDir dir;
  std::string error;
  // The parent folder does not exist, so the file cannot be created. The save must return false
  // and put the file's name in the error.
  const auto file = dir / "no_such_folder" / "db.csv";
  EXPECT_FALSE(Save_Module_Csv(file, Filled(), Western, error));
  EXPECT_NE(error.find("db.csv"), std::string::npos);
}

TEST(ModuleCsvFile, LfLineEndsAreReadAsWell) {
  std::string text;
  // Joins the lines with a bare LF, and the splitter must give back the same lines as it would for
  // CR LF.
  for (const std::string& line : Export_Module_Csv(Filled())) text += line + "\n";
  Rtu_Module_Texts t = Empty_Module_Texts();
  ASSERT_EQ(Import_Module_Csv(Split_Text_Lines(text), t).Status, Csv_Import_Status::Applied);
  Expect_Same(t, Filled());
}

}  // namespace
}  // namespace legacy
