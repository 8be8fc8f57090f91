#pragma once
// What the link dialogs take from the configurator window that opens them:
// the configuration, its Linux configuration, the prompts, and the window's
// own reactions. The window (or a test) fills it; an empty hook does
// nothing.

#include <functional>
#include <string_view>

#include "platform/user_prompts.h"

namespace setup {

class TGWSetupData;
class TLinuxConf;
class TTimeZoneList;

struct TLinkDialogHost {
  TGWSetupData* SetupData = nullptr;
  // Null for a configuration without a Linux configuration.
  TLinuxConf* LinuxConf = nullptr;
  TTimeZoneList* Zones = nullptr;
  platform::User_Prompts* Prompts = nullptr;

  // MarkConfigurationChanged of the main window.
  std::function<void()> MarkConfigurationChanged;
  // The port table repaints one row, or all.
  std::function<void(int port_index)> RepaintPortRow;
  std::function<void()> RepaintPorts;
  // The Linux configuration tab reads its files again.
  std::function<void()> RefreshLinuxConf;
  // The L2TP files follow the ports (the VPN part regenerates them).
  std::function<void()> GenerateL2TPFiles;

  void Changed() const {
    if (MarkConfigurationChanged) MarkConfigurationChanged();
  }
  void ShowError(std::string_view text, std::string_view caption) const {
    if (Prompts != nullptr) Prompts->Show_Message_Box(text, caption, platform::TMessageIcon::Error);
  }
};

}  // namespace setup
