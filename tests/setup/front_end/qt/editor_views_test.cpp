// The side editors' views, headless: clicks and keys reach the models, and
// what the models hold is what the views show.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "../editors_fixture.h"
#include "setup/front_end/qt/editor_views.h"
#include "setup/front_end/qt/port_groups_view.h"
#include "setup/model/device.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

// Tests the Qt views of the side editors against the form objects that hold their state. A test
// opens a configuration, prepares a form, builds a view over it and then acts through widgets,
// checking the form, or changes the form and checks the widgets. Several forms are reached through
// functions such as OptionsForm() and are shared between calls, so the destructor releases them
// before the base fixture goes away. The last test lets the installed views run a modal form
// themselves.
class EditorViews : public EditorsTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "editor_views_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  ~EditorViews() override {
    ReleaseFormulaHelpForm();
    ReleaseOptionsForms();
    ReleaseTemplateMakerForm();
    ReleaseDebugTestForm();
  }
  // Flips the tick and does not set it, so a second call on the same row undoes the first.
  // Changing the item makes the list emit its change signal, as a user's click would.
  static void Check(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
  static std::unique_ptr<QApplication> app_;
};
std::unique_ptr<QApplication> EditorViews::app_;

TEST_F(EditorViews, GroupingDialogTicksExclusivelyAndOkKeepsTypedText) {
  TGWSetupData& s = OpenBound("QB4x");
  s.GetPort(0)->SetComment("<b>Line</b>");
  TForm_prtGrouping& form = PortGroupingDialog();
  // The text set below describes a single group, yet three are expected: this minimum fills up the
  // rest with empty ones.
  form.Frame_prtGroupList1.MinGroups = 3;
  form.Setup = &s;
  form.Frame_prtGroupList1.SetGroupsText("3\r\n");
  TForm_prtGroupingView view(form);
  ASSERT_EQ(view.Groups().size(), 3u);
  // The port comment is plain text in the caption.
  EXPECT_EQ(view.Groups()[0]->Ports()->item(0)->text(), "Port 1 (<b>Line</b>)");
  // Row 2 is port 3. It belonged to the first group, and a port can be in one group at a time, so
  // ticking it in the second empties the first, whose field turns to "None".
  Check(view.Groups()[1]->Ports(), 2);
  EXPECT_EQ(view.Groups()[0]->Edit()->text(), "None");
  EXPECT_EQ(view.Groups()[1]->Edit()->text(), "3");
  QTest::mouseClick(view.Add_Button(), Qt::LeftButton);
  EXPECT_EQ(view.Groups().size(), 4u);
  // Deletes the group just added, bringing the count back to three; events are processed before it
  // is read.
  QTest::mouseClick(view.Groups()[3]->Delete_Button(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(view.Groups().size(), 3u);
  // Typed without Enter, then OK.
  view.Groups()[2]->Edit()->setFocus();
  view.Groups()[2]->Edit()->selectAll();
  QTest::keyClicks(view.Groups()[2]->Edit(), "7..9");
  // The field was never left with Enter, so OK itself has to take over "7..9".
  QTest::mouseClick(view.OK_Button(), Qt::LeftButton);
  EXPECT_EQ(form.ModalResult, TModalResult::OK);
  // One line per group, each ended by CR LF. The first group shows "None" in its field but is
  // written as an empty line.
  EXPECT_EQ(form.Frame_prtGroupList1.GetGroupsText(), "\r\n3\r\n7..9\r\n");
}

TEST_F(EditorViews, EnterAppliesAGroupField) {
  OpenBound("QB4x");
  TFrame_prtGroup group;
  group.FillPorts(1, 8);
  group.Range.SetLimits(1, 8);
  TFrame_prtGroupView view(group, nullptr);
  view.Edit()->clear();
  QTest::keyClicks(view.Edit(), "2..4");
  // Until Return is pressed the typed text is just text in the field; the key applies it to the
  // range and to the ticks.
  QTest::keyClick(view.Edit(), Qt::Key_Return);
  EXPECT_EQ(group.Range.GetText(), "2..4");
  // Row 3 is port 4, the upper end of 2..4.
  EXPECT_EQ(view.Ports()->item(3)->checkState(), Qt::Checked);
  // Row 1 of this short list stands for all ports; ticking it rewrites the field.
  Check(view.None_All(), 1);
  EXPECT_EQ(view.Edit()->text(), "All");
}

TEST_F(EditorViews, ForbiddenPortsViewStrikesMasterPortsOut) {
  TGWSetupData& s = OpenBound("QB4x");
  while (s.PortCount() < 3) s.InsertPorts(-1, s.PortCount(), 1);
  // Protocol 1 makes the first port a master, which the list must show as not selectable; protocol
  // 0 leaves the second one normal.
  s.GetPort(0)->SetProtocol(1);
  s.GetPort(1)->SetProtocol(0);
  TForm_ForbPorts& form = ForbiddenPortsDialog();
  form.Setup = &s;
  form.Frame_prtGroup1.Range.SetText("");
  form.FormShow();
  TForm_ForbPortsView view(form);
  QListWidgetItem* master = view.Frame()->Ports()->item(0);
  EXPECT_EQ(master->text(), "Port 1v");
  EXPECT_FALSE(master->flags() & Qt::ItemIsEnabled);
  EXPECT_TRUE(master->font().strikeOut());
  EXPECT_EQ(master->foreground().color(), QColor(Qt::gray));
  EXPECT_FALSE(view.Frame()->Ports()->item(1)->font().strikeOut());
  // setText does not emit textEdited, so this also checks that OK reads the field as it stands.
  view.Frame()->Edit()->setText("2,5");
  QTest::mouseClick(view.OK_Button(), Qt::LeftButton);
  EXPECT_EQ(form.Frame_prtGroup1.Range.GetText(), "2,5");
  EXPECT_EQ(form.ModalResult, TModalResult::OK);
}

TEST_F(EditorViews, AddRemoveViewAllWord) {
  TForm_AddRemForbPorts form;
  form.Mode = TForm_AddRemForbPorts::Set;
  form.DeviceNumber = 2;
  form.FormShow();
  TForm_AddRemForbPortsView view(form);
  EXPECT_EQ(view.windowTitle(), "Set Forb.Ports");
  EXPECT_EQ(view.OK_Button()->text(), "Set");
  EXPECT_EQ(view.Device_List()->text(), "2");
  view.Device_List()->clear();
  // The word is recognised in any letter case. It switches the choice to all devices, and the
  // field is rewritten as "All".
  QTest::keyClicks(view.Device_List(), "aLL");
  EXPECT_TRUE(view.For_All()->isChecked());
  EXPECT_EQ(view.Device_List()->text(), "All");
  // Going to single devices and back must leave "All" in the form, not a stale device list.
  view.For_Devices()->setChecked(true);
  view.For_All()->setChecked(true);
  EXPECT_EQ(form.Edit_DeviceList, "All");
}

TEST_F(EditorViews, FormulaViewMarksAndLinksTheTable) {
  TGWSetupData& s = OpenBound("QB4x");
  if (s.DeviceCount() == 0) s.InsertDevices(-1, false, 0, 1);
  while (s.GetDevice(0)->ObjectCount() < 1) s.InsertObjects(0, nullptr, 0, 1);
  // Gives "@12" an object to refer to. "@999999" is the reference that finds none: its row shows
  // "--" and its text is red.
  s.GetObject(0, 0)->SetObjAddrUp(12);
  s.GetObject(0, 0)->SetComment("<i>x</i>");
  TFormulaHelpForm& form = FormulaHelpForm();
  form.SetFormula("@12+@999999");
  form.FormShow();
  TFormulaHelpFormView view(form);
  // Table row 0 is the heading, so reference n sits in row n + 1. The comment appears with its
  // tags as plain text.
  EXPECT_EQ(view.Table()->item(1, 4)->text(), "<i>x</i>");
  EXPECT_EQ(view.Table()->item(2, 1)->text(), "--");
  QTextCursor c(view.Editor()->document());
  // charFormat describes the character before the cursor. Position 1 therefore reads the "@" of
  // "@12", and position 6 the first 9 of "@999999".
  c.setPosition(1);
  EXPECT_TRUE(c.charFormat().fontUnderline());
  c.setPosition(6);
  EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::red));
  // Row 2 is the second reference, index 1 in the form.
  view.Table()->selectRow(2);
  EXPECT_EQ(form.SelectedRef, 1);
  // Typing goes through the key release.
  view.Editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(view.Editor(), "+@12");
  EXPECT_EQ(form.Refs.size(), 3u);
  // Three references and the heading row.
  EXPECT_EQ(view.Table()->rowCount(), 4);
  EXPECT_EQ(form.GetFormulaText(), "@12+@999999+@12");
}

