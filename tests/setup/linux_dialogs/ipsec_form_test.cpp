// The IPsec dialog's model: tunnel pages, a tunnel panel's boxes, marks
// and grids, and OK with what it stores, drops and asks.

#include <gtest/gtest.h>

#include "recording_host.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/linux_dialogs/ipsec_form.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;
using Calls = std::vector<std::string>;

// An Index below zero means no selection. It is tested before the cast because -1 as size_t would
// be a huge subscript.
std::string SelectedText(const TChoiceBox& box) {
  return box.Index < 0 ? std::string() : std::string(box.Items()[static_cast<size_t>(box.Index)].Text);
}

class IpsecForm : public testing::Test {
 protected:
  IpsecForm() {
    TLinuxConf_Network_ethX& eth0 = Conf().Network->EthList.front();
    eth0.Address = "192.168.1.1";
    eth0.PrefixLen = 24;
    eth0.Enabled = 1;
    Conf().Network->WanInterface = "eth0";
    Conf().GenerateNetworkFiles();
    Conf().ReadNetwork();
  }
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  static void TypeRow(TEntryGrid& grid, const std::string& local, const std::string& remote) {
    const int last = grid.DataRowCount() - 1;
    grid.SetCell(last, 0, local);
    grid.SetCell(last, 1, remote);
    grid.EditDone(last, 1);
  }
  // Fills the two boxes for which a new tunnel has no usable default. With the other defaults this
  // is enough to make the panel valid.
  static void Complete(TFrame_IPSec& panel) {
    panel.EditPreSharedKey("secret");
    panel.EditRemotePeer("203.0.113.7");
  }
  RecordingHost host_;
};

TEST_F(IpsecForm, NewTunnelShowsTheDefaultsAndIsInvalidUntilKeyAndPeer) {
  TForm_IPsec form(host_);
  form.FormShow();
  EXPECT_EQ(form.Frame.LogLevel, "info");
  // Changing to the add page is what creates a tunnel, so this call stands for a click on its tab.
  form.Frame.PageChange(form.Frame.AddPage());
  ASSERT_EQ(form.Frame.Tunnels.size(), 1u);
  TFrame_IPSec& panel = *form.Frame.Tunnels[0];
  EXPECT_EQ(SelectedText(panel.Encryption1), "AES 256");
  EXPECT_EQ(SelectedText(panel.Authentication1), "SHA1");
  EXPECT_EQ(SelectedText(panel.DHGroup1), "2(modp1024)");
  EXPECT_EQ(panel.Keylife1, "43200");
  EXPECT_EQ(SelectedText(panel.Encryption2), "3DES");
  EXPECT_EQ(SelectedText(panel.Authentication2), "HMAC SHA1");
  EXPECT_EQ(SelectedText(panel.DHGroup2), "5(modp1536)");
  EXPECT_EQ(panel.Keylife2, "3600");
  EXPECT_TRUE(panel.DPD.Enable);
  EXPECT_EQ(panel.DPD.Delay, "60");
  EXPECT_EQ(panel.DPD.Retry, "5");
  EXPECT_EQ(panel.DPD.MaxFail, "5");
  EXPECT_FALSE(panel.IsValid());
  Complete(panel);
  EXPECT_TRUE(panel.IsValid());
}

TEST_F(IpsecForm, BoxChecksAtTheirLimits) {
  TFrame_IPSec panel(&Conf());
  Complete(panel);
  // The lower limit is 120 itself, as 119 fails. At the upper end 4500 is still accepted and 5000
  // is not.
  for (const auto& [text, valid] : std::vector<std::pair<std::string, bool>>{
           {"120", true}, {"4500", true}, {"5000", false}, {"119", false}, {"x", false}}) {
    panel.EditKeylife2(text);
    EXPECT_EQ(panel.Keylife2Mark.Valid(), valid) << text;
  }
  // The loop ended on "x". A valid keylife is put back so that the result depends on the key
  // alone: 256 characters pass and 257 do not.
  panel.EditKeylife2("3600");
  panel.EditPreSharedKey(std::string(256, 'k'));
  EXPECT_TRUE(panel.IsValid());
  panel.EditPreSharedKey(std::string(257, 'k'));
  EXPECT_FALSE(panel.IsValid());
  panel.EditPreSharedKey("k");
  // The peer has to be an IP address; a host name makes the panel invalid.
  panel.EditRemotePeer("peer.example");
  EXPECT_FALSE(panel.IsValid());
}

