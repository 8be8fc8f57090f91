#pragma once
// The root of one device's Linux configuration as its parts see it: the
// interface maps, which the network part fills from its ip commands and
// the tunnels and the firewall read, and what one part asks of another
// (the network scripts of IPsec and L2TP, the IPsec files of the L2TP
// part, the L2TP scripts of the firewall's mode). The root (TLinuxConf,
// linux_conf.h) owns the parts and answers for them; a part holds the root
// as this base, so the root and its parts do not include each other.
//
// GUI thread only.

#include <string>
#include <string_view>

#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/text_blocks.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

class TIPsecL2tpBlocks;
class TLinuxConf_Network1;

// A zup.conf.txt flag: a number other than 0, or the word true.
bool ZupFlagValue(std::string_view value);

class TLinuxConfRoot : public TLinuxConfGeneralMain {
 public:
  explicit TLinuxConfRoot(TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {}

  // --- interface maps ---
  void RegisterIpCommand(std::string_view line);
  void AddressesFromIpCommands(const TLines& lines, TLines& out) const;
  std::string InterfaceAddress(std::string_view name) const;
  std::string InterfaceNetwork(std::string_view name) const;
  void GetInterfaceNetwork(std::string_view name, TIPv4_Network& network) const;
  std::string InterfaceOfAddress(std::string_view address) const;
  std::string InterfaceOfNetwork(std::string_view network) const;
  static int IndexOfNetworkContaining(const TLines& networks, std::string_view address);
  static std::string BaseInterfaceName(std::string_view name);
  void ListInterfaces(TLines& list) const;
  void AppendInterfaces(TLines& list) const;
  void ListExtraInterfaces(TLines& list) const;
  void AppendExtraInterfaces(TLines& list) const;
  void ListExtraAddresses(TLines& list) const;

  TLines InterfaceAddresses;
  TLines ExtraInterfaces;
  TLines InterfaceNetworks;

  // --- what a part asks of the others ---
  // The network part, which the root makes first: the WAN interface of
  // the IPsec scripts, the management interfaces and firewall logging of
  // the L2TP users' rules.
  virtual const TLinuxConf_Network1& NetworkPart() const = 0;
  // The L2TP part's share of the IPsec files; null without an L2TP part.
  virtual const TIPsecL2tpBlocks* L2tpBlocks() const = 0;
  // For the network scripts: whether an IPsec tunnel is enabled, and the
  // routes for self on an interface.
  virtual bool IpsecTunnelEnabled() const = 0;
  virtual void AddIpsecSelfRoutes(std::string_view interface, TLines& list) const = 0;
  // For the network scripts: whether the L2TP part runs over IPsec.
  virtual bool L2tpUsesIpsec() const = 0;
  // For the hosts file: whether the NTP server runs.
  virtual bool NtpServerEnabled() const = 0;
  // The lines of zup.conf.txt, which carry IPsec's route flags.
  virtual const TLines& ZupConfLines() const = 0;
  // Whether the firewall script is generated (automatic mode): only then
  // do the L2TP users' up scripts carry firewall rules.
  virtual bool FirewallIsAutomatic() const = 0;
};

}  // namespace setup
