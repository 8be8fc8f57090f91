/*
 * Keeps three lists of name=value lines that describe the device's interfaces, and answers lookups
 * on them. RegisterIpCommand fills them from "ip address add" commands; the lookups by name,
 * address or network then search InterfaceNetworks, while the listings read InterfaceAddresses and
 * ExtraInterfaces. The answers are only as current as the commands registered so far. A lookup by
 * address or network takes the first line that matches, so the order of the lines matters.
 */
#include "setup/linux_config/linux_conf_root.h"

#include <algorithm>

namespace setup {

void TLinuxConfRoot::RegisterIpCommand(std::string_view line) {
  TLines pairs;
  ParseIpCommand(line, pairs);
  if (pairs.empty() || pairs.front() != "address=add") return;
  std::string name = ValueOfName(pairs, "label");
  const std::string dev = ValueOfName(pairs, "dev");
  if (name.empty()) name = dev;
  if (name.empty()) return;
  const std::string local = ValueOfName(pairs, "local");
  const std::string address = local.substr(0, local.find('/'));
  SetNameValue(InterfaceNetworks, name, local);
  SetNameValue(InterfaceAddresses, name, address);
  // The test is on the device, not on the label: the alias eth0:2 of eth0 stays out, while the
  // VLAN device eth0.12 goes in.
  if (dev != "eth0" && dev != "eth1" && dev != "eth2") SetNameValue(ExtraInterfaces, name, address);
}

void TLinuxConfRoot::AddressesFromIpCommands(const TLines& lines, TLines& out) const {
  out.clear();
  for (const std::string& line : lines) {
    TLines pairs;
    ParseIpCommand(line, pairs);
    if (pairs.empty() || pairs.front() != "address=add") continue;
    std::string name = ValueOfName(pairs, "label");
    if (name.empty()) name = ValueOfName(pairs, "dev");
    if (name.empty()) continue;
    out.push_back(name + "=" + ValueOfName(pairs, "local"));
  }
}

std::string TLinuxConfRoot::InterfaceAddress(std::string_view name) const {
  const std::string local = ValueOfName(InterfaceNetworks, name);
  return local.substr(0, local.find('/'));
}

std::string TLinuxConfRoot::InterfaceNetwork(std::string_view name) const {
  std::string local = ValueOfName(InterfaceNetworks, name);
  // A name that is not in the map may itself be an IPv4 text; it is then reduced to its network in
  // the same way.
  if (local.empty()) {
    if (!IsValidIPv4Kind(name, 2 | 4)) return {};
    local = name;
  }
  TIPv4_Network network;
  if (!network.SetText(local)) return {};
  return network.NetworkPrefixText;
}

void TLinuxConfRoot::GetInterfaceNetwork(std::string_view name, TIPv4_Network& network) const {
  const std::string local = ValueOfName(InterfaceNetworks, name);
  network.SetText(local.empty() ? std::string("0.0.0.0/24") : local);
}

std::string TLinuxConfRoot::InterfaceOfAddress(std::string_view address) const {
  const int at = IndexOfNetworkContaining(InterfaceNetworks, address);
  return at < 0 ? std::string() : NameOfLine(InterfaceNetworks[static_cast<size_t>(at)]);
}

std::string TLinuxConfRoot::InterfaceOfNetwork(std::string_view network_text) const {
  for (const std::string& line : InterfaceNetworks) {
    TIPv4_Network network;
    if (!network.SetText(line.substr(line.find('=') + 1))) continue;
    if (network.NetworkPrefixText == network_text) return NameOfLine(line);
  }
  // An unknown network comes back as it was given, so the result need not be an interface name.
  return std::string(network_text);
}

int TLinuxConfRoot::IndexOfNetworkContaining(const TLines& networks, std::string_view address) {
  for (size_t i = 0; i < networks.size(); ++i) {
    const size_t eq = networks[i].find('=');
    if (eq == std::string::npos) continue;
    TIPv4_Network network;
    if (!network.SetText(std::string_view(networks[i]).substr(eq + 1))) continue;
    if (network.ContainsText(address)) return static_cast<int>(i);
  }
  return -1;
}

std::string TLinuxConfRoot::BaseInterfaceName(std::string_view name) {
  if (name.substr(0, 3) != "eth") return std::string(name);
  // The dot is looked for before the colon. "eth1.20" and "eth1:3" both give eth1; "eth.5", which
  // has no number, and "br0.20", which does not begin with eth, come back whole.
  size_t sep = name.find('.');
  if (sep == std::string_view::npos) sep = name.find(':');
  if (sep == std::string_view::npos) return std::string(name);
  const std::string_view number = name.substr(3, sep - 3);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(name);
  return "eth" + std::string(number);
}

void TLinuxConfRoot::ListInterfaces(TLines& list) const {
  list.clear();
  AppendInterfaces(list);
}

void TLinuxConfRoot::AppendInterfaces(TLines& list) const {
  for (const std::string& line : InterfaceAddresses) list.push_back(NameOfLine(line));
}

void TLinuxConfRoot::ListExtraInterfaces(TLines& list) const {
  list.clear();
  AppendExtraInterfaces(list);
}

void TLinuxConfRoot::AppendExtraInterfaces(TLines& list) const {
  for (const std::string& line : ExtraInterfaces) list.push_back(NameOfLine(line));
}

void TLinuxConfRoot::ListExtraAddresses(TLines& list) const {
  // Adds to the list without clearing it first, unlike ListExtraInterfaces.
  for (const std::string& line : ExtraInterfaces) list.push_back(line.substr(line.find('=') + 1));
}

}  // namespace setup
