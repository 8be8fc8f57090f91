// The Linux settings dialogs through their widgets, headless: each opens on
// a configuration made as the program makes one, is typed into and
// confirmed; the regenerated device files are compared byte for byte and
// the host calls in order. Cancel leaves every device file as it was.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "../recording_host.h"
#include "dialog_test_support.h"
#include "setup/linux_config/dialogs/snmp_dialog.h"
#include "setup/linux_config/linux_conf.h"

namespace setup {
namespace {

using namespace testing_dialogs;
using Calls = std::vector<std::string>;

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
  EXPECT_EQ(dialog.TrapSinks()->item(0, 1)->text(), "X");
  PressOk(&dialog);
  const TLinuxConf& conf = host.CurrentLinuxConf();
  EXPECT_EQ(conf.SNMP->SnmpdConfFile->GetText(),
            "master agentx\r\n\r\nsyslocation Substation 4\r\nsyscontact ops\r\n\r\n"
            "rocommunity grid\r\nrwcommunity grid\r\n\r\ntrap2sink 10.0.0.9 traps\r\n");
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
  EXPECT_EQ(host.calls, (Calls{"commit"}));
}

TEST(SnmpDialog, GetterMakesOneDialog) {
  RecordingHost host;
  TFormSNMPDialog& first = GetFormSNMP(host);
  EXPECT_EQ(&GetFormSNMP(host), &first);
  delete &first;
}

}  // namespace
}  // namespace setup

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
