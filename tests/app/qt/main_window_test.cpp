// The main window as a thin view: it shows what the program tells it and
// forwards its buttons; the program's logic is tested without a display.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <filesystem>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "../program_fixture.h"
#include "app/qt/main_window.h"
#include "legacy/devices/qt/converter_window.h"
#include "legacy/devices/qt/rtu_modules_window.h"
#include "setup/front_end/configurator_program.h"
#include "setup/front_end/qt/product_entries.h"

namespace conc {
namespace {

// One QApplication serves a whole suite, since Qt allows one at a time and widgets cannot be made
// without it. Suites derived from this class make their own in turn, after the previous suite has
// reset its.
class MainWindowTest : public ProgramTest {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv, which must stay valid as long as it lives;
    // locals of this function would be gone when it returns.
    static int argc = 1;
    static char name[] = "main_window_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  static inline std::unique_ptr<QApplication> app_;
};

TEST_F(MainWindowTest, MenuAppearsWhenStartUpHasFinished) {
  TForm2_main window;
  TProgramPlatform platform;
  // Declared after the window and so destroyed before it: the program holds the window as its
  // view. The tests below that make both locally keep the same order.
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), std::move(platform), &window);
  EXPECT_EQ(window.windowTitle(), "Concentrator Sarvo-5000");
  EXPECT_FALSE(window.Device_Menu()->menuAction()->isVisible());
  EXPECT_FALSE(window.About_Entry()->isVisible());
  program.FormCreate();
  // The two are tied in both directions: the constructor gave the program its view, and Attach
  // gives the window the program its buttons and entries act on.
  window.Attach(&program);
  // The first tick finishes the start-up. Until then the device menu and the About entry stay
  // hidden, as checked above.
  program.Timer1Timer();
  EXPECT_TRUE(window.Device_Menu()->menuAction()->isVisible());
  QStringList entries;
  for (QAction* a : window.Device_Menu()->actions())
    if (!a->isSeparator()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Kanalid ja kontrollerid", "IEC objektid", "Export to CSV", "Import from CSV",
                                  "Objects to Excel", "Objects from Excel", "Muutused käiku !", "Gen. Int. + Time sync.",
                                  "Mnemo kilp", "Kontrolleri Reset", "Kontrolleri parameetrid", "DNP/IEC conv.",
                                  "QB4/Lyv-A conf. redirection", "QB1"}));
  EXPECT_EQ(window.Redirection_Window()->windowTitle(), "QB4 & Lyv-A Conf. Redirection");
  QStringList exports;
  // Submenus are found by title at any depth below the device menu, so the check does not depend
  // on where the export menu stands. A missing menu leaves the list empty and fails the
  // comparison.
  for (QMenu* m : window.Device_Menu()->findChildren<QMenu*>())
    if (m->title() == "Export to CSV")
      for (QAction* a : m->actions())
        if (!a->isSeparator()) exports << a->text();
  EXPECT_EQ(exports, (QStringList{"Channels to CSV", "Contr. to CSV", "Upper ch. to CSV", "Objects to CSV",
                                  "Objects to ELCOM CSV"}));
  EXPECT_TRUE(window.About_Entry()->isVisible());
}

TEST_F(MainWindowTest, TheModuleKindCommandsOpenTheirWindowsAndTheConverterEntryIsHiddenAndDisabled) {
  TForm2_main window;
  TProgramPlatform platform;
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), std::move(platform), &window);
  program.FormCreate();
  window.Attach(&program);
  QStringList kinds;
  for (QAction* a : window.Controller_Parameters_Menu()->actions()) kinds << a->text();
  EXPECT_EQ(kinds, (QStringList{"Analoog sis. kontr.", "Diskreetsete sis. kontr.", "Juhtimise kontr.", "Kombineeritud kontr."}));
  const QString captions[] = {"RTU modules: AI module", "RTU modules: DI module", "RTU modules: DO module",
                              "RTU modules: Combi module"};
  for (int k = 0; k < 4; ++k) {
    window.Controller_Parameters_Menu()->actions()[k]->trigger();
    // Fetched after the trigger, so the caption and start folder are those the entry has just set.
    legacy::TRTUModules& form = legacy::Get_RTU_Modules_Form();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), captions[k]);
    // The working directory of the process, not the test's data folder.
    EXPECT_EQ(form.Model().Start_Folder, std::filesystem::current_path());
    // Hidden again so that a form left open by one round cannot satisfy the visibility check of
    // the next.
    form.hide();
  }
  EXPECT_FALSE(window.Converter_Entry()->isVisible());
  EXPECT_FALSE(window.Converter_Entry()->isEnabled());
  window.Converter_Entry()->trigger();
  // The window exists with its title although its entry cannot open it. The assertion stops the
  // test here on null, because the lines below dereference the pointer.
  ASSERT_NE(window.Converter_Window(), nullptr);
  EXPECT_FALSE(window.Converter_Window()->isVisible());
  EXPECT_EQ(window.Converter_Window()->windowTitle(), "DNP - IEC konverteri konfigureerimine");
}

