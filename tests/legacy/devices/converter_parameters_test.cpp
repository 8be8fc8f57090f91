/*
 * Checks the conversions between a converter's 16-bit words and the texts of its window, with no
 * channel or model involved. Common parameters are checked in both directions from tables of
 * cases. Device and object rows are packed into arrays prefilled with a marker, so that untouched
 * words can be told from written ones. In the other direction Read_Tables supplies words as if
 * they had arrived, Show_Converter_Read turns them into rows, and Shown_Window hands that result
 * to the backup tests, which write it, read it back and damage it.
 */
#include "legacy/devices/converter_parameters.h"

#include <gtest/gtest.h>

#include "legacy/devices/converter_backup_file.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

// ------------------------------------------------------------- common parameters

struct TextCase {
  // Becomes the suffix of the generated test's name, so it must be unique in its list and hold
  // only letters, digits and underscores.
  const char* name;
  int parameter;
  uint16_t value;
  const char* text;
};

class ConverterParamTexts : public testing::TestWithParam<TextCase> {};

TEST_P(ConverterParamTexts, WordIsShownAsItsText) {
  EXPECT_EQ(Converter_Param_Text(GetParam().parameter, GetParam().value), GetParam().text);
}

// A code outside a parameter's list is shown as the bare number, as speed 12 is. The version
// splits into two hex digits and a two-digit low byte: 0x0123 gives 0, 1 and 23. The link address
// is shown one higher than its word, and the delay is signed, so 0xFFFF reads as -1.
INSTANTIATE_TEST_SUITE_P(
    Words, ConverterParamTexts,
    testing::Values(TextCase{"iec_speed_0", 1, 0, "0 - 9600"}, TextCase{"iec_speed_9", 1, 9, "9 - 38400"},
                    TextCase{"iec_speed_other", 1, 12, "12"}, TextCase{"dnp_speed_8", 17, 8, "8 - 19200"},
                    TextCase{"signals_1", 7, 1, "1 - RTS/CTS"}, TextCase{"signals_2", 19, 2, "2 - Offline RTS"},
                    TextCase{"signals_other", 7, 3, "3"}, TextCase{"parity_0", 8, 0, "0 - No parity"},
                    TextCase{"parity_2", 18, 2, "2 - Even parity"}, TextCase{"parity_other", 8, 16, "16"},
                    TextCase{"control_0", 24, 0, "0 - Select & execute"}, TextCase{"control_1", 24, 1, "1 - Direct execute"},
                    TextCase{"version", 9, 0x0123, "0.1.23"}, TextCase{"version_hex", 9, 0xAB0F, "A.B.0F"},
                    TextCase{"link_address_plus_1", 2, 5, "6"}, TextCase{"delay_signed", 10, 0xFFFF, "-1"},
                    TextCase{"polling", 21, 1000, "1000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WordCase {
  const char* name;
  int parameter;
  const char* text;
  // Empty when the text has to be refused instead of being turned into a word.
  std::optional<uint16_t> word;
};

class ConverterParamWords : public testing::TestWithParam<WordCase> {};

TEST_P(ConverterParamWords, ControlTextGivesItsWord) {
  EXPECT_EQ(Converter_Param_Word(GetParam().parameter, GetParam().text), GetParam().word);
}

// List texts give their leading number, so "17 - Odd; 2 SB" is 17 and the version "0.1.23" is 0.
// The link address goes down by one, from 6 to 5. Masked fields must be a whole number that fits
// 16 bits: the letter O in "1O00", an empty mask and 70000 are all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConverterParamWords,
    testing::Values(WordCase{"shown_speed", 1, "7 - 9600", 7}, WordCase{"list_speed", 17, "8 (19200)", 8},
                    WordCase{"typed_speed", 1, "3", 3}, WordCase{"parity_two_stop_bits", 8, "17 - Odd; 2 SB", 17},
                    WordCase{"link_address_minus_1", 2, "6", 5}, WordCase{"link_address_mask_blanks", 2, " 6__", 5},
                    WordCase{"version_written_as_0", 9, "0.1.23", 0}, WordCase{"masked_delay", 10, "250", 250},
                    WordCase{"masked_letters_refused", 21, "1O00", std::nullopt},
                    WordCase{"masked_empty_refused", 25, "___", std::nullopt},
                    WordCase{"masked_too_large", 26, "70000", std::nullopt},
                    WordCase{"masked_long_digits", 27, "99999999999999999999", std::nullopt},
                    WordCase{"label_devices", 22, "6", 6}, WordCase{"label_too_large", 23, "99999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StripMaskBlanks, KeepsTheFirstFourCharactersWithoutUnderscores) {
  EXPECT_EQ(Strip_Mask_Blanks("12_"), "12");
  EXPECT_EQ(Strip_Mask_Blanks("___"), "");
  EXPECT_EQ(Strip_Mask_Blanks("1234567"), "1234");
}

// ------------------------------------------------------------- tables

using Device_Values = std::array<std::array<uint16_t, conc::Converter_Device_Words + 1>, conc::Converter_Devices + 1>;

// A device row holds its number, word 1, the total of objects and the AI, BI and CNT counts, so
// device 1 has 3 = 2 + 1 + 0. An object row holds its own number, the device, the kind, the
// address, the operation mark and the deadband. Device 4 has an object so that a test can see it
// is left out behind device 3.
Converter_Texts Three_Devices() {
  Converter_Texts t;
  t.Devices[1] = {"1", "10", "3", "2", "1", "0"};
  t.Devices[2] = {"2", "20", "1", "0", "0", "1"};
  t.Devices[3] = {"3", "30", "0", "0", "0", "0"};  // ends the packing
  t.Devices[4] = {"4", "40", "1", "1", "0", "0"};
  t.Objects = {{"1", "1", "AI", "100", "yes", "5"},
               {"2", "1", "AI", "101", "J", "7"},
               {"3", "1", "BI", "102", "Y", ""},
               {"4", "2", "CNT", "200", "N", "3"}};
  return t;
}

Device_Values Marked() {
  Device_Values v{};
  // The marker stands for what was last read; a word that still holds it after packing was not
  // touched.
  for (auto& device : v) device.fill(0x5A5A);
  return v;
}

TEST(ConverterPacking, WithoutObjectsTheDeviceWordsUpToATotalOfZero) {
  Device_Values v = Marked();
  std::string row_error;
  // A returned value is a refusal, so false means the packing went through. row_error is a
  // separate message that can be set even then.
  ASSERT_FALSE(Pack_Converter_Tables(Three_Devices(), false, v, row_error));
  EXPECT_EQ(v[1][1], 10);
  EXPECT_EQ(v[1][2], 3);
  EXPECT_EQ(v[1][3], 2);
  EXPECT_EQ(v[1][4], 1);
  EXPECT_EQ(v[1][5], 0);
  EXPECT_EQ(v[1][6], 0x5A5A);  // words 6..8 as last read
  EXPECT_EQ(v[1][9], 0x5A5A);  // no object word without objects
  EXPECT_EQ(v[2][1], 20);
  // The device with the total of 0 is left out itself, along with those behind it.
  for (int d = 3; d <= 6; ++d) EXPECT_EQ(v[static_cast<size_t>(d)][1], 0x5A5A) << d;
  EXPECT_EQ(row_error, "");
}

// Each entry takes two words, an address and a mark. AI entry k starts at word 9 + 2(k - 1), CNT
// entries start at word 105 and BI entries at word 121. In the mark the top bit means not in
// operation and the low 15 bits are the deadband, so "N" with 3 gives 0x8000 + 3 = 0x8003.
TEST(ConverterPacking, WithObjectsTheEntriesOfEachKindInOrder) {
  Device_Values v = Marked();
  std::string row_error;
  ASSERT_FALSE(Pack_Converter_Tables(Three_Devices(), true, v, row_error));
  EXPECT_EQ(v[1][1], 0x5A5A);  // words 1..8 stay with objects
  EXPECT_EQ(v[1][9], 100);
  EXPECT_EQ(v[1][10], 0x8005);  // "yes" is not in operation
  EXPECT_EQ(v[1][11], 101);
  EXPECT_EQ(v[1][12], 7);       // "J" is in operation
  EXPECT_EQ(v[1][13], 0x5A5A);  // AI entry 3 is beyond the count
  EXPECT_EQ(v[1][121], 102);    // BI entry 1
  // "Y" leaves the top bit clear and the empty deadband cell counts as 0.
  EXPECT_EQ(v[1][122], 0);
  EXPECT_EQ(v[2][105], 200);    // CNT entry 1 of device 2
  EXPECT_EQ(v[2][106], 0x8003);
  EXPECT_EQ(v[4][9], 0x5A5A);   // behind device 3's total of 0
  EXPECT_EQ(row_error, "");
}

TEST(ConverterPacking, ARowOfAnotherDeviceIsSkippedWithTheMessageAndWaitsForItsDevice) {
  Converter_Texts t = Three_Devices();
  // Device 1 expects one AI entry, but the first row belongs to device 2. The mismatch sets the
  // message without using up the row, so device 2 still gets both: 100 in word 9 and 101 in word
  // 11.
  t.Devices[1] = {"1", "10", "2", "1", "0", "0"};
  t.Objects = {{"1", "2", "AI", "100", "Y", "1"}, {"2", "2", "AI", "101", "Y", "1"}};
  t.Devices[2] = {"2", "20", "2", "2", "0", "0"};
  Device_Values v = Marked();
  std::string row_error;
  ASSERT_FALSE(Pack_Converter_Tables(t, true, v, row_error));
  EXPECT_EQ(row_error, "Viga tabelite lugemisel!");
  EXPECT_EQ(v[1][9], 0x5A5A);
  EXPECT_EQ(v[2][9], 100);
  EXPECT_EQ(v[2][11], 101);
}

TEST(ConverterPacking, ACellBeyondItsWordRefusesAndPacksNothing) {
  Converter_Texts t = Three_Devices();
  t.Objects[1][5] = "40000";  // the deadband has 15 bits
  Device_Values v = Marked();
  std::string row_error;
  const auto error = Pack_Converter_Tables(t, true, v, row_error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Text, "40000");
  // The first object row was valid, yet nothing of it may show: a refusal leaves the caller's
  // array exactly as it was.
  EXPECT_EQ(v, Marked());
  t = Three_Devices();
  // Above 65535, so it does not fit a whole word; this cell is checked without objects too.
  t.Devices[2][1] = "70000";
  ASSERT_TRUE(Pack_Converter_Tables(t, false, v, row_error));
  EXPECT_EQ(v, Marked());
}

// Builds a complete read: a nonzero echo marks a word as arrived. Each device has one entry of
// each kind, with addresses that carry the device number, such as 203 for the CNT entry of device
// 3.
conc::Legacy_Transfer_Tables Read_Tables() {
  conc::Legacy_Transfer_Tables t;
  for (int p = 1; p <= 32; ++p) {
    t.Converter_Common_Values[static_cast<size_t>(p)] = static_cast<uint16_t>(p);
    t.Converter_Common_Echo[static_cast<size_t>(p)] = 1;
  }
  t.Converter_Common_Values[9] = 0x0123;
  for (int d = 1; d <= 6; ++d) {
    auto& v = t.Converter_Device_Values[static_cast<size_t>(d)];
    t.Converter_Device_Echo[static_cast<size_t>(d)].fill(1);
    v[1] = static_cast<uint16_t>(d * 10);
    v[2] = 3;
    v[3] = 1;  // AI
    v[4] = 1;  // BI
    v[5] = 1;  // CNT
    v[9] = static_cast<uint16_t>(100 + d);
    v[10] = 0x8004;
    v[105] = static_cast<uint16_t>(200 + d);
    v[106] = 2;
    v[121] = static_cast<uint16_t>(300 + d);
    // The low bits are set on purpose: a BI row shows no deadband, so its last cell must stay
    // empty despite the 9.
    v[122] = 0x0009;
  }
  return t;
}

TEST(ConverterRead, ShowsEveryParameterDeviceAndOneRowPerEntryWithinTheCounts) {
  Converter_Texts texts;
  // More rows than the read yields, so that leftovers from an earlier table would be noticed.
  texts.Objects.resize(50);
  ASSERT_EQ(Show_Converter_Read(Read_Tables(), texts), 0);
  EXPECT_EQ(texts.Common[2], "3");
  EXPECT_EQ(texts.Common[9], "0.1.23");
  EXPECT_EQ(texts.Common[24], "24");
  EXPECT_EQ(texts.Devices[4], (Converter_Row{"4", "40", "3", "1", "1", "1"}));
  ASSERT_EQ(texts.Objects.size(), 18u);
  EXPECT_EQ(texts.Objects[0], (Converter_Row{"1", "1", "AI", "101", "N", "4"}));
  // Rows come in the order AI, CNT, BI, which is the order of the words, while the counts in the
  // device row go AI, BI, CNT.
  EXPECT_EQ(texts.Objects[1], (Converter_Row{"2", "1", "CNT", "201", "Y", "2"}));
  EXPECT_EQ(texts.Objects[2], (Converter_Row{"3", "1", "BI", "301", "Y", ""}));
}

TEST(ConverterRead, AnEntryOfFFFFGivesNoRowAndTheTableHasExactlyTheRowsShown) {
  conc::Legacy_Transfer_Tables t = Read_Tables();
  t.Converter_Device_Values[2][9] = 0xFFFF;
  Converter_Texts texts;
  ASSERT_EQ(Show_Converter_Read(t, texts), 0);
  EXPECT_EQ(texts.Objects.size(), 17u);
  // Rows 0 to 2 belong to device 1. With its AI entry gone, device 2 starts with CNT, and the row
  // numbers run on without a gap.
  EXPECT_EQ(texts.Objects[3][1], "2");
  EXPECT_EQ(texts.Objects[3][2], "CNT");
  EXPECT_EQ(texts.Objects[3][0], "4");
  EXPECT_EQ(texts.Objects.back()[0], "17");
}

TEST(ConverterRead, AMissingWordGives1AndLeavesItsControl) {
  conc::Legacy_Transfer_Tables t = Read_Tables();
  t.Converter_Common_Echo[21] = 0;
  t.Converter_Device_Echo[5][122] = 0;
  Converter_Texts texts;
  texts.Common[21] = "kept";
  // Two words are missing and the result is still 1, so it is a flag and not a count.
  EXPECT_EQ(Show_Converter_Read(t, texts), 1);
  EXPECT_EQ(texts.Common[21], "kept");
  EXPECT_EQ(texts.Objects.size(), 18u);
  // Device 5 has rows 12 to 14, the last of them BI. The row is still shown because its address
  // arrived; only the operation cell stays blank.
  EXPECT_EQ(texts.Objects[14][4], "");  // BI of device 5 without its second word
}

TEST(ConverterWriteCheck, EveryWordOfTheWrittenPartMustBeEchoed) {
  conc::Legacy_Transfer_Tables t = Read_Tables();
  EXPECT_TRUE(Converter_Write_Confirmed(t, true, true));
  // The last word of the last device. It counts only when the third argument asks for the tables;
  // the second asks for the common words.
  t.Converter_Device_Echo[6][132] = 0;
  EXPECT_TRUE(Converter_Write_Confirmed(t, true, false));
  EXPECT_FALSE(Converter_Write_Confirmed(t, false, true));
  t.Converter_Common_Echo[27] = 0;
  EXPECT_FALSE(Converter_Write_Confirmed(t, true, false));
  t.Converter_Common_Echo[28] = 0;
  t.Converter_Common_Echo[27] = 1;
  EXPECT_TRUE(Converter_Write_Confirmed(t, true, false));  // 28..32 never travel
}

// ------------------------------------------------------------- backup file

Converter_Texts Shown_Window() {
  Converter_Texts t;
  Show_Converter_Read(Read_Tables(), t);
  // Differs from the word 21 of the read, so that the text of this parameter is recognisable.
  t.Common[21] = "1000";
  return t;
}

// The file is a heading and 32 common lines, a heading and 6 device lines, then a heading and one
// line per object: 41 + 18 here. Each cell of a row is followed by a comma, the last one too, so
// an empty last cell survives.
TEST(ConverterBackup, TheLayoutOfTheFile) {
  const std::vector<std::string> lines = Converter_Backup_Lines(Shown_Window());
  ASSERT_EQ(lines.size(), 41u + 18u);
  EXPECT_EQ(lines[0], "[Common]");
  EXPECT_EQ(lines[1], "1 - 200");
  EXPECT_EQ(lines[2], "3");
  for (int k = 3; k <= 6; ++k) EXPECT_EQ(lines[static_cast<size_t>(k)], "0");
  EXPECT_EQ(lines[7], "7");
  EXPECT_EQ(lines[9], "0.1.23");
  // This is the text of parameter 27, not the "1000" of parameter 21: a line's index is not always
  // its parameter number.
  EXPECT_EQ(lines[21], "27");
  for (int k = 22; k <= 32; ++k) EXPECT_EQ(lines[static_cast<size_t>(k)], "0");
  EXPECT_EQ(lines[33], "[DNP devices]");
  EXPECT_EQ(lines[34], "1, 10, 3, 1, 1, 1, ");
  EXPECT_EQ(lines[40], "[Objects]");
  EXPECT_EQ(lines[41], "1, 1, AI, 101, N, 4, ");
}

TEST(ConverterBackup, ControlsAndRowsComeBack) {
  testing_support::TempDir dir;
  std::string error;
  const Converter_Texts written = Shown_Window();
  ASSERT_TRUE(Write_Converter_Backup(dir / "copy.txt", written, 1257, error)) << error;
  Converter_Texts read;
  ASSERT_TRUE(Read_Converter_Backup(dir / "copy.txt", read, 1257, error)) << error;
  // Only the parameters with a control are compared.
  for (int p : Converter_Shown_Parameters) EXPECT_EQ(read.Common[static_cast<size_t>(p)], written.Common[static_cast<size_t>(p)]) << p;
  EXPECT_EQ(read.Devices, written.Devices);
  EXPECT_EQ(read.Objects, written.Objects);
}

TEST(ConverterBackup, BlanksAreDeletedAndTextAfterTheLastCommaIgnored) {
  std::vector<std::string> lines = Converter_Backup_Lines(Shown_Window());
  // Blanks go even inside a cell, so "B I" becomes BI and "7 7" becomes 77. The sixth cell is
  // empty, and "tail" has no comma after it.
  lines.push_back(" 19 , 6,B I, 7 7, Y, , tail");
  Converter_Texts t;
  std::string error;
  ASSERT_TRUE(Read_Converter_Backup_Lines(lines, t, error));
  EXPECT_EQ(t.Objects.back(), (Converter_Row{"19", "6", "BI", "77", "Y", ""}));
}

struct BadBackupCase {
  const char* name;
  int line;  // replaced, or cut when text is nullptr
  const char* text;
};

class ConverterBackupRefusals : public testing::TestWithParam<BadBackupCase> {};

TEST_P(ConverterBackupRefusals, ABadSectionChangesNothing) {
  std::vector<std::string> lines = Converter_Backup_Lines(Shown_Window());
  if (GetParam().text)
    lines[static_cast<size_t>(GetParam().line)] = GetParam().text;
  else
    lines.resize(static_cast<size_t>(GetParam().line));
  Converter_Texts t;
  // Recognisable contents in all three parts, so that a section taken over before the error was
  // found would show up.
  t.Common[1] = "before";
  t.Devices[1] = {"a", "b", "c", "d", "e", "f"};
  t.Objects = {{"x"}};
  const Converter_Texts before = t;
  std::string error;
  EXPECT_FALSE(Read_Converter_Backup_Lines(lines, t, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(t.Common, before.Common);
  EXPECT_EQ(t.Devices, before.Devices);
  EXPECT_EQ(t.Objects, before.Objects);
}

// Headings must match exactly, including upper and lower case. Cutting at 36 keeps the device
// heading at 33 and only two of the six device lines.
INSTANTIATE_TEST_SUITE_P(Files, ConverterBackupRefusals,
                         testing::Values(BadBackupCase{"no_common", 0, "[common]"},
                                         BadBackupCase{"no_devices", 33, "[Devices]"},
                                         BadBackupCase{"no_objects", 40, "1, 2, 3, 4, 5, 6, "},
                                         BadBackupCase{"cut_in_devices", 36, nullptr},
                                         BadBackupCase{"empty", 0, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConverterBackup, AMissingFileIsNamed) {
  testing_support::TempDir dir;
  Converter_Texts t;
  std::string error;
  EXPECT_FALSE(Read_Converter_Backup(dir / "none.txt", t, 1252, error));
  EXPECT_NE(error.find("none.txt"), std::string::npos);
}

}  // namespace
}  // namespace legacy
