/*
 * Exercises TGeneralConf through its public fields and its setters: starting values, copying,
 * resetting, the version-change handler, and the text and mask forms of the port lists.
 * FillEveryField gives the copy and reset tests a source with no field at its default, so a kept,
 * copied or cleared value can be told apart. The mask tests share a fixture whose owner supplies
 * the model code that selects the mask encoding, so the model and Owner are set before a mask is
 * written or read.
 */
#include "setup/model/general_conf.h"

#include <gtest/gtest.h>

#include <vector>

#include "setup/model/setup_cdata.h"

namespace setup {
namespace {

TEST(GeneralConf, Defaults) {
  TGeneralConf general;
  EXPECT_EQ(general.AnalogGroup1, 2);
  EXPECT_EQ(general.AnalogGroup2, 4);
  EXPECT_EQ(general.AnalogGroup3, 8);
  EXPECT_EQ(general.EnableGPS, 1);
  EXPECT_EQ(general.DisableGwXmlGeneration, 1);
  EXPECT_EQ(general.DeviceTimeZone, "localtime");
  EXPECT_EQ(general.PortMirroring.Count(), 0);
  EXPECT_EQ(general.PortTranslation.Count(), 0);
  EXPECT_EQ(general.SetupVer, 0);
  EXPECT_EQ(general.FirmwareVersion, 0);
  EXPECT_EQ(general.GpsPort, 0);
  EXPECT_EQ(general.ImageHeader, TImageHeader{});
  EXPECT_EQ(general.Owner, nullptr);
  EXPECT_EQ(general.InterfaceIp, "");
  EXPECT_EQ(general.GatewayIp, "");
}

// A source in which every field differs from its default.
void FillEveryField(TGeneralConf& g, TGWSetupCData* owner) {
  // Has to stay within 0..3: copying reads the source's port through the same rule as GetGpsPort,
  // so a larger value would arrive as 0.
  g.GpsPort = 2;
  g.FirmwareVersion = 1500;
  g.ReadSetupVer = 9;
  // The blank middle line is an empty group. It holds its place, so 5..7 stays the third group
  // when the text is read back.
  g.SetPortMirroringText("1,3\r\n\r\n5..7\r\n");
  g.SetPortTranslationText("2,4\r\n");
  g.Owner = owner;
  g.Spare1 = 0xDEADBEEF;
  g.SetupVer = 5;
  g.ImageHeader = {1, 3, 0x00FF, 0x0F0F, 10, 11, 12, 13, 14, 15};
  g.EthernetPort = 502;
  g.DevInitTimeout = 30;
  g.Spare2 = 7;
  g.Spare3 = 8;
  g.NetMaskBitCount = 24;
  g.DaySavNotInUse = 1;
  g.EnableGPS = 0;
  g.ImageCount67 = 67;
  g.ImageCount68 = 68;
  g.TimeZoneCorr = -3;
  g.AnalogGroup1 = 10;
  g.AnalogGroup2 = 20;
  g.AnalogGroup3 = 30;
  g.InterfaceIp = "192.168.1.10";
  g.GatewayIp = "192.168.1.1";
  g.DisableGwXmlGeneration = 0;
  g.DeviceTimeZone = "EET-2EEST";
  g.GprsStatusAddr = 65123;
  g.HasGprsModem = 1;
}

TEST(GeneralConf, CreateCopyTakesTheCopiedFieldsAndLeavesTheOthersEmpty) {
  TGWSetupCData owner;
  TGeneralConf source;
  FillEveryField(source, &owner);
  const auto copy = TGeneralConf::CreateCopy(source);
  // Copied.
  EXPECT_EQ(copy->Owner, &owner);
  EXPECT_EQ(copy->Spare1, 0xDEADBEEF);
  EXPECT_EQ(copy->SetupVer, 5);
  EXPECT_EQ(copy->ImageHeader, source.ImageHeader);
  EXPECT_EQ(copy->FirmwareVersion, 1500);
  EXPECT_EQ(copy->DevInitTimeout, 30);
  EXPECT_EQ(copy->Spare2, 7);
  EXPECT_EQ(copy->Spare3, 8);
  EXPECT_EQ(copy->DaySavNotInUse, 1);
  EXPECT_EQ(copy->EnableGPS, 0);
  EXPECT_EQ(copy->GpsPort, 2);
  EXPECT_EQ(copy->TimeZoneCorr, -3);
  EXPECT_EQ(copy->AnalogGroup1, 10);
  EXPECT_EQ(copy->AnalogGroup2, 20);
  EXPECT_EQ(copy->AnalogGroup3, 30);
  EXPECT_EQ(copy->DisableGwXmlGeneration, 0);
  EXPECT_EQ(copy->GetPortMirroringText(), "1,3\r\n\r\n5..7\r\n");
  EXPECT_EQ(copy->GetPortTranslationText(), "2,4\r\n");
  EXPECT_EQ(copy->DeviceTimeZone, "EET-2EEST");
  EXPECT_EQ(copy->GprsStatusAddr, 65123);
  EXPECT_EQ(copy->HasGprsModem, 1);
  // Not copied.
  EXPECT_EQ(copy->ReadSetupVer, 0);
  // A zero proves something here only because FillEveryField gave the source a nonzero value; a
  // new field needs a non-default value there too.
  EXPECT_EQ(copy->EthernetPort, 0);
  EXPECT_EQ(copy->NetMaskBitCount, 0);
  EXPECT_EQ(copy->ImageCount67, 0);
  EXPECT_EQ(copy->ImageCount68, 0);
  EXPECT_EQ(copy->InterfaceIp, "");
  EXPECT_EQ(copy->GatewayIp, "");
}

TEST(GeneralConf, SetDefaultsKeepsTheFieldsItDoesNotSet) {
  TGWSetupCData owner;
  TGeneralConf general;
  FillEveryField(general, &owner);
  // Called on a filled object, so the results below separate fields that are written from fields
  // that are merely zero in a new one.
  general.SetDefaults();
  EXPECT_EQ(general.Owner, nullptr);
  EXPECT_EQ(general.SetupVer, 0);
  EXPECT_EQ(general.FirmwareVersion, 0);
  EXPECT_EQ(general.GpsPort, 0);
  EXPECT_EQ(general.Spare1, 0u);
  EXPECT_EQ(general.ImageHeader, TImageHeader{});
  EXPECT_EQ(general.EnableGPS, 1);
  EXPECT_EQ(general.TimeZoneCorr, 0);
  EXPECT_EQ(general.AnalogGroup3, 8);
  EXPECT_EQ(general.DeviceTimeZone, "localtime");
  EXPECT_EQ(general.PortMirroring.Count(), 0);
  EXPECT_EQ(general.PortTranslation.Count(), 0);
  EXPECT_EQ(general.HasGprsModem, 0);
  // Not set by the defaults: what a file reader put there stays.
  EXPECT_EQ(general.ReadSetupVer, 9);
  EXPECT_EQ(general.EthernetPort, 502);
  EXPECT_EQ(general.NetMaskBitCount, 24);
  EXPECT_EQ(general.ImageCount67, 67);
  EXPECT_EQ(general.ImageCount68, 68);
  EXPECT_EQ(general.InterfaceIp, "192.168.1.10");
  EXPECT_EQ(general.GatewayIp, "192.168.1.1");
}

TEST(GeneralConf, SetupVersionHandlerRunsBeforeTheChange) {
  TGeneralConf general;
  general.SetupVer = 3;
  std::vector<std::pair<int, int>> calls;
  // The handler gets the settings pointer by reference and runs before the store, so it still sees
  // version 3 while being told 4.
  general.SetOnSetupVerChange([&](TGeneralConf*& settings, uint16_t old_version, uint16_t new_version) {
    EXPECT_EQ(settings, &general);
    EXPECT_EQ(settings->SetupVer, 3);  // not changed yet
    calls.emplace_back(old_version, new_version);
  });
  general.SetSetupVer(4);
  EXPECT_EQ(general.SetupVer, 4);
  // ASSERT rather than EXPECT, because the next line would index an empty vector if the handler
  // had not run.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(3, 4));
}

TEST(GeneralConf, SetupVersionGoesToTheSettingsTheHandlerNames) {
  TGeneralConf general, other;
  general.SetupVer = 2;
  // Reassigning the pointer redirects the store: 6 lands in other, and general keeps 2.
  general.SetOnSetupVerChange([&](TGeneralConf*& settings, uint16_t, uint16_t) { settings = &other; });
  general.SetSetupVer(6);
  EXPECT_EQ(general.SetupVer, 2);
  EXPECT_EQ(other.SetupVer, 6);
  // A handler that names no settings leaves the version with these.
  general.SetOnSetupVerChange([](TGeneralConf*& settings, uint16_t, uint16_t) { settings = nullptr; });
  general.SetSetupVer(7);
  EXPECT_EQ(general.SetupVer, 7);
}

TEST(GeneralConf, CopyAndResetRunTheHandlerAndTheResetDropsIt) {
  TGeneralConf source;
  source.SetupVer = 4;
  TGeneralConf general;
  std::vector<std::pair<int, int>> calls;
  // CopyFrom reports 0 to 4 and keeps the handler. SetDefaults reports 4 to 0 and then drops it,
  // so the later change to 9 leaves no third entry.
  general.SetOnSetupVerChange([&](TGeneralConf*&, uint16_t o, uint16_t n) { calls.emplace_back(o, n); });
  general.CopyFrom(source);
  general.SetDefaults();
  general.SetSetupVer(9);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 4}, {4, 0}}));
  EXPECT_FALSE(general.OnSetupVerChange);
}

