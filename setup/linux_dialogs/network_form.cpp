/*
 * Carries the TCP/IP settings from the Linux configuration into an editable frame and back, then
 * regenerates the network, firewall and L2TP files. The form's Open reads the network, hands the
 * port map to the frame and binds the network to it, which builds one tab per interface and per
 * bridge. Edits change only the frame, its panels and its copy of the port map until Ok stores
 * them. Ok first asks about values the device files will not take, and after generating the files
 * it copies the interface names to the ports and the main address to the general settings. Tabs
 * are numbered with the interfaces first and the bridges after them, and the per-tab lists rely on
 * that order.
 */
#include "setup/linux_dialogs/network_form.h"

#include <algorithm>

#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/model/general_conf.h"
#include "setup/model/int_text.h"
#include "setup/model/integer_range.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {
// What a management access entry may be: a plain address, an address with prefix or a network
// prefix.
constexpr int AllKinds = IPv4KindAddress | IPv4KindAddressPrefix | IPv4KindNetworkPrefix;

TEntryGrid::TRules DnsRules(int columns, bool header) {
  TEntryGrid::TRules rules;
  rules.Columns = columns;
  rules.Header = header;
  rules.MinRowsToShrink = 2;
  rules.RemoveWhenEditedCellEmpty = true;
  return rules;
}

// Splits at spaces and tabs; a run of them counts as one separator, so no empty words come out.
TLines BlankWords(std::string_view line) {
  TLines words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before it is used again.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void Remove(TLines& list, std::string_view name) {
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
}
}  // namespace

TNetSettingsFrame::TNetSettingsFrame(TLinuxDialogHost& host)
    : StaticHosts(DnsRules(2, true)), NameServers(DnsRules(1, false)), host_(host) {}

// Keeps a pointer, not a copy: the network must stay alive until StoreToModel has written back to
// it.
void TNetSettingsFrame::SetNetwork(TLinuxConf_Network1& network) {
  network_ = &network;
  LoadFromModel();
}

// The callbacks capture this frame, so it must stay at the same address while its panels live.
void TNetSettingsFrame::WireInterfacePanel(TFrame_InterfaceConfig& panel) {
  panel.SetPortMapProvider([this] { return ProvidePortMap(); });
  panel.SetOnDeleteQuery([this](TFrame_InterfaceConfig&, std::string_view name) { return QueryDeleteInterface(name); });
  panel.RefreshAll();
}

// Interfaces, SheetNames and TabEnabled grow together. Interface tabs have to be added before any
// bridge tab, because TabSheetOnShow takes the low tab numbers for interfaces. The counters are
// not reset on a reload, so the numbering goes on.
void TNetSettingsFrame::AddInterfaceTab(TLinuxConf_Network_ethX& interface) {
  SheetNames.push_back("TabSheet_n" + std::to_string(++SheetCounter));
  auto panel = std::make_unique<TFrame_InterfaceConfig>();
  panel->PanelName = "Frame_InterfaceConfig" + std::to_string(++InterfaceCounter);
  panel->LoadFromModel(interface);
  WireInterfacePanel(*panel);
  Interfaces.push_back(std::move(panel));
  TabEnabled.push_back(true);
}

// A bridge tab holds two panels bound to the same bridge record: one for its members, one for its
// interface settings. Both names carry the same number.
void TNetSettingsFrame::AddBridgeTab(TLinuxConf_Network_ethBrX& bridge) {
  SheetNames.push_back("TabSheet_n" + std::to_string(++SheetCounter));
  auto item = std::make_unique<TBridgeTabControlItem>();
  const std::string number = std::to_string(++BridgeCounter);
  item->Bridge.PanelName = "Frame_Bridge" + number;
  item->Interface.PanelName = "Frame_BInterfaceConfig" + number;
  item->Bridge.LoadFromModel(bridge);
  item->Interface.LoadFromModel(bridge);
  WireInterfacePanel(item->Interface);
  Bridges.push_back(std::move(item));
  TabEnabled.push_back(true);
}

