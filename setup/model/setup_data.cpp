/*
 * Ties one setup configuration to its file formats, its Linux network settings and its formula
 * compiler. The constructor makes the formats from the supplied factories, or from the plain base
 * classes where a factory is empty, binds them to the setup and then resets everything. Default
 * templates are made by loading a carried CSV into the live configuration, copying from it and
 * clearing the devices again. The address queries rest on a counter shared by the objects, and the
 * formula compiler reaches them through a callback. Where no real format was supplied, the base
 * classes' load and save calls log an error and report failure.
 */
#include "setup/model/setup_data.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/carried_resources.h"
#include "platform/code_page.h"
#include "setup/model/app_settings.h"
#include "setup/model/integer_range.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"
#include "setup/model/unique_strings.h"

namespace setup {

namespace {

constexpr int kIec103Variant = 2;
constexpr int kFeatureDeviceXml = 1;
constexpr int kFeatureLinuxConfig = 9;
constexpr int kFeatureVersionDependent = 17;
// The kinds of OnFileMessage are those of the message dialogs: 0 warning,
// 1 error, 2 information, 3 confirmation.
constexpr int kFileMessageError = 1;

// The list numbers its devices by position, so one look tells.
bool DeviceInList(const TGWDeviceList& list, const Device* device) {
  // The range check comes first, so a negative or outdated number never indexes the list. The
  // pointer comparison then rejects a device whose number merely matches the position of another
  // one.
  return device->Number >= 0 && device->Number < list.Count() && list.Get(device->Number) == device;
}

}  // namespace

// ---------------------------------------------------------------------------
// TFastStringList

bool TFastStringList::Find(std::string_view s, int& index) const {
  // Ordinal bytes, as std::string compares them (unsigned characters).
  const auto it = std::lower_bound(items_.begin(), items_.end(), s,
                                   [](const Item& item, std::string_view key) { return item.Name.compare(key) < 0; });
  // This is the first of several equal names or, when the name is absent, the place where it would
  // be inserted. That place can equal the item count, so index may be used for access only after a
  // true result.
  index = static_cast<int>(it - items_.begin());
  return it != items_.end() && it->Name == s;
}

void TFastStringList::Add(std::string_view s, int32_t value) {
  // upper_bound puts a new item behind those with the same name. Duplicates are therefore kept,
  // and Find goes on reporting the one added first.
  const auto it = std::upper_bound(items_.begin(), items_.end(), s,
                                   [](std::string_view key, const Item& item) { return item.Name.compare(key) > 0; });
  items_.insert(it, Item{std::string(s), value});
}

// ---------------------------------------------------------------------------
// Lifecycle

TGWSetupData::TGWSetupData(const TSetupDataParts& parts) : make_linux_conf_(parts.MakeLinuxConf) {
  // The formats and XmlConf must exist before the two calls at the end, because InitTemplates
  // writes into CsvFormat and ResetConfiguration uses all four. A factory that is set has to
  // return an object, since its result is dereferenced at once.
  CsvFormat = parts.MakeCsvFormat ? parts.MakeCsvFormat() : std::make_unique<TCSVFileFormat>();
  BindFormat(*CsvFormat);
  CsvFormat->OnMessage = [this](int code, std::string_view text, std::string_view caption) {
    return CsvFormatMessage(code, text, caption);
  };
  BinFormat = parts.MakeBinFormat ? parts.MakeBinFormat() : std::make_unique<TBINFileFormat>();
  BindFormat(*BinFormat);
  TarXzFormat = parts.MakeTarXzFormat ? parts.MakeTarXzFormat() : std::make_unique<TTarXzFileFormat>();
  BindFormat(*TarXzFormat);
  TarXzFormat->SetContentKind(1);
  XmlConf = parts.MakeXmlConf ? parts.MakeXmlConf() : std::make_unique<TKovrimXMLConf_v1>();
  XmlConf->SetSetupData(this);
  InitTemplates();
  ResetConfiguration();
}

void TGWSetupData::BindFormat(TFileFormat& format) {
  format.SetupData = this;
  format.setup_root_ = this;
}

TGWSetupData::~TGWSetupData() {
  if (OnDestroyNotify) {
    // A destructor is noexcept by default, so an exception escaping from the handler would end the
    // program. The handler runs before the members are destroyed and can still read them.
    try {
      OnDestroyNotify(this);
    } catch (const std::exception& e) {
      SetupLog().AddError("Setup", std::string("The destroy-notify handler failed: ") + e.what());
    } catch (...) {
      SetupLog().AddError("Setup", "The destroy-notify handler failed");
    }
  }
}

// Created on first use and reset once at that moment. The result is null when there is no factory
// or the factory returned nothing; in the latter case the next call tries again. Callers have to
// check it.
TLinuxConfLink* TGWSetupData::LinuxConf() {
  if (!LinuxConfObj && make_linux_conf_) {
    LinuxConfObj = make_linux_conf_(*this);
    if (LinuxConfObj) LinuxConfObj->Reset();
  }
  return LinuxConfObj.get();
}

void TGWSetupData::InitTemplates() {
  TGWSetupBaseData::InitTemplates();
  const TZupOptionsIni& options = AppSettings().Options;
  CsvFormat->ListSeparator = options.ListSeparator;
  CsvFormat->DecimalSeparator = options.DecimalSeparator;
}

void TGWSetupData::ResetConfiguration() {
  // The root's reset has cleared the address counter before the built-in
  // devices were made again and counted; clearing it once more would leave
  // their objects holding entries of a cleared counter.
  TGWSetupBaseData::ResetConfiguration();
  // The casts give the initializer list a single element type, which the three different format
  // classes would not provide by themselves.
  for (TFileFormat* format : {static_cast<TFileFormat*>(CsvFormat.get()), static_cast<TFileFormat*>(BinFormat.get()),
                              static_cast<TFileFormat*>(TarXzFormat.get())})
    if (format != nullptr) format->ForgetLoadedFile();
  XmlConf->NewDocument();
  PlcProjectText.clear();
  // LinuxConf() resets an object it has just created, so only one that existed before needs the
  // reset here. The flag has to be taken before that call.
  const bool was_missing = LinuxConfObj == nullptr;
  if (TLinuxConfLink* lc = LinuxConf(); lc != nullptr && !was_missing) lc->Reset();
}

TModemChatFile* TGWSetupData::ModemChatFile() {
  TLinuxConfLink* lc = LinuxConf();
  return lc ? &lc->ModemChatFile() : nullptr;
}

int TGWSetupData::DoFileMessage(int kind, std::string_view text, std::string_view caption) {
  // The answer stays 0 when no handler is set or the handler leaves it alone, so a caller can't
  // tell these cases from an answer of 0.
  int answer = 0;
  if (OnFileMessage) OnFileMessage(this, kind, text, caption, answer);
  return answer;
}

// ---------------------------------------------------------------------------
// Defaults and templates

std::string_view TGWSetupData::DefaultCsvResourceType(uint8_t model_type) {
  // A model type not listed here, 1 for example, gets the file of the default branch.
  switch (model_type) {
    case 0: return "CONFFILEQB2";
    case 2: return "CONFFILEQB4X";
    case 3:
    case 4: return "CONFFILELyvA";
    case 5:
    case 6: return "QBK";
    default: return "CONFFILEQB4";
  }
}

void TGWSetupData::LoadDefaultCsv(std::vector<std::string>& lines) const {
  lines.clear();
  const auto bytes = platform::Carried_Resource(DefaultCsvResourceType(GetModelType()), "DEFAULTS.CSV");
  if (!bytes) {
    SetupLog().AddError("Setup", "The program carries no default configuration of this model");
    return;
  }
  // The file is a setup CSV like any other: Windows-1252 ("\xB1"), read
  // into the program's UTF-8.
  const auto text = platform::Code_Page_To_Utf8(*bytes, 1252, platform::TUndefinedByte::As_Control,
                                                platform::TByteOrderMark::Utf8_Text);
  // A failed conversion leaves the list empty, just as a missing resource does, but without a log
  // entry from here.
  if (!text) return;
  size_t start = 0;
  // Splits at line feeds and drops one carriage return before each. The text "a\r\n\nb" gives "a",
  // "" and "b": empty lines are kept, a last line without a line feed is kept too, and a final
  // line feed adds no extra line.
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
}

// Uses the live configuration as its workspace: the default file is loaded into it, the templates
// are taken from its first entries and the devices are cleared at the end. Devices the
// configuration held before the call are lost.
void TGWSetupData::LoadTemplatesFromDefaults() {
  InitTemplates();
  std::vector<std::string> lines;
  LoadDefaultCsv(lines);
  CsvFormat->LoadFromLines(lines);
  // One default file serves related models (Lyv-A's serves the Lyv-XA).
  CsvFormat->ForgetLoadedFile();

  // The load has to leave device 0 with at least one object, since both are dereferenced here.
  // Formulas and ports may be absent; their templates are then skipped.
  SetDeviceTemplate(0, *GetDevice(0));
  SetObjectTemplate(0, *GetObject(0, 0));
  LastObjAddrUp = FirstNewObjAddrUp;
  ObjectTemplates[0]->ObjAddrUp = 0;

  if (FormulaCount() > 0) SetObjectTemplate(1, *GetFormula(0));

  if (PortCount() > 0) {
    SetPortTemplate(0, GetPort(0));
    Port& base = *PortTemplates[0];
    // The protocol is set before base is handed on, because the other templates start from base.
    // Generation 6 then gets its template 1 from port 13 instead.
    base.SetProtocol(ProtocolIecSlave);
    SetPortTemplate(1, &base);
    SetPortTemplate(2, &base);
    if (GetGeneration() == 6) SetPortTemplate(1, GetPort(13));

    // Every TCP template listens on all addresses of a /24 network.
    auto listen = [](Port& port, uint16_t tcp_port) {
      port.TcpIp.SetIpText("0.0.0.0");
      port.TcpIp.SetTcpPort(tcp_port);
      port.TcpIp.SetNetmaskBits(24);
    };
    Port& web = *PortTemplates[2];
    web.SetProtocol(ProtocolWebServer);
    web.SetCommMode(CommModeTcpServer);
    listen(web, 80);
    web.WebSocketPort = 90;

    Port& modbus = *PortTemplates[3];
    modbus.CopyFrom(base);
    modbus.SetProtocol(ProtocolModbusMaster);
    modbus.InterfaceName = "eth0";
    listen(modbus, 502);

    // No protocol is set here: this template keeps ProtocolIecSlave from base and differs in its
    // interface and TCP settings.
    Port& iec104 = *PortTemplates[4];
    iec104.CopyFrom(base);
    iec104.InterfaceName = "eth0";
    listen(iec104, 2404);

    // Copied from iec104 only after that one is complete, so it takes over eth0 and TCP port 2404.
    // Only the object address length and the protocol subversion are changed.
    Port& iec104_long = *PortTemplates[5];
    iec104_long.CopyFrom(iec104);
    iec104_long.ObjAddrLen = 3;
    iec104_long.SetUpProtocolSubVersion(3);
  }

  GprsModem->BuildDefaults();
  IoModule->BuildDefaults();

  // LoadedProductSettings compares the codes of these three formats, so all three are given the
  // same one.
  TarXzFormat->ProductSettings.SetCode("");
  XmlConf->ProductSettings.SetCode("");
  CsvFormat->ProductSettings.SetCode("");

  ClearDevicesSilent();
}

// ---------------------------------------------------------------------------
// Queries

// The counter of upper addresses is the index: it is kept in step with
// every object of the configuration. What it counts beyond the objects of
// devices and formulas is taken off: the built-in devices' objects (looked
// at on their own below) and, while the built-in QBK pair stands in the
// device list for a save, its filter objects whose filters are off (the
// device sees 0 there).
bool TGWSetupData::DeviceOrFormulaUsesAddress(int32_t addr) const {
  if (addr == 0) {
    // Address 0 is always counted as taken; look at the objects instead.
    for (int d = 0; d < DeviceCount(); ++d) {
      const Device& device = *GetDevice(d);
      for (int j = 0; j < device.ObjectCount(); ++j)
        if (device.Objects.Get(j)->GetObjAddrUp() == 0) return true;
    }
    for (int f = 0; f < FormulaCount(); ++f)
      if (GetFormula(f)->GetObjAddrUp() == 0) return true;
    return false;
  }
  // Example: an address is counted 3 times, once for an object of a built-in device and once for
  // an object of a pair that is not in the device list. 3 - 1 - 1 leaves 1, so a device or formula
  // uses it.
  int64_t uses = ObjAddrCounter.UseCount(addr);
  if (uses <= 0) return false;
  // Compares the key of the counter entry and not the object's own address. An object with its
  // filter off reads as 0 but still holds its entry, and so is still part of the count.
  auto counted_here = [addr](const Objekt& o) { return o.GetAddrEntry() != nullptr && o.GetAddrEntry()->Key == addr; };
  for (int d = 0; d < SpecialDevices.Count(); ++d) {
    const Device& device = *SpecialDevices.Get(d);
    for (int j = 0; j < device.ObjectCount(); ++j) uses -= counted_here(*device.Objects.Get(j)) ? 1 : 0;
  }
  for (const TSpecialPort* pair : {static_cast<const TSpecialPort*>(GprsModem.get()),
                                   static_cast<const TSpecialPort*>(IoModule.get())}) {
    const Device* own = pair->OwnDevice.get();
    const bool listed = DeviceInList(Devices, own);
    for (int j = 0; j < own->ObjectCount(); ++j) {
      const Objekt& o = *own->Objects.Get(j);
      // Objects of an unlisted pair are taken off whenever they were counted. Those of a listed
      // pair stay in the count as device objects, unless their visible address differs from the
      // counted one.
      if (counted_here(o) && (!listed || o.GetObjAddrUp() != addr)) --uses;
    }
  }
  return uses > 0;
}

bool TGWSetupData::ObjAddrUpUsed(int32_t addr) const {
  // A negative address is never in use, while 0 is a valid question and is answered by looking at
  // the objects.
  if (addr < 0) return false;
  if (DeviceOrFormulaUsesAddress(addr)) return true;
  // The built-in objects, which the count above left out, are looked at one by one. The loops run
  // over fixed index ranges, and a position without an object gives null and is skipped.
  for (int d = 0; d <= 3; ++d)
    for (int i = 0; i < 20; ++i)
      if (const Objekt* o = GetSpecialObject(d, i); o && o->GetObjAddrUp() == addr) return true;
  for (int i = 0; i <= 10; ++i)
    if (const Objekt* o = GetSpecialDevice4Object(i); o && o->GetObjAddrUp() == addr) return true;
  const TProductConfSettings& settings = ProductSettings();
  // The two I/O sources exclude each other: with kind 4 only IoModuleObjects is searched, even if
  // the product also has the QBK option.
  if (settings.IoKind == 4) {
    for (int i = 0; i < IoModuleObjects.Count(); ++i)
      if (IoModuleObjects.Get(i)->GetObjAddrUp() == addr) return true;
  } else if (settings.HasQBKIoOption()) {
    const TGWObjektList& objects = IoModule->Objects();
    for (int i = 0; i < objects.Count(); ++i)
      if (objects.Get(i)->GetObjAddrUp() == addr) return true;
  }
  return false;
}

// Applies edit to the forbidden ports of each object in the devices named by the text. Device
// numbers in the text start at 1, so number 2 means GetDevice(1).
template <class Edit>
void TGWSetupData::EditDeviceObjects(std::string_view devices_text, Edit edit) {
  TIntegerRange numbers;
  numbers.SetLimits(1, 9999);
  numbers.SetText(devices_text);
  // With 5 devices, a range of 1 to 9999 takes 5 visits instead of 9999. This limit and the break
  // below rely on ValueAt giving ascending values without repeats; otherwise matching devices
  // could be missed.
  const int64_t visits = std::min<int64_t>(numbers.Count(), DeviceCount());
  for (int64_t k = 0; k < visits; ++k) {
    const int64_t number = numbers.ValueAt(k);
    if (number > DeviceCount()) break;
    const Device& device = *GetDevice(static_cast<int>(number - 1));
    for (int j = 0; j < device.ObjectCount(); ++j) edit(device.Objects.Get(j)->ForbPorts);
  }
}

void TGWSetupData::AddForbiddenPorts(std::string_view ports_text, std::string_view devices_text) {
  EditDeviceObjects(devices_text, [&](TIntegerRangeForbiddenPorts& ports) { ports.AddText(ports_text); });
}

void TGWSetupData::RemoveForbiddenPorts(std::string_view ports_text, std::string_view devices_text) {
  EditDeviceObjects(devices_text, [&](TIntegerRangeForbiddenPorts& ports) { ports.RemoveText(ports_text); });
}

void TGWSetupData::SetForbiddenPorts(std::string_view ports_text, std::string_view devices_text) {
  EditDeviceObjects(devices_text, [&](TIntegerRangeForbiddenPorts& ports) { ports.SetText(ports_text); });
}

void TGWSetupData::AddForbiddenPortsToAll(std::string_view ports_text) {
  auto add_all = [&](const TGWObjektList& objects) {
    for (int j = 0; j < objects.Count(); ++j) objects.Get(j)->ForbPorts.AddText(ports_text);
  };
  for (int d = 0; d < DeviceCount(); ++d) add_all(GetDevice(d)->Objects);
  add_all(FormulaDevice->Objects);
  // Which built-in objects are included depends on the product: kind 1 adds those of the special
  // devices, kind 2 the Lyv objects, other kinds neither. The QBK test is separate, so the
  // module's objects can come on top of either.
  const TProductConfSettings& settings = ProductSettings();
  if (settings.IoKind == 1) {
    for (int d = 0; d < SpecialDevices.Count(); ++d) add_all(SpecialDevices.Get(d)->Objects);
  } else if (settings.IoKind == 2) {
    add_all(LyvObjects);
  }
  if (settings.HasQBKIo()) add_all(IoModule->Objects());
}

Port* TGWSetupData::FindPortByProtocol(uint8_t protocol) const {
  // Ports are searched in list order, so the first match wins when several ports run the same
  // protocol.
  for (int i = 0; i < PortCount(); ++i)
    if (GetPort(i)->GetProtocol() == protocol) return GetPort(i);
  return nullptr;
}

void TGWSetupData::GetInterfaceList(std::vector<std::string>& names) {
  names.clear();
  if (TLinuxConfLink* lc = LinuxConf()) {
    lc->ListTunnelInterfaces(names);
    lc->ListAllInterfaces(names);
  } else {
    SetupLog().AddError("Setup", "No Linux configuration: the interface list holds only the fixed names");
  }
  // Both names go to the front, so they are inserted in reverse: the finished list starts with
  // "any", followed by "ppp0" if there is a GPRS modem.
  if (General->HasGprsModem) names.insert(names.begin(), "ppp0");
  names.insert(names.begin(), "any");
}

std::string TGWSetupData::GetInterfaceListText() {
  std::vector<std::string> names;
  GetInterfaceList(names);
  return JoinLines(names);
}

std::string TGWSetupData::GetPortInterfaceMap() const { return PortInterfaceMap(*this); }

// ---------------------------------------------------------------------------
// Addresses

void TGWSetupData::PrepareObjectAddresses() {
  // Gives objects of 61850 master devices their position, starting at 1, and those of IEC 103
  // devices their composed address as the lower address. Devices of other kinds are left as they
  // are by this loop.
  for (int d = 0; d < DeviceCount(); ++d) {
    Device& device = *GetDevice(d);
    const uint8_t protocol = device.GetPort()->GetProtocol();
    const bool iec103 = protocol == ProtocolIecMaster && device.GetProtocolVariant() == kIec103Variant;
    if (protocol != Protocol61850Master && !iec103) continue;
    for (int j = 0; j < device.ObjectCount(); ++j) {
      Objekt& object = *device.Objects.Get(j);
      object.SetObjAddrDown(protocol == Protocol61850Master ? j + 1
                                                            : static_cast<int32_t>(object.GetComposedAddress()));
    }
  }
  // Has to follow the loop above, since it replaces the positions of 61850 objects that share a
  // name. The XML is built last so that it takes in the final addresses.
  AssignAddressesByName();
  XmlConf->NewDocument();
  XmlConf->BuildFromSetup();
}

// Within one meter or 61850 device, objects with the same unique name share the address of the
// first of them. The names A, B, A and an empty one get 1, 2, 1 and 4: a repeated name leaves a
// gap, and nameless objects each keep their own position.
void TGWSetupData::AssignAddressesByName() {
  TFastStringList names;
  for (int d = 0; d < DeviceCount(); ++d) {
    Device& device = *GetDevice(d);
    const uint8_t protocol = device.GetPort()->GetProtocol();
    if (protocol != ProtocolMeterMaster && protocol != Protocol61850Master) continue;
    // The list starts afresh for each device, so equal names in two devices don't share an
    // address.
    names.Clear();
    for (int j = 0; j < device.ObjectCount(); ++j) {
      Objekt& object = *device.Objects.Get(j);
      const std::string& name = object.GetUniqueName();
      int index = 0;
      if (names.Find(name, index) && names.Get(index).Value > 0) {
        object.SetObjAddrDown(names.Get(index).Value);
      } else {
        object.SetObjAddrDown(j + 1);
        if (!name.empty()) names.Add(name, j + 1);
      }
    }
  }
}

const TProductConfSettings& TGWSetupData::LoadedProductSettings() const {
  // The CSV settings are the fallback. XML settings replace them if their code differs, and
  // archive settings are tested last and so win over both. Each is compared with the CSV code, not
  // with the current result, and model types 7 and 8 never replace it. The returned reference
  // points into the chosen format object.
  const TProductConfSettings* result = &CsvFormat->ProductSettings;
  const std::string csv_code = result->GetCodeText();
  auto differs = [&](const TProductConfSettings& s) {
    return s.ModelType != 7 && s.ModelType != 8 && s.GetCodeText() != csv_code;
  };
  if (differs(XmlConf->ProductSettings)) result = &XmlConf->ProductSettings;
  if (differs(TarXzFormat->ProductSettings)) result = &TarXzFormat->ProductSettings;
  return *result;
}

// ---------------------------------------------------------------------------
// Network settings

void TGWSetupData::SyncLinuxConfFromGeneral() {
  TLinuxConfLink* lc = LinuxConf();
  if (lc == nullptr) {
    SetupLog().AddError("Setup", "No Linux configuration: the network settings were not copied into it");
    return;
  }
  // An empty address, like an invalid one, skips only this step. The aliases, the NTP settings and
  // the network files below are still handled.
  if (!General->InterfaceIp.empty()) {
    const std::string address = WithoutBlanks(General->InterfaceIp);
    const std::string gateway = WithoutBlanks(General->GatewayIp);
    const int bits = General->NetMaskBitCount;
    // These texts go into the device's network scripts line by line: a
    // text that is no address (a typo, a foreign file's ";" or line break)
    // must not reach them.
    if (!IsValidIPv4(address) || bits > 32 || (!gateway.empty() && !IsValidIPv4(gateway))) {
      DoFileMessage(kFileMessageError,
                    "The device address \"" + address + "/" + std::to_string(bits) + "\" or the gateway \"" +
                        gateway + "\" is not valid; the device's network settings were left unchanged.",
                    "Network settings");
    } else {
      lc->SetEth0Address(address);
      lc->SetDefaultGateway(gateway);
      lc->SetEth0PrefixLength(bits);
      // Built from the checked text without blanks; using General->InterfaceIp here would bypass
      // the check above.
      lc->ParseEth0AddressCommand("ip address add dev eth0 local " + address + "/" + std::to_string(bits));
    }
  }
  if (General->SetupVer <= 3) {
    // Ports with the same address and prefix length share one alias, numbered after the first such
    // port. If ports 1 and 3 agree and port 2 differs, they get eth0:1, eth0:1 and eth0:2, so the
    // number is a port position and not a running count.
    std::vector<std::pair<std::string, std::string>> aliases;  // "address/bits" -> alias
    for (int i = 0; i < PortCount(); ++i) {
      Port& port = *GetPort(i);
      // The port's gateway field supplies the alias address here. A port without one keeps its
      // interface name.
      if (port.TcpIp.GetGateway() == 0) continue;
      const std::string address = port.TcpIp.GetGatewayText();
      const int bits = port.TcpIp.GetNetmaskBits();
      const std::string key = address + "/" + std::to_string(bits);
      auto it = std::find_if(aliases.begin(), aliases.end(), [&](const auto& a) { return a.first == key; });
      if (it == aliases.end()) {
        // insert may move the elements, so the iterator is taken from its result; an older one
        // could dangle when the alias name is read below.
        it = aliases.insert(aliases.end(), {key, "eth0:" + std::to_string(i + 1)});
        lc->SetEth0Alias(i + 1, address, bits);
      }
      port.InterfaceName = it->second;
    }
  }
  lc->ReadNtp();
  if (ProductSettings().ModelHasFeature(kFeatureVersionDependent) && General->EnableGPS == 1) {
    // The servers are cleared first, so that the NTP files are generated from the changed
    // settings.
    lc->ClearNtpSyncServers();
    lc->GenerateNtpFiles();
  }
  // Comes after the address and alias steps, so that the generated files can take in what those
  // have set.
  lc->GenerateNetworkFiles();
  // Directly: the version follows the product here, it is no user's change.
  if (ProductSettings().HasFeature(kFeatureLinuxConfig)) General->SetupVer = 4;
}

void TGWSetupData::LoadGeneralFromLinuxConf() {
  TLinuxConfLink* lc = LinuxConf();
  if (lc == nullptr) {
    SetupLog().AddError("Setup", "No Linux configuration: the network settings were not read from it");
    return;
  }
  General->InterfaceIp = lc->GetEth0Address();
  General->SetGatewayIp(lc->GetDefaultGateway());
  // The field is one byte, and without the limit a prefix length of 256 would wrap to 0. Values
  // from 33 to 255 still get through and are refused later by SyncLinuxConfFromGeneral.
  General->NetMaskBitCount = static_cast<uint8_t>(std::clamp(lc->GetEth0PrefixLength(), 0, 255));
}

// ---------------------------------------------------------------------------
// Formulas

bool TGWSetupData::CompileFormula(std::string_view text, std::span<TCompiledEntry> code, int max_entries,
                                  std::string& msg, int& len, int& err_pos) const {
  FormulaCompileOptions options;
  options.RemoveBlanks = ProductSettings().HasFeature(kFeatureDeviceXml);
  // Lets the compiler ask whether an address exists in this configuration, including the built-in
  // objects and not just the listed devices.
  options.ObjAddrUpUsed = [this](int32_t addr) { return ObjAddrUpUsed(addr); };
  return CompileFormulaCode(text, options, code, max_entries, msg, len, err_pos);
}

bool TGWSetupData::CompileFormulaText(std::string_view text, std::span<TCompiledEntry> code, int max_entries,
                                      std::string& msg, int& len) const {
  int err_pos = 0;
  return CompileFormula(text, code, max_entries, msg, len, err_pos);
}

// Stores the outcome in the formula in either case. After a failure both FormulaValid and
// CompiledLength are 0, so the entries in CompiledCode count only when the flag is set, and then
// only up to the length.
bool TGWSetupData::CompileFormulaTextInto(std::string_view text, ObjektFrm& formula, std::string& msg) const {
  bool ok = false;
  int len = 0;
  // The number is cut to one byte further down, where 257 would turn into 1.
  if (formula.Number < 0 || formula.Number > 255) {
    // Byte 0 of an entry names the formula; a larger number would name
    // another formula on the device.
    msg = "Convert Error: Formula " + std::to_string(formula.Number) +
          " cannot be stored: the device image names formulas 0 to 255 only.";
  } else {
    ok = CompileFormulaText(text, formula.CompiledCode, FormulaMaxEntries, msg, len);
  }
  formula.FormulaValid = ok ? 1 : 0;
  formula.CompiledLength = ok ? static_cast<uint16_t>(len) : 0;
  // The compiler isn't told the formula's number, so it is written into the finished entries here.
  // A formula that is renumbered later has to be compiled again.
  for (int i = 0; ok && i < len; ++i)
    formula.CompiledCode[static_cast<size_t>(i)].FormulaNr = static_cast<uint8_t>(formula.Number);
  return ok;
}

bool TGWSetupData::CompileFormulaObject(ObjektFrm& formula, std::string& msg) const {
  return CompileFormulaTextInto(formula.Formula, formula, msg);
}

// Not a mere query: it compiles the text again and overwrites the formula's stored code, length
// and valid flag. The const applies to the setup, not to the formula.
bool TGWSetupData::FormulaIsValid(ObjektFrm& formula) const {
  std::string msg;
  return CompileFormulaObject(formula, msg);
}

bool TGWSetupData::ClearFormulaCode(ObjektFrm& formula, std::string& msg) const {
  // Compiles the constant 0 in place of the formula's own text, which stays unchanged. On success
  // the formula therefore counts as valid and has code; compiling the object again brings its real
  // code back.
  return CompileFormulaTextInto("0", formula, msg);
}

bool TGWSetupData::CheckFormula(ObjektFrm& formula) {
  std::string msg;
  const bool ok = CompileFormulaObject(formula, msg);
  // The handler hears about success and failure alike, while the result and the stored code are
  // the same without one.
  if (OnFormulaCheck) {
    if (ok)
      OnFormulaCheck(&formula, "OK", "Formula OK");
    else
      OnFormulaCheck(&formula, "Error", msg);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// The parts' base classes

bool TCSVFileFormat::LoadFromLines(const std::vector<std::string>&) {
  // The reset comes before the failure is reported, so no earlier configuration survives a failed
  // load. The null test covers a format that was never bound to a setup.
  if (SetupData != nullptr) SetupData->ResetConfiguration();
  SetupLog().AddError("Setup", "This program has no setup CSV reader: the configuration stays empty");
  return false;
}

TBINFileFormat::TBINFileFormat() : WorkFileName(WorkFolder + WorkFileBaseName) { Extension = "bin"; }

int TBINFileFormat::Ask(std::string_view text, std::string_view caption) {
  int answer = 0;
  // The answer comes before the caption here, unlike in OnFileMessage. Without a handler it stays
  // 0.
  if (OnAsk) OnAsk(*this, text, answer, caption);
  return answer;
}

namespace {
// Returns false so that each method below can log and fail in one expression.
bool NoBinaryImage() {
  SetupLog().AddError("Setup", "This program has no binary setup image format");
  return false;
}
}  // namespace

bool TBINFileFormat::LoadFromImage(std::span<const uint16_t>) { return NoBinaryImage(); }
bool TBINFileFormat::BuildImage(std::vector<uint16_t>&, bool, int) { return NoBinaryImage(); }
bool TBINFileFormat::LoadSetupXmlOnly(std::span<const uint16_t>) { return NoBinaryImage(); }
bool TBINFileFormat::LoadFromFile(const std::string&) { return NoBinaryImage(); }
bool TBINFileFormat::SaveToFile(const std::string&, int, bool) { return NoBinaryImage(); }
bool TBINFileFormat::SaveWorkFile() { return NoBinaryImage(); }
bool TBINFileFormat::LoadSetupXmlFromFile(const std::string&) { return NoBinaryImage(); }

TTarXzFileFormat::TTarXzFileFormat() : WorkFileName(WorkFolder + WorkFileBaseName) { Extension = "tar.xz"; }

namespace {
int NoArchive() {
  SetupLog().AddError("Setup", "This program has no setup archive format");
  // Any value but 0 means failure to the methods below: those returning int pass it on, and those
  // returning bool compare it with 0.
  return -1;
}
}  // namespace

int TTarXzFileFormat::SaveToFile(const std::string&) { return NoArchive(); }
int TTarXzFileFormat::LoadFromFile(const std::string&) { return NoArchive(); }
void TTarXzFileFormat::DetectProduct(const std::string&) { NoArchive(); }
int TTarXzFileFormat::SaveWorkFile() { return NoArchive(); }
bool TTarXzFileFormat::SaveToTree() { return NoArchive() == 0; }
bool TTarXzFileFormat::LoadFromTree() { return NoArchive() == 0; }

bool TTarXzFileFormat::SetContentKind(int kind) {
  // An unknown kind is refused and the current one stays in force.
  if (kind != 1 && kind != 2) return false;
  ContentKind = kind;
  return true;
}

void TKovrimXMLConf_v1::BuildFromSetup() {
  // There is no return value, so the log entry is the only sign that nothing was built;
  // PrepareObjectAddresses carries on regardless.
  SetupLog().AddError("Setup", "This program builds no device XML");
}

bool TKovrimXMLConf_v1::LoadXmlText(std::string_view, std::string* error) {
  // The error text is optional; callers may pass null and rely on the result and the log.
  if (error != nullptr) *error = "This program reads no device XML";
  SetupLog().AddError("Setup", "This program reads no device XML");
  return false;
}

bool TKovrimXMLConf_v1::LoadXmlLines(const std::vector<std::string>& lines, std::string* error) {
  // Set before the load, so that a failed attempt doesn't leave the code of an earlier document
  // behind. The product is read from the XML only after success.
  ProductSettings.SetCode("");
  if (!LoadXmlFromLines(lines, error)) return false;
  ReadProductFromXml();
  return true;
}

bool TKovrimXMLConf_v1::LoadXmlFromLines(const std::vector<std::string>& lines, std::string* error) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    // The last line gets a line feed too, and an empty list gives an empty text. Both line-based
    // loaders end in LoadXmlText.
    text += '\n';
  }
  return LoadXmlText(text, error);
}

bool TKovrimXMLConf_v1::BuildSetupFromXml() {
  SetupLog().AddError("Setup", "This program reads no device XML");
  return false;
}

namespace {
TSetupDataParts& InstalledParts() {
  // A static inside a function is created at the first call, so parts can be installed during the
  // start-up of other global objects, whatever their order.
  static TSetupDataParts parts;
  return parts;
}
}  // namespace

// Replaces the whole set, so factories left empty in the new one don't keep their earlier value.
// Setups already built keep the format objects they have.
void InstallSetupDataParts(TSetupDataParts parts) { InstalledParts() = std::move(parts); }
const TSetupDataParts& InstalledSetupDataParts() { return InstalledParts(); }

}  // namespace setup
