/*
 * Turns the network, VPN, IPsec, L2TP, NTP and SNMP settings into the iptables lines of the
 * device's firewall script. The sections are written in a fixed order into one Block, which holds
 * the lines and remembers rules already written. Configuration values are checked or quoted as
 * shell words before they enter a rule; a refused value is logged and its rule left out while the
 * other sections go on. GenerateFirewall gathers the port inputs from the setup data, and
 * GenerateFirewallWith puts the finished lines into the script template.
 */
#include "setup/linux_config/firewall.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <unordered_set>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view FirewallLog = "FIREWALL";
// Ends after -A, so the chain name, INPUT or FORWARD, has to follow directly. The rules of the nat
// table spell out their own command.
constexpr const char* Ipt = "    /usr/sbin/iptables -t filter -A ";

// A value inside a rule: its own shell word, whatever it holds.
std::string Q(std::string_view value) { return ShellWord(value); }

// Logs and returns without throwing, so the caller decides what to leave out. An exception would
// abandon the whole generation instead of one rule.
void RefuseFirewallValue(const char* field, std::string_view value) {
  SetupLog().AddErrorFmt(FirewallLog, "%s refused and left out of the firewall: \"%s\"", field, std::string(value).c_str());
}

// A source or manager entry: an address, address/prefix or network/prefix.
bool IsValidSource(std::string_view text) {
  return IsValidIPv4Kind(text, IPv4KindAddress | IPv4KindAddressPrefix | IPv4KindNetworkPrefix);
}

// Gathers the output of one generation. The remembered rules live as long as the object, so each
// generation starts with empty sets, and the configuration is held by reference and must outlive
// it.
class Block {
 public:
  Block(const TLinuxConf& conf, bool logging) : conf_(conf), logging_(logging) {}

  // One service: comment, log twin, accept rule, an empty line. Steps
  // that remember rule bases skip a base written before.
  void Service(const std::string& comment, const std::string& base, std::string_view prefix, bool remember = true,
               bool empty_line = true, std::string_view accept_tail = " -j ACCEPT") {
    // insert reports false for a base already in the set, and then the comment and the log line
    // are dropped along with the rule. With remember false the base is neither looked up nor
    // recorded, so BaseWritten does not know it.
    if (remember && !bases_.insert(base).second) return;
    Lines.push_back(comment);
    // The log line has to stand before the accept rule: an accepted packet leaves the chain and
    // would not reach a log rule after it.
    if (logging_) Lines.push_back(base + FirewallLogSuffix(prefix));
    Lines.push_back(base + std::string(accept_tail));
    if (empty_line) Lines.push_back("");
  }
  // True only for the first time a limit rule is seen. Limits have their own set because several
  // service bases can share one limit.
  bool RememberLimit(const std::string& rule) { return limits_.insert(rule).second; }
  bool BaseWritten(const std::string& base) const { return bases_.count(base) != 0; }

  // The address and network of a map entry; false when there is none or
  // it does not parse (logged).
  bool MapEntry(std::string_view name, std::string& address, std::string& network) const {
    const int at = IndexOfName(conf_.InterfaceNetworks, name);
    if (at < 0) return false;
    const std::string& line = conf_.InterfaceNetworks[static_cast<size_t>(at)];
    const std::string local = line.substr(line.find('=') + 1);
    TIPv4_Network parsed;
    if (!IsValidIPv4Kind(local, IPv4KindAddressPrefix) || !parsed.SetText(local)) {
      SetupLog().AddErrorFmt(FirewallLog, "interface map entry does not parse, its rules are left out: %s", line.c_str());
      return false;
    }
    address = parsed.AddressText;
    network = parsed.NetworkPrefixText;
    return true;
  }
  // Tells a missing entry from one that does not parse, since MapEntry returns false for both.
  // Callers use it to choose between leaving the rules out and writing them without addresses.
  bool HasMapEntry(std::string_view name) const { return IndexOfName(conf_.InterfaceNetworks, name) >= 0; }

  TLines Lines;

 private:
  const TLinuxConf& conf_;
  bool logging_;
  std::unordered_set<std::string> bases_;
  std::unordered_set<std::string> limits_;
};