void TNetSettingsFrame::LoadFromModel() {
  if (network_ == nullptr) return;
  const TLinuxConf_Network1& net = *network_;
  Wan = net.WanInterface;
  EditHostname(net.Hostname);
  Gateway = net.DefaultGateway;
  GatewayFromDhcp = Gateway.empty() || Gateway == "0.0.0.0";
  Domain = net.Domain;
  Lease = TryStrToInt(net.DhcpLeaseMax) ? net.DhcpLeaseMax : std::string("1000");
  LeaseMark.Mark(true);
  Interfaces.clear();
  Bridges.clear();
  TabEnabled.clear();
  SheetNames.clear();
  for (TLinuxConf_Network_ethX& eth : network_->EthList) AddInterfaceTab(eth);
  for (TLinuxConf_Network_ethBrX& bridge : network_->BrList) AddBridgeTab(bridge);
  // Entries the grids cannot show are kept and stored back after the
  // shown ones, so nothing read from the device is lost on OK.
  StaticHosts.Clear();
  HiddenStaticHosts.clear();
  for (size_t i = 0; i < net.StaticHosts.size(); ++i) {
    const TLines words = BlankWords(net.StaticHosts[i]);
    if (i >= MaxShownEntries) {
      HiddenStaticHosts.push_back(net.StaticHosts[i]);
    } else if (words.size() == 2) {
      StaticHosts.AppendEntry({words[0], words[1]});
    } else {
      StaticHosts.AppendEntry({});
      HiddenStaticHosts.push_back(net.StaticHosts[i]);
    }
  }
  NameServers.Clear();
  HiddenNameServers.clear();
  // An empty server list is how the model says that DHCP supplies the servers.
  DnsFromDhcp = net.NameServers.empty();
  for (size_t i = 0; i < net.NameServers.size(); ++i) {
    if (i >= MaxShownEntries)
      HiddenNameServers.push_back(net.NameServers[i]);
    else
      NameServers.AppendEntry({net.NameServers[i]});
  }
  UpdateLayout();
  for (int row = 0; row < 2; ++row) {
    TManagementRow& m = Management[row];
    m.Box = static_cast<int>(net.ManagementInterfaces.size()) > row ? net.ManagementInterfaces[static_cast<size_t>(row)]
                                                                       : std::string();
  }
  // Needs both boxes filled, since each row's choices leave out the other row's interface.
  DropDownManagement();
  for (int row = 0; row < 2; ++row) {
    TManagementRow& m = Management[row];
    m.Access = static_cast<int>(net.ManagementInterfaces.size()) > row ? ValueOfName(net.ManagementAccess, m.Box)
                                                                         : std::string();
    // An empty saved access is replaced by the interface's default. A saved text goes through the
    // edit path, which checks it and notes whether it equals the default.
    if (m.Access.empty())
      FillDefaultAccess(row);
    else
      EditManagementAccess(row, m.Access);
  }
  BlockLocal = net.BlockLocal != 0;
  Logging = net.FirewallLogging != 0;
}

