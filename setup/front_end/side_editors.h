#pragma once
// The entries through which the main window's commands open the side
// editors, in one place: the menu "Common" items by caption, the
// forbidden-ports items of the objects pop-up, "Edit Formula", the debug
// button and the template command. Each reads the main window's
// configuration when it runs.
//
// GUI thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace setup {

// "Analog Groups", "Redundant Connections", "Direct IEC-101 to IEC-104
// Translation" and "Options", each with what it opens.
std::vector<std::pair<std::string, std::function<void()>>> SideEditorCommonItems();

}  // namespace setup