TEST_F(EditorViews, OptionsViewRefusesAndCancelRestores) {
  OpenBound("QB4x");
  TOptionsForm& form = OptionsForm();
  form.FormShow();
  TOptionsFormView view(form);
  EXPECT_EQ(view.List_Char()->text(), ";");
  EXPECT_FALSE(view.List_Code()->isEnabled());
  // The decimal separator is a comma as well, as code 44 further down shows. Switching to code
  // mode is refused with message 1 and the button falls back.
  view.List_Char()->setText(",");
  view.List_Code_Mode()->setChecked(true);
  EXPECT_EQ(form.LastMessage, 1);
  EXPECT_FALSE(view.List_Code_Mode()->isChecked());
  view.List_Char()->setText("|");
  view.Reset_Check()->setChecked(false);
  // Cancel puts back both the separator and the check box, and the same view is used again
  // afterwards.
  QTest::mouseClick(view.Cancel_Button(), Qt::LeftButton);
  EXPECT_EQ(view.List_Char()->text(), ";");
  EXPECT_TRUE(view.Reset_Check()->isChecked());
  view.Dec_Code_Mode()->setChecked(true);
  EXPECT_EQ(view.Dec_Code()->text(), "44");
  // 46 is the character code of the full stop, which is the separator expected in the setup data
  // after OK.
  view.Dec_Code()->setText("46");
  QTest::mouseClick(view.OK_Button(), Qt::LeftButton);
  EXPECT_EQ(program_->SetupData->CsvFormat->DecimalSeparator, '.');
}

