/*
 * Holds one configuration's ports, devices, objects and formulas together with the templates new
 * ones are copied from, and carries out the edits on them. An insert or removal clamps its range,
 * changes the list, renumbers what follows and then reports through OnChange; removals ask
 * OnBeforeChange first. The list handlers set the owner of what is added and tell the built-in
 * pairs what is deleted. Those pairs own a port and a device that the lists merely keep, and can
 * point at loaded ones instead. ResetConfiguration copies from the defaults and templates, so
 * InitTemplates has to have filled them.
 */
#include "setup/model/setup_base_data.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/integer_range.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// The SPA-Bus limits of a new object: the letter "A".
constexpr uint8_t kSpaBusLimitCode = 65;

// A handler of the front end failed: the operation goes on, and the log
// says which handler it was.
void LogHandlerFailure(const char* handler) {
  std::string text = std::string("The ") + handler + " handler failed";
  try {
    // Rethrows the exception being handled to get at its text, so this may be called only from a
    // catch block: with no current exception a bare throw ends the program. Anything not derived
    // from std::exception is logged without detail.
    throw;
  } catch (const std::exception& e) {
    text += std::string(": ") + e.what();
  } catch (...) {
  }
  SetupLog().AddError("Setup", text);
}

// The clamping every list removal shares: nothing from an empty list; an
// index outside the list is the last item, except the count itself, which
// removes nothing; the count is cut to the items from the index on and is
// never below 0.
bool ClampRemoval(int n, int& index, int& count) {
  if (n == 0) return false;
  // With 5 items, index 9 becomes 4 and a count of 3 is cut to 1. Index 5, the count itself, stays
  // and leaves room for 0 items.
  if (index < 0 || index > n) index = n - 1;
  count = std::clamp(count, 0, n - index);
  return true;
}

// A name that would split a line of the firewall list ("a;b;c;") or of
// the port map ("name=ports").
bool SplitsALine(std::string_view name) { return name.find_first_of(";= \r\n") != std::string_view::npos; }

void LogSplittingName(const Port& port, int index) {
  SetupLog().AddError("Setup", "Port " + std::to_string(index + 1) + " left out: its interface name \"" +
                                   port.InterfaceName + "\" holds \";\", \"=\", a blank or a line break");
}

}  // namespace

// Mutes change events for one call, also when the call leaves by an exception. The destructor sets
// the flag to false rather than back to its earlier value, so the events are on again after the
// outermost or any nested guard ends. Copying is barred because the copy's end would clear the
// flag too early.
class TGWSetupBaseData::SilentCall {
 public:
  explicit SilentCall(TGWSetupBaseData& data) : data_(data) { data_.NoChangeEvent = true; }
  ~SilentCall() { data_.NoChangeEvent = false; }
  SilentCall(const SilentCall&) = delete;
  SilentCall& operator=(const SilentCall&) = delete;

 private:
  TGWSetupBaseData& data_;
};

TGWSetupBaseData::TGWSetupBaseData() {
  FormulaDevice = std::make_unique<Device>();
  FormulaDevice->PortNr = InternalPortNr;
  FormulaDevice->Owner = this;
  // The handlers are set before anything is added, so each item gets its owner through them.
  SpecialDevices.SetOnItemChange(
      [this](TGWGeneralList<Device>&, Device* device, TListAction action) { DeviceListNotify(device, action); });
  Ports.SetOnItemChange(
      [this](TGWGeneralList<Port>&, Port* port, TListAction action) { PortListNotify(port, action); });
  InternalPort = std::make_unique<Port>();
  Devices.SetOnItemChange(
      [this](TGWGeneralList<Device>&, Device* device, TListAction action) { DeviceListNotify(device, action); });
  DefaultGeneral = std::make_unique<TGeneralConf>();
  General = std::make_unique<TGeneralConf>();
  DefaultPort = std::make_unique<Port>();
  DefaultObject = std::make_unique<Objekt>();
  DefaultFormula = std::make_unique<ObjektFrm>();
  for (auto& port : PortTemplates) port = std::make_unique<Port>();
  for (auto& object : ObjectTemplates) object = std::make_unique<Objekt>();
  for (auto& device : DeviceTemplates) device = std::make_unique<Device>();
  // The pairs come last: their constructors copy port, device and object templates and take
  // themselves out of the port and device lists, so all of these must exist.
  GprsModem = std::make_unique<TQBKGPRSData>(*this);
  IoModule = std::make_unique<TQBKioData>(*this);
}

TGWSetupBaseData::~TGWSetupBaseData() {
  // Everything that counts an address or reports to these handlers goes
  // while the counter and the built-in pairs are still whole.
  Devices.Clear();
  Ports.Clear();
  FormulaDevice->Objects.Clear();
  // LyvObjects and IoModuleObjects hold plain pointers to objects of the special devices and the
  // I/O module, so they are emptied before those owners go.
  LyvObjects.Clear();
  IoModuleObjects.Clear();
  SpecialDevices.Clear();
  // The port and device lists may hold the pairs' own items, and their delete notices call
  // ItemGone on the pairs. Both lists therefore have to be empty before the pairs are freed.
  GprsModem.reset();
  IoModule.reset();
}

// ---------------------------------------------------------------------------
// Resets.

void TGWSetupBaseData::InitTemplates() {
  // Sets the defaults first and derives the templates from them: the port templates are copies of
  // DefaultPort, and object templates 0 to 2 copies of DefaultObject. On the way the ports,
  // devices and formulas of the current configuration are dropped.
  DefaultGeneral->SetDefaults();
  DefaultGeneral->Owner = this;
  DefaultGeneral->ImageCount68 = 4;
  Ports.Clear();
  Devices.Clear();
  FormulaDevice->Objects.Clear();
  DefaultObject->initDef();
  DefaultObject->SetOwner(this);
  DefaultObject->LeaveAddrCounter();
  DeviceTemplates[0]->SetDefaults();
  DeviceTemplates[0]->Owner = this;
  DefaultFormula->initDef();
  DefaultFormula->SetOwner(this);
  DefaultFormula->LeaveAddrCounter();
  DefaultPort->SetDefaults();
  DefaultPort->Owner = this;
  for (auto& port : PortTemplates) port->CopyFrom(*DefaultPort);
  // Slot 3 is left out: it is what ObjectTemplate, GetObject and GetFormula answer for an index
  // out of range, not a source for new objects of its own.
  for (int i = 0; i <= 2; ++i) {
    Objekt& object = *ObjectTemplates[static_cast<size_t>(i)];
    object.initDef();
    object.CopyObj(*DefaultObject);
    object.LeaveAddrCounter();
  }
  // Slot 1 is the source of new formulas in InsertFormulasFrom, hence its tie to the formula
  // device.
  ObjectTemplates[1]->SetDevice(FormulaDevice.get());
}

