/*
 * Checks the root configuration object from its reset to its destruction: what a reset gives for a
 * model, how tunnels are numbered, and how ip command lines become lookup tables of addresses and
 * networks. The model type is set before the reset, because the reset chooses templates and modes
 * by it. The last test takes several models along the whole path: edit, generate, save to a
 * directory, load into a second object, reset again, destroy.
 */
#include "setup/linux_config/linux_conf.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "setup/model/setup_cdata.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// setup_ is declared before conf_, so it outlives the configuration that was given a pointer to
// it.
class Root : public testing::Test {
 protected:
  explicit Root(uint8_t model = 5) {
    setup_.OwnSettings().SetModelType(model);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
  }
  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
};

// Asks the template store for the expected text, so a test follows a changed template and checks
// only what the reset does with it.
std::string Template(int model, const char* key) {
  TLinuxConfGeneral general;
  return general.LoadTemplateText(key, model);
}

TEST_F(Root, AfterResetQbkKeepsTheAutomaticFirewallWithoutTheMarker) {
  std::string expected = Template(5, "S39IPTABLES");
  const size_t at = expected.find("# GENERATION");
  ASSERT_NE(at, std::string::npos);
  // Only the 12 characters of the marker go, "# " plus ten letters; whatever follows them, the
  // line break included, stays in the expected text.
  expected.erase(at, 12);
  EXPECT_EQ(conf_->FirewallFile->GetText(), expected);
  EXPECT_EQ(conf_->FirewallFile->Mode, FileModeAutomatic);
  // The POSIX form is month.week.day, where week 5 means the last one: summer time runs from the
  // last Sunday of March to the last Sunday of October.
  EXPECT_EQ(conf_->TzFile->GetText(), "EET-2EEST-3,M3.5.0/03:00:00,M10.5.0/04:00:00\r\n");
  EXPECT_TRUE(conf_->VPNs.empty());
  EXPECT_TRUE(conf_->WebServerSSLs.empty());
  EXPECT_TRUE(conf_->WebServerFilesList.empty());
  for (const TLinuxConfFile* file : {conf_->Sim1ChatFile, conf_->Sim2ChatFile, conf_->Sim1ChatNewFile,
                                     conf_->Sim2ChatNewFile, conf_->Sim1ConfFile, conf_->Sim2ConfFile})
    EXPECT_TRUE(file->Lines.empty()) << file->Path;
}

TEST(RootFamilies, QB4FirewallIsTheOffTemplate) {
  TGWSetupCData setup;
  setup.OwnSettings().SetModelType(1);
  TLinuxConf conf(&setup);
  conf.Reset();
  EXPECT_EQ(conf.FirewallFile->GetText(), Template(1, "S39IPTABLES_OFF"));
  EXPECT_EQ(conf.FirewallFile->Mode, FileModeOff);
  EXPECT_EQ(conf.Network->WanInterface, "-");
  EXPECT_NE(conf.NetworkFile(0)->GetText().find("ip route add default via 192.168.0.1"), std::string::npos);
}

TEST_F(Root, FixedFilesHaveTheirPathsModesAndSecrets) {
  EXPECT_EQ(conf_->FirewallFile->AltPaths, TLines{"etc\\init.d\\S82iptables"});
  EXPECT_EQ(conf_->LogConfFile->Mode, FileModeManual);
  EXPECT_EQ(conf_->NtpConfFile->Mode, FileModeGenerated);
  for (const TLinuxConfFile* file : {conf_->CdmaChapSecretsFile, conf_->Sim1ConfFile, conf_->Sim2ConfFile,
                                     conf_->Sim1ChatFile, conf_->Sim2ChatFile, conf_->Sim1ChatNewFile,
                                     conf_->Sim2ChatNewFile, conf_->SNMP->SnmpdConfFile})
    EXPECT_TRUE(file->Secret) << file->Path;
  EXPECT_FALSE(conf_->NtpConfFile->Secret);
  // Files that belong to sub-objects have to be found in the root list as well.
  EXPECT_GE(conf_->Files.IndexOf(conf_->SNMP->SnmpdConfFile), 0);
  EXPECT_GE(conf_->Files.IndexOf(conf_->NetworkFile(0)), 0);
}

TEST_F(Root, AddVpnTakesTheFirstFreeNumber) {
  conf_->AddVPN(0);
  conf_->AddVPN(2);
  // 0 and 2 are taken, so -1, which asks for a free number, gives 1 here and 3 on the next call.
  EXPECT_EQ(conf_->AddVPN(-1)->Number, 1);
  EXPECT_EQ(conf_->AddVPN(-1)->ConfFile->Path, "etc\\openvpn\\client3.conf");
  conf_->ClearVPNs();
  for (int n = 0; n <= 1000; ++n) conf_->AddVPN(n);
  // With 0 to 1000 all in use there is no free number left, and the result is 0 instead of a
  // failure.
  EXPECT_EQ(conf_->AddVPN(-1)->Number, 0);
  EXPECT_EQ(conf_->VPNByInterface("tun7")->Number, 7);
  EXPECT_EQ(conf_->GetVPN(5000), nullptr);
}

TEST(RootMaps, BaseInterfaceName) {
  EXPECT_EQ(TLinuxConf::BaseInterfaceName("eth1.100"), "eth1");
  EXPECT_EQ(TLinuxConf::BaseInterfaceName("eth1:2"), "eth1");
  EXPECT_EQ(TLinuxConf::BaseInterfaceName("br0"), "br0");
  // The suffix is cut only behind a numbered interface, so ethX.5 comes back whole.
  EXPECT_EQ(TLinuxConf::BaseInterfaceName("ethX.5"), "ethX.5");
}

