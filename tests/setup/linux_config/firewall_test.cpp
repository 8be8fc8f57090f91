/*
 * Checks the iptables lines that BuildFirewallBlock makes from a TLinuxConf and a
 * TFirewallPortInputs, and the script that GenerateFirewall puts them into. The Firewall fixture
 * cuts the configuration down to one address on eth0, so a plain build gives Ping, Eth0Ssh,
 * Eth0Dns and a blank line. A test then adds one setting, calls Build and looks for the lines it
 * brings. The table suites do the same through small functions that change the configuration.
 * Messages are gathered in log_, to show that a value left out was also reported. The last tests
 * go beyond text and run the script in a network namespace or words through a shell.
 */
#include "setup/linux_config/firewall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/text_blocks.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Common start of the filter rules. The four blanks belong to it because lines are compared byte
// for byte; rules for the nat table and for ip6tables are written out in full.
const std::string I = "    /usr/sbin/iptables -t filter -A ";

// Six lines. Without an IPsec or L2TP server they open the block, which is why tests find the
// first SSH heading at index 6 and its rule at index 7.
const TLines Ping = {"    # Allow ping", I + "INPUT -p icmp --icmp-type echo-request -j ACCEPT", "",
                     "    # Allow sessions already established",
                     I + "INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT", ""};

