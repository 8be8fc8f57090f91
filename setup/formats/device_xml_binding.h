#pragma once
// Typed views over the elements of the device XML: each class names its
// attributes and child elements once, so writer and reader cannot spell
// them differently. A view is a pugixml node and nothing else: it holds no
// state of its own, two views of one element are the same element, and a
// list getter gives an equal list every time. A bound child getter creates
// the child on first access; a list's Add and Insert create items.
//
// Only the names the document actually contains are here. The older
// schema also declared RemoveCount, RemoveTime, idOld, BitMask, Index,
// Next, Deadband and ScaleMax under Filter, RedundancyGroupIndex and Vlan;
// the document writes none of them (oldId, Bitmask, TimeoutRemoveCount and
// TimeoutRemoveTime instead, filters nest directly).
//
// Integer values are decimal text: an integer getter on any other text
// ("x", "0x10", "nan", digits beyond 32 bits) answers no value, and a
// reader takes its default then. Nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace setup {

// A decimal integer of 32 bits with an optional "-", nothing else.
std::optional<int32_t> ParseXmlInt(std::string_view text);

class TXMLNodeView {
 public:
  TXMLNodeView() = default;
  explicit TXMLNodeView(pugi::xml_node node) : node_(node) {}
  pugi::xml_node Node() const { return node_; }
  explicit operator bool() const { return !node_.empty(); }
  friend bool operator==(const TXMLNodeView& a, const TXMLNodeView& b) { return a.node_ == b.node_; }

 protected:
  std::string Attr(const char* name) const { return node_.attribute(name).value(); }
  std::optional<int32_t> AttrInt(const char* name) const { return ParseXmlInt(node_.attribute(name).value()); }
  void SetAttr(const char* name, std::string_view value) const;
  void SetAttrInt(const char* name, int32_t value) const;
  // The text of the child element `name` ("" when absent).
  std::string ChildText(const char* name) const { return node_.child(name).text().get(); }
  std::optional<int32_t> ChildInt(const char* name) const { return ParseXmlInt(node_.child(name).text().get()); }
  void SetChildText(const char* name, std::string_view value) const;
  void SetChildInt(const char* name, int32_t value) const;
  // The first child element `name`, appended when there is none.
  pugi::xml_node Bound(const char* name) const;
  // The element's own text, for elements whose value is their text.
  std::string OwnText() const { return node_.text().get(); }
  void SetOwnText(std::string_view value) const;

  mutable pugi::xml_node node_;  // a handle: writing through it changes the document, not the view
};

// The repeated children `Name` of one element, in document order.
template <class T>
class TXMLList {
 public:
  TXMLList(pugi::xml_node parent, const char* name) : parent_(parent), name_(name) {}
  T Add() const { return T(parent_.append_child(name_)); }
  // Before the item at `index`; at the end when there are fewer items.
  T Insert(int index) const {
    const pugi::xml_node at = Items(index).Node();
    return T(at ? parent_.insert_child_before(name_, at) : parent_.append_child(name_));
  }
  // An empty view when there is no such item.
  T Items(int index) const {
    int i = 0;
    for (pugi::xml_node n = parent_.child(name_); n; n = n.next_sibling(name_))
      if (i++ == index) return T(n);
    return T();
  }
  int Count() const {
    int count = 0;
    for (pugi::xml_node n = parent_.child(name_); n; n = n.next_sibling(name_)) ++count;
    return count;
  }
  friend bool operator==(const TXMLList& a, const TXMLList& b) {
    return a.parent_ == b.parent_ && std::string_view(a.name_) == b.name_;
  }

 private:
  mutable pugi::xml_node parent_;
  const char* name_;
};

