// The Conf tab's model: the tree of a new configuration, selection, the
// editor's commit and re-parse, the kept scroll position, and files that
// come and go.

#include <gtest/gtest.h>

#include "recording_host.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/linux_dialogs/conf_tree.h"
#include "setup/linux_dialogs/snmp_form.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;

// The host is declared before the frame because members are built in declaration order and the
// frame's constructor takes the host. The five callbacks stand in for the dialogs a form button
// can open: each appends its name to opened_, so a test can see which one ran and how often.
class ConfTree : public testing::Test {
 protected:
  ConfTree()
      : frame_(host_, {[this] { opened_.push_back("network"); }, [this] { opened_.push_back("time"); },
                       [this] { opened_.push_back("snmp"); }, [this] { opened_.push_back("modem"); },
                       [this] { opened_.push_back("vpn"); }}) {}
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  std::vector<std::string> Keys(const std::vector<TConfigElem*>& elems) {
    std::vector<std::string> out;
    for (const TConfigElem* e : elems) out.push_back(e->Key);
    return out;
  }
  RecordingHost host_{"QB4"};
  std::vector<std::string> opened_;
  TLinuxConfFrame frame_;
};

TEST_F(ConfTree, NewConfigurationShowsTheFilesInOrderWithDnsConfSelected) {
  frame_.BuildTree();
  EXPECT_EQ(Keys(frame_.TopLevel()),
            (std::vector<std::string>{"dns.conf", "hostname", "resolv.conf", "hosts", "ntp.conf", "ntpd", "S40network",
                                      "S39iptables", "log-conf.xml", "syslogd", "snmpd.conf", "snmpd",
                                      "sarvo-gps.conf", "TZ", "sim1_chat (old)", "sim2_chat (old)", "sim1_chat (new)",
                                      "sim2_chat (new)", "sim1.conf", "sim2.conf", "ssh_config", "sshd_config",
                                      "WebServer", "VPN", "IPsec", "L2TP", "PPP"}));
  // The key typed here is "ppp" while the top level lists "PPP": lookup ignores case, so either
  // spelling finds the folder.
  EXPECT_EQ(Keys(frame_.FindElement("ppp")->Children),
            (std::vector<std::string>{"cdma_chat", "options", "chap-secrets-cdma"}));
  ASSERT_EQ(frame_.Current(), frame_.FindElement("dns.conf"));
  EXPECT_EQ(frame_.PathLabel, "/etc/dns.conf");
  EXPECT_EQ(frame_.EditorText, Conf().Network->DnsConfFile->GetText());
  EXPECT_TRUE(frame_.FormButtonVisible);
  EXPECT_FALSE(frame_.ManTabVisible);
  frame_.SelectNode(frame_.FindElement("RESOLV.CONF"));
  EXPECT_TRUE(frame_.ManTabVisible) << "keys ignore letter case; resolv.conf has its manual page";
}

TEST_F(ConfTree, AutomaticFirewallShowsAAndNoFormButton) {
  frame_.BuildTree();
  // The mode changes after the tree is built, and the node is selected afterwards. The label and
  // the button therefore have to come from the file's state at selection, not from what BuildTree
  // saw.
  Conf().FirewallFile->SetMode(FileModeAutomatic);
  frame_.SelectNode(frame_.FindElement("S39iptables"));
  EXPECT_EQ(frame_.AMLabel, "A");
  EXPECT_FALSE(frame_.FormButtonVisible);
  frame_.SelectNode(frame_.FindElement("VPN"));
  EXPECT_FALSE(frame_.FormButtonVisible) << "folders never show the button";
  EXPECT_FALSE(frame_.ConfTabVisible);
  // The daemon's defaults file leads to the SNMP dialog. opened_ must hold exactly one entry, so
  // the earlier selections opened nothing.
  frame_.SelectNode(frame_.FindElement("snmpd"));
  frame_.OpenForm();
  EXPECT_EQ(opened_, (std::vector<std::string>{"snmp"}));
}

TEST_F(ConfTree, TypedNtpConfIsCommittedAndReparsedWhenAnotherNodeIsSelected) {
  frame_.BuildTree();
  frame_.SelectNode(frame_.FindElement("ntp.conf"));
  // Typing only tells the host that something changed. The parsed NTP settings stay as they were
  // until the selection moves.
  frame_.EditorChanged("server 10.1.2.3 burst iburst\r\ndriftfile /etc/ntp.drift\r\n");
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"changed"}));
  EXPECT_NE(Conf().NTP.ServerLines, (TLines{"server 10.1.2.3 burst iburst"}));
  // Leaving the node commits the text: the CRLF text is split into lines without their endings,
  // stored in the file and parsed into NTP.ServerLines. Only then does the editor take the text of
  // the newly selected file.
  frame_.SelectNode(frame_.FindElement("ntpd"));
  EXPECT_EQ(Conf().NtpConfFile->Lines, (TLines{"server 10.1.2.3 burst iburst", "driftfile /etc/ntp.drift"}));
  EXPECT_EQ(Conf().NTP.ServerLines, (TLines{"server 10.1.2.3 burst iburst"}));
  EXPECT_EQ(frame_.EditorText, Conf().NtpdDefaultsFile->GetText());
}