void TNetSettingsFrame::StoreToModel() {
  if (network_ == nullptr) return;
  TLinuxConf_Network1& net = *network_;
  net.WanInterface = Wan;
  net.Hostname = Hostname;
  net.DefaultGateway = GatewayFromDhcp ? std::string() : Gateway;
  net.Domain = Domain;
  net.StaticHosts.clear();
  // The grid's last row is never stored: with three data rows, only rows 0 and 1 are looked at.
  for (int r = 0; r + 1 < StaticHosts.DataRowCount(); ++r) {
    if (StaticHosts.RowEmpty(r, {})) continue;  // an entry kept apart, or nothing typed
    net.StaticHosts.push_back(StaticHosts.Cell(r, 0) + " " + StaticHosts.Cell(r, 1));
  }
  net.StaticHosts.insert(net.StaticHosts.end(), HiddenStaticHosts.begin(), HiddenStaticHosts.end());
  net.NameServers.clear();
  // With DHCP chosen the list stays empty, and the hidden servers are dropped too.
  if (!DnsFromDhcp) {
    for (int r = 0; r + 1 < NameServers.DataRowCount(); ++r) net.NameServers.push_back(NameServers.Cell(r, 0));
    net.NameServers.insert(net.NameServers.end(), HiddenNameServers.begin(), HiddenNameServers.end());
  }
  const auto lease = TryStrToInt(Lease);
  // "abc" and "-5" both become "1000"; 0 is accepted.
  net.DhcpLeaseMax = lease && *lease >= 0 ? Lease : std::string("1000");
  for (auto& panel : Interfaces) panel->StoreToModel();
  // Both panels write to the same bridge record, so the bridge panel has the last word on a field
  // they share.
  for (auto& item : Bridges) {
    item->Interface.StoreToModel();
    item->Bridge.StoreToModel();
  }
  net.ManagementInterfaces = {Management[0].Box};
  // The second row counts only while enabled, which it is not when the first row says "any".
  const bool second = !Management[1].Box.empty() && Management[1].Enabled;
  if (second) net.ManagementInterfaces.push_back(Management[1].Box);
  // Starting from an empty list leaves no access entry behind for an interface no longer chosen.
  net.ManagementAccess.clear();
  SetNameValue(net.ManagementAccess, Management[0].Box, Management[0].Access);
  if (second) SetNameValue(net.ManagementAccess, Management[1].Box, Management[1].Access);
  net.BlockLocal = BlockLocal ? 1 : 0;
  net.FirewallLogging = Logging ? 1 : 0;
}

void TNetSettingsFrame::PrepareShow() {
  StaticHosts.Clear();
  NameServers.Clear();
  UpdateLayout();
}

void TNetSettingsFrame::UpdateLayout() {
  GatewayEnabled = !GatewayFromDhcp;
  GatewayMark.Mark(!Gateway.empty());
}

// With two interfaces and one bridge, tabs 0 and 1 are the interfaces and tab 2 is the bridge's
// interface panel; other numbers are ignored. Membership is worked out again on each show, because
// the bridge tabs may have changed since.
void TNetSettingsFrame::TabSheetOnShow(int tab) {
  TFrame_InterfaceConfig* panel = nullptr;
  if (tab >= 0 && tab < static_cast<int>(Interfaces.size()))
    panel = Interfaces[static_cast<size_t>(tab)].get();
  else if (const int b = tab - static_cast<int>(Interfaces.size()); b >= 0 && b < static_cast<int>(Bridges.size()))
    panel = &Bridges[static_cast<size_t>(b)]->Interface;
  if (panel == nullptr) return;
  std::string bridge_name;
  for (auto& item : Bridges)
    if (item->Bridge.IsActive() && item->Bridge.SyncMembers().HasMember(panel->Name)) bridge_name = item->Interface.Name;
  // An interface that belongs to an active bridge has its tab disabled.
  TabEnabled[static_cast<size_t>(tab)] = bridge_name.empty();
  panel->SetBridged(bridge_name);
  panel->RefreshPortCaptions();
  // Addresses may have been edited on a tab, so rows still showing a default compute it again.
  for (int row = 0; row < 2; ++row)
    if (Management[row].ShowsDefault) FillDefaultAccess(row);
}

