// The QB1 setup file and settings.txt: the "ver004" bytes of a fresh
// image, round trips, every older layout, and files that must change
// nothing.

#include "legacy/qb1/qb1_setup_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "legacy/qb1/qb1_settings.h"
#include "platform/file_io.h"
#include "legacy/formula/qb1_image_fixture.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

// Saves QB1 images to setup-file text and settings to settings.txt, and checks both the exact
// bytes and what comes back. Reading takes two steps: Read_QB1_Setup turns text into a result
// holding an outcome, a scratch image and optional formulas, and Apply_QB1_Setup copies that
// result into a live image and formula table, or returns false and leaves them alone. Sectioned
// and Headerless build the older layouts line by line, so register numbers in the checks follow
// from 80 general registers, 8 per device and 8 per object.
constexpr uint16_t Baltic = 1257;

// The terminator follows the last line too, and an empty list gives an empty string. Saved files
// are compared with CR LF, while Sectioned passes a bare LF, so the reader meets both endings.
std::string Join(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

// A file that cannot be read yields an empty string, so it shows up as a failed comparison and not
// as a crash.
std::string Read_Bytes(const std::filesystem::path& p) { return platform::Read_File(p).value_or(""); }

TEST(Qb1SetupFile, AFreshImageIsWrittenByteForByteInTheBalticCodePage) {
  TQB1_class image(20);
  image.ShowConfiguration(true);
  uint8_t c1 = 0, c2 = 0;
  // The name goes in as UTF-8, where the first and last letters take two bytes each. In code page
  // 1257 they are the single bytes D0 and F8 expected below.
  image.SetObjectName(0, "\xC5\xA0iauli\xC5\xB3", c1, c2);  // "Šiaulių"
  testing_support::TempDir dir;
  const auto file = dir.path() / "fresh.txt";
  ASSERT_TRUE(Save_QB1_Setup_File(file, image, {}, "7__", Baltic));

  // The number box is written as typed, with its underscore fillers.
  std::vector<std::string> want = {"ver004", "cnf", "7__", "set"};
  for (int r = 0; r < 80; ++r) want.push_back("0");
  want.push_back("dev");
  // Eight registers per device, the first being its object count: 20 devices fill registers 80 to
  // 239.
  for (int d = 0; d < 20; ++d) {
    want.push_back("1");  // the status object
    for (int k = 1; k < 8; ++k) want.push_back("0");
  }
  want.push_back("obj");
  // The address is split over two registers: 8888888 = 135 * 65536 + 41528. The fifth line holds
  // the low 16 bits, and the fourth holds 135 in its high byte, 135 * 256 = 34560.
  for (int d = 0; d < 20; ++d) {
    // The status object: a DI at the fixed lower address 8888888.
    for (const char* v : {"0", "0", "0", "34560", "41528", "0", "0", "0"}) want.push_back(v);
  }
  want.push_back("com");
  // Four port comments come first, then one for each of the 20 devices. Empty ones still take a
  // line, because position alone tells whose comment it is.
  for (int k = 0; k < 24; ++k) want.push_back("");
  // No formulas were passed, so the section is its heading alone.
  want.push_back("cal");
  want.push_back("object names BEGIN");
  want.push_back("\xD0iauli\xF8");
  // One name line per object: the 20 status objects need 20 lines, named or not.
  for (int k = 1; k < 20; ++k) want.push_back("");
  want.push_back("object names END");
  // Checks the test's own list, section by section, before the byte comparison: 454 lines in all.
  ASSERT_EQ(want.size(), 1u + 1 + 1 + 1 + 80 + 1 + 160 + 1 + 160 + 1 + 4 + 20 + 1 + 0 + 1 + 20 + 1);
  EXPECT_EQ(Read_Bytes(file), Join(want));
}

TEST(Qb1SetupFile, RegistersNamesCommentsAndFormulasComeBackAsSaved) {
  TQB1_class image = qb1_test::Image_With({3, 1, 2}, 12);
  // 70000 is above 65535, so this address survives only if its upper part is saved as well.
  qb1_test::Set_Object(image, 0, 1, 70000, 3);
  qb1_test::Set_Object(image, 2, 1, 12);
  qb1_test::Set(image, qb1reg::Port_Block(2) + qb1reg::Port_Baud, 9600);
  image.ShowConfiguration(true);
  uint8_t c1 = 0, c2 = 0;
  image.SetObjectName(1, "=E01-Q1", c1, c2);
  // Two bytes in memory and one in the file, so an equal comment after loading proves the
  // conversion in both directions.
  image.PortComment[3] = "GSM \xC5\xBE";  // "ž"
  // Index 11 is the last of the 12 devices, so its comment is the last line of its section, where
  // a count wrong by one would lose it.
  image.Devices[11].Comment = "last";
  std::vector<formula_object> formulas(2);
  formulas[0].Formula = "@1001+1";
  formulas[0].ObjectName = "sum";
  // A mixed pattern is used here because a wrong order or a missed inversion of the port lines
  // would change it.
  formulas[0].PortEnabled = {1, 0, 1, 0};
  formulas[0].Alarm = 3;
  formulas[0].Min = 65535;
  formulas[1].FormulaType = 3;
  // 16777215 needs 24 bits, so formula fields must not be narrowed to a 16-bit register on the
  // way.
  formulas[1].ObjAddrUp = 0xFFFFFF;
  testing_support::TempDir dir;
  const auto file = dir.path() / "copy.txt";
  ASSERT_TRUE(Save_QB1_Setup_File(file, image, formulas, "12_", Baltic));

  // The reader is told the device count, since the file itself does not state it.
  Qb1_Setup_Read read = Read_QB1_Setup(Read_Bytes(file), 12, Baltic);
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  EXPECT_EQ(read.Number_Box, "12_");
  EXPECT_EQ(read.Error_Label, "");
  TQB1_class loaded(12);
  std::vector<formula_object> rows;
  ASSERT_TRUE(Apply_QB1_Setup(read, loaded, rows));
  // The saved image went through the same call before it was written, so both sides are compared
  // in the same state.
  loaded.ShowConfiguration(true);
  EXPECT_EQ(loaded.Registers, image.Registers);
  EXPECT_EQ(loaded.ObjectNames, image.ObjectNames);
  EXPECT_EQ(loaded.PortComment, image.PortComment);
  EXPECT_EQ(loaded.Devices[11].Comment, "last");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Formula, "@1001+1");
  EXPECT_EQ(rows[0].ObjectName, "sum");
  EXPECT_EQ(rows[0].PortEnabled, (std::array<uint8_t, 4>{1, 0, 1, 0}));
  EXPECT_EQ(rows[0].Alarm, 3);
  EXPECT_EQ(rows[0].Min, 65535);
  EXPECT_EQ(rows[1].FormulaType, 3);
  EXPECT_EQ(rows[1].ObjAddrUp, 0xFFFFFF);
}

