/*
 * Sets the fields of the options and interval groups forms and calls their click handlers as a
 * user would. Showing the options form resets the program's CSV format from the ini file and fills
 * the fields; OK checks them and writes both the format and the ini file. The tests then compare
 * the format, the stored settings and the saved bytes. The forms come from shared accessors, so
 * the fixture releases them after a test.
 */
#include "setup/front_end/options_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

#include "editors_fixture.h"
#include "setup/model/general_conf.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

// This destructor runs before that of EditorsTest, so the forms are released while the base
// fixture still exists.
class OptionsDialog : public EditorsTest {
 protected:
  ~OptionsDialog() override { ReleaseOptionsForms(); }
  // FormShow has to follow OpenBound, because it fills the fields for the opened configuration.
  // The tests start from ';' and ',' in character mode.
  TOptionsForm& Shown() {
    OpenBound("QB4x");
    TOptionsForm& f = OptionsForm();
    f.FormShow();
    return f;
  }
  TCSVFileFormat& Csv() { return *program_->SetupData->CsvFormat; }
};

struct SeparatorCase {
  const char* name;
  bool list_char;
  const char* list;  // the character or the code text
  bool dec_char;
  const char* dec;
  // A refusal counts from 1, so 4 means OptionsMessages[3]. The two applied characters are
  // compared just when this is 0.
  int message;  // 0: applied
  char applied_list, applied_dec;
};

class OptionsOk : public OptionsDialog, public testing::WithParamInterface<SeparatorCase> {};

TEST_P(OptionsOk, ValidatesByModes) {
  const SeparatorCase& c = GetParam();
  TOptionsForm& f = Shown();
  // Assigned directly because the mode setters convert and check the fields, and could refuse a
  // case before ClickOK sees it.
  f.ListCharMode = c.list_char;
  f.DecCharMode = c.dec_char;
  (c.list_char ? f.deLimiterE : f.deLimiterCodeE) = c.list;
  (c.dec_char ? f.decDeLimiterE : f.decDeLimiterCodeE) = c.dec;
  f.ClickOK();
  // The result is OK for refused separators too, so LastMessage and the unchanged format are what
  // show a refusal.
  EXPECT_EQ(f.ModalResult, TModalResult::OK);
  EXPECT_EQ(f.LastMessage, c.message);
  if (c.message != 0) {
    ASSERT_FALSE(prompts_.boxes.empty());
    EXPECT_EQ(prompts_.boxes.back().Text, OptionsMessages[static_cast<size_t>(c.message - 1)]);
    EXPECT_EQ(Csv().ListSeparator, ';');
    EXPECT_EQ(Csv().DecimalSeparator, ',');
  } else {
    EXPECT_EQ(Csv().ListSeparator, c.applied_list);
    EXPECT_EQ(Csv().DecimalSeparator, c.applied_dec);
  }
}

// The message depends on the pair of modes as well as on the error. A decimal code of 0 or 256
// gives 4 beside a list character but 5 beside a list code, and an unreadable one gives 7 or 8 in
// the same way. Codes are compared as characters: 59 is ';', so it collides with the list
// character ';' and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsOk,
    testing::Values(SeparatorCase{"equal_chars", true, ";", true, ";", 1, 0, 0},
                    SeparatorCase{"chars", true, ";", true, ".", 0, ';', '.'},
                    SeparatorCase{"tab_and_comma", true, "\t", true, ",", 0, '\t', ','},
                    SeparatorCase{"dec_code", true, ";", false, "46", 0, ';', '.'},
                    SeparatorCase{"dec_code_collides", true, ";", false, "59", 1, 0, 0},
                    SeparatorCase{"dec_code_0", true, ";", false, "0", 4, 0, 0},
                    SeparatorCase{"dec_code_256", true, ";", false, "256", 4, 0, 0},
                    SeparatorCase{"dec_code_letter", true, ";", false, "x", 7, 0, 0},
                    SeparatorCase{"list_code", false, "9", true, ",", 0, '\t', ','},
                    SeparatorCase{"list_code_256", false, "256", true, ",", 3, 0, 0},
                    SeparatorCase{"list_code_letter", false, "a", true, ",", 8, 0, 0},
                    SeparatorCase{"codes", false, "59", false, "46", 0, ';', '.'},
                    SeparatorCase{"codes_equal", false, "59", false, "59", 1, 0, 0},
                    SeparatorCase{"codes_dec_0", false, "59", false, "0", 5, 0, 0},
                    SeparatorCase{"codes_dec_256", false, "59", false, "256", 5, 0, 0},
                    SeparatorCase{"codes_letter", false, "59", false, "q", 8, 0, 0},
                    // What the CSV writer refuses is refused here.
                    SeparatorCase{"list_digit", true, "5", true, ",", 6, 0, 0},
                    SeparatorCase{"dec_hash", true, ";", true, "#", 7, 0, 0},
                    SeparatorCase{"list_quote", true, "\"", true, ",", 6, 0, 0},
                    SeparatorCase{"dec_letter_char", true, ";", true, "e", 7, 0, 0},
                    SeparatorCase{"dec_code_minus", true, ";", false, "45", 7, 0, 0},
                    SeparatorCase{"codes_blank", false, "32", false, "44", 8, 0, 0},
                    SeparatorCase{"codes_8bit", false, "167", false, "44", 8, 0, 0}),
    [](const testing::TestParamInfo<SeparatorCase>& info) { return info.param.name; });

