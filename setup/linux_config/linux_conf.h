#pragma once
// The root of one device's Linux configuration: the fixed device files,
// the parts that model groups of settings (network, SNMP, NTP, modems,
// OpenVPN, L2TP, IPsec, web server), the interface maps the dialogs and the
// firewall use, and the operations that reset everything to the family's
// defaults, read the model back from the file texts and regenerate them.
// zup.conf.txt and zup.info.txt carry the configurator's own device
// settings.
//
// The configuration object (TGWSetupData) owns one root, made on first use
// and reset at once. It reaches the root through TGWSetupCData (model type,
// product code) only. The parts see the root as TLinuxConfRoot
// (linux_conf_root.h), whose questions it answers from its parts. GUI
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/firewall_rules.h"
#include "setup/linux_config/linux_conf_root.h"
#include "setup/linux_config/linux_parts.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_base_data.h"

namespace setup {

class TLinuxConf;

// The settings of one SIM card as the chat scripts carry them.
struct TLinuxConf_ChatFile {
  std::string APN;
  std::string PIN;  // empty: none
  uint8_t Network = 25;  // at+ws46=: 12 GSM, 22 UMTS, 25 both
  bool QoS = false;
};

// The value checks of what reaches sim<n>.conf (sourced by the device's
// shell) and the chat scripts: empty answers accepted.
bool IsValidApn(std::string_view apn);
bool IsValidPin(std::string_view pin);

class TLinuxConf_SNMP {
 public:
  explicit TLinuxConf_SNMP(TLinuxConf& owner);
  ~TLinuxConf_SNMP();
  TLinuxConf_SNMP(const TLinuxConf_SNMP&) = delete;
  TLinuxConf_SNMP& operator=(const TLinuxConf_SNMP&) = delete;

  // Disabled, no agent interface, no manager networks.
  void Clear();
  std::string GetManagerNetblocks() const;
  void SetManagerNetblocks(std::string_view text);
  void ReadFromFiles();
  void GenerateFiles();

  TLinuxConf& Owner;
  bool Enabled = false;
  std::string AgentInterface;
  TLines ManagerNetblocks;
  TLines TrapSinks;  // "\"address\" \"community\""
  std::string SysLocation;
  std::string SysContact;
  std::string Community;
  TLinuxConfFile* SnmpdConfFile = nullptr;
  TLinuxConfFile* SnmpdDefaultsFile = nullptr;
};

// A community written to snmpd.conf: 1..32 printable characters without
// blanks, quotes or "#".
bool IsValidSnmpCommunity(std::string_view community);

struct TLinuxConf_NTP {
  TLines LocalClockLines;
  TLines ServerLines;
  uint8_t ServerEnabled = 0;
  uint8_t ClientEnabled = 0;
  int32_t NtpdateTimeout = 5;
  std::string NtpdateOptions;  // each option after one blank
};

// A comma-separated list with items holding a blank, a comma or a double
// quote in double quotes; and its reading back (commas and blanks outside
// quotes separate).
std::string CommaText(const TLines& items);
TLines SplitCommaText(std::string_view text);

// What GenerateModemFiles refused, for the modem dialog to show.
struct TModemRefusals {
  bool Sim1Apn = false;
  bool Sim1Pin = false;
  bool Sim2Apn = false;
  bool Sim2Pin = false;
  bool Any() const { return Sim1Apn || Sim1Pin || Sim2Apn || Sim2Pin; }
};

// The device's POSIX time zone after a reset.
inline constexpr std::string_view DefaultDeviceTimeZone = "EET-2EEST-3,M3.5.0/03:00:00,M10.5.0/04:00:00";

class TLinuxConf : public TLinuxConfRoot {
 public:
  explicit TLinuxConf(TGWSetupCData* setup_data);
  ~TLinuxConf() override;

  // --- whole configuration ---
  void Reset();
  void ParseFiles();
  void ReadZupConf();
  void WriteZupConf();
  void GenerateNetworkFiles();
  void ReadNetwork();
  // Regenerates the firewall script by its mode (automatic: the template
  // with the rule block, off: the off template, manual: untouched). False
  // when the rule block could not be built: the script keeps its text.
  bool GenerateFirewall();
  // The same with the port inputs given (the configuration's ports).
  bool GenerateFirewallWith(const TFirewallPortInputs& ports);
  void GenerateNtpFiles();
  void ReadNtp();
  void ReadModemSettings();
  TModemRefusals GenerateModemFiles();
  // Steps 1 to 6 of the chat generator for one script.
  void GenerateChatFile(TLinuxConfFile& file, const TLinuxConf_ChatFile& sim);

  // --- archive tree ---
  // Writes the files in the archive's order under `root` (after
  // WriteZupConf); the setup files of the archive go where `setup_files`
  // is called. False with `error` at the first failing file.
  bool SaveToTree(const std::filesystem::path& root, const std::function<bool()>& setup_files,
                  std::string* error = nullptr);
  // Reads the files in the archive's read order, then the model.
  void LoadFromTree(const std::filesystem::path& root);

  // --- OpenVPN clients ---
  TLinuxConf_VPN* AddVPN(int32_t number);
  int32_t FirstFreeVPNNumber(int32_t fallback) const;
  TLinuxConf_VPN* GetVPN(int index) const;
  TLinuxConf_VPN* VPNByInterface(std::string_view name) const;
  // Every enabled client re-reads its files.
  void ReadVPNs();
  // Disabled clients go, the others regenerate their files.
  void ApplyVPNs();
  void ClearVPNs() { VPNs.clear(); }
  void ClearWebServerSSLs() { WebServerSSLs.clear(); }
  void ClearWebServerFiles() { WebServerFilesList.clear(); }