// The file stores the ports inverted: 0 means the port is enabled and 1 means it is not. A formula
// for all four ports therefore gives four zeros.
TEST(Qb1SetupFile, AFormulaSentToEveryPortWritesFourZeroLines) {
  std::vector<formula_object> formulas(1);
  formulas[0].PortEnabled = {1, 1, 1, 1};
  const std::vector<std::string> lines = Qb1_Setup_Lines(TQB1_class(10), formulas, "");
  const auto cal = std::find(lines.begin(), lines.end(), "cal");
  ASSERT_NE(cal, lines.end());
  // The heading is at offset 0 and three other fields of the record follow it, which puts the port
  // lines at offsets 4 to 7.
  EXPECT_EQ(std::vector<std::string>(cal + 4, cal + 8), (std::vector<std::string>{"0", "0", "0", "0"}));
}

// A sectioned file around these register, formula and name lines.
std::string Sectioned(const std::string& version, int devices, const std::vector<std::string>& objects,
                      const std::vector<std::string>& cal, const std::vector<std::string>& names) {
  // The general registers are all zero and each device counts one object. The caller supplies
  // object lines to match, as Status_Objects does.
  std::vector<std::string> lines = {version, "cnf", "5", "set"};
  for (int r = 0; r < 80; ++r) lines.push_back("0");
  lines.push_back("dev");
  for (int d = 0; d < devices; ++d)
    for (int k = 0; k < 8; ++k) lines.push_back(k == 0 ? "1" : "0");
  lines.push_back("obj");
  lines.insert(lines.end(), objects.begin(), objects.end());
  // Only ver002 lacks the comment section. The single line p1 is also the marker that a later test
  // replaces with its own comments.
  if (version != "ver002") {
    lines.push_back("com");
    lines.push_back("p1");
  }
  lines.push_back("cal");
  lines.insert(lines.end(), cal.begin(), cal.end());
  lines.push_back("object names BEGIN");
  lines.insert(lines.end(), names.begin(), names.end());
  lines.push_back("object names END");
  return Join(lines, "\n");
}