// No program is attached: the entries are added to the window's menu alone. The four module kinds
// the window brings itself stay in front and the six products follow in order, ten in all.
TEST_F(MainWindowTest, TheConfiguratorsProductItemsFollowTheModuleKinds) {
  TForm2_main window;
  // As the program wires them: the configurator stays out of the window.
  setup::Add_Product_Entries(window.Controller_Parameters_Menu(),
                             []() -> setup::TConfiguratorProgram& { return setup::CurrentMainForm(); });
  QStringList entries;
  for (QAction* a : window.Controller_Parameters_Menu()->actions()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Analoog sis. kontr.", "Diskreetsete sis. kontr.", "Juhtimise kontr.",
                                  "Kombineeritud kontr.", "QB4", "QB2 / Lyv", "QBK", "QB4x setup", "QBK-C", "Lyv-A"}));
}

TEST_F(MainWindowTest, CaptionsFileRenamesTheMenusAndTheAlarmAsPlainText) {
  // Items 1, 2, 12, 13 and 19, the alarm label 20 and the button 21; item 3
  // keeps its built-in text.
  std::string terms = "Devices;1\r\nChannels and controllers;2\r\n*\r\n";
  for (int item = 4; item <= 11; ++item) terms += "*\r\n";
  terms += "State;12\r\nSubstation devices;13\r\n*\r\n*\r\n*\r\n*\r\n*\r\nAbout;19\r\n<b>Check link</b>;20\r\nMute;21\r\n";
  dir_.Write("terms.txt", terms);
  TForm2_main window;
  TProgramPlatform platform;
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), std::move(platform), &window);
  program.FormCreate();
  window.Attach(&program);
  program.Timer1Timer();
  EXPECT_TRUE(window.Device_Menu()->menuAction()->isVisible());
  EXPECT_EQ(window.Device_Menu()->title(), "Devices");
  EXPECT_EQ(window.Device_Menu()->actions()[0]->text(), "Channels and controllers");
  EXPECT_EQ(window.Device_Menu()->actions()[1]->text(), "IEC objektid");
  EXPECT_EQ(window.State_Menu()->title(), "State");
  EXPECT_EQ(window.State_Menu()->actions()[0]->text(), "Substation devices");
  // This menu got no caption from the file and keeps its built-in one.
  EXPECT_EQ(window.Monitoring_Menu()->title(), "Jälgimine");
  EXPECT_EQ(window.About_Entry()->text(), "About");
  EXPECT_EQ(window.Alarm_Label()->text(), "<b>Check link</b>");
  // The text alone proves little, since a label returns its tags unchanged even when it renders
  // them. With the default automatic format Qt would take this caption for rich text and show it
  // in bold.
  EXPECT_EQ(window.Alarm_Label()->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, RestartWarningShowsTheCountdownAndCancels) {
  TForm2_main window;
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &window);
  program.FormCreate();
  window.Attach(&program);
  // Called on the program directly, without a tick: the warning form must appear through the view
  // call alone. The click then takes the way back through the attached program, which counts the
  // cancellation.
  program.AutomaticShutdown(Reason_Supervision);
  EXPECT_TRUE(window.Restart_Warning_Form()->isVisible());
  window.Cancel_Restart_Button()->click();
  EXPECT_EQ(program.Restart_Cancelled, 1);
}

// The end of an automatic shutdown leaves the event loop whatever window
// is open: one that refuses its close (the configurator with unsaved
// changes, headless with nobody to answer its question) once kept the
// program running after its threads had stopped.
TEST_F(MainWindowTest, QuitEndsTheEventLoopThoughAWindowRefusesToClose) {
  // Ignoring the close event keeps the window open. In Qt 6 an ordinary quit asks the windows to
  // close first and is dropped when one refuses, so Quit needs a way out that does not ask them.
  class TRefusingWindow final : public QWidget {
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
  };
  TRefusingWindow refusing;
  refusing.show();
  TForm2_main window;
  window.show();
  QTimer give_up;  // the loop would otherwise run on
  give_up.setSingleShot(true);
  // Exit code 2 tells the three-second time-out from a proper end, which returns 0.
  QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  give_up.start(3000);
  // Called before the loop runs, when a plain exit call would have no effect: the request must
  // still be waiting when exec starts.
  window.Quit();
  EXPECT_EQ(QApplication::exec(), 0);
}