void TGWSetupBaseData::ResetConfiguration() {
  // The reset handler runs first, while the old configuration is still whole and can be looked at.
  DoReset();
  // Every counted object goes before the counter is cleared, so that none
  // is left holding an entry of the old counter: the lists, the formulas
  // and the objects of the built-in pairs (made again below). Templates
  // count nothing. While they go they do not give their addresses back one
  // by one (a tree rebalance per object of a large configuration): the
  // counter is emptied whole once they are gone.
  {
    FreeingCountedObjects = true;
    // Puts the flag back at the end of the block even if a Clear throws. Left set, it would keep
    // objects freed later from giving their addresses back.
    struct Restore {
      bool& flag;
      ~Restore() { flag = false; }
    } restore{FreeingCountedObjects};
    Ports.Clear();
    Devices.Clear();
    FormulaDevice->Objects.Clear();
    LyvObjects.Clear();
    SpecialDevices.Clear();
    IoModuleObjects.Clear();
    GprsModem->Objects().Clear();
    IoModule->Objects().Clear();
  }
  ObjAddrCounter.Clear();

  // The settings object is replaced by a copy of the defaults, so the handler is saved first and
  // set again on the new one; otherwise the front end would lose its notice.
  auto setup_ver_handler = General->OnSetupVerChange;
  General = TGeneralConf::CreateCopy(*DefaultGeneral);
  General->SetOnSetupVerChange(std::move(setup_ver_handler));

  // Special devices 0 to 3, read by GetSpecialObject. Objects 0 to 15 are inputs with lower
  // addresses 1 to 16; objects 16 to 19 are outputs that count from 1 again, so i = 16 gives 1 and
  // i = 19 gives 4.
  for (int d = 0; d < 4; ++d) {
    Device& device = *MakeLyvDevice(20);
    for (int i = 0; i < 20; ++i) {
      Objekt& object = *device.Objects.Get(i);
      object.SetObjType(i < 16 ? ObjTypeDI : ObjTypeDO);
      object.SetObjAddrDown(i < 16 ? i + 1 : i - 15);
    }
  }
  // Fifth in the list, at position 4, where GetSpecialDevice4Object expects it. The table must
  // keep 11 entries in step with the object count and the loops.
  Device& base_unit = *MakeLyvDevice(11);
  static constexpr struct {
    uint8_t type;
    int32_t address;
  } kBaseUnit[11] = {{ObjTypeDI, 1}, {ObjTypeDI, 2}, {ObjTypeDO, 1}, {ObjTypeAI, 1}, {ObjTypeAI, 2}, {ObjTypeAI, 3},
                     {ObjTypeAI, 4}, {ObjTypeAI, 5}, {ObjTypeAI, 6}, {ObjTypeAO, 4}, {ObjTypeAO, 5}};
  for (int i = 0; i < 11; ++i) {
    Objekt& object = *base_unit.Objects.Get(i);
    object.SetObjType(kBaseUnit[i].type);
    object.SetObjAddrDown(kBaseUnit[i].address);
  }
  // Collects 31 objects: the 20 of special device 0, then the 11 of the base unit. AddKept leaves
  // them owned by their devices, so this list must be cleared before those objects are freed.
  for (int i = 0; i < 20; ++i) LyvObjects.AddKept(SpecialDevices.Get(0)->Objects.Get(i));
  for (int i = 0; i < 11; ++i) LyvObjects.AddKept(base_unit.Objects.Get(i));

  // The objects of both pairs went above. BuildDefaults makes their ports and objects anew, and
  // the I/O module also refills IoModuleObjects.
  GprsModem->BuildDefaults();
  IoModule->BuildDefaults();
  ModemConfig = TModemConfig{};
}

Device* TGWSetupBaseData::MakeLyvDevice(int objects) {
  auto made = std::make_unique<Device>();
  made->PortNr = InternalPortNr;
  // Count is read before the device is added, so Number equals its position in the list.
  made->Number = SpecialDevices.Count();
  // Added before its objects are made, so DeviceListNotify has set the owner by the time
  // InsertLyvObjects runs.
  Device* device = SpecialDevices.Add(std::move(made));
  device->InsertLyvObjects(ObjectTemplates[2].get(), -1, objects);
  return device;
}

// ---------------------------------------------------------------------------
// The lists the device's Linux configuration takes from the ports.

std::string TGWSetupBaseData::GetServerPortList(const TGWSetupBaseData& setup_data) {
  // A set sorts the lines and drops doubles: two ports with the same interface, address, TCP port
  // and service give one line.
  std::set<std::string> lines;
  auto add = [&lines](const Port& port, int tcp_port, std::string_view service) {
    lines.insert(port.InterfaceName + ";5;" + port.TcpIp.GetIpText() + ";" + std::to_string(tcp_port) + ";" +
                 std::string(service) + ";");
  };
  for (int i = 0; i < setup_data.PortCount(); ++i) {
    const Port& port = *setup_data.GetPort(i);
    if (port.CommMode != CommModeTcpLegacy && port.CommMode != CommModeTcpServer) continue;
    if (SplitsALine(port.InterfaceName)) {
      LogSplittingName(port, i);
      continue;
    }
    // A working copy of the mode, raised to server mode for web server, IEC slave and IEC setup
    // ports, so these are listed even when the port is in legacy mode. An IEC master in legacy
    // mode gets no line. A server port with some other protocol is listed with an empty service
    // name.
    int mode = port.CommMode;
    std::string_view service;
    const uint8_t protocol = port.GetProtocol();
    if (protocol == ProtocolWebServer) {
      service = port.Ssl ? "HTTPS" : "HTTP";
      mode = CommModeTcpServer;
    } else if (protocol == ProtocolIecSlave || protocol == ProtocolIecSetup) {
      service = "IEC104";
      mode = CommModeTcpServer;
    } else if (protocol == ProtocolIecMaster && mode == CommModeTcpServer) {
      service = "IEC104";
    }
    if (mode == CommModeTcpServer) add(port, port.TcpIp.GetTcpPort(), service);
    // The WebSocket port is a second listener and gets a line of its own; 0 means there is none.
    if (protocol == ProtocolWebServer && port.WebSocketPort != 0) add(port, port.WebSocketPort, "WebSocket");
  }
  return JoinLines({lines.begin(), lines.end()});
}

