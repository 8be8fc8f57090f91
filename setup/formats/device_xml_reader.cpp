// The reading half of TDeviceXmlConf: loading, the product of a document,
// the merge into a configuration and the import.
//
// Reading is lenient by design: elements are looked up by name, everything
// else is passed over, and a missing element leaves the configuration's
// value as it is. A value that is present but no number in the field's
// range (decimal only: no hex, "nan" or "inf") gives the field's default.

#include "setup/formats/device_xml_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/number_text.h"
#include "platform/xml_load.h"
#include "setup/formats/device_xml_names.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

// The import never grows a configuration past what the model holds.
constexpr int kMaxImportPorts = 256;
constexpr int kMaxImportDevices = 256;
constexpr int kMaxImportObjects = 4096;

// Filter chains are read in a loop, so only memory bounds their length;
// the load's depth limit is set far above any chain we write.
constexpr size_t kMaxDocumentDepth = size_t{1} << 20;
// The document of the largest station the setup holds (256 devices of
// 4,096 objects, every object copied to two upper ports) is near 900 MB.
constexpr size_t kMaxDocumentBytes = size_t{1} << 30;

bool IsNamed(pugi::xml_node node, std::string_view name) { return name == node.name(); }

// An integer field from text: the default for anything that is no decimal
// number inside [low, high].
int32_t IntOr(std::string_view text, int32_t fallback, int32_t low, int32_t high) {
  // A number out of range is not clamped: 70000 for a field of 0 to 65535 with default 90 gives
  // 90, not 65535.
  const auto value = ParseXmlInt(text);
  return value && *value >= low && *value <= high ? *value : fallback;
}

// Only the exact lower-case word counts; "1", "TRUE" or an empty text read as false.
bool IsTrue(std::string_view text) { return text == "true"; }

// Call this only for an element that is present: a null node has empty text and would clear the
// flag, where a missing element must leave it alone.
void SetFlag(uint8_t& flag, pugi::xml_node node) { flag = IsTrue(node.text().get()) ? 1 : 0; }

// The casts matter: tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A password some writer put into its element with the CDATA markers as
// text: the markers around it go, CR LF becomes LF. Only the markers that
// enclose the text are taken off, so a password that holds "]]>" itself
// (written as two sections) keeps it.
std::string WithoutCdataMarkers(std::string text) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  // The closing marker is looked for only after an opening one was found, so a password that
  // merely ends in "]]>" keeps it. The opening marker matches in either case.
  if (StartsWithNoCase(text, kOpen)) {
    text.erase(0, kOpen.size());
    if (text.ends_with(kClose)) text.erase(text.size() - kClose.size());
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows; a lone CR is part of the value and stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The whole text of an element: a CDATA section that held "]]>" was
// written as two sections, and both belong to the value.
std::string AllText(pugi::xml_node node) {
  // A first plain text part is the element's own value (the load embeds
  // it), any further parts are children.
  std::string text = node.value();
  // Comments and child elements between the text parts are passed over and add nothing.
  for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling())
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) text += part.value();
  return text;
}

// The settings web server ports and SMS ports share between Protocol and
// Port elements. True when the element was one of them.
bool ReadSharedPortExtra(Port& port, pugi::xml_node child) {
  // Called as the last resort of both ReadProtocolExtras and ReadPortExtras, so a setting is found
  // under either element. If a document has it under both, the one read later stays.
  const std::string_view name = child.name();
  if (name == "User") {
    port.User = AllText(child);
  } else if (name == "Password") {
    port.Password = WithoutCdataMarkers(AllText(child));
  } else if (name == "ForbidOutputs") {
    SetFlag(port.ForbidOutputs, child);
  } else if (name == "CustomContent") {
    SetFlag(port.CustomContent, child);
  } else if (name == "EnableLogging") {
    SetFlag(port.EnableLogging, child);
  } else if (name == "EnableSyslog") {
    SetFlag(port.EnableSyslog, child);
  } else if (name == "EnableEvents") {
    SetFlag(port.EnableEvents, child);
  } else if (name == "EnableGenInfo") {
    SetFlag(port.EnableGenInfo, child);
  } else if (name == "EnableConfig") {
    SetFlag(port.EnableConfig, child);
  } else if (name == "p" && std::string_view(child.attribute("n").value()) == "WebSocketPort") {
    // This setting comes as a generic name and value pair, `<p n="WebSocketPort" v="..."/>`. A `p`
    // with another name falls through to the final branch and is not taken.
    port.WebSocketPort = static_cast<uint16_t>(IntOr(child.attribute("v").value(), 90, 0, 65535));
  } else {
    return false;
  }
  return true;
}

