// The operator windows as thin views, headless: the menu entries open
// them, the main window shows the connection alarm, F3 opens the IEC-104
// start/stop window, Ctrl+F12 the control window, the grids keep their
// fixed row height, and the editors keep a record they cannot post.

#include <functional>
#include <map>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include <QCheckBox>

#include "app/program_fixture.h"
#include "app/operator/qt/table_grid.h"
#include "app/qt/main_window.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/outputs/event_files.h"
#include "platform/file_io.h"
#include "platform/user_prompts.h"
#include "support/config_tables_fixture.h"

namespace conc {
namespace {

// Runs the main window and the operator windows on a headless program, with prompts and beeper
// replaced by fakes that record. Start_Window makes the program, attaches the window and fires one
// timer tick; Operator_Windows can be used only after that. Tests then trigger menu entries,
// actions and buttons directly and look at visibility, texts, global channel data or the tables on
// disk. Whatever the program reads at start, such as tables, captions or the font, must be in
// place before Start_Window, while objects and channel states are often set afterwards.
class OperatorWindowsTest : public ProgramTest {
 protected:
  // QApplication keeps referring to argc and argv, so they are static and outlive this function.
  // Each suite built on this fixture makes its own application and drops it at the end, since only
  // one may exist at a time.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "operator_windows_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }

  // The program started with the window as its view: the first tick makes
  // the operator windows.
  void Start_Window() {
    // Set before the program starts, so that a box raised during start-up also lands in prompts_,
    // where tests count it, and does not wait for a person.
    window_.Use_Prompts(&prompts_);
    program_ =
        std::make_unique<TConcentratorProgram>(Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &window_);
    program_->FormCreate();
    window_.Attach(program_.get(), &beeper_);
    window_.show();
    program_->Timer1Timer();
    ASSERT_NE(window_.Operator_Windows(), nullptr);
  }
  // The editors are hidden first, while the program and its tables are still there, and the base
  // class cleans up last. The windows are null if a test ended before its first tick.
  // Object_Table_Open is global and would otherwise carry over into the next test.
  void TearDown() override {
    if (window_.Operator_Windows()) window_.Operator_Windows()->Hide_Edit_Windows();
    window_.close();
    Object_Table_Open = nullptr;
    ProgramTest::TearDown();
  }
  // The four tables in the configuration folder, for the editors.
  static void Write_Tables() {
    // The editor tests rely on these two objects: key 100 in row 0 and key 200 in row 1. A record
    // given either key a second time cannot be posted, while 300 is free.
    const std::string text =
        testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {}) +
        testing_support::Table_Section("Kanal", testing_support::Kanal_Columns, {{{"KANAL", "1"}}}) +
        testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, {{{"KONTR", "1"}, {"KANAL", "1"}}}) +
        testing_support::Table_Section("Objektid", testing_support::Objektid_Columns,
                                       {{{"MOOTMISE_ID", "100"}, {"NIMI", "Breaker"}},
                                        {{"MOOTMISE_ID", "200"}, {"NIMI", "Isolator"}}});
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
  }
  // The object editor shown on the tables of Write_Tables.
  TForm7_object_config& Show_Object_Editor() {
    Write_Tables();
    Start_Window();
    window_.Show_Operator_Window(TOperatorWindow::Object_Editor);
    return window_.Operator_Windows()->Object_Editor();
  }
  // Matches the whole visible text and gives null when no entry has it, so callers assert on the
  // result before they trigger it.
  static QAction* Entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  static inline std::unique_ptr<QApplication> app_;
  platform::FakeBeeper beeper_;
  platform::Fake_User_Prompts prompts_;
  // A widget needs a living QApplication, which SetUpTestSuite has made before any fixture object
  // is built. As the last member the window is destroyed first, before the beeper and the prompts
  // it was given.
  TForm2_main window_;
};

struct EntryCase {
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
  // Some of these windows are already shown at start-up. Hiding the window first makes its later
  // visibility proof that the entry opened it.
  QWidget* w = window_.Operator_Windows()->Window(GetParam().window);
  w->hide();
  QAction* entry = Entry(menu, QString::fromUtf8(GetParam().entry));
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8(GetParam().caption));
  QApplication::processEvents();  // an activation the window got is handled
}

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

struct DeviceEntryCase {
  const char* name;
  const char* submenu;  // "" for an entry of "Seadmine" itself
  const char* entry;
  TOperatorWindow window;
  const char* caption;
};

