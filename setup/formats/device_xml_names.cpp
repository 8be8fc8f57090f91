/*
 * Keeps two fixed lists of names, one for elements and one for attributes, and reports what a
 * device XML document holds outside them. The lists are copied once into hash tables, and a walk
 * in document order looks up the elements it reaches and their attributes. A miss is folded into a
 * short list of distinct findings with counts, from which the final text is built. An unknown
 * element ends the walk on that branch, so neither its attributes nor its children are looked up.
 */
#include "setup/formats/device_xml_names.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace setup {

namespace {

// Every element the writer makes (the header's, the channels', ports',
// protocols', objects', filters', formulas' and interfaces'), and those
// the older binding declared that older documents may still carry.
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

// One list serves all elements: an attribute known on one is accepted on every other, so a known
// name in the wrong place is not reported. Matching is exact, case included.
constexpr auto KnownAttributes = std::to_array<std::string_view>({
    "GenKeyAndCert", "SubVersion", "baseTime", "buffer", "channelNumber", "class", "comment", "count",
    "createDataSet", "datSetPath", "dataType", "db1", "db2", "device", "exec", "fnCode", "id", "idOld", "in",
    "inUse", "index", "infoNr", "intolerant", "isEnabled", "isMaster", "length", "lockOutMult", "logger", "max",
    "min", "n", "name", "offEvent", "oldId", "onEvent", "out", "path", "ref", "subType", "suppress", "target",
    "times", "tolerant", "type", "unit", "v", "value", "version",
});

// Namespace declarations are the XML layer's, not the document's.
bool IsNamespaceDeclaration(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:");
}

// One distinct finding. `where` is the parent's name for an element and the carrying element's
// name for an attribute; kind, name and place together form the key that `count` adds up.
struct Unknown {
  bool element;
  std::string name;
  std::string where;
  size_t count;
};

// A large station's document has millions of names: each is hashed as it
// is read to its end and looked up in an open-addressed table, not
// compared along a search.
class NameSet {
 public:
  // The slots hold views, not copies, so the names must outlive the set; the constexpr lists do.
  // An empty view marks a free slot, so an empty name cannot be stored.
  template <size_t N>
  explicit NameSet(const std::array<std::string_view, N>& names) {
    // With 512 slots a list may hold at most 128 names. The free slots are also what ends the
    // probe loops below.
    static_assert(N * 4 <= Slots, "the table stays mostly empty, so that a miss ends soon");
    for (std::string_view name : names) {
      // Masking with Slots - 1 stands in for a modulo and wraps the probe around, which works only
      // while Slots is a power of two.
      size_t at = Hash(name) & (Slots - 1);
      while (!slots_[at].empty()) at = (at + 1) & (Slots - 1);
      slots_[at] = name;
    }
  }
  bool Contains(std::string_view name) const {
    for (size_t at = Hash(name) & (Slots - 1);; at = (at + 1) & (Slots - 1)) {
      if (slots_[at].empty()) return false;
      if (slots_[at] == name) return true;
    }
  }

 private:
  static constexpr size_t Slots = 512;
  // FNV-1a: names are short, and most differ in their first letters.
  static uint32_t Hash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash;
  }
  std::array<std::string_view, Slots> slots_{};
};

}  // namespace

std::string UnknownDeviceXmlNames(pugi::xml_node root) {
  // A hostile document of a million names is told by its first hundred.
  constexpr size_t MaxKept = 100;
  std::vector<Unknown> found;
  bool more = false;
  // Searches linearly, which stays cheap because the list stops at MaxKept. Once it is full,
  // findings already listed are still counted and a new one only sets `more`.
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
  static const NameSet elements(KnownElements);
  static const NameSet attributes(KnownAttributes);
  // Walked without recursion: a document may nest deeper than the stack.
  for (pugi::xml_node node = root; node;) {
    bool descend = false;
    if (node.type() == pugi::node_element) {
      if (elements.Contains(node.name())) {
        descend = true;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
          if (!attributes.Contains(a.name()) && !IsNamespaceDeclaration(a.name())) note(false, a.name(), node.name());
      } else {
        note(true, node.name(), node.parent().name());
      }
    }
    // Goes to the first child, else the next sibling, else climbs until an ancestor has one.
    // Stopping at `root` keeps the walk from leaving the subtree; `next` is then null and ends the
    // outer loop.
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
  // `more` is set only with all 100 entries taken, so this reads "more than 90 other names". With
  // 13 findings and no overflow, ten are named and the text ends in "3 other names".
  if (more)
    text += "; and more than " + std::to_string(found.size() - MaxNamed) + " other names";
  else if (found.size() > MaxNamed)
    text += "; and " + std::to_string(found.size() - MaxNamed) + " other names";
  return text;
}

}  // namespace setup
