#pragma once
// What the Linux settings dialogs need from the configurator main window:
// the configuration being edited and its Linux root, the Conf tab panel's
// commit and refresh, the change mark, the repaint of one port row, and
// the questions the dialogs ask before they drop or leave out something
// the user typed. The main window implements it once and hands it to the
// dialogs' getters; tests use a recording host.
//
// GUI thread only.

#include <string>
#include <string_view>
#include <vector>

namespace setup {

class TGWSetupData;
class TLinuxConf;

class TLinuxDialogHost {
 public:
  virtual ~TLinuxDialogHost() = default;

  // The configuration being edited and its Linux configuration root.
  virtual TGWSetupData& CurrentSetupData() = 0;
  virtual TLinuxConf& CurrentLinuxConf() = 0;
  // The Conf tab panel commits its pending edit and re-parses the files
  // (when a dialog opens), and rebuilds its tree (after a dialog's OK).
  virtual void CommitConfEdits() = 0;
  virtual void RefreshConfTree() = 0;
  // The modified mark, the change count and the " *" of the caption.
  virtual void MarkConfigurationChanged() = 0;
  // The port table repaints the row of the port (row = index + 1).
  virtual void RepaintPortRow(int port_index) = 0;
  // A message with the given buttons; the answer is the index of the
  // button pressed, -1 when the message was closed without one.
  virtual int Ask(std::string_view caption, std::string_view text, const std::vector<std::string>& buttons) = 0;
};

// The answers of the question asked before OK drops an incomplete tab or
// page: index 0 drops it, anything else goes back to the dialog.
inline const std::vector<std::string>& RemoveOrGoBackButtons() {
  static const std::vector<std::string> buttons{"Remove it", "Go back"};
  return buttons;
}
// The answers of the notice of values the generators will leave out.
inline const std::vector<std::string>& OkOrGoBackButtons() {
  static const std::vector<std::string> buttons{"OK", "Go back"};
  return buttons;
}

}  // namespace setup