TLines Join(std::initializer_list<TLines> parts) {
  TLines out;
  for (const TLines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Firewall : public testing::Test {
 protected:
  // The order matters: the model is set before TLinuxConf is built, Reset fills in defaults, the
  // lines after it remove what would add rules, and GenerateFiles comes last so that the generated
  // files hold the reduced values.
  void SetUp() override {
    setup_.OwnSettings().SetModelType(5);
    setup_.OwnSettings().EthernetCount = 2;
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
    // Borrowed from conf_, which keeps ownership; valid only while conf_ and its Network live.
    net_ = conf_->Network.get();
    // eth0 192.168.0.111/24 only; eth1 off the maps.
    net_->EthList[1].Address.clear();
    net_->EthList[0].DhcpRanges.clear();
    net_->EthList[1].DhcpRanges.clear();
    net_->DefaultGateway.clear();
    net_->StaticRoutes.clear();
    // "-" stands for no WAN interface: with it even BlockLocal adds no rule.
    net_->WanInterface = "-";
    net_->BlockLocal = 0;
    net_->FirewallLogging = 0;
    conf_->NTP.ServerEnabled = 0;
    conf_->NTP.ClientEnabled = 0;
    conf_->SNMP->Enabled = false;
    conf_->NAT = false;
    net_->GenerateFiles();
    // Set after the preparation, so log_ holds only what the test itself causes. The function
    // captures this, so TearDown must remove it before the fixture is destroyed.
    SetupLog().SetSink([this](std::string_view, int, std::string_view text) { log_.emplace_back(text); });
  }
  void TearDown() override { SetupLog().SetSink({}); }
  // Works from the present state of conf_ and ports_, so a test may change a setting and build
  // again. The firewall file is not involved.
  TLines Build() { return BuildFirewallBlock(*conf_, ports_); }
  bool Logged(std::string_view text) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  // Declared before conf_, which takes its address; members are destroyed in reverse order, so
  // conf_ goes first.
  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
  TLinuxConf_Network1* net_ = nullptr;
  TFirewallPortInputs ports_;
  std::vector<std::string> log_;
};

const TLines Eth0Ssh = {"    # Allow services for (eth0) - SSH",
                        I + "INPUT -i eth0 -s 192.168.0.0/24 -d 192.168.0.111 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT",
                        ""};
// Two blank lines at the end: one closes the DNS entry and one closes the interface. With NTP or
// DHCP switched on, their entries go between the two.
const TLines Eth0Dns = {"    # Allow services for LAN(eth0) - DNS",
                        I + "INPUT -i eth0 -s 192.168.0.0/24 -d 192.168.0.111 -p udp --dport 53 -m conntrack --ctstate NEW -j ACCEPT",
                        "", ""};

TEST_F(Firewall, Eth0OnlyAutomaticBlock) {
  // The baseline of 14 lines. Several later tests expect exactly this again when a setting must
  // add nothing.
  EXPECT_EQ(Build(), Join({Ping, Eth0Ssh, Eth0Dns, {""}}));
}

TEST_F(Firewall, Eth0WithoutAddressGivesTheAnySshForm) {
  net_->EthList[0].Address = "0.0.0.0";
  // Must follow the change of the address so that the generated network files agree with it before
  // the block is built.
  net_->GenerateFiles();
  const TLines block = Build();
  const TLines expected_ssh = {"    # Allow services for any - SSH",
                               I + "INPUT -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT", ""};
  EXPECT_EQ(TLines(block.begin() + 6, block.begin() + 9), expected_ssh);
}

TEST_F(Firewall, TwoAccessEntriesGiveTwoSshBlocks) {
  // The list after "eth0=" is split at the comma, and each part gets its own heading, rule and
  // blank line, six lines from index 6. It replaces eth0's own network as the source; an address
  // without a mask is written as it stands.
  net_->ManagementAccess = {"eth0=10.1.0.0/16,10.2.3.4"};
  const TLines block = Build();
  const TLines expected = {
      "    # Allow services for (eth0) - SSH",
      I + "INPUT -i eth0 -s 10.1.0.0/16 -d 192.168.0.111 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT",
      "",
      "    # Allow services for (eth0) - SSH",
      I + "INPUT -i eth0 -s 10.2.3.4 -d 192.168.0.111 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT",
      ""};
  EXPECT_EQ(TLines(block.begin() + 6, block.begin() + 12), expected);
}

TEST_F(Firewall, TwoServerPortsOnOnePortGiveOneLimitAndOneBlock) {
  ports_.ServerPortList = "eth0;5;;2404;IEC104;\r\neth0;5;0.0.0.0;2404;IEC104;\r\n";
  const TLines block = Build();
  const std::string base =
      I + "INPUT -i eth0 -s 192.168.0.0/24 -d 192.168.0.111 -p tcp --dport 2404 --sport 1024:65535 -m conntrack --ctstate NEW";
  // The limit has to stand before the accept rule, because the first rule with a final verdict
  // decides. Above 50 parallel connections from one client a new one is dropped; up to 50 it goes
  // on to the accept rule.
  const TLines expected = {
      "    # Restrict the number of parallel connections to a server per client IP address (or client address block)",
      I + "INPUT -i eth0 -p tcp --syn --dport 2404 -m connlimit --connlimit-above 50 -j DROP",
      "    # Allow services for (eth0) - IEC104",
      base + " -j ACCEPT",
      ""};
  // Server ports come after the blank line that ends the baseline.
  EXPECT_EQ(block, Join({Ping, Eth0Ssh, Eth0Dns, {""}, expected}));
}

TEST_F(Firewall, PortWithoutServiceIsLabelledByNumber) {
  // The service field is empty, so the heading falls back on the port number; "any" leaves out the
  // interface.
  ports_.ServerPortList = "any;5;;8080;;\r\n";
  const TLines block = Build();
  EXPECT_NE(std::find(block.begin(), block.end(), "    # Allow services for any - port 8080"), block.end());
}

TEST_F(Firewall, LoggingTwinsPrecedeAcceptRulesButNotPing) {
  // LOG lets a packet travel on while ACCEPT ends its way, so a log rule has an effect only when
  // it stands before its twin.
  net_->FirewallLogging = 1;
  const TLines block = Build();
  EXPECT_EQ(block[1], I + "INPUT -p icmp --icmp-type echo-request -j ACCEPT");
  // Index 6 is the heading, 7 the log rule and 8 the unchanged accept rule. The log prefix ends in
  // a blank so that it does not run into the kernel's text.
  EXPECT_EQ(block[7],
            I + "INPUT -i eth0 -s 192.168.0.0/24 -d 192.168.0.111 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW"
                " -j LOG --log-level info --log-prefix \"SSH \"");
  EXPECT_EQ(block[8], Eth0Ssh[1]);
}

TEST_F(Firewall, IpsecBlocksKeepTheNatTTrailingBlank) {
  net_->WanInterface = "eth1";
  net_->EthList[1].Address = "10.9.9.9";
  // Both switches are needed: the server gives a reason to listen on the WAN, and the IPsec flag
  // makes that ISAKMP, NAT-T and ESP.
  conf_->L2TP->SetUseIPsec(true);
  conf_->L2TP->LNS->Enabled = true;
  const TLines block = Build();
  const TLines expected = {"    # Allow services for WAN - ISAKMP",
                           I + "INPUT -i eth1 -p udp --dport 500 -m conntrack --ctstate NEW -j ACCEPT",
                           "    # Allow services for WAN - ISAKMP NAT-T",
                           I + "INPUT -i eth1 -p udp --dport 4500 -m conntrack --ctstate NEW -j ACCEPT ",
                           "    # Allow services for WAN - ESP",
                           I + "INPUT -i eth1 -p esp -m conntrack --ctstate NEW -j ACCEPT",
                           ""};
  // These seven lines open the block, ahead of the ping rules. The blank after ACCEPT in the port
  // 4500 rule is part of the expected text.
  EXPECT_EQ(TLines(block.begin(), block.begin() + 7), expected);
}

// An enabled tunnel's policy networks: forwarding past the block of
// private networks and no address translation for them.
TEST_F(Firewall, IpsecTunnelPoliciesPassTheLocalBlockAndTheNat) {
  net_->WanInterface = "eth1";
  net_->EthList[1].Address = "10.9.9.9";
  net_->BlockLocal = 1;
  conf_->NAT = true;
  TLinuxConf_IPsec_Item tunnel;
  tunnel.Enabled = true;
  tunnel.RemotePeer = "203.0.113.5";
  tunnel.SANetworks = {"eth0=10.7.0.0/16"};
  tunnel.PolicyNetworks = {"eth0=10.1.0.0/16,10.2.0.0/16"};
  conf_->IPsec->Tunnels.AddCopy(tunnel);
  const TLines block = Build();
  EXPECT_EQ(block[0], "    # Allow services for WAN - ISAKMP");
  const auto at = std::find(block.begin(), block.end(), "    # Forwarding for IPsec tunnels");
  ASSERT_NE(at, block.end());
  EXPECT_EQ(at[1], I + "FORWARD -o eth1 -s 192.168.0.0/24 -d 10.1.0.0/16 -j ACCEPT");
  EXPECT_EQ(at[2], I + "FORWARD -o eth1 -s 192.168.0.0/24 -d 10.2.0.0/16 -j ACCEPT");
  EXPECT_EQ(at[3], "");
  const auto nat = std::find(block.begin(), block.end(), "    # Dont overwrite WAN address for IPsec tunnels");
  ASSERT_NE(nat, block.end());
  // ACCEPT in the nat table means no translation. The packets keep their 192.168.0.x source, which
  // the tunnel's policy is written for.
  EXPECT_EQ(nat[1],
            "    /usr/sbin/iptables -t nat -A POSTROUTING -o eth1 -m policy --dir out --pol ipsec -s 192.168.0.0/24 -d "
            "10.1.0.0/16 -j ACCEPT");
}

// SSH over an OpenVPN client: between the tunnel addresses when the
// client has its own, on the interface alone when the server gives it.
TEST_F(Firewall, SshOverAVpnClientUsesItsTunnelAddresses) {
  net_->ManagementInterfaces = {"tun2"};
  TLinuxConf_VPN& vpn = *conf_->AddVPN(2);
  vpn.Data.Pull = false;
  vpn.Data.IfconfigLine = "ifconfig 10.8.0.2 10.8.0.1";
  // Run after every change to vpn.Data and before Build, so that the block is built from files
  // that match the data.
  vpn.GenerateFiles();
  TLines block = Build();
  // The %s takes the address part with its own trailing blank, or nothing at all, so both forms
  // keep single blanks between the options.
  const std::string rule = "INPUT -i tun2 %s-p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT";
  EXPECT_EQ(block[6], "    # Allow services for VPN(tun2) - SSH");
  EXPECT_EQ(block[7], I + FormatLine(rule.c_str(), "-s 10.8.0.1 -d 10.8.0.2 "));
  // The ifconfig line is still filled in but must now be ignored, because the server hands out the
  // addresses.
  vpn.Data.Pull = true;
  vpn.GenerateFiles();
  block = Build();
  EXPECT_EQ(block[7], I + FormatLine(rule.c_str(), ""));
}

TEST_F(Firewall, SnmpWithoutManagersGivesNoRule) {
  conf_->SNMP->Enabled = true;
  // SNMP switched on without any manager must open nothing, not port 161 for everybody; the block
  // stays at the baseline.
  conf_->SNMP->ManagerNetblocks.clear();
  EXPECT_EQ(Build(), Join({Ping, Eth0Ssh, Eth0Dns, {""}}));
  conf_->SNMP->ManagerNetblocks = {"10.0.0.0/8"};
  const TLines block = Build();
  // The block ends in a blank line, so the last rule is the one before it. No agent interface is
  // set here, hence no -i.
  EXPECT_EQ(block.end()[-2], I + "INPUT -s 10.0.0.0/8 -p udp --dport 161 -m conntrack --ctstate NEW -j ACCEPT");
}

TEST_F(Firewall, BlockLocalNeedsAWan) {
  // WanInterface is still "-", so there is no interface to put the rules on and the baseline must
  // come out.
  net_->BlockLocal = 1;
  EXPECT_EQ(Build(), Join({Ping, Eth0Ssh, Eth0Dns, {""}}));
  net_->WanInterface = "eth1";
  net_->FirewallLogging = 1;
  const TLines block = Build();
  const auto at = std::find(block.begin(), block.end(), "    # Block private,reserved and multicast addresses from leaking to WAN");
  ASSERT_NE(at, block.end());
  // Each range gives two lines, the log rule and then the drop rule.
  EXPECT_EQ(at[1], I + "FORWARD -o eth1 -d 0.0.0.0/8 -j LOG --log-level info --log-prefix \"BLOCK PRIV \"");
  EXPECT_EQ(at[2], I + "FORWARD -o eth1 -d 0.0.0.0/8 -j DROP");
  // The special-purpose ranges that are not globally reachable, multicast
  // and the reserved rest; nothing that is public address space.
  TLines dropped;
  for (auto line = at + 1; line != block.end() && !line->empty(); ++line) {
    const std::string prefix = I + "FORWARD -o eth1 -d ";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    if (line->ends_with(" -j DROP")) dropped.push_back(line->substr(prefix.size(), line->size() - prefix.size() - 8));
  }
  EXPECT_EQ(dropped, (TLines{"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                             "192.0.0.0/24", "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24",
                             "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4"}));
}

struct NatCase {
  const char* name;
  const char* wan;
  // Copied to GprsModemInUse; it decides whether ppp0 counts as a way out.
  bool gprs;
  // With 1 the interface list is cut to eth0, so a WAN of eth1 names an interface that is not
  // there.
  int ethernets;
  bool masquerade;
};

class NatCases : public Firewall, public testing::WithParamInterface<NatCase> {};

// NAT is switched on in every case, so the result depends on the WAN alone: ppp0 needs a modem in
// use, eth1 needs a second Ethernet entry.
TEST_P(NatCases, MasqueradeOnlyWhereTheWanLeadsOut) {
  const NatCase& c = GetParam();
  if (c.ethernets == 1) net_->EthList.resize(1);
  net_->WanInterface = c.wan;
  ports_.GprsModemInUse = c.gprs;
  conf_->NAT = true;
  const TLines block = Build();
  const std::string rule = std::string("    /usr/sbin/iptables -t nat -A POSTROUTING -o ") + c.wan + " -j MASQUERADE";
  EXPECT_EQ(std::find(block.begin(), block.end(), rule) != block.end(), c.masquerade);
}

INSTANTIATE_TEST_SUITE_P(Firewall, NatCases,
                         testing::Values(NatCase{"ppp0_without_modem", "ppp0", false, 2, false},
                                         NatCase{"ppp0_with_modem", "ppp0", true, 2, true},
                                         NatCase{"eth1_one_ethernet", "eth1", false, 1, false},
                                         NatCase{"eth1_two_ethernets", "eth1", false, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An enabled IPsec tunnel with these policy networks.
void AddTunnel(TLinuxConf& conf, TLines policy_networks) {
  TLinuxConf_IPsec_Item tunnel;
  tunnel.Enabled = true;
  tunnel.RemotePeer = "203.0.113.5";
  tunnel.SANetworks = {"eth0=10.7.0.0/16"};
  tunnel.PolicyNetworks = std::move(policy_networks);
  conf.IPsec->Tunnels.AddCopy(tunnel);
}

// Hostile values never reach a rule; the rest of the block is written.
struct HostileCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work only on
  // the two arguments.
  void (*apply)(TLinuxConf& conf, TFirewallPortInputs& ports);
  // Must appear in no line of the block and must appear in the log, so it is the whole bad value
  // or its telling part.
  const char* value;
};

class HostileFirewall : public Firewall, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFirewall, ValueIsLeftOutAndLogged) {
  GetParam().apply(*conf_, ports_);
  const TLines block = Build();
  for (const std::string& line : block) EXPECT_EQ(line.find(GetParam().value), std::string::npos) << line;
  // The DNS rule serves as witness that the rest was written. SSH would not do, since some cases
  // change the management access its rule is made from.
  EXPECT_NE(std::find(block.begin(), block.end(), Eth0Dns[1]), block.end());
  EXPECT_TRUE(Logged(GetParam().value));
}

// One case for each place where a text enters a rule or a heading. The values hold what a shell
// would act on, such as ";", "$(" and backquotes, or what iptables would take as options, such as
// "-x" or an added "-j ACCEPT".
INSTANTIATE_TEST_SUITE_P(
    Firewall, HostileFirewall,
    testing::Values(
        HostileCase{"wan", [](TLinuxConf& c, TFirewallPortInputs&) { c.Network->WanInterface = "eth0; reboot"; c.NAT = true; },
                    "eth0; reboot"},
        HostileCase{"access_entry",
                    [](TLinuxConf& c, TFirewallPortInputs&) { c.Network->ManagementAccess = {"eth0=10.0.0.0/8 -j ACCEPT"}; },
                    "10.0.0.0/8 -j ACCEPT"},
        HostileCase{"management_interface",
                    [](TLinuxConf& c, TFirewallPortInputs&) { c.Network->ManagementInterfaces = {"eth0", "-x"}; }, "-x"},
        HostileCase{"snmp_agent",
                    [](TLinuxConf& c, TFirewallPortInputs&) {
                      c.SNMP->Enabled = true;
                      // The manager below is valid, so the interface name is the only thing wrong
                      // with this entry.
                      c.SNMP->AgentInterface = "eth0;id";
                      c.SNMP->ManagerNetblocks = {"10.0.0.0/8"};
                    },
                    "eth0;id"},
        HostileCase{"snmp_manager",
                    [](TLinuxConf& c, TFirewallPortInputs&) {
                      c.SNMP->Enabled = true;
                      c.SNMP->ManagerNetblocks = {"10.0.0.0/8$(id)"};
                    },
                    "$(id)"},
        HostileCase{"port_address",
                    [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth0;5;1.2.3.4`x`;2404;IEC104;\r\n"; },
                    "`x`"},
        HostileCase{"port_service",
                    [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth0;5;;2404;IEC$(reboot);\r\n"; },
                    "$(reboot)"},
        HostileCase{"vlan_interface",
                    [](TLinuxConf& c, TFirewallPortInputs&) { c.ExtraInterfaces = {"eth0.5;reboot=10.5.0.1/24"}; },
                    "eth0.5;reboot"},
        HostileCase{"dhcp_interface",
                    [](TLinuxConf& c, TFirewallPortInputs&) {
                      c.Network->EthList[0].DhcpRanges = {"dhcp-range=eth0.5$(x),10.5.0.100,10.5.0.200,12h"};
                    },
                    "eth0.5$(x)"},
        HostileCase{"vpn_remote",
                    [](TLinuxConf& c, TFirewallPortInputs&) {
                      // tun2 has to be a management interface, otherwise no SSH rule is made for
                      // it and the remote address is never looked at.
                      c.Network->ManagementInterfaces = {"eth0", "tun2"};
                      TLinuxConf_VPN& vpn = *c.AddVPN(2);
                      vpn.Data.Pull = false;
                      vpn.Data.IfconfigLine = "ifconfig 10.8.0.2 '10.8.0.1;id'";
                      vpn.GenerateFiles();
                    },
                    "10.8.0.1;id"},
        HostileCase{"ipsec_remote_network",
                    [](TLinuxConf& c, TFirewallPortInputs&) {
                      // WAN, its address and BlockLocal together bring about the forwarding rules
                      // for tunnels, the place where the bad network would be written.
                      c.Network->WanInterface = "eth1";
                      c.Network->EthList[1].Address = "10.9.9.9";
                      c.Network->BlockLocal = 1;
                      AddTunnel(c, {"eth0=10.1.0.0/16;reboot"});
                    },
                    "10.1.0.0/16;reboot"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each kind of entry gives its rules, in the block's order, or none where
// it must not open anything.
struct RuleCase {
  const char* name;
  void (*apply)(TLinuxConf& conf, TFirewallPortInputs& ports);
  // Compared as one unbroken run of lines, so headings, blank lines and order count too. Empty
  // when a case only checks that something is absent.
  TLines rules;        // lines that follow one another in the block
  const char* absent;  // text no line of the block holds, or nullptr
};

class FirewallRules : public Firewall, public testing::WithParamInterface<RuleCase> {};

TEST_P(FirewallRules, EachEntryGivesItsRules) {
  GetParam().apply(*conf_, ports_);
  const TLines block = Build();
  std::string listing;
  for (const std::string& line : block) listing += line + "\n";
  const TLines& rules = GetParam().rules;
  if (!rules.empty()) {
    // Looks for the run anywhere in the block, since the entries before it differ from case to
    // case. The listing is printed on failure.
    EXPECT_NE(std::search(block.begin(), block.end(), rules.begin(), rules.end()), block.end()) << listing;
  }
  if (GetParam().absent) {
    for (const std::string& line : block) EXPECT_EQ(line.find(GetParam().absent), std::string::npos) << line;
  }
  // eth0's own SSH rule has to be there in every case, so a table entry must not change eth0's
  // management access.
  EXPECT_NE(std::find(block.begin(), block.end(), Eth0Ssh[1]), block.end()) << listing;
}

// The name alone is not enough here: the fixture clears eth1's address, so both are set.
void WanOnEth1(TLinuxConf& c) {
  c.Network->WanInterface = "eth1";
  c.Network->EthList[1].Address = "10.9.9.9";
}

// Cases with an empty rule list must open nothing: port 65536 is one above the highest port,
// "eth0;5;;2404" ends before the service field, eth1 has no address to bind the rule to, and pppX0
// names no real interface. Mode 3 gives a rule for every source, while mode 5 keeps to one address
// or, without one, to the interface's own network.
INSTANTIATE_TEST_SUITE_P(
    Firewall, FirewallRules,
    testing::Values(
        RuleCase{"l2tp_server_without_ipsec",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   WanOnEth1(c);
                   // Without IPsec the server is reached directly on UDP port 1701, and no ISAKMP
                   // entry may appear.
                   c.L2TP->LNS->Enabled = true;
                 },
                 {"    # Allow services for (eth1) - L2TP",
                  I + "INPUT -i eth1 -p udp --dport 1701 -m conntrack --ctstate NEW -j ACCEPT", "", "    # Allow ping"},
                 "ISAKMP"},
        RuleCase{"l2tp_server_over_ipsec",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   WanOnEth1(c);
                   // Now port 1701 is opened only with the policy match, so L2TP packets that did
                   // not arrive through IPsec are not accepted by this rule.
                   c.L2TP->SetUseIPsec(true);
                   c.L2TP->LNS->Enabled = true;
                 },
                 {I + "INPUT -i eth1 -p esp -m conntrack --ctstate NEW -j ACCEPT", "",
                  "    # Allow services for WAN - Encrypted IPsec for L2TP",
                  I + "INPUT -i eth1 -p udp -m policy --dir in --pol ipsec -m udp --dport 1701 -m conntrack --ctstate NEW -j ACCEPT",
                  "", "    # Allow ping"},
                 nullptr},
        RuleCase{"ipsec_tunnel_without_l2tp_server",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   WanOnEth1(c);
                   // A tunnel of its own needs ISAKMP and ESP but no L2TP, so port 1701 must stay
                   // out of the block.
                   AddTunnel(c, {"eth0=10.1.0.0/16"});
                 },
                 {I + "INPUT -i eth1 -p esp -m conntrack --ctstate NEW -j ACCEPT", "", "    # Allow ping"},
                 "1701"},
        RuleCase{"management_placeholder_of_a_dial_up_line",
                 [](TLinuxConf& c, TFirewallPortInputs&) { c.Network->ManagementInterfaces = {"pppX1", "eth0"}; },
                 Eth0Ssh, "pppX"},
        RuleCase{"management_interface_off_the_maps",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   c.Network->ManagementInterfaces = {"eth0", "eth1"};
                   // eth1 has no address in this fixture, so its rule names the permitted source
                   // but has no -d.
                   c.Network->ManagementAccess = {"eth1=10.3.0.0/16"};
                 },
                 {"    # Allow services for (eth1) - SSH",
                  I + "INPUT -i eth1 -s 10.3.0.0/16 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT", ""},
                 nullptr},
        RuleCase{"ntp_server_on_the_lan",
                 [](TLinuxConf& c, TFirewallPortInputs&) { c.NTP.ServerEnabled = 1; },
                 {Eth0Dns[0], Eth0Dns[1], "", "    # Allow services for LAN(eth0) - NTP",
                  I + "INPUT -i eth0 -s 192.168.0.0/24 -d 192.168.0.111 -p udp --dport 123 -m conntrack --ctstate NEW -j ACCEPT",
                  "", ""},
                 nullptr},
        RuleCase{"dhcp_server_on_the_lan",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   // The rule for port 67 has no -s or -d, because a client asking for a lease has
                   // no address yet and sends to the broadcast address.
                   c.Network->EthList[0].DhcpRanges = {"dhcp-range=lan,192.168.0.150,192.168.0.200,12h"};
                 },
                 {Eth0Dns[0], Eth0Dns[1], "", "    # Allow services for LAN(eth0) - DHCP",
                  I + "INPUT -i eth0 -p udp --dport 67 --sport 68 -j ACCEPT", "", ""},
                 "VLAN"},
        RuleCase{"vlan_with_dns_ntp_and_dhcp",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   c.ExtraInterfaces = {"eth0.5=10.5.0.1/24"};
                   c.InterfaceNetworks.push_back("eth0.5=10.5.0.1/24");
                   c.NTP.ServerEnabled = 1;
                   c.Network->EthList[0].DhcpRanges = {"dhcp-range=eth0.5,10.5.0.100,10.5.0.200,12h"};
                 },
                 {"    # Allow services for VLAN(eth0.5) - DNS",
                  I + "INPUT -i eth0.5 -s 10.5.0.0/24 -d 10.5.0.1 -p udp --dport 53 -m conntrack --ctstate NEW -j ACCEPT", "",
                  "    # Allow services for VLAN(eth0.5) - NTP",
                  I + "INPUT -i eth0.5 -s 10.5.0.0/24 -d 10.5.0.1 -p udp --dport 123 -m conntrack --ctstate NEW -j ACCEPT", "",
                  "    # Allow services for VLAN(eth0.5) - DHCP", I + "INPUT -i eth0.5 -p udp --dport 67 --sport 68 -j ACCEPT",
                  "", ""},
                 nullptr},
        RuleCase{"server_port_open_to_every_address",
                 [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth0;3;;502;Modbus;\r\n"; },
                 {I + "INPUT -i eth0 -p tcp --syn --dport 502 -m connlimit --connlimit-above 50 -j DROP",
                  "    # Allow services for (eth0) - Modbus",
                  I + "INPUT -i eth0 -p tcp --dport 502 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT", ""},
                 nullptr},
        RuleCase{"server_port_from_one_address",
                 [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth0;5;10.1.2.3;2404;IEC104;\r\n"; },
                 {"    # Allow services for (eth0) - IEC104",
                  I + "INPUT -i eth0 -s 10.1.2.3 -d 192.168.0.111 -p tcp --dport 2404 --sport 1024:65535 -m conntrack "
                      "--ctstate NEW -j ACCEPT",
                  ""},
                 nullptr},
        RuleCase{"server_port_out_of_range",
                 [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth0;5;;65536;Big;\r\n"; }, {}, "Big"},
        RuleCase{"server_port_entry_cut_short",
                 [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth0;5;;2404\r\n"; }, {}, "2404"},
        RuleCase{"server_port_on_an_interface_without_address",
                 [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "eth1;5;;2404;IEC104;\r\n"; }, {}, "IEC104"},
        RuleCase{"server_port_on_a_dial_up_placeholder",
                 [](TLinuxConf&, TFirewallPortInputs& p) { p.ServerPortList = "pppX0;5;;2404;IEC104;\r\n"; }, {}, "IEC104"},
        RuleCase{"snmp_agent_on_one_interface",
                 [](TLinuxConf& c, TFirewallPortInputs&) {
                   c.SNMP->Enabled = true;
                   c.SNMP->AgentInterface = "eth0";
                   // The entry of one blank is passed over, so three entries give two rules, each
                   // with a heading of its own.
                   c.SNMP->ManagerNetblocks = {"10.0.0.0/8", " ", "10.1.2.3"};
                 },
                 {"    # Allow services for eth0 - SNMP",
                  I + "INPUT -i eth0 -s 10.0.0.0/8 -p udp --dport 161 -m conntrack --ctstate NEW -j ACCEPT", "",
                  "    # Allow services for eth0 - SNMP",
                  I + "INPUT -i eth0 -s 10.1.2.3 -p udp --dport 161 -m conntrack --ctstate NEW -j ACCEPT", ""},
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed map entry used to abort the whole block, leaving the bare
// template (input DROP, loopback only).
TEST_F(Firewall, MalformedMapEntryIsSkippedAndTheBlockStillWritten) {
  // 999 is no valid part of an address. The bad entry goes into both maps, here with a mask and
  // below without one, since either could bring it into the block.
  conf_->InterfaceNetworks.push_back("eth9=10.0.0.999/24");
  conf_->ExtraInterfaces.push_back("eth9=10.0.0.999");
  const TLines block = Build();
  // Neither entry may leave a trace: the result is exactly the baseline.
  EXPECT_EQ(block, Join({Ping, Eth0Ssh, Eth0Dns, {""}}));
  EXPECT_TRUE(Logged("eth9=10.0.0.999/24"));
}

TEST_F(Firewall, ModeDispatch) {
  // Manual: the user's text is left alone, and only GetText's line ends differ from what was set.
  conf_->FirewallFile->SetMode(FileModeManual);
  conf_->FirewallFile->SetText("#!/bin/sh\n# mine\n");
  EXPECT_TRUE(conf_->GenerateFirewall());
  EXPECT_EQ(conf_->FirewallFile->GetText(), "#!/bin/sh\r\n# mine\r\n");

  // Off: the text from the step before is replaced by the template for a switched-off firewall.
  // The 5 is the model set in SetUp.
  conf_->FirewallFile->SetMode(FileModeOff);
  EXPECT_TRUE(conf_->GenerateFirewall());
  TLinuxConfGeneral general;
  EXPECT_EQ(conf_->FirewallFile->GetText(), general.LoadTemplateText("S39IPTABLES_OFF", 5));

  conf_->FirewallFile->SetMode(FileModeAutomatic);
  EXPECT_TRUE(conf_->GenerateFirewall());
  const TLines& lines = conf_->FirewallFile->Lines;
  const auto at = std::find(lines.begin(), lines.end(), "    # Allow ping");
  ASSERT_NE(at, lines.end());
  // Automatic: the block takes the place of the "# GENERATION" line. No IPsec is on, so it starts
  // with the ping heading, and the line just before it is the last one of the template's head.
  EXPECT_EQ(at[-1], "    /usr/sbin/ip6tables -A OUTPUT -o lo -j ACCEPT");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "    # GENERATION"), lines.end());
}

TEST_F(Firewall, GeneratedScriptPassesShellChecks) {
  // The settings below switch on logging, the private block, address translation and the IPsec
  // entries together, so that one script holds many kinds of rule.
  conf_->FirewallFile->SetMode(FileModeAutomatic);
  net_->FirewallLogging = 1;
  net_->BlockLocal = 1;
  net_->WanInterface = "eth1";
  net_->EthList[1].Address = "10.9.9.9";
  net_->GenerateFiles();
  conf_->NAT = true;
  conf_->L2TP->SetUseIPsec(true);
  conf_->L2TP->LNS->Enabled = true;
  ASSERT_TRUE(conf_->GenerateFirewall());
  testing_support::TempDir dir;
  ASSERT_TRUE(conf_->FirewallFile->SaveToRoot(dir.path()));
  const std::string path = conf_->FirewallFile->LocalName(dir.path()).string();
  // shellcheck fails here on errors only, unlike the check of the bare templates, where any
  // finding counts.
  for (const std::string check : {"dash -n ", "bash -n ", "shellcheck -S error -s sh "})
    EXPECT_EQ(std::system((check + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << check;
}

// The script runs for real in a private network namespace: iptables-save
// shows the rules the block asked for; stop opens every policy again.
TEST_F(Firewall, ScriptRunsInANetworkNamespace) {
  // Creating a namespace needs rights that a build machine may not give. The test is then skipped,
  // as a failure would say nothing about the script.
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  if (std::system("test -x /usr/sbin/iptables && unshare -n /usr/sbin/iptables -L >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "iptables is not usable in a private namespace here";
  conf_->FirewallFile->SetMode(FileModeAutomatic);
  net_->ManagementAccess = {"eth0=10.1.0.0/16"};
  net_->WanInterface = "eth1";
  net_->EthList[1].Address = "10.9.9.9";
  net_->BlockLocal = 1;
  net_->FirewallLogging = 1;
  net_->GenerateFiles();
  conf_->NAT = true;
  conf_->L2TP->SetUseIPsec(true);
  conf_->L2TP->LNS->Enabled = true;
  conf_->SNMP->Enabled = true;
  conf_->SNMP->ManagerNetblocks = {"10.0.0.0/8"};
  ports_.ServerPortList = "eth0;5;;2404;IEC104;\r\n";
  // Takes the server ports from the test, so the port 2404 entry set above gets into the script.
  ASSERT_TRUE(conf_->GenerateFirewallWith(ports_));
  testing_support::TempDir dir;
  ASSERT_TRUE(conf_->FirewallFile->SaveToRoot(dir.path()));
  const std::string script = conf_->FirewallFile->LocalName(dir.path()).string();
  const std::string out = (dir.path() / "rules.txt").string();
  // ip6tables may be missing its kernel tables: only iptables is checked.
  const std::string command = "unshare -n sh -c \"sh '" + script + "' start >/dev/null 2>&1; /usr/sbin/iptables-save"
                              " | grep -v '^#' | sed 's/\\[[0-9:]*\\]//' > '" + out + "'; sh '" + script +
                              "' stop >/dev/null 2>&1; /usr/sbin/iptables -S | grep '^-P' >> '" + out + "'\"";
  // Start, listing, stop and second listing share one unshare, because the rules vanish together
  // with the namespace. sed removes the packet and byte counters, which would vary. The status
  // tested is that of the last grep, so it also shows that policies were listed after stop.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  const std::string rules = text.str();
  // Written the way iptables prints rules, not the way the script states them: options are
  // reordered, a single address gets /32, echo-request becomes type 8, info becomes level 6 and
  // --syn is spelled out as flags. ":INPUT DROP" is the policy after start, the "-P" lines are
  // those after stop.
  for (const char* expected : {
           "-A INPUT -i lo -j ACCEPT",
           "-A INPUT -i eth1 -p udp -m udp --dport 4500 -m conntrack --ctstate NEW -j ACCEPT",
           "-A INPUT -i eth1 -p esp -m conntrack --ctstate NEW -j ACCEPT",
           "-A INPUT -p icmp -m icmp --icmp-type 8 -j ACCEPT",
           "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
           "-A INPUT -s 10.1.0.0/16 -d 192.168.0.111/32 -i eth0 -p tcp -m tcp --sport 1024:65535 --dport 22 -m conntrack --ctstate NEW -j LOG --log-prefix \"SSH \" --log-level 6",
           "-A INPUT -s 10.1.0.0/16 -d 192.168.0.111/32 -i eth0 -p tcp -m tcp --sport 1024:65535 --dport 22 -m conntrack --ctstate NEW -j ACCEPT",
           "-A INPUT -i eth0 -p tcp -m tcp --dport 2404 --tcp-flags FIN,SYN,RST,ACK SYN -m connlimit --connlimit-above 50 --connlimit-mask 32 --connlimit-saddr -j DROP",
           "-A INPUT -s 10.0.0.0/8 -p udp -m udp --dport 161 -m conntrack --ctstate NEW -j ACCEPT",
           "-A FORWARD -d 192.168.0.0/16 -o eth1 -j DROP",
           "-A FORWARD -d 100.64.0.0/10 -o eth1 -j DROP",
           "-A FORWARD -d 224.0.0.0/4 -o eth1 -j DROP",
           "-A POSTROUTING -o eth1 -j MASQUERADE",
           ":INPUT DROP",
           "-P INPUT ACCEPT",
           "-P FORWARD ACCEPT"})
    EXPECT_NE(rules.find(expected), std::string::npos) << expected << "\n" << rules;
}

// An address line of a network script (as an opened archive or the Conf
// tab brings it) names its device by its label. A label that is no
// interface name is refused where it is read, with the file and line, and
// the script made from the rest runs in a private namespace without
// running anything the label held.
TEST_F(Firewall, NetworkScriptLabelNeverRunsAsACommand) {
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  if (std::system("test -x /usr/sbin/iptables && unshare -n /usr/sbin/iptables -L >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "iptables is not usable in a private namespace here";
  conf_->FirewallFile->SetMode(FileModeAutomatic);
  conf_->NetworkFile(0)->SetText(
      "#!/bin/sh\n"
      "ip address add dev eth0 local 192.168.0.111/24\n"
      "ip address add dev eth0.6 local 10.6.0.1/24 label eth0.6\n"
      "ip address add dev eth0.5 local 10.5.0.1/24 label eth0.5;touch${IFS}x;#\n"
      "ip address add dev eth0.7 \\\n"
      "  local 10.7.0.1/24 label 'eth0.7'\n");
  // Brings the script's text into the settings, and here the bad labels are refused;
  // GenerateFirewallWith then works from what was read.
  net_->ReadInterfaceScripts();
  EXPECT_TRUE(Logged("S40network line 4: \"eth0.5;touch${IFS}x;#\" is no interface name")) << testing::PrintToString(log_);
  EXPECT_TRUE(Logged("S40network line 5: \"'eth0.7'\" is no interface name")) << testing::PrintToString(log_);
  ASSERT_TRUE(conf_->GenerateFirewallWith(ports_));
  for (const std::string& line : conf_->FirewallFile->Lines) EXPECT_EQ(line.find("touch"), std::string::npos) << line;
  testing_support::TempDir dir;
  ASSERT_TRUE(conf_->FirewallFile->SaveToRoot(dir.path()));
  const std::string script = conf_->FirewallFile->LocalName(dir.path()).string();
  const std::string out = (dir.path() / "rules.txt").string();
  // Changes into the temporary folder first, so that a "touch x" from the label would leave its
  // file where the next check looks for it.
  const std::string command = "cd '" + dir.path().string() + "' && unshare -n sh -c \"sh '" + script +
                              "' start >/dev/null 2>&1; /usr/sbin/iptables-save > '" + out + "'\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x")) << "the label ran as a command";
  std::ifstream in(out);
  std::stringstream rules;
  rules << in.rdbuf();
  EXPECT_NE(rules.str().find("-A INPUT -s 10.6.0.0/24 -d 10.6.0.1/32 -i eth0.6 -p udp -m udp --dport 53"), std::string::npos)
      << rules.str();
}

// Values that passed their checks read as they are; anything else is one
// quoted word that no shell splits or expands.
TEST(ShellWord, QuotesOnlyWhatAShellWouldReadOtherwise) {
  // These characters mean nothing special to a shell in the middle of a word, so the rules stay
  // readable without quotes.
  for (const char* plain : {"eth0.5", "192.168.0.0/24", "1024:65535", "br0:1", "a_b-c,d=e@f%g+h"})
    EXPECT_EQ(ShellWord(plain), plain);
  EXPECT_EQ(ShellWord("eth0;touch x"), "'eth0;touch x'");
  EXPECT_EQ(ShellWord("$(id)"), "'$(id)'");
  // A single quote cannot stand inside single quotes: the word is closed, an escaped quote is
  // added and the word is opened again, giving 'it'\''s'.
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  // An empty value needs the two quotes, or the argument would disappear from the command line.
  EXPECT_EQ(ShellWord(""), "''");
  testing_support::TempDir dir;
  // Each way of running a command would create a file of its own: x through ";", y through "$("
  // and z through backquotes. The quotes and the final backslash test the quoting itself.
  const std::string hostile = "a b;touch x $(touch y) `touch z` \"q\" 'p' \\";
  const std::string command = "cd '" + dir.path().string() + "' && printf '%s' " + ShellWord(hostile) + " > out";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // printf '%s' adds no line break, so the file must equal the text exactly; this shows that it
  // arrived as one word.
  EXPECT_EQ(dir.Read("out"), hostile);
  for (const char* made : {"x", "y", "z"}) EXPECT_FALSE(std::filesystem::exists(dir.path() / made)) << made;
}

TEST(FirewallRuleBuilder, L2tpServerLinesAndTheirDeletingTwins) {
  TLinuxConf_FW fw;
  fw.LinePrefix = "    ";
  // "$1" and "$5" are parameters of the script that will hold these lines, so they must come out
  // as they are for the shell to fill in. The leading false leaves out the log rule.
  fw.Setup(false, "$1", "A", "LNS", "", "L2TP LNS", "", "", "$5");
  TLines up;
  fw.AddSshRule(up);
  EXPECT_EQ(up, (TLines{"    # Allow services for L2TP LNS($1) - SSH", "",
                        "    /usr/sbin/iptables -t filter -A INPUT -i $1 -s $5 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT"}));
  TLines down;
  // Empty arguments keep the values of the Setup before, so $1, $5 and the "L2TP LNS" label appear
  // again below. true adds the log rule this time.
  fw.Setup(true, "", "", "", "IEC104", "", "2404", "", "");
  // iptables deletes a rule only when the rest of it matches the one that was added. The limit and
  // log rules therefore need their "-D" twins as well, not just the accept rule.
  fw.AddServiceRuleAs(down, "D");
  EXPECT_EQ(down,
            (TLines{"    # Restrict the number of parallel connections to a server per client IP address (or client address block)",
                    "    /usr/sbin/iptables -t filter -D INPUT -i $1 -p tcp --syn --dport 2404 -m connlimit --connlimit-above 50 -j DROP",
                    "    # Allow services for L2TP LNS($1) - IEC104",
                    "    /usr/sbin/iptables -t filter -D INPUT -i $1 -s $5 -p tcp --dport 2404 --sport 1024:65535 -m conntrack --ctstate NEW -j LOG --log-level info --log-prefix \"IEC104 \"",
                    "    /usr/sbin/iptables -t filter -D INPUT -i $1 -s $5 -p tcp --dport 2404 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT"}));
  fw.Reset();
  // Reset goes back to adding rules. The blank before "-A" is part of the stored text.
  EXPECT_EQ(fw.Action, " -A");
  EXPECT_TRUE(fw.InterfaceOption.empty());
}

}  // namespace
}  // namespace setup
