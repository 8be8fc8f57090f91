/*
 * Drives the network part of the configuration both ways: model values are generated into start
 * scripts, dns.conf, hosts and resolver files, and such text is read back into the model. A test
 * sets values through net_, generates, and then looks at the file lines, the model or the captured
 * log; some also save the files and hand them to real shells and dnsmasq. Generating and reading
 * work on the same file objects, so a round trip has to clear or replace the model in between, or
 * old values would pass for read ones.
 */
#include "setup/linux_config/network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// net_ is a bare pointer into conf_ and is good only until the next Make. setup_ comes first among
// the fields, so it is destroyed after the configuration that points to it.
class Network : public testing::Test {
 protected:
  // A test may call this again to get other interface counts. The counts go in before the reset,
  // which sets up interfaces and scripts by them. References taken through net_ are dead after the
  // call, so tests call Make before they take one.
  void Make(int32_t ethernets = 1, int32_t bridges = 0) {
    setup_.OwnSettings().SetModelType(5);
    setup_.OwnSettings().EthernetCount = ethernets;
    setup_.OwnSettings().BridgeCount = bridges;
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
    net_ = conf_->Network.get();
  }
  void SetUp() override {
    Make();
    // The sink is set after the first Make, so messages of that reset are not in log_, while those
    // of a later Make in a test are.
    SetupLog().SetSink([this](std::string_view, int, std::string_view text) { log_.emplace_back(text); });
  }
  // The sink captured this, so it is taken off before the fixture goes away.
  void TearDown() override { SetupLog().SetSink({}); }