TEST_F(IpsecForm, ValidTunnelIsStoredAndWrittenWithItsNetworks) {
  TForm_IPsec form(host_);
  form.FormShow();
  form.Frame.PageChange(form.Frame.AddPage());
  TFrame_IPSec& panel = *form.Frame.Tunnels[0];
  Complete(panel);
  TypeRow(panel.SA, "eth0", "10.1.0.0/16,10.2.0.0/16");
  TypeRow(panel.SP, "192.168.5.0/24", "10.3.0.0/16");  // a typed network as Local
  // Row 1 is the new row. The interface used in row 0 is not offered there, while row 0 keeps its
  // own value among its choices.
  EXPECT_EQ(panel.LocalChoices(panel.SA, 1), (TLines{})) << "eth0 is used in this grid";
  EXPECT_EQ(panel.LocalChoices(panel.SA, 0), (TLines{"eth0"}));
  EXPECT_TRUE(form.Button_OKClick());
  ASSERT_EQ(Conf().IPsec->Tunnels.Count(), 1);
  const TLinuxConf_IPsec_Item& tunnel = *Conf().IPsec->Tunnels.GetItem(0);
  EXPECT_TRUE(tunnel.Enabled);
  EXPECT_EQ(tunnel.SANetworks, (TLines{"eth0=10.1.0.0/16,10.2.0.0/16"}));
  EXPECT_EQ(tunnel.PolicyNetworks, (TLines{"192.168.5.0/24=10.3.0.0/16"}));
  const std::string racoon = Conf().IPsec->RacoonConfFile->GetText();
  EXPECT_NE(racoon.find("sainfo address 192.168.1.0/24 any address 10.2.0.0/16 any {"), std::string::npos) << racoon;
  EXPECT_NE(Conf().IPsec->PskFile->GetText().find("203.0.113.7 secret"), std::string::npos);
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
  // Reopened from the files.
  form.FormShow();
  ASSERT_EQ(form.Frame.Tunnels.size(), 1u);
  EXPECT_EQ(form.Frame.Tunnels[0]->RemotePeer, "203.0.113.7");
}

TEST_F(IpsecForm, IncompleteTunnelIsOnlyDroppedWhenTheUserSaysSo) {
  TForm_IPsec form(host_);
  form.FormShow();
  form.Frame.PageChange(form.Frame.AddPage());
  TFrame_IPSec& panel = *form.Frame.Tunnels[0];
  Complete(panel);
  // One box out of range is enough to make the tunnel incomplete. Ok asks before dropping it:
  // answer 1 goes back to the dialog, answer 0 drops it and stores the rest.
  panel.EditKeylife2("5000");
  host_.answers = {1};
  EXPECT_FALSE(form.Button_OKClick());
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("IPsec 0: Phase 2 Keylife"), std::string::npos) << host_.questions[0];
  host_.answers = {0};
  EXPECT_TRUE(form.Button_OKClick());
  EXPECT_EQ(Conf().IPsec->Tunnels.Count(), 0);
}

TEST_F(IpsecForm, FourPagesHideTheAddTabAndAreNumberedFromZero) {
  TForm_IPsec form(host_);
  form.FormShow();
  // Five attempts give four tunnels, because the add page yields no fifth.
  for (int i = 0; i < 5; ++i) form.Frame.PageChange(form.Frame.AddPage());
  EXPECT_EQ(form.Frame.Tunnels.size(), 4u);
  EXPECT_FALSE(form.Frame.AddTabVisible);
  EXPECT_EQ(form.Frame.PageCaption(4), "IPsec 3");
  form.Frame.LogLevel = "debug";
  // Page 2 is the second tunnel, "IPsec 1". After its removal the later tunnels are renumbered, so
  // the active page bears the same caption again.
  form.Frame.PageChange(2);
  form.Button1Click();
  EXPECT_TRUE(form.Frame.AddTabVisible);
  EXPECT_EQ(form.Frame.PageCaption(form.Frame.ActivePage), "IPsec 1");
  EXPECT_EQ(form.Frame.LogLevel, "info") << "removing puts the stored level back";
}

TEST_F(IpsecForm, EleventhRowCannotBeAdded) {
  TFrame_IPSec panel(&Conf());
  for (int i = 0; i < 12; ++i) TypeRow(panel.SP, "net" + std::to_string(i), "10." + std::to_string(i) + ".0.0/16");
  // The header and ten entries. The last two rounds type over the tenth, and the collected rows
  // number ten as well.
  EXPECT_EQ(panel.SP.RowCount(), 11);
  EXPECT_EQ(TFrame_IPSec::GetNetworkRows(panel.SP).size(), 10u);
}

TEST_F(IpsecForm, SettingWithoutAnItemKeepsTheDefaultSelection) {
  TLinuxConf_IPsec_Item tunnel;
  tunnel.Phase1Encryption = 5;  // "aes 512" has no item
  TFrame_IPSec panel(&Conf());
  // A value without an item must not clear the box: the selection the panel started with stays.
  panel.LoadTunnel(tunnel);
  EXPECT_EQ(SelectedText(panel.Encryption1), "AES 256");
}

}  // namespace
}  // namespace setup
