// IPsec tunnels: racoon.conf, psk.txt and the setkey scripts written byte
// for byte and read back; the pseudo-interfaces, the routes for self and
// the values that must never reach racoon or the root scripts.

#include "setup/linux_config/ipsec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"
#include "tunnel_test_support.h"

namespace setup {
namespace {

// Builds a TLinuxConf with one addressed interface, fills its tunnel list, generates the racoon,
// key and policy files, and compares them with literal text. Most of the tests then read the same
// files back into the tunnel list, so writer and reader are checked against each other. The
// fixture's conf_ owns the configuration and ipsec_ points into it, while files saved for
// comparison go to dir_. A parameterised fixture at the end reuses this setup with one value
// replaced per case and checks that its text stays out of the generated files.
class Ipsec : public testing::Test {
 protected:
  Ipsec() {
    setup_.OwnSettings().SetModelType(5);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
    ipsec_ = conf_->IPsec.get();
    conf_->RegisterIpCommand("ip address add dev eth0 local 192.168.1.1/24");
  }

  // Returns the stored copy, not the local item, so a test can go on changing the tunnel before it
  // generates files. The two SA remotes against a single policy remote let a test tell which of
  // the two lists an output was built from.
  TLinuxConf_IPsec_Item& AddTunnel(const char* peer, bool enabled = true) {
    TLinuxConf_IPsec_Item item;
    item.Enabled = enabled;
    item.RemotePeer = peer;
    item.PresharedKey = "secret key";
    item.SANetworks = {"eth0=10.1.0.0/16,10.2.0.0/16"};
    item.PolicyNetworks = {"eth0=10.1.0.0/16"};
    return *ipsec_->Tunnels.AddCopy(item);
  }
  std::string Text(const TLinuxConfFile& file) { return testing_tunnels::SavedText(file, dir_); }
  bool Logged(std::string_view text) const { return log_.Has(text); }

