// OpenVPN clients: the five files written from the edit buffer byte for
// byte, read back into the same buffer, and their share of the archive.

#include "setup/linux_config/openvpn_clients.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"
#include "tunnel_test_support.h"

namespace setup {
namespace {

class OpenVpnClient : public testing::Test {
 protected:
  OpenVpnClient() {
    setup_.OwnSettings().SetModelType(5);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
  }

  // A client with every buffer field set as the dialog sets them.
  TLinuxConf_VPN& Client(int number) {
    TLinuxConf_VPN& vpn = *conf_->AddVPN(number);
    TLinuxConf_VPN_Data& d = vpn.Data;
    d.RemoteLine = "remote 10.1.1.1 1195";
    d.IfconfigLine = "ifconfig 10.8.0.2 10.8.0.1";
    d.CACert = "-----BEGIN CERTIFICATE-----\r\nCA\r\n-----END CERTIFICATE-----\r\n";
    d.ClientCert = "-----BEGIN CERTIFICATE-----\r\nCLIENT\r\n-----END CERTIFICATE-----\r\n";
    d.ClientKey = "-----BEGIN PRIVATE KEY-----\r\nKEY\r\n-----END PRIVATE KEY-----\r\n";
    d.TLSKey = "-----BEGIN OpenVPN Static key V1-----\r\nTLS\r\n-----END OpenVPN Static key V1-----\r\n";
    d.Configured = true;
    d.Complete = true;
    return vpn;
  }
  static TLinuxConf_VPN_Data Fields(const TLinuxConf_VPN& vpn) { return vpn.Data; }

  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
};

bool SameBuffer(const TLinuxConf_VPN_Data& a, const TLinuxConf_VPN_Data& b) {
  return a.RemoteLine == b.RemoteLine && a.CACert == b.CACert && a.ClientCert == b.ClientCert &&
         a.ClientKey == b.ClientKey && a.TLSKey == b.TLSKey && a.Pull == b.Pull && a.Fragment == b.Fragment &&
         a.CompLZO == b.CompLZO && a.Configured == b.Configured && a.Complete == b.Complete &&
         (a.Pull || a.IfconfigLine == b.IfconfigLine);
}

TEST_F(OpenVpnClient, NewClientHoldsTheTemplatesValues) {
  TLinuxConf_VPN& vpn = *conf_->AddVPN(4);
  EXPECT_EQ(vpn.ConfFile->Path, "etc\\openvpn\\client4.conf");
  EXPECT_EQ(vpn.TLSKeyFile->Path, "etc\\openvpn\\tun4\\t.key");
  EXPECT_EQ(vpn.Data.RemoteLine, "remote 192.168.55.250 1194");
  EXPECT_EQ(vpn.Data.IfconfigLine, "ifconfig 10.0.1.2 10.0.1.1");
  EXPECT_TRUE(vpn.Data.Pull);
  EXPECT_TRUE(vpn.Data.CompLZO);
  EXPECT_EQ(vpn.Data.Fragment, 0);
  EXPECT_TRUE(vpn.Data.IsEnabled());
  EXPECT_EQ(vpn.Data.RemoteArgs(), "192.168.55.250 1194");
  EXPECT_EQ(vpn.Data.IfconfigArgs(), "10.0.1.2 10.0.1.1");
  EXPECT_NE(vpn.ConfFile->GetText().find("dev tun4\r\n"), std::string::npos);
  EXPECT_EQ(vpn.ConfFile->GetText().find("tun0"), std::string::npos);
}

TEST_F(OpenVpnClient, Client12PullOffIsWrittenByteForByte) {
  TLinuxConf_VPN& vpn = Client(12);
  vpn.Data.Pull = false;
  vpn.Data.CompLZO = true;
  vpn.Data.Fragment = 1300;
  vpn.GenerateFiles();
  const std::string expected =
      "# OpenVPN client of the gateway.\n"
      "# The configurator renumbers every tun12 name below for the tunnel it\n"
      "# writes and sets the peer and tunnel addresses from the VPN settings.\n"
      "tls-client\ntls-timeout 20\nproto udp\n"
      "remote 10.1.1.1 1195\n"
      "ifconfig 10.8.0.2 10.8.0.1\n"
      "resolv-retry infinite\ninactive 3600\nping 10\nping-exit 60\nnobind\npersist-key\npersist-tun\n"
      "dev tun12\n\n"
      "# Keys and certificates of this tunnel\n"
      "ca /etc/openvpn/tun12/ca.crt\n"
      "cert /etc/openvpn/tun12/client.crt\n"
      "key /etc/openvpn/tun12/client.key\n"
      "tls-auth /etc/openvpn/tun12/t.key 1\n"
      "#pull\n\n"
      "# Scripts run when the tunnel comes up and goes down\n"
      "#script-security 2\n#up /etc/openvpn/tun12/up.sh\n#down /etc/openvpn/tun12/down.sh\n\n"
      "ns-cert-type server\ncomp-lzo\nverb 0\n"
      "log /var/log/openvpn.tun12.log\n"
      "status /var/log/openvpn.tun12.st 5\nstatus-version 2\n"
      "mssfix\nfragment 1300\n";
  testing_support::TempDir dir;
  ASSERT_TRUE(vpn.ConfFile->SaveToRoot(dir.path()));
  EXPECT_EQ(dir.Read("etc/openvpn/client12.conf"), expected);
  ASSERT_TRUE(vpn.ClientKeyFile->SaveToRoot(dir.path()));
  EXPECT_EQ(dir.Read("etc/openvpn/tun12/client.key"), "-----BEGIN PRIVATE KEY-----\nKEY\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(vpn.LocalAddress, "10.8.0.2");
  EXPECT_FALSE(vpn.PullRoutes);
}

// Each case: generate, check the lines that differ, read back the same
// buffer.
struct GenerationCase {
  const char* name;
  int number;
  bool pull;
  bool comp_lzo;
  int fragment;
  bool tls_key;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

class OpenVpnGeneration : public OpenVpnClient, public testing::WithParamInterface<GenerationCase> {};

TEST_P(OpenVpnGeneration, WritesTheLinesAndReadsTheSameBufferBack) {
  const GenerationCase& c = GetParam();
  TLinuxConf_VPN& vpn = Client(c.number);
  vpn.Data.Pull = c.pull;
  vpn.Data.CompLZO = c.comp_lzo;
  vpn.Data.Fragment = c.fragment;
  if (!c.tls_key) vpn.Data.TLSKey.clear();
  vpn.GenerateFiles();
  const TLinuxConf_VPN_Data written = vpn.Data;
  const TLines& lines = vpn.ConfFile->Lines;
  for (const std::string& line : c.present) EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  for (const std::string& line : c.absent) EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  if (c.fragment > 0) {
    EXPECT_EQ(lines.end()[-2], "mssfix");
    EXPECT_EQ(lines.back(), "fragment " + std::to_string(c.fragment));
  } else {
    EXPECT_EQ(lines.back(), "status-version 2");
  }
  vpn.Data = TLinuxConf_VPN_Data{};
  vpn.ReadFromFiles();
  EXPECT_TRUE(SameBuffer(vpn.Data, written));
  EXPECT_EQ(vpn.Number, c.number);
  EXPECT_EQ(vpn.PullRoutes, c.pull);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenVpnGeneration,
    testing::Values(
        GenerationCase{"client0_keeps_tun0", 0, true, true, 0, true,
                       {"dev tun0", "ca /etc/openvpn/tun0/ca.crt", "log /var/log/openvpn.tun0.log", "pull", "comp-lzo",
                        "tls-auth /etc/openvpn/tun0/t.key 1"},
                       {"ifconfig 10.8.0.2 10.8.0.1", "#pull", "mssfix"}},
        GenerationCase{"client12_pull_on", 12, true, true, 0, true,
                       {"dev tun12", "ca /etc/openvpn/tun12/ca.crt", "log /var/log/openvpn.tun12.log", "pull"},
                       {"ifconfig 10.8.0.2 10.8.0.1", "dev tun0"}},
        GenerationCase{"pull_off", 3, false, true, 0, true, {"ifconfig 10.8.0.2 10.8.0.1", "#pull"}, {"pull"}},
        GenerationCase{"comp_lzo_off", 3, true, false, 0, true, {"#comp-lzo"}, {"comp-lzo"}},
        GenerationCase{"fragment_1300", 3, true, true, 1300, true, {"mssfix", "fragment 1300"}, {}},
        GenerationCase{"no_tls_key", 3, true, true, 0, false, {"key /etc/openvpn/tun3/client.key"},
                       {"tls-auth /etc/openvpn/tun3/t.key 1"}}),
    [](const testing::TestParamInfo<GenerationCase>& info) { return std::string(info.param.name); });

TEST_F(OpenVpnClient, EmptyValuesDeleteTheirDirectives) {
  TLinuxConf_VPN& vpn = Client(1);
  vpn.Data.RemoteLine.clear();
  vpn.Data.Pull = false;
  vpn.Data.IfconfigLine = "ifconfig ";
  vpn.GenerateFiles();
  const std::string text = vpn.ConfFile->GetText();
  EXPECT_EQ(text.find("remote "), std::string::npos);
  EXPECT_EQ(text.find("ifconfig"), std::string::npos);
  EXPECT_EQ(vpn.LocalAddress, "");
}

// A line break in a value would add a directive of its own to a file the
// daemon reads as root: the value is left out and logged.
TEST_F(OpenVpnClient, ValueWithALineBreakIsLeftOut) {
  testing_tunnels::CapturedLog log;
  TLinuxConf_VPN& vpn = Client(2);
  vpn.Data.RemoteLine = "remote 10.1.1.1 1194\nup /bin/sh";
  vpn.Data.Pull = false;
  vpn.Data.IfconfigLine = "ifconfig 10.8.0.2 10.8.0.1\rscript-security 3";
  vpn.GenerateFiles();
  const std::string text = vpn.ConfFile->GetText();
  EXPECT_EQ(text.find("up /bin/sh"), std::string::npos);
  EXPECT_EQ(text.find("script-security 3"), std::string::npos);
  EXPECT_EQ(text.find("\nremote "), std::string::npos);
  EXPECT_EQ(log.Count(), 2u);
}

TEST_F(OpenVpnClient, BareDevTunGivesAClientThatIsNotEnabled) {
  TLinuxConf_VPN& vpn = Client(6);
  vpn.ConfFile->SetText("remote 1.2.3.4 1194\r\ndev tun\r\npull\r\n");
  vpn.ReadFromFiles();
  EXPECT_FALSE(vpn.Data.IsEnabled());
  EXPECT_EQ(vpn.Number, 6);
  TLines list;
  conf_->ListAllInterfaces(list);
  EXPECT_EQ(std::find(list.begin(), list.end(), "tun6"), list.end());
  conf_->ApplyVPNs();
  EXPECT_EQ(conf_->VPNByInterface("tun6"), nullptr);
}

TEST_F(OpenVpnClient, DevTun7ReadInClient3MovesItsFiles) {
  TLinuxConf_VPN& vpn = Client(3);
  vpn.ConfFile->SetText("dev tun7\r\nfragment x\r\n");
  vpn.ReadFromFiles();
  EXPECT_EQ(vpn.Number, 7);
  EXPECT_TRUE(vpn.Data.Configured);
  EXPECT_EQ(vpn.Data.Fragment, 0);
  EXPECT_EQ(vpn.ConfFile->Path, "etc\\openvpn\\client7.conf");
  for (const TLinuxConfFile* file : {vpn.CACertFile, vpn.ClientCertFile, vpn.ClientKeyFile, vpn.TLSKeyFile})
    EXPECT_EQ(file->Path.rfind("etc\\openvpn\\tun7\\", 0), 0u) << file->Path;
  // Out of range: the client stays where it is.
  vpn.SetNumber(1001);
  EXPECT_EQ(vpn.Number, 7);
}

TEST_F(OpenVpnClient, OwnAddressIsListedOnlyWithPullOff) {
  conf_->RegisterIpCommand("ip address add dev eth0 local 192.168.0.111/24");
  TLinuxConf_VPN& pulled = Client(1);
  pulled.GenerateFiles();
  TLinuxConf_VPN& own = Client(2);
  own.Data.Pull = false;
  own.GenerateFiles();
  TLines list;
  conf_->ListInterfaceAddresses(list);
  EXPECT_EQ(list, (TLines{"eth0=192.168.0.111", "tun2=10.8.0.2"}));
}

// The archive: a client without a TLS key is still saved (t.key absent);
// one without a client key is not; loading takes numbers 0..150 only.
TEST_F(OpenVpnClient, ArchiveSavesCompleteClientsAndLoadsNumbersUpTo150) {
  conf_->ClearVPNs();
  TLinuxConf_VPN& first = Client(0);
  first.Data.TLSKey.clear();
  first.GenerateFiles();
  TLinuxConf_VPN& second = Client(5);
  second.Data.Pull = false;
  second.Data.Fragment = 1300;
  second.GenerateFiles();
  TLinuxConf_VPN& keyless = Client(9);
  keyless.Data.ClientKey.clear();
  keyless.GenerateFiles();
  testing_support::TempDir dir;
  ASSERT_TRUE(conf_->SaveToTree(dir.path(), nullptr));
  const auto has = [&](const char* path) { return std::filesystem::exists(dir / path); };
  EXPECT_TRUE(has("etc/openvpn/client0.conf"));
  EXPECT_TRUE(has("etc/openvpn/tun0/client.key"));
  EXPECT_FALSE(has("etc/openvpn/tun0/t.key"));
  EXPECT_TRUE(has("etc/openvpn/tun5/t.key"));
  EXPECT_FALSE(has("etc/openvpn/client9.conf"));
  // Secrets readable by the owner only, certificates by everyone.
  const auto mode = [&](const char* path) { return testing_tunnels::FileMode(dir / path); };
  EXPECT_EQ(mode("etc/openvpn/tun5/client.key"), 0600u);
  EXPECT_EQ(mode("etc/openvpn/tun5/t.key"), 0600u);
  EXPECT_EQ(mode("etc/openvpn/tun5/ca.crt"), 0644u);
  EXPECT_EQ(mode("etc/openvpn/client5.conf"), 0644u);
  std::filesystem::copy_file(dir / "etc/openvpn/client5.conf", dir / "etc/openvpn/client151.conf");

  TGWSetupCData setup;
  setup.OwnSettings().SetModelType(5);
  TLinuxConf loaded(&setup);
  loaded.Reset();
  loaded.LoadFromTree(dir.path());
  ASSERT_EQ(loaded.VPNs.size(), 2u);
  EXPECT_EQ(loaded.VPNs[0]->Number, 0);
  EXPECT_EQ(loaded.VPNs[1]->Number, 5);
  EXPECT_TRUE(SameBuffer(loaded.VPNs[0]->Data, first.Data));
  EXPECT_TRUE(SameBuffer(loaded.VPNs[1]->Data, second.Data));
  EXPECT_EQ(loaded.VPNs[1]->LocalAddress, "10.8.0.2");
}

}  // namespace
}  // namespace setup