TEST(GeneralConf, GpsPortAboveThreeReadsAndStoresZero) {
  TGeneralConf general;
  general.SetGpsPort(7);
  EXPECT_EQ(general.GetGpsPort(), 0);
  EXPECT_EQ(general.GpsPort, 0);
  general.SetGpsPort(3);
  EXPECT_EQ(general.GetGpsPort(), 3);
  // A copy reads the source's port the same way.
  TGeneralConf source;
  // Writing the field directly bypasses the setter, which is the way to get an out-of-range 9 into
  // the source.
  source.GpsPort = 9;
  general.CopyFrom(source);
  EXPECT_EQ(general.GpsPort, 0);
}

TEST(GeneralConf, FamilyNameByFirmware) {
  TGeneralConf general;
  // The QB4/Lyv band is 1000 to 2000 with both ends included; 999 and 2001 check the neighbours
  // just outside it.
  for (auto [firmware, family] : std::vector<std::pair<int, const char*>>{
           {0, "QB2/Lyv"}, {999, "QB2/Lyv"}, {1000, "QB4/Lyv"}, {2000, "QB4/Lyv"}, {2001, "QB2/Lyv"}}) {
    general.SetFirmwareVersion(static_cast<uint16_t>(firmware));
    EXPECT_EQ(general.GetFamilyName(), family) << firmware;
  }
}