  // Only the start() part between the interface markers.
  static TLines Block(const TLinuxConfFile& file, std::string_view name) {
    // Both marker lines are part of the result. A missing BEGIN gives an empty list, a missing END
    // everything up to the end of the file.
    TLines out;
    bool in = false;
    for (const std::string& line : file.Lines) {
      if (line == "# " + std::string(name) + " BEGIN") in = true;
      if (in) out.push_back(line);
      if (in && line == "# " + std::string(name) + " END") break;
    }
    return out;
  }
  bool LogNames(std::string_view text) const {
    for (const std::string& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void SetExample() {
    TLinuxConf_Network_ethX& eth0 = net_->EthList[0];
    eth0.Address = "192.168.0.111";
    eth0.PrefixLen = 24;
    // The lists are emptied first, so only the items set here are in them, whatever the reset
    // filled in.
    eth0.AdditionalIPs.FreeItems();
    eth0.AdditionalIPs.SetItem(1, "192.168.10.1", 24);
    eth0.Vlans.FreeItems();
    eth0.Vlans.SetItem(5, "10.5.0.1", 16);
    net_->DefaultGateway = "192.168.0.1";
    net_->StaticRoutes = {"10.5.0.254=172.16.0.0/12"};
  }

  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
  TLinuxConf_Network1* net_ = nullptr;
  std::vector<std::string> log_;
};

const TLines ExampleBlock = {
    "# ETH0 BEGIN",
    "ip address add dev eth0 local 192.168.0.111/24",
    "ip link set eth0 up",
    "",
    "# additional addresses",
    "ip address add dev eth0 local 192.168.10.1/24 label eth0:1",
    "",
    "# VLAN",
    "ip link add link eth0 name eth0.5 txqueuelen 1000 type vlan id 5",
    "ip address add dev eth0.5 local 10.5.0.1/16",
    "ip link set eth0.5 up",
    "",
    "# Routes",
    "ip route add default via 192.168.0.1",
    "ip route add 172.16.0.0/12 via 10.5.0.254",
    "",
    "# ETH0 END",
};

TEST_F(Network, ExampleScriptByteForByteAndReadBack) {
  SetExample();
  net_->GenerateFiles();
  const TLinuxConfFile& script = *conf_->NetworkFile(0);
  EXPECT_EQ(Block(script, "ETH0"), ExampleBlock);
  // The block's blank line after the end marker.
  const auto end = std::find(script.Lines.begin(), script.Lines.end(), "# ETH0 END");
  // Guards the dereference below: if the end marker were the last line, there would be no element
  // behind it.
  ASSERT_NE(end + 1, script.Lines.end());
  EXPECT_EQ(*(end + 1), "");

  const std::string text = script.GetText();
  // Only the text is carried over the reset, so the VLAN, the second address and the route found
  // afterwards come from the script and not from SetExample.
  conf_->Reset();
  conf_->NetworkFile(0)->SetText(text);
  net_->ReadInterfaceScripts();
  const TLinuxConf_Network_ethX& eth0 = net_->EthList[0];
  EXPECT_EQ(eth0.AddressWithPrefix(), "192.168.0.111/24");
  ASSERT_EQ(eth0.AdditionalIPs.size(), 1u);
  EXPECT_EQ(eth0.AdditionalIPs[0].Id, 1);
  EXPECT_EQ(eth0.AdditionalIPs[0].AddressWithPrefix(), "192.168.10.1/24");
  ASSERT_EQ(eth0.Vlans.size(), 1u);
  EXPECT_EQ(eth0.Vlans[0].Id, 5);
  EXPECT_EQ(eth0.Vlans[0].AddressWithPrefix(), "10.5.0.1/16");
  EXPECT_EQ(net_->DefaultGateway, "192.168.0.1");
  EXPECT_EQ(net_->StaticRoutes, TLines{"10.5.0.254=172.16.0.0/12"});
  EXPECT_EQ(net_->Gateways, TLines{"eth0.5=10.5.0.254"});
  // Generating again from the read model gives the same script.
  net_->GenerateInterfaceScripts();
  EXPECT_EQ(conf_->NetworkFile(0)->GetText(), text);
}

TEST_F(Network, SingleEthernetModel) {
  EXPECT_EQ(net_->EthList.size(), 1u);
  EXPECT_EQ(net_->ManagementInterfaces, TLines{"eth0"});
  ASSERT_EQ(net_->InterfaceFiles.Count(), 1);
  EXPECT_EQ(net_->InterfaceFiles.GetFile(0)->Path, "etc\\init.d\\S40network");
}

TEST_F(Network, ThreeEthernetsAndABridgeHaveScriptsFromTheTemplate) {
  Make(3, 1);
  // Three scripts serve four interfaces: the bridge has no file of its own, and its commands go
  // into the scripts of the Ethernets.
  ASSERT_EQ(net_->InterfaceFiles.Count(), 3);
  for (int k : {1, 2}) {
    const TLinuxConfFile* script = net_->InterfaceFiles.GetFile(k);
    EXPECT_EQ(script->Path, "etc\\init.d\\network_eth" + std::to_string(k));
    EXPECT_EQ(script->Mode, FileModeGenerated);
    const std::string text = script->GetText();
    EXPECT_NE(text.find("# ETH" + std::to_string(k) + " BEGIN"), std::string::npos);
    EXPECT_EQ(text.find("[XYZ]"), std::string::npos);
    EXPECT_EQ(net_->EthList[static_cast<size_t>(k)].AddressWithPrefix(), "192.168." + std::to_string(k) + ".111/24");
  }
  // Bridges are numbered after the Ethernets: 0 to 2 are eth0 to eth2, and 3 is br0.
  EXPECT_EQ(net_->InterfaceCount(), 4);
  EXPECT_EQ(net_->GetInterface(3)->Name, "br0");
  EXPECT_EQ(net_->GetActiveInterface(3), nullptr);  // no members yet
}

struct ResolvCase {
  const char* name;
  TLines servers;
  const char* resolv_file;
  TLines nameserver_lines;
};

class NameServerCases : public Network, public testing::WithParamInterface<ResolvCase> {};

// Without a name server the resolv-file is the one pppd fills from its peer; one valid server
// switches it to /etc/resolv.conf. In the third case the second entry is refused, and the first
// alone is still enough for the switch.
TEST_P(NameServerCases, ChooseTheResolvFileAndWriteOneLineEach) {
  net_->NameServers = GetParam().servers;
  net_->GenerateFiles();
  EXPECT_EQ(ValueOfName(net_->DnsConfFile->Lines, "resolv-file"), GetParam().resolv_file);
  TLines nameservers;
  for (const std::string& line : net_->ResolvConfFile->Lines)
    if (line.find("nameserver") != std::string::npos) nameservers.push_back(line);
  EXPECT_EQ(nameservers, GetParam().nameserver_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Network, NameServerCases,
    testing::Values(ResolvCase{"none", {}, "/etc/ppp/resolv.conf", {}},
                    ResolvCase{"one", {"8.8.8.8"}, "/etc/resolv.conf", {"nameserver 8.8.8.8"}},
                    ResolvCase{"hostile_dropped", {"8.8.8.8", "1.1.1.1 ; x"}, "/etc/resolv.conf", {"nameserver 8.8.8.8"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Network, EmptyDomainWritesEmptyLocalAndRebindLines) {
  net_->Domain = "";
  net_->GenerateFiles();
  const TLines& lines = net_->DnsConfFile->Lines;
  // An empty domain drops this line but keeps the two below with nothing between the slashes. In
  // dnsmasq, local=// keeps names without a dot from being asked upstream.
  EXPECT_EQ(IndexOfName(lines, "domain"), -1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "local=//"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rebind-domain-ok=//"), lines.end());
}

TEST_F(Network, EmptyHostnameWritesOnlyTheFixedHostsLines) {
  net_->Hostname = "";
  conf_->NTP.ServerEnabled = 1;
  net_->StaticHosts.clear();
  net_->GenerateFiles();
  EXPECT_EQ(net_->HostsFile->Lines, (TLines{"127.0.0.1 localhost", "127.127.1.0 ntp_local_server"}));
  conf_->NTP.ServerEnabled = 0;
  net_->Hostname = "gw1";
  net_->StaticHosts = {"10.0.0.9 scada"};
  net_->GenerateFiles();
  // Static entries come first and the generated lines after them; the host name is tied to the
  // address of eth0.
  EXPECT_EQ(net_->HostsFile->Lines, (TLines{"10.0.0.9 scada", "127.0.0.1 localhost", "192.168.0.111 gw1"}));
  net_->ReadHosts();
  // Reading recognises the generated lines and leaves them out. Taken in as static hosts, they
  // would be written twice by the next generation.
  EXPECT_EQ(net_->StaticHosts, TLines{"10.0.0.9 scada"});
}

TEST_F(Network, BlankHostsLineReadsBackAsOneEmptyEntry) {
  net_->HostsFile->SetText("127.0.0.1 localhost\n\n10.1.1.1 a\n");
  net_->ReadHosts();
  // Only the fixed localhost line is filtered out; the blank line counts as an entry and keeps its
  // place before the next host.
  EXPECT_EQ(net_->StaticHosts, (TLines{"", "10.1.1.1 a"}));
}

TEST_F(Network, LanRangeBelongsToEth0AndKeepsItsWrittenForm) {
  net_->DnsConfFile->SetText("domain=x.lan\ndhcp-range=lan,192.168.0.150,192.168.0.200,12h\n");
  net_->ReadDnsConf();
  // The range tagged lan is filed under eth0, but its text is not changed to say eth0, so the
  // generation below gives it back character for character.
  EXPECT_EQ(net_->EthList[0].DhcpRanges, TLines{"dhcp-range=lan,192.168.0.150,192.168.0.200,12h"});
  net_->GenerateDnsConf();
  const TLines& lines = net_->DnsConfFile->Lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "dhcp-range=lan,192.168.0.150,192.168.0.200,12h"), lines.end());
}

// A range line without four fields used to be filed under the interface
// of the line before it.
TEST_F(Network, RangeWithoutFourFieldsIsDroppedNotFiledUnderThePreviousInterface) {
  Make(2);
  net_->DnsConfFile->SetText(
      "dhcp-range=eth1,192.168.1.150,192.168.1.200,12h\n"
      "dhcp-range=eth0,192.168.0.150,12h\n");
  net_->ReadDnsConf();
  // The second line has only three fields, interface, one address and lease time, so eth0 gets
  // nothing, and eth1 keeps just its own range.
  EXPECT_TRUE(net_->EthList[0].DhcpRanges.empty());
  EXPECT_EQ(net_->EthList[1].DhcpRanges, TLines{"dhcp-range=eth1,192.168.1.150,192.168.1.200,12h"});
  TDHCP_range range;
  range.Parse("dhcp-range=eth1,1.1.1.1,1.1.1.2,12h");
  // The same object is parsed again: a failed Parse has to wipe what the good one before it left,
  // or the range would still name eth1.
  range.Parse("dhcp-range=eth1,1.1.1.1");
  EXPECT_FALSE(range.Valid);
  EXPECT_EQ(range.Interface, "");
  EXPECT_EQ(range.ToText(), "");
}

TEST(DhcpRange, SetInterfaceAndText) {
  TDHCP_range range;
  range.Parse("dhcp-range=br0.7,10.0.0.1,10.0.0.9,1h");
  EXPECT_TRUE(range.Valid);
  EXPECT_EQ(range.BaseInterface, "br0");
  // The number is that of the base interface, 0 from br0, and not the 7 of the VLAN.
  EXPECT_EQ(range.InterfaceNumber, 0);
  // The lease time read is not kept: 1h goes in and 12h comes out. The interface is written with
  // its full name.
  EXPECT_EQ(range.ToText(), "dhcp-range=br0.7,10.0.0.1,10.0.0.9,12h");
  range.SetInterface("eth1:2");
  EXPECT_EQ(range.BaseInterface, "eth1");
  EXPECT_EQ(range.InterfaceNumber, 1);
  range.SetInterface("lo");
  // -1 stands for a name that gives no interface number.
  EXPECT_EQ(range.InterfaceNumber, -1);
}

// -2 means that no item is expected. -1 could not serve for that, as it is a real result: the id
// stored when no number can be read from the name.
struct ReadCase {
  const char* name;
  const char* line;
  int32_t aip_id;    // -2: no additional address
  int32_t vlan_id;   // -2: no VLAN
  const char* own;   // eth0's own address/prefix afterwards
};

class ReadLineCases : public Network, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadLineCases, LinesGoToTheRightList) {
  const ReadCase& c = GetParam();
  // A plain address line comes first, so each case shows whether its own line replaces eth0's
  // address or leaves it alone.
  conf_->NetworkFile(0)->SetText(std::string("ip address add dev eth0 local 192.168.0.111/24\n") + c.line + "\n");
  net_->ReadInterfaceScripts();
  const TLinuxConf_Network_ethX& eth0 = net_->EthList[0];
  if (c.aip_id == -2) {
    EXPECT_TRUE(eth0.AdditionalIPs.empty());
  } else {
    ASSERT_EQ(eth0.AdditionalIPs.size(), 1u);
    EXPECT_EQ(eth0.AdditionalIPs[0].Id, c.aip_id);
  }
  if (c.vlan_id == -2) {
    EXPECT_TRUE(eth0.Vlans.empty());
  } else {
    ASSERT_EQ(eth0.Vlans.size(), 1u);
    EXPECT_EQ(eth0.Vlans[0].Id, c.vlan_id);
    EXPECT_EQ(eth0.Vlans[0].Address, "");
  }
  EXPECT_EQ(eth0.AddressWithPrefix(), c.own);
  // Whatever was read, only valid items are written again.
  TLines out;
  eth0.AdditionalIPs.EmitAllCommands(out);
  eth0.Vlans.EmitAllCommands(out);
  // eth0.7 was read without an address, so it stands in the list but is not valid, and no command
  // may be written for it.
  for (const std::string& line : out) EXPECT_EQ(line.find("eth0.7"), std::string::npos) << line;
}

// The label decides before the device name, so eth0:1 makes an additional address with id 1.
// eth0:x is kept too, with id -1. In the last case a second plain line replaces the address of the
// first, and the unreadable prefix x becomes 24.
INSTANTIATE_TEST_SUITE_P(
    Network, ReadLineCases,
    testing::Values(ReadCase{"label_before_plain_name", "ip address add dev eth0 local 1.2.3.4/24 label eth0:1", 1, -2,
                             "192.168.0.111/24"},
                    ReadCase{"no_label_gives_id_minus_one", "ip address add dev eth0:x local 1.2.3.4/24", -1, -2,
                             "192.168.0.111/24"},
                    ReadCase{"member_vlan_without_address", "ip link add link eth0 name eth0.7 txqueuelen 1000 type vlan id 7",
                             -2, 7, "192.168.0.111/24"},
                    ReadCase{"prefix_not_integer_reads_24", "ip address add dev eth0 local 10.0.0.1/x", -2, -2,
                             "10.0.0.1/24"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpAndMask, ValidityOfIdAddressAndPrefix) {
  TLinuxConf_IpAndMask item{0, "10.0.0.1", 8};
  EXPECT_TRUE(item.IsValid());
  item.Id = -1;
  EXPECT_FALSE(item.IsValid());
  item = {1, "10.0.0.1", 32};
  EXPECT_FALSE(item.IsValid());
  item = {1, "10.0.0.01", 8};
  EXPECT_FALSE(item.IsValid());
  EXPECT_TRUE(TLinuxConf_IpAndMask({0, "10.0.0.1", 8}).HasUsableAddress());
  EXPECT_FALSE(TLinuxConf_IpAndMask({0, "0.0.0.0", 8}).HasUsableAddress());
  EXPECT_FALSE(TLinuxConf_IpAndMask({0, "x", 8}).HasUsableAddress());
}

TEST_F(Network, UnreachableStaticRouteStaysInTheModelButIsNotWritten) {
  net_->StaticRoutes = {"172.31.0.1=10.99.0.0/16"};
  net_->GenerateFiles();
  EXPECT_EQ(conf_->NetworkFile(0)->GetText().find("10.99.0.0"), std::string::npos);
  EXPECT_EQ(net_->StaticRoutes, TLines{"172.31.0.1=10.99.0.0/16"});
}

// A malformed address line followed by a route: the route is kept, the
// line is logged, nothing throws.
TEST_F(Network, MalformedAddressLineBeforeARouteIsLoggedAndTheRouteKept) {
  conf_->NetworkFile(0)->SetText(
      "ip address add dev eth0 local 192.168.0.999/24\n"
      "ip route add 10.7.0.0/16 via 192.168.0.5\n");
  net_->ReadInterfaceScripts();
  EXPECT_EQ(net_->StaticRoutes, TLines{"192.168.0.5=10.7.0.0/16"});
  EXPECT_EQ(net_->Gateways, TLines{}) << testing::PrintToString(conf_->InterfaceNetworks);
  EXPECT_TRUE(LogNames("192.168.0.999/24"));
}

TEST_F(Network, BridgeOfTwoEthernetsCaseBAndCScripts) {
  Make(3, 1);
  // A reference into the model of this Make; it stays good to the end of the test because only the
  // contents are changed from here on.
  TLinuxConf_Network_ethBrX& br0 = net_->BrList[0];
  br0.Members = {"eth1", "eth2"};
  br0.Address = "10.1.0.1";
  br0.PrefixLen = 24;
  br0.Stp.Enabled = 1;
  br0.Stp.Priority = 100;
  // With no default gateway and no static routes, the Routes part of the expected block stays
  // empty.
  net_->DefaultGateway = "";
  net_->StaticRoutes.clear();
  net_->GenerateFiles();
  const TLines s40 = conf_->NetworkFile(0)->Lines;
  // addbr leads because the bridge must exist before options or an address can be set on it. The
  // test sets only the switch and the priority; 15, 2 and 20 are the defaults for forward delay,
  // hello time and maximum age.
  const TLines expected_br0 = {"# BR0 BEGIN",
                               "brctl addbr br0",
                               "brctl stp br0 on",
                               "brctl setbridgeprio br0 100",
                               "brctl setfd br0 15",
                               "brctl sethello br0 2",
                               "brctl setmaxage br0 20",
                               "ip address add dev br0 local 10.1.0.1/24",
                               "ip link set br0 up",
                               "",
                               "# additional addresses",
                               "",
                               "# VLAN",
                               "",
                               "# Routes",
                               "# BR0 END"};
  EXPECT_EQ(Block(*conf_->NetworkFile(0), "BR0"), expected_br0);
  // eth0's own block comes first.
  const auto eth0_end = std::find(s40.begin(), s40.end(), "# ETH0 END");
  const auto br0_begin = std::find(s40.begin(), s40.end(), "# BR0 BEGIN");
  EXPECT_LT(eth0_end, br0_begin);
  // The bridge is created in the first script, and the script of eth1 then adds its port in a BR0
  // block.
  EXPECT_EQ(Block(*conf_->NetworkFile(1), "BR0"), (TLines{"# BR0 BEGIN", "brctl addif br0 eth1", "", "# VLAN", "", "# BR0 END"}));
  // A member has no address of its own, so its block shrinks to bringing the link up.
  EXPECT_EQ(Block(*conf_->NetworkFile(2), "ETH2"), (TLines{"# ETH2 BEGIN", "ip link set eth2 up", "# ETH2 END"}));
  EXPECT_EQ(ValueOfName(conf_->InterfaceNetworks, "br0"), "10.1.0.1/24");

  // Read back: members and STP.
  br0.Members.clear();
  // Members and STP values are put back first, so the checks below can be met only by reading the
  // scripts.
  br0.Stp.SetDefaults();
  net_->ReadInterfaceScripts();
  EXPECT_EQ(br0.Members, (TLines{"eth1", "eth2"}));
  EXPECT_EQ(br0.Stp.Enabled, 1);
  EXPECT_EQ(br0.Stp.Priority, 100);
  EXPECT_TRUE(br0.IsActive());
}

// One member is not enough for a bridge: eth1 stays active by itself and keeps its own address,
// and the first script gets no bridge block.
TEST_F(Network, OneMemberBridgeIsNotActive) {
  Make(3, 1);
  net_->BrList[0].Members = {"eth1"};
  net_->GenerateFiles();
  EXPECT_FALSE(net_->AnyEthernetBridged());
  EXPECT_NE(net_->GetActiveInterface(1), nullptr);
  // Element 1 is the first line after the BEGIN marker.
  EXPECT_NE(Block(*conf_->NetworkFile(1), "ETH1")[1].find("ip address add dev eth1 local"), std::string::npos);
  EXPECT_EQ(conf_->NetworkFile(0)->GetText().find("BR0"), std::string::npos);
}

// Values that would reach a root shell script or a resolver file are
// left out and logged; the rest is written.
struct HostileCase {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*apply)(TLinuxConf_Network1& net);
  // The exact text searched for in the files and in the log. It must not occur in them for any
  // other reason, or the case would fail.
  const char* value;
};

class HostileValues : public Network, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileValues, AreLeftOutLoggedAndTheScriptsStayValid) {
  Make(3, 1);
  net_->StaticRoutes.clear();
  GetParam().apply(*net_);
  net_->GenerateFiles();
  testing_support::TempDir dir;
  // The checkers below work on real files, so everything is written out under a temporary root
  // first.
  ASSERT_TRUE(conf_->SaveToTree(dir.path(), [] { return true; }));
  for (int i = 0; i < net_->InterfaceFiles.Count(); ++i) {
    const TLinuxConfFile* script = net_->InterfaceFiles.GetFile(i);
    EXPECT_EQ(script->GetText().find(GetParam().value), std::string::npos) << script->Path;
    const std::string path = script->LocalName(dir.path()).string();
    // With -n, dash and bash parse the script without running it. A tool that is not installed
    // also gives a non-zero status, so all three have to be present for the test to pass.
    for (const std::string check : {"dash -n ", "bash -n ", "shellcheck -S error -s sh "})
      EXPECT_EQ(std::system((check + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << check << path;
  }
  for (const TLinuxConfFile* file : {net_->DnsConfFile, net_->HostsFile, net_->HostnameFile, net_->ResolvConfFile})
    EXPECT_EQ(file->GetText().find(GetParam().value), std::string::npos) << file->Path;
  const std::string dns = net_->DnsConfFile->LocalName(dir.path()).string();
  // --test makes dnsmasq check the syntax of the file and exit without serving.
  EXPECT_EQ(std::system(("dnsmasq --test --conf-file='" + dns + "' >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(LogNames(GetParam().value)) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Network, HostileValues,
    testing::Values(
        HostileCase{"gateway", [](TLinuxConf_Network1& n) { n.DefaultGateway = "$(id)"; }, "$(id)"},
        HostileCase{"route_network",
                    [](TLinuxConf_Network1& n) { n.StaticRoutes = {"192.168.0.5=10.0.0.0/8;x"}; }, "10.0.0.0/8;x"},
        HostileCase{"bridge_member",
                    [](TLinuxConf_Network1& n) {
                      // The valid eth1 stands beside the bad name. The search is for the whole bad
                      // name, as plain eth1 rightly occurs in the scripts.
                      n.BrList[0].Members = {"eth1", "eth1`x`"};
                      n.BrList[0].Vlans.SetItem(3, "10.3.0.1", 24);
                    },
                    "eth1`x`"},
        HostileCase{"host_name_with_blank", [](TLinuxConf_Network1& n) { n.Hostname = "gw 1"; }, "gw 1"},
        HostileCase{"domain_with_comma", [](TLinuxConf_Network1& n) { n.Domain = "a,b"; }, "a,b"},
        HostileCase{"static_host", [](TLinuxConf_Network1& n) { n.StaticHosts = {"10.0.0.1 a;b"}; }, "a;b"},
        HostileCase{"dhcp_range", [](TLinuxConf_Network1& n) { n.EthList[0].DhcpRanges = {"dhcp-range=eth0,$(x),1.1.1.1,12h"}; },
                    "$(x)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hand-edited dns.conf that names its domain twice, the first one
// refused: the refusal takes both away, so a second read and generation
// write the file as the first one did.
TEST_F(Network, ARefusedDomainNamedTwiceLeavesAStableDnsConf) {
  Make(3, 1);
  // Both domain values hold a second equals sign and are refused. dhcp-lease-max is named twice as
  // well, the second time with no value.
  net_->DnsConfFile->SetText("domain=a=b\nlocal=/x/\ndhcp-lease-max=1000\ndomain=c=d\ndhcp-lease-max=\n");
  net_->ReadFiles();
  net_->GenerateFiles();
  const std::string first = net_->DnsConfFile->GetText();
  // rebind-domain-ok= does not contain this text, so the search can hit only a domain line.
  EXPECT_EQ(first.find("domain="), std::string::npos);
  net_->ReadFiles();
  net_->GenerateFiles();
  EXPECT_EQ(net_->DnsConfFile->GetText(), first);
}

TEST_F(Network, GeneratedFilesPassShellAndDnsmasqChecks) {
  Make(3, 1);
  SetExample();
  net_->BrList[0].Members = {"eth1", "eth2"};
  net_->BrList[0].Address = "10.1.0.1";
  net_->BrList[0].Vlans.SetItem(3, "10.3.0.1", 24);
  net_->EthList[0].DhcpRanges = {"dhcp-range=eth0,192.168.0.150,192.168.0.200,12h"};
  net_->NameServers = {"8.8.8.8"};
  net_->Hostname = "gw1";
  net_->Domain = "station.lan";
  net_->GenerateFiles();
  testing_support::TempDir dir;
  ASSERT_TRUE(conf_->SaveToTree(dir.path(), [] { return true; }));
  for (int i = 0; i < net_->InterfaceFiles.Count(); ++i) {
    const std::string path = net_->InterfaceFiles.GetFile(i)->LocalName(dir.path()).string();
    for (const std::string check : {"dash -n ", "bash -n ", "shellcheck -S error -s sh "})
      EXPECT_EQ(std::system((check + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << check << path;
  }
  const std::string dns = net_->DnsConfFile->LocalName(dir.path()).string();
  EXPECT_EQ(std::system(("dnsmasq --test --conf-file='" + dns + "' >/dev/null 2>&1").c_str()), 0);
  // The whole model reads back from what was written.
  TLinuxConf reread(&setup_);
  // The second object shares setup_, so it too has three Ethernets and a bridge for the loaded
  // scripts to fill.
  reread.Reset();
  reread.LoadFromTree(dir.path());
  const TLinuxConf_Network1& back = *reread.Network;
  EXPECT_EQ(back.Hostname, "gw1");
  EXPECT_EQ(back.Domain, "station.lan");
  EXPECT_EQ(back.NameServers, TLines{"8.8.8.8"});
  EXPECT_EQ(back.BrList[0].Members, (TLines{"eth1", "eth2"}));
  ASSERT_EQ(back.BrList[0].Vlans.size(), 1u);
  EXPECT_EQ(back.BrList[0].Vlans[0].AddressWithPrefix(), "10.3.0.1/24");
  EXPECT_EQ(back.EthList[0].DhcpRanges, net_->EthList[0].DhcpRanges);
  EXPECT_EQ(back.DefaultGateway, "192.168.0.1");
}

// Linux stores an interface name in 16 bytes with its closing zero, so 15 characters pass and 16
// do not. pppX(user), the form ListAllInterfaces gives for tunnel users, is refused as well.
TEST(InterfaceName, Rule) {
  for (const char* good : {"eth0", "eth0.5", "eth0:1", "br_0", "wan-1", "abcdefghijklmno"}) EXPECT_TRUE(IsValidInterfaceName(good)) << good;
  for (const char* bad : {"", "-eth0", "eth0; reboot", "eth1`x`", "abcdefghijklmnop", "a/b", "pppX(user)"})
    EXPECT_FALSE(IsValidInterfaceName(bad)) << bad;
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// Gives back standard output and error output together. sh goes on after a failed command and ends
// with the status of the last one, so FAILED does not cover a failure in the middle; that shows as
// an error text or a missing line in the result.
std::string RunInNamespace(const std::string& script) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "run.sh";
  {
    // The inner scope closes the stream, so the whole script is on disk before sh reads it.
    std::ofstream out(file);
    out << script;
  }
  const auto out_file = dir.path() / "out.txt";
  const std::string command = "unshare -n sh '" + file.string() + "' > '" + out_file.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) return "FAILED";
  std::ifstream in(out_file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The generated scripts run for real in a private network namespace with
// veth pairs standing in for eth0..eth2. VLAN lines need the 8021q module,
// which the CI kernel lacks: they are checked by read-back only.
TEST_F(Network, InterfaceScriptsRunInANetworkNamespace) {
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  if (std::system("command -v brctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "brctl (bridge-utils) missing";
  Make(3, 1);
  SetExample();
  net_->EthList[0].Vlans.FreeItems();  // no 8021q here
  // The route of SetExample went through VLAN 5, which is gone here; this gateway lies in eth0's
  // own network.
  net_->StaticRoutes = {"192.168.0.254=172.16.0.0/12"};
  TLinuxConf_Network_ethBrX& br0 = net_->BrList[0];
  br0.Members = {"eth1", "eth2"};
  br0.Address = "10.1.0.1";
  br0.PrefixLen = 24;
  br0.Stp.Enabled = 1;
  net_->GenerateFiles();
  testing_support::TempDir dir;
  ASSERT_TRUE(conf_->SaveToTree(dir.path(), [] { return true; }));
  std::string script = "ip link set lo down\n";
  // One end of a veth pair has a carrier only while the other end is up, so the peers p0 to p2 are
  // brought up here and the scripts do the same for eth0 to eth2.
  for (int i = 0; i < 3; ++i)
    script += "ip link add eth" + std::to_string(i) + " type veth peer name p" + std::to_string(i) + "\nip link set p" +
              std::to_string(i) + " up\n";
  // The order matters: script 0 creates br0, and the scripts after it add their ports to it.
  for (int i = 0; i < 3; ++i)
    script += "sh '" + net_->InterfaceFiles.GetFile(i)->LocalName(dir.path()).string() + "' start\n";
  // The headings tie an answer to its question: the address of eth0:1 has to stand directly under
  // LABEL, where a match elsewhere would not count.
  script += "echo ADDR; ip -o -4 addr show | awk '{print $2, $4}'\necho LABEL; ip -o -4 addr show label eth0:1 | awk '{print $4}'\necho ROUTE; ip route show\necho MEMBERS; ip -o link show master br0 | awk '{print $2}'\n";
  const std::string out = RunInNamespace(script);
  for (const char* expected : {"eth0 192.168.0.111/24", "eth0 192.168.10.1/24", "LABEL\n192.168.10.1/24", "br0 10.1.0.1/24", "lo 127.0.0.1/8",
                               "default via 192.168.0.1 dev eth0", "172.16.0.0/12 via 192.168.0.254 dev eth0",
                               "eth1@p1:", "eth2@p2:"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  EXPECT_EQ(out.find("eth1 192.168"), std::string::npos) << out;
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

TEST_F(Network, NtpGenerationKeepsTheLocalServerHostsLineInStep) {
  net_->ReadFiles();
  conf_->NTP.ServerEnabled = 0;
  // Only the NTP files are asked for, yet the hosts file has to change with them, or its line
  // would lag behind the server flag until the next network generation.
  conf_->GenerateNtpFiles();
  // A reference to the file's own lines, so the second search sees what the second generation
  // wrote.
  const TLines& hosts = net_->HostsFile->Lines;
  EXPECT_EQ(std::find(hosts.begin(), hosts.end(), "127.127.1.0 ntp_local_server"), hosts.end());
  conf_->NTP.ServerEnabled = 1;
  conf_->GenerateNtpFiles();
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.127.1.0 ntp_local_server"), hosts.end());
}

}  // namespace
}  // namespace setup