  // Declared before conf_, which keeps a pointer to it: members are destroyed in reverse order, so
  // setup_ outlives the configuration.
  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
  // Borrowed from conf_->IPsec, so it must not be deleted here or used after conf_ is gone.
  TLinuxConf_IPsec* ipsec_ = nullptr;
  testing_support::TempDir dir_;
  testing_tunnels::CapturedLog log_;
};

// Expected racoon text for one remote network with the phase 2 defaults and the local network of
// eth0. A test that changes a phase 2 setting of its tunnel cannot use it, because only the remote
// and the id vary.
std::string Sainfo(const char* remote, int id) {
  return FormatLine(
      "sainfo address 192.168.1.0/24 any address %s any {\n    remoteid %d;\n    pfs_group 5;\n"
      "    lifetime time 3600 sec;\n    encryption_algorithm 3des;\n    authentication_algorithm hmac_sha1;\n"
      "    compression_algorithm deflate;\n}\n\n",
      remote, id);
}

TEST_F(Ipsec, OneTunnelWithoutDpdByteForByteAndReadBack) {
  // One SANetworks entry with two remotes must give two sainfo blocks. Both carry remoteid 1, the
  // number that the remote block declares as ph1id 1.
  TLinuxConf_IPsec_Item& t = AddTunnel("203.0.113.5");
  // With DPD off, the remote block must hold no dpd_ line at all; the reader takes that absence as
  // off, as the check after reading back shows.
  t.DPDEnabled = false;
  t.Phase1Encryption = 5;
  ipsec_->GenerateFiles();
  EXPECT_EQ(Text(*ipsec_->RacoonConfFile),
            "log info;\npath pre_shared_key \"/etc/racoon/psk.txt\";\n\n"
            "remote 203.0.113.5 {\n    ph1id 1;\n\n    exchange_mode main;\n\n    my_identifier address;\n"
            "    peers_identifier address 203.0.113.5;\n    verify_identifier on;\n\n    initial_contact on;\n"
            "    passive off;\n\n    proposal_check obey;\n\n    nat_traversal on;\n\n"
            "    script \"/etc/racoon/phase1_tun\" phase1_up;\n    script \"/etc/racoon/phase1_tun\" phase1_down;\n"
            "    script \"/etc/racoon/phase1_tun\" phase1_dead;\n\n    proposal {\n        lifetime time 43200 sec;\n"
            "        encryption_algorithm aes 512;\n        hash_algorithm sha1;\n        dh_group 2;\n"
            "        authentication_method pre_shared_key;\n    }\n}\n\n" +
                Sainfo("10.1.0.0/16", 1) + Sainfo("10.2.0.0/16", 1));
  EXPECT_EQ(Text(*ipsec_->PskFile), "203.0.113.5 secret key\n");
  const std::string head =
      "#!/bin/sh\n# This script is called with the following arguments:\n"
      "#    Arg  Name                          Example\n#    $1   WAN Interface name            ppp0\n"
      "#    $2   WAN IP                        12.34.56.78;\n\nif [ \"$1\" = \"ppp0\" ]; then\n";
  // The deletions are common to both scripts: ip-up runs them before its spdadd lines, ip-down
  // runs them alone. $2 stays unexpanded in the file, since the WAN address is known only when the
  // script is called. The inbound policy swaps both the networks and the tunnel ends of the
  // outbound one.
  const std::string policy =
      "    # IPsec policy for peer 203.0.113.5 from local 192.168.1.0/24 to remote 10.1.0.0/16\n"
      "    /bin/echo \"spddelete 192.168.1.0/24 10.1.0.0/16 any -P out ipsec esp/tunnel/$2-203.0.113.5/unique;\" | /usr/sbin/setkey -c\n"
      "    /bin/echo \"spddelete 10.1.0.0/16 192.168.1.0/24 any -P in ipsec esp/tunnel/203.0.113.5-$2/unique;\" | /usr/sbin/setkey -c\n";
  EXPECT_EQ(Text(*ipsec_->IpUpFile),
            head + "    logger \"ipsec-ip-up: config for $1:$2\"\n" + policy +
                "    /bin/echo \"spdadd 192.168.1.0/24 10.1.0.0/16 any -P out ipsec esp/tunnel/$2-203.0.113.5/unique;\" | /usr/sbin/setkey -c\n"
                "    /bin/echo \"spdadd 10.1.0.0/16 192.168.1.0/24 any -P in ipsec esp/tunnel/203.0.113.5-$2/unique;\" | /usr/sbin/setkey -c\n"
                "\nfi\n");
  EXPECT_EQ(Text(*ipsec_->IpDownFile), head + "    logger \"ipsec-ip-down: config for $1:$2\"\n" + policy + "\nfi\n");
  // Loading this file empties the security associations and the policies; the tunnel policies
  // themselves are added later by ip-up.
  EXPECT_EQ(Text(*ipsec_->IpsecToolsConfFile), "#!/usr/sbin/setkey -f\n\nflush;\nspdflush;\n");

  // A copy is needed because ReadFromFiles replaces the tunnels in the list, after which the
  // reference t no longer stands for a valid item.
  const TLinuxConf_IPsec_Item written = t;
  ipsec_->ReadFromFiles();
  ASSERT_EQ(ipsec_->Tunnels.Count(), 1);
  const TLinuxConf_IPsec_Item& r = *ipsec_->Tunnels.GetItem(0);
  EXPECT_TRUE(r.Enabled);
  EXPECT_EQ(r.RemotePeer, written.RemotePeer);
  EXPECT_EQ(r.PresharedKey, written.PresharedKey);
  EXPECT_EQ(r.Phase1Encryption, 5);
  EXPECT_EQ(r.Phase1Hash, written.Phase1Hash);
  EXPECT_EQ(r.Phase1DHGroup, written.Phase1DHGroup);
  EXPECT_EQ(r.Phase1Lifetime, written.Phase1Lifetime);
  EXPECT_EQ(r.Phase2Encryption, written.Phase2Encryption);
  EXPECT_EQ(r.Phase2Authentication, written.Phase2Authentication);
  EXPECT_EQ(r.PFSGroup, written.PFSGroup);
  EXPECT_EQ(r.Phase2Lifetime, written.Phase2Lifetime);
  EXPECT_FALSE(r.DPDEnabled);
  EXPECT_EQ(r.SANetworks, written.SANetworks);
  EXPECT_EQ(r.PolicyNetworks, written.PolicyNetworks);
  EXPECT_EQ(r.PhaseId, 1);
}

// The phase id is the position in the whole list plus one, counting disabled tunnels too, so the
// second tunnel gets 2 although it is the only one written.
TEST_F(Ipsec, DisabledFirstTunnelKeepsItsPositionNumber) {
  AddTunnel("203.0.113.5", false);
  TLinuxConf_IPsec_Item& second = AddTunnel("203.0.113.6");
  second.DPDDelay = 30;
  ipsec_->GenerateFiles();
  const TLines& r = ipsec_->RacoonConfFile->Lines;
  EXPECT_EQ(r[3], "remote 203.0.113.6 {");
  EXPECT_EQ(r[4], "    ph1id 2;");
  EXPECT_NE(std::find(r.begin(), r.end(), "    remoteid 2;"), r.end());
  EXPECT_EQ(std::find(r.begin(), r.end(), "remote 203.0.113.5 {"), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), "    dpd_delay 30;"), r.end());
  EXPECT_EQ(Text(*ipsec_->PskFile), "203.0.113.6 secret key\n");
  ipsec_->ReadFromFiles();
  ASSERT_EQ(ipsec_->Tunnels.Count(), 1);
  // The disabled tunnel left no trace in the files, so the reread list is shorter; the id comes
  // from ph1id 2 and not from the new position 0.
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->PhaseId, 2);
  EXPECT_TRUE(ipsec_->Tunnels.GetItem(0)->DPDEnabled);
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->DPDDelay, 30);
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->SANetworks, (TLines{"eth0=10.1.0.0/16,10.2.0.0/16"}));
}

