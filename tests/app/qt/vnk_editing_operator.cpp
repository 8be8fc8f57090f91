// For the process tests of the program's stops only: vnk's own main with
// an operator at its window. Once start-up has finished, the operator
// opens the device configurator from the menu "Kontrolleri parameetrid"
// (its first product, QB4, which talks to no device by itself) and changes
// its configuration as an edited cell does, then says so on stderr:
//
//   Operator: the device configurator holds an unsaved change
//
// Nobody can give a headless vnk such a change from outside, and vnk
// itself has no door for it; this program is built for the tests alone.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <cstdio>

#include "app/qt/main_window.h"
#include "setup/front_end/configurator_program.h"

namespace {

conc::TForm2_main* Main_Window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<conc::TForm2_main*>(w)) return window;
  return nullptr;
}

// One look, every 100 ms: true once the operator has done the work.
bool Edit_The_Configurator() {
  conc::TForm2_main* window = Main_Window();
  if (window == nullptr) return false;
  QMenu* products = window->Controller_Parameters_Menu();
  // Its menu "Seadmine" shows once start-up has finished.
  const auto* device_menu = qobject_cast<QMenu*>(products->parent());
  if (device_menu == nullptr || !device_menu->menuAction()->isVisible()) return false;
  for (QAction* entry : products->actions()) {
    if (entry->text() != "QB4") continue;
    entry->trigger();
    setup::TConfiguratorProgram* configurator = setup::ExistingMainForm();
    if (configurator == nullptr) return false;
    configurator->confChange();
    std::fprintf(stderr, "Operator: the device configurator holds an unsaved change\n");
    std::fflush(stderr);
    return true;
  }
  return false;
}

void Sit_Down_At_The_Window() {
  // The application is still being made: the looks start with its loop.
  QCoreApplication* app = QCoreApplication::instance();
  QMetaObject::invokeMethod(
      app,
      [app] {
        // --help and --version run without a window: nobody to sit at.
        if (qobject_cast<QApplication*>(app) == nullptr) return;
        auto* looks = new QTimer(app);
        QObject::connect(looks, &QTimer::timeout, looks, [looks] {
          if (Edit_The_Configurator()) looks->stop();
        });
        looks->start(100);
      },
      Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Sit_Down_At_The_Window)
