#pragma once
// The device's network settings: Ethernet interfaces and bridges with
// their addresses, additional addresses, VLANs and DHCP ranges, host name,
// DNS, static hosts, default gateway and static routes. The model writes
// the init scripts (S40network, network_eth<n>), dns.conf, hosts,
// resolv.conf and hostname, and reads itself back from them, so a
// configuration fetched from a device or edited by hand ends up in the
// dialogs.
//
// The scripts run as root at boot: every value written into them passes a
// check first; a refused value is left out with a log line naming the
// field, and the rest is written.
//
// GUI thread only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/conf_file.h"

namespace setup {

class TLinuxConfRoot;

// A network interface name the device's shell and ip accept: 1..15
// letters, digits, ".", ":", "_", "-", not beginning with "-".
bool IsValidInterfaceName(std::string_view name);
// The first "dev" or "label" value of an "ip address add" line that is no
// interface name; empty when the line is no such line or its names pass.
std::string InvalidNameOfAddressLine(std::string_view line);

// A printf argument: a string goes as its text, anything else as it is.
inline const char* PrintfArg(const std::string& text) { return text.c_str(); }
template <class T>
T PrintfArg(T value) {
  return value;
}

// printf into a string, for the command and rule formats; "%s" takes a
// std::string as well as a C string.
template <class... Args>
std::string FormatLine(const char* format, const Args&... args) {
  const int size = std::snprintf(nullptr, 0, format, PrintfArg(args)...);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, PrintfArg(args)...);
  return out;
}

// The trimmed items of a comma-separated list, blank items dropped.
TLines SplitCommaList(std::string_view text);

// Owns its items; FreeItems empties it.
template <class T>
class TLinuxConf_BaseList : public std::vector<T> {
 public:
  void FreeItems() { this->clear(); }
  T* GetItem(int index) {
    if (index < 0 || index >= static_cast<int>(this->size())) return nullptr;
    return &(*this)[static_cast<size_t>(index)];
  }
  const T* GetItem(int index) const {
    if (index < 0 || index >= static_cast<int>(this->size())) return nullptr;
    return &(*this)[static_cast<size_t>(index)];
  }
};

struct TLinuxConf_IpAndMask {
  int32_t Id = 0;
  std::string Address;
  uint8_t PrefixLen = 0;

  bool IsValid() const;
  std::string AddressWithPrefix() const;
  // A dotted address other than 0.0.0.0.
  bool HasUsableAddress() const;
  // Address and prefix from the local value of an "ip address add" line.
  void ParseAddressCommand(std::string_view line);
};

// The VLANs of one interface, keyed by Id.
class TLInuxConf_VLANList : public TLinuxConf_BaseList<TLinuxConf_IpAndMask> {
 public:
  virtual ~TLInuxConf_VLANList() = default;
  // The number between the first "." and the next one; -1 when none.
  virtual int32_t ParseId(std::string_view name) const;
  virtual void EmitCommands(int index, TLines& lines) const;
  virtual void EmitBridgeCommands(int index, TLines& lines, const class TLinuxConf_Network_ethBrX& bridge) const;
  virtual void EmitBridgeMemberCommands(int index, TLines& lines, std::string_view member) const;
  // Null when the line is none of this list's forms.
  virtual TLinuxConf_IpAndMask* ParseLine(std::string_view line);

  TLinuxConf_IpAndMask& AddItem();
  TLinuxConf_IpAndMask* FindById(int32_t id);
  TLinuxConf_IpAndMask& SetItem(int32_t id, std::string_view address, uint8_t prefix);
  void EmitAllCommands(TLines& lines) const;
  // The device name "<base>.<id>" of an item.
  std::string DeviceName(const TLinuxConf_IpAndMask& item) const;

  std::string BaseName;

 protected:
  TLinuxConf_IpAndMask& ItemForId(int32_t id);
};

// Additional addresses, labelled "<interface>:<n>".
class TLInuxConf_AIPList : public TLInuxConf_VLANList {
 public:
  int32_t ParseId(std::string_view name) const override;
  void EmitCommands(int index, TLines& lines) const override;
  TLinuxConf_IpAndMask* ParseLine(std::string_view line) override;
};

struct TLinuxConf_STP {
  uint8_t Enabled = 0;
  int32_t MaxAge = 20;
  int32_t ForwardDelay = 15;
  int32_t HelloTime = 2;
  int32_t Priority = 0;
  void SetDefaults() { *this = TLinuxConf_STP{}; }
  void EmitCommands(std::string_view name, TLines& lines) const;
};