// Hand-written racoon.conf: the last table name that occurs wins, numbers
// that do not parse take the reading defaults.
TEST_F(Ipsec, ReadingTakesTheLastAlgorithmNameAndItsDefaults) {
  // The CRLF ends, the double space and the space before the semicolon check that the reader copes
  // with loose formatting. There is neither ph1id nor remoteid here, yet the sainfo block must
  // still end up with the one tunnel.
  ipsec_->RacoonConfFile->SetText(
      "log  debug ;\r\n"
      "remote 198.51.100.7 {\r\n"
      "  proposal {\r\n    lifetime time soon sec;\r\n    encryption_algorithm 3des;\r\n"
      "    hash_algorithm sha256;\r\n    dh_group x;\r\n  }\r\n"
      "  dpd_retry 7;\r\n}\r\n"
      "sainfo address 10.7.0.0/16 any address 10.8.0.0/16 any {\r\n"
      "  encryption_algorithm aes 256;\r\n  authentication_algorithm hmac_sha256;\r\n  lifetime time;\r\n}\r\n");
  ipsec_->ReadFromFiles();
  EXPECT_EQ(ipsec_->LogLevel, "debug");
  ASSERT_EQ(ipsec_->Tunnels.Count(), 1);
  const TLinuxConf_IPsec_Item& t = *ipsec_->Tunnels.GetItem(0);
  EXPECT_EQ(t.Phase1Encryption, 1);
  EXPECT_EQ(t.Phase1Hash, 2);
  // The reading default for an unusable dh_group is 5, unlike the group 2 that a newly made tunnel
  // writes.
  EXPECT_EQ(t.Phase1DHGroup, 5);
  EXPECT_EQ(t.Phase1Lifetime, 120);
  // A single dpd_ line is enough to switch DPD on; the delay, which is not given, falls back to
  // 60.
  EXPECT_TRUE(t.DPDEnabled);
  EXPECT_EQ(t.DPDRetry, 7);
  EXPECT_EQ(t.DPDDelay, 60);
  EXPECT_EQ(t.Phase2Encryption, 4);
  EXPECT_EQ(t.Phase2Authentication, 4);
  EXPECT_EQ(t.Phase2Lifetime, 120);
  EXPECT_EQ(t.SANetworks, (TLines{"10.7.0.0/16=10.8.0.0/16"}));
  EXPECT_EQ(t.PresharedKey, "");
  EXPECT_TRUE(t.PolicyNetworks.empty());
}