// Each further filter is nested inside the one before it, so the loop steps inward through the
// first `Filter` child. Where two filters set the same field, as Scale and Deadband can with the
// scale limits, the inner one wins. A filter of another class changes nothing, but the filters
// inside it are still read.
void ReadFilterChain(Objekt& object, pugi::xml_node filter) {
  // Both helpers tell missing from unreadable: a missing node or attribute leaves the object's
  // value, one that is present but no number sets 0.
  auto decimal = [](pugi::xml_node node, auto set) {
    if (!node) return;
    set(static_cast<float>(ParseXmlDecimal(node.text().get()).value_or(0.0)));
  };
  auto decimal_attr = [](pugi::xml_attribute attr, auto set) {
    if (!attr) return;
    set(static_cast<float>(ParseXmlDecimal(attr.value()).value_or(0.0)));
  };
  for (; filter && IsNamed(filter, "Filter"); filter = filter.child("Filter")) {
    const std::string_view kind = filter.attribute("class").value();
    if (kind == "Normalization") {
      decimal(filter.child("Max"), [&](float v) { object.RawMax = v; });
      decimal(filter.child("Min"), [&](float v) { object.RawMin = v; });
    } else if (kind == "Scale") {
      decimal(filter.child("Max"), [&](float v) { object.ScaleMax = v; });
      decimal(filter.child("Min"), [&](float v) { object.ScaleMin = v; });
    } else if (kind == "Deadband") {
      const pugi::xml_node threshold = filter.child("Threshold");
      // A deadband comes in two forms. The absolute one has its single threshold as element text
      // and sets DB1 alone; the other keeps scale, thresholds and critical limits in attributes.
      if (std::string_view(filter.child("Type").text().get()) == "Absolute") {
        decimal(threshold, [&](float v) { object.SetDB1(v); });
        // Still moves on to the nested filter, since `continue` runs the loop's step expression.
        continue;
      }
      const pugi::xml_node scale = filter.child("Scale");
      if (scale) {
        decimal_attr(scale.attribute("min"), [&](float v) { object.ScaleMin = v; });
        decimal_attr(scale.attribute("max"), [&](float v) { object.ScaleMax = v; });
      }
      if (threshold) {
        decimal_attr(threshold.attribute("db1"), [&](float v) { object.SetDB1(v); });
        decimal_attr(threshold.attribute("db2"), [&](float v) { object.SetDB2(v); });
      }
      const pugi::xml_node critical = filter.child("Critical");
      if (critical) {
        decimal_attr(critical.attribute("min"), [&](float v) { object.SetCritMin(v); });
        decimal_attr(critical.attribute("max"), [&](float v) { object.SetCritMax(v); });
      }
    }
  }
}

// "DI" ... by object type; empty for a type without a name.
std::string TypeName(uint8_t type) {
  // These names are used in both directions: TypeFromName searches them, and MergeFormulas builds
  // formula ids from them. A new type must be added here and to the list in TypeFromName.
  switch (type) {
    case 0: return "DI";
    case 1: return "AI";
    case 2: return "CN";
    case 100: return "DO";
    case 101: return "AO";
    default: return {};
  }
}

// A type text that names no type reads as DI: an import keeps the object
// (a digital input is the harmless kind) rather than dropping it.
uint8_t TypeFromName(std::string_view name) {
  for (uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{100}, uint8_t{101}})
    if (TypeName(type) == name) return type;
  return 0;
}

}  // namespace

