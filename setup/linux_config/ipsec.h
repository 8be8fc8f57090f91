#pragma once
// Site-to-site IPsec tunnels negotiated by racoon, with security policies
// loaded by setkey: the tunnel list, the five files (racoon.conf, psk.txt,
// the up and down scripts the device runs as root with the WAN interface
// and address, ipsec-tools.conf), their reading back, and the tunnels'
// local networks as pseudo-interfaces ipsec<i>:<local> for the firewall,
// the interface lists and the interface scripts' routes for self.
//
// racoon.conf also carries the L2TP-over-IPsec blocks of the L2TP part.
//
// GUI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/conf_file.h"

namespace setup {

class TLinuxConfRoot;

// What the L2TP part puts into the IPsec files when it runs over IPsec
// (its peers' keys, racoon blocks and setkey lines) and keeps out of the
// tunnels read back. The L2TP part, which builds on IPsec, implements it;
// the IPsec part reaches it through the root (L2tpBlocks).
class TIPsecL2tpBlocks {
 public:
  // L2TP over IPsec with an enabled LNS or a LAC: without it the
  // blocks add nothing.
  virtual bool UsesIPsec() const = 0;
  virtual void AddPskLines(TLines& lines) const = 0;
  virtual void AddRacoonBlocks(TLines& lines) const = 0;
  virtual void AddIPsecUpLines(TLines& lines) const = 0;
  virtual void AddIPsecDownLines(TLines& lines) const = 0;
  // The LNS address of every LAC: racoon.conf's blocks for these peers
  // are the L2TP part's, not tunnels of their own.
  virtual void AddLacPeers(TLines& peers) const = 0;

 protected:
  ~TIPsecL2tpBlocks() = default;
};

// One tunnel.
struct TLinuxConf_IPsec_Item {
  uint8_t Phase1Encryption = 4;  // index into EncryptionNames
  uint8_t Phase1Hash = 1;        // index into HashNames
  uint8_t Phase1DHGroup = 2;
  int32_t Phase1Lifetime = 43200;
  std::string PresharedKey;
  std::string RemotePeer;
  uint8_t Phase2Encryption = 1;      // index into EncryptionNames
  uint8_t Phase2Authentication = 3;  // index into AuthenticationNames
  uint8_t PFSGroup = 5;
  int32_t Phase2Lifetime = 3600;
  // local=remote[,remote...]: the phase 2 associations (sainfo blocks).
  TLines SANetworks;
  // The same form: the security policies of the scripts.
  TLines PolicyNetworks;
  bool AddRoutesForSelf = false;
  bool Enabled = false;
  bool DPDEnabled = true;
  uint16_t DPDDelay = 60;
  uint16_t DPDRetry = 5;
  uint16_t DPDMaxFail = 5;
  // Met while reading back.
  int32_t PhaseId = -1;
  std::string SALocal;
  std::string SARemote;

  // Every setting of the other except SALocal and SARemote.
  void Assign(const TLinuxConf_IPsec_Item& other);
  // The phase 2 algorithms, group and lifetime of the other.
  void CopyPhase2(const TLinuxConf_IPsec_Item& other);
  // The remote networks of a local name (its ipsec<i>: prefix removed).
  std::string PolicyRemotesFor(std::string_view name) const;
};

// Owns its items.
class TLinuxConf_IPsec_List {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Null out of range.
  TLinuxConf_IPsec_Item* GetItem(int index) const;
  // A new item with every setting of the given one.
  TLinuxConf_IPsec_Item* AddCopy(const TLinuxConf_IPsec_Item& item);
  void FreeItems() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TLinuxConf_IPsec_Item>> items_;
};

class TLinuxConf_IPsec : public TLinuxConfGeneralMain {
 public:
  TLinuxConf_IPsec(TGWSetupCData* setup_data, TLinuxConfRoot& root);

  void InitAlgorithmNames();
  void SetRoot(TLinuxConfRoot& root) { Root = &root; }
  // Files from their templates, log level "info", no tunnels.
  void Reset();
  // "info" for a blank text.
  void SetLogLevel(std::string_view level);
  bool IsEnabled() const;
  // The five files from the tunnels, the WAN interface and the L2TP part.
  void GenerateFiles();
  // The tunnels from racoon.conf, psk.txt, ipsec-ip-up and zup.conf.txt.
  void ReadFromFiles();
  // The enabled tunnels' route flags from zup.conf.txt lines (the root's
  // zup.conf.txt when null).
  void ReadAddRoutesForSelf(const TLines* lines);
  // "ipsec<i>:<local>" of every policy entry of every enabled tunnel.
  void ListTunnelInterfaces(TLines& list) const;
  TLinuxConf_IPsec_Item* FindTunnelByInterface(std::string_view name) const;
  static std::string StripTunnelPrefix(std::string_view name);
  // The routes for self on the interface (its script's "# Routes").
  void AddSelfRoutes(std::string_view interface, TLines& list) const;
  // The lines of the block opening at `index` up to its closing brace;
  // `index` ends on that line.
  static void ExtractBlock(const TLines& lines, TLines& out, size_t& index);

  // racoon's log levels.
  static bool IsValidLogLevel(std::string_view level);

  TLinuxConfFile* RacoonConfFile = nullptr;
  TLinuxConfFile* PskFile = nullptr;
  TLinuxConfFile* IpUpFile = nullptr;
  TLinuxConfFile* IpDownFile = nullptr;
  TLinuxConfFile* IpsecToolsConfFile = nullptr;
  TLinuxConf_IPsec_List Tunnels;
  TLinuxConfRoot* Root = nullptr;
  std::array<std::string, 6> EncryptionNames;
  std::array<std::string, 5> HashNames;
  std::array<std::string, 7> AuthenticationNames;
  std::string LogLevel = "info";

 private:
  void GenerateRacoonConf();
  void GenerateScripts();
  // The steps of ReadFromFiles.
  void ReadRacoonConf(const TLines& excluded, std::vector<TLinuxConf_IPsec_Item>& remotes,
                      std::vector<TLinuxConf_IPsec_Item>& sainfos);
  void ReadSainfoBlock(const TLines& lines, size_t& index, const TLines& head, TLinuxConf_IPsec_Item& item);
  void ReadRemoteBlock(const TLines& lines, size_t& index, TLinuxConf_IPsec_Item& item);
  void JoinPhases(std::vector<TLinuxConf_IPsec_Item>& remotes, const std::vector<TLinuxConf_IPsec_Item>& sainfos);
  void ReadPresharedKeys();
  void ReadPolicies();
};

}  // namespace setup
