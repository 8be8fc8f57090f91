/*
 * Checks how INI text is looked up and changed in place. The reading cases query an in-memory
 * Ini_Document, most of them one shared mixed sample, while the Ini_File cases go through a real
 * file in a temporary folder. The writing cases mostly compare the whole resulting text, so a
 * change to a line that was not addressed shows up as well as a wrong value.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

// One file in the forms Windows tools and hand edits leave behind.
constexpr std::string_view kMixed =
    "; written by hand\r\n"
    "orphan=before any section\r\n"
    "[Options]\r\n"
    "TempFolder = C:\\Temp\\Kovrim\\ \r\n"
    "listseparator= ;\r\n"
    "  ; Empty=not a key\r\n"
    "Empty=\r\n"
    "no equals sign here\r\n"
    "Quoted=\"a b\"\r\n"
    "Twice=first\r\n"
    "TWICE=second\r\n"
    "[Other]\n"
    "Key=lf only\n"
    "[options]\n"
    "Later=the second section of the same name is not read\n"
    "Last=no line end";

// The expected value "<absent>" stands for a key that was not found: it is the default handed to
// Read. An empty expected string means the key exists with nothing after its equals sign.
struct ReadCase {
  const char* name;
  const char* section;
  const char* key;
  const char* expected;
};

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsValuesTheWayWindowsDoes) {
  const Ini_Document document(kMixed);
  EXPECT_EQ(document.Read(GetParam().section, GetParam().key, "<absent>"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniRead,
    testing::Values(ReadCase{"blanks_around_value_removed_backslashes_kept", "Options", "TempFolder",
                             "C:\\Temp\\Kovrim\\"},
                    ReadCase{"key_in_other_letter_case", "OPTIONS", "ListSeparator", ";"},
                    ReadCase{"comment_only_at_line_start", "Options", "Empty", ""},
                    ReadCase{"line_without_equals_is_no_key", "Options", "no equals sign here", "<absent>"},
                    ReadCase{"quotes_kept", "Options", "Quoted", "\"a b\""},
                    ReadCase{"first_of_equal_keys", "Options", "twice", "first"},
                    ReadCase{"lf_line_ends", "Other", "Key", "lf only"},
                    ReadCase{"first_of_equal_sections", "Options", "Later", "<absent>"},
                    ReadCase{"key_before_any_section", "", "orphan", "<absent>"},
                    ReadCase{"missing_section", "Nothing", "Key", "<absent>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniRead, LastLineWithoutLineEnd) {
  const Ini_Document document("[A]\r\nX=1\r\n[B]\r\nY=2");
  EXPECT_EQ(document.Read("B", "Y", ""), "2");
}

TEST(IniWrite, NewFileGetsKeysInTheGivenOrderWithWindowsLineEnds) {
  TempDir dir;
  Ini_File ini(dir / "concSetup.ini");
  std::string error;
  ASSERT_TRUE(ini.Write_Strings("Options", {{"A", "1"}, {"B", "two"}}, &error)) << error;
  EXPECT_EQ(dir.Read("concSetup.ini"), "[Options]\r\nA=1\r\nB=two\r\n");
}

TEST(IniWrite, KeepsEveryOtherLineByteForByte) {
  TempDir dir;
  dir.Write("concSetup.ini", kMixed);
  Ini_File ini(dir / "concSetup.ini");
  // The existing key keeps its place and its spelling "TempFolder" although it is written as
  // "tempfolder", and the blanks around its equals sign go. "New" joins the first matching
  // section, before "[Other]", and ends in CRLF although later lines end in LF alone.
  ASSERT_TRUE(ini.Write_Strings("OPTIONS", {{"tempfolder", "/tmp/k/"}, {"New", "n"}}));
  const std::string expected =
      "; written by hand\r\n"
      "orphan=before any section\r\n"
      "[Options]\r\n"
      "TempFolder=/tmp/k/\r\n"
      "listseparator= ;\r\n"
      "  ; Empty=not a key\r\n"
      "Empty=\r\n"
      "no equals sign here\r\n"
      "Quoted=\"a b\"\r\n"
      "Twice=first\r\n"
      "TWICE=second\r\n"
      "New=n\r\n"
      "[Other]\n"
      "Key=lf only\n"
      "[options]\n"
      "Later=the second section of the same name is not read\n"
      "Last=no line end";
  EXPECT_EQ(dir.Read("concSetup.ini"), expected);
}

TEST(IniWrite, NewSectionGoesAfterABlankLineAtTheEnd) {
  // The text has no final line end, so "X=1" must first be given one, or the new header would run
  // on in the same line. The added lines end in LF, as the existing text does.
  Ini_Document document("[A]\nX=1");
  document.Write("B", "Y", "2");
  EXPECT_EQ(document.Text(), "[A]\nX=1\n\n[B]\nY=2\n");
}

TEST(IniWrite, NewKeyGoesBeforeTheBlankLinesThatEndItsSection) {
  Ini_Document document("[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n");
  // "a" finds "[A]", so no second section is made. Z=3 goes directly under X=1, and the blank line
  // still separates the two sections.
  document.Write("a", "Z", "3");
  EXPECT_EQ(document.Text(), "[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n");
}

TEST(IniWrite, LineBreakInAValueCannotAddAKey) {
  Ini_Document document;
  // CR and LF each become one blank, which gives the two blanks in the value read back. Kept as
  // they are, they would start a new line that reads as a key of its own.
  document.Write("Options", "TempFolder", "/tmp/x\r\npscp=/home/evil/pscp");
  EXPECT_EQ(document.Read("Options", "pscp", "<absent>"), "<absent>");
  EXPECT_EQ(document.Read("Options", "TempFolder", ""), "/tmp/x  pscp=/home/evil/pscp");
}

TEST(IniWrite, UnreadableFileIsNotReplaced) {
  TempDir dir;
  // A folder in the file's place cannot be read as a file (even by root).
  std::filesystem::create_directory(dir / "concSetup.ini");
  Ini_File ini(dir / "concSetup.ini");
  std::string error;
  // Keeping the other lines needs the old content first, so a failed read has to stop the write.
  // It must not count as an empty file, as a missing one does.
  EXPECT_FALSE(ini.Write_Strings("Options", {{"A", "1"}}, &error));
  EXPECT_NE(error.find("Cannot read"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "concSetup.ini"));
}

TEST(IniFile, MissingFileReadsAsEmpty) {
  TempDir dir;
  const Ini_File ini(dir / "none.ini");
  EXPECT_EQ(ini.Read_String("Options", "TempFolder", "default"), "default");
}

}  // namespace
}  // namespace platform
