// The Linux settings dialogs through their widgets, headless: each opens on
// a configuration made as the program makes one, is typed into and
// confirmed; the regenerated device files are compared byte for byte and
// the host calls in order. Cancel leaves every device file as it was.

#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include "../recording_host.h"
#include "dialog_test_support.h"
#include "setup/linux_dialogs/qt/conf_tree_panel.h"
#include "setup/linux_dialogs/qt/modem_dialog.h"
#include "setup/linux_dialogs/qt/network_dialog.h"
#include <QRadioButton>
#include <QScrollBar>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include "setup/linux_config/ipsec.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/linux_dialogs/qt/snmp_dialog.h"
#include "setup/linux_dialogs/qt/static_routing_dialog.h"
#include "setup/linux_dialogs/qt/time_dialogs.h"
#include "setup/linux_dialogs/qt/tunnel_dialogs.h"
#include "setup/linux_dialogs/qt/vpn_dialog.h"
#include "support/temp_dir.h"
#include <QTabBar>
#include "setup/linux_config/time_zones.h"
#include "setup/model/port.h"
#include <QPushButton>
#include <QSpinBox>
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/model/general_conf.h"

namespace setup {
namespace {

using namespace testing_dialogs;
using Calls = std::vector<std::string>;

// Background of a box or cell whose value is not accepted. The tests compare colours for equality,
// so this has to match the dialogs' colour exactly.
const QColor Invalid(255, 110, 74);

TEST(SnmpDialog, TypedSettingsRegenerateTheSnmpFiles) {
  RecordingHost host;
  TFormSNMPDialog dialog(std::make_unique<TFormSNMP>(host));
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "SNMP");
  EXPECT_FALSE(dialog.CheckBoxEnable()->isChecked());
  EXPECT_EQ(dialog.ComboBoxInterface()->itemText(0), "any");
  ClickBox(dialog.CheckBoxEnable());
  ASSERT_TRUE(dialog.CheckBoxEnable()->isChecked());
  dialog.ComboBoxInterface()->setCurrentText("any");
  Type(dialog.EditManagementIP(), "10.0.0.0/8,host");
  EXPECT_EQ(dialog.EditManagementIP()->palette().color(QPalette::Base), Invalid);
  Type(dialog.EditManagementIP(), "10.0.0.0/8");
  Type(dialog.EditSystemLocation(), "Substation 4");
  Type(dialog.EditSystemContact(), "ops");
  Type(dialog.EditCommunity(), "grid");
  TypeCell(dialog.TrapSinks(), 0, 0, "10.0.0.9");
  TypeCell(dialog.TrapSinks(), 0, 1, "traps");
  EXPECT_EQ(dialog.TrapSinks()->rowCount(), 2);
  // item() counts the table's own cells and DataItem() the data cells. At (0, 1) the first finds
  // the "X" and the second finds "traps", so the two must not be mixed. The row count of 2
  // includes the free row that appeared once this one was filled.
  EXPECT_EQ(dialog.TrapSinks()->item(0, 1)->text(), "X");
  PressOk(&dialog);
  const TLinuxConf& conf = host.CurrentLinuxConf();
  // The whole text is compared, so a change in the order of the sections, the blank lines or the
  // CRLF line ends fails here too.
  EXPECT_EQ(conf.SNMP->SnmpdConfFile->GetText(),
            "master agentx\r\n\r\nsyslocation Substation 4\r\nsyscontact ops\r\n\r\n"
            "rocommunity grid\r\n\r\ntrap2sink 10.0.0.9 traps\r\n");
  EXPECT_EQ(conf.SNMP->SnmpdDefaultsFile->GetText(),
            "SNMPDRUN=yes\r\nSNMPDOPTS='-a -V -Lsd -p /var/run/snmpd.pid'\r\n");
  EXPECT_EQ(host.calls, (Calls{"commit", "refresh", "changed"}));
}

TEST(SnmpDialog, CancelChangesNoFile) {
  RecordingHost host;
  const auto before = FileTexts(host.CurrentLinuxConf());
  TFormSNMPDialog dialog(std::make_unique<TFormSNMP>(host));
  dialog.show();
  ClickBox(dialog.CheckBoxEnable());
  Type(dialog.EditCommunity(), "grid");
  PressCancel(&dialog);
  EXPECT_EQ(FileTexts(host.CurrentLinuxConf()), before);
  // The single "commit" comes from opening. Cancel adds neither "refresh" nor "changed", so
  // nothing tells the program that data was altered.
  EXPECT_EQ(host.calls, (Calls{"commit"}));
}

TEST(SnmpDialog, GetterMakesOneDialog) {
  RecordingHost host;
  TFormSNMPDialog& first = GetFormSNMP(host);
  EXPECT_EQ(&GetFormSNMP(host), &first);
  // The test deletes the shared dialog itself, while the host it was made with still exists.
  delete &first;
}

TEST(ModemDialog, SimSettingsRegenerateTheSimFiles) {
  RecordingHost host("QBK-C");
  // The modem flag is set before the dialog is made, so that it opens with the modem box ticked
  // and the SIM fields usable.
  host.CurrentSetupData().General->HasGprsModem = 1;
  TForm_QBK_Modem_SettingsDialog dialog(std::make_unique<TForm_QBK_Modem_Settings>(host));
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Modem Settings");
  EXPECT_TRUE(dialog.ModemBox()->isChecked());
  EXPECT_FALSE(dialog.Sim(0).QoS->isVisible());
  // The blanks around the name are there on purpose: the file below holds the APN without them.
  Type(dialog.Sim(0).APN, "  internet.operator ");
  Type(dialog.Sim(0).PIN, "4321");
  dialog.Sim(0).Network->setCurrentIndex(1);
  // QComboBox emits activated only for a user's choice and not for setCurrentIndex, so the signal
  // is sent by hand. Otherwise a handler connected to it would not see the new entry.
  emit dialog.Sim(0).Network->activated(1);
  Type(dialog.Sim(1).APN, "");
  EXPECT_EQ(dialog.Sim(1).APN->palette().color(QPalette::Base), Invalid);
  PressOk(&dialog);
  const TLinuxConf& conf = host.CurrentLinuxConf();
  // The second entry of the network list is written as NETWORK=22, so the file holds a code and
  // not the list index.
  EXPECT_EQ(conf.Sim1ConfFile->GetText(), "APN=internet.operator\r\nPIN=4321\r\nNETWORK=22\r\n");
  // An empty APN is marked in the dialog but does not stop Ok; that SIM's file is simply left
  // empty.
  EXPECT_EQ(conf.Sim2ConfFile->GetText(), "");
  EXPECT_EQ(host.calls, (Calls{"commit", "refresh", "changed"}));
}

TEST(ModemDialog, UntickingTheModemEmptiesTheChatScriptsAndCancelChangesNothing) {
  RecordingHost host("QBK-C");
  host.CurrentSetupData().General->HasGprsModem = 1;
  // SIM 1 gets an APN and its files are generated first, so that there is some text which Cancel
  // must keep and Ok must empty.
  host.CurrentLinuxConf().Sim1.APN = "apn.one";
  host.CurrentLinuxConf().GenerateModemFiles();
  const auto before = FileTexts(host.CurrentLinuxConf());
  TForm_QBK_Modem_SettingsDialog dialog(std::make_unique<TForm_QBK_Modem_Settings>(host));
  dialog.show();
  ClickBox(dialog.ModemBox());
  EXPECT_EQ(dialog.StatusAddress()->text(), "-1");
  EXPECT_FALSE(dialog.Sim(0).Group->isEnabled());
  PressCancel(&dialog);
  EXPECT_EQ(FileTexts(host.CurrentLinuxConf()), before);
  // The same dialog is shown again after Cancel. Its modem box has to be ticked once more, or this
  // click would switch the modem on instead of off.
  dialog.show();
  ClickBox(dialog.ModemBox());
  PressOk(&dialog);
  EXPECT_EQ(host.CurrentLinuxConf().Sim1ChatFile->GetText(), "");
  // Without a modem the SIM's settings file is emptied along with its chat script, and the status
  // address is stored as -1.
  EXPECT_EQ(host.CurrentLinuxConf().Sim1ConfFile->GetText(), "");
  EXPECT_EQ(host.CurrentSetupData().General->GprsStatusAddr, -1);
}

TEST(StaticRoutingDialog, RouteRowsBecomeRouteLinesOfTheInterfaceScript) {
  RecordingHost host("QB4");
  TLinuxConf& conf = host.CurrentLinuxConf();
  TLinuxConf_Network_ethX& eth0 = conf.Network->EthList.front();
  eth0.Address = "192.168.0.111";
  eth0.PrefixLen = 24;
  eth0.Enabled = 1;
  // The files are generated before the snapshot, so the later comparison sees only what the dialog
  // does and not the setup above.
  conf.GenerateNetworkFiles();
  const auto before = FileTexts(conf);
  {
    // The cancelled dialog lives in its own block and is gone before the second one opens on the
    // same host.
    TForm_StaticRoutingDialog dialog(std::make_unique<TForm_StaticRouting>(host));
    dialog.show();
    TypeCell(dialog.Routes(), 0, 0, "192.168.0.1");
    TypeCell(dialog.Routes(), 0, 1, "10.0.0.0/8");
    PressCancel(&dialog);
    EXPECT_EQ(FileTexts(conf), before);
  }
  TForm_StaticRoutingDialog dialog(std::make_unique<TForm_StaticRouting>(host));
  dialog.show();
  TypeCell(dialog.Gateways(), 0, 0, "eth0");
  TypeCell(dialog.Gateways(), 0, 1, "192.168.0.1,10.0.0.1");
  // Two addresses in this gateway cell are marked, and typing a single one takes the mark away
  // again. Only the accepted value is left when Ok is pressed.
  EXPECT_EQ(dialog.Gateways()->DataItem(0, 1)->background().color(), Invalid);
  TypeCell(dialog.Gateways(), 0, 1, "192.168.0.1");
  EXPECT_NE(dialog.Gateways()->DataItem(0, 1)->background().color(), Invalid);
  TypeCell(dialog.Routes(), 0, 0, "192.168.0.1");
  // A comma list in the second column gives one route line per network, all through the gateway in
  // the first column. One table row therefore becomes two "ip route add" lines.
  TypeCell(dialog.Routes(), 0, 1, "10.0.0.0/8,172.16.0.0/12");
  ASSERT_EQ(dialog.Routes()->rowCount(), 2);
  PressOk(&dialog);
  EXPECT_TRUE(host.questions.empty());
  const std::string script = conf.NetworkFile(0)->GetText();
  EXPECT_NE(script.find("# Routes\r\nip route add default via 192.168.0.1\r\nip route add 10.0.0.0/8 via 192.168.0.1\r\n"
                        "ip route add 172.16.0.0/12 via 192.168.0.1\r\n"),
            std::string::npos)
      << script;
  // There are two commits because two dialogs were opened; the cancelled one had no further calls.
  EXPECT_EQ(host.calls, (Calls{"commit", "commit", "refresh", "changed"}));
}

// The program's zone list with Tallinn current, as after a start; put
// back afterwards.
class TimeDialogs : public testing::Test {
 protected:
  TimeDialogs() {
    // The zone list belongs to the whole program, so a zone chosen in one test would still be
    // current in the next. The old one is kept here and put back by the destructor.
    saved_ = zones().GetCurrent();
    zones().SetCurrentZone(zones().GetZone(0));
  }
  ~TimeDialogs() override { zones().SetCurrentZone(saved_); }
  static TTimeZoneList& zones() { return GlobalTimeZoneList(); }
  // Points to a zone of the global list and does not own it, so that zone has to stay in the list
  // until the test is over.
  const TPosixTimezoneString* saved_ = nullptr;
};

TEST_F(TimeDialogs, TimeSettingsWriteTheGpsZoneAndNtpFiles) {
  RecordingHost host("QB4");
  // The ports have to exist before the dialog is made, as its GPS port box offers a selection of
  // them.
  host.CurrentSetupData().InsertPorts(-1, 0, 6);
  host.CurrentSetupData().General->EnableGPS = 0;
  TLinuxConf& conf = host.CurrentLinuxConf();
  TForm_Time_SettingsDialog dialog(std::make_unique<TForm_Time_Settings>(host));
  int zone_lists = 0;
  // A counter takes the place of the zone list dialog, so the button can be clicked without a
  // second window opening.
  dialog.SetZoneListOpener([&] { ++zone_lists; });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Time Settings");
  EXPECT_EQ(dialog.GpsPort()->count(), 3);
  EXPECT_EQ(dialog.Localtime()->currentText(), "Tallinn,Estonia");
  dialog.InitTimeout()->setValue(45);
  // Entry 1 of the box is the third port: the file calls it 3-RS232, counting from 1, and the
  // model has it as GetPort(2), counting from 0.
  dialog.GpsPort()->setCurrentIndex(1);
  // Ticking GPS changes the NTP part as well: the client goes off, so the expected ntp.conf holds
  // the local clock as its only server.
  ClickBox(dialog.GpsEnable());
  EXPECT_TRUE(dialog.GpsEnable()->isChecked());
  EXPECT_FALSE(dialog.Ntp()->ClientBox()->isChecked()) << "the GPS takes over from the NTP client";
  EXPECT_TRUE(dialog.Ntp()->ServerBox()->isChecked()) << "the template serves the local clock";
  dialog.Ntp()->Stratum()->setValue(7);
  QTest::mouseClick(dialog.CustomZone(), Qt::LeftButton);
  EXPECT_EQ(zone_lists, 1);
  // The index is looked up by name, so the test does not depend on where UTC stands in the list.
  dialog.Localtime()->setCurrentIndex(zones().IndexOfName("UTC"));
  PressOk(&dialog);
  EXPECT_EQ(conf.GpsConfFile->GetText(), "GPSENABLED=yes\r\nPORT=3-RS232\r\n");
  EXPECT_EQ(conf.TzFile->GetText(), "UTC0\r\n");
  EXPECT_EQ(host.CurrentSetupData().General->DevInitTimeout, 45);
  EXPECT_EQ(host.CurrentSetupData().General->TimeZoneCorr, 0);
  // The port given to the GPS ends with protocol 0, so confirming the dialog also changes the
  // port's own settings.
  EXPECT_EQ(host.CurrentSetupData().GetPort(2)->GetProtocol(), 0);
  // The third line is taken from the generated file itself and so is not checked; the rest has to
  // match exactly, including the stratum 7 typed above.
  EXPECT_EQ(conf.NtpConfFile->GetText(),
            "# /etc/ntp.conf, configuration for ntpd\r\n\r\n" + conf.NtpConfFile->Lines[2] +
                "\r\n# by default act only as a basic NTP client\r\n"
                "restrict -4 default nomodify nopeer noquery notrap\r\n"
                "restrict -6 default nomodify nopeer noquery notrap\r\n"
                "# allow NTP messages from the loopback address, useful for debugging\r\n"
                "restrict 127.0.0.1\r\nrestrict ::1\r\n\r\n"
                "# Provide services from local clock to LAN\r\nserver 127.127.1.0\r\n"
                "fudge 127.127.1.0 stratum 7\r\n\r\ndriftfile /etc/ntp.drift\r\n");
  // The 2 in "repaint 2" agrees with the index of the GPS port, and that port is repainted before
  // the general refresh.
  EXPECT_EQ(host.calls, (Calls{"commit", "repaint 2", "refresh", "changed"}));
}

TEST_F(TimeDialogs, TimeSettingsCancelChangesNoFile) {
  RecordingHost host("QB4x");
  const auto before = FileTexts(host.CurrentLinuxConf());
  TForm_Time_SettingsDialog dialog(std::make_unique<TForm_Time_Settings>(host));
  dialog.show();
  // The click gives Cancel something to discard; otherwise the comparison would pass without
  // proving anything.
  ClickBox(dialog.Ntp()->ClientBox());
  PressCancel(&dialog);
  EXPECT_EQ(FileTexts(host.CurrentLinuxConf()), before);
}

TEST(TimeZoneDialog, PartsAndZoneTextFollowEachOther) {
  RecordingHost host;
  // A list of its own keeps the added zone out of the program's global one.
  TTimeZoneList list;
  for (std::string_view entry : DefaultZoneEntries) list.Add(entry);
  TTimezoneFormDialog dialog(std::make_unique<TTimezoneForm>(host, list));
  EXPECT_EQ(dialog.windowTitle(), "Time Zone");
  // The zone is handed over as text, name and rule together, and the window title changes from
  // "Time Zone" to the zone's name.
  dialog.SetZoneText(list.GetZone(0)->GetLinesText());
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Tallinn,Estonia");
  using TPart = TTimeZone_Frame::TPart;
  // An offset of 24 hours is marked red but still goes into the zone text, so the parts and the
  // text stay in step even while a value is wrong.
  Type(dialog.Part(TPart::Offset1), "24");
  EXPECT_EQ(dialog.Part(TPart::Offset1)->palette().color(QPalette::Text), QColor(Qt::red));
  EXPECT_TRUE(dialog.ZoneTextEdit()->text().startsWith("EET24"));
  // tzdata's west-positive text: red, and its tool tip says what to write.
  const QString hint = dialog.ZoneTextEdit()->toolTip();
  // In this text the 4 contradicts the name. Read west-positive it is UTC-4, as <-04> says, but
  // the dialog counts east as positive and gets UTC+4, hence the advice to write -4.
  Type(dialog.ZoneTextEdit(), "<-04>4<-03>,M9.1.6/24,M4.1.6/24");
  EXPECT_EQ(dialog.ZoneTextEdit()->palette().color(QPalette::Text), QColor(Qt::red));
  EXPECT_TRUE(dialog.ZoneTextEdit()->toolTip().endsWith("east-positive form means UTC+4: write <-04>-4"))
      << dialog.ZoneTextEdit()->toolTip().toStdString();
  // East-positive, CET+1 is one hour ahead of UTC. It has no second zone name, so the daylight
  // saving box goes off.
  Type(dialog.ZoneTextEdit(), "CET+1");
  EXPECT_EQ(dialog.ZoneTextEdit()->toolTip(), hint);
  EXPECT_EQ(dialog.Part(TPart::Std)->text(), "CET");
  EXPECT_FALSE(dialog.DstBox()->isChecked());
  Type(dialog.NameEdit(), "Paris,France");
  EXPECT_EQ(dialog.windowTitle(), "Paris,France");
  PressOk(&dialog);
  // Ok files the zone under its new name, and the list returns only the rule for it.
  EXPECT_EQ(list.FindZoneText("Paris,France"), "CET+1");
  EXPECT_EQ(host.calls, (Calls{"changed"}));
}

TEST(TimeZonesDialog, DeleteAndChooseThenOkWritesTz) {
  RecordingHost host;
  TTimeZoneList list;
  for (std::string_view entry : DefaultZoneEntries) list.Add(entry);
  TForm_TZListDialog dialog(std::make_unique<TForm_TZList>(host, list), host);
  std::vector<std::string> opened;
  // This takes the place of the zone editor: it records the proposed text, adds the zone and
  // returns true as if confirmed.
  dialog.SetZoneEditor([&](const std::string& text) {
    opened.push_back(text);
    list.AddOrUpdate("TZ4", "UTC");
    return true;
  });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Time Zones");
  // There are four zones and a last row "new", so row 4 is the one that starts a new zone.
  ASSERT_EQ(dialog.Grid()->rowCount(), 5);
  EXPECT_EQ(dialog.Grid()->item(4, 0)->text(), "new");
  dialog.EditRow(4);
  EXPECT_EQ(opened, (std::vector<std::string>{"TZ4\r\nUTC"}));
  ASSERT_EQ(dialog.Grid()->rowCount(), 6);
  // The sixth row came from the added zone. Deleting row 1 brings the count back to five, and the
  // second Delete, on row 0, must not change it.
  dialog.Grid()->setCurrentCell(1, 1);
  QTest::keyClick(dialog.Grid(), Qt::Key_Delete);
  dialog.Grid()->setCurrentCell(0, 1);
  QTest::keyClick(dialog.Grid(), Qt::Key_Delete);  // the current zone stays
  ASSERT_EQ(dialog.Grid()->rowCount(), 5);
  // After the deletion four zones are left with TZ4 as the last, so its index is 3. The signal is
  // sent by hand because setCurrentIndex does not emit activated.
  dialog.Localtime()->setCurrentIndex(3);
  emit dialog.Localtime()->activated(3);
  PressOk(&dialog);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetCurrent()->Name, "TZ4");
  // TZ4 was added with the rule "UTC", and the file gets it with the offset written out as UTC0.
  EXPECT_EQ(host.CurrentLinuxConf().TzFile->GetText(), "UTC0\r\n");
  EXPECT_EQ(host.calls, (Calls{"refresh", "changed"}));
}

