// The network settings dialog's model and its interface panels: loading
// and storing the network model, VLANs, additional addresses, bridges,
// the port replacement, the management rows and the notice of values the
// generators leave out.

#include <gtest/gtest.h>

#include "recording_host.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/interface_frames.h"
#include "setup/linux_dialogs/network_form.h"
#include "setup/model/general_conf.h"
#include "setup/model/integer_range.h"
#include "setup/model/port.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;
using Calls = std::vector<std::string>;

// --- panels ---

TEST(VlanPanel, TypedIdsStayWithinTheirRange) {
  TFrame_VLAN vlan;
  vlan.SetNameAndId("eth0", 2);
  // The rows run on one panel, so each answer depends on the id before it. "0" and "x" are refused
  // and fall back to the current id 2, while 5000 is too large and is cut to 4095.
  for (const auto& [typed, id] : std::vector<std::pair<std::string, std::string>>{
           {"0", "2"}, {"x", "2"}, {"5000", "4095"}, {"7", "7"}}) {
    vlan.EditId(typed);
    EXPECT_EQ(vlan.IdEdit, id) << typed;
    EXPECT_EQ(vlan.Name, "eth0." + id);
  }
  // A 1 is left in the box but not taken over: IdText stays at 7. That lets 12 be typed digit by
  // digit without the first digit being replaced.
  vlan.EditId("1");
  EXPECT_EQ(vlan.IdEdit, "1") << "a typed 1 stays";
  EXPECT_EQ(vlan.IdText, "7");
  vlan.EditId("12");
  EXPECT_EQ(vlan.Name, "eth0.12");
}

TEST(InterfacePanel, AddButtonsCountAndStopAtTheirLimits) {
  TLinuxConf_Network_ethX eth;
  eth.SetName("eth0");
  eth.Address = "192.168.0.111";
  eth.PrefixLen = 24;
  // Ids 2 and 3 are taken in the model before the panel loads, so the VLAN added below gets id 4
  // and counts as the third of 16.
  eth.Vlans.SetItem(2, "10.2.0.1", 24);
  eth.Vlans.SetItem(3, "10.3.0.1", 24);
  TFrame_InterfaceConfig panel;
  panel.LoadFromModel(eth);
  EXPECT_EQ(panel.TcpIpCaption, "TCP/IP Settings (eth0)");
  TFrame_VLAN* vlan = panel.AddVlan();
  ASSERT_NE(vlan, nullptr);
  EXPECT_EQ(vlan->Name, "eth0.4");
  EXPECT_EQ(panel.AddVlanCaption(), "Add VLAN (3/16)");
  // Four adds use up the limit. After that the button is disabled and a further call returns null,
  // so callers have to test the pointer.
  for (int i = 0; i < 4; ++i) EXPECT_NE(panel.AddAdditionalIP(), nullptr);
  EXPECT_EQ(panel.AddIPCaption(), "Add Additional IP (4/4)");
  EXPECT_FALSE(panel.AddIPEnabled());
  EXPECT_EQ(panel.AddAdditionalIP(), nullptr);
  // Labels count from 1 and the panel list from 0, so index 2 holds eth0:3.
  EXPECT_EQ(panel.AddressPanels[2]->Label, "eth0:3");
  EXPECT_EQ(panel.AddressPanels[2]->PanelName, "Frame_AdditionalIP_eth0_n3");
  // The number in the panel name is neither the VLAN id (4) nor its place among the interface's
  // VLANs (third), so it cannot be used to find either.
  EXPECT_EQ(vlan->PanelName, "Frame_VLAN_eth0_n1");
}