// What must not leave through the WAN: the special-purpose ranges that
// are not globally reachable (this network, private, shared address space,
// loopback, link local, protocol assignments, documentation, benchmarking)
// and multicast and the reserved rest from 240/4 on. 128.0/16, 191.255/16
// and 223.255.255/24 were released for public use long ago.
constexpr const char* BlockedFromWan[] = {
    "0.0.0.0/8",      "10.0.0.0/8",   "100.64.0.0/10",   "127.0.0.0/8",    "169.254.0.0/16",
    "172.16.0.0/12",  "192.0.0.0/24", "192.0.2.0/24",    "192.168.0.0/16", "198.18.0.0/15",
    "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4"};

bool NtpDaemonRuns(const TLinuxConf& conf) {
  // A client without server lines does not count, so no NTP port is opened for it.
  return conf.NTP.ServerEnabled || (conf.NTP.ClientEnabled && !conf.NTP.ServerLines.empty());
}

std::string VpnRemoteAddress(const TLinuxConf_VPN& vpn) {
  TLines words;
  SplitQuoted(vpn.Data.IfconfigLine, words);
  return words.size() >= 3 ? words[2] : std::string();
}

// Narrows the SSH rule by what is known of the interface. A map entry gives source and
// destination, a VPN with its own address gives the tunnel's two ends, and otherwise only a given
// source is used. An empty source means that no access entry was set, and the interface's network
// or the tunnel's remote end takes its place.
void SshBlock(Block& b, const TLinuxConf& conf, const std::string& interface, const std::string& source) {
  std::string options;
  std::string side;
  std::string address;
  std::string network;
  if (b.HasMapEntry(interface)) {
    if (!b.MapEntry(interface, address, network) || address == "0.0.0.0") return;
    options = FormatLine("-s %s -d %s ", Q(source.empty() ? network : source).c_str(), Q(address).c_str());
  } else if (const TLinuxConf_VPN* vpn = conf.VPNByInterface(interface)) {
    side = "VPN";
    // A tunnel that gets its address from the server has none to write here, so its rule is bound
    // to the device and, when given, to the source.
    if (!vpn->TakesAddressFromServer()) {
      const std::string remote = source.empty() ? VpnRemoteAddress(*vpn) : source;
      if (!IsValidIPv4(vpn->LocalAddress) || !IsValidSource(remote)) {
        RefuseFirewallValue("VPN tunnel address", vpn->LocalAddress + " " + remote);
        return;
      }
      options = FormatLine("-s %s -d %s ", Q(remote).c_str(), Q(vpn->LocalAddress).c_str());
    }
  }
  if (options.empty() && !source.empty()) options = FormatLine("-s %s ", Q(source).c_str());
  if (interface == "any") {
    b.Service(FormatLine("    # Allow services for %s - SSH", "any"),
              FormatLine("%sINPUT %s-p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW", Ipt, options), "SSH");
    return;
  }
  // An alias such as eth0:1 is no device that -i can match, so the rule names the base device. The
  // alias is still told apart by its address in -d, and the comment keeps its full name.
  const std::string device = interface.find(':') != std::string::npos ? TLinuxConf::BaseInterfaceName(interface) : interface;
  b.Service(FormatLine("    # Allow services for %s(%s) - SSH", side, interface),
            FormatLine("%sINPUT -i %s %s-p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW", Ipt,
                       Q(device).c_str(), options),
            "SSH");
}

void DnsNtpBlocks(Block& b, const std::string& side, const std::string& name, bool dns, bool ntp) {
  std::string address;
  std::string network;
  // An interface without a map entry gets neither service, because both rules need its network and
  // address.
  if (!b.MapEntry(name, address, network)) return;
  if (dns)
    b.Service(FormatLine("    # Allow services for %s(%s) - DNS", side, name),
              FormatLine("%sINPUT -i %s -s %s -d %s -p udp --dport 53 -m conntrack --ctstate NEW", Ipt, Q(name).c_str(),
                         Q(network).c_str(), Q(address).c_str()),
              "DNS");
  if (ntp)
    b.Service(FormatLine("    # Allow services for %s(%s) - NTP", side, name),
              FormatLine("%sINPUT -i %s -s %s -d %s -p udp --dport 123 -m conntrack --ctstate NEW", Ipt, Q(name).c_str(),
                         Q(network).c_str(), Q(address).c_str()),
              "NTP");
}