std::string PortInterfaceMap(const TGWSetupBaseData& setup_data) {
  // A list of pairs keeps the interfaces in the order their first port appears, which a sorted map
  // would not.
  std::vector<std::pair<std::string, TIntegerRange>> map;
  for (int i = 0; i < setup_data.PortCount(); ++i) {
    const Port& port = *setup_data.GetPort(i);
    if (port.CommMode != CommModeTcpLegacy && port.CommMode != CommModeTcpClient &&
        port.CommMode != CommModeTcpServer)
      continue;
    if (SplitsALine(port.InterfaceName)) {
      LogSplittingName(port, i);
      continue;
    }
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == port.InterfaceName; });
    // The insert can move the entries, so the iterator it answers has to replace the old one.
    if (it == map.end()) it = map.insert(map.end(), {port.InterfaceName, TIntegerRange()});
    // Port numbers count from 1 here: with ports 0 and 2 on "eth0", its range gets the values 1
    // and 3.
    it->second.AddValue(i + 1);
  }
  std::vector<std::string> lines;
  for (const auto& [name, ports] : map) lines.push_back(name + "=" + ports.GetText());
  return JoinLines(lines);
}

// ---------------------------------------------------------------------------
// Templates.

Device* TGWSetupBaseData::DeviceTemplate(int i) const {
  // An index out of range answers the last slot, not null, so callers can use the result
  // unchecked. The object and port templates below work the same way.
  return DeviceTemplates[i >= 0 && i < 2 ? static_cast<size_t>(i) : 1].get();
}

Objekt* TGWSetupBaseData::ObjectTemplate(int i) const {
  return ObjectTemplates[i >= 0 && i < 4 ? static_cast<size_t>(i) : 3].get();
}

Port* TGWSetupBaseData::PortTemplate(int i) const {
  return PortTemplates[i >= 0 && i < 7 ? static_cast<size_t>(i) : 6].get();
}

void TGWSetupBaseData::SetDeviceTemplate(int i, const Device& device) {
  // Unlike the getter, an index out of range does nothing here; falling back to the last slot
  // would overwrite the template handed out for bad indexes.
  if (i < 0 || i >= 2) return;
  DeviceTemplates[static_cast<size_t>(i)]->Assign(device);
}

void TGWSetupBaseData::SetObjectTemplate(int i, const Objekt& object) {
  if (i < 0 || i >= 4) return;
  Objekt& slot = *ObjectTemplates[static_cast<size_t>(i)];
  slot.CopyObj(object);
  // Has to follow the copy, so that the template ends up holding no entry in the address counter
  // whatever was copied into it.
  slot.LeaveAddrCounter();
}

void TGWSetupBaseData::SetPortTemplate(int i, const Port* port) {
  if (i < 0 || i >= 7 || !port) return;
  PortTemplates[static_cast<size_t>(i)]->CopyFrom(*port);
}

Objekt* TGWSetupBaseData::NewObjectTemplate() {
  // Gives each call a higher address. With FirstNewObjAddrUp at 100 and LastObjAddrUp at 0, the
  // first call gives 101 and the next 102. The slot is shared, so the result has to be copied
  // before the next call changes it.
  LastObjAddrUp = std::max(LastObjAddrUp, FirstNewObjAddrUp) + 1;
  Objekt& slot = *ObjectTemplates[0];
  // Past the counter: the template counts nothing (LeaveAddrCounter), the
  // copies do.
  slot.LeaveAddrCounter();
  slot.ObjAddrUp = LastObjAddrUp;
  return &slot;
}

// ---------------------------------------------------------------------------
// Access.

int TGWSetupBaseData::ObjectCount() const {
  int n = 0;
  for (int i = 0; i < Devices.Count(); ++i) n += Devices.Get(i)->ObjectCount();
  return n;
}

Port* TGWSetupBaseData::GetPort(int i) const {
  // Tested before the list, so this number means the internal port whatever the list holds. Any
  // other index without a port answers template 6 and never null; writing to the result of a bad
  // index would change that template.
  if (i == InternalPortNr) return InternalPort.get();
  Port* port = Ports.Get(i);
  return port ? port : PortTemplates[6].get();
}

void TGWSetupBaseData::SetPortObjectsTimeTag(const Port& port, uint8_t type) {
  // Devices name their port by position, so the port is first found by identity. A port outside
  // the list, such as a template, gives -1 and nothing is changed.
  const int position = Ports.IndexOf(&port);
  if (position < 0) return;
  for (int d = 0; d < Devices.Count(); ++d) {
    Device* device = Devices.Get(d);
    if (device->PortNr != position) continue;
    for (int o = 0; o < device->Objects.Count(); ++o) device->Objects.Get(o)->SetTimeTag(type);
  }
}

Device* TGWSetupBaseData::GetDevice(int i) const {
  Device* device = Devices.Get(i);
  return device ? device : DeviceTemplates[1].get();
}

Objekt* TGWSetupBaseData::GetObject(int dev, int obj) const {
  Objekt* object = GetDevice(dev)->Objects.Get(obj);
  return object ? object : ObjectTemplates[3].get();
}

