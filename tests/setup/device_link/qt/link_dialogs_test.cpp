// The link dialogs' views, headless: keys and clicks through QTest, the
// prompts answered by the fake.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "../dialog_fixture.h"
#include "setup/link_dialogs/qt/chat_file_dialog.h"
#include "setup/link_dialogs/qt/general_settings_dialog.h"
#include "setup/link_dialogs/qt/modem_settings_dialog.h"
#include "setup/link_dialogs/qt/port_network_dialog.h"
#include "setup/link_dialogs/qt/sms_dialog.h"
#include "setup/link_dialogs/qt/ssh_settings_dialog.h"
#include "setup/link_dialogs/qt/tcp_ip_form_dialog.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/general_conf.h"
#include "setup/widgets/edit_marks.h"

namespace setup {
namespace {

using dialog_support::DialogTest;

// Reads the Base role without naming a colour group, so Qt answers for the palette's current one
// and a disabled widget can be checked too.
QColor Background(const QWidget* w) { return w->palette().color(QPalette::Base); }
// The fill expected of a box whose text is marked as wrong.
const QColor Invalid(255, 110, 74);

// On the box or button's left end, where a check box has its indicator.
void Click(QAbstractButton* button) {
  // Without a position QTest clicks the widget's centre, which on a wide check box can lie outside
  // the area that reacts.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Sends real key events, so key filters and corrections run after each character as they do for a
// user; setText would pass the key filters by.
void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  // Deletes the selected text, so the change handlers also see an empty box before the first new
  // character.
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// The mark (-1 wrong, 1 right) is kept apart from the colour. Disabling covers the colour with the
// button's grey, and UpdateEditColor derives it again from the kept mark.
TEST(EditMarks, MarkRemarkAndDisabledColours) {
  QLineEdit edit;
  MarkEdit(&edit, false);
  EXPECT_EQ(EditMark(&edit), -1);
  EXPECT_EQ(Background(&edit), Invalid);
  edit.setEnabled(false);
  UpdateEditColor(&edit);
  // The Active group is named because the expected value is the enabled button colour, even though
  // the box itself is disabled.
  EXPECT_EQ(Background(&edit), QPalette().color(QPalette::Active, QPalette::Button));
  edit.setEnabled(true);
  UpdateEditColor(&edit);
  EXPECT_EQ(Background(&edit), Invalid);  // the mark comes back
  MarkEdit(&edit, true);
  EXPECT_EQ(EditMark(&edit), 1);
  EXPECT_EQ(Background(&edit), QPalette().color(QPalette::Active, QPalette::Base));
  QLineEdit fresh;
  // A box that was never marked counts as right.
  RemarkEdit(&fresh);
  EXPECT_EQ(EditMark(&fresh), 1);
  QWidget grid;
  grid.setEnabled(false);
  UpdateGridColor(&grid);
  EXPECT_EQ(Background(&grid), QPalette().color(QPalette::Active, QPalette::Button));
}

class LinkDialogs : public DialogTest {};

// Two layers are checked: corrections and colours while typing, and the refusal on accept. The
// configuration is read at the end, after the accept that closes the window.
TEST_F(LinkDialogs, TcpIpSettingsCorrectsAndColoursWhileTyping) {
  UseProduct("QB2");
  TtcpIpForm model(host);
  TtcpIpFormDialog dialog(model);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Tcp/Ip Settings");
  EXPECT_EQ(dialog.Group()->title(), "IEC 104 Ethernet IP Address Configuration");
  Click(dialog.ConfiguredAs());
  // The text is within range up to "7000"; the fifth digit takes it over the limit and it is
  // replaced by 65534.
  Type(dialog.Port(), "70000");
  EXPECT_EQ(dialog.Port()->text(), "65534");
  // "3" is a possible mask length and "33" is not, so the second key puts 24 back; 24 bits give
  // three full octets in the label.
  Type(dialog.MaskBits(), "33");
  EXPECT_EQ(dialog.MaskBits()->text(), "24");
  EXPECT_EQ(dialog.MaskLabel()->text(), "255.255.255.0");
  Type(dialog.IpAddress(), "10.1");
  EXPECT_EQ(Background(dialog.IpAddress()), Invalid);
  // Four numbers in range, yet accept refuses this address with a prompt and leaves the window
  // open.
  Type(dialog.IpAddress(), "255.255.255.255");
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  // An ASSERT, because boxes[0] is read next.
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].Text, "Illegal IP Address!");
  Type(dialog.IpAddress(), "10.0.0.3");
  EXPECT_NE(Background(dialog.IpAddress()), Invalid);
  dialog.accept();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(config->General->InterfaceIp, "10.0.0.3");
  EXPECT_EQ(config->General->EthernetPort, 65534);
}

TEST_F(LinkDialogs, ModemSettingsTakeOnlyTheirKeys) {
  TFormModemSettings model(host);
  TFormModemSettingsDialog dialog(model);
  dialog.show();
  QLineEdit* id = dialog.Field(TFormModemSettings::DeviceId);
  // The letter and the plus are dropped, which leaves 70000, and that is cut to 65535. The port
  // box of the TCP/IP window stops one lower.
  Type(id, "7a+0000");
  EXPECT_EQ(id->text(), "65535");
  QLineEdit* dcd = dialog.Field(TFormModemSettings::DcdTimeout);
  Type(dcd, "300");
  EXPECT_EQ(dcd->text(), "255");
  QLineEdit* number = dialog.Field(TFormModemSettings::NumberToCall1);
  // A phone number may keep its plus, unlike the device id above, but still loses the letter.
  Type(number, "+372x5");
  EXPECT_EQ(number->text(), "+3725");
  // The incoming number stays disabled until its check box is ticked.
  EXPECT_FALSE(dialog.Field(TFormModemSettings::Incoming1)->isEnabled());
  Click(dialog.NumberCheck());
  EXPECT_TRUE(dialog.Field(TFormModemSettings::Incoming1)->isEnabled());
}

TEST_F(LinkDialogs, ChatFileTakesDigitsOnlyAndShowsDtrForPortIndexOne) {
  UseProduct("QB2");
  // Three ports give the indexes 0 to 2, so both 1 and 2 used below exist.
  for (int i = 0; i < 3; ++i) config->AddPort(3);
  TChatFileForm model(host);
  TChatFileDialog dialog(model);
  model.SetPortIndex(1);
  dialog.show();
  EXPECT_TRUE(dialog.UseDtr()->isVisible());
  Type(dialog.Period(), "3x0");
  EXPECT_EQ(dialog.Period()->text(), "30");
  QTest::keyClicks(dialog.Script(), "ATZ");
  Click(dialog.Ok());
  EXPECT_FALSE(dialog.isVisible());
  // The values land in port 1, the index chosen before the window was shown.
  EXPECT_EQ(config->GetPort(1)->ConnectionCheckPeriod, 30);
  EXPECT_EQ(config->GetPort(1)->GetChatFile(), "ATZ");
  dialog.hide();
  // The same dialog is shown again for another port, so the DTR box must follow the model's new
  // index.
  model.SetPortIndex(2);
  dialog.show();
  EXPECT_FALSE(dialog.UseDtr()->isVisible());
}

TEST_F(LinkDialogs, SmsCountIsRewrittenAsAWholeNumber) {
  config->AddPort(26);
  TForm_SMS model(host);
  TForm_SMSDialog dialog(model);
  model.SetPort(config->GetPort(0));
  dialog.show();
  EXPECT_TRUE(dialog.Panel()->isEnabled());
  EXPECT_TRUE(dialog.ForbidThisPort()->isChecked());
  // Here a letter is not filtered out: "12" stands until the "a" makes the text no number, and the
  // box is rewritten as 0.
  Type(dialog.MaxCount(), "12a");
  EXPECT_EQ(dialog.MaxCount()->text(), "0");
}

// Ticking SSL does two things at once: the port goes from 80 to 443 and the key button is enabled.
TEST_F(LinkDialogs, IpSettingsTurnsTheWebPortTo443AndMarksALeadingZeroAddress) {
  UseProduct("QB4x");
  Port& port = *config->AddPort(ProtocolWebServer);
  port.TcpIp.SetTcpPort(80);
  TForm_IPSettings3 model(host);
  TForm_IPSettings3Dialog dialog(model);
  model.SetPort(0);
  dialog.show();
  EXPECT_TRUE(dialog.Ssl()->isVisible());
  EXPECT_FALSE(dialog.Rows.Gprs->isVisible());
  EXPECT_FALSE(dialog.GenKey()->isEnabled());
  Click(dialog.EnableSsl());
  EXPECT_EQ(dialog.Rows.TcpPort->text(), "443");
  EXPECT_TRUE(dialog.GenKey()->isEnabled());
  // The group "000" has leading zeros, which is enough to mark the address and to make accept keep
  // the window open.
  Type(dialog.Rows.Peer, "192.168.000.1");
  EXPECT_EQ(Background(dialog.Rows.Peer), Invalid);
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(LinkDialogs, A61850PortShowsTheIedLabelsAndTheFixedPort) {
  config->AddPort(ProtocolIec61850);
  TTcpIpForm2 model(host);
  TTcpIpForm2Dialog dialog(model);
  model.SetPort(0);
  dialog.show();
  EXPECT_EQ(dialog.Rows.PeerCaption->text(), "IED IP Address: ");
  EXPECT_TRUE(dialog.Rows.Rfc1006->isVisible());
  // The port is shown but cannot be edited, since it is fixed at 102 for this protocol.
  EXPECT_FALSE(dialog.Rows.Rfc1006->isEnabled());
  EXPECT_EQ(dialog.Rows.Rfc1006->text(), "102");
  EXPECT_FALSE(dialog.Http()->isVisible());
  // 16 bits fill the first two octets and leave the other two at 0.
  Type(dialog.MaskBits(), "16");
  EXPECT_EQ(dialog.DottedMask()->text(), "255.255.0.0");
}

TEST_F(LinkDialogs, SshSettingsShowsGetLogsByTheSetupVersionAndALogOfPlainText) {
  // Link is not set on this host, so the window has to open, log and ask without one.
  TSshSettingsHost ssh;
  ssh.SetupData = config.get();
  ssh.Prompts = &prompts;
  TSCPSettingsForm2 model(ssh);
  TSCPSettingsForm2Dialog window(model);
  window.show();
  EXPECT_EQ(window.windowTitle(), "SSH Settings");
  EXPECT_EQ(window.Password()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(window.SetupVersion()->isVisible());
  EXPECT_FALSE(window.Button("Get Logs")->isVisible());
  window.SetupVersion()->setCurrentText("4");
  EXPECT_TRUE(window.Button("Get Logs")->isVisible());
  EXPECT_EQ(window.Button("R2")->toolTip(), "Reset + Clear buffers");
  model.AddLogText("<b>device</b>");
  // endsWith leaves out the time stamp in front. The tags must come through as characters and not
  // as bold text.
  EXPECT_TRUE(window.Log()->toPlainText().endsWith(": <b>device</b>"));
  // Queues a "no" for the coming prompt; the click must ask and then stop.
  prompts.confirm_answers = {false};
  Click(window.Button("R3"));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].Text, "Send reset3");
}

// The zone is the source here: choosing another one by key sets the daylight saving box, the
// correction and the tooltip, and accept then writes them to the configuration.
TEST_F(LinkDialogs, TimeSettingsZoneChoiceTicksDaylightSavingAndShowsTheCorrection) {
  TTimeZoneList zones;
  zones.Add("Tallinn, Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00");
  zones.Add("Stockholm,Sweden##CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00");
  zones.SetCurrentZone(zones.GetZone(0));
  host.Zones = &zones;
  // The flag is inverted: 1 means daylight saving is off, so the box starts unticked and ends as 0
  // once it is ticked.
  config->General->DaySavNotInUse = 1;
  TFormGeneralSettings model(host);
  TFormGeneralSettingsDialog dialog(model);
  model.LoadFromGeneral();
  dialog.show();
  EXPECT_TRUE(dialog.Zones()->isVisible());
  EXPECT_FALSE(dialog.UseDst()->isEnabled());
  EXPECT_FALSE(dialog.UseDst()->isChecked());
  dialog.Zones()->setFocus();
  // Down moves to the next zone in the order they were added.
  QTest::keyClick(dialog.Zones(), Qt::Key_Down);
  EXPECT_EQ(dialog.Zones()->currentText(), "Stockholm,Sweden");
  EXPECT_TRUE(dialog.UseDst()->isChecked());
  // The correction of 1 agrees with the "CET+1" in the chosen zone's text.
  EXPECT_EQ(dialog.TzCorr()->currentText(), "1");
  EXPECT_TRUE(dialog.Zones()->toolTip().contains("CET"));
  dialog.accept();
  EXPECT_EQ(zones.GetCurrent()->Name, "Stockholm,Sweden");
  EXPECT_EQ(config->General->DaySavNotInUse, 0);
  EXPECT_EQ(config->General->TimeZoneCorr, 1);
}

// Equal addresses from two calls prove that a getter hands back the window it made before.
TEST_F(LinkDialogs, EachWindowIsMadeOnceByItsGetter) {
  EXPECT_EQ(&GetTcpIpForm(host), &GetTcpIpForm(host));
  EXPECT_EQ(&GetForm_IPSettings3(host), &GetForm_IPSettings3(host));
  EXPECT_EQ(GetForm_SMS(host).windowTitle(), "SMS");
  EXPECT_EQ(GetFormGeneralSettings(host).windowTitle(), "Time Settings");
  EXPECT_EQ(GetFormModemSettings(host).windowTitle(), "Modem Settings");
  EXPECT_EQ(GetTcpIpForm2(host).windowTitle(), "IP settings");
  GetChatFileForm(host);
  // The list is complete before the loop starts, so no getter runs after its window is deleted.
  // The getters must not be used after this point.
  for (QWidget* w : std::initializer_list<QWidget*>{&GetTcpIpForm(host), &GetForm_IPSettings3(host), &GetForm_SMS(host),
                                                    &GetFormGeneralSettings(host), &GetFormModemSettings(host),
                                                    &GetTcpIpForm2(host), &GetChatFileForm(host)})
    delete w;  // the getters' windows go before the application
}

}  // namespace
}  // namespace setup

// The application lives in main, so it goes before the statics QTest's
// input device leaves behind. Headless always: the case listing of the
// build runs without a display.
int main(int argc, char** argv) {
  // A platform set from outside is kept. This must come before QApplication, which loads the
  // platform plugin when it is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need a living application, so it is made before the tests run.
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