// The mimic board's entries of "Mnemo kilp" are shown while a mimic board
// is configured, before "Numeric Board", and raise its requests.
TEST_F(MainWindowTest, MimicBoardEntriesRaiseTheBoardRequests) {
  TForm2_main window;
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &window);
  program.FormCreate();
  window.Attach(&program);
  program.Timer1Timer();
  // Reads the menu anew on each call and leaves out hidden entries, so one list checks both the
  // visibility and the order.
  const auto shown = [&] {
    QStringList texts;
    for (QAction* a : window.Board_Menu()->actions())
      if (a->isVisible()) texts << a->text();
    return texts;
  };
  EXPECT_EQ(shown(), (QStringList{"Numeric Board"})) << "no mimic board";

  Board_Mode = 1;
  Board_Ports[1].In_Use = 1;
  // The entries are brought up to date when the device menu is about to open. No menu is popped up
  // here, so the test sends the signal itself, and must do so after each change of the board
  // settings.
  emit window.Device_Menu()->aboutToShow();
  EXPECT_EQ(shown(), (QStringList{"Board acknowledgement", "Quit from test", "Test 1", "Test 2", "Numeric Board"}));
  const auto entry = [&](const QString& text) {
    for (QAction* a : window.Board_Menu()->actions())
      if (a->text() == text) return a;
    // The cast gives both returns the type QAction*; a bare nullptr would have another type and
    // the lambda would not compile.
    return static_cast<QAction*>(nullptr);
  };
  for (const auto& [text, command] : {std::pair{"Test 2", 0x52}, std::pair{"Test 1", 0x51},
                                      std::pair{"Quit from test", 0x50}}) {
    // Cleared in each round, so the 1 read below comes from this entry and not from the one
    // before.
    Mimic_Board_Test_Request = 0;
    entry(text)->trigger();
    EXPECT_EQ(Mimic_Board_Test_Command.load(), command) << text;
    EXPECT_EQ(Mimic_Board_Test_Request.load(), 1) << text;
  }
  // Acknowledgement sends no test command: it asks for a full refresh and wakes the board, so both
  // flags must be set.
  entry("Board acknowledgement")->trigger();
  EXPECT_EQ(Board_Full_Refresh.load(), 1);
  EXPECT_EQ(Board_Wakeup.load(), 1);

  // Board_Mode stays 1: taking the only port out of use is enough to hide the mimic entries again.
  Board_Ports[1].In_Use = 0;
  emit window.Device_Menu()->aboutToShow();
  EXPECT_EQ(shown(), (QStringList{"Numeric Board"}));
}

// The trace's controls as the window shows them: buttons and menu entries.
struct TShownTrace {
  bool start, stop, erase;
  // Compares the three flags at once, so the buttons can be checked directly against the menu
  // entries.
  friend bool operator==(const TShownTrace&, const TShownTrace&) = default;
};

