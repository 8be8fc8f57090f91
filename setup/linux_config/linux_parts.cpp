#include "setup/linux_config/linux_parts.h"

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"

namespace setup {

// ------------------------------------------------------------- network

TLinuxConf_Network1::TLinuxConf_Network1(TLinuxConf& conf) : Conf(conf), InterfaceFiles(&conf.Files) {
  DnsConfFile = conf.Files.AddFile("etc\\dns.conf", "DNSCONF", conf.SetupData);
  HostnameFile = conf.Files.AddFile("etc\\hostname", "HOSTNAME", conf.SetupData);
  ResolvConfFile = conf.Files.AddFile("etc\\resolv.conf", "RESOLVCONF", conf.SetupData);
  ResolvConfFile->AddAltPath("etc\\resolv.conf");
  ResolvConfFile->AddAltPath("etc\\ppp\\resolv.conf");
  HostsFile = conf.Files.AddFile("etc\\hosts", "HOSTS", conf.SetupData);
  Reset();
}

TLinuxConf_Network1::~TLinuxConf_Network1() {
  InterfaceFiles.FreeAll();
  for (TLinuxConfFile* file : {HostsFile, ResolvConfFile, HostnameFile, DnsConfFile}) Conf.Files.FreeFile(file);
}

void TLinuxConf_Network1::Reset() {
  ManagementInterfaces = {"eth0"};
  ManagementAccess.clear();
  StaticRoutes.clear();
  Gateways.clear();
  for (TLinuxConfFile* file : {DnsConfFile, HostnameFile, ResolvConfFile, HostsFile}) file->LoadTemplate();
  InterfaceFiles.FreeAll();
  EthList.clear();
  BrList.clear();
  const int32_t ethernets = Conf.SetupData ? Conf.SetupData->ProductSettings().EthernetCount : 1;
  const int32_t bridges = Conf.SetupData ? Conf.SetupData->ProductSettings().BridgeCount : 0;
  AddEthernet();
  for (int32_t i = 1; i < ethernets; ++i) AddEthernet();
  for (int32_t i = 0; i < bridges; ++i) AddBridge();
  for (TLinuxConfFile* file : InterfaceFiles.Items()) file->LoadTemplate();
}

TLinuxConf_Network_ethX& TLinuxConf_Network1::AddEthernet() {
  const int32_t k = static_cast<int32_t>(EthList.size());
  TLinuxConf_Network_ethX& eth = EthList.emplace_back();
  eth.Enabled = 1;
  eth.Id = k;
  eth.Name = "eth" + std::to_string(k);
  TLinuxConfFile* script =
      k == 0 ? InterfaceFiles.AddFile("etc\\init.d\\S40network", "S40NETWORK", Conf.SetupData)
             : InterfaceFiles.AddFile("etc\\init.d\\network_eth" + std::to_string(k), "NETWORKETHX", Conf.SetupData);
  if (k > 0) script->AddPlaceholder("[XYZ]", std::to_string(k));
  script->SetMode(FileModeGenerated);
  return eth;
}

TLinuxConf_Network_ethX& TLinuxConf_Network1::AddBridge() {
  const int32_t k = static_cast<int32_t>(BrList.size());
  TLinuxConf_Network_ethX& bridge = BrList.emplace_back();
  bridge.Enabled = 1;
  bridge.Id = k;
  bridge.Name = "br" + std::to_string(k);
  bridge.PrefixLen = 24;
  return bridge;
}

// ------------------------------------------------------------ OpenVPN

TLinuxConf_VPN::TLinuxConf_VPN(int32_t number, TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {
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
