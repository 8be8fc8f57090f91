// The OpenVPN dialog's model: tabs, the client panel's marks, key files,
// and OK with what it keeps, writes and asks before dropping a client.

#include <gtest/gtest.h>

#include "recording_host.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/linux_dialogs/vpn_form.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;
using Calls = std::vector<std::string>;

class VpnForm : public testing::Test {
 protected:
  VpnForm() {
    keys_.Write("ca.crt", "-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n");
    keys_.Write("client.crt", "-----BEGIN CERTIFICATE-----\nC\n-----END CERTIFICATE-----\n");
    keys_.Write("client.key", "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\n");
  }
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  std::vector<std::string> Captions(const TForm_VPN& form) {
    std::vector<std::string> out;
    for (const auto& tab : form.Tabs) out.push_back(tab.Caption);
    return out;
  }
  // Fills the shown client's keys from the files.
  void PickAllKeys(TVPNFrame& frame) {
    frame.PickKeyFile(TVpnKey::CACert, keys_ / "ca.crt");
    frame.PickKeyFile(TVpnKey::Cert, keys_ / "client.crt");
    frame.PickKeyFile(TVpnKey::Key, keys_ / "client.key");
  }
  RecordingHost host_;
  testing_support::TempDir keys_;
};

TEST_F(VpnForm, NoClientShowsOnlyTheAddTabAndTheBigButton) {
  TForm_VPN form(host_);
  form.FormShow();
  EXPECT_EQ(Captions(form), (std::vector<std::string>{"Add"}));
  EXPECT_TRUE(form.AddPanelVisible);
  form.Button1Click();
  EXPECT_EQ(Captions(form), (std::vector<std::string>{"tun0", "Add"}));
  EXPECT_FALSE(form.AddPanelVisible);
  EXPECT_EQ(form.Frame.ServerIP, "192.168.55.250");
  EXPECT_EQ(form.Frame.ServerPort, "1194");
  EXPECT_TRUE(form.Frame.ServerRoutes);
  EXPECT_FALSE(form.Frame.AddressBoxesEnabled);
  EXPECT_TRUE(form.Frame.LZO);
  EXPECT_TRUE(form.Frame.KeyMarks[static_cast<size_t>(TVpnKey::CACert)].Invalid());
  EXPECT_TRUE(form.Frame.KeyMarks[static_cast<size_t>(TVpnKey::TLSKey)].Valid()) << "the TLS key is optional";
}

TEST_F(VpnForm, CompleteClientIsWrittenOnOk) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  form.Frame.EditServerIP("10.1.1.1");
  form.Frame.EditServerPort("1195");
  PickAllKeys(form.Frame);
  EXPECT_EQ(form.Frame.KeyBoxes[static_cast<size_t>(TVpnKey::Key)], (keys_ / "client.key").string());
  EXPECT_TRUE(form.Frame.IsComplete());
  EXPECT_TRUE(form.Button_OKClick());
  ASSERT_EQ(Conf().VPNs.size(), 1u);
  const TLinuxConf_VPN& vpn = *Conf().VPNs[0];
  EXPECT_EQ(vpn.CACertFile->GetText(), "-----BEGIN CERTIFICATE-----\r\nCA\r\n-----END CERTIFICATE-----\r\n");
  EXPECT_NE(vpn.ConfFile->GetText().find("remote 10.1.1.1 1195\r\n"), std::string::npos);
  EXPECT_EQ(vpn.ConfFile->GetText().find("ifconfig"), std::string::npos) << "routes from the server: no ifconfig";
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
  // The next opening shows it again.
  form.FormShow();
  EXPECT_EQ(Captions(form), (std::vector<std::string>{"tun0", "Add"}));
  EXPECT_EQ(form.Frame.KeyBoxes[static_cast<size_t>(TVpnKey::CACert)], "etc\\openvpn\\tun0\\ca.crt");
}

TEST_F(VpnForm, HostNameAsServerAsksBeforeTheClientAndItsKeysGo) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  PickAllKeys(form.Frame);
  form.Frame.EditServerIP("vpn.example.com");
  EXPECT_TRUE(form.Frame.ServerIPMark.Invalid());
  host_.answers = {1};  // Go back
  EXPECT_FALSE(form.Button_OKClick());
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("tun0: Server address"), std::string::npos) << host_.questions[0];
  EXPECT_EQ(host_.asked_buttons[0], RemoveOrGoBackButtons());
  EXPECT_EQ(Conf().VPNs.size(), 1u);
  // Mended in place, OK keeps it.
  form.Frame.EditServerIP("10.1.1.1");
  EXPECT_TRUE(form.Button_OKClick());
  ASSERT_EQ(Conf().VPNs.size(), 1u);
  EXPECT_TRUE(Conf().VPNs[0]->IsEnabled());
}

