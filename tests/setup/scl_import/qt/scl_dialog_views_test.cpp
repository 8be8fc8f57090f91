// The SCL dialogs' views, headless: they show their models as plain text,
// hand clicks and edits to them, and the entries the main window calls run
// them modally.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "setup/model/setup_data.h"
#include "setup/scl_import/qt/brcb_dialog_view.h"
#include "setup/scl_import/qt/ied_pick_dialog_view.h"
#include "setup/scl_import/qt/scl_dialogs.h"
#include "setup/scl_import/qt/scl_load_dialog_view.h"
#include "support/scl_test_data.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Exercises the dialog views with real Qt widgets: a test binds a model to a configuration, wraps
// it in a view, clicks and edits, then checks the widgets, the model and the configuration. The
// fixture's constructor makes sure an application exists before the first widget, and the
// environment deletes it after the last test. The last test goes through the entry functions
// instead, which block until the dialog closes, so each button press is queued before the call.
QApplication* app_made = nullptr;

QApplication& App() {
  // An application that exists already is used as it is and app_made stays null, so TearDown
  // deletes only one created here.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  // QApplication keeps references to argc and argv for its whole life, hence the statics.
  static int argc = 1;
  static char name[] = "scl_dialog_views_test";
  static char* argv[] = {name, nullptr};
  app_made = new QApplication(argc, argv);
  return *app_made;
}

// The application goes when the tests end, not among the program's static
// objects: the dialogs the entries show live as long as the program, and
// their windows are closed by the application while Qt is still whole.
struct AppEnvironment : ::testing::Environment {
  void TearDown() override {
    delete app_made;
    app_made = nullptr;
  }
};
// googletest owns the registered environment and deletes it itself. Registering during static
// initialisation puts it in place before the tests run.
[[maybe_unused]] const auto* const app_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Presses the button of the dialog that runs modally next.
template <typename Button>
void Press_When_Shown(Button button) {
  // The zero timer fires once an event loop runs, which here is the dialog's own modal loop, so
  // this has to be called before the entry. The button comes as a function so that it is looked up
  // when the timer fires.
  QTimer::singleShot(0, [button] { button()->click(); });
}

class SclDialogViews : public ::testing::Test {
 protected:
  SclDialogViews() : data(TSetupDataParts{}) {
    // Qt aborts when a widget is constructed without an application, so this precedes every view.
    App();
    std::filesystem::copy_file(Data / "edition2.scd", dir / "station.scd");
    SclFolder() = dir.path().string();
  }
  // The folder is shared by all tests of the program; clearing it keeps the next test from seeing
  // this one's directory.
  ~SclDialogViews() override { SclFolder().clear(); }
  std::string Station() const { return (dir / "station.scd").string(); }

  testing_support::TempDir dir;
  TGWSetupData data;
};

TEST_F(SclDialogViews, LoadDialogListsFilesAndImportsOnOk) {
  TFiec61850LoadForm model;
  model.Bind(&data, &data.Iec61850, nullptr);
  // Takes the place of the file dialog, which would wait for a user.
  model.iec61850Open = [this](std::string_view, std::string_view) { return std::vector<std::string>{Station()}; };
  TFiec61850LoadFormView view(model);
  EXPECT_EQ(view.windowTitle(), "Load ICD/SCD");
  view.show();
  ASSERT_EQ(view.lbFileNames()->count(), 1);
  EXPECT_EQ(view.lbFileNames()->item(0)->text(), "");
  view.btnSelect()->click();
  ASSERT_EQ(view.lbFileNames()->count(), 2);
  EXPECT_EQ(view.lbFileNames()->currentRow(), 1);
  // The 15 objects are 13 signals of IED1 and 2 of IED2; IED10 has none.
  EXPECT_EQ(view.Memo1()->toPlainText(), "3 Devices\n15 Objects");
  EXPECT_TRUE(view.Memo1()->isReadOnly());
  // Row 0 is the empty line, which stands for no file. The selection change alone must refresh the
  // counts.
  view.lbFileNames()->setCurrentRow(0);
  EXPECT_EQ(view.Memo1()->toPlainText(), "0 Devices\n0 Objects");
  view.cbCreate()->setChecked(true);
  view.btnOK()->click();
  EXPECT_EQ(data.DeviceCount(), 3);
  EXPECT_EQ(view.result(), QDialog::Accepted);
}