// Uses the fixture's program_ with window_ as its view instead of the recording one. window_ is
// destroyed before the members of the base class, so the program must already be gone by then; the
// base TearDown sees to that.
class TraceWindowTest : public MainWindowTest {
 protected:
  void Start_Window(const std::string& conf) {
    // Written before the program is made, so that its start-up finds the lines.
    Write_Conf(conf);
    program_ =
        std::make_unique<TConcentratorProgram>(Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &window_);
    program_->FormCreate();
    window_.Attach(program_.get());
    // A child widget counts as visible only while its parents are shown, so without this the
    // visibility checks on the memo and buttons would fail.
    window_.show();
    program_->Timer1Timer();
  }
  void TearDown() override {
    // The trace is switched for the whole process. A test that ends early with it on would
    // otherwise pass it to the next test.
    if (Comm_Trace_On()) CommTraceControls().Stop();
    MainWindowTest::TearDown();
  }
  // The text must match exactly. An unknown one gives null, which the callers dereference without
  // a check.
  QAction* Entry(const QString& text) const {
    for (QAction* a : window_.State_Menu()->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  TShownTrace Buttons() const {
    return {window_.Trace_Start_Button()->isEnabled(), window_.Trace_Stop_Button()->isEnabled(),
            window_.Trace_Erase_Button()->isEnabled()};
  }
  TShownTrace Entries() const {
    return {Entry("Start GPRS log")->isEnabled(), Entry("Stop GPRS log")->isEnabled(),
            Entry("Erase GPRS log")->isEnabled()};
  }

  TForm2_main window_;
};

TEST_F(TraceWindowTest, DebugWindowButtonsAndMenuEntriesSwitchTheTrace) {
  Start_Window("gprs_debug_window = yes\n");
  EXPECT_TRUE(window_.Trace_Memo()->isVisible());
  EXPECT_TRUE(window_.Trace_Start_Button()->isVisible());
  EXPECT_EQ(window_.size(), QSize(806, 616));
  ASSERT_TRUE(window_.State_Menu()->menuAction()->isVisible());
  // Stopped, the trace can be started or erased; running, it can only be stopped. The menu entries
  // must follow the buttons whichever of the two was used.
  EXPECT_EQ(Buttons(), (TShownTrace{true, false, true}));
  EXPECT_EQ(Entries(), Buttons());

  window_.Trace_Start_Button()->click();
  EXPECT_TRUE(Comm_Trace_On());
  EXPECT_EQ(Buttons(), (TShownTrace{false, true, false}));
  EXPECT_EQ(Entries(), Buttons());
  WriteCommLog("12:0:1.5 -> 10 49 01 4A 16 ");

  Entry("Stop GPRS log")->trigger();
  EXPECT_FALSE(Comm_Trace_On());
  EXPECT_EQ(Buttons(), (TShownTrace{true, false, true}));
  EXPECT_EQ(Entries(), Buttons());

  window_.Trace_Erase_Button()->click();
  // Erasing moves the trace aside: the line, ended by CR LF, is found in the .bak file and the
  // .txt file is gone.
  EXPECT_EQ(dir_.Read("Comm_log.bak"), "12:0:1.5 -> 10 49 01 4A 16 \r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Comm_log.txt"));
}

TEST_F(TraceWindowTest, TraceMemoKeepsTheLastThousandLines) {
  Start_Window("gprs_debug_window = yes\n");
  for (int i = 1; i <= 1100; ++i) window_.Append_Trace_Line("line " + std::to_string(i));
  const QStringList lines = window_.Trace_Memo()->toPlainText().split('\n');
  EXPECT_LE(lines.size(), 1001);
  EXPECT_GE(lines.size(), 1000);
  EXPECT_EQ(lines.back(), "line 1100");
}

TEST_F(TraceWindowTest, WithoutTheDebugWindowTheMenuEntriesAlone) {
  Start_Window("");
  EXPECT_FALSE(window_.Trace_Memo()->isVisible());
  EXPECT_FALSE(window_.Trace_Start_Button()->isVisible());
  EXPECT_NE(window_.size(), QSize(806, 616));
  Entry("Start GPRS log")->trigger();
  EXPECT_TRUE(Comm_Trace_On());
  EXPECT_EQ(Entries(), (TShownTrace{false, true, false}));
  Entry("Stop GPRS log")->trigger();
  EXPECT_FALSE(Comm_Trace_On());
}

}  // namespace
}  // namespace conc

#include <QThread>
#include <atomic>
#include <thread>

#include "app/operator/qt/qt_gui_invoker.h"

namespace conc {
namespace {

using QtGuiInvokerTest = MainWindowTest;

// Processes GUI events until `done` or a second has passed.
void Process_Until(const std::function<bool()>& done) {
  // Uses the real steady clock, not the fixture's fake one. It returns nothing on a time-out, so
  // the caller checks the outcome; a condition that is never true gives one full second of event
  // processing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
}

TEST_F(QtGuiInvokerTest, WaitingCallRunsInTheGuiThread) {
  TQtGuiInvoker gui(QCoreApplication::instance());
  std::atomic<bool> finished{false};
  std::atomic<bool> result{false};
  QThread* ran_in = nullptr;
  std::jthread worker([&](std::stop_token stop) {
    // Blocks the worker until the GUI thread has run the function. The test must therefore process
    // events before it joins, or the two would wait for each other.
    result = gui.Call([&] { ran_in = QThread::currentThread(); }, stop);
    finished = true;
  });
  Process_Until([&] { return finished.load(); });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ran_in, QCoreApplication::instance()->thread());
}

TEST_F(QtGuiInvokerTest, StoppedThreadGivesUpACallNotYetTaken) {
  TQtGuiInvoker gui(QCoreApplication::instance());
  std::atomic<bool> ran{false};
  std::stop_source stop;
  // Starts as true, so a false can only come from Call. It is read after the join and needs no
  // atomic.
  bool result = true;
  std::thread worker([&] { result = gui.Call([&] { ran = true; }, stop.get_token()); });
  // No events are processed between the start of the worker and the join, so the call cannot be
  // taken and only the stop request lets the worker go.
  stop.request_stop();  // the GUI thread is busy stopping the worker and takes no call
  worker.join();
  EXPECT_FALSE(result);
  // Runs events for a whole second: an abandoned call still in the queue would run now and set the
  // flag.
  Process_Until([] { return false; });
  EXPECT_FALSE(ran);
}

TEST_F(QtGuiInvokerTest, PostedCallRunsWithTheEventLoop) {
  TQtGuiInvoker gui(QCoreApplication::instance());
  bool ran = false;
  // Post does not wait: the thread is joined before any event is processed, so the call has to
  // outlive the thread that posted it.
  std::thread([&] { gui.Post([&] { ran = true; }); }).join();
  Process_Until([&] { return ran; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace conc