class TLinuxConf_Network_ethX : public TLinuxConf_IpAndMask {
 public:
  TLinuxConf_Network_ethX() { SetName("eth0"); }
  virtual ~TLinuxConf_Network_ethX() = default;
  void SetName(std::string_view name);
  void EmitAddressCommands(TLines& lines) const;

  std::string Name;
  TLInuxConf_AIPList AdditionalIPs;
  TLInuxConf_VLANList Vlans;
  uint8_t Enabled = 0;
  TLines DhcpRanges;
};

class TLinuxConf_Network_ethBrX : public TLinuxConf_Network_ethX {
 public:
  bool IsActive() const { return Enabled != 0 && Members.size() >= 2; }
  // Comma text: split at commas only, blanks belong to the names.
  std::string MembersText() const;
  void SetMembersText(std::string_view text);
  void EmitStpCommands(TLines& lines) const { Stp.EmitCommands(Name, lines); }
  bool HasMember(std::string_view name) const;

  TLines Members;
  TLinuxConf_STP Stp;
};

using TLinuxConf_EthList = TLinuxConf_BaseList<TLinuxConf_Network_ethX>;
using TLinuxConf_BrList = TLinuxConf_BaseList<TLinuxConf_Network_ethBrX>;

struct TDHCP_range {
  std::string Interface;
  uint8_t Valid = 0;
  std::string StartIP;
  std::string EndIP;
  int32_t InterfaceNumber = -1;
  std::string BaseInterface;

  // Every field is set again: a line that is no range leaves nothing of
  // the previous one behind.
  void Parse(std::string_view line);
  void SetInterface(std::string_view name);
  std::string ToText() const;
};

class TLinuxConf_Network1 {
 public:
  explicit TLinuxConf_Network1(TLinuxConfRoot& conf);
  ~TLinuxConf_Network1();
  TLinuxConf_Network1(const TLinuxConf_Network1&) = delete;
  TLinuxConf_Network1& operator=(const TLinuxConf_Network1&) = delete;

  void Reset();
  TLinuxConf_Network_ethX& AddEthernet();
  TLinuxConf_Network_ethBrX& AddBridge();

  void GenerateFiles();
  void ReadFiles();
  void GenerateDnsConf();
  void GenerateHosts();
  void GenerateResolvConf();
  void GenerateInterfaceScripts();
  void ReadDnsConf();
  void ReadResolvConf();
  void ReadInterfaceScripts();
  void ReadHosts();
  void AddGeneratedHosts(TLines& hosts) const;
  void RemoveGeneratedHosts(TLines& hosts) const;
  void EmitInterfaceBlock(const TLinuxConf_Network_ethX& x, TLines& block, bool default_route, TLines& stop) const;

  int32_t InterfaceCount() const { return static_cast<int32_t>(EthList.size() + BrList.size()); }
  TLinuxConf_Network_ethX* GetInterface(int index);
  const TLinuxConf_Network_ethX* GetInterface(int index) const;
  const TLinuxConf_Network_ethX* GetActiveInterface(int index) const;
  const TLinuxConf_Network_ethX* GetNthActiveInterface(int n) const;
  bool IsActive(int index) const { return GetActiveInterface(index) != nullptr; }
  bool IsBridgeMember(std::string_view name) const;
  bool AnyEthernetBridged() const;
  const TLinuxConf_Network_ethBrX* BridgeOf(const TLinuxConf_Network_ethX& eth) const;
  bool HasWanInterface() const { return !WanInterface.empty() && WanInterface != "-"; }
  bool InterfaceHasAddress(std::string_view name) const;

  TLinuxConfRoot& Conf;
  TLinuxConf_EthList EthList;
  TLinuxConf_BrList BrList;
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

 private:
  bool IpsecEnabled() const;
  // The "ip address add" lines of an interface's own and VLAN commands.
  void OwnAndVlanAddressLines(const TLinuxConf_Network_ethX& x, TLines& lines) const;
  const TLinuxConf_Network_ethX* DefaultRouteInterface() const;
  // The steps of ReadInterfaceScripts.
  void ClearScriptSettings();
  void ReadIpCommand(const TLinuxConfFile& script, const std::string& line, int line_number);
  void ReadRoute(const TLines& pairs);
  void ReadBrctlCommand(const std::string& line);
};

}  // namespace setup
