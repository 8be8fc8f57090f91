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
  window.Cancel_Restart_Button()->click();
  EXPECT_EQ(program.Restart_Cancelled, 1);
}

}  // namespace
}  // namespace conc