// Interface and bridge names come from the panels, unsaved edits included, while VPN and L2TP
// names come from the configuration. "any" is put first, so the list is never empty.
TLines TNetSettingsFrame::ListInterfaceNames(bool all) const {
  const TLinuxConf& conf = host_.CurrentLinuxConf();
  TLines names{"any"};
  if (host_.CurrentSetupData().General->HasGprsModem != 0) names.push_back("ppp0");
  const auto add_panel = [&](const TFrame_InterfaceConfig& panel) {
    for (const std::string& n : all ? panel.ListAllNames() : panel.ListValidNames()) names.push_back(n);
  };
  for (const auto& panel : Interfaces) add_panel(*panel);
  for (const auto& item : Bridges) add_panel(item->Interface);
  for (const auto& vpn : conf.VPNs)
    if (vpn->IsEnabled()) names.push_back(vpn->InterfaceName());
  // A concentrator with unit 2 is listed as "ppp2".
  for (int i = 0; i < conf.L2TP->LACs.Count(); ++i) names.push_back("ppp" + std::to_string(conf.L2TP->LACs.GetLAC(i)->Unit));
  if (conf.L2TP->LNS->Enabled)
    for (const std::string& line : conf.L2TP->LNS->Users) {
      TLinuxConf_L2TP_LNS_User user;
      // Only users with a name and an address of their own are listed; an empty address or "*"
      // leaves the user out.
      if (user.ParseLine(line) && !user.Address.empty() && user.Address != "*" && !user.Name.empty())
        names.push_back(user.InterfaceName());
    }
  return names;
}

// Takes the first address a panel reports for the name, interfaces before bridges, and returns its
// network as prefix text.
std::string TNetSettingsFrame::DefaultAccessOf(std::string_view interface) const {
  std::string address;
  for (const auto& panel : Interfaces)
    if (address.empty()) address = panel->AddressOfName(interface);
  for (const auto& item : Bridges)
    if (address.empty()) address = item->Interface.AddressOfName(interface);
  // A malformed or empty address gives no default rather than an error.
  TIPv4_Network network;
  if (address.empty() || !network.SetText(address) || network.Address == 0) return {};
  return network.NetworkPrefixText;
}

// True lets the panel delete the interface. If ports are still mapped to it, the user must first
// pick a replacement; a cancelled dialog, or no runner to show it, keeps the interface. The
// replacement works on the frame's map, and the ports themselves change only in the form's Ok.
bool TNetSettingsFrame::QueryDeleteInterface(std::string_view name) {
  if (ValueOfName(PortMap, name).empty()) return true;
  TForm_ReplaceIF dialog;
  dialog.SetInterfaceList(ListAllInterfaceNames());
  dialog.SetPortMap(&PortMap);
  dialog.SetInterface(name);
  dialog.Show();
  if (!replace_runner_ || !replace_runner_(dialog)) return false;
  dialog.Ok();
  return true;
}

TLines TNetSettingsFrame::WanChoices() const {
  TLines names{"-"};
  for (const auto& panel : Interfaces) names.push_back(panel->Name);
  for (const auto& item : Bridges) names.push_back(item->Interface.Name);
  const uint8_t model = host_.CurrentSetupData().GetModelType();
  // The choice depends on the model type here, not on the modem flag that ListInterfaceNames uses.
  if (model == 5 || model == 6) names.push_back("ppp0");
  return names;
}

void TNetSettingsFrame::DropDownManagement() {
  Management[1].Enabled = Management[0].Box != "any";
  const TLines valid = ListValidInterfaceNames();
  Management[0].Choices = valid;
  Remove(Management[0].Choices, Management[1].Box);
  // The second row leaves out the first entry of the list; begin() + 1 needs a list that is not
  // empty.
  Management[1].Choices.assign(valid.begin() + 1, valid.end());
  Remove(Management[1].Choices, Management[0].Box);
}

void TNetSettingsFrame::FillDefaultAccess(int row) {
  TManagementRow& m = Management[row];
  m.Access = DefaultAccessOf(m.Box);
  // While this is set, the access text follows the chosen interface and its address.
  m.ShowsDefault = true;
  m.Mark.Mark(IsValidIPv4List(m.Access, AllKinds));
}

void TNetSettingsFrame::ChangeManagementBox(int row, std::string_view text) {
  Management[row].Box = text;
  Management[1].Enabled = Management[0].Box != "any";
  // Access text the user typed himself survives a change of interface.
  if (Management[row].ShowsDefault) FillDefaultAccess(row);
}

