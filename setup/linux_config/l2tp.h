#pragma once
// L2TP of the device, served by xl2tpd and pppd: one network server (LNS)
// for remote PPP users and any number of access concentrators (LACs) that
// dial a remote LNS, optionally over IPsec in transport mode (racoon). The
// part writes xl2tpd.conf, chap-secrets, dialer.conf, the pppd options of
// each LAC and of the LNS, and the ppp up and down scripts pppd runs as
// root; it gives the IPsec part its L2TP blocks and reads everything back.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/firewall_rules.h"
#include "setup/linux_config/ipsec.h"

namespace setup {

class TLinuxConfRoot;
class TLACLNSStringList;

// One access concentrator: its [lac] section, its pppd options file
// (ppp<unit>_options) and its CHAP and dialer lines.
class TLinuxConf_L2TP_LAC : public TLinuxConfGeneralMain {
 public:
  // Unit 1, options file from its template.
  explicit TLinuxConf_L2TP_LAC(TGWSetupCData* setup_data);
  // The same defaults, then the other's options path, unit, options file
  // path and text.
  static std::unique_ptr<TLinuxConf_L2TP_LAC> CreateCopy(const TLinuxConf_L2TP_LAC& other);

  // The section lines, the CHAP and dialer lines and the options file.
  void Generate();
  void ParseSection();
  void ReadSection();
  void ReadUnit();
  // Name, or "lns<unit>" when it is empty or not a safe section name.
  std::string SectionName() const;
  void SetUnit(int32_t unit) { Unit = unit; }
  void SetName(std::string_view name) { Name = name; }
  void ReloadOptionsTemplate();
  void LoadSectionTemplate(TLines& lines) const;
  // LNSAddress when it is an IPv4 address, else empty.
  std::string CheckedLNSAddress() const;

  TLinuxConfFile* OptionsFile = nullptr;
  TLines SectionLines;
  std::string ChapSecretsLine;
  std::string DialerLine;
  int32_t Unit = 1;
  std::string LNSAddress;
  std::string HostName;
  std::string Name;
  std::string Password;
  // Comma-separated network/prefix entries routed through the tunnel.
  std::string Routes;
  std::string OptionsPath;
  std::string PresharedKey;
  // The list the LAC was last added to; not owned.
  TLACLNSStringList* Owner = nullptr;
};

// LACs under a key text (their options path). Owns its LACs.
class TLACLNSStringList {
 public:
  // An empty key means the LAC's OptionsPath; sets the LAC's Owner.
  int AddLAC(std::string_view key, std::unique_ptr<TLinuxConf_L2TP_LAC> lac);
  TLinuxConf_L2TP_LAC* GetLAC(int index) const;
  const std::string& GetKey(int index) const { return keys_[static_cast<size_t>(index)]; }
  int Count() const { return static_cast<int>(lacs_.size()); }
  // The first LAC of the unit.
  TLinuxConf_L2TP_LAC* FindByUnit(int32_t unit) const;
  // The last LAC whose LNSAddress is the text (exact).
  TLinuxConf_L2TP_LAC* FindByLNSAddress(std::string_view address) const;
  // The first LAC under the key, letter case ignored.
  TLinuxConf_L2TP_LAC* FindByKey(std::string_view key) const;
  void ClearLACs();

  bool UseIPsec = false;

 private:
  std::vector<std::string> keys_;
  std::vector<std::unique_ptr<TLinuxConf_L2TP_LAC>> lacs_;
};

// One user line of chap-secrets: name * "secret" address.
struct TLinuxConf_L2TP_LNS_User {
  std::string Name;
  std::string Secret;
  std::string Address;
  // Fills the fields only for a line of exactly four items.
  bool ParseLine(std::string_view line);
  // "pppX(<name>)".
  std::string InterfaceName() const { return "pppX(" + Name + ")"; }
};

// The network server: its [lns default] section and pppx_options.
class TLinuxConf_L2TP_LNS : public TLinuxConfGeneralMain {
 public:
  explicit TLinuxConf_L2TP_LNS(TGWSetupCData* setup_data);
  // Options file from its template, disabled; the rest stays.
  void Reset();
  void Generate();
  void ReadSection();
  // The UserRoutes value of the address.
  std::string RoutesFor(std::string_view address) const;
  void LoadSectionTemplate(TLines& lines) const;

  TLinuxConfFile* OptionsFile = nullptr;
  TLines SectionLines;
  // "name * \"secret\" address" each.
  TLines Users;
  // address=network/prefix,...
  TLines UserRoutes;
  std::string OptionsPath;
  std::string LocalIP;
  // "start-stop".
  std::string IPRange;
  std::string PresharedKey;
  bool Enabled = false;
};

class TLinuxConf_L2TP : public TLinuxConfGeneralMain, public TIPsecL2tpBlocks {
 public:
  static constexpr int32_t DefaultPort = 1701;

  TLinuxConf_L2TP(TGWSetupCData* setup_data, TLinuxConfRoot& root, TLinuxConf_IPsec& ipsec);

  void SetRoot(TLinuxConfRoot& root) { Root = &root; }
  void SetIPsecPart(TLinuxConf_IPsec& ipsec) { IPsecPart = &ipsec; }
  // Port 1701, no IPsec, files emptied, no LACs, the LNS reset.
  void Reset();
  void SetUseIPsec(bool use);
  // UseIPsec with an enabled LNS or a LAC.
  bool UsesIPsec() const override;
  // Every L2TP file, then the IPsec part's files. The LNS users' firewall
  // lines follow the setup data's server ports.
  void GenerateFiles();
  // The same with the server port list given.
  void GenerateFilesWith(std::string_view server_port_list);
  // l2tp-ip-up and l2tp-ip-down, with the setup data's server ports or
  // the list given.
  void GenerateScripts();
  void GenerateScripts(std::string_view server_port_list);
  void ReadFromFiles();
  void ReadRoutes();
  // The section header lines ("[...]") as "line number=header", then
  // "end" with the line count.
  static void FindSections(const TLines& lines, std::vector<std::pair<size_t, std::string>>& out);
  static void CopyLines(const TLines& lines, TLines& out, size_t last, size_t first);

  // The L2TP blocks of the IPsec files (nothing unless UsesIPsec).
  void AddPskLines(TLines& lines) const override;
  void AddRacoonBlocks(TLines& lines) const override;
  void AddIPsecUpLines(TLines& lines) const override;
  void AddIPsecDownLines(TLines& lines) const override;
  void AddLacPeers(TLines& peers) const override;

  TLACLNSStringList GeneratedLACs;
  TLACLNSStringList LACs;
  std::unique_ptr<TLinuxConf_L2TP_LNS> LNS;
  TLinuxConfRoot* Root = nullptr;
  TLinuxConf_FW FirewallRule;
  TLinuxConf_IPsec* IPsecPart = nullptr;
  TLinuxConfFile* L2tpSecretsFile = nullptr;
  TLinuxConfFile* ChapSecretsFile = nullptr;
  TLinuxConfFile* XL2tpdConfFile = nullptr;
  TLinuxConfFile* DialerConfFile = nullptr;
  TLinuxConfFile* IpUpFile = nullptr;
  TLinuxConfFile* IpDownFile = nullptr;
  int32_t Port = DefaultPort;
  bool UseIPsec = false;

 private:
  // The setup data's server port list; empty without setup data.
  std::string ServerPortList() const;
  void AddLnsUserLines(const TLinuxConf_L2TP_LNS_User& user, TLines& up, TLines& down,
                       std::string_view server_port_list);
  void AddSetkeyLines(TLines& lines, bool with_spdadd) const;
};

}  // namespace setup
