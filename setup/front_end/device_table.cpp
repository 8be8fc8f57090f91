#include "setup/front_end/device_table.h"

#include <algorithm>
#include <charconv>

#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_data.h"
#include "setup/scl/scl_registry.h"

namespace setup {

namespace {

using F = TDeviceField;

constexpr uint8_t ProtoIecMaster = 1;
constexpr uint8_t ProtoModbusMaster = 3;
constexpr uint8_t ProtoMeter = 9;
constexpr uint8_t Proto61850 = 13;

const TDeviceFieldSet AllFields = TDeviceFieldSet::Span(F::gw_dfObjects, F::gw_dfComment);

bool ParseNumber(std::string_view text, int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool OneLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Bytes(int n) { return n == 1 ? std::string("1 Byte") : std::to_string(n) + " Bytes"; }

}  // namespace

std::string DeviceFieldCaption(TDeviceField field) { return std::string(DeviceFieldTitles[field]); }

TDeviceFieldSet DeviceModelFieldSet(int generation, const TProductConfSettings& product) {
  TDeviceFieldSet s = AllFields;
  if (generation == 5)
    s = s.Without({F::gw_dfCauseOfTransmissionLength, F::gw_dfTimeSyncInterval, F::gw_dfLoadXML, F::gw_dfBRCB});
  if (generation == 6) s = s.Without(F::gw_dfReplaceEventhrs);
  if (product.HasFeature(TProductFeature::pfIec61850))
    s = s.With({F::gw_dfLoadXML, F::gw_dfBRCB});
  else
    s = s.Without({F::gw_dfLoadXML, F::gw_dfBRCB});
  return s;
}

std::string DevicePortText(uint8_t port_nr) {
  switch (port_nr) {
    case PortNrSsp: return "SSP";
    case PortNrInt: return "Int";
    case PortNrVirtual: return "Virtual";
    default: return std::to_string(port_nr + 1);
  }
}

bool DeviceCommentBad(TGWSetupData& setup, int number) {
  Device* d = setup.GetDevice(number - 1);
  if (d == nullptr) return false;
  bool duplicate = false;
  for (int i = 0; i < setup.DeviceCount(); ++i)
    if (i != number - 1 && setup.GetDevice(i) != nullptr && setup.GetDevice(i)->Comment == d->Comment) duplicate = true;
  return duplicate || d->Comment.find('.') != std::string::npos || !OneLine(d->Comment);
}

TDeviceCellState DeviceCellState(TGWSetupData& setup, const TProductConfSettings& product, int number,
                                 TDeviceField field) {
  TDeviceCellState st;
  Device* d = setup.GetDevice(number - 1);
  if (d == nullptr) {
    st.Available = false;
    st.Grey = true;
    return st;
  }
  const Port* p = d->PortNr < PortNrSsp ? d->GetPort() : nullptr;
  const int proto = p != nullptr ? p->Protocol : -1;
  const bool tcp = p != nullptr && p->CommMode >= 3 && p->CommMode <= 5;
  bool available = true;
  if (proto == Proto61850 && tcp &&
      (field == F::gw_dfLinkaddr || field == F::gw_dfASDUaddr || field == F::gw_dfASDUaddrlen ||
       field == F::gw_dfObjectaddrlen || field == F::gw_dfProtocolSubVersion || field == F::gw_dfMinuteTimeSync ||
       field == F::gw_dfTimeSyncForward))
    available = false;
  if (proto == ProtoModbusMaster &&
      (field == F::gw_dfASDUaddr || field == F::gw_dfASDUaddrlen || field == F::gw_dfObjectaddrlen))
    available = false;
  if ((d->PortNr == PortNrSsp || d->PortNr == PortNrInt) &&
      !(field == F::gw_dfObjects || field == F::gw_dfLinkaddr || field == F::gw_dfASDUaddr ||
        field == F::gw_dfInUse || field == F::gw_dfPort || field == F::gw_dfComment))
    available = false;
  if (d->PortNr == PortNrVirtual &&
      !(field == F::gw_dfObjects || field == F::gw_dfInUse || field == F::gw_dfPort || field == F::gw_dfComment))
    available = false;
  if (field == F::gw_dfObjectaddrlen && proto == ProtoIecMaster && d->GetProtocolVariant() == 2) available = false;
  if (field == F::gw_dfTimeSyncInterval && !d->GetMinuteTimeSync()) available = false;
  if (field == F::gw_dfCauseOfTransmissionLength && (proto > 1 || d->GetProtocolVariant() > 1)) available = false;
  if (field == F::gw_dfLoadXML || field == F::gw_dfBRCB) available = proto == Proto61850;
  if (field == F::gw_dfObjects || field == F::gw_dfPort) available = true;
  st.Available = available;
  st.Grey = !available || (!d->GetInUse() && field != F::gw_dfInUse && field != F::gw_dfComment);
  if (field == F::gw_dfPort && product.HasFeature(TProductFeature::pfSshLink)) {
    st.Grey = !d->GetInUse();
    st.RedText = d->PortNr == PortNrSsp || d->PortNr == PortNrInt;
  }
  if (field == F::gw_dfComment) {
    st.Grey = false;
    st.Yellow = DeviceCommentBad(setup, number);
  }
  return st;
}

std::string DeviceCellText(TGWSetupData& setup, int number, TDeviceField field) {
  Device* d = setup.GetDevice(number - 1);
  if (d == nullptr) return {};
  const bool special = d->PortNr >= PortNrSsp;
  const int proto = special ? -1 : d->GetPortProtocol();
  switch (field) {
    case F::gw_dfEmpty: return std::to_string(number);
    case F::gw_dfObjects: return std::to_string(d->ObjectCount());
    case F::gw_dfLinkaddr: return proto == ProtoMeter ? d->LinkAddrText : std::to_string(d->LinkAddr);
    case F::gw_dfASDUaddr: return proto == ProtoMeter ? d->AsduAddrText : std::to_string(d->AsduAddr);
    case F::gw_dfASDUaddrlen: return Bytes(d->AsduAddrLen);
    case F::gw_dfObjectaddrlen: return Bytes(d->ObjAddrLen);
    case F::gw_dfCauseOfTransmissionLength: return std::to_string(d->GetCotLength());
    case F::gw_dfInUse: return std::string(NoYesNames[d->GetInUse() ? 1 : 0]);
    case F::gw_dfTakeover: return std::string(NoYesNames[d->TakeoverValid ? 1 : 0]);
    case F::gw_dfReplaceEventhrs: return std::string(NoYesNames[d->ResetEventHours ? 1 : 0]);
    case F::gw_dfMinuteTimeSync: return d->GetMinuteTimeSync() ? "Yes" : "No";
    case F::gw_dfForwardGI: return d->GIForwarding == 0 ? "Yes" : "No";
    case F::gw_dfTimeSyncForward: return d->GetTimeSyncForward() ? "Yes" : "No";
    case F::gw_dfPort: return DevicePortText(d->PortNr);
    case F::gw_dfProtocolSubVersion: return special ? std::string() : d->GetProtocolSubVersionText();
    case F::gw_dfProtocol:
      return proto < 0 || proto >= PortProtocolCount ? std::string() : std::string(PortProtocolShortNames[proto]);
    case F::gw_dfTimeSyncInterval: return std::to_string(d->GetTimeSyncInterval());
    case F::gw_dfSignalBlocking: return std::to_string(d->SignalBlockingAddr);
    case F::gw_dfLoadXML: {
      const XmlFileFilter* f = d->GetXmlFilter();
      return f == nullptr ? std::string() : f->Reference(false);
    }
    case F::gw_dfBRCB: return "BRCB";
    case F::gw_dfComment:
      if (d->Comment.empty()) StoreDeviceComment(*d, "Device" + std::to_string(number));
      return d->Comment;
    default: return {};
  }
}

std::vector<std::string> DevicePortChoices(const TGWSetupData& setup) {
  std::vector<std::string> list;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (const Port* p = setup.GetPort(i); p != nullptr && p->Protocol % 2 == 1) list.push_back(std::to_string(i + 1));
  if (setup.GetGeneration() == 5) list.emplace_back("SSP");
  list.emplace_back("Virtual");
  return list;
}

void StoreDeviceSpin(Device& d, TDeviceField field, int64_t v) {
  switch (field) {
    case F::gw_dfLinkaddr: d.SetLinkAddress(static_cast<uint8_t>(v)); break;
    case F::gw_dfASDUaddr: d.SetAsduAddress(static_cast<uint16_t>(v)); break;
    case F::gw_dfCauseOfTransmissionLength: d.SetCotLength(static_cast<uint8_t>(v)); break;
    case F::gw_dfTimeSyncInterval: d.SetTimeSyncInterval(static_cast<int32_t>(v)); break;
    case F::gw_dfSignalBlocking: d.SignalBlockingAddr = static_cast<int32_t>(v); break;
    default: break;
  }
}

bool StoreDeviceText(Device& d, TDeviceField field, std::string_view text) {
  const bool meter = d.PortNr < PortNrSsp && d.GetPortProtocol() == ProtoMeter;
  if (meter && (field == F::gw_dfLinkaddr || field == F::gw_dfASDUaddr)) {
    const size_t limit = field == F::gw_dfLinkaddr ? 32 : 3;
    // Free text on a meter port, one line and never blank.
    if (Blank(text) || !OneLine(text) || text.size() > limit) return false;
    field == F::gw_dfLinkaddr ? d.SetLinkAddressText(text) : d.SetAsduAddressText(text);
    return true;
  }
  if (text.empty()) text = "0";
  int64_t v = 0;
  if (!ParseNumber(text, v)) return false;
  int64_t max = 0, min = 0;
  switch (field) {
    case F::gw_dfLinkaddr: max = 255; break;
    case F::gw_dfASDUaddr: max = d.AsduAddrLen == 2 ? 65535 : 255; break;
    case F::gw_dfCauseOfTransmissionLength: min = 1, max = 2; break;
    case F::gw_dfTimeSyncInterval:
    case F::gw_dfSignalBlocking: max = 16777215; break;
    default: return false;
  }
  if (v < min || v > max) return false;
  StoreDeviceSpin(d, field, v);
  return true;
}

void StoreDeviceCombo(Device& d, TDeviceField field, std::string_view text, int index) {
  switch (field) {
    case F::gw_dfASDUaddrlen:
      if (index >= 0) d.AsduAddrLen = static_cast<uint8_t>(index + 1);
      break;
    case F::gw_dfObjectaddrlen:
      if (index >= 0) d.ObjAddrLen = static_cast<uint8_t>(index + 1);
      break;
    case F::gw_dfInUse: d.SetInUse(index == 1); break;
    // These lists read "Yes", "No": the item index is the stored "off".
    case F::gw_dfMinuteTimeSync: d.NoMinuteTimeSync = static_cast<uint8_t>(index == 1); break;
    case F::gw_dfTimeSyncForward: d.NoTimeSyncForward = static_cast<uint8_t>(index == 1); break;
    case F::gw_dfForwardGI: d.GIForwarding = static_cast<uint8_t>(index == 1); break;
    case F::gw_dfTakeover: d.TakeoverValid = static_cast<uint8_t>(index == 1); break;
    case F::gw_dfReplaceEventhrs: d.ResetEventHours = static_cast<uint8_t>(index == 1); break;
    case F::gw_dfPort: {
      if (text.empty()) break;
      if (text == "SSP") d.PortNr = PortNrSsp;
      else if (text == "Int") d.PortNr = PortNrInt;
      else if (text == "Virtual") d.PortNr = PortNrVirtual;
      else {
        int64_t n = 0;
        if (ParseNumber(text, n) && n >= 1 && n <= 100) d.PortNr = static_cast<uint8_t>(n - 1);
      }
      d.PortCache = nullptr;
      break;
    }
    default: break;
  }
}

bool StoreDeviceComment(Device& d, std::string_view text) {
  if (!OneLine(text)) return false;
  d.SetComment(text);
  if (d.ObjectCount() > 0) d.Objects.Get(0)->SetComment(text);
  return true;
}

}  // namespace setup