TEST(VpnDialog, AddedClientIsWrittenWithItsKeys) {
  RecordingHost host;
  testing_support::TempDir keys;
  keys.Write("ca.crt", "CA\n");
  keys.Write("client.crt", "CERT\n");
  keys.Write("client.key", "KEY\n");
  TLinuxConf& conf = host.CurrentLinuxConf();
  const auto before = FileTexts(conf);
  TForm_VPNDialog dialog(std::make_unique<TForm_VPN>(host));
  std::vector<QString> titles;
  // The chooser takes names from the front, one for each key button, so their order has to match
  // the order of the clicks. It does not test for an empty queue, which is why the queue is filled
  // again before the second round.
  std::deque<std::string> picks{"ca.crt", "client.crt", "client.key"};
  dialog.SetFileChooser([&](const QString& title, const QString&) -> std::optional<std::filesystem::path> {
    titles.push_back(title);
    const std::string name = picks.front();
    picks.pop_front();
    return keys / name;
  });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "VPN Client Config");
  EXPECT_EQ(dialog.Tabs()->count(), 1);
  EXPECT_EQ(dialog.Tabs()->tabText(0), "Add");
  EXPECT_TRUE(dialog.AddPanel()->isVisible());
  QTest::mouseClick(dialog.BigAddButton(), Qt::LeftButton);
  ASSERT_EQ(dialog.Tabs()->count(), 2);
  EXPECT_EQ(dialog.Tabs()->tabText(0), "tun0");
  EXPECT_EQ(dialog.ServerIP()->text(), "192.168.55.250");
  EXPECT_EQ(dialog.ServerPort()->value(), 1194);
  // A host name is refused here: the server has to be given as an IP address.
  Type(dialog.ServerIP(), "vpn.example");
  EXPECT_EQ(dialog.ServerIP()->palette().color(QPalette::Base), Invalid);
  Type(dialog.ServerIP(), "10.1.1.1");
  for (TVpnKey key : {TVpnKey::CACert, TVpnKey::Cert, TVpnKey::Key})
    QTest::mouseClick(dialog.KeyButton(key), Qt::LeftButton);
  EXPECT_EQ(titles, (std::vector<QString>{"Pick CA Cert", "Pick Cert", "Pick Key"}));
  EXPECT_NE(dialog.KeyBox(TVpnKey::Key)->palette().color(QPalette::Base), Invalid);
  PressCancel(&dialog);
  // Cancel: the new client stays unconfigured, no file changed.
  auto after_cancel = FileTexts(conf);
  // Files of the client that was added and then cancelled are taken out before comparing. erase
  // returns the next position, so the loop steps on only when it keeps an entry.
  for (auto it = after_cancel.begin(); it != after_cancel.end();)
    it = it->first.find("openvpn") != std::string::npos ? after_cancel.erase(it) : std::next(it);
  EXPECT_EQ(after_cancel, before);
  // The added client is still in the list after Cancel, only not enabled. The second round ends
  // with one client, so it does not pile up beside the new one.
  EXPECT_FALSE(conf.VPNs.front()->IsEnabled());

  dialog.show();
  QTest::mouseClick(dialog.BigAddButton(), Qt::LeftButton);
  Type(dialog.ServerIP(), "10.1.1.1");
  // The keys are chosen again along with the address, since the cancelled input is not relied on.
  picks = {"ca.crt", "client.crt", "client.key"};
  for (TVpnKey key : {TVpnKey::CACert, TVpnKey::Cert, TVpnKey::Key})
    QTest::mouseClick(dialog.KeyButton(key), Qt::LeftButton);
  // Clearing the calls here drops those made by opening and cancelling, so only those of Ok are
  // compared.
  host.calls.clear();
  PressOk(&dialog);
  ASSERT_EQ(conf.VPNs.size(), 1u);
  const TLinuxConf_VPN& vpn = *conf.VPNs[0];
  // The key files were written with LF and arrive in the device file with CRLF.
  EXPECT_EQ(vpn.CACertFile->GetText(), "CA\r\n");
  EXPECT_EQ(vpn.ClientKeyFile->GetText(), "KEY\r\n");
  // No TLS key was chosen: its file stays empty, and the configuration must not have a tls-auth
  // line that would point to it.
  EXPECT_EQ(vpn.TLSKeyFile->GetText(), "");
  const std::string text = vpn.ConfFile->GetText();
  EXPECT_NE(text.find("\r\nremote 10.1.1.1 1194\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("tls-auth"), std::string::npos);
  EXPECT_EQ(host.calls, (Calls{"refresh", "changed"}));
}

void ClickTab(QTabBar* tabs, int index) {
  // A failed ASSERT returns from this helper only and the calling test goes on. The macro also
  // requires the function to return void.
  ASSERT_GE(index, 0);
  // A real click at the tab's centre is used instead of setCurrentIndex, because clicking "Add
  // LAC" has to add a page and not merely select one.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

TEST(L2tpDialog, ConcentratorAndServerReachTheL2tpFiles) {
  RecordingHost host;
  TLinuxConf& conf = host.CurrentLinuxConf();
  const auto before = FileTexts(conf);
  TForm_L2TPDialog dialog(std::make_unique<TForm_L2TP>(host));
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "L2TP");
  EXPECT_EQ(dialog.UdpPort()->text(), "1701");
  EXPECT_EQ(dialog.IPsecBox()->text(), "Disabled");
  ASSERT_EQ(dialog.Pages()->count(), 2);
  EXPECT_EQ(dialog.Pages()->tabText(1), "Add LAC");
  // The new concentrator goes in before the "Add LAC" tab, so index 1 is now LAC 101 and the
  // adding tab has moved to 2.
  ClickTab(dialog.Pages(), 1);
  ASSERT_EQ(dialog.Pages()->count(), 3);
  EXPECT_EQ(dialog.Pages()->tabText(1), "LAC 101");
  EXPECT_EQ(dialog.LacLocalHostName()->text(), "lac-101");
  Type(dialog.LacRemoteIP(), "10.20.30.40");
  Type(dialog.LacPassword(), "s3cret");
  Type(dialog.LacRoute(), "10.50.0.0/16");
  PressCancel(&dialog);
  EXPECT_EQ(FileTexts(conf), before);

  dialog.show();
  // Cancel dropped the first concentrator, so tab 1 is "Add LAC" again and this click makes a new
  // LAC 101.
  ClickTab(dialog.Pages(), 1);
  Type(dialog.LacRemoteIP(), "10.20.30.40");
  Type(dialog.LacPassword(), "s3cret");
  // The server's own fields are on the first page, so the test goes back there before typing them.
  ClickTab(dialog.Pages(), 0);
  ClickBox(dialog.LnsEnable());
  Type(dialog.LnsLocalIP(), "10.9.0.1");
  Type(dialog.LnsStartIP(), "10.9.0.10");
  Type(dialog.LnsStopIP(), "10.9.0.20");
  TypeCell(dialog.Users(), 0, 0, "anna");
  TypeCell(dialog.Users(), 0, 1, "pw");
  TypeCell(dialog.Users(), 0, 2, "10.9.0.99");
  EXPECT_EQ(dialog.Users()->DataItem(0, 2)->background().color(), Invalid);
  host.calls.clear();
  PressOk(&dialog);
  EXPECT_TRUE(host.questions.empty());
  const TLinuxConf_L2TP& part = *conf.L2TP;
  // Users come first and concentrators after them. The user's line ends with the assigned address,
  // the concentrator's with its remote address.
  EXPECT_NE(part.ChapSecretsFile->GetText().find("anna * \"pw\" 10.9.0.99\r\nlac-101 * \"s3cret\" 10.20.30.40\r\n"),
            std::string::npos)
      << part.ChapSecretsFile->GetText();
  const std::string xl2tpd = part.XL2tpdConfFile->GetText();
  EXPECT_NE(xl2tpd.find("[lns default]\r\nexclusive=no\r\nlocal ip=10.9.0.1\r\nassign ip=yes\r\n"
                        "ip range=10.9.0.10-10.9.0.20\r\n"),
            std::string::npos)
      << xl2tpd;
  // The section is named after the number 101, while the host name and the login name both come
  // from the dialog's preset lac-101.
  EXPECT_NE(xl2tpd.find("[lac lns101]\r\nlns=10.20.30.40\r\nhostname=lac-101\r\nname=lac-101\r\n"), std::string::npos);
  EXPECT_NE(xl2tpd.find("pppoptfile=/etc/l2tp/ppp101_options\r\n"), std::string::npos);
  EXPECT_EQ(host.calls, (Calls{"refresh", "changed"}));
}

// The concentrators' template page has no tab: a tab stands for the page
// after it, and Remove takes the page of the tab shown.
TEST(L2tpDialog, TabsSkipTheHiddenPageAndRemoveTakesTheShownOne) {
  RecordingHost host;
  TForm_L2TPDialog dialog(std::make_unique<TForm_L2TP>(host));
  dialog.show();
  ClickTab(dialog.Pages(), 1);  // "Add LAC"
  // The first click moved the adding tab from 1 to 2, so the second one has to aim at 2.
  ClickTab(dialog.Pages(), 2);  // "Add LAC" again
  ASSERT_EQ(dialog.Pages()->count(), 4);
  EXPECT_EQ(dialog.Pages()->tabText(2), "LAC 102");
  // -1 means that the page has no tab. Code that selects a tab from a page number has to expect
  // it.
  EXPECT_EQ(dialog.TabOfPage(TFrame_L2TP::TemplatePage), -1);
  // With the template page left out, the second concentrator's page stands at tab 2, after the
  // server's and the first concentrator's.
  EXPECT_EQ(dialog.TabOfPage(TFrame_L2TP::FirstLacPage + 1), 2);
  ClickTab(dialog.Pages(), 1);
  EXPECT_EQ(dialog.Model().Frame.ActivePage, TFrame_L2TP::FirstLacPage);
  EXPECT_EQ(dialog.LacLocalHostName()->text(), "lac-101");
  ClickTab(dialog.Pages(), 2);
  EXPECT_EQ(dialog.LacLocalHostName()->text(), "lac-102");
  // Tab 2 is shown, so LAC 102 goes and LAC 101 stays. Taking the tab number as the page number
  // would be off by the hidden page.
  QTest::mouseClick(dialog.RemoveButton(), Qt::LeftButton);
  ASSERT_EQ(dialog.Pages()->count(), 3);
  EXPECT_EQ(dialog.Pages()->tabText(1), "LAC 101");
  EXPECT_EQ(dialog.Pages()->tabText(2), "Add LAC");
  // After the removal the tab bar and the model still have to agree on which page is shown.
  EXPECT_EQ(dialog.Pages()->currentIndex(), dialog.TabOfPage(dialog.Model().Frame.ActivePage));
}

TEST(IpsecDialog, TunnelReachesTheRacoonFilesAndZupConf) {
  RecordingHost host;
  TLinuxConf& conf = host.CurrentLinuxConf();
  const auto before = FileTexts(conf);
  TForm_IPsecDialog dialog(std::make_unique<TForm_IPsec>(host));
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "IPsec");
  ASSERT_EQ(dialog.Pages()->count(), 1);
  QTest::mouseClick(dialog.AddButton(), Qt::LeftButton);
  ASSERT_EQ(dialog.Pages()->count(), 2);
  EXPECT_EQ(dialog.Pages()->tabText(0), "IPsec 0");
  EXPECT_EQ(dialog.Encryption1()->currentText(), "AES 256");
  EXPECT_EQ(dialog.DHGroup2()->currentText(), "5(modp1536)");
  EXPECT_TRUE(dialog.DpdValues()->isVisible());
  // A new tunnel starts without a peer, so the box is marked before anything is typed.
  EXPECT_EQ(dialog.RemotePeer()->palette().color(QPalette::Base), Invalid);
  PressCancel(&dialog);
  EXPECT_EQ(FileTexts(conf), before);

  dialog.show();
  QTest::mouseClick(dialog.AddButton(), Qt::LeftButton);
  Type(dialog.PreSharedKey(), "psk-1");
  Type(dialog.RemotePeer(), "203.0.113.7");
  Type(dialog.Keylife2(), "1800");
  // Dead peer detection is on for a new tunnel, so this click switches it off. Its values are
  // hidden and racoon.conf gets no dpd_delay line.
  ClickBox(dialog.DpdEnable());
  EXPECT_FALSE(dialog.DpdValues()->isVisible());
  // This tick does not show in the racoon files; it ends up in the zup configuration as
  // AddRoutesForSelf for tunnel 0.
  ClickBox(dialog.RouteForSelf());
  TypeCell(dialog.Policies(), 0, 0, "192.168.5.0/24");
  TypeCell(dialog.Policies(), 0, 1, "10.3.0.0/16");
  host.calls.clear();
  PressOk(&dialog);
  const TLinuxConf_IPsec& ipsec = *conf.IPsec;
  EXPECT_EQ(ipsec.PskFile->GetText(), "203.0.113.7 psk-1\r\n");
  const std::string racoon = ipsec.RacoonConfFile->GetText();
  EXPECT_EQ(racoon.find("dpd_delay"), std::string::npos);
  // The tunnel's tab counts from 0 and ph1id from 1, so "IPsec 0" is written with ph1id 1.
  EXPECT_NE(racoon.find("remote 203.0.113.7 {\r\n    ph1id 1;\r\n"), std::string::npos) << racoon;
  // The policy row becomes a command of the ip-up script: local network, remote network, then the
  // peer as the tunnel's far end. The near end is left as $2 for the shell to fill in when the
  // script runs.
  EXPECT_NE(ipsec.IpUpFile->GetText().find(
                "    /bin/echo \"spdadd 192.168.5.0/24 10.3.0.0/16 any -P out ipsec esp/tunnel/$2-203.0.113.7/unique;\" "
                "| /usr/sbin/setkey -c\r\n"),
            std::string::npos)
      << ipsec.IpUpFile->GetText();
  EXPECT_NE(conf.ZupConfFile->GetText().find("IPSec.0.AddRoutesForSelf=1"), std::string::npos);
  EXPECT_EQ(host.calls, (Calls{"refresh", "changed"}));
}

