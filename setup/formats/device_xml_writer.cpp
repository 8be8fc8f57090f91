/*
 * Turns the gateway's configuration into an XML document held in pugixml, with a header, channels,
 * ports, devices, objects, formulas and network interfaces. BuildFromSetup makes one
 * TDeviceXmlBuild, whose Run numbers the objects, builds lookup indexes and then appends elements
 * in a fixed order to the gateway element that CreateEmptyDocument made. Elements refer to one
 * another by identifier texts such as "DI_2_5_value" or "DI_3_2_5_buf"; the declaring and the
 * referring method each put these texts together themselves, so both have to change together.
 * Values run through filters nested one in another, and the innermost one usually adds to the
 * buffers of readers. Run appends, so a repeated build needs NewDocument first.
 */
#include "setup/formats/device_xml_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/xml_load.h"
#include "setup/formats/formula_tree.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/integer_range.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"

#include "platform/system_info.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

// Puts one zero before a single character and leaves longer texts alone: 7 gives "07", 2024 stays
// "2024".
std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string NonEmpty(const std::string& preferred, const std::string& fallback) {
  return preferred.empty() ? fallback : preferred;
}

}  // namespace

// Names from the application settings win over those of the platform. Now has to be set before the
// body runs, because CreateEmptyDocument writes the header and that asks for the time.
TDeviceXmlConf::TDeviceXmlConf()
    : Version(NonEmpty(AppSettings().ExeVersion, platform::Program_Version())),
      UserName(NonEmpty(AppSettings().UserName, platform::User_Name())),
      ComputerNetName(NonEmpty(AppSettings().ComputerName, platform::Computer_Name())),
      Now([this] {
        // SetupData is looked at on each call, not once at construction, so the clock follows
        // configuration data that is set later; without any, the platform's clock is used.
        return platform::To_Time_T((SetupData != nullptr ? SetupData->StampClock() : platform::Current_Clock()).Now_Local());
      }) {
  CreateEmptyDocument();
}

TDeviceXmlConf::~TDeviceXmlConf() = default;

// Replaces the whole document, so pugixml node handles taken from the old one must not be used
// afterwards.
void TDeviceXmlConf::NewDocument() { CreateEmptyDocument(); }

void TDeviceXmlConf::CreateEmptyDocument() {
  document_ = std::make_unique<pugi::xml_document>();
  // Swapping with an empty temporary gives the memory back at once, where clear() could keep the
  // capacity.
  std::string().swap(text_);
  root_ = NewSetup(*document_);
  root_.SetDevice("Gateway");
  // This first item is the one Run later fetches as Items(0); the header therefore stands before
  // everything a build appends.
  const TXMLDeviceType gateway = root_.Add();
  gateway.SetId("Gateway");
  WriteHeader(gateway);
}

// The order of the add calls is the order of the elements under "Zup".
void TDeviceXmlConf::WriteHeader(TXMLDeviceType gateway) {
  const std::time_t now = Now();
  std::tm local{};
  // localtime_r fills the caller's own struct and so shares no static buffer with other threads.
  localtime_r(&now, &local);
  const std::string product = SetupData != nullptr ? SetupData->ProductSettings().GetCodeText() : std::string();
  pugi::xml_node zup = gateway.Node().append_child("Zup");
  auto add = [&zup](const char* name, const std::string& text) {
    zup.append_child(name).text().set(text.c_str());
  };
  add("Version", Version);
  add("SetupDevice", product);
  // tm_mon counts from 0 and tm_year from 1900, hence the two additions: day 5, month 2 and year
  // 124 give "05.03.2024".
  add("Date", TwoDigits(local.tm_mday) + "." + TwoDigits(local.tm_mon + 1) + "." +
                  std::to_string(local.tm_year + 1900));
  add("Time", TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec));
  add("UserName", UserName);
  add("ComputerNetName", ComputerNetName);
}

namespace {

// The document's text straight into one string (a stream would hold it
// twice at the end).
struct StringWriter : pugi::xml_writer {
  std::string text;
  // pugixml hands its output over in pieces, so each call has to append and not replace.
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

// The compact form, without indentation or line breaks between elements.
std::string TDeviceXmlConf::GetXmlText() const {
  StringWriter out;
  document_->save(out, "", pugi::format_raw, pugi::encoding_utf8);
  // A member of a local object is not moved by a plain return; without std::move the whole text
  // would be copied.
  return std::move(out.text);
}

// The same document for a reader's eye: one element per line, two spaces for each level.
std::string TDeviceXmlConf::GetFormattedXmlText() const {
  StringWriter out;
  document_->save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return std::move(out.text);
}

// ---------------------------------------------------------------------------
// Building the document from the configuration.

namespace {

// Protocol codes as Port::GetProtocol answers them. The code's parity matters too: odd codes are
// written as masters towards devices, while even ones can take copies of the objects.
constexpr uint8_t kTransparent = 18;
constexpr uint8_t kGprsModem = 17;
constexpr uint8_t kNone = 22;
constexpr uint8_t kSms = 26;
constexpr uint8_t kWebServer = 14;
constexpr uint8_t kIecSetup = 20;

const char* const kBaudRates[] = {"300",    "600",    "1200",   "2400",   "4800",
                                  "9600",   "19200",  "38400",  "57600",  "115200",
                                  "230400", "460800", "500000", "576000", "921600"};

// A name table read by code: an empty text outside its entries.
template <size_t N>
std::string NameAt(const char* const (&names)[N], int index) {
  // N comes from the array itself, so a table that gets a new entry accepts the new index without
  // a change here.
  return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "";
}

// Baud codes count from 1: code 1 gives "300", code 6 gives "9600", code 15 gives "921600", and 0
// or 16 an empty text. The 15 has to follow the length of the table.
std::string BaudText(int code) {
  return code >= 1 && code <= 15 ? kBaudRates[code - 1] : "";
}
// These tables are read by the stored code as index, so entry order is part of the format: data
// bits code 0 is "8", code 1 is "7".
const char* const kDataBits[] = {"8", "7"};
const char* const kStopBits[] = {"1", "2"};
const char* const kParities[] = {"none", "odd", "even"};
// Serves both sides: a master device's protocol variant and an upper port's sub-version index the
// same table.
const char* const kIecVariants[] = {"IEC101UB", "IEC101B", "IEC103", "IEC104"};
// Entry 0 only keeps the later codes in place; WriteOutputController writes no count for code 0.
const char* const kExecutionCounts[] = {"-", "1", "5", "Infinity"};
// The measuring range of a built-in analog channel, by its lower sub-type.
const char* const kRanges[] = {"\xC2\xB1 Range", "+ Range", "4..20mA", "0..20mA", "4..20mA"};

// Type text for master devices; WriteSlaveDevice writes its own type texts. A code that is not
// listed gives an empty text.
std::string PortTypeName(int protocol) {
  switch (protocol) {
    case 0: return "IEC ^";
    case 1: return "IEC v";
    case 2:
    case 3: return "ModBus";
    case 7: return "Sarvo v";
    case 8: return "EN 62056-21:2003 ^";
    case 9: return "EN 62056-21:2003 v";
    case 11: return "SPA-Bus v";
    case 13: return "61850 v";
    case 14: return "WebServer";
    case 15: return "DNP 3.0 v";
    case 17: return "GPRS Modem";
    case 18: return "Transp.con.";
    case 20: return "IEC^ setup";
    case 22: return "None";
    case 23: return "Kamstrup MP";
    case 25: return "EventGenerator";
    case 26: return "SMS";
    default: return "";
  }
}

// The result is both the "type" attribute and the first part of most identifiers, so another
// spelling here would also change the references.
std::string ObjTypeName(uint8_t type) {
  switch (type) {
    case ObjTypeDI: return "DI";
    case ObjTypeAI: return "AI";
    case ObjTypeCN: return "CN";
    case ObjTypeDO: return "DO";
    case ObjTypeAO: return "AO";
    default: return "";
  }
}

bool IsOutput(const Objekt& o) { return o.ObjType == ObjTypeDO || o.ObjType == ObjTypeAO; }

const char* Bool(bool value) { return value ? "true" : "false"; }

// Fills up with zeros on the left and cuts nothing: 7 at width 3 gives "007", 1234 at width 3
// stays "1234".
std::string Pad(int64_t value, int width) {
  std::string text = std::to_string(value);
  return text.size() < static_cast<size_t>(width) ? std::string(static_cast<size_t>(width) - text.size(), '0') + text
                                                  : text;
}

// A duration as a time of day: whole days are not shown.
std::string TimeOfDay(int64_t ms) {
  // 90061001 ms leaves 3661001 after the whole day is taken off and reads "01:01:01.001".
  ms %= 86400000;
  // The remainder keeps the sign of the dividend in C++, so a negative duration is moved into the
  // day before: -1000 becomes 86399000, "23:59:59.000".
  if (ms < 0) ms += 86400000;
  return Pad(ms / 3600000, 2) + ":" + Pad(ms / 60000 % 60, 2) + ":" + Pad(ms / 1000 % 60, 2) + "." + Pad(ms % 1000, 3);
}

std::string NetmaskText(int bits) {
  bits = std::clamp(bits, 0, 32);
  // Zero bits need their own case, because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return std::to_string(mask >> 24) + "." + std::to_string(mask >> 16 & 255) + "." + std::to_string(mask >> 8 & 255) +
         "." + std::to_string(mask & 255);
}

std::string Logger(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  std::replace(text.begin(), text.end(), '.', '_');
  return text;
}

// A place in the configuration as device index and object index. The default of -1 stands for "not
// found", and the bool test looks at the device index alone.
struct ObjRef {
  int dev = -1;
  int obj = -1;
  explicit operator bool() const { return dev >= 0; }
};

// The built-in I/O objects written as the objects of a module device:
// the 31 Lyv objects of the Lyv-A, or the QBK-C's I/O module objects.
struct BuiltInModule {
  // Points into the setup data and owns nothing. Run fills this struct by position, so the order
  // of the fields must match its two braced lists.
  const TGWObjektList* objects = nullptr;
  std::string status_value;  // the module status value that outputs assert
  bool lyv_a = false;        // no LED objects and no output controller
  // Inputs on channels 1 up to this number get a Proxy filter; Run sets 16 for the Lyv-A and 32
  // for the I/O module.
  int last_proxy_channel = 32;
};

}  // namespace

// Writes six decimals and then cuts what carries no value: 2.5 goes from "2.500000" to "2.5", 100
// from "100.000000" over "100." to "100". Values that are not finite become "0".
std::string FormatXmlDecimal(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  // The zeros are cut only down to the point, which protects those of the whole part; a point left
  // at the end goes here.
  if (text.back() == '.') text.pop_back();
  // A small negative value such as -0.0000001 rounds to "-0.000000" and would otherwise end as
  // "-0".
  if (text == "-0") text = "0";
  return text;
}

namespace {

// One build: the configuration, the document and the indexes that replace
// the linear searches of a naive writer (the output is the same, since
// each index keeps the first match in search order).
class TDeviceXmlBuild {
 public:
  // Both references must outlive the build. An instance is meant for one Run, since BuildIndexes
  // adds to maps and to upper_ports_ without clearing them first.
  TDeviceXmlBuild(TDeviceXmlConf& conf, TGWSetupBaseData& data) : conf_(conf), d_(data) {}

  bool Run();
  // Set by WriteFormula when a formula cannot be converted; Run answers false exactly when it is
  // not empty after the formulas.
  std::string error;

