/*
 * Answers the configuration's questions about eth0, and carries out its changes, on the first
 * entry of the network part's Ethernet list. The writers go through Eth0, which adds an interface
 * when the list is empty; the readers go through Eth0IfAny and give an empty address or prefix 0
 * instead, so reading an address never adds an interface. An address parsed from a command, or an
 * alias, is also registered in the root's interface maps.
 */
#include "setup/linux_config/linux_conf_link.h"

#include <memory>
#include <string>
#include <utility>

#include "setup/linux_config/text_blocks.h"
#include "setup/model/setup_data.h"

namespace setup {

void TLinuxConfRootLink::ListTunnelInterfaces(std::vector<std::string>& names) {
  root_.IPsec->ListTunnelInterfaces(names);
}

TLinuxConf_Network_ethX& TLinuxConfRootLink::Eth0() {
  if (root_.Network->EthList.empty()) root_.Network->AddEthernet();
  return root_.Network->EthList.front();
}

const TLinuxConf_Network_ethX* TLinuxConfRootLink::Eth0IfAny() const {
  return root_.Network->EthList.empty() ? nullptr : &root_.Network->EthList.front();
}

std::string TLinuxConfRootLink::GetEth0Address() const {
  const TLinuxConf_Network_ethX* eth0 = Eth0IfAny();
  return eth0 ? eth0->Address : std::string();
}

void TLinuxConfRootLink::SetEth0Address(std::string_view address) { Eth0().Address = address; }

int TLinuxConfRootLink::GetEth0PrefixLength() const {
  const TLinuxConf_Network_ethX* eth0 = Eth0IfAny();
  return eth0 ? eth0->PrefixLen : 0;
}

void TLinuxConfRootLink::SetEth0PrefixLength(int bits) {
  if (bits < 0 || bits > 32) return;  // no prefix of an IPv4 address
  Eth0().PrefixLen = static_cast<uint8_t>(bits);
}

void TLinuxConfRootLink::ParseEth0AddressCommand(std::string_view line) {
  TLines pairs;
  ParseIpCommand(line, pairs);
  const std::string local = ValueOfName(pairs, "local");
  const size_t slash = local.find('/');
  const std::string address = local.substr(0, slash);
  if (!IsValidIPv4(address)) return;
  int bits = 32;
  if (slash != std::string::npos) {
    const std::string text = local.substr(slash + 1);
    // One or two digits only, so std::stoi has a number to read and cannot overflow.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return;
    bits = std::stoi(text);
    if (bits > 32) return;
  }
  TLinuxConf_Network_ethX& eth0 = Eth0();
  eth0.Address = address;
  eth0.PrefixLen = static_cast<uint8_t>(bits);
  // The interface maps list eth0 with its address, as they list every
  // interface read from the device's ip commands.
  root_.RegisterIpCommand("ip address add dev eth0 local " + address + "/" + std::to_string(bits));
}

void TLinuxConfRootLink::SetEth0Alias(int id, std::string_view address, int prefix_length) {
  // The id is both the key in the list and the label's suffix: setting id 3 twice rewrites the one
  // item labelled eth0:3.
  if (id < 0 || !IsValidIPv4(address) || prefix_length < 0 || prefix_length > 32) return;
  // The alias becomes one more address of eth0 under its label, written
  // to the script and the maps by the next network generation.
  Eth0().AdditionalIPs.SetItem(id, address, static_cast<uint8_t>(prefix_length));
  root_.RegisterIpCommand("ip address add dev eth0 label eth0:" + std::to_string(id) + " local " +
                          std::string(address) + "/" + std::to_string(prefix_length));
}

void TLinuxConfRootLink::ClearNtpSyncServers() {
  root_.NTP.ServerLines.clear();
  root_.NTP.ClientEnabled = 0;
}

void Install_Linux_Conf_Link() {
  // Starts from the parts already installed, so that only MakeLinuxConf is replaced.
  TSetupDataParts parts = InstalledSetupDataParts();
  parts.MakeLinuxConf = [](TGWSetupData& owner) -> std::unique_ptr<TLinuxConfLink> {
    return std::make_unique<TLinuxConfRootLink>(&owner);
  };
  InstallSetupDataParts(std::move(parts));
}

}  // namespace setup
