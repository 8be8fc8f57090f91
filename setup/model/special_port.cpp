/*
 * Builds the port and device of a built-in GPRS modem or I/O module and enters them in the setup's
 * lists or takes them out again. The own pair belongs to this object and the lists only keep
 * pointers to it, while ActivePort and ActiveDevice point either to that pair or to a loaded one.
 * Binding a loaded device copies its objects into the matching own objects. A rebuild takes the
 * active pair out of the lists before it replaces the contents, and Add has to follow if the pair
 * is to be listed again.
 */
#include "setup/model/special_port.h"

#include <algorithm>
#include <string>

#include "setup/model/objekt.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

// The lower address of I/O module output 0 (outside IoKind 4).
constexpr int32_t kFirstOutputAddress = 101;

const char* PairName(uint8_t kind) {
  switch (kind) {
    case SpecialKindGprsModem: return "GPRS modem";
    case SpecialKindIoModule: return "I/O module";
    default: return "built-in port";
  }
}

}  // namespace

// Starts with copies of the first port and device templates; the derived constructors then set
// Kind and build the real contents. `setup_data` is kept as a plain pointer and must outlive this
// object.
TSpecialPort::TSpecialPort(TGWSetupBaseData& setup_data)
    : Owner(&setup_data),
      OwnPort(Port::CreateCopy<SpecialPrt>(*setup_data.PortTemplate(0))),
      OwnDevice(Device::CreateCopy<SpecialDev>(*setup_data.DeviceTemplate(0))) {
  OwnPort->Owner = Owner;
  OwnDevice->Owner = Owner;
  ActivePort = OwnPort.get();
  ActiveDevice = OwnDevice.get();
}

TSpecialPort::~TSpecialPort() = default;

// Places are worked out before anything is changed, so a refusal leaves the lists and the device's
// port number as they were. False also comes back when both items were already listed.
bool TSpecialPort::Add() {
  TGWSetupBaseData& root = *Owner;
  int port_position = root.Ports.IndexOf(OwnPort.get());
  const bool add_port = port_position < 0;
  // A new port goes to the end, so its number will be the present count.
  if (add_port) port_position = root.Ports.Count();
  const bool add_device = root.Devices.IndexOf(OwnDevice.get()) < 0;
  // The device names its port by a byte, and 102 names the internal port.
  const bool no_room = (add_port && root.Ports.Count() >= MaxPorts) ||
                       (add_device && root.Devices.Count() >= MaxDevices) || port_position == InternalPortNr ||
                       port_position > 255;
  if (no_room) {
    SetupLog().AddError("Setup", std::string("The built-in ") + PairName(Kind) +
                                     " is left out: its port and device find no free place in the lists (" +
                                     std::to_string(root.Ports.Count()) + " ports, " +
                                     std::to_string(root.Devices.Count()) + " devices)");
    return false;
  }
  if (add_port) {
    root.Ports.AddKept(OwnPort.get());
    root.RenumberPorts(port_position);
  }
  // Set even when the port was already listed, because its position may have moved since the last
  // call.
  OwnDevice->PortNr = static_cast<uint8_t>(port_position);
  if (add_device) {
    root.Devices.AddKept(OwnDevice.get());
    root.RenumberDevices(root.Devices.Count() - 1);
  }
  return add_port || add_device;
}

void TSpecialPort::Remove() {
  TGWSetupBaseData& root = *Owner;
  // Once out of the lists the device has no list position to name, so it goes back to the internal
  // port.
  OwnDevice->PortNr = InternalPortNr;
  // Extract answers the item when the list owned it (a loaded one), and it
  // is freed here; the own pair is only kept by the lists.
  const int device_position = root.Devices.IndexOf(ActiveDevice);
  std::unique_ptr<Device> loaded_device = root.Devices.Extract(ActiveDevice);
  const int port_position = root.Ports.IndexOf(ActivePort);
  std::unique_ptr<Port> loaded_port = root.Ports.Extract(ActivePort);
  // Positions were read before Extract, as the items cannot be found afterwards. Numbering starts
  // again at the gap, since only the items behind it have moved.
  if (device_position >= 0) root.RenumberDevices(device_position);
  if (port_position >= 0) root.RenumberPorts(port_position);
  // A loaded pair is freed when this method returns, so the active pointers must be back on the
  // own pair by then.
  ActiveDevice = OwnDevice.get();
  ActivePort = OwnPort.get();
}

