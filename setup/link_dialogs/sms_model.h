#pragma once
// The "SMS" dialog (TForm_SMS with its panel TFrame_SMS): the SMS record
// of a port of the SMS protocol, and whether the port is forbidden to
// every object. GUI thread only.

#include <string>

#include "setup/link_dialogs/link_dialog_host.h"

namespace setup {

class Port;

class TForm_SMS {
 public:
  static constexpr const char* Caption = "SMS";

  explicit TForm_SMS(const TLinkDialogHost& host) : host_(host) {}

  // The port table hands the port over before showing; closing releases it.
  void SetPort(Port* port) { port_ = port; }
  Port* GetPort() const { return port_; }

  // TFrame_SMS
  bool PanelEnabled = false;
  std::string Phone;
  std::string MaxCount = "0";
  bool AllowReboot = false;
  bool AllowCommands = false;
  bool ForbidThisPort = true;

  void FormShow();
  // Every change: the field as the whole number it holds (0 for none).
  void MaxCountChanged(const std::string& text);
  // Stores, marks changed, closes.
  void OkClick();
  void FormClose() { port_ = nullptr; }

 private:
  const TLinkDialogHost& host_;
  Port* port_ = nullptr;
};

}  // namespace setup