// Returns a flat list, so register k of device d is at index d * 8 + k. Only the low address word
// is set; 41528 is the low half of 8888888.
std::vector<std::string> Status_Objects(int devices) {
  std::vector<std::string> out;
  for (int d = 0; d < devices; ++d)
    for (int k = 0; k < 8; ++k) out.push_back(k == 4 ? "41528" : "0");
  return out;
}

// With 10 devices the objects start at register 80 + 10 * 8 = 160, with 20 at 80 + 20 * 8 = 240.
// The reader must place the object section by the image's size, not the file's.
TEST(Qb1SetupFile, TenDevicesReadIntoTwentyLeaveTheirObjectsAtTheNewStart) {
  std::vector<std::string> objects = Status_Objects(10);
  objects[2] = "777";  // device 1's status object, upper address
  Qb1_Setup_Read read = Read_QB1_Setup(Sectioned("ver004", 10, objects, {}, {"a"}), 20, Baltic);
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  TQB1_class image(20);
  std::vector<formula_object> rows;
  ASSERT_TRUE(Apply_QB1_Setup(read, image, rows));
  EXPECT_EQ(image.PeekRegister(80), 1);
  // Device 10's record starts at 80 + 9 * 8 = 152, the last one the file fills.
  EXPECT_EQ(image.PeekRegister(159 - 7), 1);  // device 10's count
  EXPECT_EQ(image.PeekRegister(160), 0);      // device 11: no record in the file
  // The third object line of the file would be register 162 in a ten-device image; here it lands
  // at 242.
  EXPECT_EQ(image.PeekRegister(240 + 2), 777);
  image.ShowConfiguration(true);
  EXPECT_EQ(image.TotalObjectCount(), 20);  // devices 11..20 got their status objects
}

TEST(Qb1SetupFile, AlarmIsZeroInFourteenLineRecordsAndKeptInFifteenLineOnes) {
  const std::vector<std::string> v3 = {"1", "2", "2", "0", "1", "0", "1", "4000", "150", "10", "20", "7", "nm", "@1+1"};
  std::vector<std::string> v4 = v3;
  // The alarm line sits between the DO value 7 and the object name. If the reader took the wrong
  // record length, the name and formula would shift by one line.
  v4.insert(v4.begin() + 12, "9");
  // The version line alone decides the record length: 14 lines for ver003, 15 for ver004.
  Qb1_Setup_Read r3 = Read_QB1_Setup(Sectioned("ver003", 10, Status_Objects(10), v3, {}), 10, Baltic);
  Qb1_Setup_Read r4 = Read_QB1_Setup(Sectioned("ver004", 10, Status_Objects(10), v4, {}), 10, Baltic);
  // The formulas are optional in the result, so both must be present before they are dereferenced.
  ASSERT_TRUE(r3.Formulas && r4.Formulas);
  ASSERT_EQ(r3.Formulas->size(), 1u);
  ASSERT_EQ(r4.Formulas->size(), 1u);
  for (const formula_object& f : {r3.Formulas->front(), r4.Formulas->front()}) {
    EXPECT_EQ(f.Reserved1, 1);
    EXPECT_EQ(f.FormulaType, 2);
    EXPECT_EQ(f.PortEnabled, (std::array<uint8_t, 4>{1, 0, 1, 0}));
    EXPECT_EQ(f.ObjAddrUp, 4000);
    EXPECT_EQ(f.DO, 7);
    EXPECT_EQ(f.ObjectName, "nm");
    EXPECT_EQ(f.Formula, "@1+1");
  }
  EXPECT_EQ(r3.Formulas->front().Alarm, 0);
  EXPECT_EQ(r4.Formulas->front().Alarm, 9);
}

