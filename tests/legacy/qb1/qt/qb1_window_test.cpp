// The QB1 window offscreen: its four pages and one confirmation run with OK.

#include "legacy/qb1/qt/qb1_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <fstream>
#include <sstream>

#include "legacy/qb1/qb1_help.h"
#include "legacy/qb1/qt/qb1_excel_window.h"
#include "legacy/qb1/qt/qb1_help_window.h"
#include "legacy/qb1/qt/qb1_tables_view.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

// Runs the event loop for `ms` milliseconds.
void QTest_Wait(int ms) {
  // A loop of its own lets queued events, timers and signals be handled while the test waits. The
  // timer's quit is delivered once exec runs, so starting the timer beforehand loses nothing.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// QApplication refers to argc and argv for as long as it lives, so both must outlast the Window
// that holds it.
int argc = 1;
char arg0[] = "qb1_window_test";
char* argv[] = {arg0, nullptr};

// The application and one QB1 window of 20 devices.
struct Window {
  // Runs inside the initializer of form, the last member, so settings and dir already exist, and
  // the start folder is in place before the form is built.
  static TQB1_form_model::Services Services(Qb1_Settings& settings, const testing_support::TempDir& dir) {
    settings.Start_Folder = dir.path();  // settings.txt goes there
    TQB1_form_model::Services services;
    services.Settings = &settings;
    return services;
  }
  // Has to stay first: Qt allows no widget without an application, and as members are destroyed in
  // reverse order, form goes while app still exists.
  QApplication app{argc, argv};
  testing_support::TempDir dir;
  rpn_class_type parser;
  formula_class formulas{parser};
  Qb1_Settings settings;
  TQB1_form form{formulas, 20, Services(settings, dir)};
};

TEST(Qb1Window, ShowsTheFourPagesAndRunsAConfirmationWithOk) {
  Window w;
  TQB1_form& form = w.form;
  form.resize(900, 700);
  form.show();
  ASSERT_EQ(form.Pages->count(), 4);
  EXPECT_EQ(form.Pages->tabText(0), "Ports / configuration");
  EXPECT_EQ(form.Pages->tabText(1), "Devices");
  EXPECT_EQ(form.Pages->tabText(2), "Objects");
  EXPECT_EQ(form.Pages->tabText(3), "Formulas");
  EXPECT_EQ(form.windowTitle(), "QB1: ");

  // No number: the read is refused with the shared message, after OK.
  form.Number_Box->setText("");
  form.Read_Button->click();
  EXPECT_TRUE(form.Confirm_Panel->isVisible());
  EXPECT_EQ(form.Confirm_Label->text(), "Read from QB1 concentrator?");
  EXPECT_EQ(form.Confirm_Ok->text(), "OK");
  EXPECT_FALSE(form.Confirm_Copy->isVisible());
  form.Confirm_Ok->click();
  EXPECT_FALSE(form.Confirm_Panel->isVisible());
  EXPECT_NE(form.Error_Label->text(), "-");
  EXPECT_TRUE(form.Model().Edits_Allowed());

  form.Download_Button->click();
  EXPECT_EQ(form.Confirm_Ok->text(), "Download");
  EXPECT_TRUE(form.Confirm_Copy->isVisible());
  form.Confirm_Cancel->click();
  EXPECT_FALSE(form.Confirm_Panel->isVisible());
}


TEST(Qb1Window, TheTablesShowTheImageAndTakeEntries) {
  Window w;
  TQB1_form& form = w.form;
  form.resize(1100, 800);
  form.show();
  TQB1_form_model& m = form.Model();

  QAbstractItemModel* ports = form.Port_Grid->model();
  EXPECT_EQ(ports->headerData(1, Qt::Vertical).toString(), "Protocol");
  EXPECT_EQ(ports->data(ports->index(1, 0)).toString(), "IEC 60870-5-101; up");
  // Goes through the grid's model as a typed entry would: column 1 belongs to port 2, and the text
  // becomes the mode value in that port's register block.
  ASSERT_TRUE(ports->setData(ports->index(4, 1), "RS 485"));
  EXPECT_EQ(m.Image.PeekRegister(qb1reg::Port_Block(2) + qb1reg::Port_Mode), Mode_Rs485);
  EXPECT_EQ(m.GeneralChanged, 1);

  QAbstractItemModel* devices = form.Device_Grid->model();
  EXPECT_EQ(devices->rowCount(), 20);
  EXPECT_EQ(devices->headerData(6, Qt::Horizontal).toString(), "Port");
  // The confirmation of a count opens beside the cell.
  ASSERT_TRUE(devices->setData(devices->index(2, 0), "2"));
  EXPECT_TRUE(form.Confirm_Panel->isVisible());
  EXPECT_EQ(form.Confirm_Label->text(), "Change the count of objects? (new count=2)");
  form.Confirm_Ok->click();
  // The entered 2 becomes an ObjectCount of 3: the device's first row, STATUS DI, comes on top of
  // the count a user enters. The copy panel at the end counts the same way.
  EXPECT_EQ(m.Image.Devices[2].ObjectCount, 3);

  form.Pages->setCurrentIndex(2);
  form.Device_Buttons[2]->click();
  QAbstractItemModel* objects = form.Object_Grid->model();
  ASSERT_EQ(objects->rowCount(), 3);
  EXPECT_EQ(objects->data(objects->index(0, 0)).toString(), "STATUS DI");
  EXPECT_EQ(objects->data(objects->index(0, 0), TQB1TableModel::Colour_Role).toInt(),
            static_cast<int>(TQB1Colour::SkyBlue));
  EXPECT_EQ(form.In_Use_Label->text(), "Device is not in use");
  EXPECT_EQ(form.Device_Button->text(), "Write device nr. 3 conf.");
  // Text that looks like markup has to come back character by character, with its tags.
  ASSERT_TRUE(objects->setData(objects->index(1, 13), "<b>=E01-Q1</b>"));
  EXPECT_EQ(objects->data(objects->index(1, 13)).toString(), "<b>=E01-Q1</b>");
  // Enter toggles a port cell.
  form.Object_Grid->setCurrentIndex(objects->index(1, Qb1_Object_Table::Port_2));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form.Object_Grid, &enter);
  EXPECT_EQ(objects->data(objects->index(1, Qb1_Object_Table::Port_2)).toString(), "N");
  EXPECT_EQ(form.Index_Label->text(), "3 : 1 (prot: IEC 60870-5-101; up)");
  // A cell being typed is taken before a button acts.
  form.Object_Grid->setFocus();
  form.Object_Grid->setCurrentIndex(objects->index(2, Qb1_Object_Table::Upper_Address));
  form.Object_Grid->edit(objects->index(2, Qb1_Object_Table::Upper_Address));
  // Qt makes the editor of an item view a child of its viewport, which is why the search starts
  // there.
  auto* editor = form.Object_Grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // This changes the editor alone; the image gets 4242 when the edit is committed. The click below
  // must bring that about before it switches to all devices, because row 2 is then the first
  // object of device 3.
  editor->setText("4242");
  form.All_Devices->click();
  // Devices 1 and 2 hold one object each, so device 3 starts at object 2 and its row 2 is object
  // 4, which lies 32 registers into the object area.
  EXPECT_EQ(m.Image.PeekRegister(m.Image.First_Object_Register() + 8 * (m.Image.Device_First_Object(2) + 2) +
                                 qb1reg::Object_Upper_Address),
            4242);
  // 19 devices with one object and device 3 with three: 19 + 3 = 22.
  EXPECT_EQ(objects->rowCount(), 22);
  // No single device is shown now, so there is none for this button to write.
  EXPECT_FALSE(form.Device_Button->isEnabled());

  // "+" asks, OK adds.
  form.Device_Buttons[2]->click();
  form.Object_Grid->setCurrentIndex(objects->index(1, 0));
  form.Add_Object->click();
  EXPECT_EQ(form.Confirm_Label->text(), "Add an object?");
  form.Confirm_Ok->click();
  EXPECT_EQ(objects->rowCount(), 4);

  form.Copy_Device->click();
  EXPECT_TRUE(form.Copy_Panel->isVisible());
  EXPECT_EQ(form.Copy_Source->currentText(), "Device 3");
  EXPECT_EQ(form.Copy_Destination->currentText(), "Device 4");
  // The grid has four rows after the added object; the panel leaves out the STATUS DI row and says
  // 3.
  EXPECT_EQ(form.Copy_Source_Count->text(), "Obj. count: 3");
}

