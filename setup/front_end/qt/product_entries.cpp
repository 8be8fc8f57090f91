/*
 * Gives a menu one action per ProductMenuItems entry; a click opens that entry's product under
 * Run_Guarded.
 */
#include "setup/front_end/qt/product_entries.h"

#include <QAction>
#include <QMenu>

#include "setup/front_end/configurator_program.h"

namespace setup {

QList<QAction*> Add_Product_Entries(QMenu* menu, std::function<TConfiguratorProgram&()> window) {
  QList<QAction*> items;
  for (const TProductMenuItem& item : ProductMenuItems) {
    QAction* action = menu->addAction(QString::fromUtf8(item.Caption));
    QObject::connect(action, &QAction::triggered, menu, [window, code = item.Code] {
      // Asked at click time, so building the menu does not yet need a program.
      TConfiguratorProgram& program = window();
      program.Run_Guarded([&program, code] { program.OpenProduct(code); });
    });
    items << action;
  }
  return items;
}

}  // namespace setup
