// The rules of the "Devices" table on a configuration of the test's own.

#include "setup/front_end/device_table.h"

#include "front_end_fixture.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

using F = TGWDeviceFields;

class DeviceTableTest : public FrontEndTest {
 protected:
  TGWSetupData& Data() {
    Open("QB4");
    TGWSetupData& s = *program_->SetupData;
    s.SetSilent();
    s.ClearPorts();
    s.SetSilent();
    s.InsertPorts(-1, -1, 4);
    s.GetPort(0)->Protocol = 1;  // IEC v
    s.GetPort(1)->Protocol = 9;  // EN 62056-21:2003 v
    s.GetPort(2)->Protocol = 0;  // IEC ^
    s.GetPort(3)->Protocol = 3;  // ModBus v
    s.SetSilent();
    s.ClearDevices();
    s.SetSilent();
    s.InsertDevices(-1, false, -1, 3);
    for (int i = 0; i < 3; ++i) {
      s.GetDevice(i)->PortNr = 0;
      s.GetDevice(i)->SetInUse(true);
    }
    return s;
  }
  const TProductConfSettings& Product() const { return *program_->ProductSettings; }
};

TEST_F(DeviceTableTest, AVirtualDeviceShowsOnlyObjectsInUsePortAndComment) {
  TGWSetupData& s = Data();
  s.GetDevice(0)->PortNr = PortNrVirtual;
  for (F f : DeviceModelFieldSet(6, Product()).Members()) {
    const bool shown = f == F::gw_dfObjects || f == F::gw_dfInUse || f == F::gw_dfPort || f == F::gw_dfComment;
    EXPECT_EQ(DeviceCellState(s, Product(), 1, f).Grey, !shown) << DeviceFieldCaption(f);
  }
  EXPECT_EQ(DeviceCellText(s, 1, F::gw_dfPort), "Virtual");
  EXPECT_EQ(DeviceCellText(s, 1, F::gw_dfProtocol), "");
}

TEST_F(DeviceTableTest, ADeviceNotInUseKeepsOnlyInUseAndCommentOpen) {
  TGWSetupData& s = Data();
  StoreDeviceCombo(*s.GetDevice(1), F::gw_dfInUse, "No", 0);
  EXPECT_FALSE(s.GetDevice(1)->GetInUse());
  EXPECT_TRUE(DeviceCellState(s, Product(), 2, F::gw_dfLinkaddr).Grey);
  EXPECT_FALSE(DeviceCellState(s, Product(), 2, F::gw_dfInUse).Grey);
  EXPECT_FALSE(DeviceCellState(s, Product(), 2, F::gw_dfComment).Grey);
}

TEST_F(DeviceTableTest, AMeterDeviceTakesFreeTextAddresses) {
  TGWSetupData& s = Data();
  Device& d = *s.GetDevice(0);
  d.PortNr = 1;
  d.PortCache = nullptr;
  EXPECT_TRUE(StoreDeviceText(d, F::gw_dfLinkaddr, "METER-0042"));
  EXPECT_EQ(DeviceCellText(s, 1, F::gw_dfLinkaddr), "METER-0042");
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfLinkaddr, "  "));
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfLinkaddr, std::string(33, 'x')));
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfLinkaddr, "a\nb"));
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfASDUaddr, "1234"));
  EXPECT_TRUE(StoreDeviceText(d, F::gw_dfASDUaddr, "123"));
}

TEST_F(DeviceTableTest, NumbersKeepTheirRanges) {
  TGWSetupData& s = Data();
  Device& d = *s.GetDevice(0);
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfLinkaddr, "256"));
  EXPECT_TRUE(StoreDeviceText(d, F::gw_dfLinkaddr, "255"));
  d.AsduAddrLen = 1;
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfASDUaddr, "300"));
  d.AsduAddrLen = 2;
  EXPECT_TRUE(StoreDeviceText(d, F::gw_dfASDUaddr, "300"));
  EXPECT_FALSE(StoreDeviceText(d, F::gw_dfCauseOfTransmissionLength, "3"));
  EXPECT_TRUE(StoreDeviceText(d, F::gw_dfTimeSyncInterval, ""));
  EXPECT_EQ(d.GetTimeSyncInterval(), 0);
}

TEST_F(DeviceTableTest, ThePortListOffersMasterPortsAndVirtual) {
  TGWSetupData& s = Data();
  std::vector<std::string> expected = {"1", "2", "4"};
  if (s.GetGeneration() == 5) expected.emplace_back("SSP");
  expected.emplace_back("Virtual");
  EXPECT_EQ(DevicePortChoices(s), expected);
  StoreDeviceCombo(*s.GetDevice(0), F::gw_dfPort, "Virtual", 3);
  EXPECT_EQ(s.GetDevice(0)->PortNr, PortNrVirtual);
  StoreDeviceCombo(*s.GetDevice(0), F::gw_dfPort, "4", 2);
  EXPECT_EQ(s.GetDevice(0)->PortNr, 3);
  StoreDeviceCombo(*s.GetDevice(0), F::gw_dfPort, "", -1);
  EXPECT_EQ(s.GetDevice(0)->PortNr, 3);
}

TEST_F(DeviceTableTest, AnEmptyCommentNamesTheDeviceAndItsStatusObject) {
  TGWSetupData& s = Data();
  s.GetDevice(2)->SetComment("");
  EXPECT_EQ(DeviceCellText(s, 3, F::gw_dfComment), "Device3");
  EXPECT_EQ(s.GetDevice(2)->GetComment(), "Device3");
  EXPECT_EQ(s.GetObject(2, 0)->Comment, "Device3");
  StoreDeviceComment(*s.GetDevice(0), "Same");
  StoreDeviceComment(*s.GetDevice(1), "Same");
  EXPECT_TRUE(DeviceCellState(s, Product(), 1, F::gw_dfComment).Yellow);
  EXPECT_FALSE(StoreDeviceComment(*s.GetDevice(0), "x\ty"));
}

TEST_F(DeviceTableTest, PeriodicalSyncOffGreysTheInterval) {
  TGWSetupData& s = Data();
  StoreDeviceCombo(*s.GetDevice(0), F::gw_dfMinuteTimeSync, "No", 1);
  EXPECT_FALSE(s.GetDevice(0)->GetMinuteTimeSync());
  EXPECT_TRUE(DeviceCellState(s, Product(), 1, F::gw_dfTimeSyncInterval).Grey);
  EXPECT_EQ(DeviceCellText(s, 1, F::gw_dfMinuteTimeSync), "No");
  StoreDeviceCombo(*s.GetDevice(0), F::gw_dfMinuteTimeSync, "Yes", 0);
  EXPECT_FALSE(DeviceCellState(s, Product(), 1, F::gw_dfTimeSyncInterval).Grey);
}

TEST_F(DeviceTableTest, ModbusDevicesHaveNoAsduFields) {
  TGWSetupData& s = Data();
  s.GetDevice(0)->PortNr = 3;
  s.GetDevice(0)->PortCache = nullptr;
  EXPECT_TRUE(DeviceCellState(s, Product(), 1, F::gw_dfASDUaddr).Grey);
  EXPECT_FALSE(DeviceCellState(s, Product(), 1, F::gw_dfLinkaddr).Grey);
  EXPECT_EQ(DeviceFieldCaption(F::gw_dfSignalBlocking), "Signals Blocking obj.addr.^ ");
}

}  // namespace
}  // namespace setup