TEST(Qb1Window, TheHelpWindowAndItsTexts) {
  Window w;
  TQB1_form& form = w.form;
  std::ifstream golden(std::filesystem::path(LEGACY_TEST_DATA) / "qb1_help.txt", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  std::string ours;
  // Protocol first, then port: the expected file holds both helps in this order, each as a caption
  // line followed by its text lines.
  for (const Qb1_Help_Text* help : {&Qb1_Protocol_Help(), &Qb1_Port_Help()}) {
    ours += help->Caption + "\n";
    for (const std::string& line : help->Lines) ours += line + "\n";
  }
  EXPECT_EQ(ours, expected.str());
  EXPECT_EQ(Qb1_Protocol_Help().Lines[16], std::string(86, '-'));

  form.show();
  form.Protocol_Help_Button->click();
  EXPECT_TRUE(form.Help->isVisible());
  // Not modal, so the other help button in the main window can be clicked while this is open; that
  // click reuses the same window and swaps title and text.
  EXPECT_FALSE(form.Help->isModal());
  EXPECT_EQ(form.Help->windowTitle(), "Help: Protocol version");
  EXPECT_TRUE(form.Help->Protocol_Text->isVisible());
  EXPECT_FALSE(form.Help->Port_Text->isVisible());
  EXPECT_EQ(form.Help->Protocol_Text->textFormat(), Qt::PlainText);
  form.Port_Help_Button->click();
  EXPECT_EQ(form.Help->windowTitle(), "Help: Port numbers");
  EXPECT_FALSE(form.Help->Protocol_Text->isVisible());
  EXPECT_TRUE(form.Help->Port_Text->isVisible());

  // "E": off until the progress window closes.
  testing_support::TempDir dir;
  form.Choose_Excel_File = [&](bool) { return std::optional<std::filesystem::path>(dir / "objects.xlsx"); };
  EXPECT_EQ(form.Export_Button->toolTip(), "Export to Microsoft Excel");
  form.Export_Button->click();
  EXPECT_FALSE(form.Export_Button->isEnabled());
  EXPECT_FALSE(form.Import_Button->isEnabled());
  // The export goes on after the click returns and needs the event loop to finish. The wait ends
  // after 400 rounds of 10 ms, about 4 seconds, so a hang fails the checks below instead of
  // blocking the test.
  for (int i = 0; i < 400 && form.Model().Excel_Busy; ++i) QTest_Wait(10);
  EXPECT_FALSE(form.Excel_Window->isVisible());
  EXPECT_TRUE(form.Export_Button->isEnabled());
  EXPECT_TRUE(std::filesystem::exists(dir / "objects.xlsx"));

  // "I" with a file that is no workbook: the message box says so.
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "old.xls", "not a workbook"));
  form.Choose_Excel_File = [&](bool) { return std::optional<std::filesystem::path>(dir / "old.xls"); };
  form.Import_Button->click();
  for (int i = 0; i < 400 && form.Model().Excel_Busy; ++i) QTest_Wait(10);
  ASSERT_FALSE(form.Message_Boxes.empty());
  ASSERT_TRUE(form.Message_Boxes.back());
  EXPECT_TRUE(form.Message_Boxes.back()->isVisible());
  // Plain text keeps a file name with angle brackets from being shown as markup.
  EXPECT_EQ(form.Message_Boxes.back()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(form.Message_Boxes.back()->text().startsWith("Vale Faili nimi\n")) << form.Message_Boxes.back()->text().toStdString();
}

}  // namespace
}  // namespace legacy