Objekt* TGWSetupBaseData::GetFormula(int i) const {
  Objekt* formula = FormulaDevice->Objects.Get(i);
  return formula ? formula : ObjectTemplates[3].get();
}

ObjektFrm* TGWSetupBaseData::GetFormulaFrm(int i) const {
  // Null for an index out of range or an object of another class, unlike GetFormula, which falls
  // back to template 3.
  return dynamic_cast<ObjektFrm*>(FormulaDevice->Objects.Get(i));
}

Objekt* TGWSetupBaseData::GetSpecialObject(int d, int i) const {
  // Limited to the four devices of 20 objects; the fifth, the base unit, is reached through
  // GetSpecialDevice4Object.
  if (d < 0 || d > 3) return nullptr;
  const Device* device = SpecialDevices.Get(d);
  return device ? device->Objects.Get(i) : nullptr;
}

Objekt* TGWSetupBaseData::GetSpecialDevice4Object(int i) const {
  const Device* device = SpecialDevices.Get(4);
  return device ? device->Objects.Get(i) : nullptr;
}

int TGWSetupBaseData::FirstMasterPort() const {
  for (int i = 0; i < Ports.Count(); ++i)
    if (IsMasterProtocol(Ports.Get(i)->Protocol)) return i;
  // With no master port, the internal port is the answer, and a new device made without a source
  // is then put on it.
  return InternalPortNr;
}

Port* TGWSetupBaseData::FindPortByMode(uint8_t mode) const {
  for (int i = 0; i < Ports.Count(); ++i)
    if (Ports.Get(i)->CommMode == mode) return Ports.Get(i);
  return nullptr;
}

int TGWSetupBaseData::SmsPortCount() const {
  int n = 0;
  for (int i = 0; i < Ports.Count(); ++i) {
    const Port& port = *Ports.Get(i);
    if (port.Protocol == ProtocolSms && !port.Sms.PhoneNumber.empty()) ++n;
  }
  return n;
}

int TGWSetupBaseData::WebServerPortCount() const {
  int n = 0;
  for (int i = 0; i < Ports.Count(); ++i)
    if (Ports.Get(i)->Protocol == ProtocolWebServer) ++n;
  return n;
}

// Mirror groups hold port numbers from 1, while indexes here count from 0. The sum is made in 64
// bits so that the largest int cannot overflow.
int TGWSetupBaseData::MirrorGroupIndex(int i) const { return General->PortMirroring.IndexOfValue(int64_t{i} + 1); }

TIntegerRange* TGWSetupBaseData::MirrorGroup(int i) const {
  return General->PortMirroring.GetRange(MirrorGroupIndex(i));
}

int TGWSetupBaseData::MirrorGroupFirst(int i) const {
  const TIntegerRange* group = MirrorGroup(i);
  // Back to an index from 0, with -1 for a port in no group. For a group with the values 3 and 5,
  // port index 4 is looked up as 5 and the answer is 3 - 1 = 2.
  return group ? static_cast<int>(group->ValueAt(0) - 1) : -1;
}

int TGWSetupBaseData::MirrorMasterPort(int i) const {
  const int first = MirrorGroupFirst(i);
  // A port in no group is its own master.
  return first < 0 ? i : first;
}

// ---------------------------------------------------------------------------
// Editing.

Port* TGWSetupBaseData::InsertPorts(int src_index, int pos, int count) {
  // Uses Ports.Get rather than GetPort: an index out of range has to give null, which means new
  // ports from the template, and not a copy of template 6.
  return InsertPortsFrom(Ports.Get(src_index), pos, count);
}

Port* TGWSetupBaseData::InsertPortsFrom(const Port* src, int pos, int count) {
  const int n = PortCount();
  if (pos < 0 || pos > n) pos = n;
  // std::clamp needs its upper bound not below the lower one, so the list may not grow past
  // MaxPorts by any route; TSpecialPort::Add keeps to the same limit.
  count = std::clamp(count, 0, MaxPorts - n);

  // Without a source: the model's template; from the model's threshold on
  // a new port starts in "Tcp/Ip Legacy" mode. The template itself stays
  // as it is.
  const Port* source = src;
  int tcp_from = -1;
  if (!source) {
    source = PortTemplates[0].get();
    switch (GetModelType()) {
      case ModelQB4: tcp_from = 13; break;
      case ModelQB4x: tcp_from = 12; break;
      case ModelLyvA:
      case ModelQBKC:
      case ModelQBK0: tcp_from = 4; break;
      default: break;
    }
    // For a model with a threshold, all the new ports come from template 5, also those placed
    // below the threshold.
    if (tcp_from >= 0) source = PortTemplates[5].get();
  }

  Port* last = nullptr;
  for (int i = 0; i < count; ++i) {
    auto port = Port::CreateCopy(*source);
    if (!src) {
      // The threshold is compared with the position, not with the number of new ports. On
      // ModelQB4, three ports inserted at position 12 land on 12, 13 and 14; the last two become
      // legacy TCP, and the comments read "Port13" to "Port15".
      if (tcp_from >= 0 && pos + i >= tcp_from) port->SetCommMode(CommModeTcpLegacy);
      port->SetComment("Port" + std::to_string(pos + i + 1));
    }
    last = Ports.Insert(pos + i, std::move(port));
  }
  // Every port from the insert position on has moved or is new. Renumbering comes before the
  // event, so a handler sees numbers that match the positions.
  RenumberPorts(pos);
  if (count > 0) Changed(ChangePorts, pos + count, -1);
  return last;
}

Port* TGWSetupBaseData::InsertPortsSilent(const Port* src, int pos, int count) {
  SilentCall silent(*this);
  return InsertPortsFrom(src, pos, count);
}

Device* TGWSetupBaseData::InsertDevices(int src_index, bool copy_objects, int pos, int count) {
  return InsertDevicesFrom(Devices.Get(src_index), copy_objects, pos, count);
}

