/*
 * Checks how the built-in I/O module and the GPRS modem, each an own port and device outside the
 * configuration's lists, are put into those lists for a save and taken out again. After a load the
 * way is reversed: a matching port and device are found in the lists, their objects are copied to
 * the own ones, and the loaded pair is removed. Several tests compare the lists before and after
 * by pointer. Ownership is the common thread, since the lists must not free what the module or
 * modem owns, nor may these keep pointers to freed items.
 */
#include "setup/model/setup_base_data.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "setup/model/setup_constants.h"
#include "setup_fixture.h"

namespace setup {
namespace {

using testing_support::AddDevice;
using testing_support::AddPorts;
using testing_support::LogRecorder;
using testing_support::TestConfiguration;

// The lists as pointers, to compare before and after.
struct Lists {
  // Copies the pointers in list order. Equal snapshots mean the same items at the same places; a
  // changed field inside an item goes unnoticed, and the items themselves are not owned.
  explicit Lists(const TGWSetupBaseData& data) {
    for (int i = 0; i < data.PortCount(); ++i) ports.push_back(data.Ports.Get(i));
    for (int i = 0; i < data.DeviceCount(); ++i) devices.push_back(data.Devices.Get(i));
  }
  std::vector<Port*> ports;
  std::vector<Device*> devices;
  friend bool operator==(const Lists&, const Lists&) = default;
};

// ---------------------------------------------------------------------------
// Defaults.

struct IoLayoutCase {
  const char* name;
  // Found by GoogleTest through argument lookup, so a failure prints the row's name instead of its
  // raw bytes.
  friend void PrintTo(const IoLayoutCase& c, std::ostream* os) { *os << c.name; }
  const char* product;
  int inputs;
  int outputs;
  int extras;
  // Needs one address for each output, as the whole list is compared.
  std::vector<int32_t> output_addresses;
  uint8_t built_in_active;
};

class IoModuleLayout : public testing::TestWithParam<IoLayoutCase> {};

TEST_P(IoModuleLayout, ByTheProductsIoKind) {
  const IoLayoutCase& c = GetParam();
  TestConfiguration data(c.product);
  const TQBKioData& module = *data.IoModule;
  EXPECT_EQ(module.InputCount, c.inputs);
  EXPECT_EQ(module.OutputCount, c.outputs);
  EXPECT_EQ(module.ExtraCount, c.extras);
  // Objects lie in one list: the status at 0, then inputs, outputs and extras. With 8 inputs and 3
  // outputs, the outputs start at 9 and the extras would start at 12, which is also the total if
  // there are none.
  EXPECT_EQ(module.FirstOutput, c.inputs + 1);
  EXPECT_EQ(module.FirstExtra, c.inputs + c.outputs + 1);
  ASSERT_EQ(module.Objects().Count(), 1 + c.inputs + c.outputs + c.extras);

  const Objekt& status = *module.Objects().Get(0);
  EXPECT_EQ(status.Comment, "QBKIO status");
  EXPECT_EQ(status.ObjAddrUp, 0);
  for (int i = 0; i < module.Objects().Count(); ++i) {
    // The status object is included: each object must be of this derived type and belong to the
    // configuration.
    EXPECT_NE(dynamic_cast<const ObjektLyv*>(module.Objects().Get(i)), nullptr) << i;
    EXPECT_EQ(module.Objects().Get(i)->Owner, &data) << i;
  }
  for (int i = 0; i < c.inputs; ++i) {
    EXPECT_EQ(module.GetInput(i)->ObjType, ObjTypeDI);
    // Addresses count from 1, so input 0 has address 1.
    EXPECT_EQ(module.GetInput(i)->ObjAddrDown, i + 1);
  }
  std::vector<int32_t> addresses;
  for (int j = 0; j < c.outputs; ++j) {
    EXPECT_EQ(module.GetOutput(j)->ObjType, ObjTypeDO);
    EXPECT_EQ(module.GetOutput(j)->SubTypeDown, 1);
    addresses.push_back(module.GetOutput(j)->ObjAddrDown);
  }
  EXPECT_EQ(addresses, c.output_addresses);
  // An index equal to the count must give null. Without that limit, input 8 of 8 would reach the
  // first output in the shared list.
  EXPECT_EQ(module.GetInput(c.inputs), nullptr);
  EXPECT_EQ(module.GetInput(-1), nullptr);
  EXPECT_EQ(module.GetOutput(c.outputs), nullptr);
  EXPECT_EQ(module.GetExtra(c.extras), nullptr);
  if (c.extras) {
    EXPECT_EQ(module.GetExtra(0)->ObjType, ObjTypeAI);
  }

  const Device& device = *module.OwnDevice;
  EXPECT_EQ(device.BuiltInActive, c.built_in_active);
  EXPECT_EQ(device.PortNr, InternalPortNr);
  EXPECT_EQ(device.LinkAddr, 77);
  EXPECT_EQ(device.AsduAddrText, "77");
  EXPECT_EQ(device.AsduAddrLen, 2);
  EXPECT_EQ(device.ObjAddrLen, 2);
  EXPECT_EQ(device.Comment, "QBKIO");
  EXPECT_FALSE(device.GetMinuteTimeSync());
  const Port& port = *module.OwnPort;
  EXPECT_EQ(port.Protocol, ProtocolIecMaster);
  EXPECT_EQ(port.Baud, 10);
  EXPECT_EQ(port.QueryTimeout, 500);
  EXPECT_EQ(port.TOCount, 5);
  EXPECT_EQ(port.DisableTO, 20);
  EXPECT_EQ(port.Comment, "QBKIO");
  EXPECT_EQ(port.Owner, &data);

  // The root lists the first 8 inputs and the first 3 outputs.
  const int listed_inputs = std::min(c.inputs, 8);
  // With 16 inputs and 6 outputs the root lists 8 + 3 = 11 objects, and the first output stands at
  // position 8.
  ASSERT_EQ(data.IoModuleObjects.Count(), listed_inputs + std::min(c.outputs, 3));
  EXPECT_EQ(data.IoModuleObjects.Get(0), module.GetInput(0));
  if (c.outputs) {
    EXPECT_EQ(data.IoModuleObjects.Get(listed_inputs), module.GetOutput(0));
  }
}

// QBK0 gets a full layout here although AddIoModule refuses that product later on: having the
// objects and being saved are separate matters.
INSTANTIATE_TEST_SUITE_P(Table, IoModuleLayout,
                         testing::Values(IoLayoutCase{"standard_qbk_c", "QBK-C", 8, 3, 0, {11, 13, 15}, 0},
                                         IoLayoutCase{"option_b", "QBK-1-B", 8, 0, 1, {}, 1},
                                         IoLayoutCase{"option_d", "QBK-1-D", 8, 3, 0, {101, 102, 103}, 1},
                                         IoLayoutCase{
                                             "option_e", "QBK-1-E", 16, 6, 0, {101, 102, 103, 104, 105, 106}, 1},
                                         IoLayoutCase{"no_io", "QBK0", 8, 3, 0, {101, 102, 103}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GprsModem, DefaultsAreAGprsPortWithOneStatusObject) {
  TestConfiguration data("QBK0");
  // Changed before the reset, since the reset builds the modem's port from the template. The 2404
  // below can then be traced to it.
  data.PortTemplates[4]->TcpIp.SetTcpPort(2404);
  data.ResetConfiguration();
  const TQBKGPRSData& modem = *data.GprsModem;
  EXPECT_EQ(modem.Kind, SpecialKindGprsModem);
  EXPECT_EQ(modem.OwnPort->Protocol, 17);
  EXPECT_EQ(modem.OwnPort->CommMode, 0);
  EXPECT_EQ(modem.OwnPort->Comment, "GPRS modem");
  EXPECT_EQ(modem.OwnPort->TcpIp.GetTcpPort(), 2404);  // from port template 4
  EXPECT_EQ(modem.OwnDevice->Comment, "GPRS modem");
  EXPECT_EQ(modem.OwnDevice->PortNr, InternalPortNr);
  ASSERT_EQ(modem.Objects().Count(), 1);
  EXPECT_EQ(modem.Objects().Get(0)->Comment, "GPRS modem status");
  // Until a load binds something else, the active pair is the own pair.
  EXPECT_EQ(modem.ActivePort, modem.OwnPort.get());
  EXPECT_EQ(modem.ActiveDevice, modem.OwnDevice.get());
}

// ---------------------------------------------------------------------------
// Into the lists for a save and out again.

TEST(SpecialPortAdd, RemoveRightAfterAddRestoresTheLists) {
  TestConfiguration data("QBK-1-D");
  AddPorts(data, {1, 0});
  AddDevice(data, 0, 1);
  // Taken before the module enters, with two ports and one device in the lists.
  const Lists before(data);

  // The own pair goes to the ends of the lists, as port 2 and device 1. Its device, which named
  // the internal port until now, has to name port 2 for the save.
  EXPECT_TRUE(data.AddIoModule());
  EXPECT_EQ(data.PortCount(), 3);
  EXPECT_EQ(data.GetPort(2), data.IoModule->OwnPort.get());
  EXPECT_EQ(data.GetPort(2)->Number, 2);
  EXPECT_EQ(data.GetDevice(1), data.IoModule->OwnDevice.get());
  EXPECT_EQ(data.GetDevice(1)->Number, 1);
  EXPECT_EQ(data.IoModule->OwnDevice->PortNr, 2);

  data.IoModule->Remove();
  EXPECT_EQ(Lists(data), before);
  EXPECT_EQ(data.IoModule->OwnDevice->PortNr, InternalPortNr);
  // One status, 8 inputs and 3 outputs. They can still be counted because the lists gave up the
  // pointers without destroying the device.
  EXPECT_EQ(data.IoModule->Objects().Count(), 12);  // the lists never freed the own pair
}

TEST(SpecialPortAdd, AddsOnlyWhatIsMissing) {
  TestConfiguration data("QBK-1-D");
  AddPorts(data, {1});
  TQBKioData& module = *data.IoModule;
  // Puts the own port in by hand, without handing over ownership, and then another port behind it.
  // Add must find it at position 1 rather than assume it is last, and must add just the device.
  data.Ports.AddKept(module.OwnPort.get());
  data.InsertPortsSilent(nullptr, -1, 1);
  EXPECT_TRUE(module.Add());
  EXPECT_EQ(data.PortCount(), 3);
  EXPECT_EQ(data.DeviceCount(), 1);
  EXPECT_EQ(module.OwnDevice->PortNr, 1);

  data.RemovePorts(0, 1);  // the own port moves to position 0
  // False means nothing was missing and nothing was added; the device names the port's new
  // position all the same.
  EXPECT_FALSE(module.Add());
  EXPECT_EQ(module.OwnDevice->PortNr, 0);
  module.Remove();
  // Of the two ports left, the one that is not the module's remains.
  EXPECT_EQ(data.PortCount(), 1);
}

TEST(SpecialPortAdd, NoRoomAddsNothingAndSaysSo) {
  LogRecorder log;
  TestConfiguration data("QBK-1-D");
  // Fills the device list to its limit. The port alone would still fit, but the pair goes in
  // together or not at all, so the port count has to stay 0.
  data.InsertDevicesSilent(nullptr, false, -1, 256);
  EXPECT_FALSE(data.AddIoModule());
  EXPECT_EQ(data.PortCount(), 0);
  EXPECT_EQ(data.DeviceCount(), 256);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0],
            "Setup 2 The built-in I/O module is left out: its port and device find no free place in the lists "
            "(0 ports, 256 devices)");

  // 102 ports before it: the device would name the internal port.
  data.ClearDevicesSilent();
  data.InsertPortsSilent(nullptr, -1, 102);
  // Without this flag the modem would be refused for another reason, and the test would say
  // nothing about the port number.
  data.General->HasGprsModem = 1;
  EXPECT_FALSE(data.AddGprsModem());
  EXPECT_EQ(data.PortCount(), 102);
  EXPECT_EQ(data.DeviceCount(), 0);
  EXPECT_EQ(data.GprsModem->OwnDevice->PortNr, InternalPortNr);
  // One more port moves the modem's place from 102 to 103, and it is accepted. So it is that
  // single number that is refused, not the ones above it.
  data.InsertPortsSilent(nullptr, -1, 1);
  EXPECT_TRUE(data.AddGprsModem());
  EXPECT_EQ(data.GprsModem->OwnDevice->PortNr, 103);
}

TEST(SpecialPortAdd, AQbkSaveWithoutModemWritesNoModem) {
  TestConfiguration data("QBK0");
  AddPorts(data, {1});
  AddDevice(data, 0, 1);
  const Lists before(data);
  // The flag for a modem is not set, so nothing is added.
  EXPECT_FALSE(data.AddGprsModem());
  EXPECT_FALSE(data.AddIoModule());  // QBK0 has no I/O option
  EXPECT_EQ(Lists(data), before);
  // Removing what was never added must leave the lists as they are.
  data.RemoveSpecials();
  EXPECT_EQ(Lists(data), before);
}

TEST(SpecialPortAdd, TheModemCarriesItsStatusAddressIntoTheSave) {
  TestConfiguration data("QBK-C");
  data.General->HasGprsModem = 1;
  data.General->GprsStatusAddr = 4321;
  EXPECT_TRUE(data.AddGprsModem());
  // The status address is kept in the general settings and copied to the modem's status object
  // when the modem is added.
  EXPECT_EQ(data.GetObject(0, 0)->ObjAddrUp, 4321);
  EXPECT_EQ(data.GetDevice(0)->GetPort()->Protocol, 17);
  data.RemoveSpecials();
  EXPECT_EQ(data.DeviceCount(), 0);

  TestConfiguration other("QB4");
  other.General->HasGprsModem = 1;
  // The flag alone is not enough: this model takes no modem even when it is set.
  EXPECT_FALSE(other.AddGprsModem());
}

// ---------------------------------------------------------------------------
// After a load.

// A loaded module device on a port like the module's own, at port 4.
Device* LoadedModule(TGWSetupBaseData& data, const std::vector<std::pair<uint8_t, int32_t>>& objects) {
  // Four ports take positions 0 to 3, so the copy of the module's port lands at 4, the number
  // given to the device below.
  AddPorts(data, {1, 1, 0, 0});
  data.InsertPortsSilent(data.IoModule->OwnPort.get(), -1, 1);
  Device* device = data.InsertDevicesSilent(nullptr, false, -1, 1);
  device->PortNr = 4;
  data.InsertDeviceObjectsSilent(device, nullptr, -1, static_cast<int>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    // The new device already has an object at position 0, which serves as the status, so the given
    // objects start at 1. Each comment holds the object's index in the argument and so tells where
    // it ended up.
    Objekt& object = *device->Objects.Get(static_cast<int>(i) + 1);
    object.SetObjType(objects[i].first);
    object.SetObjAddrDown(objects[i].second);
    object.SetComment("loaded " + std::to_string(i));
  }
  device->Objects.Get(0)->SetComment("loaded status");
  return device;
}

TEST(IoModuleBind, LoadedObjectsGoWhereTheirAddressesSay) {
  TestConfiguration data("QBK-1-D");
  // The own outputs have addresses 101 to 103. Address 103 therefore goes to output 2 and 101 to
  // output 0, whatever their order here, while 100 and 104 lie just outside and are dropped.
  // Output 1 gets nothing, since no object has address 102.
  LoadedModule(data, {{ObjTypeDI, 1},
                      {ObjTypeDI, 2},
                      {ObjTypeDI, 9},
                      {ObjTypeDO, 103},
                      {ObjTypeDO, 100},
                      {ObjTypeDO, 104},
                      {ObjTypeDO, 101}});
  data.BindSpecials(true, true);
  const TQBKioData& module = *data.IoModule;
  EXPECT_EQ(module.Objects().Get(0)->Comment, "loaded status");
  EXPECT_EQ(module.GetInput(0)->Comment, "loaded 0");
  EXPECT_EQ(module.GetInput(1)->Comment, "loaded 1");
  EXPECT_EQ(module.GetInput(2)->Comment, "");  // the DI at 9 found no extra place
  EXPECT_EQ(module.GetOutput(0)->Comment, "loaded 6");
  EXPECT_EQ(module.GetOutput(1)->Comment, "");
  EXPECT_EQ(module.GetOutput(2)->Comment, "loaded 3");
  // The loaded port and device are gone; the own pair is back on port 102.
  EXPECT_EQ(data.PortCount(), 4);
  EXPECT_EQ(data.DeviceCount(), 0);
  EXPECT_EQ(module.ActiveDevice, module.OwnDevice.get());
  EXPECT_EQ(module.ActivePort, module.OwnPort.get());
  EXPECT_EQ(module.OwnDevice->PortNr, InternalPortNr);
}

TEST(IoModuleBind, ObjectsWithoutAPlaceFillTheExtras) {
  TestConfiguration data("QBK-1-B");
  // This product has no outputs and a single extra. The AI comes first and takes the extra, the DO
  // then finds no place, and the DI at address 3 goes to input 2 as usual.
  LoadedModule(data, {{ObjTypeAI, 1}, {ObjTypeDO, 101}, {ObjTypeDI, 3}});
  // The second argument alone is enough to bind the I/O module.
  data.BindSpecials(false, true);
  EXPECT_EQ(data.IoModule->GetExtra(0)->Comment, "loaded 0");
  EXPECT_EQ(data.IoModule->GetInput(2)->Comment, "loaded 2");
  EXPECT_EQ(data.DeviceCount(), 0);
}

TEST(IoModuleBind, ASaveOfTheDefaultsLoadsBackOntoTheSameObjects) {
  TestConfiguration data("QBK-1-E");
  TQBKioData& module = *data.IoModule;
  // Gives each object a text of its own, so that two swapped objects would be noticed.
  for (int i = 0; i < module.Objects().Count(); ++i) module.Objects().Get(i)->SetComment("own " + std::to_string(i));

  // The save writes the pair as a port and a device; the load reads them
  // back as an ordinary port and device of their own.
  AddPorts(data, {1, 1, 1, 1});
  ASSERT_TRUE(data.AddIoModule());
  Port* saved_port = data.InsertPortsSilent(module.OwnPort.get(), -1, 1);
  // The copy takes the objects along, which carry the texts to be found again.
  Device* saved_device = data.InsertDevicesSilent(module.OwnDevice.get(), true, -1, 1);
  data.RemoveSpecials();
  // Read after the own pair has left. The own port stood at 4, before the saved one, so the saved
  // port moves down from 5 to 4.
  saved_device->PortNr = saved_port->Number;
  // Wiped so that the texts checked below can come from nowhere but the loaded device.
  for (int i = 0; i < module.Objects().Count(); ++i) module.Objects().Get(i)->SetComment("");

  data.BindSpecials(true, true);
  for (int i = 0; i < module.Objects().Count(); ++i)
    EXPECT_EQ(module.Objects().Get(i)->Comment, "own " + std::to_string(i)) << i;
  EXPECT_EQ(data.PortCount(), 4);
  EXPECT_EQ(data.DeviceCount(), 0);
}

TEST(GprsModemBind, TheLoadedModemGivesItsStatusAddress) {
  TestConfiguration data("QBK0");
  // Protocol 17 is what marks a port as the modem's.
  AddPorts(data, {1, 17});
  Device* loaded = AddDevice(data, 1, 1);
  loaded->Objects.Get(0)->SetObjAddrUp(4321);
  loaded->Objects.Get(0)->SetComment("modem status");
  // The first argument alone is enough to bind the modem.
  data.BindSpecials(true, false);
  EXPECT_EQ(data.GprsModem->Objects().Get(0)->Comment, "modem status");
  // The reverse of a save: the address goes from the loaded status object back to the general
  // settings, and the flag is set because a modem was found.
  EXPECT_EQ(data.General->GprsStatusAddr, 4321);
  EXPECT_EQ(data.General->HasGprsModem, 1);
  EXPECT_EQ(data.PortCount(), 1);
  EXPECT_EQ(data.DeviceCount(), 0);
}

TEST(GprsModemBind, AModemPortWithoutDeviceIsStillTheModem) {
  TestConfiguration data("QBK-C");
  AddPorts(data, {17, 1});
  data.BindSpecials(true, false);
  EXPECT_EQ(data.General->HasGprsModem, 1);
  EXPECT_EQ(data.PortCount(), 1);
  // The modem's port was at 0 and is gone, so the ordinary port has moved to its place.
  EXPECT_EQ(data.GetPort(0)->Protocol, 1);
}

TEST(GprsModemBind, ALoadWithoutModemLeavesTheBuiltInModem) {
  TestConfiguration data("QBK-C");
  data.General->HasGprsModem = 1;
  data.General->GprsStatusAddr = 55;
  AddPorts(data, {1});
  AddDevice(data, 0, 2);
  const Lists before(data);
  data.BindSpecials(true, true);
  // Neither ordinary items nor the modem settings are touched. A load in which no modem is found
  // must not clear the flag or the address.
  EXPECT_EQ(Lists(data), before);
  EXPECT_EQ(data.General->HasGprsModem, 1);
  EXPECT_EQ(data.General->GprsStatusAddr, 55);
}

TEST(GprsModemBind, LoadedOutputsBeyondTheOwnObjectsAreLeft) {
  TestConfiguration data("QBK0");
  // Lives on the stack and is destroyed before the configuration, so the modem has to let go of it
  // before the test ends. The Remove call at the end does that.
  Device loaded;
  loaded.InsertObjects(nullptr, -1, 3);
  // The objects are DO, DI, DO. They are matched by type, so the DI in the middle reaches the
  // modem's single object and the outputs on both sides are passed over.
  loaded.Objects.Get(0)->SetObjType(ObjTypeDO);
  loaded.Objects.Get(1)->SetComment("the input");
  loaded.Objects.Get(2)->SetObjType(ObjTypeDO);
  // The modem's own device has one DI and no output: there is no next
  // output to read.
  data.GprsModem->Bind(&loaded);
  EXPECT_EQ(data.GprsModem->Objects().Get(0)->Comment, "the input");
  EXPECT_EQ(data.GprsModem->ActiveDevice, &loaded);
  data.GprsModem->Remove();  // not in the lists, not the lists' to free
  EXPECT_EQ(data.GprsModem->ActiveDevice, data.GprsModem->OwnDevice.get());
}

TEST(SpecialPort, AnAdoptedItemThatAListFreedIsForgotten) {
  TestConfiguration data("QBK0");
  AddPorts(data, {17});
  AddDevice(data, 0, 1);
  // Called directly, this leaves the loaded pair in the lists and makes it the active one.
  // BindSpecials goes further and ends with the own pair active.
  data.BindGprsModem();
  EXPECT_NE(data.GprsModem->ActiveDevice, data.GprsModem->OwnDevice.get());
  // Frees the adopted device while the modem still points to it; the modem must fall back to its
  // own device or be left with a dangling pointer.
  data.ClearDevices();
  data.ClearPorts();
  EXPECT_EQ(data.GprsModem->ActiveDevice, data.GprsModem->OwnDevice.get());
  EXPECT_EQ(data.GprsModem->ActivePort, data.GprsModem->OwnPort.get());
  // New items may be given the addresses of the freed ones. A pointer kept by the modem could then
  // match them, and RemoveSpecials would take out ordinary items.
  data.InsertPortsSilent(nullptr, -1, 1);
  AddDevice(data, 0, 1);
  data.RemoveSpecials();  // frees nothing that the lists still hold
  EXPECT_EQ(data.PortCount(), 1);
  EXPECT_EQ(data.DeviceCount(), 1);
}

TEST(MarkIoPairs, TheSecondInputOfADoublePointIsDisabled) {
  TestConfiguration data("QBK-1-D");
  // Sub type 1 makes an input the first half of a double point, so the pairs are inputs 0 and 1,
  // and 3 and 4.
  const std::vector<uint8_t> sub_types = {1, 0, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    auto& input = dynamic_cast<ObjektFilters&>(*data.IoModule->GetInput(i));
    input.SetSubType(sub_types[static_cast<size_t>(i)]);
    // Starts as 0, 1, 0, 1 and so on, so that some inputs have to be switched on and others off.
    input.FiltersEnabled = static_cast<uint8_t>(i % 2);
    input.SetObjAddrUp(200 + i);
  }
  EXPECT_TRUE(data.MarkIoPairs());
  std::vector<int> enabled;
  for (int i = 0; i < 8; ++i)
    enabled.push_back(dynamic_cast<ObjektFilters&>(*data.IoModule->GetInput(i)).FiltersEnabled);
  // Inputs 1 and 4, the second halves, end disabled. The other six end enabled, whatever they were
  // before.
  EXPECT_EQ(enabled, (std::vector<int>{1, 0, 1, 1, 0, 1, 1, 1}));
  // A disabled second half also loses its address: 201 becomes 0, while input 2 keeps 202.
  EXPECT_EQ(data.IoModule->GetInput(1)->GetObjAddrUp(), 0);
  EXPECT_EQ(data.IoModule->GetInput(2)->GetObjAddrUp(), 202);

  TestConfiguration without("QB4");
  EXPECT_FALSE(without.MarkIoPairs());
}

TEST(SpecialPort, OtherModelsDoNothingAroundLoadAndSave) {
  TestConfiguration data("QB4");
  // Port 0 has the modem's protocol, but on this model it is an ordinary port and must survive
  // both calls.
  AddPorts(data, {17, 1});
  AddDevice(data, 0, 1);
  const Lists before(data);
  data.BindSpecials(true, true);
  data.RemoveSpecials();
  EXPECT_EQ(Lists(data), before);
  EXPECT_EQ(data.General->HasGprsModem, 0);
}

}  // namespace
}  // namespace setup
