// The Time Zone and Time Zones dialogs' models on a zone list of their
// own (the four default zones).

#include <gtest/gtest.h>

#include "recording_host.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/time_zone_forms.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;
using Calls = std::vector<std::string>;
using TPart = TTimeZone_Frame::TPart;

class ZoneForms : public testing::Test {
 protected:
  ZoneForms() {
    for (std::string_view entry : DefaultZoneEntries) list_.Add(entry);
  }
  RecordingHost host_;
  TTimeZoneList list_;
};

TEST_F(ZoneForms, OffsetOutOfRangeTurnsRedButIsStored) {
  TTimezoneForm form(host_, list_);
  form.SetZoneText(list_.GetZone(0)->GetLinesText());
  EXPECT_EQ(form.Caption(), "Time Zone");
  form.Show();
  EXPECT_EQ(form.Caption(), "Tallinn,Estonia");
  form.Frame.EditPart(TPart::Offset1, "24");
  EXPECT_TRUE(form.Frame.PartRed(TPart::Offset1));
  EXPECT_EQ(form.Frame.ZoneText.rfind("EET24", 0), 0u) << form.Frame.ZoneText;
  form.Frame.EditZoneText("CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00");
  EXPECT_FALSE(form.Frame.ZoneTextRed);
  EXPECT_EQ(form.Frame.Std, "CET");
  EXPECT_EQ(form.Frame.Offset1, "+1");
  EXPECT_EQ(form.Frame.Dst, "CEST");
}

TEST_F(ZoneForms, DstOffAndOnAgain) {
  TTimezoneForm form(host_, list_);
  form.SetZoneText(list_.GetZone(0)->GetLinesText());
  form.Frame.ClickDst(false);
  EXPECT_EQ(form.Frame.ZoneText, "EET+2");
  form.Frame.ClickDst(true);
  form.Frame.EditPart(TPart::Dst, "EEST");
  EXPECT_EQ(form.Frame.ZoneText, "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
}

TEST_F(ZoneForms, ConfirmingUnderAnExistingNameUpdatesItAndAddsNoRow) {
  TForm_TZList dialog(host_, list_);
  dialog.Show();
  ASSERT_EQ(dialog.Frame.Rows.size(), 5u);
  EXPECT_EQ(dialog.Frame.NumberText(0), "1.");
  EXPECT_EQ(dialog.Frame.NumberText(4), "new");
  EXPECT_EQ(dialog.Frame.EditorText(4), "TZ4\r\nUTC");

  TTimezoneForm editor(host_, list_);
  int before = list_.Count();
  editor.SetZoneText(dialog.Frame.EditorText(4));
  editor.Frame.EditName("UTC");
  editor.Frame.EditZoneText("UTC0");
  editor.Ok();
  dialog.Frame.EditorConfirmed(4, before);
  EXPECT_EQ(dialog.Frame.Rows.size(), 5u);
  EXPECT_EQ(list_.FindZoneText("UTC"), "UTC0");

  before = list_.Count();
  editor.SetZoneText(dialog.Frame.EditorText(4));
  editor.Ok();
  dialog.Frame.EditorConfirmed(4, before);
  ASSERT_EQ(dialog.Frame.Rows.size(), 6u);
  EXPECT_EQ(dialog.Frame.Rows[4].Name, "TZ4");
  EXPECT_EQ(host_.calls, (Calls{"changed", "changed"}));
}

TEST_F(ZoneForms, CustomNameIsNotWrittenToTheList) {
  TTimezoneForm editor(host_, list_);
  editor.SetZoneText("custom..\r\nUTC");
  editor.Ok();
  EXPECT_EQ(list_.Count(), 4);
}

// The setup files write a name's commas as '#' and put '##' between name
// and zone: "Berlin,,DE" read back as another entry, and the current zone
// fell back to the list's first, an hour off. Such a name turns red where
// it is typed, OK says why and stores nothing, and the dialog stays open
// for a name that reads back.
TEST_F(ZoneForms, ANameTheSetupFilesCannotHoldIsRefusedWhereItIsTyped) {
  const std::string cet = "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00";
  for (const char* name : {"Berlin,,DE", "Berlin,", ",Berlin", "Berlin#2"}) {
    SCOPED_TRACE(name);
    RecordingHost host;
    TTimezoneForm editor(host, list_);
    editor.SetZoneText("TZ4\r\nUTC");
    editor.Frame.EditName(name);
    editor.Frame.EditZoneText(cet);
    EXPECT_TRUE(editor.Frame.NameRed);
    EXPECT_NE(editor.Frame.NameProblem.find("cannot be kept in the setup files"), std::string::npos)
        << editor.Frame.NameProblem;
    EXPECT_FALSE(editor.Ok());
    EXPECT_EQ(list_.Count(), 4);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "Time Zone: " + editor.Frame.NameProblem);
    EXPECT_EQ(host.calls, (Calls{"ask"}));

    editor.Frame.EditName("Berlin, DE");
    EXPECT_FALSE(editor.Frame.NameRed);
    EXPECT_TRUE(editor.Ok());
    EXPECT_EQ(list_.FindZoneText("Berlin, DE"), cet);
    list_.Remove(list_.IndexOfName("Berlin, DE"));
  }
}