 private:
  // Text as XML 1.0 allows it: bytes that are no UTF-8 and characters XML
  // forbids (control characters from an old CSV) are dropped and counted.
  std::string Clean(std::string_view text);
  // Text, Attr and Cdata all send their text through Clean, so what a build writes with them is
  // filtered and counted in one place.
  void Text(pugi::xml_node node, std::string_view text) { node.text().set(Clean(text).c_str()); }
  pugi::xml_node Child(pugi::xml_node parent, const char* name, std::string_view text) {
    pugi::xml_node node = parent.append_child(name);
    Text(node, text);
    return node;
  }
  // Integer arguments land here, a literal 0 included. A bool would as well and come out as "1" or
  // "0", which is why callers wrap flags in Bool().
  pugi::xml_node Child(pugi::xml_node parent, const char* name, int64_t value) {
    return Child(parent, name, std::to_string(value));
  }
  // Appends without looking for an attribute of the same name, so a second call with that name
  // would give the element the attribute twice.
  void Attr(pugi::xml_node node, const char* name, std::string_view value) {
    node.append_attribute(name).set_value(Clean(value).c_str());
  }
  void Cdata(pugi::xml_node node, std::string_view text) {
    // pugixml splits a "]]>" inside the section into two sections.
    if (!text.empty()) node.append_child(pugi::node_cdata).set_value(Clean(text).c_str());
  }
  // Answers the new filter so that the next one can be put inside it. Nesting is what makes a
  // chain, and filters beside each other are branches.
  pugi::xml_node Filter(pugi::xml_node parent, const char* kind) {
    pugi::xml_node f = parent.append_child("Filter");
    Attr(f, "class", kind);
    return f;
  }
  // An input's value slot: the value and its two quality bits.
  void ValueSlot(pugi::xml_node node, const std::string& id) {
    // The identifier given here is what copies, operands and Assert filters name in their
    // references.
    pugi::xml_node mx = node.append_child("MxValue");
    Attr(mx, "id", id);
    Child(mx, "Value", 0);
    pugi::xml_node mask = mx.append_child("Bitmask");
    Child(mask, "Bit", "Invalid");
    Child(mask, "Bit", "NotTopical");
  }
  // One AddToBuffer filter with a Target for each buffer name; callers with a list that may be
  // empty test that first.
  pugi::xml_node Targets(pugi::xml_node parent, const std::vector<std::string>& refs) {
    pugi::xml_node f = Filter(parent, "AddToBuffer");
    for (const std::string& ref : refs) Attr(f.append_child("Target"), "ref", ref);
    return f;
  }

  // The reference must be a found one; Tn reads through the result without a check.
  Objekt* Obj(ObjRef r) const { return d_.GetObject(r.dev, r.obj); }
  std::string Tn(ObjRef r) const { return ObjTypeName(Obj(r)->ObjType); }
  // Device 2, object 5 of type DI gives "DI_2_5". The endings "_value", "_buf" and "_filter" are
  // added by the callers.
  std::string ObjId(int dev, int obj) const {
    return ObjTypeName(d_.GetObject(dev, obj)->ObjType) + "_" + std::to_string(dev) + "_" + std::to_string(obj);
  }
  // The number is the index from 0, so the first DI formula is "DI_f0", while the error text of
  // WriteFormula counts from 1.
  std::string FormulaId(int f) const { return ObjTypeName(d_.GetFormula(f)->ObjType) + "_f" + std::to_string(f); }
  bool IsInternal(int dev) const { return d_.GetDevice(dev)->PortNr == InternalPortNr; }
  int PortProtocol(int dev) const;
  bool UpperPortTakes(int q) const;

  void AssignObjectNumbers();
  void BuildIndexes();
  int ChannelOfPort(int p) const;

  void WriteChannel(int l);
  void WritePort(pugi::xml_node node, int q, int l);
  std::string InterfaceAlias(const Port& port);
  void WriteMasterDevice(pugi::xml_node node, int dev, int j);
  void WriteTimeSync(pugi::xml_node protocol, const Device& device);
  void WriteTranslation(pugi::xml_node protocol, int port);
  void WriteSlaveDevice(pugi::xml_node node, int q, int l, int j);
  void WriteSlaveObjects(pugi::xml_node objects, int q);
  void WriteInputObject(pugi::xml_node objects, int dev, int j);
  void WriteOutputObject(pugi::xml_node objects, int dev, int j);
  void WriteInputChain(pugi::xml_node parent, int dev, int m, bool first_filter_id);
  // The filters every input and formula value passes, from Normalization
  // to Deadband; `next` appends the next Filter of the chain.
  template <class Next>
  void WriteValueFilters(Next& next, const Objekt& o, const std::string& id, bool inverted_status);
  void WriteFormula(pugi::xml_node objects, int f);
  void WriteOutputBranch(pugi::xml_node proxy, int f);
  bool WriteExpression(pugi::xml_node formula, int f, const TFormulaType& node, const std::string& buffer, int& k);
  void WriteOperand(pugi::xml_node operand, int f, const TFormulaType& node);
  void WriteInterfaces();
  pugi::xml_node GatewayObjects();

  // The built-in modules: the Lyv-A's GwModule channel, the QBK-C's I/O
  // channel, their objects, their slave copies and their status objects.
  void BuildLyvObjectList();
  void WriteLyvAChannel();
  // A module's channel (with the port `port` fills, when given) holding
  // one device and its protocol; answers the device.
  pugi::xml_node WriteModuleDevice(const char* channel_id, const char* channel_name, const char* device_id,
                                   const char* device_logger, const char* protocol_id,
                                   std::function<void(pugi::xml_node)> port);
  void WriteQBKIoChannel();
  void WriteBuiltInObject(pugi::xml_node objects, const Objekt& o, const BuiltInModule& module);
  void WriteBuiltInCopies(pugi::xml_node objects, int q, const BuiltInModule& module);
  void WriteModuleStatus(const char* id, const char* comment, const std::string& value_id, const char* value);
  // The sub-type and input filters of a Lyv object's element.
  void WriteLyvInputExtras(pugi::xml_node node, const Objekt& o);
  void WriteLyvOutputExtras(pugi::xml_node node, const Objekt& o);
  void WriteRange(pugi::xml_node node, const Objekt& o) { Child(node, "Range", NameAt(kRanges, o.SubTypeDown)); }
  // The head of a copy towards an upper port (`id` its identifier):
  // address and buffer; answers the element to fill on.
  pugi::xml_node WriteCopyHead(pugi::xml_node objects, const Objekt& o, const std::string& id, int32_t address);
  // An input's copy reading the value slot `source_value`.
  void WriteInputCopy(pugi::xml_node objects, const Objekt& o, const std::string& id, const std::string& source_value);
  // The chain of an output copy that goes to a device: the asserted status
  // values, the formula lock, the inversion, the value and the buffer.
  void WriteOutputCopyChain(pugi::xml_node at, const Objekt& o, const std::vector<std::string>& asserted,
                            const std::string& value_id, const std::string& buffer_id);
  pugi::xml_node FormulaLock(pugi::xml_node parent, int32_t up);
  // Adds the controller of one output of formula f under `proxy`; answers
  // the node below which the output's own filters go.
  pugi::xml_node WriteOutputController(pugi::xml_node proxy, int f, const std::string& response);
  // The buffer in which a controller gets its answers. Suffix 1 belongs to the driven output and 2
  // to the LED: formula 3 of type AI gives "AI_f3_AO_response1".
  std::string ResponseId(int f, int suffix) const {
    return FormulaId(f) + (d_.GetFormula(f)->ObjType == ObjTypeAI ? "_AO_response" : "_DO_response") +
           std::to_string(suffix);
  }
  // The formula's LED number on the Lyv-XA (1..32), else 0.
  int LedOutput(const ObjektFrm& formula) const {
    return model_ == ModelLyvXA && formula.LedNr >= 1 && formula.LedNr <= 32 ? formula.LedNr : 0;
  }
  // Built-in objects are named by their lower address, not by their place in the list: a DI at 7
  // is "DI_r7".
  static std::string BuiltInId(const Objekt& o) { return ObjTypeName(o.ObjType) + "_r" + std::to_string(o.ObjAddrDown); }
  bool IsQbk() const { return model_ == ModelQBKC || model_ == ModelQBK0; }
  bool HasIoChannel() const { return IsQbk() && io_kind_ == 4; }
  // The I/O module status object and slave copies exist only while the
  // module sends something.
  bool IoModuleSends() const { return io_kind_ == 4 && d_.IoModule->OwnDevice->CountAddressedObjects() > 0; }

  // The object or formula with this upper address, first in search order:
  // device objects device by device from index 0, then formulas.
  ObjRef FindObjectByUpAddress(int32_t up) const {
    // Address 0 is never put into the index, so asking for it gives an empty reference.
    const auto it = up_first_.find(up);
    return it == up_first_.end() ? ObjRef{} : it->second;
  }
  int FindFormulaByUpAddress(int32_t up) const {
    const auto it = up_formula_.find(up);
    return it == up_formula_.end() ? -1 : it->second;
  }
  // Buffer and value identifiers of what formula f refers to as @up.
  bool ResolveReference(int f, int32_t up, std::string& value, std::string& buffer, std::string& type) const;

