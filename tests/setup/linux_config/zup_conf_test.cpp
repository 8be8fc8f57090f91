/*
 * Checks how the settings text of name=value lines is turned into the configuration's objects and
 * back. ReadZupConf fills the network, firewall, NAT, SNMP and IPsec settings from the lines of
 * ZupConfFile, and WriteZupConf builds those lines anew from the objects. The tests either feed in
 * lines and look at the objects, or set the objects and look at the lines; several do both to show
 * that a saved value survives the next read. Everything stays in memory, and a fixed clock makes
 * the time entry predictable.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/system_info.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"

namespace setup {
namespace {

// The fake clock is installed before Reset, because Reset already writes the record with its time.
class ZupConf : public testing::Test {
 protected:
  ZupConf() {
    platform::Install_Clock(&clock_);
    setup_.OwnSettings().SetModelType(5);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
  }
  // The platform was given the address of clock_, a member, so it has to let go of it before the
  // fixture is destroyed.
  ~ZupConf() override { platform::Install_Clock(nullptr); }

  // The lines after the record.
  TLines Settings() const {
    // The text starts with a record of program, time and machine. WAN.Interface is the first
    // setting after it; if that name is missing the result is empty.
    const TLines& lines = conf_->ZupConfFile->Lines;
    const int at = IndexOfName(lines, "WAN.Interface");
    return at < 0 ? TLines{} : TLines(lines.begin() + at, lines.end());
  }
  // Replaces the file's lines and reads them, so a test names just the keys it cares about and the
  // others are treated as absent.
  void Read(const TLines& lines) {
    conf_->ZupConfFile->AssignLines(lines);
    conf_->ReadZupConf();
  }

  // Comes out as "05.03.2024 07:08:09" in the record: year 2024, month 3, day 5, then the time.
  // The 0 between month and day does not appear there.
  platform::FakeClock clock_{{2024, 3, 0, 5, 7, 8, 9, 0}};
  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
};

TEST_F(ZupConf, QbkResetWritesTheRecordAndTheDefaults) {
  EXPECT_EQ(Settings(), (TLines{"WAN.Interface=ppp0", "Firewall.mode=automatic", "Firewall.NAT=0",
                                "Firewall.ManagementInterface=eth0", "Firewall.WAN.BlocLocal=0", "Firewall.Logging=0",
                                "snmp.enabled=0"}));
  // Built from the same platform calls as the real record, so the test holds on any machine and
  // for any user.
  TLines record;
  SetNameValue(record, "binVer", "4");
  SetNameValue(record, "exeName", platform::Program_Path());
  SetNameValue(record, "Zup.FileVersion", platform::Program_Version());
  SetNameValue(record, "time", "05.03.2024 07:08:09");
  SetNameValue(record, "SetupDevice", setup_.ProductSettings().GetCodeText());
  SetNameValue(record, "UserName", platform::User_Name());
  SetNameValue(record, "ComputerNetName", platform::Computer_Name());
  EXPECT_EQ(conf_->ZupInfoFile->Lines, record);
  EXPECT_TRUE(conf_->ZupInfoFile->Changed);
  const TLines& all = conf_->ZupConfFile->Lines;
  // The settings file begins with the same lines that ZupInfoFile holds alone.
  EXPECT_EQ(TLines(all.begin(), all.begin() + static_cast<long>(record.size())), record);
}

// Two keys differ by one letter. BlocLocal is written as 0 even when the setting is 1, and the
// real value follows under BlockLocal; with the setting at 0, as after a reset, that second line
// is not written.
TEST_F(ZupConf, BlockLocalIsReadOnlyFromTheCorrectKey) {
  conf_->Network->BlockLocal = 1;
  conf_->WriteZupConf();
  const TLines lines = Settings();
  const int bloc = IndexOfName(lines, "Firewall.WAN.BlocLocal");
  ASSERT_GE(bloc, 0);
  EXPECT_EQ(lines[static_cast<size_t>(bloc)], "Firewall.WAN.BlocLocal=0");
  EXPECT_EQ(lines[static_cast<size_t>(bloc) + 1], "Firewall.WAN.BlockLocal=1");
  // Cleared first, so that the 1 checked below can only come from the lines.
  conf_->Network->BlockLocal = 0;
  conf_->ReadZupConf();
  EXPECT_EQ(conf_->Network->BlockLocal, 1);
  // The key without the k has no effect. The setting was 1 before this read, so an absent
  // BlockLocal also puts it back to 0.
  Read({"Firewall.WAN.BlocLocal=1"});
  EXPECT_EQ(conf_->Network->BlockLocal, 0);
}

struct ModeCase {
  const char* value;
  uint8_t mode;
};
class FirewallModeRead : public ZupConf, public testing::WithParamInterface<ModeCase> {};
TEST_P(FirewallModeRead, ReadsByPrefixDefaultOff) {
  // An empty case value stands for a missing line, not for a line with nothing after the "=".
  Read(GetParam().value[0] ? TLines{std::string("Firewall.mode=") + GetParam().value} : TLines{});
  EXPECT_EQ(conf_->FirewallFile->Mode, GetParam().mode);
}
// Upper and lower case count alike: "Automatic" and "AUTO" both give 2. "Manual" gives 0, and the
// rest, the missing line included, gives 3.
INSTANTIATE_TEST_SUITE_P(Values, FirewallModeRead,
                         testing::Values(ModeCase{"Automatic", 2}, ModeCase{"AUTO", 2}, ModeCase{"disabled", 3},
                                         ModeCase{"", 3}, ModeCase{"Manual", 0}, ModeCase{"off", 3}));

TEST_F(ZupConf, FlagRulesDifferForNatAndSnmp) {
  // NAT is switched on by "TRUE" and "1" but not by "-1", whereas snmp.enabled below takes "-1" as
  // on.
  const std::pair<const char*, bool> nat[] = {{"yes", false}, {"TRUE", true}, {"-1", false}, {"1", true}};
  for (const auto& [value, on] : nat) {
    Read({std::string("Firewall.NAT=") + value});
    EXPECT_EQ(conf_->NAT, on) << value;
  }
  // The blank after the comma is not part of the second item, and the quotes keep "a b" together
  // as one.
  Read({"snmp.enabled=-1", "snmp.AgentInterface=eth0", "snmp.ManagerNetblocks=10.0.0.0/8, \"a b\""});
  EXPECT_TRUE(conf_->SNMP->Enabled);
  EXPECT_EQ(conf_->SNMP->AgentInterface, "eth0");
  EXPECT_EQ(conf_->SNMP->ManagerNetblocks, (TLines{"10.0.0.0/8", "a b"}));
  // The agent interface is present in the lines but is not taken over while SNMP is off, and the
  // earlier eth0 is cleared.
  Read({"snmp.enabled=false", "snmp.AgentInterface=eth0"});
  EXPECT_FALSE(conf_->SNMP->Enabled);
  EXPECT_EQ(conf_->SNMP->AgentInterface, "");
}

TEST_F(ZupConf, EmptyManagementReadsAsEth0AndWritesItBack) {
  Read({"Firewall.ManagementInterface="});
  EXPECT_EQ(conf_->Network->ManagementInterfaces, TLines{"eth0"});
  EXPECT_EQ(conf_->Network->WanInterface, "ppp0");
  // Without a WAN.Interface line the default depends on SetupDevice, and case matters: QB4x gives
  // eth0, QB4X gives ppp0.
  Read({"SetupDevice=QB4x"});
  EXPECT_EQ(conf_->Network->WanInterface, "eth0");
  Read({"SetupDevice=QB4X"});
  EXPECT_EQ(conf_->Network->WanInterface, "ppp0");
  conf_->WriteZupConf();
  EXPECT_GE(IndexOfName(Settings(), "Firewall.ManagementInterface"), 0);
  EXPECT_EQ(ValueOfName(Settings(), "Firewall.ManagementInterface"), "eth0");
}

// A management name the writer would drop is dropped as it is read, so
// that what the dialogs show is what the next save writes and reads back.
struct ManagementReadCase {
  const char* value;
  TLines names;
};
class ManagementRead : public ZupConf, public testing::WithParamInterface<ManagementReadCase> {};
// Goes through read, write, read and write again. The names must stay the same after the second
// read, and the second write must give the very same lines as the first.
TEST_P(ManagementRead, KeepsOnlyNamesThatFormAKeyAndReadsBackAsWritten) {
  Read({std::string("Firewall.ManagementInterface=") + GetParam().value});
  EXPECT_EQ(conf_->Network->ManagementInterfaces, GetParam().names);
  conf_->WriteZupConf();
  // A copy, because the next WriteZupConf replaces the lines it is compared with.
  const TLines written = conf_->ZupConfFile->Lines;
  conf_->ReadZupConf();
  EXPECT_EQ(conf_->Network->ManagementInterfaces, GetParam().names);
  conf_->WriteZupConf();
  EXPECT_EQ(conf_->ZupConfFile->Lines, written);
}
// Names with a blank, an "=" or a control character go, and their neighbours stay in order: of
// eth1, "a b", x=y and eth2 the first and last remain. The first case ends at eth0, which is also
// what an empty list reads as.
INSTANTIATE_TEST_SUITE_P(Values, ManagementRead,
                         testing::Values(ManagementReadCase{"eth0=x", {"eth0"}},
                                         ManagementReadCase{"eth1,\"a b\",x=y,eth2", {"eth1", "eth2"}},
                                         ManagementReadCase{"\"et\x01h0\",eth1", {"eth1"}},
                                         ManagementReadCase{"eth1,eth2", {"eth1", "eth2"}}));

TEST_F(ZupConf, DisabledSnmpHidesItsKeysAndDisabledTunnelsWriteNoRouteFlags) {
  conf_->SNMP->Enabled = false;
  conf_->SNMP->AgentInterface = "eth0";
  conf_->SNMP->ManagerNetblocks = {"10.0.0.1"};
  TLinuxConf_IPsec_Item tunnel;
  tunnel.AddRoutesForSelf = true;
  // The list takes copies, so one local item can be added twice, giving tunnels 0 and 1, both
  // still disabled.
  conf_->IPsec->Tunnels.AddCopy(tunnel);
  conf_->IPsec->Tunnels.AddCopy(tunnel);
  conf_->WriteZupConf();
  EXPECT_LT(IndexOfName(Settings(), "snmp.AgentInterface"), 0);
  EXPECT_LT(IndexOfName(Settings(), "snmp.ManagerNetblocks"), 0);
  EXPECT_LT(IndexOfName(Settings(), "IPSec.0.AddRoutesForSelf"), 0);
  // Only the second tunnel is enabled, and its key is IPSec.1: the number is the position in the
  // list, not a count of enabled tunnels.
  conf_->IPsec->Tunnels.GetItem(1)->Enabled = true;
  conf_->SNMP->Enabled = true;
  conf_->WriteZupConf();
  EXPECT_EQ(ValueOfName(Settings(), "IPSec.1.AddRoutesForSelf"), "1");
  // Written as -1, a form the SNMP reader accepts as on.
  EXPECT_EQ(ValueOfName(Settings(), "snmp.enabled"), "-1");
  EXPECT_EQ(ValueOfName(Settings(), "snmp.AgentInterface"), "eth0");
  // The flag is cleared in memory only, so it can come back as true only from the line written
  // above.
  conf_->IPsec->Tunnels.GetItem(1)->AddRoutesForSelf = false;
  conf_->ReadZupConf();
  EXPECT_TRUE(conf_->IPsec->Tunnels.GetItem(1)->AddRoutesForSelf);
}

// Items that would read back differently are dropped with a log line.
TEST_F(ZupConf, ListItemsAreQuotedOrDropped) {
  std::vector<std::string> log;
  SetupLog().SetSink([&](std::string_view, int, std::string_view text) { log.emplace_back(text); });
  conf_->Network->ManagementInterfaces = {"eth0", "bad name", "x=y", "eth1"};
  // The quoted item spoils the whole eth1 entry, so no access key is written for it, although eth1
  // itself stays a management interface.
  conf_->Network->ManagementAccess = {"eth0=10.0.0.0/8,10.1.0.0/16", "eth1=10.2.0.0/16,\"q\"", "x=y=1.2.3.4"};
  conf_->SNMP->Enabled = true;
  conf_->SNMP->ManagerNetblocks = {"10.1.0.0/16", "a,b"};
  conf_->WriteZupConf();
  SetupLog().SetSink({});
  EXPECT_EQ(ValueOfName(Settings(), "Firewall.ManagementInterface"), "eth0,eth1");
  EXPECT_EQ(ValueOfName(Settings(), "Firewall.ManagementInterface.eth0.access"), "10.0.0.0/8,10.1.0.0/16");
  EXPECT_LT(IndexOfName(Settings(), "Firewall.ManagementInterface.eth1.access"), 0);
  // An item with a comma in it is quoted, not dropped, because the reader can then tell it from
  // two items.
  EXPECT_EQ(ValueOfName(Settings(), "snmp.ManagerNetblocks"), "10.1.0.0/16,\"a,b\"");
  EXPECT_GE(log.size(), 3u);
  // Reading back yields just what was written: both netblocks intact, and the eth0 entry as the
  // only access rule left.
  conf_->ReadZupConf();
  EXPECT_EQ(conf_->SNMP->ManagerNetblocks, (TLines{"10.1.0.0/16", "a,b"}));
  EXPECT_EQ(conf_->Network->ManagementAccess, TLines{"eth0=10.0.0.0/8,10.1.0.0/16"});
}

}  // namespace
}  // namespace setup
