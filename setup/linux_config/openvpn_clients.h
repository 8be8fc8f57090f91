#pragma once
// One OpenVPN client of the device (SSL/TLS mode): its configuration file
// client<n>.conf and its four key files under tun<n>, the edit buffer the
// OpenVPN dialog fills, the generation of the five files from the buffer
// and the reading of the buffer back from them. The client's interface on
// the device is tun<n>.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "setup/linux_config/conf_file.h"

namespace setup {

// The edit buffer of one client.
struct TLinuxConf_VPN_Data {
  // "remote <server> <port>".
  std::string RemoteLine;
  std::string CACert;
  std::string ClientCert;
  std::string ClientKey;
  // Empty: no tls-auth.
  std::string TLSKey;
  // "ifconfig <local> <remote>".
  std::string IfconfigLine;
  bool Pull = true;
  int32_t Fragment = 0;
  bool CompLZO = false;
  bool Configured = false;
  bool Complete = true;

  bool IsEnabled() const { return Configured && Complete; }
  // RemoteLine without its first "remote ".
  std::string RemoteArgs() const;
  // IfconfigLine without its first "ifconfig ".
  std::string IfconfigArgs() const;
  void SetConfigured(bool configured) { Configured = configured; }
  void SetComplete(bool complete) { Complete = complete; }
};

class TLinuxConf_VPN : public TLinuxConfGeneralMain {
 public:
  static constexpr int32_t MaxNumber = 1000;

  // The files at the number's paths with the template's values read back.
  TLinuxConf_VPN(int32_t number, TGWSetupCData* setup_data);

  // 0..1000 only: the number and the five paths.
  void SetNumber(int32_t number);
  // SetNumber, the configuration fresh from the template with every tun0
  // renamed, the key files emptied.
  void Renumber(int32_t number);
  std::string InterfaceName() const { return "tun" + std::to_string(Number); }
  bool IsEnabled() const { return Data.IsEnabled(); }
  // The server gives the address: no address of its own to list.
  bool TakesAddressFromServer() const { return PullRoutes; }

  // Buffer to the five files.
  void GenerateFiles();
  // The five files to the buffer.
  void ReadFromFiles();
  // Configuration, CA certificate, client certificate and key have text.
  bool HasAllFiles() const;

  TLinuxConfFile* ClientKeyFile = nullptr;
  TLinuxConfFile* ClientCertFile = nullptr;
  TLinuxConfFile* CACertFile = nullptr;
  TLinuxConfFile* ConfFile = nullptr;
  int32_t Number = 0;
  TLinuxConf_VPN_Data Data;
  // The second word of the ifconfig line of the last generation or read.
  std::string LocalAddress;
  TLinuxConfFile* TLSKeyFile = nullptr;
  // Data.Pull of the last generation or read.
  bool PullRoutes = true;

 private:
  void TakeLocalAddress();
};

}  // namespace setup