Device* TGWSetupBaseData::InsertDevicesFrom(const Device* src, bool copy_objects, int pos, int count) {
  const int n = DeviceCount();
  if (pos < 0 || pos > n) pos = n;
  count = std::clamp(count, 0, MaxDevices - n);

  const Device* source = src ? src : DeviceTemplates[0].get();
  // Objects are copied only from a real source; a device made from the template gets a single new
  // object instead, whatever copy_objects says.
  const bool copy = src && copy_objects;
  const int first_master = src ? 0 : FirstMasterPort();

  Device* last = nullptr;
  for (int i = 0; i < count; ++i) {
    auto made = Device::CreateCopy(*source);
    if (!src) {
      made->PortNr = static_cast<uint8_t>(first_master);
      made->SetComment("Device" + std::to_string(pos + i + 1));
    }
    made->BuiltInActive = 1;
    // Inserted before it gets its objects, so that DeviceListNotify has already set the owner and
    // dropped a source filter of another configuration.
    Device* device = Devices.Insert(pos + i, std::move(made));
    if (copy) {
      for (int k = 0; k < source->ObjectCount(); ++k) device->InsertObjects(source->Objects.Get(k), -1, 1);
    } else {
      // Called once per device, so each new device's first object gets an upper address of its
      // own.
      device->InsertObjects(NewObjectTemplate(), -1, 1);
    }
    last = device;
  }
  RenumberDevices(pos);
  if (count > 0) {
    // The first event goes through DoChange because Changed clears the silent flags: used here, it
    // would let the second event out during a silent insert.
    DoChange(ChangeDevices, pos + count, -1);
    Changed(ChangeObjects, 1, -1);
  }
  return last;
}

Device* TGWSetupBaseData::InsertDevicesSilent(const Device* src, bool copy_objects, int pos, int count) {
  SilentCall silent(*this);
  return InsertDevicesFrom(src, copy_objects, pos, count);
}

Objekt* TGWSetupBaseData::InsertObjects(int dev_index, const Objekt* src, int pos, int count) {
  // An index out of range would name the out-of-range template device.
  Device* device = Devices.Get(dev_index);
  return device ? InsertDeviceObjects(device, src, pos, count) : nullptr;
}

Objekt* TGWSetupBaseData::InsertObjectsLike(int dev_index, int src_dev, int src_obj, int pos, int count) {
  // GetObject does not answer null, so a source out of range copies object template 3 and the
  // branch for new objects without a source is not taken.
  return InsertObjects(dev_index, GetObject(src_dev, src_obj), pos, count);
}

Objekt* TGWSetupBaseData::InsertObjectsSilent(int dev_index, const Objekt* src, int pos, int count) {
  SilentCall silent(*this);
  return InsertObjects(dev_index, src, pos, count);
}

Objekt* TGWSetupBaseData::InsertDeviceObjects(Device* device, const Objekt* src, int pos, int count) {
  if (!device) return nullptr;
  const int n = device->ObjectCount();
  if (pos < 0 || pos > n) pos = n;
  count = std::max(count, 0);

  // A new object has no upper address yet: the address NewObjectTemplate
  // gave the template was for one new device's first object.
  if (!src) ObjectTemplates[0]->SetObjAddrUp(0);
  Objekt* last = device->InsertObjects(src ? src : ObjectTemplates[0].get(), pos, count);
  if (!src && device->GetPortProtocol() == ProtocolSpaBusMaster) {
    // On a SPA-Bus port the limits of a new object are coded "A"; the
    // template keeps its own.
    for (int k = pos; k < pos + count; ++k) {
      Objekt& object = *device->Objects.Get(k);
      object.CritMin = object.CritMax = kSpaBusLimitCode;
    }
  }
  // A silent insert leaves the display state alone. The flag is read before Changed, which clears
  // it.
  if (!NoChangeEvent) device->Expanded = 1;
  if (count > 0) Changed(ChangeObjects, device->Number, pos + count);
  return last;
}

Objekt* TGWSetupBaseData::InsertDeviceObjectsSilent(Device* device, const Objekt* src, int pos, int count) {
  SilentCall silent(*this);
  return InsertDeviceObjects(device, src, pos, count);
}

Objekt* TGWSetupBaseData::InsertFormulas(int src_index, int pos, int count) {
  return InsertFormulasFrom(FormulaDevice->Objects.Get(src_index), pos, count);
}

Objekt* TGWSetupBaseData::InsertFormulasFrom(const Objekt* src, int pos, int count) {
  // Formulas live in the formula device, so the range is clamped to its objects; a missing source
  // means object template 1.
  const int n = FormulaCount();
  if (pos < 0 || pos > n) pos = n;
  count = std::max(count, 0);
  Objekt* last = FormulaDevice->InsertFormulaObjects(src ? src : ObjectTemplates[1].get(), pos, count);
  if (count > 0) Changed(ChangeFormulas, pos + count, -1);
  return last;
}

Objekt* TGWSetupBaseData::InsertFormulasSilent(const Objekt* src, int pos, int count) {
  SilentCall silent(*this);
  return InsertFormulasFrom(src, pos, count);
}

int TGWSetupBaseData::RemovePorts(int index, int count) {
  if (!ClampRemoval(PortCount(), index, count)) return 0;
  // A refusal sets the count to 0 instead of returning, so the silent flags are still cleared at
  // the end.
  if (!ConfirmChange(ChangePorts, index, count)) count = 0;
  // The index stays the same because the next port moves into the freed place after each deletion.
  for (int i = 0; i < count; ++i) Ports.Delete(index);
  RenumberPorts(index);
  if (count > 0) DoChange(ChangePorts, index, -1);
  ClearSilentFlags();
  return count;
}

int TGWSetupBaseData::RemoveDevices(int index, int count) {
  if (!ClampRemoval(DeviceCount(), index, count)) return 0;
  if (!ConfirmChange(ChangeDevices, index, count)) count = 0;
  for (int i = 0; i < count; ++i) Devices.Delete(index);
  RenumberDevices(index);
  if (count > 0) {
    // Two events, since removing a device also takes its objects; the silent flags are cleared
    // after both.
    DoChange(ChangeDevices, index, -1);
    DoChange(ChangeObjects, 1, -1);
  }
  ClearSilentFlags();
  return count;
}

