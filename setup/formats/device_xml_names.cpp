#include "setup/formats/device_xml_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace setup {

namespace {

// Every element the writer makes (the header's, the channels', ports',
// protocols', objects', filters', formulas' and interfaces'), and those
// the older binding declared that older documents may still carry.
// Sorted, for the binary search.
constexpr auto KnownElements = std::to_array<std::string_view>({
    "Absolute", "Address", "AllowCommands", "AllowReboot", "AsduAddress", "AsduAddressLength", "AvgeragePeriod",
    "BaudRate", "Bit", "BitMask", "Bitmask", "Buffer", "CauseOfTransmissionLength", "Channel", "ChatFile",
    "Chatter", "ClientIpMask", "CommunicationDelay", "ComputerNetName", "ConnectionCheckPeriod",
    "ConnectionSpeed", "Correction", "Count", "Critical", "CustomContent", "DataBits", "DataMask", "Date",
    "Deadband", "Debounce", "Depth", "Device", "Echo", "EnableConfig", "EnableEvents", "EnableGenInfo",
    "EnableLogging", "EnableSSL", "EnableSyslog", "Expression", "Filter", "FirstControl", "FlowControl",
    "ForbidOutputs", "Formula", "Forwarding", "Gateway", "GeneralInterrogationForwarding",
    "GprsDeviceIdentification", "Index", "InitializationTimeout", "Interface", "Interfaces", "Interval",
    "IoBuffer", "IpAddress", "LedBlinking", "LinkAddress", "LinkAddressLength", "MCC", "Max", "Min", "MxValue",
    "Name", "Netmask", "Next", "Object", "ObjectAddressLength", "Objects", "Operation", "Parity", "Password",
    "PollingTimeout", "Port", "PortNumber", "PriorityChannel", "Protocol", "Pulse", "Range",
    "RedundancyGroupIndex", "Ref", "RemoveCount", "RemoveTime", "ReplaceTime", "ReportControl", "Response",
    "Retry", "Scale", "ScaleMax", "Setup", "SetupDevice", "SmsPerDay", "Status", "StopBits", "SubType", "Target",
    "Temperature", "Threshold", "Time", "TimeSync", "TimeoutRemoveCount", "TimeoutRemoveTime", "Timezone", "To",
    "Translation", "Type", "UseDtrAsPower", "User", "UserName", "Value", "Version", "Vlan", "ZeroZone", "Zup",
    "a", "b", "p",
});

constexpr auto KnownAttributes = std::to_array<std::string_view>({
    "GenKeyAndCert", "SubVersion", "baseTime", "buffer", "channelNumber", "class", "comment", "count",
    "createDataSet", "datSetPath", "dataType", "db1", "db2", "device", "exec", "fnCode", "id", "idOld", "in",
    "inUse", "index", "infoNr", "intolerant", "isEnabled", "isMaster", "length", "lockOutMult", "logger", "max",
    "min", "n", "name", "offEvent", "oldId", "onEvent", "out", "path", "ref", "subType", "suppress", "target",
    "times", "tolerant", "type", "unit", "v", "value", "version",
});

static_assert(std::is_sorted(KnownElements.begin(), KnownElements.end()));
static_assert(std::is_sorted(KnownAttributes.begin(), KnownAttributes.end()));

template <size_t N>
bool Known(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// Namespace declarations are the XML layer's, not the document's.
bool IsNamespaceDeclaration(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:");
}

struct Unknown {
  bool element;
  std::string name;
  std::string where;
  size_t count;
};

// Documents repeat a handful of names millions of times: the last name
// found known is compared first, before the search.
class NameCheck {
 public:
  bool Element(const char* name) { return Check(KnownElements, name, last_element_); }
  bool Attribute(const char* name) {
    return Check(KnownAttributes, name, last_attribute_) || IsNamespaceDeclaration(name);
  }

 private:
  template <size_t N>
  static bool Check(const std::array<std::string_view, N>& names, const char* name, std::string_view& last) {
    if (!last.empty() && std::strcmp(last.data(), name) == 0) return true;
    const auto at = std::lower_bound(names.begin(), names.end(), std::string_view(name));
    if (at == names.end() || *at != name) return false;
    last = *at;  // the table's literals end with their zero
    return true;
  }
  std::string_view last_element_;
  std::string_view last_attribute_;
};

}  // namespace

std::string UnknownDeviceXmlNames(pugi::xml_node root) {
  // A hostile document of a million names is told by its first hundred.
  constexpr size_t MaxKept = 100;
  std::vector<Unknown> found;
  bool more = false;
  const auto note = [&](bool element, std::string_view name, std::string_view where) {
    for (Unknown& u : found)
      if (u.element == element && u.name == name && u.where == where) {
        ++u.count;
        return;
      }
    if (found.size() < MaxKept)
      found.push_back({element, std::string(name), std::string(where), 1});
    else
      more = true;
  };
  NameCheck check;
  // Walked without recursion: a document may nest deeper than the stack.
  for (pugi::xml_node node = root; node;) {
    bool descend = false;
    if (node.type() == pugi::node_element) {
      if (check.Element(node.name())) {
        descend = true;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
          if (!check.Attribute(a.name())) note(false, a.name(), node.name());
      } else {
        note(true, node.name(), node.parent().name());
      }
    }
    pugi::xml_node next = descend ? node.first_child() : pugi::xml_node();
    while (!next && node != root) {
      next = node.next_sibling();
      if (!next) node = node.parent();
    }
    node = next;
  }
  constexpr size_t MaxNamed = 10;
  std::string text;
  for (size_t k = 0; k < found.size() && k < MaxNamed; ++k) {
    const Unknown& u = found[k];
    if (k > 0) text += "; ";
    text += (u.element ? "element \"" : "attribute \"") + u.name + (u.element ? "\" in \"" : "\" of \"") + u.where +
            "\"";
    if (u.count > 1) text += " (" + std::to_string(u.count) + " times)";
  }
  if (more)
    text += "; and more than " + std::to_string(found.size() - MaxNamed) + " other names";
  else if (found.size() > MaxNamed)
    text += "; and " + std::to_string(found.size() - MaxNamed) + " other names";
  return text;
}

}  // namespace setup