  // --- web server parts (models with the web server files feature) ---
  TLinuxConf_WebServerSSL* AddWebServerSSL(int32_t port);
  TLinuxConf_WebServerFiles* AddWebServerFiles(int32_t port);
  TLinuxConf_WebServerSSL* GetWebServerSSL(int index) const;
  TLinuxConf_WebServerFiles* GetWebServerFiles(int index) const;
  // The first part of the port; a new one when there is none.
  TLinuxConf_WebServerSSL* WebServerSSLForPort(int32_t port);
  TLinuxConf_WebServerFiles* WebServerFilesForPort(int32_t port);
  // The archive walk's web steps: certificates with keys, then the web
  // files of every part with a port and a source folder; `map` gets the
  // web files' "device path=local path" lines for the archive's checksums.
  bool SaveWebServerParts(const std::filesystem::path& root, std::string& map, std::string& failure);
  void LoadWebServerParts(const std::filesystem::path& root);

  TLinuxConfFile* NetworkFile(int index) const { return Network->InterfaceFiles.GetFile(index); }

  // --- interface maps (the rest are the root's, linux_conf_root.h) ---
  void ListAllInterfaces(TLines& list) const;
  void ListInterfaceAddresses(TLines& list) const;
  // tun<n>=<local address> of every enabled client with its own address.
  void AppendInterfaceAddresses(TLines& list) const;

  // --- what a part asks of the others (linux_conf_root.h) ---
  const TLinuxConf_Network1& NetworkPart() const override { return *Network; }
  const TIPsecL2tpBlocks* L2tpBlocks() const override { return L2TP.get(); }
  bool IpsecTunnelEnabled() const override { return IPsec && IPsec->IsEnabled(); }
  void AddIpsecSelfRoutes(std::string_view interface, TLines& list) const override {
    IPsec->AddSelfRoutes(interface, list);
  }
  bool L2tpUsesIpsec() const override { return L2TP && L2TP->UsesIPsec(); }
  bool NtpServerEnabled() const override { return NTP.ServerEnabled != 0; }
  const TLines& ZupConfLines() const override { return ZupConfFile->Lines; }
  bool FirewallIsAutomatic() const override { return FirewallFile->Mode == FileModeAutomatic; }

  // --- modem chat readers ---
  static std::string ChatAPN(const TLines& lines);
  static std::string ChatPIN(const TLines& lines);
  static uint8_t ChatNetworkMode(const TLines& lines);
  static bool ChatHasQoS(const TLines& lines);

  // The modem chat file as the ports of a QBK model see it.
  TModemChatFile& ModemChat() { return modem_chat_; }

  // Fixed files, in field order.
  TLinuxConfFile* NtpConfFile = nullptr;
  TLinuxConfFile* NtpdDefaultsFile = nullptr;
  TLinuxConfFile* SshdConfigFile = nullptr;
  TLinuxConfFile* SshConfigFile = nullptr;
  TLinuxConfFile* TzFile = nullptr;
  TLinuxConfFile* FirewallFile = nullptr;
  TLinuxConfFile* ModemChatFile = nullptr;
  TLinuxConfFile* ZupInfoFile = nullptr;
  TLinuxConfFile* ZupConfFile = nullptr;
  TLinuxConfFile* Sim1ChatFile = nullptr;
  TLinuxConfFile* Sim2ChatFile = nullptr;
  TLinuxConfFile* LogConfFile = nullptr;
  TLinuxConfFile* SyslogdFile = nullptr;
  TLinuxConfFile* Sim1ChatNewFile = nullptr;
  TLinuxConfFile* Sim2ChatNewFile = nullptr;
  TLinuxConfFile* Sim1ConfFile = nullptr;
  TLinuxConfFile* Sim2ConfFile = nullptr;
  TLinuxConfFile* GpsConfFile = nullptr;
  TLinuxConfFile* CdmaChatFile = nullptr;
  TLinuxConfFile* PppOptionsFile = nullptr;
  TLinuxConfFile* CdmaChapSecretsFile = nullptr;

  std::vector<std::unique_ptr<TLinuxConf_VPN>> VPNs;
  std::unique_ptr<TLinuxConf_Network1> Network;
  std::unique_ptr<TLinuxConf_SNMP> SNMP;
  TLinuxConf_ChatFile Sim1;
  TLinuxConf_ChatFile Sim2;
  TLinuxConf_NTP NTP;
  std::unique_ptr<TLinuxConf_IPsec> IPsec;
  std::unique_ptr<TLinuxConf_L2TP> L2TP;
  std::vector<std::unique_ptr<TLinuxConf_WebServerSSL>> WebServerSSLs;
  std::vector<std::unique_ptr<TLinuxConf_WebServerFiles>> WebServerFilesList;
  // The web files' map lines of the last SaveToTree.
  std::string WebServerFileMap;
  bool NAT = false;

 private:
  class ModemChatAdapter : public TModemChatFile {
   public:
    explicit ModemChatAdapter(TLinuxConf& conf) : conf_(conf) {}
    std::string GetText() const override { return conf_.ModemChatFile->GetText(); }
    void SetText(std::string_view text) override { conf_.ModemChatFile->SetText(text); }

   private:
    TLinuxConf& conf_;
  };

  // Rebuilds sim<n>.conf; false (files kept) when a value is refused.
  void WriteSimConf(TLinuxConfFile& file, const TLinuxConf_ChatFile& sim);
  ModemChatAdapter modem_chat_{*this};
};

}  // namespace setup