void DhcpBlock(Block& b, const std::string& side, const std::string& name) {
  if (!IsValidInterfaceName(name)) {
    RefuseFirewallValue("DHCP interface", name);
    return;
  }
  // The rule has no source or destination address: a client asking for its first lease has no
  // address yet and sends to the broadcast address.
  b.Service(FormatLine("    # Allow services for %s(%s) - DHCP", side, name),
            FormatLine("%sINPUT -i %s -p udp --dport 67 --sport 68", Ipt, Q(name).c_str()), "DHCP");
}

// 1. IPsec and L2TP on the WAN.
void WanTunnelBlocks(Block& b, const TLinuxConf& conf, const std::string& wan) {
  const bool ipsec = conf.IPsec && conf.IPsec->IsEnabled();
  const bool l2tp_ipsec = conf.L2TP && conf.L2TP->UsesIPsec();
  const bool lns = conf.L2TP && conf.L2TP->LNS->Enabled;
  // The quoted word is kept in a variable because w points into it; taking c_str of a temporary
  // would leave w dangling.
  const std::string wan_word = ShellWord(wan);
  const char* w = wan_word.c_str();
  if (l2tp_ipsec || ipsec) {
    // The false arguments keep the base out of the remembered set and leave out the empty line, so
    // the three IPsec rules stand together and one empty line follows them.
    b.Service("    # Allow services for WAN - ISAKMP",
              FormatLine("%sINPUT -i %s -p udp --dport 500 -m conntrack --ctstate NEW", Ipt, w), "ISAKMP", false, false);
    b.Service("    # Allow services for WAN - ISAKMP NAT-T",
              FormatLine("%sINPUT -i %s -p udp --dport 4500 -m conntrack --ctstate NEW", Ipt, w), "ISAKMP NAT-T", false,
              false, " -j ACCEPT ");
    b.Service("    # Allow services for WAN - ESP", FormatLine("%sINPUT -i %s -p esp -m conntrack --ctstate NEW", Ipt, w),
              "ESP", false, false);
    b.Lines.push_back("");
    if (lns)
      b.Service("    # Allow services for WAN - Encrypted IPsec for L2TP",
                FormatLine("%sINPUT -i %s -p udp -m policy --dir in --pol ipsec -m udp --dport 1701 -m conntrack --ctstate NEW",
                       Ipt, w),
                "L2TP:LNS", false);
  } else if (lns) {
    b.Service(FormatLine("    # Allow services for (%s) - L2TP", w),
              FormatLine("%sINPUT -i %s -p udp --dport %d -m conntrack --ctstate NEW", Ipt, w, conf.L2TP->Port), "L2TP:LNS",
              false);
  }
}

// 2, 3. Ping and established sessions.
void PingAndSessionBlocks(Block& b) {
  // The SSH, DNS and server port rules match only the state NEW. The later packets of those
  // connections come in through the second rule here, and so do the answers to connections the
  // device opened itself.
  b.Lines.insert(b.Lines.end(), {"    # Allow ping", std::string(Ipt) + "INPUT -p icmp --icmp-type echo-request -j ACCEPT", "",
                                 "    # Allow sessions already established",
                                 std::string(Ipt) + "INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT", ""});
}

// 4. SSH per management interface and access entry.
void ManagementBlocks(Block& b, const TLinuxConf& conf) {
  const TLinuxConf_Network1& net = *conf.Network;
  for (const std::string& m : net.ManagementInterfaces) {
    // Without a usable address on eth0 there is no network to limit the rule to, so SSH is written
    // for any interface and the access entries are not read.
    if (m == "eth0" && (net.EthList.empty() || !net.EthList[0].HasUsableAddress())) {
      SshBlock(b, conf, "any", "");
      continue;
    }
    if (m.rfind("pppX", 0) == 0) continue;
    if (!IsValidInterfaceName(m)) {
      RefuseFirewallValue("Management interface", m);
      continue;
    }
    TLines sources;
    for (const std::string& entry : SplitCommaList(ValueOfName(net.ManagementAccess, m))) {
      if (IsValidSource(entry))
        sources.push_back(entry);
      else
        RefuseFirewallValue("Management access entry", entry);
    }
    if (sources.empty() && !ValueOfName(net.ManagementAccess, m).empty()) continue;  // nothing valid: no open rule
    // One empty source stands for "no entry set" and makes the loop run once, so the interface
    // still gets its SSH rule.
    if (sources.empty()) sources.push_back("");
    for (const std::string& source : sources) SshBlock(b, conf, m, source);
  }
}

