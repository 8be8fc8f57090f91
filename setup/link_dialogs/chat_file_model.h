#pragma once
// The modem chat file dialog (TChatFileForm): a serial port's modem chat
// script, the file it came from, the DTR power option of port index 1 and
// the connection check period.
//
// OK checks the period first; a period that is no number of 0..2^31-1
// keeps the dialog open with nothing stored. GUI thread only.

#include <string>

#include "setup/link_dialogs/link_dialog_host.h"

namespace setup {

class TChatFileForm {
 public:
  static constexpr const char* CaptionPrefix = "Modem Settings: ";
  static constexpr int DtrPortIndex = 1;

  explicit TChatFileForm(const TLinkDialogHost& host) : host_(host) {}

  void SetPortIndex(int index) { port_index_ = index; }
  int PortIndex() const { return port_index_; }

  std::string Script;
  std::string FileName;
  bool UseDtr = false;
  bool UseDtrVisible = false;
  std::string Period;
  std::string Caption() const { return CaptionPrefix + FileName; }

  void FormShow();
  // "Open": a file dialog; an existing file's text becomes the script.
  void OpenClick();
  static bool PeriodKeyAllowed(char key);
  // True when the dialog closes.
  bool OkClick();

 private:
  const TLinkDialogHost& host_;
  int port_index_ = 0;
};

}  // namespace setup