  TDeviceXmlConf& conf_;
  TGWSetupBaseData& d_;
  // Handles into conf_'s document, valid only while that document is not replaced. objects_ stays
  // empty until GatewayObjects first needs it.
  pugi::xml_node gateway_;
  pugi::xml_node objects_;
  uint8_t model_ = 0;
  uint8_t io_kind_ = 0;
  BuiltInModule lyv_module_;
  BuiltInModule io_module_;
  // Built-in objects by upper address, first in list order.
  std::unordered_map<int32_t, const Objekt*> lyv_up_;
  // Filled only when io_kind_ is 4, so a lookup in any other case finds nothing.
  std::unordered_map<int32_t, const Objekt*> io_up_;
  std::unordered_map<int, int> led_formula_;  // LED number → first formula driving it
  // Indexed by channel, which is the index of the port that leads it. A port that joins another's
  // channel leaves its own entry empty, and Run writes no channel for it.
  std::vector<std::vector<int>> channel_ports_;
  // Indexed like channel_ports_, except that the extra last entry holds the devices without a
  // port, those with InternalPortNr.
  std::vector<std::vector<int>> channel_devices_;
  std::unordered_map<int32_t, ObjRef> up_first_;
  std::unordered_map<int32_t, int> up_formula_;
  // The lower addresses used within each device; WriteInputObject asks here whether an internal
  // object is answered by another one.
  std::vector<std::unordered_set<int32_t>> down_in_device_;
  std::unordered_map<int32_t, std::vector<int>> formulas_referring_;  // upper address → formulas
  // Upper address of an output to the first formula whose DenyDO names it; FormulaLock reads it.
  std::unordered_map<int32_t, int> deny_do_;
  // Per device: the member lists of objects that share one element, and
  // each object's list (-1 for none), in device order.
  std::vector<std::vector<std::vector<int>>> groups_;
  std::vector<std::vector<int>> group_of_;
  // For each port index, the indexes of the ports it translates to. A pair is entered under both
  // of its ports.
  std::vector<std::vector<int>> translation_partner_;
  std::vector<int> upper_ports_;  // ports that take copies, in port order
  size_t dropped_characters_ = 0;
};

}  // namespace

std::string TDeviceXmlBuild::Clean(std::string_view text) {
  // Nearly every text is plain printable ASCII: no check needed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(text);
  // Drops one byte at each fault and searches again. The text gets shorter each time, so the loop
  // ends: "ab", a control character and "c" leave "abc" and add one to the count.
  std::string out(text);
  while (auto fault = platform::Find_Xml_Text_Fault(out)) {
    out.erase(fault->offset, 1);
    ++dropped_characters_;
  }
  return out;
}

// Answers -1 for an internal device and for a port number beyond the ports. That equals no
// protocol code, so the callers' comparisons all fail and their general branch applies.
int TDeviceXmlBuild::PortProtocol(int dev) const {
  const Device* device = d_.GetDevice(dev);
  if (device->PortNr == InternalPortNr || device->PortNr >= d_.PortCount()) return -1;
  return d_.GetPort(device->PortNr)->GetProtocol();
}

// Upper ports that receive copies: even protocol codes but the setup
// channel and "None".
bool TDeviceXmlBuild::UpperPortTakes(int q) const {
  // Codes 0, 2, 8, 14, 18 and 26 pass, 20 and 22 do not. WriteChannel and WriteSlaveDevice must
  // stay in step with this rule, since input chains name copy buffers for each port that passes.
  const int protocol = d_.GetPort(q)->GetProtocol();
  return protocol % 2 == 0 && protocol != kIecSetup && protocol != kNone;
}

// Gives each object its number in one running sequence: device objects, built-in objects, then
// formulas. It has to run after the built-in modules were put into the lists and before the first
// "oldId" is written.
void TDeviceXmlBuild::AssignObjectNumbers() {
  int32_t number = 0;
  for (int dev = 0; dev < d_.DeviceCount(); ++dev)
    for (int obj = 0; obj < d_.GetDevice(dev)->ObjectCount(); ++obj) d_.GetObject(dev, obj)->OldId = number++;
  if (IsQbk()) {
    // Eleven numbers are held for the I/O module whether it is used or not.
    if (io_kind_ == 4)
      for (int i = 0; i < 11; ++i)
        if (Objekt* o = d_.IoModuleObjects.Get(i)) o->OldId = number + i;
    number += 11;
  }
  if (model_ == ModelLyvA) {
    // At most four special devices of 20 objects count, followed by the 11 objects of device 4.
    // Unlike above, an absent object takes no number.
    const int in_use = std::min<int>(d_.General->ImageCount68, 4);
    for (int d = 0; d < in_use; ++d)
      for (int i = 0; i < 20; ++i)
        if (Objekt* o = d_.GetSpecialObject(d, i)) o->OldId = number++;
    for (int i = 0; i < 11; ++i)
      if (Objekt* o = d_.GetSpecialDevice4Object(i)) o->OldId = number++;
  }
  // Formulas come last, so one more object anywhere before them moves the numbers of all formulas.
  for (int f = 0; f < d_.FormulaCount(); ++f) d_.GetFormula(f)->OldId = number++;
}

// Collects 20 objects of special device 0 and 11 of device 4. The list is cleared first so that a
// repeated build does not hold them twice, and it must be ready before BuildIndexes reads it.
void TDeviceXmlBuild::BuildLyvObjectList() {
  d_.LyvObjects.Clear();
  for (int i = 0; i < 20; ++i) d_.LyvObjects.AddKept(d_.GetSpecialObject(0, i));
  for (int i = 0; i < 11; ++i) d_.LyvObjects.AddKept(d_.GetSpecialDevice4Object(i));
}

// Goes through the configuration once in search order. emplace leaves an existing entry alone, so
// with duplicate addresses the first object or formula stays the one that is found.
void TDeviceXmlBuild::BuildIndexes() {
  const int devices = d_.DeviceCount();
  down_in_device_.assign(static_cast<size_t>(devices), {});
  groups_.assign(static_cast<size_t>(devices), {});
  group_of_.assign(static_cast<size_t>(devices), {});
  for (int dev = 0; dev < devices; ++dev) {
    const Device* device = d_.GetDevice(dev);
    const int protocol = PortProtocol(dev);
    std::unordered_map<std::string, int> group_by_key;
    auto& groups = groups_[static_cast<size_t>(dev)];
    auto& group_of = group_of_[static_cast<size_t>(dev)];
    group_of.assign(static_cast<size_t>(device->ObjectCount()), -1);
    for (int obj = 0; obj < device->ObjectCount(); ++obj) {
      const Objekt* o = d_.GetObject(dev, obj);
      const int32_t up = o->GetObjAddrUp();
      // Address 0 means that the object has no upper address, and many objects may share it, so it
      // must not become a key.
      if (up != 0) up_first_.emplace(up, ObjRef{dev, obj});
      // Stands before the skip below, so lower addresses of object 0 and of objects without an
      // upper address count as well.
      down_in_device_[static_cast<size_t>(dev)].insert(o->ObjAddrDown);
      // Object 0 is the device's status and is written by itself; objects without an upper address
      // are not written. Neither may join a group.
      if (obj == 0 || up == 0) continue;
      // The key of the members that share one element.
      std::string key = std::to_string(o->ObjType) + "|";
      // What counts as "the same element" depends on the protocol: the name for 13, address with
      // sub-type and channel for 11, the lower address for the rest. The type leads the key so
      // that a DI and an AI at one address stay apart, and the bars keep 1|23 from equalling 12|3.
      if (protocol == 13) {
        key += o->UniqueName;
      } else if (protocol == 11) {
        key += std::to_string(o->ObjAddrDown) + "|" + std::to_string(o->SubTypeDown) + "|" +
               std::to_string(o->ChannelNr);
        // For digital inputs of protocol 11 the index and the event codes are part of the written
        // address, so objects that differ in them need elements of their own.
        if (o->ObjType == ObjTypeDI)
          key += "|" + std::to_string(o->Index) + "|" + std::to_string(o->CritMin) + "|" + std::to_string(o->CritMax);
      } else {
        key += std::to_string(o->ObjAddrDown);
      }
      // The group number offered is the current count. If the key is new, the list must grow by
      // one at once to make that number valid; otherwise the earlier group's number is used.
      const auto [it, added] = group_by_key.emplace(key, static_cast<int>(groups.size()));
      if (added) groups.emplace_back();
      // Objects arrive in rising order, so the first member is the lowest index. WriteInputObject
      // relies on that, as it writes the element when it meets the first member.
      groups[static_cast<size_t>(it->second)].push_back(obj);
      group_of[static_cast<size_t>(obj)] = it->second;
    }
  }
  for (int f = 0; f < d_.FormulaCount(); ++f) {
    ObjektFrm* formula = d_.GetFormulaFrm(f);
    const int32_t up = formula->GetObjAddrUp();
    if (up != 0) {
      up_formula_.emplace(up, f);
    }
    if (formula->DenyDO != 0) deny_do_.emplace(formula->DenyDO, f);
    if (formula->LedNr != 0) led_formula_.emplace(formula->LedNr, f);
    std::vector<int32_t> refs;
    formula->GetReferencedObjects(refs);
    // Keeps the reading formulas in formula order; the input chains turn this list into buffer
    // targets.
    for (int32_t r : refs) formulas_referring_[r].push_back(f);
  }
  for (int q = 0; q < d_.PortCount(); ++q)
    if (UpperPortTakes(q)) upper_ports_.push_back(q);
  // The same "first one wins" rule for a built-in object list.
  auto index_by_up = [](const TGWObjektList& list, std::unordered_map<int32_t, const Objekt*>& index) {
    for (int i = 0; i < list.Count(); ++i)
      if (const int32_t up = list.Get(i)->GetObjAddrUp(); up != 0) index.emplace(up, list.Get(i));
  };
  if (model_ == ModelLyvA) index_by_up(d_.LyvObjects, lyv_up_);
  if (io_kind_ == 4) index_by_up(d_.IoModule->OwnDevice->Objects, io_up_);
  translation_partner_.assign(static_cast<size_t>(d_.PortCount()), {});
  const TIntegerRangeList& pairs = d_.General->PortTranslation;
  for (int i = 0; i < pairs.Count(); ++i) {
    const TIntegerRange* pair = pairs.GetRange(i);
    // Only an entry of exactly two ports makes a pair.
    if (pair == nullptr || pair->Count() != 2) continue;
    // Ports are counted from 1 in the configuration and from 0 here: the pair 3 and 5 puts 4 under
    // index 2 and 2 under index 4.
    const int64_t a = pair->ValueAt(0) - 1, b = pair->ValueAt(1) - 1;
    if (a >= 0 && a < d_.PortCount()) translation_partner_[static_cast<size_t>(a)].push_back(static_cast<int>(b));
    if (b >= 0 && b < d_.PortCount()) translation_partner_[static_cast<size_t>(b)].push_back(static_cast<int>(a));
  }
}

// Answers the port whose index names the channel that port p belongs to: for a transparent port
// the first one with the same link address, for a mirrored port the first of its group, otherwise
// p itself.
int TDeviceXmlBuild::ChannelOfPort(int p) const {
  const Port* port = d_.GetPort(p);
  if (port->GetProtocol() == kTransparent) {
    // The loop includes p, which matches itself, so a transparent port is always answered here and
    // never reaches the mirror group.
    for (int i = 0; i <= p; ++i) {
      const Port* other = d_.GetPort(i);
      if (other->GetProtocol() == kTransparent && other->LinkAddr == port->LinkAddr) return i;
    }
  }
  const TIntegerRange* group = d_.MirrorGroup(p);
  if (group != nullptr && group->Count() > 1) {
    // A member beyond the ports names no channel of its own.
    const int64_t first = group->ValueAt(0) - 1;
    if (first >= 0 && first < d_.PortCount()) return static_cast<int>(first);
  }
  return p;
}

// Runs the steps in the order they depend on each other: lists, numbers, indexes, channels,
// formulas, internal objects, interfaces, status objects and module channels. On false, the
// document holds what was written until then and error tells why.
bool TDeviceXmlBuild::Run() {
  model_ = d_.GetModelType();
  io_kind_ = d_.ProductSettings().IoKind;
  // The QBK models write their built-in modem and I/O module as ordinary
  // ports and devices. What this build put into the lists comes out again
  // at its end, so that a build outside a save (the debug view) leaves the
  // configuration's lists as they were.
  struct SpecialsGuard {
    TGWSetupBaseData& d;
    bool gprs = false, io = false;
    // Runs on each way out, the early return included. It removes in the reverse order of adding,
    // and only what an Add call reported as added.
    ~SpecialsGuard() {
      if (io) d.IoModule->Remove();
      if (gprs) d.GprsModem->Remove();
    }
  } specials{d_};
  // The modules have to be in the lists before numbering and indexing, otherwise their objects
  // would have neither a number nor an index entry.
  if (IsQbk()) {
    specials.gprs = d_.AddGprsModem();
    specials.io = d_.AddIoModule();
  }
  if (model_ == ModelLyvA) BuildLyvObjectList();
  lyv_module_ = {&d_.LyvObjects, "DI_A_value", true, 16};
  // The name of the status value depends on the model, and the LED branch of WriteFormula names
  // the Lyv-XA's one as a literal.
  io_module_ = {&d_.IoModuleObjects, model_ == ModelLyvXA ? "DI_XA_value" : "DI_QBKIO_value", false, 32};
  AssignObjectNumbers();
  // Alias numbers come from positions in this list, so it starts empty and the first alias of each
  // build is 1.
  conf_.AliasAddresses.clear();
  BuildIndexes();
  gateway_ = conf_.Document().Items(0).Node();
  Child(gateway_, "Timezone", GlobalTimeZoneList().GetLocaltimeZone());

  const int ports = d_.PortCount();
  // One entry more than there are ports; the last collects the internal devices, which belong to
  // no channel.
  channel_ports_.assign(static_cast<size_t>(ports) + 1, {});
  channel_devices_.assign(static_cast<size_t>(ports) + 1, {});
  for (int p = 0; p < ports; ++p) channel_ports_[static_cast<size_t>(ChannelOfPort(p))].push_back(p);
  int left_out = 0;
  for (int dev = 0; dev < d_.DeviceCount(); ++dev) {
    const int p = d_.GetDevice(dev)->PortNr;
    if (p == InternalPortNr) {
      channel_devices_[static_cast<size_t>(ports)].push_back(dev);
    } else if (p < ports) {
      channel_devices_[static_cast<size_t>(ChannelOfPort(p))].push_back(dev);
    } else {
      ++left_out;
    }
  }
  if (left_out > 0)
    SetupLog().AddWarningFmt("Setup", "Device XML: %d devices on ports that do not exist are left out", left_out);

  // Channels that no port leads are passed over, and so are those whose first port has the
  // protocol "None", together with their devices.
  for (int l = 0; l < ports; ++l)
    if (!channel_ports_[static_cast<size_t>(l)].empty() && d_.GetPort(l)->GetProtocol() != kNone) WriteChannel(l);

  // A failing formula does not end the loop, so if several fail, error names the last of them.
  for (int f = 0; f < d_.FormulaCount(); ++f) WriteFormula(GatewayObjects(), f);
  if (!error.empty()) return false;
  // Internal devices have no status object in the document, so their objects start at 1; they go
  // to the gateway because no channel holds them.
  for (int dev : channel_devices_[static_cast<size_t>(ports)])
    for (int obj = 1; obj < d_.GetDevice(dev)->ObjectCount(); ++obj) WriteInputObject(GatewayObjects(), dev, obj);
  WriteInterfaces();
  // Writes object 0 of each device that a channel could carry. The status stands under the gateway
  // and not in its device, whose protocol refers to it as "DI_<device>_0".
  for (int dev = 0; dev < d_.DeviceCount(); ++dev)
    if (d_.GetDevice(dev)->GetInUse() && !IsInternal(dev) && d_.GetDevice(dev)->ObjectCount() > 0 &&
        d_.GetDevice(dev)->PortNr < ports)
      WriteInputObject(GatewayObjects(), dev, 0);
  if (model_ == ModelLyvA) WriteModuleStatus("DI_A", "Lyv-A", "DI_A_value", nullptr);
  if (IoModuleSends()) WriteModuleStatus("DI_QBKIO", "QBKIO", "DI_QBKIO_value", "2");
  if (model_ == ModelLyvA) WriteLyvAChannel();
  if (HasIoChannel()) WriteQBKIoChannel();
  if (dropped_characters_ > 0)
    SetupLog().AddWarningFmt("Setup", "Device XML: %zu characters that XML does not allow were left out of texts",
                             dropped_characters_);
  return true;
}

// The element is created by the first call, so its place among the gateway's children depends on
// when that happens.
pugi::xml_node TDeviceXmlBuild::GatewayObjects() {
  if (!objects_) objects_ = gateway_.append_child("Objects");
  return objects_;
}

// Index l is both the channel's number and its first port, which supplies comment, logger and time
// zone. A channel with devices writes them as masters; one without writes a slave device for each
// upper port.
void TDeviceXmlBuild::WriteChannel(int l) {
  const Port* first = d_.GetPort(l);
  pugi::xml_node channel = gateway_.append_child("Channel");
  Attr(channel, "id", "chan_" + std::to_string(l));
  Attr(channel, "comment", first->GetComment());
  Attr(channel, "logger", Logger(first->GetComment()));
  std::string zone = first->TimeZone;
  // The cast to unsigned char matters, because tolower is undefined for negative values. Only the
  // comparison uses the lower-case copy; the zone itself is resolved as it was written.
  std::transform(zone.begin(), zone.end(), zone.begin(), [](unsigned char c) { return std::tolower(c); });
  if (zone != "localtime") Child(channel, "Timezone", GlobalTimeZoneList().ResolveZone(first->TimeZone));
  Attr(Child(channel, "InitializationTimeout", d_.General->DevInitTimeout), "unit", "second");
  Child(channel, "PriorityChannel", "false");
  const std::vector<int>& ports = channel_ports_[static_cast<size_t>(l)];
  // An SMS port gets no Port element, though it can still get a slave device below.
  for (int q : ports)
    if (d_.GetPort(q)->GetProtocol() != kSms) WritePort(channel.append_child("Port"), q, l);
  const std::vector<int>& devices = channel_devices_[static_cast<size_t>(l)];
  if (devices.empty()) {
    // j counts all ports of the channel, also those skipped below. With an odd protocol first and
    // an even one second in channel 2, the only device is "dev_2_1".
    for (size_t j = 0; j < ports.size(); ++j) {
      const int protocol = d_.GetPort(ports[j])->GetProtocol();
      if (protocol % 2 == 0 && protocol != kNone)
        WriteSlaveDevice(channel.append_child("Device"), ports[j], l, static_cast<int>(j));
    }
  } else {
    for (size_t j = 0; j < devices.size(); ++j)
      WriteMasterDevice(channel.append_child("Device"), devices[j], static_cast<int>(j));
  }
}

// Answers the ending for "eth0": nothing for the gateway's main address or an open one, otherwise
// ":n". The first port with a new address also writes the interface, so the first such address
// becomes "eth0:1", the next "eth0:2", and a repeat of the first gives ":1" again.
std::string TDeviceXmlBuild::InterfaceAlias(const Port& port) {
  const std::string local = port.TcpIp.GetGatewayText();
  if (local == d_.General->InterfaceIp || local == "0.0.0.0") return "";
  auto& aliases = conf_.AliasAddresses;
  auto it = std::find(aliases.begin(), aliases.end(), local);
  if (it == aliases.end()) {
    aliases.push_back(local);
    // push_back may move the list and make the old iterator invalid, so it is taken anew before
    // its position is used.
    it = aliases.end() - 1;
    pugi::xml_node iface = TXMLDeviceType(gateway_).GetInterfaces().Node().append_child("Interface");
    const std::string name = "eth0:" + std::to_string(aliases.size());
    Attr(iface, "name", name);
    Child(iface, "IpAddress", local);
    // The netmask is that of the first port with this address; later ports with the same address
    // add nothing.
    Child(iface, "Netmask", port.TcpIp.GetNetmaskText());
  }
  return ":" + std::to_string(it - aliases.begin() + 1);
}

void TDeviceXmlBuild::WritePort(pugi::xml_node node, int q, int l) {
  const Port& port = *d_.GetPort(q);
  Attr(node, "name", std::to_string(q + 1));
  Attr(node, "logger", Logger(port.GetComment()));
  // Appended now to hold its place after name and logger, and filled in by the switch once the
  // kind is known.
  pugi::xml_attribute kind = node.append_attribute("class");
  // The QBK's built-in modem and I/O module carry the kind numbers of
  // their built-in ports as names.
  const bool gprs_port = IsQbk() && &port == d_.GprsModem->ActivePort;
  const bool io_port = IsQbk() && &port == d_.IoModule->ActivePort;
  Child(node, "Name", gprs_port ? SpecialKindGprsModem : io_port ? SpecialKindIoModule : q + 1);
  const int protocol = port.GetProtocol();
  // Called only where a network interface is written, since InterfaceAlias may add an interface to
  // the document; a serial port must not cause that. With feature 9 the port names its interface
  // and no alias arises.
  auto iface = [&] {
    return d_.ProductSettings().HasFeature(9) ? port.InterfaceName : "eth0" + InterfaceAlias(port);
  };
  switch (port.CommMode) {
    case 3:
      // In mode 3 the protocol decides the role: odd codes connect as client, even ones wait as
      // server. Modes 4 and 5 fix the role whatever the protocol is.
      if (protocol % 2 == 1) {
        kind.set_value("TcpIpClient");
        Child(node, "IpAddress", port.TcpIp.GetIpText());
      } else {
        kind.set_value("TcpIpServer");
        Child(node, "ClientIpMask", port.TcpIp.GetIpText());
      }
      Child(node, "PortNumber", port.TcpIp.GetTcpPort());
      Child(node, "Interface", iface());
      break;
    case 4:
      kind.set_value("TcpIpClient");
      Child(node, "PortNumber", port.TcpIp.GetTcpPort());
      Child(node, "IpAddress", port.TcpIp.GetIpText());
      Child(node, "Interface", iface());
      break;
    case 5:
      kind.set_value("TcpIpServer");
      Child(node, "PortNumber", port.TcpIp.GetTcpPort());
      Child(node, "ClientIpMask", port.TcpIp.GetIpText());
      Child(node, "Interface", iface());
      break;
    default:
      // Each other mode counts as serial. A code outside the tables leaves its element empty.
      kind.set_value("SerialPort");
      Child(node, "BaudRate", BaudText(port.Baud));
      Child(node, "DataBits", NameAt(kDataBits, port.DataBits));
      Child(node, "StopBits", NameAt(kStopBits, port.StopBits));
      Child(node, "Parity", NameAt(kParities, port.Parity));
      Child(node, "FlowControl", "none");
      Attr(node.append_child("Echo"), "suppress", Bool(port.SuppressEcho == 1));
      break;
  }
  if (protocol == kTransparent) {
    const std::string g = std::to_string(port.LinkAddr);
    const std::vector<int>& group = channel_ports_[static_cast<size_t>(l)];
    auto io = [&](const std::string& in, const std::string& out) {
      pugi::xml_node n = node.append_child("IoBuffer");
      Attr(n, "in", in);
      Attr(n, "out", out);
    };
    // The first port of the group declares both buffers, and the others name them crosswise: for
    // link address 4 the first has in "portBufferIn4" and out "portBufferOut4", the next ones the
    // reverse. A port alone uses one buffer for both directions.
    if (group.front() != q) {
      io("portBufferOut" + g, "portBufferIn" + g);
    } else if (group.size() == 1) {
      Attr(node.append_child("Buffer"), "id", "portBuffer" + g);
      io("portBuffer" + g, "portBuffer" + g);
    } else {
      Attr(node.append_child("Buffer"), "id", "portBufferIn" + g);
      Attr(node.append_child("Buffer"), "id", "portBufferOut" + g);
      io("portBufferIn" + g, "portBufferOut" + g);
    }
  }
  if (protocol == kGprsModem) {
    if (l == 1) Child(node, "UseDtrAsPower", Bool(port.UseDtrAsPower != 0));
    Attr(Child(node, "ConnectionCheckPeriod", port.ConnectionCheckPeriod), "unit", "second");
    if (!IsQbk()) Cdata(node.append_child("ChatFile"), port.GetChatFile());
  }
  // 127 is 0x7F, a mask that keeps the lower seven bits of a byte.
  if (protocol == 8 || protocol == 9) Child(node, "DataMask", 127);
  // Either setting is enough for the element. With an identifier but without its use, the text is
  // still written and "inUse" says false.
  if (port.GprsId != 0 || port.UseDeviceId != 0) {
    pugi::xml_node id = node.append_child("GprsDeviceIdentification");
    Attr(id, "inUse", Bool(port.UseDeviceId != 0));
    Cdata(id, "\r\nCONNECT\r\n" + port.GetGprsIdText() + "\r\n");
  }
}

// Two switches act independently: one takes away the interval, the other the forwarding. Only when
// both are set is the whole synchronisation off and the rest left out.
void TDeviceXmlBuild::WriteTimeSync(pugi::xml_node protocol, const Device& device) {
  pugi::xml_node sync = protocol.append_child("TimeSync");
  if (device.NoMinuteTimeSync == 1 && device.NoTimeSyncForward == 1) {
    Attr(sync, "isEnabled", "false");
    return;
  }
  Attr(sync, "isEnabled", "true");
  // Seconds become milliseconds; widening before the multiplication avoids an overflow of int. 90
  // gives "00:01:30.000".
  if (device.NoMinuteTimeSync == 0) Child(sync, "Interval", TimeOfDay(int64_t{device.TimeSyncInterval} * 1000));
  pugi::xml_node correction = sync.append_child("Correction");
  pugi::xml_node absolute = Child(correction, "Absolute", 0);
  Attr(absolute, "isEnabled", "true");
  Attr(absolute, "unit", "millisecond");
  Attr(correction.append_child("ConnectionSpeed"), "isEnabled", "true");
  if (device.NoTimeSyncForward == 0) Child(sync, "Forwarding", "true");
}

// Writes a target for each partner and points at the first protocol of the partner's number: for
// the pair of ports 3 and 5, port index 2 gets "prot_4_0".
void TDeviceXmlBuild::WriteTranslation(pugi::xml_node protocol, int port) {
  if (port < 0 || port >= d_.PortCount()) return;
  for (int partner : translation_partner_[static_cast<size_t>(port)])
    Attr(protocol.append_child("Translation"), "target", "prot_" + std::to_string(partner) + "_0");
}

// The identifier joins the device's own port index with its position in the channel. The port must
// exist, which holds because Run sorts devices into channels only after checking that.
void TDeviceXmlBuild::WriteMasterDevice(pugi::xml_node node, int dev, int j) {
  const Device& device = *d_.GetDevice(dev);
  const Port& port = *d_.GetPort(device.PortNr);
  const int protocol = port.GetProtocol();
  const std::string number = std::to_string(device.PortNr) + "_" + std::to_string(j);
  Attr(node, "id", "dev_" + number);
  Attr(node, "logger", Logger(device.GetComment()));
  pugi::xml_node prot = node.append_child("Protocol");
  Attr(prot, "id", "prot_" + number);
  Attr(prot, "comment", device.GetComment());
  // The stored flag works the other way round: 0 means that forwarding is on.
  Child(prot, "GeneralInterrogationForwarding", Bool(device.GIForwarding == 0));
  const int variant = device.GetProtocolVariant();
  // The range check keeps the variant within kIecVariants; another variant takes the general
  // branch below.
  if (protocol == 1 && variant >= 0 && variant <= 3) {
    pugi::xml_node address = prot.append_child("Address");
    Child(address, "LinkAddress", device.LinkAddr);
    Child(address, "LinkAddressLength", 1);
    Child(address, "AsduAddress", device.AsduAddr);
    Child(address, "AsduAddressLength", device.AsduAddrLen);
    Child(address, "ObjectAddressLength", device.ObjAddrLen);
    Child(address, "CauseOfTransmissionLength", device.GetCotLength());
    Attr(Child(prot, "CommunicationDelay", port.PollDelay), "unit", "millisecond");
    Attr(Child(prot, "PollingTimeout", port.QueryTimeout), "unit", "millisecond");
    WriteTimeSync(prot, device);
    Child(prot, "TimeoutRemoveCount", port.TOCount);
    Attr(Child(prot, "TimeoutRemoveTime", port.DisableTO), "unit", "second");
    Child(prot, "ReplaceTime", Bool(port.ResetEventHours == 1));
    pugi::xml_node type = Child(prot, "Type", NameAt(kIecVariants, variant));
    Attr(type, "SubVersion", std::to_string(variant));
    Attr(type, "isMaster", "true");
  } else {
    if (protocol == 25) Attr(Child(prot, "CommunicationDelay", port.PollDelay), "unit", "millisecond");
    if (protocol == 3) {
      Child(prot, "Address", device.LinkAddr);
      WriteTimeSync(prot, device);
    }
    if (protocol == 9) {
      Child(prot, "Address", device.LinkAddrText);
      Child(prot, "MCC", device.AsduAddrText);
    }
    pugi::xml_node type = Child(prot, "Type", PortTypeName(protocol));
    Attr(type, "isMaster", "true");
    // Option 0 leaves the attribute out, 1 gives "RTU" and any higher value "TCP".
    if (protocol == 3 && device.SubVer.ModbusOption > 0)
      Attr(type, "subType", device.SubVer.ModbusOption == 1 ? "RTU" : "TCP");
  }
  // Names the status object as a DI by a literal, so this reference fits only while object 0 has
  // that type. The condition matches the one under which Run writes the object.
  if (device.GetInUse() && device.ObjectCount() > 0) Attr(prot.append_child("Status"), "ref", "DI_" + std::to_string(dev) + "_0");
  WriteTranslation(prot, device.PortNr);
  std::vector<std::string> lines;
  {
    std::string_view text = device.BrcbConf;
    size_t start = 0;
    // Runs one step past the end so that the last line is closed too; the end test stands first
    // and keeps text[i] from reading beyond the text. "a\r\nb\n" gives "a", "b" and an empty line.
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == '\n') {
        std::string_view line = text.substr(start, i - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        start = i + 1;
      }
    // The loop makes one empty line out of an empty text, which is taken away here.
    if (text.empty()) lines.clear();
  }
  // Lines are used in pairs, a path and its data set. A single line left at the end, such as the
  // empty one after a final line break, makes no pair.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    pugi::xml_node rc = prot.append_child("ReportControl");
    Attr(rc, "path", lines[i]);
    Attr(rc, "datSetPath", lines[i + 1]);
    // Only the first pair carries the attribute.
    if (i == 0) Attr(rc, "createDataSet", Bool(device.CreateFirstDataset != 0));
  }
  if (protocol == kGprsModem) Child(prot, "Type", "GPRS Modem");
  if (IsQbk() && &port == d_.IoModule->ActivePort) {
    pugi::xml_node p = prot.append_child("p");
    Attr(p, "n", "ioboard");
    Attr(p, "v", "true");
  }
  pugi::xml_node objects = node.append_child("Objects");
  // An unused device keeps its element with an empty object list.
  if (device.GetInUse())
    for (int obj = 1; obj < device.ObjectCount(); ++obj) WriteInputObject(objects, dev, obj);
}

// Writes one object of a device, or hands it on if it is an output. Objects without an upper
// address are left out, except object 0, the status.
void TDeviceXmlBuild::WriteInputObject(pugi::xml_node objects, int dev, int j) {
  const Objekt& o = *d_.GetObject(dev, j);
  if (o.GetObjAddrUp() == 0 && j != 0) return;
  const bool internal = IsInternal(dev);
  if (IsOutput(o)) {
    // Outputs of internal devices get no element; WriteSlaveObjects and WriteOutputBranch lead to
    // the object at their lower address instead.
    if (!internal) WriteOutputObject(objects, dev, j);
    return;
  }
  // Objects of one group share an element. If 4 and 9 belong together, the call for 4 writes
  // "DI_2_4" with the slots of both, and the call for 9 returns without writing.
  std::vector<int> members{j};
  if (const int group = group_of_[static_cast<size_t>(dev)][static_cast<size_t>(j)]; j != 0 && group >= 0) {
    const std::vector<int>& list = groups_[static_cast<size_t>(dev)][static_cast<size_t>(group)];
    if (list.size() >= 2) {
      if (list.front() != j) return;  // written in the first member's element
      members = list;
    }
  }
  const std::string type = ObjTypeName(o.ObjType);
  const bool temperature = IsQbk() && internal && o.ObjType == ObjTypeAI && o.SubTypeDown == 3;
  pugi::xml_node node = objects.append_child(temperature ? "Temperature" : "Object");
  Attr(node, "type", type);
  Attr(node, "id", ObjId(dev, j));
  Attr(node, "oldId", std::to_string(o.OldId));
  Attr(node, "comment", o.GetComment());
  const int protocol = PortProtocol(dev);
  const Device& device = *d_.GetDevice(dev);
  // The first branch that fits decides the form of the address: a name, an address with event
  // attributes, function and information number for variant 2, or the plain lower address.
  if (protocol == 13) {
    Child(node, "Address", o.UniqueName);
  } else if (protocol == 11) {
    pugi::xml_node address = Child(node, "Address", o.ObjAddrDown);
    Attr(address, "index", std::to_string(o.Index));
    Attr(address, "onEvent", std::to_string(o.CritMin));
    Attr(address, "offEvent", std::to_string(o.CritMax));
    Attr(address, "channelNumber", std::to_string(o.ChannelNr));
    // The cast is needed because the getter is not a const method while the object is held as
    // const.
    Attr(address, "dataType", const_cast<Objekt&>(o).GetSpaCategoryText());
  } else if (protocol == 1 && device.GetProtocolVariant() == 2) {
    pugi::xml_node address = node.append_child("Address");
    Attr(address, "fnCode", std::to_string(o.FnCode));
    Attr(address, "infoNr", std::to_string(o.ICode));
  } else if (internal && o.ObjType == ObjTypeAI && o.SubTypeDown == 3) {
    Child(node, "Address", o.UniqueName);
  } else {
    Child(node, "Address", o.ObjAddrDown);
  }
  // An inverted status has two slots: "_value" takes the state as it arrives and "_ivalue" the one
  // after the inversion.
  const bool inverted_status = j == 0 && o.ObjType == ObjTypeDI && o.Invert == 1;
  if (inverted_status) ValueSlot(node, ObjId(dev, j) + "_ivalue");
  for (int m : members) ValueSlot(node, ObjId(dev, m) + "_value");
  WriteLyvInputExtras(node, o);

  pugi::xml_node parent = node;
  // Other elements enter an internal object's chain by the name "..._filter". That name must go to
  // exactly one filter, the outermost, so the flag is cleared by whichever step uses it.
  bool first_filter_id = internal && j > 0;
  if (internal) {
    // True when the object's lower address is the upper address of a device object, or when an
    // object of the same device has this upper address as its lower one.
    const bool answered = FindObjectByUpAddress(o.ObjAddrDown) ||
                          down_in_device_[static_cast<size_t>(dev)].count(o.GetObjAddrUp()) > 0;
    if (answered) {
      parent = Filter(parent, "ControlResponse");
      Attr(parent, "id", ObjId(dev, j) + "_filter");
      first_filter_id = false;
    }
  }
  // With several members the chains need a common parent; each becomes a branch of its own under
  // the Proxy.
  if (members.size() > 1) {
    parent = Filter(parent, "Proxy");
    if (first_filter_id) Attr(parent, "id", ObjId(dev, j) + "_filter");
    first_filter_id = false;
  }
  for (int m : members) WriteInputChain(parent, dev, m, first_filter_id && m == members.front());
}

// Each call of next goes one level deeper, so the order here is the order in which a value is
// treated. The value slot is updated after scaling and inversion but before Change and Deadband,
// and so holds values that those later filters may hold back.
template <class Next>
void TDeviceXmlBuild::WriteValueFilters(Next& next, const Objekt& o, const std::string& id, bool inverted_status) {
  if (o.ObjType == ObjTypeAI) {
    // Equal limits give no range to normalise over, so the filter is left out.
    if (o.RawMin != o.RawMax) {
      pugi::xml_node f = next("Normalization");
      // A lower limit other than zero selects "0...1", as with 4 to 20; a lower limit of zero
      // selects "-1...1".
      Child(f, "To", o.RawMin != 0 ? "0...1" : "-1...1");
      Child(f, "Max", FormatXmlDecimal(o.RawMax));
      Child(f, "Min", FormatXmlDecimal(o.RawMin));
    }
    if (o.ScaleMax != 0 || o.ScaleMin != 0) {
      pugi::xml_node f = next("Scale");
      Child(f, "Max", FormatXmlDecimal(o.ScaleMax));
      // The upper limit is always written here, the lower one only if it is not zero: 0 to 100
      // gives just the Max.
      if (o.ScaleMin != 0) Child(f, "Min", FormatXmlDecimal(o.ScaleMin));
    }
  }
  // Has to come before the Inversion, so that "_value" keeps the original state while the later
  // UpdateValue fills "_ivalue".
  if (inverted_status) Attr(next("UpdateValue").append_child("Target"), "ref", id + "_value");
  if (o.ObjType == ObjTypeDI && o.Invert == 1) next("Inversion");
  if (o.ObjType == ObjTypeDI && o.SubTypeDown == 1) next("Fallback");
  Attr(next("UpdateValue").append_child("Target"), "ref", id + (inverted_status ? "_ivalue" : "_value"));
  if (o.ObjType == ObjTypeDI || o.ObjType == ObjTypeAI) next("Change");
  if ((o.ObjType == ObjTypeCN || o.ObjType == ObjTypeAI) && (o.DB1 != 0 || o.DB2 != 0)) {
    pugi::xml_node f = next("Deadband");
    // Counters use a plain absolute threshold. Analog values carry scale, two thresholds and, if
    // set, the critical range, so that the reader of the document gets all it needs in this one
    // filter.
    if (o.ObjType == ObjTypeCN) {
      Child(f, "Type", "Absolute");
      Child(f, "Threshold", FormatXmlDecimal(o.GetDB1()));
    } else {
      Child(f, "Type", "Legacy");
      if (o.ScaleMin != 0 || o.ScaleMax != 0) {
        pugi::xml_node scale = f.append_child("Scale");
        Attr(scale, "min", FormatXmlDecimal(o.ScaleMin));
        Attr(scale, "max", FormatXmlDecimal(o.ScaleMax));
      }
      pugi::xml_node threshold = f.append_child("Threshold");
      Attr(threshold, "db1", FormatXmlDecimal(o.GetDB1()));
      Attr(threshold, "db2", FormatXmlDecimal(o.GetDB2()));
      if (o.CritMin != 0 || o.CritMax != 0) {
        pugi::xml_node critical = f.append_child("Critical");
        Attr(critical, "min", FormatXmlDecimal(o.GetCritMin()));
        Attr(critical, "max", FormatXmlDecimal(o.GetCritMax()));
      }
    }
  }
}

// Writes the filters of one member and ends with the buffers that read it. parent is the object
// element itself, a ControlResponse or a Proxy.
void TDeviceXmlBuild::WriteInputChain(pugi::xml_node parent, int dev, int m, bool first_filter_id) {
  const Objekt& o = *d_.GetObject(dev, m);
  const Device& device = *d_.GetDevice(dev);
  const std::string id = ObjId(dev, m);
  pugi::xml_node at = parent;
  // Moves on to the new filter and gives it the "_filter" name if that is still open, whatever
  // kind of filter happens to be the first.
  auto next = [&](const char* kind) {
    at = Filter(at, kind);
    if (first_filter_id) {
      Attr(at, "id", id + "_filter");
      first_filter_id = false;
    }
    return at;
  };
  // A blocking object is asserted before anything else in the chain. If no device object has the
  // address, the filter is left out.
  if (device.SignalBlockingAddr != 0)
    if (ObjRef blocking = FindObjectByUpAddress(device.SignalBlockingAddr))
      Child(next("Assert"), "Ref", ObjId(blocking.dev, blocking.obj) + "_value");
  const bool inverted_status = m == 0 && o.ObjType == ObjTypeDI && o.Invert == 1;
  WriteValueFilters(next, o, id, inverted_status);
  // These names must equal the buffers that WriteFormula and WriteSlaveObjects declare: DI object
  // 5 of device 2 goes to "DI_f0_2_5_buf" for formula 0 and to "DI_3_2_5_buf" for port 3.
  std::vector<std::string> targets;
  const std::string type = ObjTypeName(o.ObjType);
  if (const auto it = formulas_referring_.find(o.GetObjAddrUp()); it != formulas_referring_.end() && o.GetObjAddrUp() != 0)
    for (int f : it->second)
      if (d_.GetFormula(f)->GetObjAddrUp() != 0)
        targets.push_back(type + "_f" + std::to_string(f) + "_" + std::to_string(dev) + "_" + std::to_string(m) + "_buf");
  for (int q : upper_ports_)
    if (!o.IsPortForbidden(q))
      targets.push_back(type + "_" + std::to_string(q) + "_" + std::to_string(dev) + "_" + std::to_string(m) + "_buf");
  // Without a reader the chain ends at the filters above.
  if (!targets.empty()) {
    next("AddToBuffer");
    for (const std::string& t : targets) Attr(at.append_child("Target"), "ref", t);
  }
}

// The device side of an output: its own buffer and value slot, which the copies for upper ports
// and the formulas' controllers name as targets.
void TDeviceXmlBuild::WriteOutputObject(pugi::xml_node objects, int dev, int j) {
  const Objekt& o = *d_.GetObject(dev, j);
  const std::string id = ObjId(dev, j);
  pugi::xml_node node = objects.append_child("Object");
  Attr(node, "type", ObjTypeName(o.ObjType));
  Attr(node, "id", id);
  Attr(node, "oldId", std::to_string(o.OldId));
  Attr(node, "comment", o.GetComment());
  const int protocol = PortProtocol(dev);
  if (protocol == 13) {
    Child(node, "Address", o.UniqueName);
  } else if (protocol == 1 && d_.GetDevice(dev)->GetProtocolVariant() == 2) {
    pugi::xml_node address = node.append_child("Address");
    Attr(address, "fnCode", std::to_string(o.FnCode));
    Attr(address, "infoNr", std::to_string(o.ICode));
  } else {
    Child(node, "Address", o.ObjAddrDown);
  }
  pugi::xml_node buffer = node.append_child("Buffer");
  Attr(buffer, "id", id + "_buf");
  Child(buffer, "Depth", 5);
  pugi::xml_node mx = node.append_child("MxValue");
  Attr(mx, "id", id + "_value");
  Child(mx, "Value", 0);
  WriteLyvOutputExtras(node, o);
  pugi::xml_node at = node;
  if (o.ObjType == ObjTypeAO && o.RawMin != o.RawMax) {
    at = Filter(at, "Normalization");
    Child(at, "To", o.RawMin != 0 ? "0...1" : "-1...1");
    Child(at, "Max", FormatXmlDecimal(o.RawMax));
    Child(at, "Min", FormatXmlDecimal(o.RawMin));
  }
  if (o.ObjType == ObjTypeDO && o.Invert == 1) at = Filter(at, "Inversion");
  Targets(at, {id + "_buf"});
}

// Port q supplies all settings, while l and j only make up the identifiers, so a port in a shared
// channel is named after the channel and its place there.
void TDeviceXmlBuild::WriteSlaveDevice(pugi::xml_node node, int q, int l, int j) {
  const Port& port = *d_.GetPort(q);
  const int protocol = port.GetProtocol();
  const std::string number = std::to_string(l) + "_" + std::to_string(j);
  Attr(node, "id", "dev_" + number);
  pugi::xml_node prot = node.append_child("Protocol");
  Attr(prot, "id", "prot_" + number);
  if (protocol == kSms) {
    Attr(Child(prot, "Type", "SMS"), "isMaster", "false");
    Child(prot, "Address", port.Sms.PhoneNumber);
    Child(prot, "SmsPerDay", port.Sms.MaxSMSCount);
    Child(prot, "AllowReboot", Bool(port.Sms.AllowReboot != 0));
    Child(prot, "AllowCommands", Bool(port.Sms.AllowCommands != 0));
  } else {
    // Code 2 has a single number as address; the rest write link, ASDU and object address with
    // their lengths.
    if (protocol == 2) {
      Child(prot, "Address", port.LinkAddr);
    } else {
      pugi::xml_node address = prot.append_child("Address");
      Child(address, "LinkAddress", port.LinkAddr);
      Child(address, "LinkAddressLength", port.LinkAddrLen);
      Child(address, "AsduAddress", port.AsduAddr);
      Child(address, "AsduAddressLength", port.AsduAddrLen);
      Child(address, "ObjectAddressLength", port.ObjAddrLen);
      Child(address, "CauseOfTransmissionLength", port.GetCotLength());
    }
    Attr(Child(prot, "CommunicationDelay", port.PollDelay), "unit", "millisecond");
    Attr(Child(prot, "PollingTimeout", port.QueryTimeout), "unit", "millisecond");
    Attr(prot.append_child("TimeSync"), "isEnabled", Bool(port.AllowTimeSync != 0));
    Child(prot, "TimeoutRemoveCount", port.TOCount);
    Attr(Child(prot, "TimeoutRemoveTime", port.DisableTO), "unit", "second");
    Child(prot, "ReplaceTime", Bool(port.ResetEventHours == 1));
    pugi::xml_node type = prot.append_child("Type");
    Attr(type, "isMaster", "false");
    if (protocol == 2) {
      Text(type, "ModBus");
    } else {
      Attr(type, "SubVersion", "0");
      if (protocol == 0) Text(type, NameAt(kIecVariants, port.UpProtocolSubVersion));
    }
  }
  if (protocol == kWebServer) {
    Child(prot, "ForbidOutputs", Bool(port.ForbidOutputs != 0));
    Child(prot, "CustomContent", Bool(port.CustomContent != 0));
    Child(prot, "EnableLogging", Bool(port.EnableLogging != 0));
    Child(prot, "EnableSyslog", Bool(port.EnableSyslog != 0));
    Child(prot, "EnableEvents", Bool(port.EnableEvents != 0));
    Child(prot, "EnableGenInfo", Bool(port.EnableGenInfo != 0));
    Child(prot, "EnableConfig", Bool(port.EnableConfig != 0));
    // A login is written only when both parts are there.
    if (!port.User.empty() && !port.Password.empty()) {
      Cdata(prot.append_child("User"), port.User);
      Cdata(prot.append_child("Password"), port.Password);
    }
    // The attribute can be true only together with SSL itself.
    Attr(Child(prot, "EnableSSL", Bool(port.Ssl != 0)), "GenKeyAndCert", Bool(port.Ssl != 0 && port.GenKeyAndCert != 0));
    if (port.WebSocketPort > 0) {
      pugi::xml_node p = prot.append_child("p");
      Attr(p, "n", "WebSocketPort");
      Attr(p, "v", std::to_string(port.WebSocketPort));
    }
  }
  WriteTranslation(prot, q);
  // The setup channel takes no objects, in line with UpperPortTakes.
  if (protocol != kIecSetup) WriteSlaveObjects(node.append_child("Objects"), q);
}

pugi::xml_node TDeviceXmlBuild::WriteCopyHead(pugi::xml_node objects, const Objekt& o, const std::string& id,
                                             int32_t address) {
  pugi::xml_node node = objects.append_child("Object");
  Attr(node, "type", ObjTypeName(o.ObjType));
  Attr(node, "id", id);
  // A negative number means that none was given, and the attribute is then left out.
  if (o.OldId >= 0) Attr(node, "oldId", std::to_string(o.OldId));
  Attr(node, "comment", o.GetComment());
  Child(node, "Address", address);
  pugi::xml_node buffer = node.append_child("Buffer");
  Attr(buffer, "id", id + "_buf");
  // Digital inputs get room for 20 entries, all other types for 5.
  Child(buffer, "Depth", !IsOutput(o) && o.ObjType == ObjTypeDI ? 20 : 5);
  return node;
}

void TDeviceXmlBuild::WriteInputCopy(pugi::xml_node objects, const Objekt& o, const std::string& id,
                                     const std::string& source_value) {
  pugi::xml_node node = WriteCopyHead(objects, o, id, o.GetObjAddrUp());
  Attr(node.append_child("MxValue"), "ref", source_value);
}

// Puts an Assert on the value of the formula that may deny this output. If there is none it
// answers the parent itself, so the caller can go on with the result either way.
pugi::xml_node TDeviceXmlBuild::FormulaLock(pugi::xml_node parent, int32_t up) {
  const auto it = deny_do_.find(up);
  if (it == deny_do_.end()) return parent;
  pugi::xml_node lock = Filter(parent, "Assert");
  Child(lock, "Ref", FormulaId(it->second) + "_value");
  return lock;
}

// The conditions stand outermost, then the inversion, then the value, and the device's buffer
// comes last. As the inversion precedes both, slot and buffer receive the same value.
void TDeviceXmlBuild::WriteOutputCopyChain(pugi::xml_node at, const Objekt& o, const std::vector<std::string>& asserted,
                                           const std::string& value_id, const std::string& buffer_id) {
  at = Filter(at, "Assert");
  for (const std::string& ref : asserted) Child(at, "Ref", ref);
  at = FormulaLock(at, o.GetObjAddrUp());
  if (o.ObjType == ObjTypeDO && o.Invert == 1) at = Filter(at, "Inversion");
  at = Filter(at, "UpdateValue");
  Attr(at.append_child("Target"), "ref", value_id);
  Targets(at, {buffer_id});
}

// Offers the objects of all used devices, the formulas and the built-in objects to port q, except
// those forbidden for it. The port goes into each identifier, so object 5 of device 2 is
// "DI_3_2_5" here at port 3.
void TDeviceXmlBuild::WriteSlaveObjects(pugi::xml_node objects, int q) {
  const std::string port = std::to_string(q);
  for (int dev = 0; dev < d_.DeviceCount(); ++dev) {
    const Device& device = *d_.GetDevice(dev);
    // Run leaves devices on ports that do not exist out of the document, so copies of their
    // objects would refer to nothing.
    if (!device.GetInUse() || (device.PortNr >= d_.PortCount() && !IsInternal(dev))) continue;
    // Object 0 is copied as the device's status, but internal devices have no such object in the
    // document.
    for (int j = IsInternal(dev) ? 1 : 0; j < device.ObjectCount(); ++j) {
      const Objekt& o = *d_.GetObject(dev, j);
      if (o.IsPortForbidden(q)) continue;
      const std::string type = ObjTypeName(o.ObjType);
      const std::string id = type + "_" + port + "_" + std::to_string(dev) + "_" + std::to_string(j);
      if (!IsOutput(o)) {
        // The status is copied even without an upper address, other inputs only with one.
        if (o.GetObjAddrUp() == 0 && j != 0) continue;
        WriteInputCopy(objects, o, id, ObjId(dev, j) + "_value");
        continue;
      }
      if (o.GetObjAddrUp() == 0) continue;
      pugi::xml_node node = WriteCopyHead(objects, o, id, o.GetObjAddrUp());
      Targets(node.append_child("Response"), {id + "_buf"});
      pugi::xml_node mx = node.append_child("MxValue");
      // An internal output has no element of its own. Its copy looks up the object at its lower
      // address and refers to that one's value and filter chain, naming it as AI for an AO and as
      // DI otherwise.
      if (IsInternal(dev)) {
        const ObjRef source = FindObjectByUpAddress(o.ObjAddrDown);
        const std::string source_type = o.ObjType == ObjTypeAO ? "AI" : "DI";
        if (source) {
          const std::string sid = source_type + "_" + std::to_string(source.dev) + "_" + std::to_string(source.obj);
          Attr(mx, "ref", sid + "_value");
          pugi::xml_node ref = node.append_child("Filter");
          Attr(ref, "ref", sid + "_filter");
          Attr(ref, "class", "Ref");
        } else {
          Attr(mx, "ref", ObjId(dev, j) + "_value");
        }
        FormulaLock(node, o.GetObjAddrUp());
        continue;
      }
      Attr(mx, "ref", ObjId(dev, j) + "_value");
      // The device's status is always a condition; the blocking object joins it when its address
      // is found.
      std::vector<std::string> asserted{ObjId(dev, 0) + "_value"};
      if (device.SignalBlockingAddr != 0)
        if (ObjRef blocking = FindObjectByUpAddress(device.SignalBlockingAddr))
          asserted.push_back(ObjId(blocking.dev, blocking.obj) + "_value");
      WriteOutputCopyChain(node, o, asserted, ObjId(dev, j) + "_value", ObjId(dev, j) + "_buf");
    }
  }
  for (int f = 0; f < d_.FormulaCount(); ++f) {
    const Objekt& formula = *d_.GetFormula(f);
    if (formula.GetObjAddrUp() == 0 || formula.IsPortForbidden(q)) continue;
    WriteInputCopy(objects, formula, ObjTypeName(formula.ObjType) + "_" + port + "_f" + std::to_string(f),
                   FormulaId(f) + "_value");
  }
  if (model_ == ModelLyvA) WriteBuiltInCopies(objects, q, lyv_module_);
  if (IoModuleSends()) WriteBuiltInCopies(objects, q, io_module_);
}

// The same copies for a built-in module, named by port and lower address, such as "DI_3_r7".
// Outputs assert the one status value of the module in place of a device status.
void TDeviceXmlBuild::WriteBuiltInCopies(pugi::xml_node objects, int q, const BuiltInModule& module) {
  for (int i = 0; i < module.objects->Count(); ++i) {
    const Objekt& o = *module.objects->Get(i);
    if (o.IsPortForbidden(q) || o.GetObjAddrUp() == 0) continue;
    const std::string own = BuiltInId(o);
    const std::string id = ObjTypeName(o.ObjType) + "_" + std::to_string(q) + "_r" + std::to_string(o.ObjAddrDown);
    if (!IsOutput(o)) {
      WriteInputCopy(objects, o, id, own + "_value");
      continue;
    }
    pugi::xml_node node = WriteCopyHead(objects, o, id, o.GetObjAddrUp());
    Targets(node.append_child("Response"), {id + "_buf"});
    Attr(node.append_child("MxValue"), "ref", own + "_value");
    WriteOutputCopyChain(node, o, {module.status_value}, own + "_value", own + "_buf");
  }
}

// Looks among device objects, then formulas, then built-in objects, and the first hit wins. The
// buffer name holds the reading formula, because each formula has its own buffer for each source:
// "DI_f0_2_5_buf" for an object, "DI_f0_f4_buf" for formula 4. On false the three results stay
// untouched.
bool TDeviceXmlBuild::ResolveReference(int f, int32_t up, std::string& value, std::string& buffer,
                                       std::string& type) const {
  const std::string prefix = "_f" + std::to_string(f) + "_";
  if (ObjRef r = FindObjectByUpAddress(up)) {
    type = Tn(r);
    value = ObjId(r.dev, r.obj) + "_value";
    buffer = type + prefix + std::to_string(r.dev) + "_" + std::to_string(r.obj) + "_buf";
    return true;
  }
  if (const int g = FindFormulaByUpAddress(up); g >= 0) {
    type = ObjTypeName(d_.GetFormula(g)->ObjType);
    value = FormulaId(g) + "_value";
    buffer = type + prefix + "f" + std::to_string(g) + "_buf";
    return true;
  }
  // Then the built-in objects: the Lyv-A's, else the QBK-C's I/O module.
  const auto& built_in = model_ == ModelLyvA ? lyv_up_ : io_up_;
  const auto it = built_in.find(up);
  if (it == built_in.end()) return false;
  const Objekt& o = *it->second;
  type = ObjTypeName(o.ObjType);
  value = BuiltInId(o) + "_value";
  buffer = type + prefix + "r" + std::to_string(o.ObjAddrDown) + "_buf";
  return true;
}

// Writes buffers, filter chain and expressions in the order in which they are easiest to make,
// then moves the expressions and finally the chain to the end. A formula with neither an upper nor
// a lower address is left out.
void TDeviceXmlBuild::WriteFormula(pugi::xml_node objects, int f) {
  ObjektFrm& formula = *d_.GetFormulaFrm(f);
  if (formula.GetObjAddrUp() == 0 && formula.ObjAddrDown == 0) return;
  const std::string type = ObjTypeName(formula.ObjType);
  const std::string id = FormulaId(f);
  pugi::xml_node node = objects.append_child("Formula");
  Attr(node, "type", type);
  Attr(node, "id", id);
  Attr(node, "oldId", std::to_string(formula.OldId));
  Attr(node, "comment", formula.GetComment());
  Attr(node.append_child("MxValue"), "id", id + "_value");
  std::vector<int32_t> refs;
  formula.GetReferencedObjects(refs);
  for (int32_t up : refs) {
    std::string value, buffer, ref_type;
    // A reference that leads nowhere gets no buffer; WriteOperand leaves its operand without
    // attributes in the same case.
    if (!ResolveReference(f, up, value, buffer, ref_type)) continue;
    pugi::xml_node b = node.append_child("Buffer");
    Attr(b, "id", buffer);
    Child(b, "Depth", ref_type == "DI" ? 20 : 10);
  }
  const bool drives_output = formula.ObjAddrDown != 0;
  const int led = LedOutput(formula);
  // 0 stands for "not needed": with an output but no LED the list is 1, 0 and only the buffer of
  // suffix 1 is written.
  for (int suffix : {drives_output ? 1 : 0, led != 0 ? 2 : 0}) {
    if (suffix == 0) continue;
    pugi::xml_node b = node.append_child("Buffer");
    Attr(b, "id", ResponseId(f, suffix));
    Child(b, "Depth", formula.ObjType == ObjTypeDI ? 20 : 10);
  }

  // The chain.
  pugi::xml_node at = node;
  auto next = [&](const char* kind) { return at = Filter(at, kind); };
  WriteValueFilters(next, formula, id, false);
  if (formula.Delay != 0) {
    at = Filter(at, "Stable");
    // The delay counts in steps of 100 ms or in minutes: 15 is 1500 ms or 900000 ms.
    const int64_t ms = int64_t{formula.Delay} * (formula.GetDelayInMinutes() ? 60000 : 100);
    Attr(Child(at, "Time", ms), "unit", "milliSecond");
  }
  if (drives_output || led != 0) {
    // at stays on the Proxy from here on, so the output, the LED and the copies further down are
    // branches beside each other.
    at = Filter(at, "Proxy");
    if (drives_output) WriteOutputBranch(at, f);
    if (led != 0) {
      // The Lyv-XA's LED outputs: the LED's buffer under the I/O status.
      pugi::xml_node assert_filter = Filter(WriteOutputController(at, f, ResponseId(f, 2)), "Assert");
      Child(assert_filter, "Ref", "DI_XA_value");
      // The LED's buffer is declared by WriteBuiltInObject for the channel with this number.
      Targets(assert_filter, {"DO_r" + std::to_string(led) + "_buf"});
    }
  }
  if (formula.GetObjAddrUp() != 0) {
    std::vector<std::string> targets;
    if (const auto it = formulas_referring_.find(formula.GetObjAddrUp()); it != formulas_referring_.end())
      for (int g : it->second) targets.push_back(type + "_f" + std::to_string(g) + "_f" + std::to_string(f) + "_buf");
    for (int q : upper_ports_)
      if (!formula.IsPortForbidden(q))
        targets.push_back(type + "_" + std::to_string(q) + "_f" + std::to_string(f) + "_buf");
    if (!targets.empty()) Targets(at, targets);
  }

  auto tree = TFormulaType::Create();
  const TFormulaParseOutcome parsed = tree->Parse(formula.Formula);
  if (!parsed.conversion_error.empty()) {
    // Run sees this text once all formulas are through and then fails the build. The element
    // written so far stays in the document.
    error = "Formula " + std::to_string(f + 1) + ": " + parsed.conversion_error;
    return;
  }
  if (parsed.parsed) {
    // One counter for the whole tree, passed by reference, so that temporary buffers of different
    // branches get different numbers.
    int k = 0;
    if (!WriteExpression(node, f, *tree, {}, k)) return;
    // The expressions follow the buffers, the chain comes last.
    std::vector<pugi::xml_node> expressions;
    // Collected first and moved afterwards: a moved element becomes the last child, and walking on
    // from there would lose the remaining ones.
    for (pugi::xml_node e = node.child("Expression"); e; e = e.next_sibling("Expression")) expressions.push_back(e);
    for (pugi::xml_node e : expressions) node.append_move(e);
  }
  // The whole chain hangs below this one filter, so moving it moves everything. The outermost
  // expression refers to the name set here.
  if (pugi::xml_node first = node.child("Filter")) {
    Attr(first, "id", id + "_filter");
    node.append_move(first);
  }
}

pugi::xml_node TDeviceXmlBuild::WriteOutputController(pugi::xml_node proxy, int f, const std::string& response) {
  const ObjektFrm& formula = *d_.GetFormulaFrm(f);
  pugi::xml_node controller = Filter(proxy, "OutputController");
  // Code 0 writes no element; codes 1 to 3 give "1", "5" and "Infinity".
  if (formula.ExecutionCount != 0) Child(controller, "Count", NameAt(kExecutionCounts, formula.ExecutionCount));
  Attr(Child(controller, "Retry", 5), "unit", "second");
  Child(controller, "FirstControl", Bool(formula.EnableFirstEvent == 1 || formula.EnableFirstEvent == 2));
  Attr(controller.append_child("Buffer"), "ref", response);
  // The controller reads answers from the same buffer that its Response filter fills; WriteFormula
  // has declared it.
  Targets(controller.append_child("Response"), {response});
  return controller;
}

// The formula's lower address is looked up as the upper address of an output. The hit decides how
// the controller goes on: into a device's buffer, into the chain behind an internal output or into
// the I/O module.
void TDeviceXmlBuild::WriteOutputBranch(pugi::xml_node proxy, int f) {
  const ObjektFrm& formula = *d_.GetFormulaFrm(f);
  pugi::xml_node controller = WriteOutputController(proxy, f, ResponseId(f, 1));
  const ObjRef output = FindObjectByUpAddress(formula.ObjAddrDown);
  if (!output) {
    // No device has it: an output of the QBK-C's I/O module may.
    const auto it = io_up_.find(formula.ObjAddrDown);
    // With no output at that address the controller stays without a target.
    if (it == io_up_.end()) return;
    pugi::xml_node assert_filter = Filter(controller, "Assert");
    Child(assert_filter, "Ref", io_module_.status_value);
    Targets(assert_filter, {BuiltInId(*it->second) + "_buf"});
    return;
  }
  // An internal output is only a stand-by name for another object, so the branch goes to that
  // object's filter, which WriteInputObject names for internal objects.
  if (IsInternal(output.dev)) {
    const ObjRef source = FindObjectByUpAddress(Obj(output)->ObjAddrDown);
    if (!source) return;
    pugi::xml_node ref = controller.append_child("Filter");
    Attr(ref, "ref", ObjId(source.dev, source.obj) + "_filter");
    Attr(ref, "class", "Ref");
    return;
  }
  pugi::xml_node assert_filter = Filter(controller, "Assert");
  Child(assert_filter, "Ref", "DI_" + std::to_string(output.dev) + "_0_value");
  Targets(assert_filter, {ObjId(output.dev, output.obj) + "_buf"});
}

// Writes one operation and calls itself for nested ones. For "(x and y) or z" in DI formula 0, the
// outer expression reads "DI_f0_t1_buf" as a and z as b, and the inner expression puts its result
// into that buffer.
bool TDeviceXmlBuild::WriteExpression(pugi::xml_node formula, int f, const TFormulaType& node,
                                      const std::string& buffer, int& k) {
  pugi::xml_node expression = formula.append_child("Expression");
  Child(expression, "Operation", TFormulaType::GetOperationName(node));
  // For these three operations both operands are named "a"; elsewhere the second of exactly two is
  // "b". One operand, or more than two, are all named "a".
  const bool both_a = node.Operation == 1 || node.Operation == 6 || node.Operation == 7;
  const std::string type = ObjTypeName(d_.GetFormula(f)->ObjType);
  for (size_t i = 0; i < node.Operands.size(); ++i) {
    const TFormulaType& operand = *node.Operands[i];
    const char* name = i == 1 && node.Operands.size() == 2 && !both_a ? "b" : "a";
    pugi::xml_node element = expression.append_child(name);
    if (!operand.Operands.empty()) {
      const std::string sub = type + "_f" + std::to_string(f) + "_t" + std::to_string(++k) + "_buf";
      Attr(formula.append_child("Buffer"), "id", sub);
      Attr(element, "buffer", sub);
      if (!WriteExpression(formula, f, operand, sub, k)) return false;
    } else {
      WriteOperand(element, f, operand);
    }
  }
  // An inner expression ends in its temporary buffer. The outermost one comes without a buffer
  // name and hands its result to the formula's filter chain.
  if (!buffer.empty()) {
    Targets(expression, {buffer});
  } else {
    pugi::xml_node ref = expression.append_child("Filter");
    Attr(ref, "ref", FormulaId(f) + "_filter");
    Attr(ref, "class", "Ref");
  }
  return true;
}

void TDeviceXmlBuild::WriteOperand(pugi::xml_node operand, int f, const TFormulaType& node) {
  // Below 1 there is no address, so the operand is a constant, written as its text or as a number.
  if (node.ObjectRef < 1) {
    Child(operand.append_child("MxValue"), "Value", node.IsTextConst ? node.TextConst : std::to_string(node.IntConst));
    return;
  }
  std::string value, buffer, type;
  if (!ResolveReference(f, node.ObjectRef, value, buffer, type)) return;
  Attr(operand, "value", value);
  Attr(operand, "buffer", buffer);
}

// ---------------------------------------------------------------------------
// The built-in modules.

void TDeviceXmlBuild::WriteLyvInputExtras(pugi::xml_node node, const Objekt& o) {
  // The pointer cast gives null for an object of another class, so callers may pass any object and
  // nothing is added for those.
  const auto* lyv = dynamic_cast<const ObjektLyv*>(&o);
  if (lyv == nullptr) return;
  Child(node, "SubType", o.GetAnalogKindText());
  // The sub-type goes to each Lyv object, debounce and chatter only to digital inputs.
  if (o.ObjType != ObjTypeDI) return;
  const FilterDIClass& filter = lyv->DIFilter;
  pugi::xml_node debounce = node.append_child("Debounce");
  Attr(debounce, "tolerant", std::to_string(filter.TolPhase));
  Attr(debounce, "intolerant", std::to_string(filter.InTolPhase));
  pugi::xml_node chatter = node.append_child("Chatter");
  Attr(chatter, "times", std::to_string(filter.BounceCnt));
  Attr(chatter, "baseTime", std::to_string(filter.FilBasePer));
  Attr(chatter, "lockOutMult", std::to_string(filter.LockDownMult));
}

void TDeviceXmlBuild::WriteLyvOutputExtras(pugi::xml_node node, const Objekt& o) {
  const auto* lyv = dynamic_cast<const ObjektLyv*>(&o);
  if (lyv == nullptr || o.ObjType != ObjTypeDO) return;
  // Two properties share the code: odd means double, above 1 means select. So 0 is Single and
  // Direct, 1 Double and Direct, 2 Single and Select, 3 Double and Select.
  pugi::xml_node sub_type = Child(node, "SubType", o.SubTypeDown % 2 == 1 ? "Double" : "Single");
  Attr(sub_type, "exec", o.SubTypeDown > 1 ? "Select" : "Direct");
  const FilterDOClass& pulse = lyv->DOFilter;
  // A pulse needs both a length and a count. The length is in milliseconds: 1500 reads
  // "00:00:01.500".
  if (pulse.PulseLen != 0 && pulse.PulseCount != 0) {
    pugi::xml_node p = node.append_child("Pulse");
    Attr(p, "length", TimeOfDay(pulse.PulseLen));
    Attr(p, "count", std::to_string(pulse.PulseCount));
  }
}

// Writes one built-in object. An input can lead to two elements, the input itself and the output
// for its LED, and each of them depends on its own conditions.
void TDeviceXmlBuild::WriteBuiltInObject(pugi::xml_node objects, const Objekt& o, const BuiltInModule& module) {
  const std::string type = ObjTypeName(o.ObjType);
  const std::string id = BuiltInId(o);
  const int32_t channel = o.ObjAddrDown;
  // Shared by the input and the LED element, which therefore carry the same address, comment and
  // number.
  auto head = [&](const std::string& element_type, const std::string& element_id) {
    pugi::xml_node node = objects.append_child("Object");
    Attr(node, "type", element_type);
    Attr(node, "id", element_id);
    if (o.OldId >= 0) Attr(node, "oldId", std::to_string(o.OldId));
    Attr(node, "comment", o.GetComment());
    Child(node, "Address", channel);
    return node;
  };
  const auto* filters = dynamic_cast<const ObjektFilters*>(&o);
  if (IsOutput(o)) {
    if (o.GetObjAddrUp() == 0) return;
    pugi::xml_node node = head(type, id);
    pugi::xml_node mx = node.append_child("MxValue");
    Attr(mx, "id", id + "_value");
    Child(mx, "Value", 0);
    if (o.ObjType == ObjTypeAO) WriteRange(node, o);
    WriteLyvOutputExtras(node, o);
    pugi::xml_node buffer = node.append_child("Buffer");
    Attr(buffer, "id", id + "_buf");
    Child(buffer, "Depth", 5);
    pugi::xml_node at = node;
    if (o.ObjType == ObjTypeDO && o.Invert == 1) at = Filter(at, "Inversion");
    Targets(at, {id + "_buf"});
    return;
  }
  // The QBK module lights an LED for each of its inputs.
  const bool proxy = channel >= 1 && channel <= module.last_proxy_channel;
  const bool led = proxy && !module.lyv_a;
  const std::string led_buffer = "DO_r" + std::to_string(channel) + "_buf";
  if (o.GetObjAddrUp() != 0) {
    pugi::xml_node node = head(type, id);
    ValueSlot(node, id + "_value");
    if (o.ObjType == ObjTypeAI) {
      WriteRange(node, o);
      if (filters != nullptr && filters->AIFilter.ZeroZone != 0) Child(node, "ZeroZone", filters->AIFilter.ZeroZone);
      if (filters != nullptr && filters->AIFilter.AvgPer != 0) Child(node, "AvgeragePeriod", filters->AIFilter.AvgPer);
    }
    if (o.ObjType == ObjTypeDI) WriteLyvInputExtras(node, o);
    pugi::xml_node at = node;
    if (o.ObjType == ObjTypeDI && o.Invert == 1) at = Filter(at, "Inversion");
    at = Filter(at, "UpdateValue");
    Attr(at.append_child("Target"), "ref", id + "_value");
    if (o.ObjType == ObjTypeDI || o.ObjType == ObjTypeAI) at = Filter(at, "Change");
    if (proxy) {
      at = Filter(at, "Proxy");
      if (led) {
        // The LED follows the input as long as the module's status allows it. This controller
        // needs no count and no answer, unlike the one for formulas.
        pugi::xml_node assert_filter = Filter(Filter(at, "OutputController"), "Assert");
        Child(assert_filter, "Ref", module.status_value);
        Targets(assert_filter, {led_buffer});
      }
    }
    std::vector<std::string> targets;
    const std::string suffix = "_r" + std::to_string(channel) + "_buf";
    if (const auto it = formulas_referring_.find(o.GetObjAddrUp()); it != formulas_referring_.end())
      for (int f : it->second)
        if (d_.GetFormula(f)->GetObjAddrUp() != 0 || d_.GetFormula(f)->ObjAddrDown != 0)
          targets.push_back(type + "_f" + std::to_string(f) + suffix);
    for (int q : upper_ports_)
      if (!o.IsPortForbidden(q)) targets.push_back(type + "_" + std::to_string(q) + suffix);
    // Appended beside the LED branch when there is a Proxy, so neither depends on the other.
    if (!targets.empty()) Targets(at, targets);
  }
  if (!led) return;
  const auto driver = led_formula_.find(channel);
  // The LED output exists if a formula drives it or if the input itself is in use, so it can be
  // written even when the input element above was not.
  if (driver == led_formula_.end() && o.GetObjAddrUp() == 0) return;
  pugi::xml_node node = head("DO", "DO_r" + std::to_string(channel));
  Child(node, "SubType", o.GetAnalogKindText());
  Attr(node.append_child("Buffer"), "id", led_buffer);
  // Blinking is a setting of the formula, so an LED that only follows its input has no such
  // element.
  if (driver != led_formula_.end())
    Child(node, "LedBlinking", Bool(d_.GetFormulaFrm(driver->second)->GetBlinkLED()));
}

// Makes the status that a module's outputs assert, so value_id must equal the status_value of that
// module or the name its users write. A null value leaves the start value out.
void TDeviceXmlBuild::WriteModuleStatus(const char* id, const char* comment, const std::string& value_id,
                                        const char* value) {
  pugi::xml_node node = GatewayObjects().append_child("Object");
  Attr(node, "type", "DI");
  Attr(node, "id", id);
  Attr(node, "comment", comment);
  pugi::xml_node mx = node.append_child("MxValue");
  Attr(mx, "id", value_id);
  if (value != nullptr) Child(mx, "Value", value);
  Attr(Filter(node, "UpdateValue").append_child("Target"), "ref", value_id);
}

pugi::xml_node TDeviceXmlBuild::WriteModuleDevice(const char* channel_id, const char* channel_name,
                                                 const char* device_id, const char* device_logger,
                                                 const char* protocol_id, std::function<void(pugi::xml_node)> port) {
  pugi::xml_node channel = gateway_.append_child("Channel");
  Attr(channel, "id", channel_id);
  Attr(channel, "comment", channel_name);
  Attr(channel, "logger", channel_name);
  // An empty function writes no Port element at all.
  if (port) port(channel.append_child("Port"));
  pugi::xml_node device = channel.append_child("Device");
  Attr(device, "id", device_id);
  Attr(device, "logger", device_logger);
  pugi::xml_node prot = device.append_child("Protocol");
  Attr(prot, "id", protocol_id);
  Attr(prot, "comment", device_logger);
  // The protocol is complete only in its head; the callers fetch it again as a child of this
  // device and add type and status.
  return device;
}

// The Lyv-A's module sits on a fixed serial line, so the port's settings are constants and not
// read from the configuration.
void TDeviceXmlBuild::WriteLyvAChannel() {
  pugi::xml_node device =
      WriteModuleDevice("chan_65534", "GwModule", "dev_65534_0", "DSP", "prot_65534_0", [this](pugi::xml_node port) {
        Attr(port, "class", "SerialPort");
        Child(port, "BaudRate", "230400");
        Child(port, "DataBits", "8");
        Child(port, "StopBits", "1");
        Child(port, "Name", "5");
        Child(port, "Parity", "none");
        Child(port, "FlowControl", "none");
      });
  pugi::xml_node prot = device.child("Protocol");
  pugi::xml_node type = Child(prot, "Type", "GwModule");
  Attr(type, "SubVersion", "0");
  Attr(type, "isMaster", "true");
  Child(prot, "Address", 1);
  Attr(prot.append_child("Status"), "ref", "DI_A");
  pugi::xml_node objects = device.append_child("Objects");
  for (int i = 0; i < d_.LyvObjects.Count(); ++i) WriteBuiltInObject(objects, *d_.LyvObjects.Get(i), lyv_module_);
}

void TDeviceXmlBuild::WriteQBKIoChannel() {
  // The module has no port to describe, hence the null function.
  pugi::xml_node device = WriteModuleDevice("chan_QBK", "QBK", "dev_QBKIO", "QBKIO", "prot_QBKIO", nullptr);
  pugi::xml_node prot = device.child("Protocol");
  Attr(Child(prot, "Type", "FTDIBitBang"), "isMaster", "true");
  Attr(prot.append_child("Status"), "ref", "DI_QBKIO");
  pugi::xml_node objects = device.append_child("Objects");
  for (int i = 0; i < d_.IoModuleObjects.Count(); ++i)
    WriteBuiltInObject(objects, *d_.IoModuleObjects.Get(i), io_module_);
}

void TDeviceXmlBuild::WriteInterfaces() {
  pugi::xml_node interfaces = TXMLDeviceType(gateway_).GetInterfaces().Node();
  // The element may already hold the aliases that InterfaceAlias added with the channels; the move
  // brings it behind what is written so far.
  gateway_.append_move(interfaces);
  // Puts each new interface before all others, so the last one written stands first: eth0 goes
  // before its aliases, and eth1 from the map then before eth0.
  auto front = [&](const std::string& name) {
    pugi::xml_node first = interfaces.child("Interface");
    pugi::xml_node iface = first ? interfaces.insert_child_before("Interface", first) : interfaces.append_child("Interface");
    Attr(iface, "name", name);
    return iface;
  };
  pugi::xml_node eth0 = front("eth0");
  Child(eth0, "IpAddress", d_.General->InterfaceIp);
  Child(eth0, "Netmask", NetmaskText(d_.General->NetMaskBitCount));
  Child(eth0, "Gateway", d_.General->GatewayIp);
  // Without feature 7 the gateway has eth0 and its aliases only.
  if (!d_.ProductSettings().HasFeature(7)) return;
  const std::string map = conf_.GetPortInterfaceMap();
  size_t start = 0;
  // Each line reads "name=ports". A line end of two characters gives an empty line between them,
  // which has no '=' and is skipped.
  while (start < map.size()) {
    size_t end = map.find_first_of("\r\n", start);
    if (end == std::string::npos) end = map.size();
    const std::string line = map.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    if (name == "eth0") continue;
    const TIntegerRange set(line.substr(eq + 1));
    // The first port of the set lends the interface its address. Ports count from 1 in the map; -1
    // marks an empty set.
    const int64_t first = set.Count() > 0 ? set.ValueAt(0) - 1 : -1;
    pugi::xml_node iface = front(name);
    if (first >= 0 && first < d_.PortCount()) {
      Child(iface, "IpAddress", d_.GetPort(static_cast<int>(first))->TcpIp.GetGatewayText());
      Child(iface, "Netmask", d_.GetPort(static_cast<int>(first))->TcpIp.GetNetmaskText());
    } else {
      iface.append_child("IpAddress");
      iface.append_child("Netmask");
    }
    iface.append_child("Gateway");
  }
}

// Fills the current document from the global setup data. Without such data it returns with an
// empty BuildError and an unchanged document; after a failed build BuildError holds the reason,
// which is also logged.
void TDeviceXmlConf::BuildFromSetup() {
  BuildError.clear();
  if (SetupData == nullptr) return;
  TDeviceXmlBuild build(*this, *SetupData);
  if (!build.Run()) {
    BuildError = build.error;
    SetupLog().AddError("Setup", "Device XML not built: " + BuildError);
  }
}

// Takes the installed parts, replaces only the factory for the XML configuration and puts them
// back, so the other parts stay as they were.
void InstallDeviceXmlConf() {
  TSetupDataParts parts = InstalledSetupDataParts();
  parts.MakeXmlConf = [] { return std::make_unique<TDeviceXmlConf>(); };
  InstallSetupDataParts(std::move(parts));
}

}  // namespace setup