// 5. LAN services per active interface with an address.
void LanBlocks(Block& b, const TLinuxConf& conf, const std::string& wan) {
  const TLinuxConf_Network1& net = *conf.Network;
  for (int i = 0; i < net.InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = net.GetActiveInterface(i);
    if (!x || !x->HasUsableAddress()) continue;
    // The WAN interface is left out, so DNS and NTP are not offered on it by this section.
    if (x->Name != wan) DnsNtpBlocks(b, "LAN", x->Name, true, NtpDaemonRuns(conf));
    if (!x->DhcpRanges.empty()) {
      // Only the first range is looked at, and only when it names this interface. Ranges for other
      // devices are handled in VlanBlocks, which goes through the whole list.
      TDHCP_range range;
      range.Parse(x->DhcpRanges.front());
      if (range.Valid && range.Interface == x->Name) DhcpBlock(b, "LAN", x->Name);
    }
  }
  b.Lines.push_back("");
}

// 6. VLANs and other extra devices.
void VlanBlocks(Block& b, const TLinuxConf& conf) {
  const TLinuxConf_Network1& net = *conf.Network;
  TLines extras;
  conf.ListExtraInterfaces(extras);
  // Extra devices are named by the network scripts' labels, which an
  // opened archive or the Conf tab may have brought.
  std::erase_if(extras, [](const std::string& name) {
    if (IsValidInterfaceName(name)) return false;
    RefuseFirewallValue("VLAN interface", name);
    return true;
  });
  // DNS for every extra device comes first and NTP for every one after it, which is why the helper
  // takes the two services as separate flags.
  for (const std::string& name : extras) DnsNtpBlocks(b, "VLAN", name, true, false);
  if (NtpDaemonRuns(conf))
    for (const std::string& name : extras) DnsNtpBlocks(b, "VLAN", name, false, true);
  for (int i = 0; i < net.InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = net.GetActiveInterface(i);
    if (!x) continue;
    for (const std::string& line : x->DhcpRanges) {
      TDHCP_range range;
      range.Parse(line);
      // A range of an interface such as eth1 may already have its rule from LanBlocks. The rule
      // base is the same, as the side appears only in the comment, so Service drops the second
      // one.
      if (range.Valid && range.Interface != "eth0") DhcpBlock(b, "VLAN", range.Interface);
    }
  }
  b.Lines.push_back("");
}

// A server port the firewall opens: one entry of the server port list,
// "interface;kind;source;port;service;".
struct ServerPort {
  std::string Interface;
  std::string Kind;    // "5": only from the interface's network, or from Source
  std::string Source;
  int32_t Port = 0;
  std::string Label;   // the service, or "port N"
};

// The entry as a port to open; nullopt for an entry that opens nothing
// here (cut short, on an interface without address or not on this
// device, a port out of range) or that is refused (logged).
std::optional<ServerPort> ParseServerPort(const std::string& entry, const TLinuxConf_Network1& net,
                                          const TLines& allowed) {
  std::vector<std::string> f;
  size_t start = 0;
  // A field counts only when a semicolon closes it. "eth0;5;;8080;Web;" gives five fields, the
  // third one empty; without the last semicolon there are four and the entry is dropped.
  for (size_t semi; (semi = entry.find(';', start)) != std::string::npos; start = semi + 1) f.push_back(entry.substr(start, semi - start));
  if (f.size() < 5) return std::nullopt;
  const std::string& iface = f[0];
  // Left out without a log entry, as are the other entries that open nothing here. Only a bad name
  // or label is reported.
  if (iface.rfind("pppX", 0) == 0) return std::nullopt;
  if (iface != "any" && !net.InterfaceHasAddress(iface)) return std::nullopt;
  if (std::find(allowed.begin(), allowed.end(), iface) == allowed.end()) return std::nullopt;
  if (iface != "any" && !IsValidInterfaceName(iface)) {
    RefuseFirewallValue("Server port interface", iface);
    return std::nullopt;
  }
  // Has to come before stoi, which throws on text that is no number or does not fit an int; one
  // such entry would end the whole generation.
  if (!IsIntTextInRange(f[3], 1, 65535)) return std::nullopt;
  const int32_t port = std::stoi(f[3]);
  // An entry for port 8080 with an empty service field is labelled "port 8080".
  std::string label = f[4].empty() ? FormatLine("port %d", port) : f[4];
  // The label goes unquoted into a comment line of the script and is also passed on for the log
  // line, so it is checked before either is built.
  if (!IsValidFirewallLabel(label)) {
    RefuseFirewallValue("Server port service", label);
    return std::nullopt;
  }
  return ServerPort{iface, f[1], f[2], port, std::move(label)};
}

