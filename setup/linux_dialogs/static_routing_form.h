#pragma once
// The "Static Routing" dialog's model: the gateways grid (interface,
// gateways) and the static routes grid (gateway, subnets), at most 32 rows
// each, loaded from the network model read back from the interface
// scripts and stored, with the network files regenerated, on OK.

#include <string>
#include <string_view>

#include "setup/linux_dialogs/entry_grid.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TFrame_StaticRouting {
 public:
  static constexpr int ColName = 0;   // "Interface" / "Gateway"
  static constexpr int ColValue = 1;  // "Gateway" / "Subnet"
  static constexpr int MaxRows = 32;

  // The configuration whose interfaces the checks use; the dialog binds
  // the current one at every opening (the configuration may have been
  // replaced since the last).
  explicit TFrame_StaticRouting(const TLinuxConf& conf);
  void Bind(const TLinuxConf& conf) { conf_ = &conf; }

  void LoadGateways(const TLines& lines) { LoadNameValueRows(Gateways, lines, ColName, ColValue); }
  void LoadRoutes(const TLines& lines) { LoadNameValueRows(Routes, lines, ColName, ColValue); }
  void StoreGateways(TLines& lines) const { lines = StoreNameValueRows(Gateways, ColName, ColValue); }
  void StoreRoutes(TLines& lines) const { lines = StoreNameValueRows(Routes, ColName, ColValue); }

  // Editing rules shared by both grids.
  static void EditDone(TEntryGrid& grid, int data_row, int column) { grid.EditDone(data_row, column); }
  static void ClickDelete(TEntryGrid& grid, int data_row) { grid.ClickDelete(data_row, 3); }

  // The drop-down choices of the first column.
  TLines InterfaceChoices() const;
  void CollectGateways();

  bool GatewayInInterfaceNet(std::string_view address, std::string_view interface) const;
  bool GatewaysValid(std::string_view text, std::string_view interface) const;
  // Cell colours (true: window colour).
  bool GatewayCellValid(int data_row, int column) const;
  bool RouteCellValid(int data_row, int column) const;

  TEntryGrid Gateways;
  TEntryGrid Routes;
  TLines GatewayChoices;

 private:
  const TLinuxConf* conf_;
};

class TForm_StaticRouting {
 public:
  explicit TForm_StaticRouting(TLinuxDialogHost& host);
  void Open();
  // The rows the network generator will leave out, one line each; empty
  // when everything typed will reach the scripts.
  TLines LeftOutRows() const;
  // Stores and regenerates. When rows will be left out the user is told
  // first and may go back (false: nothing stored, the dialog stays).
  bool Ok();

  TFrame_StaticRouting Frame;

 private:
  TLinuxDialogHost& host_;
};

}  // namespace setup