// In ver002 the lines under the cal heading are more registers, not formula records. Ten devices
// with one object each end at register 239, so these two go to 240 and 241.
TEST(Qb1SetupFile, Ver002RegistersGoOnInCalAndTheFormulaTableStays) {
  std::vector<std::string> objects = Status_Objects(10);
  Qb1_Setup_Read read = Read_QB1_Setup(Sectioned("ver002", 10, objects, {"11", "12x"}, {}), 10, Baltic);
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  EXPECT_FALSE(read.Formulas);
  EXPECT_EQ(read.Image.PeekRegister(240), 11);
  EXPECT_EQ(read.Image.PeekRegister(241), 12);
  // A number with trailing text keeps its leading digits, 12x giving 12. The label reports it, but
  // the outcome is still Read.
  EXPECT_EQ(read.Error_Label, "ERROR in reading! #1");
  TQB1_class image(10);
  // With no formulas in the result, applying must leave the caller's three rows in place rather
  // than clear them.
  std::vector<formula_object> rows(3);
  ASSERT_TRUE(Apply_QB1_Setup(read, image, rows));
  EXPECT_EQ(rows.size(), 3u);
}

// A headerless file: `registers` lines from register 0, then names.
std::string Headerless(bool version_line, int registers, const std::string& bad_line, int names,
                       const std::string& device_objects = "1") {
  std::vector<std::string> lines;
  if (version_line) lines.push_back("ver005x");
  lines.push_back("# 12 ");
  for (int r = 0; r < registers; ++r) {
    // Ten device records of one object each (no status objects yet).
    const bool count = r >= 80 && r < 160 && (r - 80) % 8 == 0;
    // Registers 80, 88 and so on up to 152 carry the object counts. From 160 on each register
    // holds its own number, so a check can tell where a value stood in the file.
    lines.push_back(count ? device_objects : std::to_string(r >= 160 ? r : 0));
  }
  // Either a row of 20 hash signs or the given bad line ends the registers; the names start on the
  // line after it.
  if (!bad_line.empty()) lines.push_back(bad_line);
  else lines.push_back(std::string(20, '#'));
  for (int k = 0; k < names; ++k) lines.push_back("n" + std::to_string(k));
  return Join(lines);
}

TEST(Qb1SetupFile, AHeaderlessFileJumpsAfter159TakesNamesAndGetsStatusObjects) {
  // 240 registers are 80 general, 80 for devices and 80 for ten objects of 8.
  Qb1_Setup_Read read = Read_QB1_Setup(Headerless(false, 160 + 80, "", 200), 10, Baltic);
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  EXPECT_EQ(read.Number_Box, "12");
  EXPECT_EQ(read.Error_Label, "");
  // Status objects in front of every device: two objects each now.
  EXPECT_EQ(read.Image.PeekRegister(80), 2);
  EXPECT_EQ(read.Image.PeekRegister(160), 0);  // device 1's status object
  // Inserting the status object moves this object up by 8 registers, from 160 to 168, and its
  // value 160 still shows the old place.
  EXPECT_EQ(read.Image.PeekRegister(168), 160);  // its own first object
  EXPECT_EQ(read.Image.PeekRegister(176), 0);  // device 2's status object
  // Names without gaps, shifted by the inserted empty status names.
  ASSERT_GE(read.Image.ObjectNames.size(), 201u);
  EXPECT_EQ(read.Image.ObjectNames[0], "");
  // Each of the ten devices gains one empty name before its own, so n0 moves from index 0 to 1 and
  // n1 from 1 to 3.
  EXPECT_EQ(read.Image.ObjectNames[1], "n0");
  EXPECT_EQ(read.Image.ObjectNames[2], "");
  EXPECT_EQ(read.Image.ObjectNames[3], "n1");
  // There are far more names than objects, and the surplus is kept to the last one.
  EXPECT_EQ(read.Image.ObjectNames.back(), "n199");
}

TEST(Qb1SetupFile, AHeaderlessLine165ThatIsNoNumberSays4AndStartsTheNames) {
  // Line 1 is the "#" line: 163 registers make the bad line the 165th.
  // Devices without objects: the three registers after 159 are all there is.
  Qb1_Setup_Read read = Read_QB1_Setup(Headerless(false, 163, "abc", 3, "0"), 10, Baltic);
  // The bad line is reported in the label but does not stop the read.
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  EXPECT_EQ(read.Error_Label, "ERROR in reading! #4");
  // The ten status objects come first: their devices held no objects.
  ASSERT_EQ(read.Image.ObjectNames.size(), 13u);
  EXPECT_EQ(read.Image.ObjectNames[10], "n0");
  EXPECT_EQ(read.Image.ObjectNames[12], "n2");
}