// The port's limit of parallel connections, written once per rule, and
// its service block, written once per rule base.
void ServerPortBlock(Block& b, const ServerPort& p) {
  std::string options;
  std::string address;
  std::string network;
  // Only kind 5 on an interface with a map entry is tied to addresses. In the other cases options
  // stays empty and the rule accepts every source on that interface.
  if (p.Kind == "5" && b.HasMapEntry(p.Interface)) {
    if (!b.MapEntry(p.Interface, address, network) || address == "0.0.0.0") return;
    const std::string& x = p.Source;
    if (!x.empty() && x != "0.0.0.0" && !IsValidSource(x)) {
      RefuseFirewallValue("Server port address", x);
      return;
    }
    options = FormatLine("-s %s -d %s ", Q(x.empty() || x == "0.0.0.0" ? network : x).c_str(), Q(address).c_str());
  }
  std::string limit, comment, base;
  if (p.Interface == "any") {
    // Matches opening packets and drops them once a client has more than 50 connections to the
    // port. It must stand before the accept rule, which would otherwise let them in first.
    limit = FormatLine("%sINPUT -p tcp --syn --dport %d -m connlimit --connlimit-above 50 -j DROP", Ipt, p.Port);
    comment = FormatLine("    # Allow services for %s - %s", "any", p.Label);
    base = FormatLine("%sINPUT -p tcp --dport %d --sport 1024:65535 -m conntrack --ctstate NEW", Ipt, p.Port);
  } else {
    const std::string device =
        p.Interface.find(':') != std::string::npos ? TLinuxConf::BaseInterfaceName(p.Interface) : p.Interface;
    // The limit carries no addresses, unlike the base. Two entries for the same port and device
    // with different sources therefore share one limit line and get two service blocks.
    limit = FormatLine("%sINPUT -i %s -p tcp --syn --dport %d -m connlimit --connlimit-above 50 -j DROP", Ipt,
                       Q(device).c_str(), p.Port);
    comment = FormatLine("    # Allow services for %s(%s) - %s", "", p.Interface, p.Label);
    base = FormatLine("%sINPUT -i %s %s-p tcp --dport %d --sport 1024:65535 -m conntrack --ctstate NEW", Ipt,
                      Q(device).c_str(), options, p.Port);
  }
  // Tested before the limit is written, so a repeated entry adds nothing at all. Service would
  // drop the rule by itself, but only after the limit had been dealt with.
  if (b.BaseWritten(base)) return;
  if (b.RememberLimit(limit)) {
    b.Lines.push_back("    # Restrict the number of parallel connections to a server per client IP address (or client address block)");
    b.Lines.push_back(limit);
  }
  b.Service(comment, base, p.Label);
}

// 7. Server ports.
void ServerPortBlocks(Block& b, const TLinuxConf& conf, const TFirewallPortInputs& ports) {
  TLines allowed{"any", "ppp0"};
  conf.ListAllInterfaces(allowed);
  for (const std::string& entry : SplitLines(ports.ServerPortList))
    if (const std::optional<ServerPort> port = ParseServerPort(entry, *conf.Network, allowed)) ServerPortBlock(b, *port);
}

// 8. SNMP managers.
void SnmpBlocks(Block& b, const TLinuxConf& conf) {
  if (!conf.SNMP || !conf.SNMP->Enabled) return;
  const std::string agent = TrimText(conf.SNMP->AgentInterface);
  std::string iface_option;
  bool agent_ok = true;
  // An empty agent interface or "any" leaves out -i, so the manager rules hold on every interface.
  if (!agent.empty() && agent != "any") {
    // A refused name suppresses the manager rules altogether. Dropping only the -i part would open
    // the port on interfaces that were not asked for.
    agent_ok = IsValidInterfaceName(agent);
    if (!agent_ok) RefuseFirewallValue("SNMP agent interface", agent);
    iface_option = FormatLine("-i %s ", Q(agent).c_str());
  }
  for (const std::string& raw : conf.SNMP->ManagerNetblocks) {
    const std::string e = TrimText(raw);
    if (!agent_ok || e.empty()) continue;
    if (!IsValidSource(e)) {
      RefuseFirewallValue("SNMP manager", e);
      continue;
    }
    // There is one rule per manager, and an empty manager list opens no SNMP port.
    b.Service(FormatLine("    # Allow services for %s - SNMP", conf.SNMP->AgentInterface),
              FormatLine("%sINPUT %s-s %s -p udp --dport 161 -m conntrack --ctstate NEW", Ipt, iface_option, Q(e).c_str()),
              "SNMP");
  }
}