class DeviceMenuEntryTest : public OperatorWindowsTest, public ::testing::WithParamInterface<DeviceEntryCase> {};

TEST_P(DeviceMenuEntryTest, OpensItsWindow) {
  // The channel and object editors read the configuration tables when they open, so the tables
  // have to be on disk first.
  Write_Tables();
  Start_Window();
  QMenu* menu = window_.Device_Menu();
  ASSERT_TRUE(menu->menuAction()->isVisible());
  // An entry inside a submenu is found in two steps: for the numeric board, first "Mnemo kilp" in
  // the device menu, then "Numeric Board" in the menu that hangs on it.
  if (GetParam().submenu[0]) {
    QAction* sub = Entry(menu, QString::fromUtf8(GetParam().submenu));
    ASSERT_NE(sub, nullptr);
    menu = sub->menu();
  }
  QAction* entry = Entry(menu, QString::fromUtf8(GetParam().entry));
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  QWidget* w = window_.Operator_Windows()->Window(GetParam().window);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8(GetParam().caption));
  // Handling the pending events gives an editor the chance to react to being shown. One that could
  // not take its tables would be gone afterwards, hence the second visibility check.
  QApplication::processEvents();
  EXPECT_TRUE(w->isVisible()) << "the editor could not take its tables: " << prompts_.messages.size();
}

INSTANTIATE_TEST_SUITE_P(
    OperatorWindows, DeviceMenuEntryTest,
    ::testing::Values(DeviceEntryCase{"channel_editor", "", "Kanalid ja kontrollerid", TOperatorWindow::Channel_Editor,
                                      "Kanalite ja kontrollerite seaded"},
                      DeviceEntryCase{"object_editor", "", "IEC objektid", TOperatorWindow::Object_Editor,
                                      "IEC objektide seaded"},
                      DeviceEntryCase{"numeric_board", "Mnemo kilp", "Numeric Board", TOperatorWindow::Numeric_Board,
                                      "Numeric Board"},
                      DeviceEntryCase{"controller_reset", "", "Kontrolleri Reset", TOperatorWindow::Reset_Controller,
                                      "IEC kontr. Reset"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperatorWindowsTest, ProgrammistIsATopEntryThatAppearsWithTheOtherMenus) {
  // The number in Settings is not the text on the label: globalid 1 must be shown as "2" below.
  Settings.globalid = 1;
  Start_Window();
  QAction* about = window_.About_Entry();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "Programmist");
  // Without a menu of its own the entry acts at once when it is clicked, instead of dropping down
  // a list.
  EXPECT_EQ(about->menu(), nullptr);
  EXPECT_TRUE(about->isVisible());
  about->trigger();
  TForm10_about& w = window_.Operator_Windows()->About();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), "Programmist");
  EXPECT_EQ(w.Global_Id_Label()->text(), "2");
  EXPECT_FALSE(w.Qb1_Label()->isVisible());
}

TEST_F(OperatorWindowsTest, CtrlF12InTheIecObjectsWindowOpensTheControlWindow) {
  Start_Window();
  TObjectRec o;
  o.Index = 1;
  o.Id = 4711;
  o.Object_Type = TObjectType::BO_S_E;
  o.Name = "Breaker Q1";
  // Record numbers start at 1 although the vector starts at 0, so the record at position 0 carries
  // Index 1. The index must be built after Objects and Object_Count are set, or a search for 4711
  // would work on the old contents.
  Objects = {o, TObjectRec{}};
  Object_Count = 1;
  Build_Object_Index();
  TIecObjectsWindow& iec = window_.Operator_Windows()->Iec_Objects();
  // The objects were set after the windows had been made, so the model has to be filled again
  // before the grid has a row to select.
  iec.Model().Fill();
  iec.show();
  // The control window takes its object from the grid's current row, so a cell must be current
  // before the action is triggered.
  iec.Grid()->setCurrentIndex(iec.Grid()->model()->index(0, 0));
  QAction* control = nullptr;
  for (QAction* a : iec.Grid()->actions())
    if (a->text() == "Control op.") control = a;
  ASSERT_NE(control, nullptr);
  // The shortcut is checked as a property and the action triggered directly, so the test does not
  // depend on keyboard focus.
  EXPECT_EQ(control->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F12));
  control->trigger();
  TForm16_juhtimine& w = window_.Operator_Windows()->Control_Window();
  ASSERT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), "Juhtimine");
  EXPECT_EQ(w.Label(2)->text(), "4711");
  EXPECT_EQ(w.Label(4)->text(), "Breaker Q1");
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  // isVisibleTo asks whether the widget would show along with its window, whatever the state of
  // the window itself. For this object type the label is shown and the setpoint field is not.
  EXPECT_TRUE(w.Label(8)->isVisibleTo(&w));
  EXPECT_FALSE(w.Setpoint_Field()->isVisibleTo(&w));
  for (const char* key : {"OFF", "ON", "Exit", "OFF to Board", "ON to Board"}) EXPECT_NE(w.Action(key), nullptr) << key;
  EXPECT_EQ(w.Action("ON")->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F8));
  w.Action("Exit")->trigger();
  EXPECT_FALSE(w.isVisible());
  // Selecting another cell of the grid hides it too.
  iec.Grid()->model()->index(0, 0);
  control->trigger();
  ASSERT_TRUE(w.isVisible());
  // The move is from column 0 to column 2 of the same row. The object stays the same, and even so
  // the control window must go.
  iec.Grid()->setCurrentIndex(iec.Grid()->model()->index(0, 2));
  EXPECT_FALSE(w.isVisible());
}