TEST(InterfacePanel, VlanWithoutAddressIsNotStoredNorItsDhcpLine) {
  TLinuxConf_Network_ethX eth;
  eth.SetName("eth0");
  eth.Address = "192.168.0.111";
  eth.PrefixLen = 24;
  TFrame_InterfaceConfig panel;
  // Loading also ties the panel to this object: StoreToModel takes no argument and writes back
  // into eth, which therefore has to outlive the panel.
  panel.LoadFromModel(eth);
  // This VLAN gets a complete DHCP range but no address. It still uses up id 2 in the panel, which
  // is why the good one below is stored as id 3.
  TFrame_VLAN& vlan = *panel.AddVlan();
  vlan.Dhcp.Enable = true;
  vlan.Dhcp.EditStart("10.2.0.10");
  vlan.Dhcp.EditEnd("10.2.0.20");
  TFrame_VLAN& good = *panel.AddVlan();
  good.EditIP("10.3.0.1");
  good.Dhcp.Enable = true;
  good.Dhcp.EditStart("10.3.0.10");
  good.Dhcp.EditEnd("10.3.0.20");
  panel.Dhcp.Enable = true;
  panel.Dhcp.EditStart("192.168.0.150");
  panel.Dhcp.EditEnd("192.168.0.200");
  panel.StoreToModel();
  // Storing leaves out the VLAN without an address together with its range, as a dhcp-range line
  // for eth0.2 would name an interface that is not stored.
  ASSERT_EQ(eth.Vlans.size(), 1u);
  EXPECT_EQ(eth.Vlans[0].Id, 3);
  EXPECT_EQ(eth.DhcpRanges, (TLines{"dhcp-range=eth0,192.168.0.150,192.168.0.200,12h",
                                    "dhcp-range=eth0.3,10.3.0.10,10.3.0.20,12h"}));
  // An interface with an invalid address loses its own line.
  panel.EditIP("192.168.0");
  // A second store rebuilds the list instead of adding to it: two lines become one, and the VLAN's
  // line survives although its parent's address is incomplete.
  panel.StoreToModel();
  EXPECT_EQ(eth.DhcpRanges, (TLines{"dhcp-range=eth0.3,10.3.0.10,10.3.0.20,12h"}));
}

TEST(StpPanel, PriorityRoundsDownToItsStep) {
  TLinuxConf_STP stp;
  // 5000 lies between the steps 4096 and 8192 and goes down to 4096, which is index 1 in the
  // priority list.
  stp.Priority = 5000;
  TFrame_STP panel;
  panel.LoadStp(stp);
  EXPECT_EQ(panel.Stp.Priority, 4096);
  EXPECT_EQ(panel.PriorityIndex(), 1);
  // EditValue writes straight into the field it is given and cuts 40000 down to 32767.
  TFrame_STP::EditValue("40000", panel.Stp.MaxAge);
  EXPECT_EQ(panel.Stp.MaxAge, 32767);
}

TEST(BridgePanel, OneMemberLoadsUntickedAndStoresDisabled) {
  TLinuxConf_Network_ethBrX bridge;
  bridge.SetName("br0");
  // The model says enabled, but a bridge with a single member loads unticked. Storing without
  // touching anything then writes 0, so a plain load and store can change the model.
  bridge.Enabled = 1;
  bridge.SetMembersText("eth1");
  TFrame_Bridge panel;
  panel.LoadFromModel(bridge);
  EXPECT_FALSE(panel.Enable);
  panel.StoreToModel();
  EXPECT_EQ(bridge.Enabled, 0);
  panel.Enable = true;
  // With two members and the tick set, the panel counts as active.
  panel.Members = "eth1,eth2";
  EXPECT_TRUE(panel.IsActive());
}

TEST(ReplaceDialog, JoinsThePortSetsAndDropsTheRemovedEntry) {
  // The dialog gets a pointer to this map and Ok edits it in place. Joining 1..2 and 3..4 leaves
  // one entry for eth0 with four ports.
  TLines map{"eth0=1..2", "eth0:1=3..4"};
  TForm_ReplaceIF dialog;
  dialog.SetInterfaceList({"any", "eth0", "eth0:1"});
  dialog.SetPortMap(&map);
  dialog.SetInterface("eth0:1");
  dialog.Show();
  EXPECT_EQ(dialog.Caption, "Replace eth0:1");
  EXPECT_EQ(dialog.UsedByLabel, "Interface eth0:1 is used by port(s):");
  // The interface being replaced is not offered as its own replacement. The preset choice is eth0,
  // not the first entry "any".
  EXPECT_EQ(dialog.Choices, (TLines{"any", "eth0"}));
  EXPECT_EQ(dialog.Choice, "eth0");
  dialog.Ok();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(TIntegerRange(ValueOfName(map, "eth0")).Count(), 4);
}

// --- the dialog ---