// Fills the own inputs and outputs in the order the loaded ones come, whatever their addresses.
// With own objects DI, DI, DO, a loaded DO, DI, DI goes to places 2, 0 and 1; a third DI finds a
// DO at place 2 and is dropped.
void TSpecialPort::Bind(Device* device) {
  if (!device || device == OwnDevice.get()) return;
  ActiveDevice = device;
  const TGWObjektList& own = Objects();
  int next_input = 0;
  // Outputs are looked for right behind the inputs, so the own device must hold all its DI objects
  // first.
  int next_output = OwnDevice->CountObjectsOfKind(ObjTypeDI);
  for (int i = 0; i < device->Objects.Count(); ++i) {
    const Objekt& loaded = *device->Objects.Get(i);
    // Get answers null past the own objects: no input or output is left.
    Objekt* input = own.Get(next_input);
    if (input && input->ObjType == ObjTypeDI && loaded.ObjType == ObjTypeDI) {
      input->CopyObj(loaded);
      ++next_input;
      continue;
    }
    Objekt* output = own.Get(next_output);
    if (output && output->ObjType == ObjTypeDO && loaded.ObjType == ObjTypeDO) {
      output->CopyObj(loaded);
      ++next_output;
    }
  }
}

void TSpecialPort::SetActivePort(Port* port) {
  // Null or the own port changes nothing, so this cannot lead back from a loaded port; Remove,
  // RebuildOwnPair and ItemGone do that.
  if (!port || port == OwnPort.get()) return;
  ActivePort = port;
}

// Remove comes first because the old port is freed by the assignment below and no list may still
// point to it. The device object stays the same and only takes new contents, so pointers to it
// remain valid, while those to the old port do not.
void TSpecialPort::RebuildOwnPair(int port_template) {
  Remove();
  OwnPort = Port::CreateCopy<SpecialPrt>(*Owner->PortTemplate(port_template));
  OwnPort->Owner = Owner;
  ActivePort = OwnPort.get();
  OwnDevice->Assign(*Owner->DeviceTemplate(0));
  OwnDevice->Owner = Owner;
  // The derived classes find their objects by fixed index, so they must start from an empty list.
  OwnDevice->Objects.Clear();
}

// Falls back to the own port so that ActivePort does not point to an item that no longer exists.
// Only addresses are compared; the item itself is not read.
void TSpecialPort::ItemGone(const Port* port) {
  if (port == ActivePort && port != OwnPort.get()) ActivePort = OwnPort.get();
}

void TSpecialPort::ItemGone(const Device* device) {
  if (device == ActiveDevice && device != OwnDevice.get()) ActiveDevice = OwnDevice.get();
}

// ---------------------------------------------------------------------------

TQBKGPRSData::TQBKGPRSData(TGWSetupBaseData& setup_data) : TSpecialPort(setup_data) {
  Kind = SpecialKindGprsModem;
  BuildDefaults();
}

// The device gets a single object, the status at index 0, and names the internal port until Add
// gives it a list position.
void TQBKGPRSData::BuildDefaults() {
  RebuildOwnPair(4);
  OwnPort->SetProtocol(ProtocolGprsModem);
  OwnPort->SetCommMode(0);
  OwnPort->SetComment("GPRS modem");
  OwnDevice->PortNr = InternalPortNr;
  OwnDevice->SetComment("GPRS modem");
  Objekt* status = OwnDevice->InsertObjects(Owner->ObjectTemplate(0), -1, 1);
  status->SetComment("GPRS modem status");
  status->SetObjAddrUp(0);
}

// ---------------------------------------------------------------------------

TQBKioData::TQBKioData(TGWSetupBaseData& setup_data) : TSpecialPort(setup_data) {
  Kind = SpecialKindIoModule;
  // Starting values only: BuildDefaults sets these counts anew from the product's IoKind.
  InputCount = 8;
  OutputCount = 0;
  FirstOutput = 9;
  BuildDefaults();
}