TEST(GeneralConf, GatewayIpEmptyStoresTheNullAddress) {
  TGeneralConf general;
  // Differs from an untouched object, whose GatewayIp stays an empty string.
  general.SetGatewayIp("");
  EXPECT_EQ(general.GatewayIp, "0.0.0.0");
  general.SetGatewayIp("10.1.1.1");
  EXPECT_EQ(general.GatewayIp, "10.1.1.1");
}

TEST(GeneralConf, ListTextsRoundTrip) {
  TGeneralConf general;
  // Each line is normalised by itself: 3,1 is sorted, and 8 vanishes because 7..9 already holds
  // it.
  general.SetPortMirroringText("3,1\r\n7..9,8\r\n");
  EXPECT_EQ(general.GetPortMirroringText(), "1,3\r\n7..9\r\n");
  // A bare line feed also separates groups, and the last line may lack a break; the output ends
  // every group with CR LF.
  general.SetPortTranslationText("1,2\n3,4");
  EXPECT_EQ(general.GetPortTranslationText(), "1,2\r\n3,4\r\n");
}

// owner_ is declared before general_, so it is destroyed after the settings that point at it.
// SetModel leaves general_.Owner null, and each test connects the two itself when it needs to.
class PortMirrorMask : public testing::Test {
 protected:
  void SetModel(const char* code) { owner_.OwnSettings().SetCode(code); }
  TGWSetupCData owner_;
  TGeneralConf general_;
};

