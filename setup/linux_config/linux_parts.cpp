/*
 * Sets up the files of an OpenVPN client and answers for or resets small pieces of IPsec and L2TP
 * state. The VPN constructor adds five files and then lets SetNumber give them the paths that
 * depend on the client's number.
 */
#include "setup/linux_config/linux_parts.h"

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"

namespace setup {

// ------------------------------------------------------------ OpenVPN

TLinuxConf_VPN::TLinuxConf_VPN(int32_t number, TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {
  // The tun0 and client0 paths given here hold only until SetNumber runs at the end of the
  // constructor.
  ClientKeyFile = AddFile("etc\\openvpn\\tun0\\client.key", "");
  ClientKeyFile->SetSecret(true);
  ClientCertFile = AddFile("etc\\openvpn\\tun0\\client.crt", "");
  CACertFile = AddFile("etc\\openvpn\\tun0\\ca.crt", "");
  ConfFile = AddFile("etc\\openvpn\\client0.conf", "VPNCLIENTCONF");
  TLSKeyFile = AddFile("etc\\openvpn\\tun0\\t.key", "");
  TLSKeyFile->SetSecret(true);
  ConfFile->SetMode(FileModeAutomatic);
  for (TLinuxConfFile* file : {ClientKeyFile, ClientCertFile, CACertFile, TLSKeyFile}) file->SetMode(FileModeGenerated);
  SetNumber(number);
}

// The five files must have been added before, since their paths are set through the stored
// pointers. Number 2 moves the configuration to client2.conf and the keys and certificates to the
// folder tun2.
void TLinuxConf_VPN::SetNumber(int32_t number) {
  Number = number;
  const std::string folder = "etc\\openvpn\\tun" + std::to_string(number) + "\\";
  ConfFile->SetPath("etc\\openvpn\\client" + std::to_string(number) + ".conf");
  CACertFile->SetPath(folder + "ca.crt");
  ClientCertFile->SetPath(folder + "client.crt");
  ClientKeyFile->SetPath(folder + "client.key");
  TLSKeyFile->SetPath(folder + "t.key");
}

// -------------------------------------------------------- IPsec, L2TP

bool TLinuxConf_IPsec::AnyTunnelEnabled() const {
  return std::any_of(Tunnels.begin(), Tunnels.end(), [](const TLinuxConf_IPsecTunnel& t) { return t.Enabled; });
}

void TLinuxConf_L2TP::Reset() {
  Port = 1701;
  UseIPsec = false;
  LACs.clear();
  LNS.Enabled = false;
}

}  // namespace setup