TEST_F(OptionsDialog, ModeSwitches) {
  TOptionsForm& f = Shown();
  // The list character equals the decimal one: M1, still a character.
  f.deLimiterE = ",";
  f.SetListCharMode(false);
  EXPECT_EQ(f.LastMessage, 1);
  EXPECT_TRUE(f.ListCharMode);
  f.deLimiterE = ";";
  f.SetListCharMode(false);
  EXPECT_FALSE(f.ListCharMode);
  EXPECT_EQ(f.deLimiterCodeE, "59");
  // Back to a character: the code's character.
  f.deLimiterCodeE = "124";
  f.SetListCharMode(true);
  EXPECT_TRUE(f.ListCharMode);
  EXPECT_EQ(f.deLimiterE, "|");
  // Decimal code mode, then codes out of range or unreadable.
  f.SetDecimalCharMode(false);
  EXPECT_EQ(f.decDeLimiterCodeE, "44");
  // Code 0 is out of range, so the form stays in code mode and the field returns to 44, the code
  // of ','.
  f.decDeLimiterCodeE = "0";
  f.SetDecimalCharMode(true);
  EXPECT_EQ(f.LastMessage, 4);
  EXPECT_FALSE(f.DecCharMode);
  EXPECT_EQ(f.decDeLimiterCodeE, "44");
  f.decDeLimiterCodeE = "z";
  f.SetDecimalCharMode(true);
  EXPECT_EQ(f.LastMessage, 7);
  f.deLimiterCodeE = "k";
  // Puts the list side back into code mode, so that the next call has a code to convert. The
  // unreadable text gives 6 here, while ClickOK reports 8 for one.
  f.ListCharMode = false;
  f.SetListCharMode(true);
  EXPECT_EQ(f.LastMessage, 6);
  // A decimal code equal to the list character's code collides.
  f.ListCharMode = true;
  f.deLimiterE = ";";
  // 59 is ';', the list character. This switch reports the collision as 2, where SetListCharMode
  // reported 1.
  f.decDeLimiterCodeE = "59";
  f.SetDecimalCharMode(true);
  EXPECT_EQ(f.LastMessage, 2);
  EXPECT_FALSE(f.DecCharMode);
}

TEST_F(OptionsDialog, CancelRewritesTheFieldsAndTheCheckBox) {
  TOptionsForm& f = Shown();
  f.deLimiterE = "|";
  f.decDeLimiterCodeE = "99";
  f.ResetCheckBox = false;
  // Cancel restores the code field as well as the character: 99 returns to 44 and '|' to ';'. The
  // cleared check box is dropped, and reaches ResetGwAfterWrite with the later ClickOK.
  f.ClickCancel();
  EXPECT_EQ(f.ModalResult, TModalResult::Cancel);
  EXPECT_EQ(f.deLimiterE, ";");
  EXPECT_EQ(f.decDeLimiterCodeE, "44");
  EXPECT_TRUE(f.ResetCheckBox);
  EXPECT_TRUE(ResetGwAfterWrite());
  f.ResetCheckBox = false;
  f.ClickOK();
  EXPECT_FALSE(ResetGwAfterWrite());
}