void TNetSettingsFrame::EditManagementAccess(int row, std::string_view text) {
  TManagementRow& m = Management[row];
  m.Access = text;
  m.Mark.Mark(IsValidIPv4List(text, AllKinds));
  // Typing exactly the default text makes the row follow the interface again.
  m.ShowsDefault = m.Access == DefaultAccessOf(m.Box);
}

void TNetSettingsFrame::ExitManagementAccess(int row) {
  if (Management[row].Access.empty()) FillDefaultAccess(row);
}

void TNetSettingsFrame::EditHostname(std::string_view text) {
  Hostname = text;
  HostnameMark.Mark(IsValidHostName(text));
}

void TNetSettingsFrame::EditGateway(std::string_view text) {
  Gateway = text;
  // Checks only for an empty box; whether the text is an address is checked by LeftOutValues on
  // OK.
  GatewayMark.Mark(!Gateway.empty());
}

void TNetSettingsFrame::EditLease(std::string_view text) {
  Lease = text;
  const auto v = TryStrToInt(text);
  LeaseMark.Mark(v && *v >= 0);
  UpdateLayout();
}

bool TNetSettingsFrame::AddressCellValid(const TEntryGrid& grid, int data_row) const {
  // The last row is not stored, so it is not marked as wrong either.
  if (grid.IsLastRow(data_row)) return true;
  return IsValidIPv4(grid.Cell(data_row, 0));
}

// --- dialog ---

void TNetworkSettingsForm::Open() {
  host_.CommitConfEdits();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // Comes after the commit, so that pending edits of the Conf tab are included.
  conf.ReadNetwork();
  TGWSetupData& data = host_.CurrentSetupData();
  // The map has to be there before SetNetwork, which builds the panels that ask for it.
  Frame.SetPortMapText(data.GetPortInterfaceMap());
  const TGeneralConf& general = *data.General;
  // For these setup versions the general settings hold the main address, so they replace the first
  // interface's address and prefix and the gateway. Blanks inside the addresses are removed.
  if (general.SetupVer <= 3 && !conf.Network->EthList.empty()) {
    TLinuxConf_Network_ethX& eth0 = conf.Network->EthList.front();
    eth0.Address = ReplaceAll(general.InterfaceIp, " ", "");
    conf.Network->DefaultGateway = ReplaceAll(general.GatewayIp, " ", "");
    eth0.PrefixLen = general.NetMaskBitCount;
  }
  // Clears the grids, so it must run before SetNetwork fills them.
  Frame.PrepareShow();
  Frame.NAT = conf.NAT;
  const uint8_t mode = conf.FirewallFile->Mode;
  Frame.Firewall = mode == FileModeAutomatic ? TFirewallChoice::Automatic
                   : mode == FileModeOff     ? TFirewallChoice::Off
                                             : TFirewallChoice::Manual;
  Frame.SetNetwork(*conf.Network);
}