// Splits format and text at the same separators and pairs the parts by position. With
// "hh:nn:ss.zzz", the text "01:02:03.500" gives 3,723,500 milliseconds. "01:02:03" has three parts
// against four and gives the fallback.
int64_t ParseTimeOfDay(std::string_view format, std::string_view text, int64_t fallback) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Runs one step past the end so that the last part is pushed too; an empty text yields one
    // empty part.
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || s[i] == ':' || s[i] == '.') {
        parts.push_back(s.substr(start, i - start));
        start = i + 1;
      }
    }
    return parts;
  };
  const auto formats = split(format);
  const auto texts = split(text);
  if (formats.size() != texts.size()) return fallback;
  int64_t hours = 0, minutes = 0, seconds = 0, millis = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    // A part that is no number counts as 0 and does not trigger the fallback; only a wrong number
    // of parts or a value out of range does.
    const int64_t value = ParseXmlInt(texts[i]).value_or(0);
    if (formats[i] == "hh" || formats[i] == "h") hours = value;
    else if (formats[i] == "nn" || formats[i] == "n") minutes = value;
    else if (formats[i] == "ss" || formats[i] == "s") seconds = value;
    else if (formats[i] == "zzz" || formats[i] == "z") millis = value;
  }
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || millis < 0 ||
      millis > 999)
    return fallback;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
}

std::optional<double> ParseXmlDecimal(std::string_view text) {
  std::string pointed(text);
  // A comma is taken as the decimal sign, so "3,5" reads as 3.5 and "1,000" as 1. Only the first
  // comma is replaced.
  if (const size_t comma = pointed.find(','); comma != std::string::npos) pointed[comma] = '.';
  return platform::Parse_Decimal<double>(pointed, ".", true, false);
}

namespace {

platform::Xml_Load_Limits DocumentLimits() {
  platform::Xml_Load_Limits limits;
  limits.max_depth = kMaxDocumentDepth;
  limits.max_bytes = kMaxDocumentBytes;
  return limits;
}

// The text of an element is kept in the element itself rather than in a
// node of its own: most elements hold a number, and this halves them.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

}  // namespace

bool TDeviceXmlConf::LoadXmlText(std::string_view text, std::string* error) {
  return Adopt(platform::Load_Xml_Text(text, kParseOptions, DocumentLimits()), {}, error);
}

bool TDeviceXmlConf::LoadXmlTextInPlace(std::string text, std::string* error) {
  platform::Xml_Load_Result loaded = platform::Load_Xml_In_Place(text, kParseOptions, DocumentLimits());
  return Adopt(std::move(loaded), std::move(text), error);
}

// Joins the lines with LF, the last one included, so that line breaks inside a multi-line value
// survive. The size is summed first, one byte extra per line, so that a large text is allocated
// once.
bool TDeviceXmlConf::LoadXmlFromLines(const std::vector<std::string>& lines, std::string* error) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return LoadXmlTextInPlace(std::move(text), error);
}

// The one place where the loads end and the document, its text and the root are replaced. Success
// means the document was parsed and its root is `Setup`. `error` may be null; the reason goes to
// the setup log in either case.
bool TDeviceXmlConf::Adopt(platform::Xml_Load_Result loaded, std::string text, std::string* error) {
  if (!loaded) {
    // Nothing of a broken document is kept: a later merge finds nothing.
    document_ = std::make_unique<pugi::xml_document>();
    // Swapping with an empty string gives the memory back, which clear() need not do; a text here
    // can be hundreds of megabytes.
    std::string().swap(text_);
    root_ = TXMLSetupType();
    SetupLog().AddError("Setup", "Device XML not read: " + loaded.error);
    if (error != nullptr) *error = loaded.error;
    return false;
  }
  // The old document goes before the bytes it may live in.
  document_ = std::move(loaded.document);
  text_ = std::move(text);
  root_ = GetSetup(*document_);
  // The parsed document stays held in this case, but with `root_` empty both MergeIntoSetup and
  // BuildSetupFromXml return before touching the configuration.
  if (!root_) {
    const std::string reason = "the document element is not \"Setup\"";
    SetupLog().AddError("Setup", "Device XML not read: " + reason);
    if (error != nullptr) *error = reason;
    return false;
  }
  return true;
}

// Returns 7 when the document names no product, and then leaves ProductSettings as it was. The
// chain needs no checks between its steps, as pugixml gives a null node for any child of a null
// node.
uint8_t TDeviceXmlConf::ReadProductFromXml() {
  const pugi::xml_node code = root_.Node().child("Device").child("Zup").child("SetupDevice");
  if (!code) return 7;
  ProductSettings.SetCode(code.text().get());
  return ProductSettings.ModelType;
}

