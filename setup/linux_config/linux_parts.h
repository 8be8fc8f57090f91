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
#include "setup/linux_config/network.h"
#include "setup/linux_config/web_server.h"

namespace setup {

class TLinuxConf;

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
  // local=remotes: the local side (an interface or a network) and the
  // comma-separated remote networks.
  TLines Networks;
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

// The web server parts (certificate and key, custom web files) live in
// web_server.h.

}  // namespace setup