TEST_F(VpnForm, RemoveItDropsTheIncompleteClient) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  form.Frame.EditServerIP("10.1.1.1");
  // No client key: incomplete.
  form.Frame.PickKeyFile(TVpnKey::CACert, keys_ / "ca.crt");
  form.Frame.PickKeyFile(TVpnKey::Cert, keys_ / "client.crt");
  host_.answers = {0};  // Remove it
  EXPECT_TRUE(form.Button_OKClick());
  EXPECT_NE(host_.questions[0].find("Key"), std::string::npos);
  EXPECT_TRUE(Conf().VPNs.empty());
}

TEST_F(VpnForm, RoutesBoxGreysTheAddressesOutAndTheirMarksStopMattering) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  PickAllKeys(form.Frame);
  form.Frame.SetPullRoutes(false);
  EXPECT_TRUE(form.Frame.AddressBoxesEnabled);
  form.Frame.EditLocalIP("10.8.0");
  EXPECT_FALSE(form.Frame.IsComplete());
  form.Frame.SetPullRoutes(true);
  EXPECT_TRUE(form.Frame.IsComplete());
}

TEST_F(VpnForm, FourClientsLeaveNoAddTabUntilOneIsRemoved) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  for (int i = 1; i < 4; ++i) form.TabControl_VPNChange(static_cast<int>(form.Tabs.size()) - 1);
  EXPECT_EQ(Captions(form), (std::vector<std::string>{"tun0", "tun1", "tun2", "tun3"}));
  form.TabControl_VPNChange(1);
  form.Button_DeleteClick();
  EXPECT_EQ(Captions(form), (std::vector<std::string>{"tun0", "tun2", "tun3", "Add"}));
  EXPECT_EQ(form.TabIndex, 0);
}

TEST_F(VpnForm, RemoveOnTheSecondTabKeepsOnlyTheFirstOnOk) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  PickAllKeys(form.Frame);
  form.TabControl_VPNChange(1);
  PickAllKeys(form.Frame);
  EXPECT_EQ(form.Frame.Client()->InterfaceName(), "tun1");
  form.Button_DeleteClick();
  EXPECT_EQ(form.Frame.Client()->InterfaceName(), "tun0");
  EXPECT_TRUE(form.Button_OKClick());
  ASSERT_EQ(Conf().VPNs.size(), 1u);
  EXPECT_EQ(Conf().VPNs[0]->Number, 0);
}

TEST_F(VpnForm, CancelAfterAddingLeavesTheClientUnconfiguredForTheNextApply) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  const std::string firewall = Conf().FirewallFile->GetText();
  // Cancel: nothing but the closing.
  ASSERT_EQ(Conf().VPNs.size(), 1u);
  EXPECT_FALSE(Conf().VPNs[0]->IsEnabled());
  Conf().ApplyVPNs();
  EXPECT_TRUE(Conf().VPNs.empty());
  EXPECT_EQ(Conf().FirewallFile->GetText(), firewall);
}

TEST_F(VpnForm, KeyBoxTypingEmptiesOrLoads) {
  TForm_VPN form(host_);
  form.FormShow();
  form.Button1Click();
  form.Frame.EditKeyBox(TVpnKey::CACert, (keys_ / "ca.crt").string());
  EXPECT_TRUE(form.Frame.KeyMarks[static_cast<size_t>(TVpnKey::CACert)].Valid());
  form.Frame.EditKeyBox(TVpnKey::CACert, "/no/such/file");
  EXPECT_TRUE(form.Frame.KeyMarks[static_cast<size_t>(TVpnKey::CACert)].Valid()) << "other text leaves the key";
  form.Frame.EditKeyBox(TVpnKey::CACert, "");
  EXPECT_TRUE(form.Frame.KeyMarks[static_cast<size_t>(TVpnKey::CACert)].Invalid());
  EXPECT_EQ(VpnKeyDialog(TVpnKey::TLSKey).Title, "Pick TLS Key");
  EXPECT_EQ(VpnKeyDialog(TVpnKey::Cert).Filter, "Any filetype(*)|*|crt file(*.crt)|*.crt");
}

}  // namespace
}  // namespace setup