TEST_F(Ipsec, NoTunnelAndNoL2tpWritesOnlyTheFrames) {
  // A marker line shows that generating without tunnels leaves this file as it was, instead of
  // writing the flush commands.
  ipsec_->IpsecToolsConfFile->AssignLines({"# kept"});
  ipsec_->GenerateFiles();
  EXPECT_EQ(ipsec_->RacoonConfFile->Lines, (TLines{"log info;", "path pre_shared_key \"/etc/racoon/psk.txt\";", ""}));
  EXPECT_TRUE(ipsec_->PskFile->Lines.empty());
  for (const TLinuxConfFile* script : {ipsec_->IpUpFile, ipsec_->IpDownFile}) {
    // Six header lines, the if, the logger call and fi make nine; with no policies there is also
    // no empty line before fi.
    ASSERT_EQ(script->Lines.size(), 9u);
    EXPECT_EQ(script->Lines[6], "if [ \"$1\" = \"ppp0\" ]; then");
    EXPECT_EQ(script->Lines[7].rfind("    logger \"ipsec-ip-", 0), 0u);
    EXPECT_EQ(script->Lines[8], "fi");
  }
  EXPECT_EQ(ipsec_->IpsecToolsConfFile->Lines, (TLines{"# kept"}));
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));
  // The frame lines exist in memory only: with nothing to run, saving must not create the racoon
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "etc/racoon"));
}

// The LACs' own peer blocks are no tunnels; a tunnel whose peer lies
// inside an LNS address as text (10.0.0.1 in 10.0.0.11) is one.
TEST_F(Ipsec, L2tpPeerBlocksAreExcludedByWholeAddress) {
  auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(&setup_);
  lac->Unit = 101;
  lac->LNSAddress = "10.0.0.11";
  lac->HostName = "gw1";
  lac->PresharedKey = "lackey";
  conf_->L2TP->LACs.AddLAC("", std::move(lac));
  conf_->L2TP->SetUseIPsec(true);
  AddTunnel("10.0.0.1");
  TLinuxConf_IPsec_Item& longer = AddTunnel("10.0.0.111");
  longer.PolicyNetworks = {"eth0=10.3.0.0/16"};
  AddTunnel("10.0.0.11");  // the LNS itself: its block reads as the LAC's
  // Generating through L2TP fills the racoon files as well, with the LAC's block and the tunnels
  // together, which is the mixture the reader has to separate.
  conf_->L2TP->GenerateFilesWith("");
  ipsec_->ReadFromFiles();
  ASSERT_EQ(ipsec_->Tunnels.Count(), 2);
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->RemotePeer, "10.0.0.1");
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->PhaseId, 1);
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->PresharedKey, "secret key");
  // Each tunnel's policies stay its own although one peer is inside the
  // other as text.
  EXPECT_EQ(ipsec_->Tunnels.GetItem(0)->PolicyNetworks, (TLines{"eth0=10.1.0.0/16"}));
  EXPECT_EQ(ipsec_->Tunnels.GetItem(1)->PolicyNetworks, (TLines{"eth0=10.3.0.0/16"}));
  // The LAC's block came first and is excluded.
  const TLines& r = ipsec_->RacoonConfFile->Lines;
  EXPECT_EQ(r[4], "remote 10.0.0.11 {");
}

TEST_F(Ipsec, RoutesForSelfFromZupConfIntoTheInterfaceScript) {
  TLinuxConf_Network_ethX& eth0 = conf_->Network->EthList[0];
  eth0.Address = "192.168.1.1";
  eth0.PrefixLen = 24;
  AddTunnel("203.0.113.5");
  conf_->WriteZupConf();
  // The flag has no place in racoon.conf, so it is kept in this file under the zero-based tunnel
  // position. The tunnel must exist before WriteZupConf and ReadZupConf, or there is no item to
  // carry it.
  EXPECT_EQ(ValueOfName(conf_->ZupConfFile->Lines, "IPSec.0.AddRoutesForSelf"), "0");
  SetNameValue(conf_->ZupConfFile->Lines, "IPSec.0.AddRoutesForSelf", "1");
  conf_->ReadZupConf();
  EXPECT_TRUE(ipsec_->Tunnels.GetItem(0)->AddRoutesForSelf);
  TLines routes;
  ipsec_->AddSelfRoutes("eth0", routes);
  EXPECT_EQ(routes, (TLines{"ip route add to 10.1.0.0/16 via 192.168.1.1 src 192.168.1.1",
                            "ip route add to 10.2.0.0/16 via 192.168.1.1 src 192.168.1.1"}));
  conf_->Network->GenerateFiles();
  const TLines& script = conf_->NetworkFile(0)->Lines;
  const auto routes_at = std::find(script.begin(), script.end(), "# Routes");
  ASSERT_NE(routes_at, script.end());
  EXPECT_EQ(*(routes_at + 1), routes[0]);
  EXPECT_EQ(*(routes_at + 2), routes[1]);
  // Reading the script back takes them for no static route.
  conf_->Network->ReadFiles();
  EXPECT_TRUE(conf_->Network->StaticRoutes.empty());
  // A reread tunnel takes the flag from the file again.
  ipsec_->GenerateFiles();
  ipsec_->ReadFromFiles();
  EXPECT_TRUE(ipsec_->Tunnels.GetItem(0)->AddRoutesForSelf);
}

