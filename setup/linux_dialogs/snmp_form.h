#pragma once
// The SNMP dialog's model: the enable box, the agent interface, the
// manager networks, location, contact, community and the trap sink grid
// (at most five sinks), loaded from the SNMP files when the dialog opens
// and stored, with the SNMP files and the firewall regenerated, on OK.

#include <string>
#include <vector>

#include "setup/linux_dialogs/entry_grid.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TFormSNMP {
 public:
  // Trap sink grid columns (after "Nr." and the delete column).
  static constexpr int ColIP = 0;
  static constexpr int ColCommunity = 1;
  // Above this many sinks the grid shows only its empty row.
  static constexpr int MaxShownSinks = 199;

  explicit TFormSNMP(TLinuxDialogHost& host);

  // Opening (steps 1 and 2 of the dialog flow).
  void Open();
  // The combo box's choices: "any" first, then the configuration's
  // interfaces.
  void RefreshInterfaces();
  // The manager edit's mark.
  bool ManagerIPsValid() const;
  // Cell colours: only while enabled.
  bool TrapSinkCellValid(int data_row, int column) const;
  // The trap sink grid's end of edit and "X".
  void TrapSinkEditDone(int data_row, int column) { TrapSinks.EditDone(data_row, column); }
  void TrapSinkDelete(int data_row) { TrapSinks.ClickDelete(data_row); }
  // Stores, regenerates, refreshes and marks changed.
  void Ok();

  // Control values.
  bool Enable = false;
  std::string Interface = "eth0";
  std::vector<std::string> InterfaceChoices{"any", "eth0"};
  std::string ManagerIPs;
  std::string SystemLocation;
  std::string SystemContact;
  std::string Community;
  TEntryGrid TrapSinks;
  // Sinks the grid does not show (more than it can): stored back after the
  // shown ones instead of being lost.
  TLines HiddenTrapSinks;

 private:
  TLinuxDialogHost& host_;
};

}  // namespace setup