TEST_F(ConfTree, ConfirmedSnmpDialogKeepsTheFirstVisibleLine) {
  frame_.BuildTree();
  frame_.SelectNode(frame_.FindElement("snmpd.conf"));
  // A position other than the top is needed here, since a reload that scrolled back to the start
  // could not be told apart from one that kept the place.
  frame_.FirstVisibleLine = 3;
  const int version = frame_.EditorVersion;
  TFormSNMP snmp(host_);
  snmp.Open();
  snmp.Enable = true;
  snmp.Community = "grid";
  snmp.Ok();
  frame_.Refresh();
  // The version grows when the editor's text is replaced. Text that comes from a dialog does not
  // count as typed, so the file's Changed flag stays clear.
  EXPECT_GT(frame_.EditorVersion, version);
  EXPECT_EQ(frame_.EditorText, Conf().SNMP->SnmpdConfFile->GetText());
  EXPECT_NE(frame_.EditorText.find("rocommunity grid"), std::string::npos);
  EXPECT_EQ(frame_.FirstVisibleLine, 3);
  EXPECT_FALSE(Conf().SNMP->SnmpdConfFile->Changed);
}

TEST_F(ConfTree, DisabledVpnClientLosesItsFolder) {
  TLinuxConf_VPN& client = *Conf().AddVPN(3);
  // A client's folder is shown only while the client is configured, so the flag is set before
  // BuildTree. Number 3 gives the key prefix "tun3", while the caption of the configuration file
  // is "client3.conf".
  client.Data.SetConfigured(true);
  frame_.BuildTree();
  ASSERT_NE(frame_.FindElement("tun3"), nullptr);
  EXPECT_EQ(Keys(frame_.FindElement("tun3")->Children),
            (std::vector<std::string>{"tun3.client.conf", "tun3.ca.crt", "tun3.client.crt", "tun3.client.key",
                                      "tun3.t.key"}));
  EXPECT_EQ(frame_.FindElement("tun3.client.conf")->Caption, "client3.conf");
  frame_.SelectNode(frame_.FindElement("tun3.client.conf"));
  EXPECT_TRUE(frame_.FormButtonVisible);
  // The selected node belongs to the folder that is about to go. Refresh has to drop the folder
  // and also move the selection to a node that still exists.
  client.Data.SetConfigured(false);
  frame_.Refresh();
  EXPECT_EQ(frame_.FindElement("tun3"), nullptr);
  EXPECT_TRUE(frame_.FindElement("VPN")->Children.empty());
  EXPECT_EQ(frame_.Current(), frame_.FindElement("dns.conf")) << "the current node went: the first is selected";
}

TEST_F(ConfTree, DestroyedFileLeavesItsNodeWithoutEditor) {
  TLinuxConf_VPN& client = *Conf().AddVPN(0);
  client.Data.SetConfigured(true);
  frame_.BuildTree();
  // This pointer is used after the clients are cleared. It stays usable because neither BuildTree
  // nor Refresh runs in between: only the node's File is set to null.
  TConfigElem* key_node = frame_.FindElement("tun0.client.key");
  frame_.SelectNode(key_node);
  EXPECT_TRUE(frame_.ConfTabVisible);
  Conf().ClearVPNs();
  EXPECT_EQ(key_node->File, nullptr);
  // Another node is selected first, so that returning to key_node is a real change of selection
  // and the tabs are worked out again for a node without a file.
  frame_.SelectNode(frame_.FindElement("hosts"));
  frame_.SelectNode(key_node);
  EXPECT_FALSE(frame_.ConfTabVisible);
  EXPECT_FALSE(frame_.FormButtonVisible);
}

// The first flag must be set and the other two clear. An extra modifier, or no Ctrl at all, makes
// the key an ordinary one.
TEST(ConfTreeKeys, CopyAndSelectAllOnlyWithCtrlAlone) {
  EXPECT_TRUE(TLinuxConfFrame::IsCopyKey(true, false, false, 'C'));
  EXPECT_FALSE(TLinuxConfFrame::IsCopyKey(true, true, false, 'C'));
  EXPECT_FALSE(TLinuxConfFrame::IsCopyKey(true, false, true, 'C'));
  EXPECT_TRUE(TLinuxConfFrame::IsSelectAllKey(true, false, false, 'A'));
  EXPECT_FALSE(TLinuxConfFrame::IsSelectAllKey(false, false, false, 'A'));
}

}  // namespace
}  // namespace setup
