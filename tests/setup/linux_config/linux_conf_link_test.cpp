/*
 * Checks that a TGWSetupData made after Install_Linux_Conf_Link is backed by a real TLinuxConf,
 * and that settings pass between the two. The install has to come before the configuration is
 * made, so the fixture does it in its constructor. Tests then fill General and the ports, push
 * them into the root with SyncLinuxConfFromGeneral and fetch them back with
 * LoadGeneralFromLinuxConf, or give commands directly to the link. The installed parts are shared
 * by the whole process, which is why the fixture puts the earlier ones back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/linux_config/linux_conf_link.h"
#include "setup/model/general_conf.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

// A configuration made as the program makes one, after the program has
// installed the real Linux configuration; what was installed before comes
// back afterwards.
class LinuxConfLink : public testing::Test {
 protected:
  // saved_ is filled in the initializer list, before the body installs, so it holds the earlier
  // parts and not the new ones.
  LinuxConfLink() : saved_(InstalledSetupDataParts()) { Install_Linux_Conf_Link(); }
  ~LinuxConfLink() override { InstallSetupDataParts(saved_); }

  static std::unique_ptr<TGWSetupData> MakeConfiguration() {
    auto data = std::make_unique<TGWSetupData>();
    data->OwnSettings().SetCode("QB4");
    data->InitTemplates();
    data->ResetConfiguration();
    return data;
  }
  // Returns a reference and so cannot report a missing link as null. The exception makes the test
  // fail there instead of going on with a bad pointer.
  static TLinuxConf& Root(TGWSetupData& data) {
    auto* link = dynamic_cast<TLinuxConfRootLink*>(data.LinuxConf());
    if (link == nullptr) throw std::runtime_error("no real Linux configuration");
    return link->Root();
  }
  static bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  TSetupDataParts saved_;
};

TEST_F(LinuxConfLink, ConfigurationMadeAfterTheInstallHasARealResetRoot) {
  auto data = MakeConfiguration();
  ASSERT_NE(dynamic_cast<TLinuxConfRootLink*>(data->LinuxConf()), nullptr);
  TLinuxConf& root = Root(*data);
  EXPECT_FALSE(root.ZupConfFile->Lines.empty());
  EXPECT_EQ(root.TzFile->GetText(), std::string(DefaultDeviceTimeZone).append("\r\n"));
  ASSERT_FALSE(root.Network->EthList.empty());
  EXPECT_EQ(root.Network->EthList.front().Name, "eth0");
  // The ports' chat file is the root's modem chat file.
  ASSERT_NE(data->ModemChatFile(), nullptr);
  // Written through the ports' pointer and read through the root: the text arrives only if both
  // are the same file object.
  data->ModemChatFile()->SetText("ABORT BUSY\r\n");
  EXPECT_EQ(root.ModemChatFile->GetText(), "ABORT BUSY\r\n");
}

TEST_F(LinuxConfLink, NetworkSettingsRoundTripThroughTheRoot) {
  auto data = MakeConfiguration();
  data->General->InterfaceIp = "192.168.5.7";
  data->General->GatewayIp = "192.168.5.1";
  data->General->NetMaskBitCount = 24;
  data->General->SetupVer = 3;
  data->General->EnableGPS = 0;
  Port& port = *data->InsertPortsSilent(nullptr, -1, 1);
  port.SetProtocol(0);
  port.SetCommMode(5);
  port.TcpIp.SetGatewayText("10.0.0.1");
  port.TcpIp.SetNetmaskBits(16);
  data->SyncLinuxConfFromGeneral();

  TLinuxConf& root = Root(*data);
  EXPECT_EQ(root.Network->EthList.front().Address, "192.168.5.7");
  EXPECT_EQ(root.Network->EthList.front().PrefixLen, 24);
  EXPECT_EQ(root.Network->DefaultGateway, "192.168.5.1");
  EXPECT_EQ(root.InterfaceAddress("eth0"), "192.168.5.7");
  EXPECT_EQ(root.InterfaceAddress("eth0:1"), "10.0.0.1");
  EXPECT_EQ(root.InterfaceNetwork("eth0:1"), "10.0.0.0/16");
  std::vector<std::string> names;
  data->GetInterfaceList(names);
  EXPECT_EQ(names.front(), "any");
  EXPECT_TRUE(Has(names, "eth0"));
  EXPECT_TRUE(Has(names, "eth0:1"));
  EXPECT_EQ(port.InterfaceName, "eth0:1");

  // Emptied first, so the values checked below can only have come from the root.
  data->General->InterfaceIp.clear();
  data->General->SetGatewayIp("");
  data->General->NetMaskBitCount = 0;
  data->LoadGeneralFromLinuxConf();
  EXPECT_EQ(data->General->InterfaceIp, "192.168.5.7");
  EXPECT_EQ(data->General->GatewayIp, "192.168.5.1");
  EXPECT_EQ(data->General->NetMaskBitCount, 24);
}

TEST_F(LinuxConfLink, SyncWithGpsClearsTheRootsTimeServers) {
  auto data = MakeConfiguration();
  // A precondition: on a model without this feature the GPS switch might change nothing, and the
  // checks below would mean little.
  ASSERT_TRUE(data->ProductSettings().ModelHasFeature(17));
  TLinuxConf& root = Root(*data);
  // A server is entered beforehand so that the sync has something to clear.
  root.NtpConfFile->SetText("server 10.1.1.1 iburst\n");
  data->OwnSettings().SetupVer4 = true;
  data->General->SetupVer = 4;
  data->General->EnableGPS = 1;
  data->SyncLinuxConfFromGeneral();
  EXPECT_TRUE(root.NTP.ServerLines.empty());
  EXPECT_EQ(root.NTP.ClientEnabled, 0);
  EXPECT_EQ(root.NtpConfFile->GetText().find("10.1.1.1"), std::string::npos);
  EXPECT_EQ(ValueOfName(root.NtpdDefaultsFile->Lines, "NTPDATE"), "no");
}

// Texts that are no address of eth0 change nothing.
TEST_F(LinuxConfLink, Eth0RefusesWhatIsNoAddress) {
  auto data = MakeConfiguration();
  TLinuxConfLink& link = *data->LinuxConf();
  link.ParseEth0AddressCommand("ip address add dev eth0 local 10.2.3.4/20");
  for (const char* line : {"ip address add dev eth0 local 10.2.3.999/20", "ip address add dev eth0 local 10.2.3.5/33",
                           "ip address add dev eth0 local 10.2.3.5/x", "ip address add dev eth0"}) {
    link.ParseEth0AddressCommand(line);
    EXPECT_EQ(link.GetEth0Address(), "10.2.3.4") << line;
    EXPECT_EQ(link.GetEth0PrefixLength(), 20) << line;
  }
  // The setter keeps the same limit as the parser: 40 is above 32, so the 20 stays.
  link.SetEth0PrefixLength(40);
  EXPECT_EQ(link.GetEth0PrefixLength(), 20);
}

}  // namespace
}  // namespace setup
