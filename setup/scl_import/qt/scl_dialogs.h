#pragma once
// What the configurator main window calls to reach the SCL dialogs, on the
// configuration being edited and its registry. The grids are the main
// window's (none: nothing is frozen).
//  - ToolButton_SCD: Show_Scl_Load_Dialog, modal.
//  - ToolButton_Reload: Reload_Scl_Import, without a dialog.
//  - the device table's "Load XML" cell: Show_Ied_Pick_Dialog, whose
//    answer is the cell's new text (whatever the dialog's result).
//  - its "BRCB Conf" cell: Show_Brcb_Dialog, only for a device with a
//    filter; the device takes the pairs on OK.

#include <string>

#include "setup/scl_import/scl_import.h"

namespace setup {

// True for OK.
bool Show_Scl_Load_Dialog(TGWSetupBaseData& data, T61850Manager& registry, TSclGrids* grids);
void Reload_Scl_Import(TGWSetupBaseData& data, T61850Manager& registry, TSclGrids* grids);
std::string Show_Ied_Pick_Dialog(TGWSetupBaseData& data, T61850Manager& registry, int device_index,
                                 TSclGrids* grids);
// True when the device took the dialog's pairs; false for Cancel or a
// device without a filter (no dialog then).
bool Show_Brcb_Dialog(TGWSetupBaseData& data, int device_index);

}  // namespace setup