TEST_F(PortMirrorMask, GenerationFiveIsAPortMask) {
  SetModel("QB2/Lyv");
  general_.Owner = &owner_;
  // Bit n stands for port n + 1, so 0x0005 (bits 0 and 2) gives ports 1 and 3. Writing one group
  // of an empty list creates all three.
  general_.SetPortMirrorMask(0, 0x0005);
  EXPECT_EQ(general_.PortMirroring.Count(), 3);
  EXPECT_EQ(general_.GetPortMirroringText(), "1,3\r\n\r\n\r\n");
  EXPECT_EQ(general_.GetPortMirrorMask(0), 0x0005);
  // The top bit of the 16-bit mask is port 16: 0x8001 has bits 15 and 0 set.
  general_.SetPortMirrorMask(2, 0x8001);
  EXPECT_EQ(general_.PortMirroring.GetRange(2)->GetText(), "1,16");
  EXPECT_EQ(general_.GetPortMirrorMask(2), 0x8001);
  // Index 3 is past the three groups and reads as zero.
  EXPECT_EQ(general_.GetPortMirrorMask(3), 0);
}

TEST_F(PortMirrorMask, GenerationSixIsThreePackedPorts) {
  SetModel("QB4");
  general_.Owner = &owner_;
  // Ports are base-32 digits with the first port highest: 2 * 32 + 5 = 69, and 69 * 32 + 12 =
  // 2220.
  general_.SetPortMirrorMask(1, (2 * 32 + 5) * 32 + 12);
  EXPECT_EQ(general_.PortMirroring.GetRange(1)->GetText(), "2,5,12");
  EXPECT_EQ(general_.GetPortMirrorMask(1), 2220);
  general_.SetPortMirroringText("1..6\r\n");
  EXPECT_EQ(general_.GetPortMirrorMask(0), (1 * 32 + 2) * 32 + 3);  // the first three
}

TEST_F(PortMirrorMask, WithoutOwnerTheGroupsAreMadeButNotSet) {
  general_.SetPortMirrorMask(0, 0x0005);
  EXPECT_EQ(general_.GetPortMirroringText(), "\r\n\r\n\r\n");
  general_.SetPortMirroringText("1,3\r\n");
  // The group does hold ports 1 and 3, but without an owner there is no model to choose an
  // encoding, so the mask reads zero.
  EXPECT_EQ(general_.GetPortMirrorMask(0), 0);
}

TEST_F(PortMirrorMask, NegativeGroupReadsZeroAndChangesNothing) {
  SetModel("QB2/Lyv");
  general_.Owner = &owner_;
  EXPECT_EQ(general_.GetPortMirrorMask(-1), 0);
  // The index is rejected before any groups are created, so the list stays empty, unlike a write
  // to group 0.
  general_.SetPortMirrorMask(-1, 0x0005);
  EXPECT_EQ(general_.PortMirroring.Count(), 0);
  general_.SetPortMirroringText("1,3\r\n");
  EXPECT_EQ(general_.GetPortMirrorMask(-1), 0);
  general_.SetPortMirrorMask(-2, 0x0002);
  EXPECT_EQ(general_.GetPortMirroringText(), "1,3\r\n");
}

}  // namespace
}  // namespace setup
