/*
 * Checks two setup dialogs by driving them as a user would: a form gets its port, FormShow fills
 * the fields from that port, the test changes some, and OkClick writes them back. A chat dialog
 * whose input is refused leaves the port as it was. Prompts take their answers from a list filled
 * beforehand, and the fixture's records of changes and repainted rows show what the dialogs
 * reported.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "dialog_fixture.h"
#include "setup/link_dialogs/chat_file_model.h"
#include "setup/link_dialogs/sms_model.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using dialog_support::DialogTest;

class ChatFile : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    UseProduct("QB2");  // the ports keep their own chat scripts
    for (int i = 0; i < 3; ++i) config->AddPort(3);
    Port& port = *config->GetPort(1);
    port.SetChatFile("ATZ\r\nOK\r\n");
    port.ChatFileName = "old.chat";
    port.UseDtrAsPower = 1;
    // Port 2 gets the value as well, so that a dialog which hides the box and still stores it as
    // unticked would be noticed.
    config->GetPort(2)->UseDtrAsPower = 1;
  }
  ::testing_support::TempDir dir;
};

TEST_F(ChatFile, ShowsThePortsScriptAndTheDtrBoxOnlyForPortIndexOne) {
  TChatFileForm form(host);
  form.SetPortIndex(1);
  form.FormShow();
  EXPECT_EQ(form.Script, "ATZ\r\nOK\r\n");
  EXPECT_EQ(form.Caption(), "Modem Settings: old.chat");
  // SetUp does not set the period, so 20 is what the port came with.
  EXPECT_EQ(form.Period, "20");
  EXPECT_TRUE(form.UseDtrVisible);
  EXPECT_TRUE(form.UseDtr);
  form.SetPortIndex(2);
  form.FormShow();
  EXPECT_FALSE(form.UseDtrVisible);
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(config->GetPort(2)->UseDtrAsPower, 1);  // the hidden box keeps the port's own value
}

TEST_F(ChatFile, OpeningAFileTakesItsTextAndAMissingOneOnlyItsName) {
  const std::string file = (dir.path() / "gprs.chat").string();
  std::ofstream(file, std::ios::binary) << "AT+CGDCONT=1\r\n";
  TChatFileForm form(host);
  form.SetPortIndex(1);
  form.FormShow();
  prompts.answers.push_back(std::filesystem::path(file));
  form.OpenClick();
  EXPECT_EQ(form.Script, "AT+CGDCONT=1\r\n");
  // The answer is queued before OpenClick asks for it. A file that does not exist leaves the
  // script alone, but its path still becomes the name.
  prompts.answers.push_back(dir.path() / "missing.chat");
  form.OpenClick();
  EXPECT_EQ(form.Script, "AT+CGDCONT=1\r\n");
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(config->GetPort(1)->ChatFileName, (dir.path() / "missing.chat").string());
  EXPECT_EQ(config->GetPort(1)->GetChatFile(), "AT+CGDCONT=1\r\n");
  EXPECT_EQ(repainted_rows, std::vector<int>{1});
}

TEST_F(ChatFile, ABadPeriodStoresNothingAndKeepsTheDialogOpen) {
  // 2147483648 is one more than a 32-bit int holds; 2147483647, tried further down, is still
  // taken.
  for (const char* period : {"", "2147483648", "12a"}) {
    SCOPED_TRACE(period);
    TChatFileForm form(host);
    form.SetPortIndex(1);
    form.FormShow();
    // Script and name are changed too: if OkClick stored them before it had checked the period,
    // the comparisons below would show it.
    form.Script = "new";
    form.FileName = "new.chat";
    form.Period = period;
    EXPECT_FALSE(form.OkClick());
    EXPECT_EQ(config->GetPort(1)->GetChatFile(), "ATZ\r\nOK\r\n");
    EXPECT_EQ(config->GetPort(1)->ChatFileName, "old.chat");
    EXPECT_EQ(config->GetPort(1)->ConnectionCheckPeriod, 20);
  }
  EXPECT_EQ(prompts.boxes.size(), 3u);
  TChatFileForm form(host);
  form.SetPortIndex(1);
  form.FormShow();
  form.Period = "2147483647";
  EXPECT_TRUE(form.OkClick());
  EXPECT_EQ(config->GetPort(1)->ConnectionCheckPeriod, 2147483647);
  EXPECT_FALSE(TChatFileForm::PeriodKeyAllowed('a'));
  EXPECT_TRUE(TChatFileForm::PeriodKeyAllowed('\b'));
}

class Sms : public DialogTest {};

TEST_F(Sms, TheCountFieldIsRewrittenAsAWholeNumber) {
  TForm_SMS form(host);
  // Text that is not wholly a number becomes 0; its leading digits are not kept.
  form.MaxCountChanged("12a");
  EXPECT_EQ(form.MaxCount, "0");
  form.MaxCountChanged("12");
  EXPECT_EQ(form.MaxCount, "12");
}

TEST_F(Sms, OkStoresTheRecordAndForbidsThePortToEveryObject) {
  UseProduct("QB2");  // built-in I/O devices
  ASSERT_EQ(config->ProductSettings().IoKind, 1);
  // The check on a built-in device further down needs at least one to look at.
  ASSERT_GT(config->SpecialDevices.Count(), 0);
  for (int i = 0; i < 3; ++i) config->AddPort(26);
  Device* device = config->InsertDevicesSilent(nullptr, false, -1, 1);
  config->InsertFormulasSilent(nullptr, -1, 1);
  TForm_SMS form(host);
  form.SetPort(config->GetPort(2));
  form.FormShow();
  EXPECT_TRUE(form.PanelEnabled);
  EXPECT_EQ(form.MaxCount, "50");
  EXPECT_TRUE(form.ForbidThisPort);
  form.Phone = "+3725550000";
  form.MaxCountChanged("7");
  form.AllowReboot = true;
  form.OkClick();
  const ProtoSMSData& sms = config->GetPort(2)->Sms;
  EXPECT_EQ(sms.PhoneNumber, "+3725550000");
  EXPECT_EQ(sms.MaxSMSCount, 7);
  EXPECT_EQ(sms.AllowReboot, 1);
  EXPECT_EQ(sms.AllowCommands, 0);
  // Forbidden ports are listed by number counted from 1: the form had the port at index 2, so the
  // lists hold 3 and not 2.
  EXPECT_TRUE(device->Objects.Get(0)->ForbPorts.Contains(3));
  EXPECT_TRUE(config->FormulaDevice->Objects.Get(0)->ForbPorts.Contains(3));
  const Device* built_in = config->SpecialDevices.Get(0);
  ASSERT_GT(built_in->ObjectCount(), 0);
  EXPECT_TRUE(built_in->Objects.Get(0)->ForbPorts.Contains(3));
  EXPECT_FALSE(device->Objects.Get(0)->ForbPorts.Contains(2));
  // The form lets go of its port once OK has stored the record.
  EXPECT_EQ(form.GetPort(), nullptr);
  EXPECT_EQ(changed, 1);
}

TEST_F(Sms, WithoutAPortTheDialogOnlyMarksTheConfigurationChanged) {
  TForm_SMS form(host);
  form.FormShow();
  EXPECT_FALSE(form.PanelEnabled);
  form.OkClick();
  EXPECT_EQ(changed, 1);
}

}  // namespace
}  // namespace setup