TEST_F(Root, RegisterIpCommandFillsTheMaps) {
  // The reset read eth0 from its script; start from empty maps.
  conf_->InterfaceAddresses.clear();
  conf_->InterfaceNetworks.clear();
  conf_->ExtraInterfaces.clear();
  // The label is the key, not the device: this address is filed as eth0:1. The link line further
  // down carries no address and adds nothing.
  conf_->RegisterIpCommand("ip address add dev eth0 local 10.1.2.3/24 label eth0:1");
  conf_->RegisterIpCommand("ip address add dev eth0.10 local 10.9.0.1/16 label eth0.10");
  conf_->RegisterIpCommand("ip link set eth0 up");
  EXPECT_EQ(conf_->InterfaceAddresses, (TLines{"eth0:1=10.1.2.3", "eth0.10=10.9.0.1"}));
  EXPECT_EQ(conf_->InterfaceNetworks, (TLines{"eth0:1=10.1.2.3/24", "eth0.10=10.9.0.1/16"}));
  EXPECT_EQ(conf_->ExtraInterfaces, TLines{"eth0.10=10.9.0.1"});
  EXPECT_EQ(conf_->InterfaceAddress("ETH0:1"), "10.1.2.3");
  EXPECT_EQ(conf_->InterfaceNetwork("eth0:1"), "10.1.2.0/24");
  EXPECT_EQ(conf_->InterfaceNetwork("192.168.5.7/24"), "192.168.5.0/24");
  EXPECT_EQ(conf_->InterfaceNetwork("nothing"), "");
  EXPECT_EQ(conf_->InterfaceOfAddress("10.9.200.1"), "eth0.10");
  EXPECT_EQ(conf_->InterfaceOfNetwork("10.1.2.0/24"), "eth0:1");
  EXPECT_EQ(conf_->InterfaceOfNetwork("1.2.3.0/24"), "1.2.3.0/24");
  TIPv4_Network none;
  conf_->GetInterfaceNetwork("eth9", none);
  EXPECT_EQ(none.AddressPrefixText, "0.0.0.0/24");
}

TEST_F(Root, ListAllInterfacesSkipsServerUsersWithoutAFixedAddress) {
  conf_->RegisterIpCommand("ip address add dev eth0 local 192.168.0.111/24");
  conf_->AddVPN(3)->Data.Configured = true;
  conf_->AddVPN(4)->Data.Configured = false;
  auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(nullptr);
  lac->Unit = 101;
  conf_->L2TP->GeneratedLACs.AddLAC("", std::move(lac));
  conf_->L2TP->LNS->Enabled = true;
  // Only anna and dora have a fixed address: bert has a star and carl no fourth field. The blank
  // inside dora's quoted password must not split the field, or her address would be missed.
  conf_->L2TP->LNS->Users = {"anna * \"pw\" 10.0.0.5", "bert * \"pw\" *", "carl * \"pw\"", "dora * \"p w\" 10.0.0.6"};
  TLines list = {"before"};
  conf_->ListAllInterfaces(list);
  EXPECT_EQ(list, (TLines{"before", "eth0", "tun3", "ppp101", "pppX(anna)", "pppX(dora)"}));
}

// Create, reset per family, load a tree, edit, regenerate, destroy: the
// address sanitizer sees every file freed once and no watcher called late.
TEST(RootLife, WholeLifeThroughTheTree) {
  testing_support::TempDir dir;
  for (uint8_t model : {0, 1, 2, 3, 4, 5, 6, 8}) {
    TGWSetupCData setup;
    setup.OwnSettings().SetModelType(model);
    auto conf = std::make_unique<TLinuxConf>(&setup);
    int destroyed = 0;
    conf->Reset();
    // The watchers write to the local counter, so conf.reset() below has to run while that counter
    // still exists.
    for (TLinuxConfFile* file : conf->Files.Items()) file->SetOnDestroyed([&](TLinuxConfFile*) { ++destroyed; });
    conf->Sim1 = {"my.apn", "1234", 22, true};
    conf->GenerateModemFiles();
    conf->NTP.ServerLines = {"server 10.0.0.1 burst iburst"};
    conf->NTP.ClientEnabled = 1;
    conf->GenerateNtpFiles();
    conf->SNMP->Enabled = true;
    conf->SNMP->Community = "public";
    conf->SNMP->GenerateFiles();
    conf->WriteZupConf();
    std::string error;
    ASSERT_TRUE(conf->SaveToTree(dir.path(), {}, &error)) << error;
    TLinuxConf again(&setup);
    again.Reset();
    again.LoadFromTree(dir.path());
    EXPECT_EQ(again.Sim1.APN, "my.apn");
    EXPECT_EQ(again.Sim1.Network, 22);
    EXPECT_EQ(again.NTP.ServerLines, conf->NTP.ServerLines);
    EXPECT_TRUE(again.SNMP->Enabled);
    EXPECT_EQ(again.ZupConfFile->Lines, conf->ZupConfFile->Lines);
    EXPECT_FALSE(std::filesystem::exists(dir / "etc/ppp/peers/modem_chat"));
    conf->Reset();
    const int files = conf->Files.Count();
    conf.reset();
    EXPECT_EQ(destroyed, files);
    // The directory is shared by all rounds; files left by one model would be loaded in the next.
    std::filesystem::remove_all(dir.path() / "etc");
    std::filesystem::remove_all(dir.path() / "Zup");
  }
}

}  // namespace
}  // namespace setup
