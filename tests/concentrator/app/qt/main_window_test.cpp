// The main window as a thin view: it shows what the program tells it and
// forwards its buttons; the program's logic is tested without a display.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>

#include "concentrator/app/qt/main_window.h"
#include "../program_fixture.h"

namespace conc {
namespace {

// QApplication keeps references to argc and argv, so they are static and outlive it. Only one
// application may exist at a time; QtGuiInvokerTest is this same class under another suite name,
// so the application is destroyed after one suite and made anew for the next.
class MainWindowTest : public ProgramTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "main_window_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  static inline std::unique_ptr<QApplication> app_;
};

TEST_F(MainWindowTest, MenuAppearsWhenStartUpHasFinished) {
  // Declared before the program, which is given a pointer to the window and is destroyed first.
  TForm2_main window;
  TProgramPlatform platform;
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), std::move(platform), &window);
  EXPECT_EQ(window.windowTitle(), "Concentrator Sarvo-5000");
  EXPECT_FALSE(window.Device_Menu()->menuAction()->isVisible());
  program.FormCreate();
  window.Attach(&program);
  program.Timer1Timer();
  EXPECT_TRUE(window.Device_Menu()->menuAction()->isVisible());
  QStringList entries;
  for (QAction* a : window.Device_Menu()->actions()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Muutused käiku !", "Gen. Int. + Time sync."}));
}

TEST_F(MainWindowTest, RestartWarningShowsTheCountdownAndCancels) {
  TForm2_main window;
  TConcentratorProgram program(Recording_Services(), Fake_Thread_Factory(threads_log_), TProgramPlatform{}, &window);
  program.FormCreate();
  window.Attach(&program);
  program.AutomaticShutdown(Reason_Supervision);
  EXPECT_TRUE(window.Restart_Warning_Form()->isVisible());
  // The click travels back through the pointer given to Attach and ends as a flag in the program.
  window.Cancel_Restart_Button()->click();
  EXPECT_EQ(program.Restart_Cancelled, 1);
}

}  // namespace
}  // namespace conc

#include <QThread>
#include <atomic>
#include <thread>

#include "concentrator/app/qt/qt_gui_invoker.h"

namespace conc {
namespace {

using QtGuiInvokerTest = MainWindowTest;

// Processes GUI events until `done` or a second has passed.
void Process_Until(const std::function<bool()>& done) {
  // Returns when the condition holds or the time is up, without saying which, so the tests check
  // the result themselves.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
}

TEST_F(QtGuiInvokerTest, WaitingCallRunsInTheGuiThread) {
  TQtGuiInvoker gui(QCoreApplication::instance());
  std::atomic<bool> finished{false};
  std::atomic<bool> result{false};
  QThread* ran_in = nullptr;
  std::jthread worker([&](std::stop_token stop) {
    result = gui.Call([&] { ran_in = QThread::currentThread(); }, stop);
    finished = true;
  });
  // Events are processed before the join, because the worker waits inside Call for this very
  // thread; joining first would leave each waiting for the other.
  Process_Until([&] { return finished.load(); });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ran_in, QCoreApplication::instance()->thread());
}

// The outcome is the same whether the stop comes before Call or during its wait, as no events are
// processed until the worker has ended.
TEST_F(QtGuiInvokerTest, StoppedThreadGivesUpACallNotYetTaken) {
  TQtGuiInvoker gui(QCoreApplication::instance());
  std::atomic<bool> ran{false};
  std::stop_source stop;
  bool result = true;
  std::thread worker([&] { result = gui.Call([&] { ran = true; }, stop.get_token()); });
  stop.request_stop();  // the GUI thread is busy stopping the worker and takes no call
  worker.join();
  EXPECT_FALSE(result);
  // A condition that is never true uses up the whole second, which gives the abandoned call time
  // to run if it were still queued.
  Process_Until([] { return false; });
  EXPECT_FALSE(ran);
}

TEST_F(QtGuiInvokerTest, PostedCallRunsWithTheEventLoop) {
  TQtGuiInvoker gui(QCoreApplication::instance());
  bool ran = false;
  // The posting thread is joined before any event is processed, so Post has to return without
  // waiting for the GUI thread.
  std::thread([&] { gui.Post([&] { ran = true; }); }).join();
  Process_Until([&] { return ran; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace conc