int TGWSetupBaseData::RemoveFormulas(int index, int count) {
  if (!ClampRemoval(FormulaCount(), index, count)) return 0;
  int removed = 0;
  // The last argument 0 lets the first formula go too, where RemoveObjects passes 1 to keep a
  // device's first object. The result is the number really removed, and that decides whether an
  // event is sent.
  if (ConfirmChange(ChangeFormulas, index, count)) removed = FormulaDevice->DeleteObjects(index, count, 0);
  if (removed > 0) DoChange(ChangeFormulas, index, -1);
  ClearSilentFlags();
  return removed;
}

int TGWSetupBaseData::RemoveObjects(int dev_index, int index, int count) {
  int removed = 0;
  Device* device = Devices.Get(dev_index);
  // A device with a single object is left alone without asking, because its first object has to
  // stay.
  if (device && device->ObjectCount() > 1) {
    // Asked and reported with the objects that would really go: never the
    // first, none past the end.
    device->ClampDeletion(index, count, 1);
    if (ConfirmChange(ChangeObjects, index, count)) removed = device->DeleteObjects(index, count, 1);
    if (removed > 0) DoChange(ChangeObjects, dev_index, index);
  }
  ClearSilentFlags();
  return removed;
}

// Clears without asking OnBeforeChange, unlike RemovePorts.
void TGWSetupBaseData::ClearPorts() {
  Ports.Clear();
  DoChange(ChangePorts, 1, -1);
  ClearSilentFlags();
}

void TGWSetupBaseData::ClearDevices() {
  Devices.Clear();
  DoChange(ChangeDevices, 1, -1);
  DoChange(ChangeObjects, 1, -1);
  ClearSilentFlags();
}

void TGWSetupBaseData::ClearDevicesSilent() {
  SilentCall silent(*this);
  ClearDevices();
}

void TGWSetupBaseData::ClearFormulas() {
  FormulaDevice->Objects.Clear();
  General->ImageHeader.FormulaMembers = 0;
  DoChange(ChangeFormulas, 1, -1);
  ClearSilentFlags();
}

void TGWSetupBaseData::ClearFormulasSilent() {
  SilentCall silent(*this);
  ClearFormulas();
}

void TGWSetupBaseData::RenumberPorts(int from) {
  // Number has to equal the position in the list; edits call this with the first position they
  // touched, and a negative start is taken as 0.
  for (int i = std::max(from, 0); i < Ports.Count(); ++i) Ports.Get(i)->Number = static_cast<uint8_t>(i);
}

void TGWSetupBaseData::RenumberDevices(int from) {
  for (int i = std::max(from, 0); i < Devices.Count(); ++i) Devices.Get(i)->Number = i;
}

// ---------------------------------------------------------------------------
// Notification.

void TGWSetupBaseData::EndUpdate() {
  // Nested updates report once: from a count of 2, the first call leaves 1 and stays quiet, and
  // the second reaches 0 and sends ChangeAll. The count is held at 0, so an unmatched call sends
  // the event again but does not upset later updates.
  UpdateCount = std::max(UpdateCount - 1, 0);
  if (UpdateCount == 0) DoChange(ChangeAll, 0, -1);
}

bool TGWSetupBaseData::ConfirmChange(int kind, int index, int count) {
  // Without a handler, or with confirmation muted, the change goes ahead. A handler that throws
  // leaves the answer as it had set it, so a failure before it refuses anything allows the change.
  bool allow = true;
  if (OnBeforeChange && CanNotify(NoConfirm)) {
    try {
      OnBeforeChange(this, kind, index, count, allow);
    } catch (...) {
      LogHandlerFailure("before-change");
    }
  }
  return allow;
}

void TGWSetupBaseData::DoChange(int kind, int a, int b) {
  if (!OnChange || !CanNotify(NoChangeEvent)) return;
  try {
    OnChange(this, kind, a, b);
  } catch (...) {
    LogHandlerFailure("change");
  }
}

void TGWSetupBaseData::Changed(int kind, int a, int b) {
  // For the last event of an edit: the flags that mute events hold for one operation and are
  // cleared here. Earlier events of the same edit go through DoChange.
  DoChange(kind, a, b);
  ClearSilentFlags();
}

void TGWSetupBaseData::DoReset() {
  if (!OnReset) return;
  try {
    OnReset(this);
  } catch (...) {
    LogHandlerFailure("reset");
  }
}

// A pair may have a loaded port as its active one, so it must hear of a deletion or it would keep
// a pointer to freed memory. An extraction needs no notice: TSpecialPort::Remove, which extracts,
// resets its own pointers. The null tests cover the time before the pairs are made and after they
// are freed.
void TGWSetupBaseData::PortListNotify(Port* port, TListAction action) {
  switch (action) {
    case TListAction::Added: port->Owner = this; break;
    case TListAction::Deleted:
      if (GprsModem) GprsModem->ItemGone(port);
      if (IoModule) IoModule->ItemGone(port);
      break;
    case TListAction::Extracted: break;
  }
}

void TGWSetupBaseData::DeviceListNotify(Device* device, TListAction action) {
  switch (action) {
    case TListAction::Added:
      // Another configuration's source filter belongs to that
      // configuration's SCL files.
      if (device->Owner && device->Owner != this) device->SetXmlFilter(nullptr);
      device->Owner = this;
      break;
    case TListAction::Deleted:
      if (GprsModem) GprsModem->ItemGone(device);
      if (IoModule) IoModule->ItemGone(device);
      break;
    case TListAction::Extracted: break;
  }
}

// ---------------------------------------------------------------------------
// The built-in QBK pair.

bool TGWSetupBaseData::HasQbkModel() const {
  const uint8_t model = GetModelType();
  return model == ModelQBKC || model == ModelQBK0;
}

bool TGWSetupBaseData::AddGprsModem() {
  if (!HasQbkModel() || !General->HasGprsModem) return false;
  const bool added = GprsModem->Add();
  // Done even when the pair was in the lists already, so the status object follows the address in
  // the general settings. BindGprsModem carries the address the other way.
  if (Objekt* status = GprsModem->Objects().Get(0)) status->SetObjAddrUp(General->GprsStatusAddr);
  return added;
}