// Shared by merge and import. Without a `Protocol` element the device is left as it is.
void TDeviceXmlConf::MergeDevice(Device& device, pugi::xml_node device_node) {
  const pugi::xml_node protocol = device_node.child("Protocol");
  if (!protocol) return;
  if (pugi::xml_attribute comment = protocol.attribute("comment")) device.SetComment(comment.value());
  bool first = true;
  // Every report control adds two lines, its path and its data set path. Two of them give "path1",
  // "set1", "path2", "set2", parted by CR LF with none at the end.
  std::string controls;
  for (pugi::xml_node rc = protocol.child("ReportControl"); rc; rc = rc.next_sibling("ReportControl")) {
    if (!first) controls += "\r\n";
    controls += std::string(rc.attribute("path").value()) + "\r\n" + rc.attribute("datSetPath").value();
    // The configuration has one such flag, for the first report control only; the attribute on
    // later ones is not looked at.
    if (first)
      if (pugi::xml_attribute create = rc.attribute("createDataSet"))
        device.CreateFirstDataset = IsTrue(create.value()) ? 1 : 0;
    first = false;
  }
  // Replaces the old list as a whole, but only if the document had at least one report control.
  if (!first) device.BrcbConf = controls;
  for (pugi::xml_node gi = protocol.child("GeneralInterrogationForwarding"); gi;
       gi = gi.next_sibling("GeneralInterrogationForwarding"))
    device.GIForwarding = std::string_view(gi.text().get()) == "false" ? 1 : 0;
}

// `device` is null for a port without devices; settings that belong to a device are then skipped
// and the port's are still read.
void TDeviceXmlConf::ReadProtocolExtras(Port& port, Device* device, pugi::xml_node protocol) {
  // The protocol comes from the configuration, not from the document's `Type`, and it decides how
  // the elements below are understood.
  const uint8_t kind = port.GetProtocol();
  for (pugi::xml_node child = protocol.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "Type") {
      if (kind == 3 && device != nullptr) {
        const std::string_view sub = child.attribute("subType").value();
        // The option itself (0 automatic, 1 RTU, 2 TCP), not the menu
        // choice SetModbusOption takes.
        device->SubVer.ModbusOption = sub == "RTU" ? 1 : sub == "TCP" ? 2 : 0;
      }
    } else if (name == "Address") {
      // The shape of `Address` depends on the protocol: for 26 its text is a phone number, for 9
      // it is the device's link address, and otherwise the values sit in child elements, each
      // optional.
      if (kind == 26) {
        port.Sms.PhoneNumber = child.text().get();
      } else if (kind == 9) {
        if (device != nullptr) device->SetLinkAddressText(child.text().get());
      } else {
        if (pugi::xml_node n = child.child("LinkAddress"))
          port.LinkAddr = static_cast<uint16_t>(IntOr(n.text().get(), 0, 0, 65535));
        if (pugi::xml_node n = child.child("LinkAddressLength"))
          port.LinkAddrLen = static_cast<uint8_t>(IntOr(n.text().get(), 1, 0, 255));
        if (pugi::xml_node n = child.child("CauseOfTransmissionLength")) {
          const auto length = static_cast<uint8_t>(IntOr(n.text().get(), 1, 0, 255));
          // The port and the device both take this length, so the two must be set together when a
          // device is there.
          port.SetCotLength(length);
          if (device != nullptr) device->SetCotLength(length);
        }
      }
    } else if (name == "MCC") {
      if (device != nullptr) device->SetAsduAddressText(child.text().get());
    } else if (name == "SmsPerDay") {
      port.Sms.MaxSMSCount = IntOr(child.text().get(), 50, 0, std::numeric_limits<int32_t>::max());
    } else if (name == "AllowReboot") {
      SetFlag(port.Sms.AllowReboot, child);
    } else if (name == "AllowCommands") {
      SetFlag(port.Sms.AllowCommands, child);
    } else if (name == "EnableSSL") {
      SetFlag(port.Ssl, child);
      port.GenKeyAndCert = IsTrue(child.attribute("GenKeyAndCert").value()) ? 1 : 0;
    } else if (name == "TimeSync") {
      // A missing or false `isEnabled` turns time sync off and stops there: the device keeps its
      // interval and forwarding even if the element holds them.
      if (!IsTrue(child.attribute("isEnabled").value())) {
        port.SetAllowTimeSync(0);
        continue;
      }
      port.SetAllowTimeSync(1);
      if (pugi::xml_node interval = child.child("Interval"); interval && device != nullptr) {
        const std::string_view text = interval.text().get();
        // With unit "second" the text is a plain count; with any other unit, or none, it is a time
        // of day.
        if (std::string_view(interval.attribute("unit").value()) == "second") {
          device->SetTimeSyncInterval(IntOr(text, 0, 0, std::numeric_limits<int32_t>::max()));
        } else {
          const int64_t ms = ParseTimeOfDay("hh:nn:ss.zzz", text, 0);
          // Rounds to the nearest second: "00:01:30.500" is 90,500 ms and gives 91, "00:01:30.499"
          // gives 90. The longest time of day rounds to 86,400, well inside int32_t.
          device->SetTimeSyncInterval(static_cast<int32_t>((ms + 500) / 1000));
        }
      }
      if (pugi::xml_node forwarding = child.child("Forwarding"); forwarding && device != nullptr)
        device->SetTimeSyncForward(IsTrue(forwarding.text().get()));
    } else {
      ReadSharedPortExtra(port, child);
    }
  }
}