class TXMLAddressType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::optional<int32_t> GetLinkAddress() const { return ChildInt("LinkAddress"); }
  std::optional<int32_t> GetLinkAddressLength() const { return ChildInt("LinkAddressLength"); }
  std::optional<int32_t> GetAsduAddress() const { return ChildInt("AsduAddress"); }
  std::optional<int32_t> GetAsduAddressLength() const { return ChildInt("AsduAddressLength"); }
  std::optional<int32_t> GetObjectAddressLength() const { return ChildInt("ObjectAddressLength"); }
  void SetLinkAddress(int32_t v) const { SetChildInt("LinkAddress", v); }
  void SetLinkAddressLength(int32_t v) const { SetChildInt("LinkAddressLength", v); }
  void SetAsduAddress(int32_t v) const { SetChildInt("AsduAddress", v); }
  void SetAsduAddressLength(int32_t v) const { SetChildInt("AsduAddressLength", v); }
  void SetObjectAddressLength(int32_t v) const { SetChildInt("ObjectAddressLength", v); }
};

// CommunicationDelay, PollingTimeout, InitializationTimeout: a value with
// its unit.
class TXMLDurationType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetUnit() const { return Attr("unit"); }
  void SetUnit(std::string_view v) const { SetAttr("unit", v); }
  std::string GetValue() const { return OwnText(); }
  void SetValue(std::string_view v) const { SetOwnText(v); }
};
using TXMLCommunicationDelayType = TXMLDurationType;
using TXMLPollingTimeoutType = TXMLDurationType;
using TXMLInitializationTimeoutType = TXMLDurationType;

class TXMLTimeSyncType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetIsEnabled() const { return Attr("isEnabled"); }
  void SetIsEnabled(std::string_view v) const { SetAttr("isEnabled", v); }
};

class TXMLType_ : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::optional<int32_t> GetSubVersion() const { return AttrInt("SubVersion"); }
  std::string GetIsMaster() const { return Attr("isMaster"); }
  void SetSubVersion(int32_t v) const { SetAttrInt("SubVersion", v); }
  void SetIsMaster(std::string_view v) const { SetAttr("isMaster", v); }
  std::string GetValue() const { return OwnText(); }
  void SetValue(std::string_view v) const { SetOwnText(v); }
};

class TXMLReportControlType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetPath() const { return Attr("path"); }
  std::string GetDatSetPath() const { return Attr("datSetPath"); }
  void SetPath(std::string_view v) const { SetAttr("path", v); }
  void SetDatSetPath(std::string_view v) const { SetAttr("datSetPath", v); }
};
using TXMLReportControlTypeList = TXMLList<TXMLReportControlType>;

class TXMLProtocolType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetComment() const { return Attr("comment"); }
  std::string GetId() const { return Attr("id"); }
  TXMLAddressType GetAddress() const { return TXMLAddressType(Bound("Address")); }
  TXMLCommunicationDelayType GetCommunicationDelay() const { return TXMLDurationType(Bound("CommunicationDelay")); }
  TXMLPollingTimeoutType GetPollingTimeout() const { return TXMLDurationType(Bound("PollingTimeout")); }
  TXMLTimeSyncType GetTimeSync() const { return TXMLTimeSyncType(Bound("TimeSync")); }
  std::string GetReplaceTime() const { return ChildText("ReplaceTime"); }
  TXMLType_ GetType() const { return TXMLType_(Bound("Type")); }
  TXMLReportControlTypeList GetReportControl() const { return {node_, "ReportControl"}; }
  void SetComment(std::string_view v) const { SetAttr("comment", v); }
  void SetId(std::string_view v) const { SetAttr("id", v); }
  void SetReplaceTime(std::string_view v) const { SetChildText("ReplaceTime", v); }
};

// `Bitmask`: a list of `Bit` texts.
class TXMLBitMaskType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string Items(int index) const;
  void Add(std::string_view text) const;
  void Insert(int index, std::string_view text) const;
  int Count() const;
};

