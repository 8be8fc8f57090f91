#pragma once
// The NTP client and server panel's model (embedded in the time settings
// dialog): the server grid (one host per row, the last row empty), the
// client and server boxes, the ntpdate time-out and the local clock's
// stratum.

#include <string>

#include "setup/linux_dialogs/entry_grid.h"

namespace setup {

struct TLinuxConf_NTP;

class TFrame_NTP_Client_Server {
 public:
  static constexpr int MinTimeout = 1;
  static constexpr int MaxTimeout = 9999;
  static constexpr int MinStratum = 0;
  static constexpr int MaxStratum = 100;

  TFrame_NTP_Client_Server();

  void LoadFrom(const TLinuxConf_NTP& ntp);
  void StoreTo(TLinuxConf_NTP& ntp) const;
  // "server 1:", "server 2:" ... on every row.
  static std::string RowCaption(int data_row) { return "server " + std::to_string(data_row + 1) + ":"; }
  void ServerEditDone(int data_row) { Servers.EditDone(data_row, 0); }
  // The grid, the time-out and the stratum are enabled by their boxes.
  bool ClientControlsEnabled() const { return ClientEnabled; }
  bool StratumEnabled() const { return ServerEnabled; }
  // The up-downs keep their ranges.
  void SetTimeout(int value);
  void SetStratum(int value);

  TEntryGrid Servers;
  bool ClientEnabled = false;
  int Timeout = 1;
  bool ServerEnabled = false;
  int Stratum = 10;
};

}  // namespace setup