void TDeviceXmlConf::ReadPortExtras(Port& port, pugi::xml_node port_node) {
  for (pugi::xml_node child = port_node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "ChatFile") {
      const std::string text = AllText(child);
      // An empty element does not erase the port's chat file.
      if (!text.empty()) port.SetChatFile(text);
    } else if (name == "UseDtrAsPower") {
      SetFlag(port.UseDtrAsPower, child);
    } else if (name == "ConnectionCheckPeriod") {
      port.ConnectionCheckPeriod = IntOr(child.text().get(), 20, 0, std::numeric_limits<int32_t>::max());
    } else if (name == "GprsDeviceIdentification") {
      port.UseDeviceId = IsTrue(child.attribute("inUse").value()) ? 1 : 0;
      std::vector<std::string_view> lines;
      // The views in `lines` point into this string, so it has to stay alive and unchanged until
      // the search below is done.
      const std::string all = AllText(child);
      const std::string_view text = all;
      size_t start = 0;
      for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
          std::string_view line = text.substr(start, i - start);
          // Lines may end in LF or CR LF; without this, "CONNECT" would not match in a text with
          // CR LF.
          if (line.ends_with('\r')) line.remove_suffix(1);
          lines.push_back(line);
          start = i + 1;
        }
      }
      // A text of a single line, or none, cannot hold a marker and an identifier, so the number is
      // reset to 0.
      if (lines.size() < 2) {
        port.GprsId = 0;
        continue;
      }
      // The identifier is the line after the first one that is exactly "CONNECT". The last line is
      // left out of the search because nothing follows it. Without a match the port keeps its
      // identifier.
      for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == "CONNECT") {
          port.SetGprsIdText(lines[i + 1]);
          break;
        }
    } else {
      ReadSharedPortExtra(port, child);
    }
  }
}

// Used by the import only, on an object that was just inserted. A missing type attribute reads as
// DI, like an unknown one.
void TDeviceXmlConf::ReadObject(Objekt& object, pugi::xml_node object_node) {
  object.SetObjType(TypeFromName(object_node.attribute("type").value()));
  // Here the fallback is the object's present value, so unreadable text changes nothing.
  if (pugi::xml_attribute old_id = object_node.attribute("oldId"))
    object.OldId = IntOr(old_id.value(), object.OldId, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max());
  if (pugi::xml_attribute comment = object_node.attribute("comment")) object.SetComment(comment.value());
  ReadFilterChain(object, object_node.child("Filter"));
}

// Formulas are matched by type and position: the fourth formula, if it is an AI, looks for the id
// "AI_f3". If its type or place differs from the document's, it finds nothing and stays as it is.
// Only the filter chain is read.
void TDeviceXmlConf::MergeFormulas() {
  std::unordered_map<std::string, pugi::xml_node> formulas;
  const pugi::xml_node objects = root_.Node().child("Device").child("Objects");
  for (pugi::xml_node f = objects.child("Formula"); f; f = f.next_sibling("Formula"))
    formulas.emplace(f.attribute("id").value(), f);
  for (int i = 0; i < SetupData->FormulaCount(); ++i) {
    Objekt* formula = SetupData->GetFormula(i);
    if (formula == nullptr) continue;
    const auto found = formulas.find(TypeName(formula->GetObjType()) + "_f" + std::to_string(i));
    if (found != formulas.end()) ReadFilterChain(*formula, found->second.child("Filter"));
  }
}