class NetworkForm : public testing::Test {
 protected:
  // The device code is a parameter so that a derived fixture can run the same setup on another
  // device.
  explicit NetworkForm(const std::string& code = "QB4") : host_(code) {
    host_.CurrentSetupData().General->SetupVer = 4;
    TLinuxConf_Network1& net = *Conf().Network;
    TLinuxConf_Network_ethX& eth0 = net.EthList.front();
    eth0.Address = "192.168.0.111";
    eth0.PrefixLen = 24;
    eth0.Enabled = 1;
    // No name servers and a zero gateway are the starting point that the dialog reads as "from
    // DHCP".
    net.NameServers.clear();
    net.DefaultGateway = "0.0.0.0";
    // The files are regenerated last so that they agree with the model edited above. A test that
    // reads the network again would otherwise get the old address.
    Conf().GenerateNetworkFiles();
  }
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  RecordingHost host_;
};

TEST_F(NetworkForm, EmptyNameServersAndZeroGatewayComeFromDhcp) {
  TNetworkSettingsForm form(host_);
  form.Open();
  EXPECT_TRUE(form.Frame.DnsFromDhcp);
  EXPECT_TRUE(form.Frame.GatewayFromDhcp);
  EXPECT_FALSE(form.Frame.GatewayEnabled);
  ASSERT_TRUE(form.Ok());
  EXPECT_TRUE(Conf().Network->NameServers.empty());
  // The two places spell "no gateway" differently: the network model holds an empty text, the
  // general settings hold 0.0.0.0.
  EXPECT_EQ(Conf().Network->DefaultGateway, "");
  EXPECT_EQ(host_.CurrentSetupData().General->GatewayIp, "0.0.0.0");
  EXPECT_NE(Conf().Network->DnsConfFile->GetText().find("resolv-file=/etc/ppp/resolv.conf"), std::string::npos);
  // Opening accounts for "commit"; "refresh" and "changed" come from a confirmed Ok, in that
  // order.
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
}

TEST_F(NetworkForm, StaticHostRowsAndEntriesTheGridCannotShow) {
  Conf().Network->StaticHosts = {"10.0.0.1 alpha beta"};
  TNetworkSettingsForm form(host_);
  form.Open();
  // The list is set again after Open and handed over with SetNetwork, so the frame shows this
  // entry whatever opening did with the first one.
  Conf().Network->StaticHosts = {"10.0.0.1 alpha beta"};
  form.Frame.SetNetwork(*Conf().Network);
  // One row stands for the stored entry and one is the free row at the end, where the new host is
  // typed.
  ASSERT_EQ(form.Frame.StaticHosts.DataRowCount(), 2);
  EXPECT_EQ(form.Frame.StaticHosts.Cell(0, 0), "") << "three words show as an empty row";
  const int last = form.Frame.StaticHosts.DataRowCount() - 1;
  form.Frame.StaticHosts.SetCell(last, 0, "192.168.0.5");
  form.Frame.StaticHosts.SetCell(last, 1, "plc1");
  form.Frame.StaticHosts.EditDone(last, 1);
  form.Frame.StoreToModel();
  // Typed rows are stored first and the entry the grid could not show follows unchanged, so
  // storing may reorder the list but loses nothing.
  EXPECT_EQ(Conf().Network->StaticHosts, (TLines{"192.168.0.5 plc1", "10.0.0.1 alpha beta"}));
}

