/*
 * Edits gateways and static routes as two grids of name and value rows, and checks them against
 * the networks of the configuration's interfaces. The form's Open binds the frame to the current
 * configuration, reads the network back and loads both grids. Ok first asks LeftOutRows what the
 * generator would skip, and only then stores the grids and regenerates the files. The cell checks
 * only colour cells; they don't stop Ok.
 */
#include "setup/linux_dialogs/static_routing_form.h"

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

namespace {
TEntryGrid::TRules RoutingRules() {
  TEntryGrid::TRules rules;
  rules.Columns = 2;
  rules.Header = true;
  // A grid of 32 rows takes no further one.
  rules.MaxRowsToGrow = TFrame_StaticRouting::MaxRows - 1;
  rules.MinRowsToShrink = 2;
  return rules;
}
}  // namespace

TFrame_StaticRouting::TFrame_StaticRouting(const TLinuxConf& conf)
    : Gateways(RoutingRules()), Routes(RoutingRules()), conf_(&conf) {}

TLines TFrame_StaticRouting::InterfaceChoices() const {
  TLines names;
  conf_->ListInterfaces(names);
  return names;
}

void TFrame_StaticRouting::CollectGateways() {
  GatewayChoices.clear();
  for (int r = 0; r < Gateways.DataRowCount(); ++r)
    for (const std::string& entry : SplitCommaList(Gateways.Cell(r, ColValue)))
      if (IsValidIPv4(entry) && std::find(GatewayChoices.begin(), GatewayChoices.end(), entry) == GatewayChoices.end())
        GatewayChoices.push_back(entry);
}

bool TFrame_StaticRouting::GatewayInInterfaceNet(std::string_view address, std::string_view interface) const {
  if (!IsValidIPv4(address)) return false;
  const std::string network_text = conf_->InterfaceNetwork(interface);
  // An interface without a network can't contain any gateway, so the answer is false before any
  // parsing.
  if (network_text.empty()) return false;
  TIPv4_Network network;
  if (!network.SetText(network_text)) return false;
  return network.ContainsText(address);
}

bool TFrame_StaticRouting::GatewaysValid(std::string_view text, std::string_view interface) const {
  const TLines entries = SplitCommaList(text);
  // This test is needed because all_of is true for an empty list, which would make a cell without
  // gateways valid.
  if (entries.empty()) return false;
  return std::all_of(entries.begin(), entries.end(),
                     [&](const std::string& e) { return GatewayInInterfaceNet(e, interface); });
}

bool TFrame_StaticRouting::GatewayCellValid(int data_row, int column) const {
  // The last row is the one still to be filled in, so its name may be blank; in the rows above a
  // blank name is marked.
  if (column == ColName) return Gateways.IsLastRow(data_row) || !TrimText(Gateways.Cell(data_row, ColName)).empty();
  return GatewaysValid(Gateways.Cell(data_row, ColValue), Gateways.Cell(data_row, ColName));
}

bool TFrame_StaticRouting::RouteCellValid(int data_row, int column) const {
  if (column == ColName) return Routes.IsLastRow(data_row) || !TrimText(Routes.Cell(data_row, ColName)).empty();
  return IsValidIPv4List(Routes.Cell(data_row, ColValue), IPv4KindNetworkPrefix);
}

TForm_StaticRouting::TForm_StaticRouting(TLinuxDialogHost& host) : Frame(host.CurrentLinuxConf()), host_(host) {}

void TForm_StaticRouting::Open() {
  host_.CommitConfEdits();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // Bind comes before the grids are loaded, so that the checks use the same configuration the rows
  // come from.
  Frame.Bind(conf);
  conf.ReadNetwork();
  Frame.LoadRoutes(conf.Network->StaticRoutes);
  Frame.LoadGateways(conf.Network->Gateways);
}

TLines TForm_StaticRouting::LeftOutRows() const {
  const TLinuxConf& conf = host_.CurrentLinuxConf();
  TLines out;
  TLines routes;
  // Works on a local copy of the grid rows, so asking for the left-out rows changes nothing in the
  // configuration.
  Frame.StoreRoutes(routes);
  for (const std::string& line : routes) {
    const std::string gateway = NameOfLine(line);
    if (!IsValidIPv4(gateway)) {
      out.push_back("Route gateway \"" + gateway + "\" is no IPv4 address");
      continue;
    }
    if (TLinuxConf::IndexOfNetworkContaining(conf.InterfaceNetworks, gateway) < 0) {
      out.push_back("Route gateway " + gateway + " lies in no interface's network");
      continue;
    }
    for (const std::string& network : SplitCommaList(line.substr(line.find('=') + 1)))
      if (!IsValidIPv4Kind(network, IPv4KindNetworkPrefix))
        out.push_back("Subnet \"" + network + "\" of gateway " + gateway + " is no network/prefix");
  }
  return out;
}

bool TForm_StaticRouting::Ok() {
  const TLines left_out = LeftOutRows();
  if (!left_out.empty()) {
    std::string text = "These routes are stored but will not be written into the interface scripts:";
    for (const std::string& line : left_out) text += "\n" + line;
    // Answer 0 goes on; any other returns before the first store, so the configuration is still
    // untouched.
    if (host_.Ask("Static Routing", text, OkOrGoBackButtons()) != 0) return false;
  }
  TLinuxConf& conf = host_.CurrentLinuxConf();
  Frame.StoreRoutes(conf.Network->StaticRoutes);
  Frame.StoreGateways(conf.Network->Gateways);
  conf.GenerateNetworkFiles();
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
  return true;
}

}  // namespace setup