// Reads the frame, not the model, so it can run before anything is stored. Empty values are not
// reported, and neither are fields switched off by DHCP or a disabled row.
TLines TNetworkSettingsForm::LeftOutValues() const {
  const TNetSettingsFrame& f = Frame;
  TLines out;
  const auto add = [&out](std::string_view what, std::string_view value) {
    out.push_back(std::string(what) + ": \"" + std::string(value) + "\"");
  };
  if (!f.Wan.empty() && f.Wan != "-" && !IsValidInterfaceName(f.Wan)) add("WAN interface", f.Wan);
  if (!f.Hostname.empty() && !IsValidHostLabel(f.Hostname)) add("Hostname", f.Hostname);
  if (!f.GatewayFromDhcp && !f.Gateway.empty() && !IsValidIPv4(f.Gateway)) add("Default gateway", f.Gateway);
  if (!f.Domain.empty() && (!IsValidHostName(f.Domain) || f.Domain.find(' ') != std::string::npos))
    add("Domain", f.Domain);
  for (int r = 0; r + 1 < f.StaticHosts.DataRowCount(); ++r) {
    if (f.StaticHosts.RowEmpty(r, {})) continue;
    const std::string& ip = f.StaticHosts.Cell(r, 0);
    const std::string& name = f.StaticHosts.Cell(r, 1);
    if (!IsValidIPv4(ip) || !IsValidHostName(name)) add("Static host", ip + " " + name);
  }
  if (!f.DnsFromDhcp)
    for (int r = 0; r + 1 < f.NameServers.DataRowCount(); ++r) {
      const std::string& server = f.NameServers.Cell(r, 0);
      if (!server.empty() && !IsValidIPv4(server)) add("Name server", server);
    }
  for (int row = 0; row < 2; ++row) {
    const TNetSettingsFrame::TManagementRow& m = f.Management[row];
    if (m.Box.empty() || (row == 1 && !m.Enabled)) continue;
    // A name that starts with "pppX" passes without the interface name check.
    if (m.Box != "any" && m.Box.rfind("pppX", 0) != 0 && !IsValidInterfaceName(m.Box))
      add("Management interface", m.Box);
    for (const std::string& entry : SplitCommaList(m.Access))
      if (!IsValidIPv4Kind(entry, AllKinds)) add("Management access entry", entry);
  }
  return out;
}

bool TNetworkSettingsForm::Ok() {
  const TLines left_out = LeftOutValues();
  if (!left_out.empty()) {
    std::string text = "These values are stored but will be left out of the device files:";
    for (const std::string& line : left_out) text += "\n" + line;
    // Closing the message gives -1, which counts as going back; nothing has been stored yet.
    if (host_.Ask("TCP/IP Settings", text, OkOrGoBackButtons()) != 0) return false;
  }
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // The generators below work from the model, so the frame is stored first.
  Frame.StoreToModel();
  conf.NAT = Frame.NAT;
  conf.FirewallFile->SetMode(FileModeManual);
  if (Frame.Firewall == TFirewallChoice::Automatic)
    conf.FirewallFile->SetMode(FileModeAutomatic);
  else if (Frame.Firewall == TFirewallChoice::Off)
    conf.FirewallFile->SetMode(FileModeOff);
  conf.GenerateNetworkFiles();
  conf.GenerateFirewall();
  conf.L2TP->GenerateFiles();
  host_.RefreshConfTree();
  TGWSetupData& data = host_.CurrentSetupData();
  // Each line reads name=ports. Ports count from 1 and the table from 0, so port 1 is index 0;
  // numbers outside the table are skipped. A port named in no line keeps its former interface
  // name.
  for (const std::string& line : Frame.PortMap) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const TIntegerRange ports(line.substr(eq + 1));
    for (int64_t i = 0; i < ports.Count(); ++i) {
      const int64_t p = ports.ValueAt(i);
      if (p - 1 >= 0 && p - 1 < data.PortCount()) data.GetPort(static_cast<int>(p - 1))->InterfaceName = line.substr(0, eq);
    }
  }
  TGeneralConf& general = *data.General;
  if (!conf.Network->EthList.empty()) general.InterfaceIp = conf.Network->EthList.front().Address;
  general.SetGatewayIp(conf.Network->DefaultGateway);
  // Without an interface, or with a mask that is not a number, 24 bits are stored.
  general.NetMaskBitCount =
      static_cast<uint8_t>(Frame.Interfaces.empty() ? 24 : StrToIntDef(Frame.Interfaces.front()->Mask, 24));
  host_.MarkConfigurationChanged();
  return true;
}

// The frame's edits were never stored, but Open may have put the general settings' address into
// the network, so the network is read again.
void TNetworkSettingsForm::Cancel() { host_.CurrentLinuxConf().ReadNetwork(); }

}  // namespace setup
