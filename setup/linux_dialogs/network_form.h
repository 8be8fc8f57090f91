#pragma once
// The "TCP/IP Settings" dialog's model: the "Global" tab (WAN interface,
// host name, default gateway, DNS with static hosts and name servers,
// firewall mode and options, the two management rows, the DHCP lease
// limit) and one tab per Ethernet interface and per bridge.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_dialogs/edit_mark.h"
#include "setup/linux_dialogs/entry_grid.h"
#include "setup/linux_dialogs/interface_frames.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TLinuxConf_Network1;

enum class TFirewallChoice { Automatic, Manual, Off };

// One bridge tab: the bridge panel and the bridge as an interface.
struct TBridgeTabControlItem {
  TFrame_Bridge Bridge;
  TFrame_InterfaceConfig Interface;
};

class TNetSettingsFrame {
 public:
  static constexpr int MaxShownEntries = 199;
  static constexpr int MaxLease = 32000;
  // Runs the replace dialog; true when it ended with OK.
  using ReplaceRunner = std::function<bool(TForm_ReplaceIF& dialog)>;

  TNetSettingsFrame(TLinuxDialogHost& host);

  void SetNetwork(TLinuxConf_Network1& network);
  void LoadFromModel();
  void StoreToModel();
  void PrepareShow();
  void SetPortMapText(std::string_view text) { PortMap = SplitLines(text); }
  std::string GetPortMapText() const { return JoinLinesCrLf(PortMap); }
  void AddInterfaceTab(TLinuxConf_Network_ethX& interface);
  void AddBridgeTab(TLinuxConf_Network_ethBrX& bridge);
  // Tab i (0: the first interface tab) is shown.
  void TabSheetOnShow(int tab);
  TLines ListAllInterfaceNames() const { return ListInterfaceNames(true); }
  TLines ListValidInterfaceNames() const { return ListInterfaceNames(false); }
  // The network/prefix of the interface's address; empty when no panel
  // knows the name or its address does not read.
  std::string DefaultAccessOf(std::string_view interface) const;
  bool QueryDeleteInterface(std::string_view name);
  const TLines* ProvidePortMap() const { return &PortMap; }
  void UpdateLayout();
  void SetReplaceRunner(ReplaceRunner runner) { replace_runner_ = std::move(runner); }

  // Drop-downs.
  TLines WanChoices() const;
  void DropDownManagement();
  // Management rows (0, 1).
  void ChangeManagementBox(int row, std::string_view text);
  void EditManagementAccess(int row, std::string_view text);
  void ExitManagementAccess(int row);

  void EditHostname(std::string_view text);
  void EditGateway(std::string_view text);
  void EditLease(std::string_view text);
  bool AddressCellValid(const TEntryGrid& grid, int data_row) const;

  // The "Global" tab.
  std::string Wan;
  std::string Hostname;
  TEditMark HostnameMark;
  bool GatewayFromDhcp = false;
  std::string Gateway;
  TEditMark GatewayMark;
  bool GatewayEnabled = true;
  std::string Domain;
  TEntryGrid StaticHosts;   // IP, Name
  TEntryGrid NameServers;   // address
  bool DnsFromDhcp = false;
  TLines HiddenStaticHosts;
  TLines HiddenNameServers;
  TFirewallChoice Firewall = TFirewallChoice::Automatic;
  bool NAT = false;
  bool BlockLocal = false;
  bool Logging = false;
  struct TManagementRow {
    std::string Box;
    TLines Choices;
    bool Enabled = true;
    std::string Access;
    // The edit shows its interface's default (grey, tag 2).
    bool ShowsDefault = false;
    TEditMark Mark;
  };
  TManagementRow Management[2];
  std::string Lease = "1000";
  TEditMark LeaseMark;
  // The tabs after "Global".
  std::vector<std::unique_ptr<TFrame_InterfaceConfig>> Interfaces;
  std::vector<std::unique_ptr<TBridgeTabControlItem>> Bridges;
  std::vector<bool> TabEnabled;
  // The sheets' component names ("TabSheet_n<n>"), tab order.
  TLines SheetNames;
  // Creation counters of the sheets, interface panels and bridge items;
  // they only grow, so names stay unique while the dialog lives.
  int SheetCounter = 0;
  int InterfaceCounter = 0;
  int BridgeCounter = 0;
  TLines PortMap;

 private:
  TLines ListInterfaceNames(bool all) const;
  void FillDefaultAccess(int row);
  void WireInterfacePanel(TFrame_InterfaceConfig& panel);
  TLinuxDialogHost& host_;
  TLinuxConf_Network1* network_ = nullptr;
  ReplaceRunner replace_runner_;
};

class TNetworkSettingsForm {
 public:
  explicit TNetworkSettingsForm(TLinuxDialogHost& host) : Frame(host), host_(host) {}
  void Open();
  // The values the generators will leave out, one line each.
  TLines LeftOutValues() const;
  // False when the user went back to the dialog (nothing stored).
  bool Ok();
  void Cancel();

  TNetSettingsFrame Frame;

 private:
  TLinuxDialogHost& host_;
};

}  // namespace setup