// The enabled tunnels that carry policy networks.
std::vector<const TLinuxConf_IPsec_Item*> PolicyTunnels(const TLinuxConf& conf) {
  // The pointers refer to tunnels held by the configuration and are valid only while its tunnel
  // list is unchanged. The block and the translation sections use the same selection, so both
  // treat the same tunnels.
  std::vector<const TLinuxConf_IPsec_Item*> tunnels;
  if (conf.IPsec)
    for (const auto& tunnel : conf.IPsec->Tunnels)
      if (tunnel->Enabled && !tunnel->PolicyNetworks.empty()) tunnels.push_back(&*tunnel);
  return tunnels;
}

// Each pair of a local and a remote network of the tunnel's policies; a
// remote network that is none is refused (logged).
template <class Emit>
void ForEachTunnelPair(const TLinuxConf& conf, const TLinuxConf_IPsec_Item& t, Emit&& emit) {
  for (const std::string& line : t.PolicyNetworks) {
    const std::string local = conf.InterfaceNetwork(NameOfLine(line));
    if (local.empty()) continue;
    const size_t eq = line.find('=');
    for (const std::string& remote : SplitCommaList(eq == std::string::npos ? std::string() : line.substr(eq + 1))) {
      if (!IsValidIPv4Kind(remote, IPv4KindNetworkPrefix)) {
        RefuseFirewallValue("IPsec remote network", remote);
        continue;
      }
      emit(local, remote);
    }
  }
}

// 9. Block local: the tunnels' networks pass, what must not leave through
// the WAN is dropped.
void BlockLocalBlocks(Block& b, const TLinuxConf& conf, const std::string& wan) {
  const std::string wan_word = ShellWord(wan);
  const char* w = wan_word.c_str();
  const auto tunnels = PolicyTunnels(conf);
  for (const TLinuxConf_IPsec_Item* t : tunnels) {
    b.Lines.push_back("    # Forwarding for IPsec tunnels");
    ForEachTunnelPair(conf, *t, [&](const std::string& local, const std::string& remote) {
      b.Lines.push_back(FormatLine("%sFORWARD -o %s -s %s -d %s -j ACCEPT", Ipt, w, Q(local).c_str(), Q(remote).c_str()));
    });
  }
  if (!tunnels.empty()) b.Lines.push_back("");
  b.Lines.push_back("    # Block private,reserved and multicast addresses from leaking to WAN");
  for (const char* network : BlockedFromWan) {
    // Written directly and not through Service, because these are drops in the FORWARD chain; the
    // log line again stands before its rule.
    if (conf.Network->FirewallLogging)
      b.Lines.push_back(FormatLine("%sFORWARD -o %s -d %s", Ipt, w, network) + FirewallLogSuffix("BLOCK PRIV"));
    b.Lines.push_back(FormatLine("%sFORWARD -o %s -d %s -j DROP", Ipt, w, network));
  }
  b.Lines.push_back("");
}

// 10. Address translation: none for the tunnels' networks, the WAN
// address for the LAN where the WAN leads out.
void AddressTranslationBlocks(Block& b, const TLinuxConf& conf, const TFirewallPortInputs& ports, const std::string& wan) {
  const TLinuxConf_Network1& net = *conf.Network;
  const std::string wan_word = ShellWord(wan);
  const char* w = wan_word.c_str();
  // Accepting in POSTROUTING ends the nat chain for the packet, so the masquerade rule further
  // down does not rewrite its source. A rewritten source would no longer be the local network that
  // the tunnel's policy names.
  for (const TLinuxConf_IPsec_Item* t : PolicyTunnels(conf)) {
    b.Lines.push_back("    # Dont overwrite WAN address for IPsec tunnels");
    ForEachTunnelPair(conf, *t, [&](const std::string& local, const std::string& remote) {
      b.Lines.push_back(FormatLine("    /usr/sbin/iptables -t nat -A POSTROUTING -o %s -m policy --dir out --pol ipsec -s %s -d %s -j ACCEPT",
                                   w, Q(local).c_str(), Q(remote).c_str()));
    });
    b.Lines.push_back("");
  }
  // A WAN on ppp0 needs the modem in use, any other WAN needs at least two interfaces. Thus eth1
  // as WAN beside eth0 is masqueraded, while a single eth0 is not, having no LAN behind it.
  if ((ports.GprsModemInUse && wan == "ppp0") || (net.InterfaceCount() >= 2 && wan != "ppp0"))
    b.Lines.insert(b.Lines.end(), {"", "    # Overwrite WAN address for LAN addresses",
                                   FormatLine("    /usr/sbin/iptables -t nat -A POSTROUTING -o %s -j MASQUERADE", w), ""});
}

}  // namespace