// Updates what the configuration already has and adds nothing. It builds the ids its devices and
// ports should have in the document and looks them up; what has no counterpart there keeps its
// values. Calling it without a configuration or a loaded document does nothing.
void TDeviceXmlConf::MergeIntoSetup() {
  if (SetupData == nullptr || !root_) return;
  // Called for what it stores in ProductSettings; the returned model type is not needed here.
  ReadProductFromXml();
  const pugi::xml_node gateway = root_.Node().child("Device");

  // One pass over the document: channels by id, devices by id (the first
  // of an id wins, as a search from the top would find it), ports by the
  // number they name.
  std::unordered_map<std::string, pugi::xml_node> channels;
  std::unordered_map<std::string, pugi::xml_node> devices;
  // The line break keeps the two ids apart in the key. MergeDevice needs the device under the
  // right channel, while the protocol settings are taken from the first device of that id in any
  // channel.
  std::unordered_map<std::string, pugi::xml_node> devices_by_channel;  // "chan\ndev"
  std::map<int32_t, pugi::xml_node> ports;
  for (pugi::xml_node ch = gateway.child("Channel"); ch; ch = ch.next_sibling("Channel")) {
    const std::string channel_id = ch.attribute("id").value();
    channels.emplace(channel_id, ch);
    for (pugi::xml_node dev = ch.child("Device"); dev; dev = dev.next_sibling("Device")) {
      devices.emplace(dev.attribute("id").value(), dev);
      devices_by_channel.emplace(channel_id + "\n" + dev.attribute("id").value(), dev);
    }
    for (pugi::xml_node port = ch.child("Port"); port; port = port.next_sibling("Port")) {
      const pugi::xml_attribute name = port.attribute("name");
      // The port number is in the `name` attribute or, without one, in a `Name` child. A port
      // whose number cannot be read is left out of the map. These numbers start at 1.
      const auto number = ParseXmlInt(name ? name.value() : port.child("Name").text().get());
      if (number) ports.emplace(*number, port);
    }
  }
  auto find = [](const auto& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? pugi::xml_node() : it->second;
  };
  const int port_count = SetupData->PortCount();
  // A mirror port shares its master's channel and device count. A port number outside the
  // configuration stands for itself.
  auto master_of = [&](int p) { return p < port_count ? SetupData->MirrorMasterPort(p) : p; };

  // Counters by port index, not an array indexed by a number the setup
  // holds: an internal device (port 102) or a damaged index cannot reach
  // past anything.
  std::map<int, int> counter;
  std::vector<bool> port_has_device(static_cast<size_t>(port_count), false);
  for (int i = 0; i < SetupData->DeviceCount(); ++i) {
    Device* device = SetupData->GetDevice(i);
    const int p = device->PortNr;
    if (p < port_count) port_has_device[static_cast<size_t>(p)] = true;
    const int m = master_of(p);
    // The count runs per master port, while the id below names the device's own port. If port 4
    // mirrors port 2 and each has one device, port 2's first in the list, the ids are "dev_2_0"
    // and "dev_4_1", both under "chan_2". The order of the devices in the configuration therefore
    // decides which element each one gets.
    const int n = counter[m]++;
    const std::string device_id = "dev_" + std::to_string(p) + "_" + std::to_string(n);
    if (pugi::xml_node dev = find(devices_by_channel, "chan_" + std::to_string(m) + "\n" + device_id))
      MergeDevice(*device, dev);
    // Null for a device on an internal port; such a device is still merged above but has no port
    // to read settings into.
    Port* port = p < port_count ? SetupData->GetPort(p) : nullptr;
    if (pugi::xml_node dev = find(devices, device_id); dev && port != nullptr)
      ReadProtocolExtras(*port, device, dev.child("Protocol"));
  }

  // Starts afresh for the ports without devices, which are numbered on their own. Unlike above,
  // the id names the master port.
  counter.clear();
  for (int q = 0; q < port_count; ++q) {
    Port* port = SetupData->GetPort(q);
    // Map keys count from 1, port indexes from 0. For a port with devices this comes after its
    // protocol settings, so a shared setting under `Port` wins; for one without devices the
    // `Protocol` element is read afterwards and wins.
    if (const auto it = ports.find(q + 1); it != ports.end()) ReadPortExtras(*port, it->second);
    // Its protocol settings were read along with its devices in the loop above.
    if (port_has_device[static_cast<size_t>(q)]) continue;
    const int m = master_of(q);
    const int n = counter[m]++;
    if (pugi::xml_node dev = find(devices, "dev_" + std::to_string(m) + "_" + std::to_string(n)))
      ReadProtocolExtras(*port, nullptr, dev.child("Protocol"));
  }

  MergeFormulas();
  SayUnknownNames("merge");
}