TEST_F(Ipsec, PseudoInterfacesNameTheTunnelByPosition) {
  AddTunnel("203.0.113.5");
  TLinuxConf_IPsec_Item& second = AddTunnel("203.0.113.6");
  second.PolicyNetworks = {"eth0=10.5.0.0/16", "10.6.0.0/24=10.7.0.0/16"};
  TLines list;
  ipsec_->ListTunnelInterfaces(list);
  // One name per policy entry, made of the tunnel position and the local side. Positions count
  // from 0 here, while ph1id counts from 1.
  EXPECT_EQ(list, (TLines{"ipsec0:eth0", "ipsec1:eth0", "ipsec1:10.6.0.0/24"}));
  EXPECT_EQ(ipsec_->FindTunnelByInterface("ipsec1:eth0"), &second);
  EXPECT_EQ(TLinuxConf_IPsec::StripTunnelPrefix("ipsec1:eth0"), "eth0");
  EXPECT_EQ(TLinuxConf_IPsec::StripTunnelPrefix("eth0"), "eth0");
  // A name without a number, a position past the end of the list and a differently cased prefix
  // each give null, so callers have to check the result.
  EXPECT_EQ(ipsec_->FindTunnelByInterface("ipsec"), nullptr);
  EXPECT_EQ(ipsec_->FindTunnelByInterface("ipsec2:eth0"), nullptr);
  EXPECT_EQ(ipsec_->FindTunnelByInterface("Ipsec1:eth0"), nullptr);
  EXPECT_EQ(second.PolicyRemotesFor("ipsec1:10.6.0.0/24"), "10.7.0.0/16");
}

// The depth runs 1, 2, 1, 0 over the first four lines, so the block ends at index 3. The index is
// left on the last line of the block, not after it, and the caller must step on. A line without
// braces is a block by itself, and an unclosed block runs to the last line.
TEST(IpsecBlocks, ExtractBlockCountsBraces) {
  const TLines lines = {"remote a {", " proposal {", " }", "}", "next"};
  TLines block;
  size_t index = 0;
  TLinuxConf_IPsec::ExtractBlock(lines, block, index);
  EXPECT_EQ(block, (TLines{"remote a {", " proposal {", " }", "}"}));
  EXPECT_EQ(index, 3u);
  index = 4;
  TLinuxConf_IPsec::ExtractBlock(lines, block, index);
  EXPECT_EQ(block, (TLines{"next"}));
  const TLines open = {"x {", "y"};
  index = 0;
  TLinuxConf_IPsec::ExtractBlock(open, block, index);
  EXPECT_EQ(block, open);
  EXPECT_EQ(index, 1u);
}

// No user value reaches racoon.conf or a root script as text of its own:
// each hostile value is left out, the rest is written, and every script
// still passes the shells and shellcheck.
struct HostileCase {
  const char* name;
  // Changes one value of an otherwise valid configuration. Being a plain function pointer, it
  // accepts only lambdas without captures.
  void (*set)(TLinuxConf&);
  // Must be text that the valid configuration never produces, or the search would fail for the
  // wrong reason.
  const char* fragment;
};

// WithParamInterface is used instead of TestWithParam because Ipsec already derives from
// testing::Test, and a second Test base would be ambiguous.
class IpsecHostile : public Ipsec, public testing::WithParamInterface<HostileCase> {};