TEST_F(OptionsDialog, OkWritesTheOptionsSectionAndTheNextShowingReadsIt) {
  {
    // The inner block closes the stream, so the file is complete before the form reads it.
    // BaudRate and pscp show that saving the options keeps other entries.
    std::ofstream ini(dir_ / "app/concSetup.ini");
    ini << "[Communication]\r\nBaudRate=19200\r\n[Options]\r\npscp=/opt/x/pscp\r\nListSeparator=;\r\n";
  }
  TOptionsForm& f = Shown();
  f.deLimiterE = "|";
  f.decDeLimiterE = ".";
  f.ClickOK();
  EXPECT_EQ(Csv().ListSeparator, '|');
  TSettings fresh(Environment());
  fresh.LoadIni();
  EXPECT_EQ(fresh.Options.ListSeparator, '|');
  EXPECT_EQ(fresh.Options.DecimalSeparator, '.');
  EXPECT_EQ(fresh.Communication.BaudRate, 19200);
  EXPECT_EQ(fresh.IniFile.Read_String("Options", "pscp", ""), "/opt/x/pscp");
  // Reopening resets the format from [Options].
  Csv().ListSeparator = ':';
  f.FormShow();
  EXPECT_EQ(Csv().ListSeparator, '|');
  EXPECT_EQ(f.deLimiterE, "|");
  EXPECT_EQ(f.deLimiterCodeE, "124");

  // A configuration saved now carries them in its header and reopens equal.
  const std::string name = File("sep.csv");
  int kind = FileKindCsv;
  ASSERT_TRUE(program_->SaveFile(name, kind));
  const std::string bytes = Bytes(name);
  // The header starts with the list separator, the decimal separator and the list separator again.
  EXPECT_EQ(bytes.substr(0, 3), "|.|") << bytes.substr(0, 40);
  int open_kind = FileKindCsv;
  ASSERT_TRUE(program_->LoadFile(name, open_kind));
  ASSERT_TRUE(program_->SaveFile(File("again.csv"), kind));
  std::string again = Bytes(File("again.csv"));
  // Only the header's date may differ.
  EXPECT_EQ(again.substr(again.find('\n')), bytes.substr(bytes.find('\n')));
}

TEST_F(OptionsDialog, IntervalGroupsTakeZeroAndTheMaximum) {
  OpenBound("QB4x");
  TIntervalGroupsForm& f = IntervalGroupsForm();
  EXPECT_EQ(f.Groups, (std::array<int, 3>{20, 20, 20}));
  // EditAnalogGroups loads the configuration's values before it calls RunModal, so the hook sees
  // 2, 4, 8 and not the initial 20s. Of the new values 0 is kept and 40000 ends up as 32767; the
  // three edits count as one change.
  f.RunModal = [](TIntervalGroupsForm& form) {
    EXPECT_EQ(form.Groups, (std::array<int, 3>{2, 4, 8}));
    form.SetGroup(0, 0);
    form.SetGroup(1, 32767);
    form.SetGroup(2, 40000);
    form.ClickOK();
  };
  const int before = program_->ChangeCount;
  ASSERT_TRUE(EditAnalogGroups());
  const TGeneralConf& g = *program_->SetupData->General;
  EXPECT_EQ(g.AnalogGroup1, 0);
  EXPECT_EQ(g.AnalogGroup2, 32767);
  EXPECT_EQ(g.AnalogGroup3, 32767);
  EXPECT_EQ(program_->ChangeCount, before + 1);
  f.RunModal = [](TIntervalGroupsForm& form) {
    form.SetGroup(0, 5);
    form.ClickCancel();
  };
  EXPECT_FALSE(EditAnalogGroups());
  EXPECT_EQ(g.AnalogGroup1, 0);
  EXPECT_EQ(program_->ChangeCount, before + 1);
}

}  // namespace
}  // namespace setup