TEST_F(EditorViews, IntervalViewAndTemplateView) {
  OpenBound("QB4x");
  TIntervalGroupsForm& intervals = IntervalGroupsForm();
  TIntervalGroupsFormView iv(intervals);
  // 32767 is the largest signed 16-bit number.
  EXPECT_EQ(iv.Group(0)->maximum(), 32767);
  iv.Group(2)->setValue(32767);
  EXPECT_EQ(intervals.Groups[2], 32767);

  TGWSetupData& s = *program_->SetupData;
  while (s.DeviceCount() < 2) s.InsertDevices(-1, false, s.DeviceCount(), 1);
  s.GetDevice(1)->SetComment("Second");
  ShowTemplateMaker();
  TForm_TemplateMakerView tv(TemplateMakerForm());
  // The field counts devices from 1, so 2 shows the comment given to GetDevice(1).
  tv.Device()->setValue(2);
  EXPECT_EQ(tv.Device_Info()->text(), "Second");
  tv.Name()->clear();
  QTest::keyClicks(tv.Name(), "second");
  QTest::mouseClick(tv.Create_Button(), Qt::LeftButton);
  // The typed name becomes the file name, with ".csv" added, in the template folder.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(settings_->TemplateFolder) / "second.csv"));
}

TEST_F(EditorViews, DebugViewButtonsRunGuarded) {
  OpenBound("QB4x");
  TForm_DebugTestView view(DebugTestForm(), *program_);
  // The button's error must not escape from the click handler; it ends as "ERROR" in the status
  // panel.
  QTest::mouseClick(view.Button("EDivByZero"), Qt::LeftButton);
  EXPECT_EQ(program_->StatusPanel(0), "ERROR");
  QTest::mouseClick(view.Button("ObjAddrUp"), Qt::LeftButton);
  EXPECT_NE(view.Memo()->toPlainText().indexOf(" - "), -1);
  EXPECT_FALSE(view.Button("SaveCSVver")->isVisible());
  // "Forms" lists the Qt windows.
  TDebugServices services = QtDebugServices({"vnk"}, nullptr);
  // The name is what the search below looks for among the top-level windows.
  view.setObjectName("Form_DebugTest");
  view.show();
  // Becomes true only for an entry whose name, class and size all match. The size is that of the
  // form object, not of the widget showing it.
  bool listed = false;
  for (const auto& w : services.TopLevelWindows())
    if (w.Name == "Form_DebugTest" && w.ClassName == "QWidget") listed = w.Size == sizeof(TForm_DebugTest);
  EXPECT_TRUE(listed);
}

TEST_F(EditorViews, InstalledViewsRunTheModalEntries) {
  TGWSetupData& s = OpenBound("QB4x");
  InstallEditorViews(nullptr);
  // OK clicked from inside the dialog's own loop.
  QTimer::singleShot(0, [] {
    // Runs inside the modal loop that EditAnalogGroups starts. It finds the dialog by object name
    // and its button by text, since the test holds no pointer to either.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == "IntervalGroupsForm")
        for (QPushButton* b : w->findChildren<QPushButton*>())
          if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
  });
  const int before = program_->ChangeCount;
  EXPECT_TRUE(EditAnalogGroups());
  // One confirmed dialog counts as one change.
  EXPECT_EQ(program_->ChangeCount, before + 1);
  EXPECT_EQ(s.General->AnalogGroup1, 2);
  // These hooks are static and would outlive the test, so later tests would open real dialogs. The
  // EXPECT checks above do not return on failure, so the hooks are cleared in that case too.
  TModalForm<TIntervalGroupsForm>::DefaultRunModal = {};
  TModalForm<TForm_prtGrouping>::DefaultRunModal = {};
  TModalForm<TForm_ForbPorts>::DefaultRunModal = {};
  TModalForm<TForm_AddRemForbPorts>::DefaultRunModal = {};
  TModalForm<TFormulaHelpForm>::DefaultRunModal = {};
  TModalForm<TOptionsForm>::DefaultRunModal = {};
  TForm_TemplateMaker::DefaultShowWindow = {};
  TForm_DebugTest::DefaultShowWindow = {};
}

}  // namespace
}  // namespace setup