// Without a version line device 1 would go from one object to two, as above. The line ver005x is
// also not taken for the version ver005, which is refused.
TEST(Qb1SetupFile, AVersionLineKeepsTheFirstTenDevicesStatusObjects) {
  Qb1_Setup_Read read = Read_QB1_Setup(Headerless(true, 160 + 80, "", 0), 12, Baltic);
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  EXPECT_EQ(read.Image.PeekRegister(80), 1);       // device 1 untouched
  EXPECT_EQ(read.Image.PeekRegister(80 + 8 * 10), 1);  // device 11: 0 objects + its status object
}

// The content is otherwise well formed, so the version line is the only reason to refuse it.
TEST(Qb1SetupFile, ANewerVersionIsRefusedAndChangesNothing) {
  Qb1_Setup_Read read = Read_QB1_Setup(Sectioned("ver005", 10, Status_Objects(10), {}, {}), 10, Baltic);
  EXPECT_EQ(read.Outcome, Qb1_Setup_Read::Result::Too_New);
  EXPECT_EQ(read.Refusal, Qb1_Setup_Too_New);
  TQB1_class image(10);
  const auto before = image.Registers;
  std::vector<formula_object> rows;
  EXPECT_FALSE(Apply_QB1_Setup(read, image, rows));
  EXPECT_EQ(image.Registers, before);
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores and must
// be unique in the suite.
struct Refused_Case {
  const char* name;
  std::string text;
};

class Qb1SetupRefused : public testing::TestWithParam<Refused_Case> {};

// Only the refusal to apply is checked, not which outcome led to it, so the cases may fail at
// different stages of reading.
TEST_P(Qb1SetupRefused, LeavesTheImageAsItWas) {
  TQB1_class image = qb1_test::Image_With({3}, 10);
  image.ShowConfiguration(true);
  const auto before = image.Registers;
  std::vector<formula_object> rows(2);
  Qb1_Setup_Read read = Read_QB1_Setup(GetParam().text, 10, Baltic);
  EXPECT_FALSE(Apply_QB1_Setup(read, image, rows));
  EXPECT_EQ(image.Registers, before);
  EXPECT_EQ(rows.size(), 2u);
}

// Asking for more characters than the text has returns it whole.
std::string Cut(const std::string& s, size_t keep) { return s.substr(0, keep); }

// The cut at 450 falls inside the objects: the heading ends after 345 characters and each device's
// object takes 20, so five are whole and the sixth breaks off. The headerless case announces ten
// objects and stops at register 159.
INSTANTIATE_TEST_SUITE_P(
    Files, Qb1SetupRefused,
    testing::Values(
        Refused_Case{"truncated_in_the_objects", Cut(Sectioned("ver004", 10, Status_Objects(10), {}, {}), 450)},
        Refused_Case{"empty", ""},
        Refused_Case{"headerless_cut_in_the_objects", Headerless(false, 160, "", 0)},
        Refused_Case{"counts_beyond_the_image",
                     [] {
                       std::string s = Sectioned("ver004", 10, Status_Objects(10), {}, {});
                       // Four characters past this heading stands device 1's object count, a
                       // single digit, which is replaced by 60000.
                       const size_t dev = s.find("dev\n");
                       return s.replace(dev + 4, 1, "60000");
                     }()},
        Refused_Case{"register_past_the_bound",
                     [] {
                       std::vector<std::string> objects = Status_Objects(10);
                       // The 80 genuine lines stay in front. Starting at register 160, 70000 lines
                       // would run up to register 70159.
                       objects.resize(70000, "1");
                       return Sectioned("ver004", 10, objects, {}, {});
                     }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Qb1SetupFile, CommentLinesPastTheLastDeviceAreIgnored) {
  std::string s = Sectioned("ver004", 10, Status_Objects(10), {}, {});
  std::string com;
  for (int k = 0; k < 40; ++k) com += "c" + std::to_string(k) + "\n";
  // The 40 lines take the place of the one comment line in the section.
  s.replace(s.find("p1\n"), 3, com);
  Qb1_Setup_Read read = Read_QB1_Setup(s, 10, Baltic);
  ASSERT_EQ(read.Outcome, Qb1_Setup_Read::Result::Read) << read.Refusal;
  EXPECT_EQ(read.Image.PortComment[0], "c0");
  // Four ports take c0 to c3, so device 10 gets c13, and c14 to c39 have no owner.
  EXPECT_EQ(read.Image.Devices[9].Comment, "c13");
}

TEST(Qb1SetupFile, AFailedSaveLeavesTheOldFile) {
  testing_support::TempDir dir;
  // A directory in the file's place cannot be replaced by the new file.
  const auto target = dir.path() / "taken";
  std::filesystem::create_directory(target);
  // The file inside keeps the directory from being empty, so it cannot simply be removed or
  // renamed over. The temporary stream closes at the end of the statement, before the save runs.
  std::ofstream(target / "inside") << "old";
  EXPECT_FALSE(Save_QB1_Setup_File(target, TQB1_class(10), {}, "1", Baltic));
  EXPECT_EQ(Read_Bytes(target / "inside"), "old");
}

struct Settings_Case {
  const char* name;
  std::string path;
  std::string folder;
};

class Qb1SettingsFile : public testing::TestWithParam<Settings_Case> {};

// Saves with one settings object and loads with another, so that the values can only have come
// through the file.
TEST_P(Qb1SettingsFile, KeepsTheNumberAndTheLastFileAndCutsTheFolder) {
  testing_support::TempDir dir;
  Qb1_Settings saved;
  saved.Start_Folder = dir.path();
  ASSERT_EQ(Save_QB1_Settings(saved, 17, GetParam().path, Baltic).Message, "");
  EXPECT_EQ(Read_Bytes(dir.path() / "settings.txt"), "17\r\n" + GetParam().path + "\r\n");
  Qb1_Settings loaded;
  Load_QB1_Settings(loaded, dir.path(), Baltic);
  EXPECT_EQ(loaded.Saved_Number, 17);
  EXPECT_EQ(loaded.Last_File, GetParam().path);
  // The folder is the path up to its last separator, without it; a bare file name gives an empty
  // folder.
  EXPECT_EQ(loaded.File_Folder, GetParam().folder);
}

// Both kinds of separator must work on whichever platform runs the test.
INSTANTIATE_TEST_SUITE_P(Paths, Qb1SettingsFile,
                         testing::Values(Settings_Case{"backslash", "C:\\QB1\\copies\\a.txt", "C:\\QB1\\copies"},
                                         Settings_Case{"slash", "/home/op/qb1/a.txt", "/home/op/qb1"},
                                         Settings_Case{"bare_name", "a.txt", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings.txt that cannot be written is answered with why, and nothing
// half-written is left behind.
struct Settings_Fault {
  const char* name;
  const char* folder;  // the start folder, under the test's own
  uint16_t code_page;
  std::string refusal;  // how the answer begins
};

class Qb1SettingsFileFaults : public testing::TestWithParam<Settings_Fault> {};

TEST_P(Qb1SettingsFileFaults, AreAnsweredAndWriteNothing) {
  testing_support::TempDir dir;
  Qb1_Settings saved;
  // Appending an empty folder name still names the test's own directory, so the code page case
  // fails for its code page and not for its place.
  saved.Start_Folder = dir.path() / GetParam().folder;
  const std::string refusal = Save_QB1_Settings(saved, 17, "a.txt", GetParam().code_page).Message;
  // Only the beginning is compared, because the rest may name a temporary path that differs from
  // run to run.
  EXPECT_TRUE(refusal.starts_with(GetParam().refusal)) << refusal;
  EXPECT_FALSE(std::filesystem::exists(saved.Start_Folder / "settings.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Qb1SettingsFileFaults,
    testing::Values(Settings_Fault{"missing_folder", "gone", Baltic, "settings.txt not written: cannot create "},
                    Settings_Fault{"unknown_code_page", "", 9, "settings.txt not written: code page 9 is unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Qb1SettingsFileErrors, AMissingOrBadFileLeavesTheDefaultsSilently) {
  testing_support::TempDir dir;
  Qb1_Settings loaded;
  Load_QB1_Settings(loaded, dir.path(), Baltic);
  EXPECT_EQ(loaded.Saved_Number, 0);
  // The first line should be a number; this one has no digits at all.
  std::ofstream(dir.path() / "settings.txt") << "x\n";
  Load_QB1_Settings(loaded, dir.path(), Baltic);
  EXPECT_EQ(loaded.Saved_Number, 0);
  // The start folder comes from the call and not from the file, so it is set even when nothing
  // could be read.
  EXPECT_EQ(loaded.Start_Folder, dir.path());
}

}  // namespace
}  // namespace legacy