TEST_F(OperatorWindowsTest, TheControlWindowSaysWhyACommandWentNowhere) {
  Start_Window();
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.Protocol = TChannelProtocol::Iec;
  ch.In_Use = 1;
  // The command finds its way by number: the object's Source_Controller 4 leads to the controller
  // numbered 4, which sits in slot 1 of channel 1.
  ch.Controllers[1].Number = 4;
  ch.Controllers[1].In_Use = 1;
  // With 16 here the channel counts as busy and with 0 as free. The test changes nothing else
  // between the refused and the accepted command.
  ch.Command_Busy = 16;
  TObjectRec o;
  o.Index = 1;
  o.Id = 4711;
  o.Object_Type = TObjectType::BO_S_E;
  o.Routing = TRoutingCode::Iec_To_Iec;
  o.Source_Controller = 4;
  Objects = {o, TObjectRec{}};
  Object_Count = 1;
  Build_Object_Index();
  TForm16_juhtimine& w = window_.Operator_Windows()->Control_Window();
  w.Show_Object("4711", "Breaker Q1", TControlColour::Red);
  w.Action("ON")->trigger();
  EXPECT_EQ(w.Message_Line()->text(), "channel busy");
  EXPECT_TRUE(w.Message_Line()->isVisibleTo(&w));
  // Label 8 tells the outcomes apart: black after the refusal, red once the command has gone out.
  // The channel's Request stays 0 in the first case and becomes 1 in the second.
  EXPECT_EQ(w.Label(8)->styleSheet(), "color: black");
  EXPECT_EQ(ch.Request.load(), 0);
  ch.Command_Busy = 0;
  w.Action("ON")->trigger();
  EXPECT_EQ(w.Message_Line()->text(), "");
  EXPECT_EQ(w.Label(8)->styleSheet(), "color: red");
  EXPECT_EQ(ch.Request.load(), 1);
}

TEST_F(OperatorWindowsTest, AnEditorWithARecordItCannotPostStaysOpenUntilTheRecordIsCorrected) {
  Write_Tables();
  Start_Window();
  window_.Show_Operator_Window(TOperatorWindow::Object_Editor);
  TForm7_object_config& editor = window_.Operator_Windows()->Object_Editor();
  ASSERT_TRUE(editor.isVisible());
  EXPECT_TRUE(Object_Table_Open);
  TParadoxTableModel& grid = editor.Model().Grid();
  // Row 1 gets the key that row 0 already has. Closing tries to post the record, the duplicate key
  // stops it, and the window stays open with one message.
  ASSERT_TRUE(grid.Set_Cell(1, 0, "100"));
  editor.close();
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(prompts_.messages.size(), 1u);
  ASSERT_TRUE(grid.Set_Cell(1, 0, "300"));
  editor.close();
  EXPECT_FALSE(editor.isVisible());
  EXPECT_FALSE(Object_Table_Open);
  auto t = Open_Configuration_Table("Objektid");
  ASSERT_TRUE(t);
  // The table is opened again from the configuration folder, so this shows that the correction
  // reached the disk. Key 300 took the place of 200, and rows count from 0, which gives 1.
  EXPECT_EQ(t->Find_Key(300), 1);
  // The OPC box swaps the column layout of the same grid.
  window_.Show_Operator_Window(TOperatorWindow::Object_Editor);
  // Closing only hid the editor, so the reference taken earlier still points to the same window
  // after it is shown again.
  editor.Opc_Box()->setChecked(true);
  EXPECT_EQ(editor.Grid()->Grid()->model()->columnCount(), 10);
  EXPECT_EQ(editor.Post_Action()->shortcut(), QKeySequence(Qt::Key_F6));
  EXPECT_EQ(editor.Similar_Action()->shortcut(), QKeySequence(Qt::Key_F9));
  EXPECT_EQ(editor.Browse_Action()->shortcut(), QKeySequence(Qt::Key_F12));
}