TEST_P(IpsecHostile, ValueStaysOutOfEveryScriptAndRacoon) {
  auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(&setup_);
  lac->Unit = 101;
  lac->LNSAddress = "10.0.0.11";
  lac->HostName = "gw1";
  lac->Routes = "10.20.0.0/16";
  lac->PresharedKey = "lackey";
  conf_->L2TP->LACs.AddLAC("", std::move(lac));
  conf_->L2TP->LNS->Enabled = true;
  conf_->L2TP->LNS->PresharedKey = "lnskey";
  conf_->L2TP->LNS->Users = {"anna * \"pw\" 10.9.0.50"};
  conf_->L2TP->LNS->UserRoutes = {"10.9.0.50=192.168.50.0/24"};
  conf_->L2TP->SetUseIPsec(true);
  AddTunnel("203.0.113.5");
  // Runs after the valid values are in place and before generation, so whatever is missing from
  // the output is due to this one change.
  GetParam().set(*conf_);
  conf_->L2TP->GenerateFilesWith("");
  const TLinuxConf_L2TP& l2tp = *conf_->L2TP;
  for (const TLinuxConfFile* file : {l2tp.IpUpFile, l2tp.IpDownFile, ipsec_->IpUpFile, ipsec_->IpDownFile,
                                     ipsec_->RacoonConfFile, ipsec_->PskFile, l2tp.XL2tpdConfFile, l2tp.DialerConfFile,
                                     l2tp.ChapSecretsFile}) {
    EXPECT_EQ(file->GetText().find(GetParam().fragment), std::string::npos) << file->Path << "\n" << file->GetText();
  }
  // Only these four are shell scripts; the other files checked above are configuration and key
  // files.
  for (const TLinuxConfFile* file : {l2tp.IpUpFile, l2tp.IpDownFile, ipsec_->IpUpFile, ipsec_->IpDownFile})
    testing_tunnels::ExpectScriptPassesShells(*file, dir_);
  EXPECT_TRUE(Logged("refused")) << GetParam().name;
  // The rest is still written.
  EXPECT_NE(ipsec_->RacoonConfFile->GetText().find("sainfo anonymous"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IpsecHostile,
    testing::Values(
        HostileCase{"lac_route", [](TLinuxConf& c) { c.L2TP->LACs.GetLAC(0)->Routes = "10.0.0.0/8;reboot"; }, "reboot"},
        HostileCase{"user_route",
                    [](TLinuxConf& c) { c.L2TP->LNS->UserRoutes = {"10.9.0.50=10.0.0.0/8;reboot"}; }, "reboot"},
        HostileCase{"tunnel_remote",
                    [](TLinuxConf& c) { c.IPsec->Tunnels.GetItem(0)->PolicyNetworks = {"eth0=10.0.0.0/8;reboot"}; },
                    "reboot"},
        HostileCase{"sa_remote",
                    [](TLinuxConf& c) { c.IPsec->Tunnels.GetItem(0)->SANetworks = {"eth0=10.0.0.0/8;reboot"}; }, "reboot"},
        HostileCase{"policy_local",
                    [](TLinuxConf& c) { c.IPsec->Tunnels.GetItem(0)->PolicyNetworks = {"$(id)=10.0.0.0/8"}; }, "$(id)"},
        HostileCase{"user_address",
                    [](TLinuxConf& c) { c.L2TP->LNS->Users = {"anna * \"pw\" 1.2.3.4\"; id; \""}; }, "; id;"},
        HostileCase{"lns_address",
                    [](TLinuxConf& c) { c.L2TP->LACs.GetLAC(0)->LNSAddress = "1.2.3.4\"; id; \""; }, "; id;"},
        HostileCase{"section_name", [](TLinuxConf& c) { c.L2TP->LACs.GetLAC(0)->Name = "a$(id)"; }, "$(id)"},
        HostileCase{"peer", [](TLinuxConf& c) { c.IPsec->Tunnels.GetItem(0)->RemotePeer = "1.2.3.4 { script"; },
                    "{ script"},
        HostileCase{"lns_peer_brace",
                    [](TLinuxConf& c) { c.L2TP->LACs.GetLAC(0)->LNSAddress = "1.2.3.4 { script"; }, "{ script"},
        HostileCase{"log_level", [](TLinuxConf& c) { c.IPsec->SetLogLevel("info; script"); }, "info; script"},
        HostileCase{"preshared_key",
                    [](TLinuxConf& c) { c.IPsec->Tunnels.GetItem(0)->PresharedKey = "k\n10.9.9.9 other"; }, "10.9.9.9"},
        HostileCase{"wan_interface", [](TLinuxConf& c) { c.Network->WanInterface = "ppp0\" ]; then reboot; fi; if [ \""; },
                    "reboot"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
