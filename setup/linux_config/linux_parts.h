#pragma once
// The parts of the Linux configuration whose generators and readers belong
// to the network, web server, OpenVPN, L2TP and IPsec pieces. Here they
// carry their data, defaults, files and reset, so the root can reset,
// parse, keep zup.conf.txt and list interfaces; their pieces add the rest.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "setup/linux_config/conf_file.h"

namespace setup {

class TLinuxConf;

// One interface (Ethernet or bridge) with its own address.
struct TLinuxConf_Network_ethX {
  int32_t Id = 0;
  std::string Name = "eth0";
  std::string Address;
  uint8_t PrefixLen = 0;
  uint8_t Enabled = 0;
  TLines DhcpRanges;
  TLines Members;  // bridges only
};

class TLinuxConf_Network1 {
 public:
  explicit TLinuxConf_Network1(TLinuxConf& conf);
  ~TLinuxConf_Network1();
  TLinuxConf_Network1(const TLinuxConf_Network1&) = delete;
  TLinuxConf_Network1& operator=(const TLinuxConf_Network1&) = delete;

  // Management eth0 only, no access, routes or gateways; the four files
  // from their templates; the interfaces and their scripts made again for
  // the product's Ethernet and bridge counts.
  void Reset();
  TLinuxConf_Network_ethX& AddEthernet();
  TLinuxConf_Network_ethX& AddBridge();
  bool HasWanInterface() const { return !WanInterface.empty() && WanInterface != "-"; }

  TLinuxConf& Conf;
  std::vector<TLinuxConf_Network_ethX> EthList;
  std::vector<TLinuxConf_Network_ethX> BrList;
  TLines NameServers;
  TLines StaticHosts;
  TLines ManagementInterfaces;
  TLines ManagementAccess;  // interface=sources
  TLines Gateways;
  TLines StaticRoutes;
  std::string WanInterface;
  std::string Hostname;
  std::string Domain;
  std::string DefaultGateway;
  uint8_t BlockLocal = 0;
  uint8_t FirewallLogging = 0;
  std::string DhcpLeaseMax;
  // Script k belongs to Ethernet interface k; mirrored into the root's list.
  TLinuxConfFileList InterfaceFiles;
  TLinuxConfFile* DnsConfFile = nullptr;
  TLinuxConfFile* HostnameFile = nullptr;
  TLinuxConfFile* ResolvConfFile = nullptr;
  TLinuxConfFile* HostsFile = nullptr;
};

// The edit buffer of one OpenVPN client.
struct TLinuxConf_VPN_Data {
  std::string RemoteLine;
  std::string CACert;
  std::string ClientCert;
  std::string ClientKey;
  std::string TLSKey;
  std::string IfconfigLine;
  bool Pull = true;
  int32_t Fragment = 0;
  bool CompLZO = false;
  bool Configured = false;
  bool Complete = true;
  bool IsEnabled() const { return Configured && Complete; }
};

class TLinuxConf_VPN : public TLinuxConfGeneralMain {
 public:
  TLinuxConf_VPN(int32_t number, TGWSetupCData* setup_data);
  // The five files move to the number's paths.
  void SetNumber(int32_t number);
  std::string InterfaceName() const { return "tun" + std::to_string(Number); }
  bool IsEnabled() const { return Data.IsEnabled(); }
  // No address from the server: the client's address is its own.
  bool TakesAddressFromServer() const { return Data.Pull && LocalAddress.empty(); }

  TLinuxConfFile* ClientKeyFile = nullptr;
  TLinuxConfFile* ClientCertFile = nullptr;
  TLinuxConfFile* CACertFile = nullptr;
  TLinuxConfFile* ConfFile = nullptr;
  int32_t Number = 0;
  TLinuxConf_VPN_Data Data;
  std::string LocalAddress;
  TLinuxConfFile* TLSKeyFile = nullptr;
  bool PullRoutes = true;
};

struct TLinuxConf_IPsecTunnel {
  bool Enabled = false;
  bool AddRoutesForSelf = false;
};

class TLinuxConf_IPsec {
 public:
  TLinuxConf_IPsec(TGWSetupCData* setup_data, TLinuxConf& root) : SetupData(setup_data), Root(root) {}
  void Reset() { Tunnels.clear(); }
  bool AnyTunnelEnabled() const;

  TGWSetupCData* SetupData;
  TLinuxConf& Root;
  std::vector<TLinuxConf_IPsecTunnel> Tunnels;
};

struct TLinuxConf_L2TP_LAC {
  int32_t Unit = 1;
};

struct TLinuxConf_L2TP_LNS {
  bool Enabled = false;
  // "name * \"secret\" address" each.
  TLines Users;
};

class TLinuxConf_L2TP {
 public:
  TLinuxConf_L2TP(TGWSetupCData* setup_data, TLinuxConf& root, TLinuxConf_IPsec& ipsec)
      : SetupData(setup_data), Root(root), IPsec(ipsec) {}
  void Reset();

  TGWSetupCData* SetupData;
  TLinuxConf& Root;
  TLinuxConf_IPsec& IPsec;
  int32_t Port = 1701;
  bool UseIPsec = false;
  std::vector<TLinuxConf_L2TP_LAC> LACs;
  TLinuxConf_L2TP_LNS LNS;
};

// A web server certificate or file set, one per server port.
struct TLinuxConf_WebServerSSL {
  int32_t Port = 80;
};
struct TLinuxConf_WebServerFiles {
  int32_t Port = 80;
};

}  // namespace setup