// The program hides the editors on its own: after 60 idle minutes, on
// Reset.cmp "3" and when changes are put into effect.
struct AutomaticHideCase {
  const char* name;
  // Takes the base fixture because AutomaticHideTest is declared only further down. The cases cast
  // it back, which holds because this table is used with that fixture alone.
  std::function<void(ProgramTest&, TConcentratorProgram&)> hide;
};

// Opens up two protected parts of ProgramTest, its folder and Supervise, for the case lambdas,
// which are not members of the fixture.
class AutomaticHideTest : public OperatorWindowsTest, public ::testing::WithParamInterface<AutomaticHideCase> {
 public:
  using ProgramTest::dir_;
  void Supervise_Now() { Supervise(); }
};

TEST_P(AutomaticHideTest, DropsAnUnpostedSimilarRecordWithALogLineAndNoPrompt) {
  TForm7_object_config& editor = Show_Object_Editor();
  TParadoxTableModel& grid = editor.Model().Grid();
  // The copy keeps the key of the record it was made from.
  editor.Similar_Button()->click();
  ASSERT_EQ(grid.State(), TParadoxTableModel::TState::Insert);
  // Notes the grid's state at each moment a row is about to go. The list must end up as exactly
  // one Browse: a second removal, or one made while the record was still being inserted, would
  // show here.
  std::vector<TParadoxTableModel::TState> states_at_removal;
  QObject::connect(&grid, &QAbstractItemModel::rowsAboutToBeRemoved,
                   [&] { states_at_removal.push_back(grid.State()); });

  // Unlike a close by the person, the program's own hide may not be held up by a record that
  // cannot be posted. It has to drop the record, log the reason and let go of the table.
  GetParam().hide(*this, *program_);

  // The message text is read only when the check fails, and then the list has a first element.
  EXPECT_TRUE(prompts_.messages.empty()) << prompts_.messages.front();
  EXPECT_FALSE(editor.isVisible());
  EXPECT_FALSE(Object_Table_Open);
  // The new row went away once the record had left its insert state.
  EXPECT_EQ(states_at_removal, std::vector<TParadoxTableModel::TState>{TParadoxTableModel::TState::Browse});
  // The copy was made from the first record and still has its key 100, so posting it would be a
  // key violation. The log line must name the table, the key and that reason.
  EXPECT_TRUE(Logged("Table Objektid, key 100: new record dropped, not posted: Key violation")) << Log();
  auto t = Open_Configuration_Table("Objektid");
  ASSERT_TRUE(t);
  // The two records from Write_Tables are still there, and the copy never reached the file.
  EXPECT_EQ(t->Row_Count(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Editors, AutomaticHideTest,
    ::testing::Values(AutomaticHideCase{"idle_minutes",
                                        [](ProgramTest& test, TConcentratorProgram& program) {
                                          // The counter is set straight to the limit so that the
                                          // test need not wait. The hide itself happens in the
                                          // supervision pass that follows.
                                          program.Operator_Idle_Minutes = 60;
                                          static_cast<AutomaticHideTest&>(test).Supervise_Now();
                                        }},
                      AutomaticHideCase{"reset_cmp_3",
                                        [](ProgramTest& test, TConcentratorProgram&) {
                                          auto& t = static_cast<AutomaticHideTest&>(test);
                                          // The command is passed as a file in the program's
                                          // folder, and the next supervision pass picks it up.
                                          t.dir_.Write("Reset.cmp", "3");
                                          t.Supervise_Now();
                                        }},
                      AutomaticHideCase{"activate_changes",
                                        [](ProgramTest&, TConcentratorProgram& program) {
                                          program.Activate_Changes();
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// A new record dropped while the editor is shown (Delete on it) puts the
// cursor back on the record it was inserted before, in the model and in
// the grid, whichever row the grid's selection moved to meanwhile.
TEST_F(OperatorWindowsTest, DroppingANewRecordLeavesTheCursorOnTheRecordItWasInsertedBefore) {
  TForm7_object_config& editor = Show_Object_Editor();
  TParadoxTableModel& grid = editor.Model().Grid();
  QTableView* view = editor.Grid()->Grid();
  // Runs for both the first and the last row, as a cursor set wrongly after a removal may still
  // happen to be right for one of them.
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(grid.Move_To(row));
    const std::string key = grid.Cursor_Key_Text();
    // The new record goes in before the current one and pushes it down. With row 1, key 200 moves
    // to row 2 for the time being and must be back in row 1, with the cursor on it, after Delete.
    editor.Grid()->Navigator_Button("Insert")->click();
    ASSERT_EQ(grid.State(), TParadoxTableModel::TState::Insert);
    // Filling a field makes the record more than an untouched blank row. Field 0, the key, stays
    // empty.
    ASSERT_TRUE(grid.Set_Field(1, "IEC->IEC"));
    editor.Grid()->Navigator_Button("Delete")->click();
    EXPECT_EQ(grid.State(), TParadoxTableModel::TState::Browse);
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.Cursor(), row);
    EXPECT_EQ(grid.Cursor_Key_Text(), key);
    // The view has its own current index, so it is checked apart from the model's cursor.
    EXPECT_EQ(view->currentIndex().row(), row);
  }
  EXPECT_TRUE(prompts_.messages.empty());
}

// A record that cannot be posted tells the person once; the same record
// again says nothing more, a changed one is told again.
TEST_F(OperatorWindowsTest, ARecordThatCannotBePostedRaisesItsBoxOnce) {
  TForm7_object_config& editor = Show_Object_Editor();
  TParadoxTableModel& grid = editor.Model().Grid();
  editor.Similar_Button()->click();
  // Five attempts in a row, by close, Post in the model, the Post and Next buttons and close
  // again, meet the same record with the taken key 100. Together they may raise one box.
  editor.close();
  editor.Model().Post();
  editor.Grid()->Navigator_Button("Post")->click();
  editor.Grid()->Navigator_Button("Next")->click();
  editor.close();
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(prompts_.messages.size(), 1u);
  // Key 200 is taken too, but the record has changed since the last box, so the person is told a
  // second time. With the free key 300 the record can be posted and the editor closes.
  ASSERT_TRUE(grid.Set_Field(0, "200"));
  editor.close();
  EXPECT_EQ(prompts_.messages.size(), 2u);
  ASSERT_TRUE(grid.Set_Field(0, "300"));
  editor.close();
  EXPECT_FALSE(editor.isVisible());
}

TEST_F(OperatorWindowsTest, TheChannelEditorPlacesItsCaptionsOnItsTimerWhileShown) {
  Write_Tables();
  Start_Window();
  TForm1& editor = window_.Operator_Windows()->Channel_Editor();
  EXPECT_EQ(editor.height(), TChannelEditorModel::Height);
  EXPECT_EQ(editor.minimumWidth(), TChannelEditorModel::Min_Width);
  EXPECT_EQ(editor.maximumWidth(), TChannelEditorModel::Max_Width);
  // The editor exists from the first tick on, but its timer must stand still until the window is
  // shown.
  EXPECT_FALSE(editor.Timer_Running());
  window_.Show_Operator_Window(TOperatorWindow::Channel_Editor);
  ASSERT_TRUE(editor.isVisible());
  EXPECT_TRUE(editor.Timer_Running());
  // Called by hand so that the captions are placed now, without waiting for the running timer.
  editor.Timer1Timer();
  const auto& labels = editor.Caption_Labels(TChannelEditorModel::Channels_Grid);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[1]->text(), QString::fromUtf8("Oleku ülekanne"));
  EXPECT_EQ(labels[1]->x(), 419);
  EXPECT_EQ(labels[2]->text(), "Offline channel");
  EXPECT_TRUE(labels[2]->isVisibleTo(&editor));
  EXPECT_EQ(labels[2]->width(), 360);
  // The program's hide must stop the timer along with the window.
  program_->Hide_Edit_Windows();
  EXPECT_FALSE(editor.isVisible());
  EXPECT_FALSE(editor.Timer_Running());
}

TEST_F(OperatorWindowsTest, StartUpShowsTheStateWindowsAndHidingLeavesThemShown) {
  Start_Window();
  TOperatorWindows& w = *window_.Operator_Windows();
  EXPECT_TRUE(w.Device_State().isVisible());
  EXPECT_TRUE(w.Upper_Channels().isVisible());
  EXPECT_TRUE(w.Upper_Channels().Timer_Running());
  EXPECT_FALSE(w.Iec_Objects().isVisible());
  // These three list windows are opened so that the hide has something to close. The device state
  // window, shown since start-up, must survive the same call.
  for (TOperatorWindow t : {TOperatorWindow::Iec_Objects, TOperatorWindow::Sarvo_Objects, TOperatorWindow::Sarvo_Events})
    window_.Show_Operator_Window(t);
  program_->Hide_Edit_Windows();
  for (TOperatorWindow t : {TOperatorWindow::Iec_Objects, TOperatorWindow::Sarvo_Objects, TOperatorWindow::Sarvo_Events})
    EXPECT_FALSE(w.Window(t)->isVisible());
  EXPECT_TRUE(w.Device_State().isVisible());
  w.Upper_Channels().hide();
  EXPECT_FALSE(w.Upper_Channels().Timer_Running());  // its timer runs only while shown
}

TEST_F(OperatorWindowsTest, TheControlWindowGoesWithTheIecObjectsWindowWhenTheProgramHidesIt) {
  Start_Window();
  TOperatorWindows& w = *window_.Operator_Windows();
  window_.Show_Operator_Window(TOperatorWindow::Iec_Objects);
  // Opened directly with its texts, so neither an object nor a selected row is needed. The hide is
  // aimed at the objects window, and the control window has to follow it.
  w.Show_Control_Window("4711", "Breaker Q1", TControlColour::Red);
  ASSERT_TRUE(w.Control_Window().isVisible());
  program_->Hide_Edit_Windows();
  EXPECT_FALSE(w.Iec_Objects().isVisible());
  EXPECT_FALSE(w.Control_Window().isVisible());
}

TEST_F(OperatorWindowsTest, AFailedControllerShowsTheMainWindowsAlarm) {
  // The channel is entered before the start because the program builds its device list then. One
  // channel with one controller gives the single grid row asserted below.
  table_channels[1] = Iec_Channel(1, 3);
  Start_Window();
  TDeviceStateWindow& devices = window_.Operator_Windows()->Device_State();
  ASSERT_EQ(devices.Grid()->model()->rowCount(), 1);
  EXPECT_FALSE(window_.Alarm_Label()->isVisible());
  Channels[1].Controllers[1].State = State_Failed;
  // The model's update is called directly in place of waiting for a timer. It compares the
  // controller states and passes the alarm on to the main window and the beeper.
  devices.Model().update_status_values();
  EXPECT_TRUE(window_.Alarm_Label()->isVisible());
  EXPECT_TRUE(window_.Alarm_Picture()->isVisible());
  EXPECT_EQ(window_.Alarm_Label()->text(), "Kontrolli sidet!");
  EXPECT_EQ(beeper_.Count(), 1u);
  // The controller is still failed after this click. The next update must therefore keep quiet,
  // leaving the count at 1, and only the return to contact takes the alarm off the main window.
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
  // The action belongs to the device state window and not to a menu, so it is looked up among the
  // window's own actions.
  for (QAction* a : devices.actions())
    if (a->text() == "IEC-104 Stop/Start") f3 = a;
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(f3->shortcut(), QKeySequence(Qt::Key_F3));
  f3->trigger();
  TIec104StartStopWindow* start_stop = window_.Start_Stop_Window();
  ASSERT_TRUE(start_stop->isVisible());
  // The channel field is still empty here, which is the one thing this check refuses. Channel 12
  // is not set up by this test, yet entering it is enough to make the message go.
  start_stop->Stop_Button()->click();
  EXPECT_TRUE(start_stop->Message_Label()->isVisibleTo(start_stop));
  EXPECT_EQ(start_stop->Message_Label()->text(), "No channel no.");
  start_stop->Channel_Field()->setText("12");
  start_stop->Stop_Button()->click();
  EXPECT_FALSE(start_stop->Message_Label()->isVisibleTo(start_stop));
}

TEST_F(OperatorWindowsTest, GridsHaveFixedRowsAndTheDesignWidths) {
  Start_Window();
  QTableView* grid = window_.Operator_Windows()->Iec_Objects().Grid();
  EXPECT_EQ(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 18);
  // The design widths, in the font the program runs with.
  EXPECT_EQ(grid->columnWidth(TIecObjectsModel::Col_Name), Scaled_Design_Width(112, grid->font()));
  // and never narrower than the title.
  EXPECT_EQ(grid->columnWidth(TIecObjectsModel::Col_Reset),
            std::max(Scaled_Design_Width(107, grid->font()),
                     grid->horizontalHeader()->sectionSizeHint(TIecObjectsModel::Col_Reset)));
  // The window follows the scaled design too: its width must lie between 800 and 808 design units
  // in the grid's font.
  EXPECT_GE(window_.Operator_Windows()->Iec_Objects().width(), Scaled_Design_Width(800, grid->font()));
  EXPECT_LE(window_.Operator_Windows()->Iec_Objects().width(), Scaled_Design_Width(808, grid->font()));
}

TEST_F(OperatorWindowsTest, InALargerFontTheGridsShowWholeTitlesAndTimeTags) {
  // Puts the application font back when the test ends, also when a failed assertion leaves early.
  // Without it the later tests would measure their widths in the large font.
  struct Restore {
    QFont font = QApplication::font();
    ~Restore() { QApplication::setFont(font); }
  } restore;
  QFont large = restore.font;
  large.setPointSize(16);
  // Must come before Start_Window, because the windows made on the first tick set their column
  // widths from the font in force at that time.
  QApplication::setFont(large);
  Start_Window();
  TOperatorWindows& w = *window_.Operator_Windows();
  for (QTableView* grid : {w.Iec_Objects().Grid(), w.Device_State().Grid(), w.Upper_Channels().Grid(),
                           w.Sarvo_Objects().Grid(), w.Sarvo_Events().Grid()}) {
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
      const QString title = grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << title.toStdString();
    }
  }
  QTableView* iec = w.Iec_Objects().Grid();
  // The equality on the next line would also hold if nothing were scaled, so this first makes sure
  // that the width has really grown past 112.
  EXPECT_GT(iec->columnWidth(TIecObjectsModel::Col_Name), 112);
  EXPECT_EQ(iec->columnWidth(TIecObjectsModel::Col_Name), Scaled_Design_Width(112, iec->font()));
  // The sample is a complete tag, with date, time to the millisecond and a mark at both ends. The
  // column has to be wider than that, not just equal.
  EXPECT_GT(iec->columnWidth(TIecObjectsModel::Col_Time),
            QFontMetrics(iec->font()).horizontalAdvance(QStringLiteral("?28.12.26   18:42:05.123?")));
  // The state windows are as wide as their grids.
  EXPECT_GE(w.Device_State().width(), Columns_Width(w.Device_State().Grid()));
}

TEST_F(OperatorWindowsTest, EventsWindowLoadsTheChosenFileAndBringsItsLastRowIntoView) {
  Start_Window();
  std::vector<uint8_t> bytes;
  // Forty records are more than a small window shows at once, so the last one has to be brought
  // into view. Counted from 0 it is row 39.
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
  // Stands for the file name the person picks. It must be queued before the click, as the button
  // asks for the file while the click is being handled.
  prompts_.answers.push_back(dir_ / "20240304.evn");
  events.Open_Button()->click();
  EXPECT_EQ(events.Grid()->model()->rowCount(), 40);
  EXPECT_EQ(events.Grid()->currentIndex().row(), 39);
  EXPECT_FALSE(events.Sort_Button()->isVisible());
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// A captions file setting `items` (number: text), every other item up to
// the highest kept with '*'.
std::string Terms(const std::map<int, std::string>& items) {
  std::string text;
  // The file has no item numbers: the line's position is the number, so every gap must be filled.
  // For the single item 101 this writes 100 lines of "*" and then the text closed by ";". The map
  // must not be empty, because its last key sets the length.
  for (int item = 1; item <= items.rbegin()->first; ++item) {
    const auto it = items.find(item);
    text += (it == items.end() ? std::string("*") : it->second + ";") + "\r\n";
  }
  return text;
}

TEST_F(OperatorWindowsTest, TheCaptionsFileRenamesEveryWindowsCaptionLabelsButtonsAndHeaders) {
  // Written before the start, when the program reads its captions. Items 31, 39 and 40 get a text
  // that no check below expects, so a widget tied to one of them by mistake would stand out.
  dir_.Write("terms.txt", Terms({{22, "Channels & <controllers>"},
                                 {23, "Lower channels"},
                                 {24, "State transfer"},
                                 {31, "nothing"},
                                 {39, "nothing"},
                                 {40, "nothing"},
                                 {41, "Controllers"},
                                 {42, "Sarvo!"},
                                 {93, "Apply"},
                                 {94, "Print"},
                                 {96, "Objects"},
                                 {120, "Apply objects"},
                                 {124, "Devices"},
                                 {125, "Mute"},
                                 {126, "Ch."},
                                 {138, "Upper"},
                                 {169, "Type 0 to reset"},
                                 {181, "Controller no.:"},
                                 {199, "About us"},
                                 {202, "Object ID:"}}));
  Start_Window();
  TOperatorWindows& w = *window_.Operator_Windows();
  const auto label = [](QWidget& window, const char* name) {
    auto* l = window.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString("<none>");
  };
  const auto button = [](QWidget& window, const char* name) {
    auto* b = window.findChild<QPushButton*>(QString::fromLatin1(name));
    return b ? b->text() : QString("<none>");
  };
  TForm1& editor = w.Channel_Editor();
  EXPECT_EQ(editor.windowTitle(), "Channels & <controllers>");
  EXPECT_EQ(label(editor, "Label1"), "Lower channels");
  EXPECT_EQ(label(editor, "Panel1"), "State transfer");
  EXPECT_EQ(label(editor, "Label2"), "Controllers");
  EXPECT_EQ(label(editor, "Panel4"), "Sarvo!");
  // Captions come from a file and may hold characters such as "<" or "&". Plain text format keeps
  // a label from reading them as markup.
  EXPECT_EQ(editor.findChild<QLabel*>("Panel4")->textFormat(), Qt::PlainText);
  EXPECT_EQ(button(editor, "Button1"), "Apply");
  // One item can serve several widgets: 94 names all three print buttons.
  for (const char* print : {"Button2", "Button3", "Button4"}) EXPECT_EQ(button(editor, print), "Print");
  EXPECT_EQ(w.Object_Editor().windowTitle(), "Objects");
  EXPECT_EQ(button(w.Object_Editor(), "Button1"), "Apply objects");
  EXPECT_EQ(w.Device_State().windowTitle(), "Devices");
  EXPECT_EQ(w.Device_State().Silence_Button()->text(), "Mute");
  EXPECT_EQ(w.Upper_Channels().windowTitle(), "Upper");
  EXPECT_EQ(label(w.Iec_Objects(), "Label3"), "Type 0 to reset");
  EXPECT_EQ(label(w.Reset_Controller(), "Label1"), "Controller no.:");
  EXPECT_EQ(w.About().windowTitle(), "About us");
  EXPECT_EQ(w.Control_Window().Label(1)->text(), "Object ID:");
  // The grids' headers come from their models.
  auto* grid = w.Device_State().findChild<QTableView*>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Ch.");
}

TEST_F(OperatorWindowsTest, TheObjectEditorsColumnsAreNoNarrowerThanTheirTitlesInEitherLayout) {
  // Item 101 titles the column AT_KONTR.
  dir_.Write("terms.txt", Terms({{101, "Alumise taseme kontroller"}}));
  // The editor opens in its main layout, so the long title from the file is already in force when
  // the widths are first set.
  TForm7_object_config& editor = Show_Object_Editor();
  QTableView* grid = editor.Grid()->Grid();
  ASSERT_EQ(grid->model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Alumise taseme kontroller");
  const auto expect_whole_titles = [grid](const char* layout, const std::vector<TGridColumn>& design) {
    int shown = 0;
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
      // A hidden column has width 0 and would fail both comparisons, so only the visible ones are
      // measured and counted.
      if (grid->isColumnHidden(c)) continue;
      ++shown;
      const QString title = grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c))
          << layout << ": " << title.toStdString();
      // and no narrower than designed, in the font the program runs with.
      EXPECT_GE(grid->columnWidth(c), Scaled_Design_Width(design[static_cast<size_t>(c)].Width, grid->font()))
          << layout << ": " << title.toStdString();
    }
    // Guards against a loop that passes because nearly everything was hidden: more than five
    // columns must have been measured.
    EXPECT_GT(shown, 5) << layout;
  };
  expect_whole_titles("main", TObjectEditorModel::Main_Columns());
  // Switching the layout changes columns and widths in the same grid, so both rules are checked
  // again, this time against the OPC design.
  editor.Opc_Box()->setChecked(true);
  expect_whole_titles("opc", TObjectEditorModel::Opc_Columns());
}

}  // namespace
}  // namespace conc