TEST_F(SclDialogViews, IedPickShowsDashesThenTheListsAndTakesTypedText) {
  data.InsertDevicesSilent(nullptr, false, -1, 1);
  // Asking for the reference creates the filter, so the file list gets this file and its IED list
  // this single IED, without the load dialog.
  data.Iec61850.GetFilterByReference("station.scd->IED2");
  TF61850IEDPick model;
  model.Bind(&data, &data.Iec61850, nullptr);
  model.SetDeviceIndex(0);
  TF61850IEDPickView view(model);
  EXPECT_EQ(view.cbFile()->currentText(), "-");
  EXPECT_EQ(view.cbIED()->currentText(), "-");
  EXPECT_TRUE(view.cbCreate()->isChecked());
  view.show();
  ASSERT_EQ(view.cbFile()->count(), 2);
  EXPECT_EQ(view.cbFile()->itemText(0), "None");
  view.cbFile()->setCurrentIndex(1);
  // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test sends it.
  Q_EMIT view.cbFile()->activated(1);
  ASSERT_EQ(view.cbIED()->count(), 1);
  EXPECT_EQ(view.cbIED()->itemText(0), "IED2");
  view.cbIED()->lineEdit()->setText("IED1");
  // Likewise setText does not emit textEdited. The typed name is not in the list, so the index
  // falls to -1 and the text counts, joined with the chosen file.
  Q_EMIT view.cbIED()->lineEdit()->textEdited("IED1");
  EXPECT_EQ(model.cbIEDIndex, -1);
  EXPECT_EQ(view.cbIED()->currentText(), "IED1");
  view.cbCreate()->setChecked(false);
  view.btnOK()->click();
  EXPECT_EQ(TF61850IEDPick::Cell_Text(*data.GetDevice(0)), "station.scd->IED1");
}

TEST_F(SclDialogViews, ReportControlGridEditsGoToTheModel) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  // Lines come in pairs, report control then data set, so this is one grid row plus the empty
  // entry row.
  device.BrcbConf = "B1\r\nD1";
  TBRCBConf model;
  model.Bind(&data);
  model.SetDevice(0);
  TBRCBConfView view(model);
  QTableWidget& grid = *view.AdvStringGrid1();
  EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), "BRCB");
  ASSERT_EQ(grid.rowCount(), 2);
  EXPECT_EQ(grid.item(0, 1)->text(), "B1");
  grid.item(1, 1)->setText("B2");
  // This completes the entry row, and a third row appears for the next entry.
  grid.item(1, 2)->setText("D2");
  ASSERT_EQ(grid.rowCount(), 3);
  EXPECT_EQ(grid.item(2, 0)->text(), "3");
  // A row emptied in the middle stays until the grid is clicked, so the count falls from 3 to 2
  // only after GridClicked.
  grid.item(0, 1)->setText("");
  grid.item(0, 2)->setText("");
  view.GridClicked();
  EXPECT_EQ(grid.rowCount(), 2);
  EXPECT_GE(grid.columnWidth(1), 200);
  view.Button2()->click();
  EXPECT_EQ(model.Pairs, (std::vector<std::string>{"B2", "D2"}));
}

TEST_F(SclDialogViews, EntriesRunTheDialogsModally) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  device.SetXmlFilter(data.Iec61850.GetFilterByReference("station.scd->IED1"));
  device.BrcbConf = "B1\r\nD1";

  Press_When_Shown([] { return GetBRCBConf().View.Button1(); });
  EXPECT_FALSE(Show_Brcb_Dialog(data, 0));
  GetBRCBConf().Model.CheckCreateFirst = true;
  Press_When_Shown([] { return GetBRCBConf().View.Button2(); });
  EXPECT_TRUE(Show_Brcb_Dialog(data, 0));
  EXPECT_EQ(device.BrcbConf, "B1\r\nD1");

  Press_When_Shown([] { return GetF61850IEDPick().View.btnCancel(); });
  // After Cancel the entry returns the binding the device already had.
  EXPECT_EQ(Show_Ied_Pick_Dialog(data, data.Iec61850, 0, nullptr), "station.scd->IED1");
  EXPECT_EQ(device.ObjectCount(), 1);

  Press_When_Shown([] { return GetFiec61850LoadForm().View.btnCancel(); });
  EXPECT_FALSE(Show_Scl_Load_Dialog(data, data.Iec61850, nullptr));
  Reload_Scl_Import(data, data.Iec61850, nullptr);
  // The file came in through a reference to IED1, so the other two IEDs have no filter and get no
  // device.
  EXPECT_EQ(data.DeviceCount(), 1);
  // The device's first object plus the 13 signals of IED1.
  EXPECT_EQ(device.ObjectCount(), 14);
}

}  // namespace
}  // namespace setup