// Walks the document once per merge or import and logs one warning for all names together;
// `reading` only tells the two apart in the text.
void TDeviceXmlConf::SayUnknownNames(std::string_view reading) const {
  const std::string unknown = UnknownDeviceXmlNames(root_.Node());
  if (!unknown.empty())
    SetupLog().AddWarning("Setup", "Device XML " + std::string(reading) +
                                       ": names this version does not know, not read: " + unknown);
}

// Appends the document's ports, devices and objects to the configuration without clearing it
// first. True means at least one port or device was added, so a false result can also come from a
// valid document with nothing to import.
bool TDeviceXmlConf::BuildSetupFromXml() {
  if (SetupData == nullptr || !root_) return false;
  ReadProductFromXml();
  const pugi::xml_node gateway = root_.Node().child("Device");
  int skipped_ports = 0, skipped_devices = 0, skipped_objects = 0;
  bool read_any = false;
  for (pugi::xml_node ch = gateway.child("Channel"); ch; ch = ch.next_sibling("Channel")) {
    for (pugi::xml_node port_node = ch.child("Port"); port_node; port_node = port_node.next_sibling("Port")) {
      const int before = SetupData->PortCount();
      // New entries go to the end, at index `before`. At the limit the insert is not even tried.
      Port* port = before < kMaxImportPorts ? SetupData->InsertPortsSilent(nullptr, before, 1) : nullptr;
      // A refused insert shows as a null pointer or an unchanged count. Both are checked, so that
      // settings are not written into an entry that was there before.
      if (port == nullptr || SetupData->PortCount() == before) {
        ++skipped_ports;
        continue;
      }
      ReadPortExtras(*port, port_node);
      read_any = true;
    }
    for (pugi::xml_node dev = ch.child("Device"); dev; dev = dev.next_sibling("Device")) {
      const pugi::xml_node protocol = dev.child("Protocol");
      // Only devices whose protocol type is marked as master are imported. The others are passed
      // over by choice and do not count as skipped.
      if (std::string_view(protocol.child("Type").attribute("isMaster").value()) != "true") continue;
      const int before = SetupData->DeviceCount();
      Device* device = before < kMaxImportDevices ? SetupData->InsertDevicesSilent(nullptr, false, before, 1) : nullptr;
      if (device == nullptr || SetupData->DeviceCount() == before) {
        ++skipped_devices;
        // Leaves out the device's objects as well; they are not added to `skipped_objects`, so the
        // warning counts only objects refused on devices that were inserted.
        continue;
      }
      read_any = true;
      MergeDevice(*device, dev);
      for (pugi::xml_node obj = dev.child("Objects").child("Object"); obj; obj = obj.next_sibling("Object")) {
        const int count = device->ObjectCount();
        Objekt* object =
            count < kMaxImportObjects ? SetupData->InsertDeviceObjectsSilent(device, nullptr, count, 1) : nullptr;
        if (object == nullptr || device->ObjectCount() == count) {
          ++skipped_objects;
          continue;
        }
        ReadObject(*object, obj);
      }
    }
  }
  SayUnknownNames("import");
  // One summary instead of a line per entry, as a large document could exceed the limits by
  // thousands.
  if (skipped_ports + skipped_devices + skipped_objects > 0)
    SetupLog().AddWarningFmt("Setup",
                             "Device XML import: %d ports, %d devices and %d objects left out beyond the "
                             "configuration's limits",
                             skipped_ports, skipped_devices, skipped_objects);
  return read_any;
}

}  // namespace setup