class TXMLMxValueType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetId() const { return Attr("id"); }
  std::optional<int32_t> GetValue() const { return ChildInt("Value"); }
  TXMLBitMaskType GetBitmask() const { return TXMLBitMaskType(Bound("Bitmask")); }
  void SetId(std::string_view v) const { SetAttr("id", v); }
  void SetValue(int32_t v) const { SetChildInt("Value", v); }
};

class TXMLTargetType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetRef() const { return Attr("ref"); }
  void SetRef(std::string_view v) const { SetAttr("ref", v); }
};
using TXMLTargetTypeList = TXMLList<TXMLTargetType>;

class TXMLFilterType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetClass() const { return Attr("class"); }
  TXMLTargetTypeList GetTarget() const { return {node_, "Target"}; }
  TXMLMxValueType GetMxValue() const { return TXMLMxValueType(Bound("MxValue")); }
  std::string GetRef() const { return ChildText("Ref"); }
  void SetClass(std::string_view v) const { SetAttr("class", v); }
  void SetRef(std::string_view v) const { SetChildText("Ref", v); }
};
using TXMLFilterTypeList = TXMLList<TXMLFilterType>;

class TXMLBufferType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetId() const { return Attr("id"); }
  std::optional<int32_t> GetDepth() const { return ChildInt("Depth"); }
  void SetId(std::string_view v) const { SetAttr("id", v); }
  void SetDepth(int32_t v) const { SetChildInt("Depth", v); }
};
using TXMLBufferTypeList = TXMLList<TXMLBufferType>;

// `Object` and `Formula` elements.
class TXMLObjectType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetType() const { return Attr("type"); }
  std::string GetId() const { return Attr("id"); }
  std::string GetComment() const { return Attr("comment"); }
  TXMLMxValueType GetMxValue() const { return TXMLMxValueType(Bound("MxValue")); }
  TXMLFilterTypeList GetFilter() const { return {node_, "Filter"}; }
  std::optional<int32_t> GetAddress() const { return ChildInt("Address"); }
  TXMLBufferTypeList GetBuffer() const { return {node_, "Buffer"}; }
  void SetType(std::string_view v) const { SetAttr("type", v); }
  void SetId(std::string_view v) const { SetAttr("id", v); }
  void SetComment(std::string_view v) const { SetAttr("comment", v); }
  void SetAddress(int32_t v) const { SetChildInt("Address", v); }
};
using TXMLObjectTypeList = TXMLList<TXMLObjectType>;

class TXMLStatusType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  TXMLObjectType GetObject() const { return TXMLObjectType(Bound("Object")); }
};

class TXMLObjectsType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  TXMLStatusType GetStatus() const { return TXMLStatusType(Bound("Status")); }
  TXMLObjectTypeList GetObject() const { return {node_, "Object"}; }
};

class TXMLPortType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetClass() const { return Attr("class"); }
  std::optional<int32_t> GetName() const { return AttrInt("name"); }
  std::optional<int32_t> GetBaudRate() const { return ChildInt("BaudRate"); }
  std::optional<int32_t> GetDataBits() const { return ChildInt("DataBits"); }
  std::optional<int32_t> GetStopBits() const { return ChildInt("StopBits"); }
  std::string GetParity() const { return ChildText("Parity"); }
  std::string GetFlowControl() const { return ChildText("FlowControl"); }
  std::optional<int32_t> GetPortNumber() const { return ChildInt("PortNumber"); }
  std::string GetIpAddress() const { return ChildText("IpAddress"); }
  std::string GetInterface() const { return ChildText("Interface"); }
  std::string GetClientIpMask() const { return ChildText("ClientIpMask"); }
  void SetClass(std::string_view v) const { SetAttr("class", v); }
  void SetName(int32_t v) const { SetAttrInt("name", v); }
  void SetBaudRate(int32_t v) const { SetChildInt("BaudRate", v); }
  void SetDataBits(int32_t v) const { SetChildInt("DataBits", v); }
  void SetStopBits(int32_t v) const { SetChildInt("StopBits", v); }
  void SetParity(std::string_view v) const { SetChildText("Parity", v); }
  void SetFlowControl(std::string_view v) const { SetChildText("FlowControl", v); }
  void SetPortNumber(int32_t v) const { SetChildInt("PortNumber", v); }
  void SetIpAddress(std::string_view v) const { SetChildText("IpAddress", v); }
  void SetInterface(std::string_view v) const { SetChildText("Interface", v); }
  void SetClientIpMask(std::string_view v) const { SetChildText("ClientIpMask", v); }
};