// The order of the calls is the order of the rules in the script. The same Block goes through
// every section, so a rule written by an earlier one is not repeated by a later one.
TLines BuildFirewallBlock(const TLinuxConf& conf, const TFirewallPortInputs& ports) {
  const TLinuxConf_Network1& net = *conf.Network;
  Block b(conf, net.FirewallLogging != 0);
  std::string wan = net.HasWanInterface() ? net.WanInterface : std::string();
  if (!wan.empty() && !IsValidInterfaceName(wan)) {
    RefuseFirewallValue("WAN interface", wan);
    // From here an unusable WAN name counts as no WAN: tunnels, blocking and translation are left
    // out, while SSH, LAN services, server ports and SNMP are still written.
    wan.clear();
  }
  if (!wan.empty()) WanTunnelBlocks(b, conf, wan);
  PingAndSessionBlocks(b);
  ManagementBlocks(b, conf);
  LanBlocks(b, conf, wan);
  VlanBlocks(b, conf);
  ServerPortBlocks(b, conf, ports);
  SnmpBlocks(b, conf);
  // Needs the WAN name because each of its rules is bound to packets leaving by that device.
  if (net.BlockLocal && !wan.empty()) BlockLocalBlocks(b, conf, wan);
  if (conf.NAT && !wan.empty()) AddressTranslationBlocks(b, conf, ports, wan);
  return b.Lines;
}

// Chooses by the file's mode. Off loads the template for a switched-off firewall, automatic builds
// the rules, and in the other modes the present text stays and the result is still true.
bool TLinuxConf::GenerateFirewall() {
  const uint8_t mode = FirewallFile->Mode;
  if (mode == FileModeOff) {
    FirewallFile->LoadTemplate("S39IPTABLES_OFF");
    return true;
  }
  if (mode != FileModeAutomatic) return true;
  TFirewallPortInputs inputs;
  // The setup data may be null or of another class; the cast then gives null and the inputs keep
  // their defaults.
  if (const auto* base = dynamic_cast<const TGWSetupBaseData*>(SetupData)) {
    inputs.ServerPortList = TGWSetupBaseData::GetServerPortList(*base);
    inputs.GprsModemInUse = base->General && base->General->HasGprsModem != 0;
  }
  return GenerateFirewallWith(inputs);
}

bool TLinuxConf::GenerateFirewallWith(const TFirewallPortInputs& inputs) {
  // Handles a direct call in another mode. The two methods cannot call each other endlessly,
  // because GenerateFirewall comes here only in automatic mode.
  if (FirewallFile->Mode != FileModeAutomatic) return GenerateFirewall();
  // Built completely before the file is touched, so an exception leaves the lines of the script as
  // they were.
  TLines block;
  try {
    block = BuildFirewallBlock(*this, inputs);
  } catch (const std::exception& e) {
    // The previous script stays: a bare template would lock the device's
    // management out (input policy DROP with loopback only).
    SetupLog().AddErrorFmt(FirewallLog, "firewall rules not generated, the script keeps its previous text: %s", e.what());
    return false;
  }
  // The template is loaded afresh each time, which brings back the marker line that the previous
  // generation replaced with its rules.
  FirewallFile->LoadTemplate();
  TLines lines = FirewallFile->Lines;
  // The block takes the place of the marker line. SetText also marks the file as changed, which
  // loading the template does not do.
  if (ReplaceLineByLines(lines, block, "    # GENERATION")) FirewallFile->SetText(JoinLinesCrLf(lines));
  return true;
}

}  // namespace setup
