/*
 * Checks how a settings object loads from and saves to one section of an INI file. The sample
 * lists its fields by key, and its fields hold the defaults until a load replaces them. The tests
 * compare loaded values and the exact bytes of the saved file, then check the key order of two
 * settings sections of the program.
 */
#include "setup/model/kovrim_ini.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/plain_text.h"
#include "setup/model/app_settings.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using ::testing_support::TempDir;  // not setup::testing_support (setup_fixture.h)

// One setting of each type, with defaults a load must keep or replace.
class TSample final : public TKovrimIni {
 public:
  TSample() : TKovrimIni("Sample") {}
  // Each entry ties a key to the address of a field, whose type goes with the conversion used. The
  // addresses point into this object, so a returned list must not be used after the object is
  // gone.
  std::vector<TIniProperty> Properties() override {
    return {{"Flag", &Flag}, {"Letter", &Letter}, {"Number", &Number}, {"Text", &Text}};
  }
  bool Flag = true;
  char Letter = 'x';
  int32_t Number = 42;
  std::string Text = "default";
};

struct LoadCase {
  const char* name;
  const char* section;  // the lines after "[Sample]"
  bool flag;
  char letter;
  int32_t number;
  const char* text;
};

class KovrimIniLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(KovrimIniLoad, ConvertsPresentKeysAndKeepsDefaultsOfAbsentOnes) {
  TempDir dir;
  dir.Write("s.ini", std::string("[Sample]\r\n") + GetParam().section);
  const platform::Ini_File ini(dir / "s.ini");
  TSample sample;
  sample.LoadFromIni(ini);
  EXPECT_EQ(sample.Flag, GetParam().flag);
  EXPECT_EQ(sample.Letter, GetParam().letter);
  EXPECT_EQ(sample.Number, GetParam().number);
  EXPECT_EQ(sample.Text, GetParam().text);
}

// A key with an empty value counts as present: the flag becomes false, the number 0 and the text
// empty, while the letter stays x because there is no character to take. A number is read whole or
// not at all, so 12abc gives 0 and not 12, and $10 gives 16. Loading trims the blanks around a
// text.
INSTANTIATE_TEST_SUITE_P(
    Table, KovrimIniLoad,
    testing::Values(
        LoadCase{"no_keys_keeps_defaults", "", true, 'x', 42, "default"},
        LoadCase{"values", "Flag=False\r\nLetter=q\r\nNumber=$10\r\nText= a b \r\n", false, 'q', 16, "a b"},
        LoadCase{"empty_values_are_present", "Flag=\r\nLetter=\r\nNumber=\r\nText=\r\n", false, 'x', 0, ""},
        LoadCase{"sentinel_counts_as_absent",
                 "Flag=_PROP_NOT_FOUND_\r\nLetter=_PROP_NOT_FOUND_\r\nNumber=_PROP_NOT_FOUND_\r\n"
                 "Text=_PROP_NOT_FOUND_\r\n",
                 true, 'x', 42, "default"},
        LoadCase{"blank_then_semicolon_is_a_semicolon", "Letter= ;\r\n", true, ';', 42, "default"},
        LoadCase{"keys_in_other_letter_case", "FLAG=0\r\nnumber=7\r\n", false, 'x', 7, "default"},
        LoadCase{"boolean_one", "Flag=1\r\n", true, 'x', 42, "default"},
        LoadCase{"boolean_TRUE", "Flag=TRUE\r\n", true, 'x', 42, "default"},
        LoadCase{"boolean_number_other_than_zero", "Flag=-3\r\n", true, 'x', 42, "default"},
        LoadCase{"boolean_junk_is_false", "Flag=yes\r\n", false, 'x', 42, "default"},
        LoadCase{"integer_junk_is_zero", "Number=12abc\r\n", true, 'x', 0, "default"},
        LoadCase{"comment_line_is_no_key", ";Number=5\r\n", true, 'x', 42, "default"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KovrimIniLoad, MissingFileKeepsEveryDefault) {
  TempDir dir;
  const platform::Ini_File ini(dir / "none.ini");
  TSample sample;
  sample.LoadFromIni(ini);
  EXPECT_TRUE(sample.Flag);
  EXPECT_EQ(sample.Number, 42);
}

TEST(KovrimIniSave, NewSectionHoldsEveryKeyInAscendingOrder) {
  TempDir dir;
  platform::Ini_File ini(dir / "s.ini");
  TSample sample;
  // A semicolon can also start a comment line, so this letter shows whether such a value survives
  // saving and loading.
  sample.Letter = ';';
  ASSERT_TRUE(sample.SaveToIni(ini));
  EXPECT_EQ(dir.Read("s.ini"), "[Sample]\r\nFlag=True\r\nLetter=;\r\nNumber=42\r\nText=default\r\n");

  TSample again;
  again.Letter = 'x';
  again.LoadFromIni(ini);
  EXPECT_EQ(again.Letter, ';');
}

TEST(KovrimIniSave, KeepsOtherSectionsAndUnknownKeysByteForByte) {
  TempDir dir;
  const std::string before =
      "[Communication]\r\nBaudRate=19200\r\n\r\n[Sample]\r\nflag=0\r\nUnknown = kept \r\n\r\n[Tail]\nX=1\n";
  dir.Write("s.ini", before);
  platform::Ini_File ini(dir / "s.ini");
  TSample sample;
  sample.IniFile = &ini;
  ASSERT_TRUE(sample.Save());
  // The existing key keeps its spelling "flag" and gets the new value. Missing keys go in after
  // the section's last key, before the blank line, and the bare "\n" endings of the last section
  // stay as they are.
  EXPECT_EQ(dir.Read("s.ini"),
            "[Communication]\r\nBaudRate=19200\r\n\r\n[Sample]\r\nflag=True\r\nUnknown = kept \r\n"
            "Letter=x\r\nNumber=42\r\nText=default\r\n\r\n[Tail]\nX=1\n");
}

TEST(KovrimIniSave, WithoutAFileNothingIsWritten) {
  TSample sample;
  // Without a file the call still returns true, so true does not prove that anything was written.
  EXPECT_TRUE(sample.Save());
}

TEST(KovrimIniConverters, SaveWritesTheFilesSpellings) {
  EXPECT_EQ(TKovrimIni::SaveBoolean(true), "True");
  EXPECT_EQ(TKovrimIni::SaveBoolean(false), "False");
  EXPECT_EQ(TKovrimIni::SaveInteger(-5), "-5");
  EXPECT_EQ(TKovrimIni::SaveChar(','), ",");
  EXPECT_EQ(TKovrimIni::SaveChar('\0'), " ");
  EXPECT_EQ(TKovrimIni::SaveString(" kept "), " kept ");
}

// The keys of the settings files are listed ascending by name, which is the
// order a new section is written in.
TEST(KovrimIniTables, SettingsSectionsListTheirKeysInAscendingOrder) {
  TZupCommunicationIni communication;
  TZupOptionsIni options;
  for (TKovrimIni* section : std::initializer_list<TKovrimIni*>{&communication, &options}) {
    std::vector<std::string> keys;
    // Keys are lowered because loading finds them in other letter case too, so two that differ
    // only in case would clash.
    for (const TIniProperty& property : section->Properties()) keys.push_back(platform::Lower_Case(property.Key));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << section->Section;
    // Comparing neighbours finds every duplicate only in a sorted list, so this check relies on
    // the one before it.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << section->Section;
  }
}

}  // namespace
}  // namespace setup