void TQBKioData::BuildDefaults() {
  // The root's list of module objects points at the objects made here.
  Owner->IoModuleObjects.Clear();
  // Must follow the clearing above, because it destroys the objects that list points to.
  RebuildOwnPair(4);

  Port& port = *OwnPort;
  port.SetProtocol(ProtocolIecMaster);
  port.Baud = 10;
  port.Parity = 0;
  port.StopBits = 0;
  port.DataBits = 0;
  port.SetCommMode(0);
  port.QueryTimeout = 500;
  port.TOCount = 5;
  port.DisableTO = 20;
  port.SetComment("QBKIO");

  Device& device = *OwnDevice;
  device.SetLinkAddress(77);
  device.SetAsduAddress(77);
  device.AsduAddrLen = 2;
  device.ObjAddrLen = 2;
  device.SetCotLength(1);
  device.SetSubVersionFlags(0);
  device.SetComment("QBKIO");
  device.PortNr = InternalPortNr;
  device.SetMinuteTimeSync(false);
  device.SetTimeSyncInterval(30);
  device.BuiltInActive = 1;
  Objekt* status = device.InsertLyvObjects(Owner->ObjectTemplate(0), -1, 1);
  status->SetComment("QBKIO status");
  status->SetObjAddrUp(0);

  const uint8_t io_kind = Owner->ProductSettings().IoKind;
  switch (io_kind) {
    case 5: InputCount = 8, OutputCount = 0, ExtraCount = 1; break;
    case 6: InputCount = 8, OutputCount = 3, ExtraCount = 0; break;
    case 7: InputCount = 16, OutputCount = 6, ExtraCount = 0; break;
    default: InputCount = 8, OutputCount = 3, ExtraCount = 0; break;
  }
  // Replaces the 1 set above: only IoKind 5, 6 and 7 count as active, although other kinds get a
  // full set of objects too.
  device.BuiltInActive = io_kind >= 5 && io_kind <= 7 ? 1 : 0;
  // The object list is the status at 0, then inputs, outputs and extras. IoKind 7 has inputs at
  // 1-16 and outputs at 17-22; IoKind 5 has inputs at 1-8, no outputs and its extra at 9.
  FirstOutput = InputCount + 1;
  FirstExtra = InputCount + OutputCount + 1;
  device.InsertLyvObjects(nullptr, -1, InputCount + OutputCount + ExtraCount);

  // Begins at 0 to include the status object, so each input's address equals its index: 0 for the
  // status, 1 for the first input.
  for (int i = 0; i <= InputCount; ++i) {
    Objekt& object = *device.Objects.Get(i);
    object.SetObjType(ObjTypeDI);
    object.SetObjAddrDown(i);
  }
  for (int j = 0; j < OutputCount; ++j) {
    Objekt& object = *GetOutput(j);
    object.SetObjType(ObjTypeDO);
    object.SubTypeDown = 1;
    // IoKind 4 numbers its three outputs 11, 13 and 15; the others count up from 101.
    object.SetObjAddrDown(io_kind == 4 ? 2 * j + 11 : j + kFirstOutputAddress);
  }
  // Only IoKind 5 has an extra object; for the others GetExtra(0) is null.
  if (io_kind == 5) GetExtra(0)->SetObjType(ObjTypeAI);

  // The root's list takes at most 8 inputs and then 3 outputs, so of IoKind 7's 16 and 6 the rest
  // are left out. It only points to the objects, which the own device owns.
  for (int i = 0; i < std::min(InputCount, 8); ++i) Owner->IoModuleObjects.AddKept(GetInput(i));
  for (int j = 0; j < std::min(OutputCount, 3); ++j) Owner->IoModuleObjects.AddKept(GetOutput(j));
}

Objekt* TQBKioData::GetInput(int i) const { return i >= 0 && i < InputCount ? Objects().Get(1 + i) : nullptr; }

// `i` counts from 0 among the outputs and is checked against OutputCount, so an index too high
// gives null and not an extra object.
Objekt* TQBKioData::GetOutput(int i) const {
  return i >= 0 && i < OutputCount ? Objects().Get(FirstOutput + i) : nullptr;
}

Objekt* TQBKioData::GetExtra(int i) const { return i >= 0 && i < ExtraCount ? Objects().Get(FirstExtra + i) : nullptr; }

// An index out of range is ignored.
void TQBKioData::SetInput(int i, const Objekt& object) {
  if (Objekt* input = GetInput(i)) input->CopyObj(object);
}

void TQBKioData::SetOutput(int i, const Objekt& object) {
  if (Objekt* output = GetOutput(i)) output->CopyObj(object);
}

// Unlike the base class, this places objects by address and not by order, so gaps or another order
// in the loaded device do not shift them.
void TQBKioData::Bind(Device* device) {
  if (!device || device == OwnDevice.get()) return;
  ActiveDevice = device;
  const TGWObjektList& loaded = device->Objects;
  if (loaded.Count() == 0) return;
  // The first loaded object is taken as the status whatever its type, which is why the loop below
  // starts at 1.
  if (Objekt* status = Objects().Get(0)) status->CopyObj(*loaded.Get(0));
  int next_extra = 0;
  for (int k = 1; k < loaded.Count(); ++k) {
    const Objekt& object = *loaded.Get(k);
    const int32_t address = object.ObjAddrDown;
    // With 8 inputs, a DI at address 3 goes to input 2, counted from 0; one at address 9 is
    // treated as an extra.
    if (object.ObjType == ObjTypeDI && address >= 1 && address <= InputCount) {
      SetInput(address - 1, object);
    } else if (object.ObjType == ObjTypeDO && address >= kFirstOutputAddress &&
               address < kFirstOutputAddress + OutputCount) {
      // With 3 outputs, address 102 goes to output 1, while 104 is out of range and treated as an
      // extra.
      SetOutput(address - kFirstOutputAddress, object);
    } else {
      // Every other object takes the next extra place, while one is left.
      if (Objekt* extra = GetExtra(next_extra)) extra->CopyObj(object);
      // Counts on even when no place is left; GetExtra then answers null and the object is
      // dropped.
      ++next_extra;
    }
  }
}

}  // namespace setup
