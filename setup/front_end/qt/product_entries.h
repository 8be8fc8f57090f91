#pragma once
// The concentrator's entry into the configurator: the product items of its
// menu "Kontrolleri parameetrid", each asking the configurator window to
// close, setting the product and showing the window again.

#include <QList>
#include <functional>

class QAction;
class QMenu;

namespace setup {

class TConfiguratorProgram;

// Appends the six product items to `menu`; `window` answers the
// configurator's program, made on first use.
QList<QAction*> Add_Product_Entries(QMenu* menu, std::function<TConfiguratorProgram&()> window);

}  // namespace setup