TEST_F(NetworkForm, MoreHostsAndServersThanTheGridsShowAreKept) {
  TLinuxConf_Network1& net = *Conf().Network;
  net.StaticHosts.clear();
  net.NameServers.clear();
  for (int i = 0; i < 250; ++i) {
    net.StaticHosts.push_back("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + " h" + std::to_string(i));
    net.NameServers.push_back("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
  }
  TNetSettingsFrame frame(host_);
  frame.SetNetwork(net);
  EXPECT_EQ(frame.StaticHosts.DataRowCount(), 200);
  // Copies are needed because StoreToModel writes into net itself. The 50 entries beyond the 200
  // rows have to come back in their old order.
  const TLines hosts = net.StaticHosts;
  const TLines servers = net.NameServers;
  frame.StoreToModel();
  EXPECT_EQ(net.StaticHosts, hosts);
  EXPECT_EQ(net.NameServers, servers);
}

TEST_F(NetworkForm, ManagementDefaultIsTheInterfaceNetworkInGrey) {
  Conf().Network->ManagementInterfaces = {"eth0"};
  Conf().Network->ManagementAccess.clear();
  TNetworkSettingsForm form(host_);
  form.Open();
  EXPECT_EQ(form.Frame.Management[0].Access, "192.168.0.0/24");
  EXPECT_TRUE(form.Frame.Management[0].ShowsDefault);
  form.Frame.EditManagementAccess(0, "10.0.0.0/8");
  EXPECT_FALSE(form.Frame.Management[0].ShowsDefault);
  form.Frame.EditManagementAccess(0, "");
  // Emptying the box is not enough to bring the default back; it is leaving the box that fills it
  // in again.
  form.Frame.ExitManagementAccess(0);
  EXPECT_TRUE(form.Frame.Management[0].ShowsDefault);
  form.Frame.ChangeManagementBox(1, "eth0:1");
  form.Frame.ChangeManagementBox(0, "any");
  EXPECT_FALSE(form.Frame.Management[1].Enabled);
  form.Frame.ChangeManagementBox(0, "eth0");
  form.Frame.ChangeManagementBox(1, "");
  ASSERT_TRUE(form.Ok());
  EXPECT_EQ(Conf().Network->ManagementInterfaces, (TLines{"eth0"}));
  // The default is written out as an ordinary entry, although the user typed nothing that was
  // kept.
  EXPECT_EQ(Conf().Network->ManagementAccess, (TLines{"eth0=192.168.0.0/24"}));
}

TEST_F(NetworkForm, AnyDisablesTheSecondRowAndOnlyOneInterfaceIsStored) {
  TNetworkSettingsForm form(host_);
  form.Open();
  // The second row is filled first, so that choosing "any" has something to override; only "any"
  // reaches the model.
  form.Frame.ChangeManagementBox(1, "eth0");
  form.Frame.ChangeManagementBox(0, "any");
  ASSERT_TRUE(form.Ok());
  EXPECT_EQ(Conf().Network->ManagementInterfaces, (TLines{"any"}));
}

TEST_F(NetworkForm, MalformedAddressGivesNoDefault) {
  TNetworkSettingsForm form(host_);
  form.Open();
  form.Frame.Interfaces[0]->EditIP("192.168.0");
  // An incomplete address, an empty one and an unknown interface give the same empty text, so
  // callers cannot tell the cases apart by it.
  EXPECT_EQ(form.Frame.DefaultAccessOf("eth0"), "");
  form.Frame.Interfaces[0]->EditIP("");
  EXPECT_EQ(form.Frame.DefaultAccessOf("eth0"), "");
  EXPECT_EQ(form.Frame.DefaultAccessOf("eth9"), "");
}

TEST_F(NetworkForm, DeletingAnAddressWithPortsMovesThemOnOk) {
  host_.CurrentSetupData().InsertPorts(-1, 0, 4);
  TNetworkSettingsForm form(host_);
  form.Open();
  TFrame_InterfaceConfig& eth0 = *form.Frame.Interfaces[0];
  TFrame_AdditionalIP& alias = *eth0.AddAdditionalIP();
  alias.EditIP("192.168.0.112");
  form.Frame.PortMap = {"eth0:1=1..2"};
  // PortMap is set directly here, so the panels have to be told to take their port captions from
  // it again.
  eth0.RefreshPortCaptions();
  EXPECT_EQ(eth0.AddressPanels[0]->Caption(), "Additional IP eth0:1 (1..2)");
  form.Frame.SetReplaceRunner([](TForm_ReplaceIF&) { return false; });
  EXPECT_FALSE(eth0.DeleteAdditionalIP(0)) << "cancelled: the panel stays";
  EXPECT_EQ(eth0.AddressPanels.size(), 1u);
  std::string offered;
  // The runner takes the place of showing the dialog: it sets the choice and returns true for Ok,
  // where the one above returned false for Cancel.
  form.Frame.SetReplaceRunner([&](TForm_ReplaceIF& d) {
    offered = d.Caption;
    d.Choice = "eth0";
    return true;
  });
  EXPECT_TRUE(eth0.DeleteAdditionalIP(0));
  EXPECT_EQ(offered, "Replace eth0:1");
  ASSERT_TRUE(form.Ok());
  // The map counts ports from 1 and GetPort from 0, so 1..2 are GetPort(0) and GetPort(1). They
  // are checked after Ok, which moves them.
  EXPECT_EQ(host_.CurrentSetupData().GetPort(0)->InterfaceName, "eth0");
  EXPECT_EQ(host_.CurrentSetupData().GetPort(1)->InterfaceName, "eth0");
}

TEST_F(NetworkForm, ValuesTheGeneratorsLeaveOutAreNamedBeforeStoring) {
  TNetworkSettingsForm form(host_);
  form.Open();
  // With the gateway taken from DHCP its box is disabled, so the tick is removed before an address
  // is typed.
  form.Frame.GatewayFromDhcp = false;
  form.Frame.EditGateway("gateway.example");
  form.Frame.Wan = "eth0;reboot";
  form.Frame.ChangeManagementBox(0, "eth0");
  form.Frame.EditManagementAccess(0, "10.0.0.0/8,bad");
  // Answers are button indexes: 1 goes back and makes Ok return false, 0 stores in spite of the
  // notice.
  host_.answers = {1};
  EXPECT_FALSE(form.Ok());
  ASSERT_EQ(host_.questions.size(), 1u);
  const std::string& q = host_.questions[0];
  EXPECT_NE(q.find("Default gateway: \"gateway.example\""), std::string::npos) << q;
  EXPECT_NE(q.find("WAN interface: \"eth0;reboot\""), std::string::npos);
  EXPECT_NE(q.find("Management access entry: \"bad\""), std::string::npos);
  EXPECT_NE(Conf().Network->WanInterface, "eth0;reboot") << "Go back stores nothing";
  host_.answers = {0};
  EXPECT_TRUE(form.Ok());
  EXPECT_EQ(Conf().Network->WanInterface, "eth0;reboot") << "stored as typed";
}

TEST_F(NetworkForm, SheetAndPanelNamesCountOnAcrossOpenings) {
  TNetworkSettingsForm form(host_);
  form.Open();
  EXPECT_EQ(form.Frame.SheetNames, (TLines{"TabSheet_n1"}));
  EXPECT_EQ(form.Frame.Interfaces[0]->PanelName, "Frame_InterfaceConfig1");
  // Opening again builds new panels, and their numbers go on from the last ones instead of
  // restarting at 1.
  form.Open();
  EXPECT_EQ(form.Frame.SheetNames, (TLines{"TabSheet_n2"}));
  EXPECT_EQ(form.Frame.Interfaces[0]->PanelName, "Frame_InterfaceConfig2");
}

TEST_F(NetworkForm, CancelReadsTheNetworkAgain) {
  TNetworkSettingsForm form(host_);
  form.Open();
  form.Frame.Interfaces[0]->EditIP("10.9.9.9");
  // The edit is already in the model when Cancel comes, so Cancel has to undo more than the
  // widgets' state.
  form.Frame.StoreToModel();
  form.Cancel();
  EXPECT_EQ(Conf().Network->EthList.front().Address, "192.168.0.111");
}

class NetworkFormQbk : public NetworkForm {
 protected:
  NetworkFormQbk() : NetworkForm("QBK-C") {}
};

TEST_F(NetworkFormQbk, WanChoicesOfferPpp0OnQbkOnly) {
  TNetworkSettingsForm form(host_);
  form.Open();
  const TLines choices = form.Frame.WanChoices();
  EXPECT_EQ(choices.front(), "-");
  EXPECT_EQ(choices.back(), "ppp0");
  RecordingHost qb4x("QB4x");
  // The comparison frame is used without a form, so SetNetwork has to give it a network before it
  // can list choices.
  TNetSettingsFrame other(qb4x);
  other.SetNetwork(*qb4x.CurrentLinuxConf().Network);
  const TLines qb4x_choices = other.WanChoices();
  EXPECT_EQ(std::find(qb4x_choices.begin(), qb4x_choices.end(), "ppp0"), qb4x_choices.end());
}

}  // namespace
}  // namespace setup