bool TGWSetupBaseData::AddIoModule() { return ProductSettings().HasQBKIoOption() && IoModule->Add(); }

void TGWSetupBaseData::BindGprsModem() {
  if (!HasQbkModel()) return;
  Port* port = nullptr;
  for (int i = 0; i < Devices.Count(); ++i) {
    Device* device = Devices.Get(i);
    if (device->GetPortProtocol() == ProtocolGprsModem) {
      GprsModem->Bind(device);
      port = device->GetPort();
      break;
    }
  }
  // Runs only if no device on a GPRS port was found: a port alone still counts as a modem, and the
  // pair then keeps its own status object.
  for (int i = 0; !port && i < Ports.Count(); ++i)
    if (Ports.Get(i)->Protocol == ProtocolGprsModem) port = Ports.Get(i);
  GprsModem->SetActivePort(port);
  if (!port) return;
  // Read after Bind, which has copied a loaded input into the pair's own status object when their
  // types match.
  if (const Objekt* status = GprsModem->Objects().Get(0)) General->GprsStatusAddr = status->ObjAddrUp;
  General->HasGprsModem = 1;
}

void TGWSetupBaseData::BindIoModule() {
  if (!ProductSettings().HasQBKIoOption()) return;
  const Port& own = *IoModule->OwnPort;
  for (int i = 0; i < Devices.Count(); ++i) {
    Device* device = Devices.Get(i);
    if (device->PortNr <= 3) continue;
    Port* port = device->GetPort();
    // The module is recognised by the protocol and comment of the pair's own port, so changing the
    // "QBKIO" comment in BuildDefaults would stop configurations saved with it from being
    // recognised. The first match is taken.
    if (port->Protocol == own.Protocol && port->Comment == own.Comment) {
      IoModule->Bind(device);
      IoModule->SetActivePort(port);
      return;
    }
  }
}

void TGWSetupBaseData::BindSpecials(bool bind_gprs, bool bind_io) {
  if (!HasQbkModel()) return;
  const bool io = bind_io && ProductSettings().HasQBKIoOption();
  // Both searches run before either removal. Remove takes a port out and shifts the ones behind
  // it, while devices name their ports by position, so removing one pair first could send the
  // search for the other to the wrong port.
  if (bind_gprs) BindGprsModem();
  if (io) BindIoModule();
  if (bind_gprs) GprsModem->Remove();
  if (io) IoModule->Remove();
}

void TGWSetupBaseData::RemoveSpecials() {
  if (!HasQbkModel()) return;
  GprsModem->Remove();
  if (ProductSettings().HasQBKIoOption()) IoModule->Remove();
}