class TXMLInterfaceType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetName() const { return Attr("name"); }
  std::string GetIpAddress() const { return ChildText("IpAddress"); }
  std::string GetNetmask() const { return ChildText("Netmask"); }
  std::string GetGateway() const { return ChildText("Gateway"); }
  void SetName(std::string_view v) const { SetAttr("name", v); }
  void SetIpAddress(std::string_view v) const { SetChildText("IpAddress", v); }
  void SetNetmask(std::string_view v) const { SetChildText("Netmask", v); }
  void SetGateway(std::string_view v) const { SetChildText("Gateway", v); }
};
using TXMLInterfaceTypeList = TXMLList<TXMLInterfaceType>;

class TXMLInterfacesType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  TXMLInterfaceTypeList GetInterface() const { return {node_, "Interface"}; }
};

class TXMLDeviceType;
using TXMLDeviceTypeList = TXMLList<TXMLDeviceType>;

class TXMLChannelType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetId() const { return Attr("id"); }
  std::string GetComment() const { return Attr("comment"); }
  TXMLPortType GetPort() const { return TXMLPortType(Bound("Port")); }
  TXMLInitializationTimeoutType GetInitializationTimeout() const {
    return TXMLDurationType(Bound("InitializationTimeout"));
  }
  std::string GetPriorityChannel() const { return ChildText("PriorityChannel"); }
  TXMLDeviceTypeList GetDevice() const;
  void SetId(std::string_view v) const { SetAttr("id", v); }
  void SetComment(std::string_view v) const { SetAttr("comment", v); }
  void SetPriorityChannel(std::string_view v) const { SetChildText("PriorityChannel", v); }
};
using TXMLChannelTypeList = TXMLList<TXMLChannelType>;

class TXMLDeviceType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetId() const { return Attr("id"); }
  TXMLProtocolType GetProtocol() const { return TXMLProtocolType(Bound("Protocol")); }
  TXMLObjectsType GetObjects() const { return TXMLObjectsType(Bound("Objects")); }
  TXMLChannelTypeList GetChannel() const { return {node_, "Channel"}; }
  TXMLInterfacesType GetInterfaces() const { return TXMLInterfacesType(Bound("Interfaces")); }
  void SetId(std::string_view v) const { SetAttr("id", v); }
};

inline TXMLDeviceTypeList TXMLChannelType::GetDevice() const { return {node_, "Device"}; }

// The root `Setup`, itself a list of `Device` items.
class TXMLSetupType : public TXMLNodeView {
 public:
  using TXMLNodeView::TXMLNodeView;
  std::string GetDevice() const { return Attr("device"); }
  TXMLDeviceType Items(int index) const { return Devices().Items(index); }
  void SetDevice(std::string_view v) const { SetAttr("device", v); }
  TXMLDeviceType Add() const { return Devices().Add(); }
  TXMLDeviceType Insert(int index) const { return Devices().Insert(index); }
  int Count() const { return Devices().Count(); }

 private:
  TXMLDeviceTypeList Devices() const { return {node_, "Device"}; }
};

// A new document: the declaration <?xml version="1.0"?> and the empty root
// `Setup`, bound into `document` (which it replaces).
TXMLSetupType NewSetup(pugi::xml_document& document);
// The `Setup` root of a parsed document; an empty view when the document
// element is anything else.
TXMLSetupType GetSetup(const pugi::xml_document& document);

}  // namespace setup
