// The operator windows as thin views, headless: the menu entries open
// them, the main window shows the connection alarm, F3 opens the IEC-104
// start/stop window, and the grids keep their fixed row height.

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include "../program_fixture.h"
#include "concentrator/app/qt/main_window.h"
#include "concentrator/core/event_files.h"
#include "platform/file_io.h"
#include "platform/user_prompts.h"

namespace conc {
namespace {

// Builds on ProgramTest. The QApplication is shared by the whole suite, while window, beeper and
// prompts are new for each test. Start_Window is not part of SetUp, so that a test can fill the
// channel tables first; each test then calls it itself.
class OperatorWindowsTest : public ProgramTest {
 protected:
  // QApplication keeps a reference to argc and uses argv for as long as it lives, hence the
  // statics. It has to exist before the first widget, and window_ is a fixture member, so the
  // suite set-up is the latest place for it.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "operator_windows_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  // Runs after the last fixture object is gone, so no widget outlives the application. The derived
  // MenuEntryTest is a suite of its own and gets a new QApplication through the same app_ pointer.
  static void TearDownTestSuite() { app_.reset(); }

  // The program started with the window as its view: the first tick makes
  // the operator windows.
  void Start_Window() {
    // The fake prompts are in place before the program exists, so a question raised during
    // start-up is answered by the test and does not wait for a user.
    window_.Use_Prompts(&prompts_);
    program_ =
        std::make_unique<TConcentratorProgram>(Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &window_);
    program_->FormCreate();
    // Program and window know each other: the program got the window as its view in the
    // constructor, and the window gets the program back here, which is possible only once program_
    // is set.
    window_.Attach(program_.get(), &beeper_);
    window_.show();
    program_->Timer1Timer();
    ASSERT_NE(window_.Operator_Windows(), nullptr);
  }
  void TearDown() override {
    // The window is closed before the base class takes down the program it was attached to.
    window_.close();
    ProgramTest::TearDown();
  }
  // Compares the whole text, so a shortcut ampersand or another spelling in the menu counts as a
  // different entry. Returns null when nothing matches, which the caller has to check.
  static QAction* Entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  static inline std::unique_ptr<QApplication> app_;
  platform::FakeBeeper beeper_;
  platform::Fake_User_Prompts prompts_;
  // Declared after the beeper and the prompts whose addresses it is given, and therefore destroyed
  // before them.
  TForm2_main window_;
};

// One menu entry and the window it should open. The entry text and the window caption are separate
// fields because they can differ: "IEC objektid" opens "IEC kanalite objektid".
struct EntryCase {
  // Becomes the end of the test's name, so it may hold only ASCII letters, digits and underscores,
  // and must be unique among the cases.
  const char* name;
  bool monitoring_menu;  // "Jälgimine", else "Seisund"
  const char* entry;
  TOperatorWindow window;
  const char* caption;
};

class MenuEntryTest : public OperatorWindowsTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(MenuEntryTest, OpensItsWindow) {
  Start_Window();
  QMenu* menu = GetParam().monitoring_menu ? window_.Monitoring_Menu() : window_.State_Menu();
  ASSERT_TRUE(menu->menuAction()->isVisible());
  QWidget* w = window_.Operator_Windows()->Window(GetParam().window);
  // Some of these windows are already shown at start-up. Without hiding it first, the visibility
  // check below would pass for them even if the entry did nothing.
  w->hide();
  QAction* entry = Entry(menu, QString::fromUtf8(GetParam().entry));
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8(GetParam().caption));
  QApplication::processEvents();  // an activation the window got is handled
}

// The last argument names each case after its name field, giving for example
// OperatorWindows/MenuEntryTest.OpensItsWindow/devices where a bare index would stand otherwise.
INSTANTIATE_TEST_SUITE_P(
    OperatorWindows, MenuEntryTest,
    ::testing::Values(
        EntryCase{"devices", false, "Alajaamade seadmed", TOperatorWindow::Device_State,
                  "Alumise taseme seadmete seisukord"},
        EntryCase{"upper_channels", false, "Ülemised kanalid", TOperatorWindow::Upper_Channels, "Ülemised kanalid"},
        EntryCase{"sarvo_measurements", true, "Sarvo mõõtmised", TOperatorWindow::Sarvo_Objects,
                  "Sarvo kanalite objektid"},
        EntryCase{"iec_objects", true, "IEC objektid", TOperatorWindow::Iec_Objects, "IEC kanalite objektid"},
        EntryCase{"sarvo_events", true, "Sarvo sündmused", TOperatorWindow::Sarvo_Events, "SARVO sündmused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperatorWindowsTest, StartUpShowsTheStateWindowsAndHidingLeavesThemShown) {
  Start_Window();
  TOperatorWindows& w = *window_.Operator_Windows();
  EXPECT_TRUE(w.Device_State().isVisible());
  EXPECT_TRUE(w.Upper_Channels().isVisible());
  EXPECT_TRUE(w.Upper_Channels().Timer_Running());
  EXPECT_FALSE(w.Iec_Objects().isVisible());
  // These three are shown first so that Hide_Edit_Windows has something to hide; otherwise the
  // checks after it would prove nothing for them.
  for (TOperatorWindow t : {TOperatorWindow::Iec_Objects, TOperatorWindow::Sarvo_Objects, TOperatorWindow::Sarvo_Events})
    window_.Show_Operator_Window(t);
  program_->Hide_Edit_Windows();
  for (TOperatorWindow t : {TOperatorWindow::Iec_Objects, TOperatorWindow::Sarvo_Objects, TOperatorWindow::Sarvo_Events})
    EXPECT_FALSE(w.Window(t)->isVisible());
  EXPECT_TRUE(w.Device_State().isVisible());
  w.Upper_Channels().hide();
  EXPECT_FALSE(w.Upper_Channels().Timer_Running());  // its timer runs only while shown
}

// Walks one controller through failed, silenced and back in contact. The thread factory is a fake,
// so the test sets the state itself and calls the model's refresh directly where the running
// program would wait for a timer.
TEST_F(OperatorWindowsTest, AFailedControllerShowsTheMainWindowsAlarm) {
  // Has to come before Start_Window, because the program takes its channels from the tables while
  // it starts.
  table_channels[1] = Iec_Channel(1, 3);
  Start_Window();
  TDeviceStateWindow& devices = window_.Operator_Windows()->Device_State();
  ASSERT_EQ(devices.Grid()->model()->rowCount(), 1);
  EXPECT_FALSE(window_.Alarm_Label()->isVisible());
  Channels[1].Controllers[1].State = State_Failed;
  devices.Model().update_status_values();
  EXPECT_TRUE(window_.Alarm_Label()->isVisible());
  EXPECT_TRUE(window_.Alarm_Picture()->isVisible());
  EXPECT_EQ(window_.Alarm_Label()->text(), "Kontrolli sidet!");
  EXPECT_EQ(beeper_.Count(), 1u);
  // The controller is still failed at the next refresh, which would beep again; the count staying
  // at 1 is therefore the effect of the button.
  devices.Silence_Button()->click();
  devices.Model().update_status_values();
  EXPECT_EQ(beeper_.Count(), 1u);
  Channels[1].Controllers[1].State = State_In_Contact;
  devices.Model().update_status_values();
  EXPECT_FALSE(window_.Alarm_Label()->isVisible());
}

TEST_F(OperatorWindowsTest, F3OpensTheStartStopWindowWhichOnlyChecksForANumber) {
  Start_Window();
  TDeviceStateWindow& devices = window_.Operator_Windows()->Device_State();
  QAction* f3 = nullptr;
  for (QAction* a : devices.actions())
    if (a->text() == "IEC-104 Stop/Start") f3 = a;
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(f3->shortcut(), QKeySequence(Qt::Key_F3));
  f3->trigger();
  TIec104StartStopWindow* start_stop = window_.Start_Stop_Window();
  ASSERT_TRUE(start_stop->isVisible());
  start_stop->Stop_Button()->click();
  // isVisibleTo asks about the label's own state relative to its window, so the answer does not
  // depend on whether the window itself is on screen.
  EXPECT_TRUE(start_stop->Message_Label()->isVisibleTo(start_stop));
  EXPECT_EQ(start_stop->Message_Label()->text(), "No channel no.");
  // This test sets up no channel 12, so the vanishing message shows that a number in the field is
  // enough.
  start_stop->Channel_Field()->setText("12");
  start_stop->Stop_Button()->click();
  EXPECT_FALSE(start_stop->Message_Label()->isVisibleTo(start_stop));
}

TEST_F(OperatorWindowsTest, GridsHaveFixedRowsAndTheDesignWidths) {
  Start_Window();
  QTableView* grid = window_.Operator_Windows()->Iec_Objects().Grid();
  EXPECT_EQ(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 18);
  EXPECT_EQ(grid->columnWidth(TIecObjectsModel::Col_Name), 112);
  EXPECT_EQ(grid->columnWidth(TIecObjectsModel::Col_Reset), 107);
  // The width is checked as a band, 800 to 808 with both ends included, unlike the exact column
  // widths above.
  EXPECT_GE(window_.Operator_Windows()->Iec_Objects().width(), 800);
  EXPECT_LE(window_.Operator_Windows()->Iec_Objects().width(), 808);
}

TEST_F(OperatorWindowsTest, EventsWindowLoadsTheChosenFileAndBringsItsLastRowIntoView) {
  Start_Window();
  std::vector<uint8_t> bytes;
  // Forty records with sequence numbers 1 to 40, so the last one lands in row 39, counted from
  // zero.
  for (uint8_t s = 1; s <= 40; ++s) {
    TSarvoEventRec e;
    e.Code = 1;
    e.Sequence = s;
    Append_Event_Record(bytes, 3, e);
  }
  ASSERT_TRUE(platform::Write_File_Atomically(dir_ / "20240304.evn", bytes));
  TSarvoEventsWindow& events = window_.Operator_Windows()->Sarvo_Events();
  events.show();
  QApplication::processEvents();
  // The answer is queued before the click, because click() runs the handler at once and the file
  // question is asked inside it.
  prompts_.answers.push_back(dir_ / "20240304.evn");
  events.Open_Button()->click();
  EXPECT_EQ(events.Grid()->model()->rowCount(), 40);
  EXPECT_EQ(events.Grid()->currentIndex().row(), 39);
  // The events window itself is shown here, so a false result means that the button is hidden.
  EXPECT_FALSE(events.Sort_Button()->isVisible());
}

}  // namespace
}  // namespace conc