bool TGWSetupBaseData::MarkIoPairs() {
  if (!ProductSettings().HasQBKIo()) return false;
  const auto input = [this](int i) { return dynamic_cast<ObjektFilters*>(IoModule->GetInput(i)); };
  // The last input is enabled before the loop, which stops short of it, so that a pair ending
  // there can still switch it off. With 8 inputs and a double point at 6, input 7 is turned off
  // and i becomes 8; with one at 5, the loop ends at 7 and input 7 stays on.
  if (ObjektFilters* last = input(IoModule->InputCount - 1)) last->FiltersEnabled = 1;
  for (int i = 0; i < IoModule->InputCount - 1;) {
    ObjektFilters* object = input(i);
    if (object) object->FiltersEnabled = 1;
    if (object && object->GetSubType() == 1) {
      // The second input of a double point is not a signal of its own.
      if (ObjektFilters* pair = input(i + 1)) pair->FiltersEnabled = 0;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The built-in pairs.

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

// The own pair belongs to this object for good. The active pointers start there and move to a
// loaded port or device through Bind and SetActivePort; Remove and ItemGone bring them back.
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

bool TSpecialPort::Add() {
  TGWSetupBaseData& root = *Owner;
  // The own items are searched by identity, so a second Add finds them in place, adds nothing and
  // answers false.
  int port_position = root.Ports.IndexOf(OwnPort.get());
  const bool add_port = port_position < 0;
  if (add_port) port_position = root.Ports.Count();
  // Room for both the port and the device is checked before either is added, so a full list cannot
  // leave half a pair behind.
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
  // Set on every successful call, since the port may have moved since the last one. With 4 ports
  // in the list, a newly added port lands at position 4 and the device names 4.
  OwnDevice->PortNr = static_cast<uint8_t>(port_position);
  if (add_device) {
    root.Devices.AddKept(OwnDevice.get());
    root.RenumberDevices(root.Devices.Count() - 1);
  }
  return add_port || add_device;
}

void TSpecialPort::Remove() {
  TGWSetupBaseData& root = *Owner;
  // Once out of the lists, the device must not name a position that another port may take.
  OwnDevice->PortNr = InternalPortNr;
  // Extract answers the item when the list owned it (a loaded one), and it
  // is freed here; the own pair is only kept by the lists.
  const int device_position = root.Devices.IndexOf(ActiveDevice);
  std::unique_ptr<Device> loaded_device = root.Devices.Extract(ActiveDevice);
  const int port_position = root.Ports.IndexOf(ActivePort);
  std::unique_ptr<Port> loaded_port = root.Ports.Extract(ActivePort);
  if (device_position >= 0) root.RenumberDevices(device_position);
  if (port_position >= 0) root.RenumberPorts(port_position);
  // The extracted items live until the function ends, so the active pointers are turned to the own
  // pair before a loaded item is freed.
  ActiveDevice = OwnDevice.get();
  ActivePort = OwnPort.get();
}

void TSpecialPort::Bind(Device* device) {
  if (!device || device == OwnDevice.get()) return;
  ActiveDevice = device;
  const TGWObjektList& own = Objects();
  int next_input = 0;
  // Matches by order and type, not by address, and relies on the own objects being inputs first
  // and outputs after them. For own objects DI, DI, DO the outputs start at 2; a loaded DO then
  // goes to own object 2 and the next loaded DI to own object 0. Loaded objects with no matching
  // place left are passed over.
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
  if (!port || port == OwnPort.get()) return;
  ActivePort = port;
}

void TSpecialPort::RebuildOwnPair(int port_template) {
  // Must come first: the lists may hold the old own port, which the next line frees. The device
  // object is kept and just refilled, so pointers to it stay good.
  Remove();
  OwnPort = Port::CreateCopy<SpecialPrt>(*Owner->PortTemplate(port_template));
  OwnPort->Owner = Owner;
  ActivePort = OwnPort.get();
  OwnDevice->Assign(*Owner->DeviceTemplate(0));
  OwnDevice->Owner = Owner;
  OwnDevice->Objects.Clear();
}

void TSpecialPort::ItemGone(const Port* port) {
  // Compares pointers without reading the item, which is on its way out. The own port is exempt,
  // as the lists do not own it.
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

void TQBKGPRSData::BuildDefaults() {
  RebuildOwnPair(4);
  OwnPort->SetProtocol(ProtocolGprsModem);
  OwnPort->SetCommMode(0);
  OwnPort->SetComment("GPRS modem");
  // Off the port list until Add gives it a real position.
  OwnDevice->PortNr = InternalPortNr;
  OwnDevice->SetComment("GPRS modem");
  Objekt* status = OwnDevice->InsertObjects(Owner->ObjectTemplate(0), -1, 1);
  status->SetComment("GPRS modem status");
  // No upper address yet; AddGprsModem fills it in from the general settings.
  status->SetObjAddrUp(0);
}

// ---------------------------------------------------------------------------

TQBKioData::TQBKioData(TGWSetupBaseData& setup_data) : TSpecialPort(setup_data) {
  Kind = SpecialKindIoModule;
  InputCount = 8;
  OutputCount = 0;
  FirstOutput = 9;
  BuildDefaults();
}

void TQBKioData::BuildDefaults() {
  // The root's list of module objects points at the objects made here.
  Owner->IoModuleObjects.Clear();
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
  // As for the modem, the device stays on the internal port until Add.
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
  device.BuiltInActive = io_kind >= 5 && io_kind <= 7 ? 1 : 0;
  // Object 0 is the status, followed by inputs, outputs and extras. For kind 7 the inputs are 1 to
  // 16, the outputs start at 17 and extras would start at 23; for kind 5, with no outputs, the one
  // extra is object 9. GetInput, GetOutput and GetExtra depend on this layout.
  FirstOutput = InputCount + 1;
  FirstExtra = InputCount + OutputCount + 1;
  device.InsertLyvObjects(nullptr, -1, InputCount + OutputCount + ExtraCount);

  // Runs to InputCount inclusive, because object 0 is the status with lower address 0. Input i is
  // object i + 1 and has address i + 1, which Bind undoes with address - 1.
  for (int i = 0; i <= InputCount; ++i) {
    Objekt& object = *device.Objects.Get(i);
    object.SetObjType(ObjTypeDI);
    object.SetObjAddrDown(i);
  }
  for (int j = 0; j < OutputCount; ++j) {
    Objekt& object = *GetOutput(j);
    object.SetObjType(ObjTypeDO);
    object.SubTypeDown = 1;
    // Kind 4 counts in steps of two: 11, 13, 15. The other kinds count 101, 102, 103 and so on.
    object.SetObjAddrDown(io_kind == 4 ? 2 * j + 11 : j + kFirstOutputAddress);
  }
  if (io_kind == 5) GetExtra(0)->SetObjType(ObjTypeAI);

  // The root's list takes at most 8 inputs and then 3 outputs, so for kind 7, with 16 and 6, it
  // holds the first ones only. The objects stay owned by the device.
  for (int i = 0; i < std::min(InputCount, 8); ++i) Owner->IoModuleObjects.AddKept(GetInput(i));
  for (int j = 0; j < std::min(OutputCount, 3); ++j) Owner->IoModuleObjects.AddKept(GetOutput(j));
}

// Skips the status object at 0. Null outside the inputs, where a plain Get could answer an output
// instead.
Objekt* TQBKioData::GetInput(int i) const { return i >= 0 && i < InputCount ? Objects().Get(1 + i) : nullptr; }

Objekt* TQBKioData::GetOutput(int i) const {
  return i >= 0 && i < OutputCount ? Objects().Get(FirstOutput + i) : nullptr;
}

Objekt* TQBKioData::GetExtra(int i) const { return i >= 0 && i < ExtraCount ? Objects().Get(FirstExtra + i) : nullptr; }

void TQBKioData::SetInput(int i, const Objekt& object) {
  if (Objekt* input = GetInput(i)) input->CopyObj(object);
}

void TQBKioData::SetOutput(int i, const Objekt& object) {
  if (Objekt* output = GetOutput(i)) output->CopyObj(object);
}

void TQBKioData::Bind(Device* device) {
  if (!device || device == OwnDevice.get()) return;
  ActiveDevice = device;
  const TGWObjektList& loaded = device->Objects;
  if (loaded.Count() == 0) return;
  // The first loaded object is taken as the status whatever its type or address; the loop
  // therefore starts at 1.
  if (Objekt* status = Objects().Get(0)) status->CopyObj(*loaded.Get(0));
  int next_extra = 0;
  for (int k = 1; k < loaded.Count(); ++k) {
    const Objekt& object = *loaded.Get(k);
    // Places objects by address where the base class goes by order, so gaps and a changed order in
    // the loaded device do no harm. An input with address 3 goes to input 2, and an output with
    // address 102 to output 1.
    const int32_t address = object.ObjAddrDown;
    if (object.ObjType == ObjTypeDI && address >= 1 && address <= InputCount) {
      SetInput(address - 1, object);
    } else if (object.ObjType == ObjTypeDO && address >= kFirstOutputAddress &&
               address < kFirstOutputAddress + OutputCount) {
      SetOutput(address - kFirstOutputAddress, object);
    } else {
      // Every other object takes the next extra place, while one is left.
      if (Objekt* extra = GetExtra(next_extra)) extra->CopyObj(object);
      ++next_extra;
    }
  }
}

}  // namespace setup