TEST_F(ZoneForms, DeleteWaitsForOkAndSparesTheCurrentZone) {
  TForm_TZList dialog(host_, list_);
  dialog.Show();
  dialog.Frame.DeleteRow(0);  // current: stays
  EXPECT_EQ(dialog.Frame.Rows.size(), 5u);
  dialog.Frame.DeleteRow(1);
  EXPECT_EQ(dialog.Frame.Rows.size(), 4u);
  EXPECT_EQ(list_.Count(), 4) << "Cancel leaves the list";
  dialog.Show();
  dialog.Frame.DeleteRow(1);
  dialog.Frame.ComboIndex = 2;  // UTC, after the removal
  dialog.Ok();
  EXPECT_EQ(list_.Count(), 3);
  EXPECT_EQ(list_.IndexOfName("Helsinki,Finland"), -1);
  EXPECT_EQ(list_.GetCurrent()->Name, "UTC");
  EXPECT_EQ(host_.CurrentLinuxConf().TzFile->GetText(), "UTC0\r\n");
  EXPECT_EQ(host_.calls, (Calls{"refresh", "changed"}));
}

TEST_F(ZoneForms, InvalidCurrentZoneLeavesTheTzFile) {
  list_.AddOrUpdate("Broken", "EET+24");
  TForm_TZList dialog(host_, list_);
  dialog.Show();
  EXPECT_FALSE(dialog.Frame.ZoneCellValid(4));
  dialog.Frame.ComboIndex = 4;
  const std::string before = host_.CurrentLinuxConf().TzFile->GetText();
  dialog.Ok();
  EXPECT_EQ(host_.CurrentLinuxConf().TzFile->GetText(), before);
  EXPECT_EQ(host_.questions.size(), 1u);
}

// tzdata's own text for Santiago is west-positive: the editor's text field
// turns red and says what to write in its east-positive form, and etc/TZ
// keeps its text (it would have been UTC+4 all year).
TEST_F(ZoneForms, TzdatasWestPositiveTextIsRefusedWithTheEditorsForm) {
  constexpr const char* tzdata = "<-04>4<-03>,M9.1.6/24,M4.1.6/24";
  TTimezoneForm editor(host_, list_);
  editor.SetZoneText("Santiago\r\nUTC");
  editor.Frame.EditZoneText(tzdata);
  EXPECT_TRUE(editor.Frame.ZoneTextRed);
  EXPECT_EQ(editor.Frame.ZoneTextProblem,
            "'<-04>4' names UTC-4 but its offset 4 in this editor's east-positive form means UTC+4: write <-04>-4");
  EXPECT_EQ(editor.Frame.Std, "UTC") << "a refused text shows none of its parts";
  editor.Frame.EditZoneText("<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24");
  EXPECT_FALSE(editor.Frame.ZoneTextRed);
  EXPECT_EQ(editor.Frame.ZoneTextProblem, "");
  EXPECT_EQ(editor.Frame.Offset1, "-4");

  list_.AddOrUpdate("Santiago", tzdata);
  TForm_TZList dialog(host_, list_);
  dialog.Show();
  EXPECT_FALSE(dialog.Frame.ZoneCellValid(4));
  dialog.Frame.ComboIndex = 4;
  const std::string before = host_.CurrentLinuxConf().TzFile->GetText();
  dialog.Ok();
  EXPECT_EQ(host_.CurrentLinuxConf().TzFile->GetText(), before);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("write <-04>-4"), std::string::npos) << host_.questions[0];
}

}  // namespace
}  // namespace setup