TEST(ConfTreePanel, SelectTypeCommitAndKeys) {
  RecordingHost host("QB4");
  std::vector<std::string> opened;
  // Only the first opener is given; the others stay empty, so the test may press the form button
  // only on a file that belongs to the network dialog.
  TLinuxConfFrame model(host, {[&] { opened.push_back("network"); }, {}, {}, {}, {}});
  TLinuxConfFrameView panel(model);
  panel.resize(600, 400);
  // The panel has to be shown, because isVisible is false for every child of a hidden window and
  // the last check would then pass for nothing.
  panel.show();
  panel.BuildTree();
  // Building the tree also selects its first file and loads it into the editor.
  ASSERT_NE(panel.Tree()->currentItem(), nullptr);
  EXPECT_EQ(panel.Tree()->currentItem()->text(0), "dns.conf");
  EXPECT_EQ(panel.PathLabel()->text(), "/etc/dns.conf");
  EXPECT_EQ(panel.Editor()->font().styleHint(), QFont::TypeWriter);
  QTest::mouseClick(panel.FormButton(), Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{"network"}));
  const auto items = panel.Tree()->findItems("ntp.conf", Qt::MatchExactly);
  ASSERT_EQ(items.size(), 1);
  panel.Tree()->setCurrentItem(items[0]);
  EXPECT_EQ(panel.Pages()->tabText(0), "ntp.conf");
  panel.Editor()->selectAll();
  QTest::keyClicks(panel.Editor(), "server 10.7.7.7 burst iburst");
  // Choosing another file is what commits the typed text: it is read back into the model, where
  // the NTP server line then appears.
  panel.Tree()->setCurrentItem(panel.Tree()->findItems("ntpd", Qt::MatchExactly)[0]);
  EXPECT_EQ(host.CurrentLinuxConf().NTP.ServerLines, (TLines{"server 10.7.7.7 burst iburst"}));
  EXPECT_EQ(host.calls.front(), "changed");
  // A known clipboard text shows that Ctrl+Shift+C left it alone; an empty one could hide a copy
  // of nothing.
  QApplication::clipboard()->setText("before");
  panel.Editor()->setFocus();
  QTest::keyClick(panel.Editor(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(panel.Editor(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "before") << "Ctrl+Shift+C does not copy";
  QTest::keyClick(panel.Editor(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), panel.Editor()->toPlainText());
  panel.Tree()->setCurrentItem(panel.Tree()->findItems("S39iptables", Qt::MatchExactly)[0]);
  // This file has no settings dialog, so the button is hidden instead of opening the one used
  // before.
  EXPECT_FALSE(panel.FormButton()->isVisible());
}

TEST(ConfTreePanel, ConfirmedSnmpDialogKeepsTheEditorsFirstVisibleLine) {
  RecordingHost host("QB4");
  TLinuxConf& conf = host.CurrentLinuxConf();
  TLinuxConf_SNMP& snmp = *conf.SNMP;
  snmp.Enabled = true;
  // Eighty sinks make the file longer than the 300 pixel high panel, so there is something to
  // scroll. Each sink is stored as two quoted words, address and community.
  for (int i = 0; i < 80; ++i) snmp.TrapSinks.push_back("\"10.0.1." + std::to_string(i + 1) + "\" \"c\"");
  snmp.GenerateFiles();
  TLinuxConfFrame model(host, {});
  TLinuxConfFrameView panel(model);
  panel.resize(600, 300);
  panel.show();
  panel.BuildTree();
  panel.Select("snmpd.conf");
  panel.Editor()->verticalScrollBar()->setValue(20);
  TFormSNMP dialog(host);
  dialog.Open();
  dialog.Community = "grid";
  dialog.Ok();
  // The refresh loads the regenerated text, which by itself would send the editor back to the top.
  // The place is kept although the community line has changed.
  panel.Refresh();
  EXPECT_NE(panel.Editor()->toPlainText().indexOf("rocommunity grid"), -1);
  EXPECT_EQ(panel.FirstVisibleLine(), 20);
}

TEST(NetworkDialog, GlobalAndInterfaceSettingsRegenerateTheNetworkFiles) {
  RecordingHost host("QB4");
  host.CurrentSetupData().General->SetupVer = 4;
  TLinuxConf& conf = host.CurrentLinuxConf();
  const auto before = FileTexts(conf);
  {
    TNetworkSettingsFormDialog dialog(std::make_unique<TNetworkSettingsForm>(host));
    dialog.show();
    Type(dialog.HostnameEdit(), "changed");
    PressCancel(&dialog);
    EXPECT_EQ(FileTexts(conf), before);
  }
  TNetworkSettingsFormDialog dialog(std::make_unique<TNetworkSettingsForm>(host));
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "TCP/IP Settings");
  // One tab is for the global settings and one for the single interface, so interface 0 is at tab
  // 1.
  ASSERT_EQ(dialog.Tabs()->count(), 2);
  EXPECT_EQ(dialog.Tabs()->tabText(0), "Global");
  EXPECT_EQ(dialog.Tabs()->tabText(1), "eth0");
  Type(dialog.HostnameEdit(), "bad name!");
  EXPECT_EQ(dialog.HostnameEdit()->palette().color(QPalette::Base), Invalid);
  Type(dialog.HostnameEdit(), "rtu7");
  // The box is clicked only when ticked, as a click on an unticked box would turn DHCP on and with
  // it give up the name servers typed next.
  if (dialog.DnsFromDhcp()->isChecked()) ClickBox(dialog.DnsFromDhcp());
  TypeCell(dialog.NameServers(), dialog.NameServers()->rowCount() - 1, 0, "10.0.0.53");
  TypeCell(dialog.StaticHosts(), dialog.StaticHosts()->rowCount() - 1, 0, "192.168.0.5");
  // Typing the address filled the last row and a new free row was added below it. The same host is
  // therefore at rowCount() - 2 now.
  TypeCell(dialog.StaticHosts(), dialog.StaticHosts()->rowCount() - 2, 1, "plc1");
  QTest::mouseClick(dialog.FirewallButton(TFirewallChoice::Off), Qt::LeftButton);
  dialog.Tabs()->setCurrentIndex(1);
  TInterfacePanelView* eth0 = dialog.InterfacePanel(0);
  Type(eth0->IPEdit(), "192.168.7.1");
  QTest::mouseClick(eth0->AddIPButton(), Qt::LeftButton);
  ASSERT_EQ(eth0->ItemIPEdits().size(), 1u);
  EXPECT_EQ(eth0->AddIPButton()->text(), "Add Additional IP (1/4)");
  Type(eth0->ItemIPEdits()[0], "192.168.7.2");
  host.calls.clear();
  PressOk(&dialog);
  // The message calls front() on a list that is normally empty. That is harmless, since the macro
  // evaluates it only when the check has failed and a question exists.
  EXPECT_TRUE(host.questions.empty()) << host.questions.front();
  EXPECT_EQ(conf.Network->HostnameFile->GetText(), "rtu7\r\n");
  EXPECT_NE(conf.Network->ResolvConfFile->GetText().find("nameserver 10.0.0.53\r\n"), std::string::npos)
      << conf.Network->ResolvConfFile->GetText();
  EXPECT_NE(conf.Network->HostsFile->GetText().find("192.168.0.5 plc1\r\n"), std::string::npos)
      << conf.Network->HostsFile->GetText();
  const std::string script = conf.NetworkFile(0)->GetText();
  // Only the address was typed, so the prefix 24 comes from what the interface had. The additional
  // address gets the same prefix.
  EXPECT_NE(script.find("ip address add dev eth0 local 192.168.7.1/24"), std::string::npos) << script;
  EXPECT_NE(script.find("192.168.7.2/24"), std::string::npos) << script;
  // Switching the firewall off shows in the mode of its file and not in a text.
  EXPECT_EQ(conf.FirewallFile->Mode, FileModeOff);
  // The first interface's address is also kept in the general settings, so the two have to change
  // together.
  EXPECT_EQ(host.CurrentSetupData().General->InterfaceIp, "192.168.7.1");
  EXPECT_EQ(host.calls, (Calls{"refresh", "changed"}));
}

}  // namespace
}  // namespace setup

// Headless always: the case listing of the build runs without a display.
int main(int argc, char** argv) {
  // Set only when the caller has not chosen a platform, and before QApplication is made, because
  // that is when Qt picks it.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need the application object, so it is made before any test runs and lives until the
  // last one is done.
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
