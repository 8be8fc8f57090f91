#include "setup/front_end/device_table.h"

#include <algorithm>
#include <charconv>

#include "setup/front_end/port_table.h"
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

namespace setup {

// ------------------------------------------------------------ TDeviceTableModel

TDeviceTableModel::TDeviceTableModel(THooks hooks) : Hooks(std::move(hooks)) {}

void TDeviceTableModel::Build(TGWSetupData* setup, const TProductConfSettings* product) {
  if (RepaintSink()) RepaintSink()->BeginLayoutChange();
  setup_ = product != nullptr ? setup : nullptr;
  product_ = product;
  rows_.clear();
  if (setup_ != nullptr)
    for (TDeviceField f : DeviceModelFieldSet(setup_->GetGeneration(), *product_).Members()) rows_.push_back(f);
  if (RepaintSink()) RepaintSink()->EndLayoutChange();
}

int TDeviceTableModel::ColCount() const { return std::max(2, (setup_ != nullptr ? setup_->DeviceCount() : 0) + 1); }

TDeviceField TDeviceTableModel::DeviceRowField(int row) const {
  return row >= 1 && row <= static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row - 1)] : F::gw_dfEmpty;
}

Device* TDeviceTableModel::DeviceOfColumn(int col) const {
  return setup_ != nullptr && col >= 1 && col <= setup_->DeviceCount() ? setup_->GetDevice(col - 1) : nullptr;
}

std::string TDeviceTableModel::CellText(int row, int col) {
  if (!EventsAttached() || setup_ == nullptr) return {};
  if (col == 0) return DeviceFieldCaption(row == 0 ? F::gw_dfEmpty : DeviceRowField(row));
  if (DeviceOfColumn(col) == nullptr) return {};
  return DeviceCellText(*setup_, col, row == 0 ? F::gw_dfEmpty : DeviceRowField(row));
}

TCellColors TDeviceTableModel::CellColors(int row, int col) {
  if (row == 0 || col == 0) return {};
  if (setup_ == nullptr || setup_->DeviceCount() == 0) return {clBtnFace, clNone};
  if (DeviceOfColumn(col) == nullptr) return {clBtnFace, clBtnFace};
  const TDeviceCellState st = DeviceCellState(*setup_, *product_, col, DeviceRowField(row));
  TCellColors c{st.Grey ? clBtnFace : clWhite, st.Available ? clNone : clBtnFace};
  if (st.RedText) c.Text = clRed;
  if (st.Yellow) c.Back = clYellow;
  return c;
}

bool TDeviceTableModel::IsCellDisabled(int col, int row) { return CellColors(row, col).Back == clBtnFace; }

bool TDeviceTableModel::CanEditCell(int row, int col) {
  if (setup_ == nullptr || setup_->DeviceCount() == 0 || row < 1 || col < 1) return false;
  const TDeviceField f = DeviceRowField(row);
  if (f == F::gw_dfObjects || f == F::gw_dfProtocolSubVersion || f == F::gw_dfProtocol) return false;
  return !IsCellDisabled(col, row);
}

TEditorProps TDeviceTableModel::EditorProps(int row, int col) {
  TEditorProps e;
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !CanEditCell(row, col)) return e;
  const TDeviceField f = DeviceRowField(row);
  const bool meter = d->PortNr < PortNrSsp && d->GetPortProtocol() == 9;
  const auto list = [&e](std::vector<std::string> items, int selected) {
    e.Kind = TEditorType::edComboList;
    e.Items = std::move(items);
    e.ItemIndex = selected;
  };
  const auto spin = [&e](int64_t min, int64_t max, int digits) {
    e.Kind = TEditorType::edSpinEdit;
    e.Min = min;
    e.Max = max;
    e.Digits = digits;
  };
  switch (f) {
    case F::gw_dfLinkaddr:
      if (meter) {
        e.Kind = TEditorType::edNormal;
        e.MaxLength = 32;
      } else {
        spin(0, 255, 3);
      }
      break;
    case F::gw_dfASDUaddr:
      if (meter) {
        e.Kind = TEditorType::edNormal;
        e.MaxLength = 3;
      } else if (d->AsduAddrLen == 2) {
        spin(0, 65535, 5);
      } else {
        spin(0, 255, 3);
      }
      break;
    case F::gw_dfASDUaddrlen: list({"1 Byte", "2 Bytes"}, d->AsduAddrLen - 1); break;
    case F::gw_dfObjectaddrlen: list({"1 Byte", "2 Bytes", "3 Bytes"}, d->ObjAddrLen - 1); break;
    case F::gw_dfCauseOfTransmissionLength: spin(1, 2, 1); break;
    case F::gw_dfInUse: list({"No", "Yes"}, d->GetInUse() ? 1 : 0); break;
    case F::gw_dfTakeover: list({"No", "Yes"}, d->TakeoverValid ? 1 : 0); break;
    case F::gw_dfReplaceEventhrs: list({"No", "Yes"}, d->ResetEventHours ? 1 : 0); break;
    case F::gw_dfMinuteTimeSync: list({"Yes", "No"}, d->GetMinuteTimeSync() ? 0 : 1); break;
    case F::gw_dfForwardGI: list({"Yes", "No"}, d->GIForwarding ? 1 : 0); break;
    case F::gw_dfTimeSyncForward: list({"Yes", "No"}, d->GetTimeSyncForward() ? 0 : 1); break;
    case F::gw_dfPort: {
      list(DevicePortChoices(*setup_), -1);
      const auto at = std::find(e.Items.begin(), e.Items.end(), DevicePortText(d->PortNr));
      e.ItemIndex = at == e.Items.end() ? -1 : static_cast<int>(at - e.Items.begin());
      break;
    }
    case F::gw_dfTimeSyncInterval:
    case F::gw_dfSignalBlocking: spin(0, 16777215, 8); break;
    case F::gw_dfLoadXML: e.Kind = TEditorType::edEditBtn; break;
    case F::gw_dfBRCB: e.Kind = TEditorType::edButton; break;
    case F::gw_dfComment:
      e.Kind = TEditorType::edNormal;
      e.MaxLength = 100;
      break;
    default: break;
  }
  e.Text = CellText(row, col);
  if (f == F::gw_dfLoadXML) {
    const XmlFileFilter* x = d->GetXmlFilter();
    e.Text = x == nullptr ? std::string() : x->IedName;
  }
  return e;
}

void TDeviceTableModel::Changed(int col) {
  RepaintColumn(col);
  if (Hooks.Changed) Hooks.Changed();
}

bool TDeviceTableModel::CellValidate(int row, int col, std::string& value) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached()) return true;
  const TDeviceField f = DeviceRowField(row);
  if (f == F::gw_dfComment) {
    if (!StoreDeviceComment(*d, value)) return false;
    Changed(col);
    return true;
  }
  if (f == F::gw_dfLoadXML) {
    // The text names an IED of the registry's files; the device takes its
    // filter (none for a text that names nothing).
    d->SetXmlFilter(setup_->Iec61850.GetFilterByReference(value));
    Changed(col);
    return true;
  }
  if (f != F::gw_dfLinkaddr && f != F::gw_dfASDUaddr && f != F::gw_dfCauseOfTransmissionLength &&
      f != F::gw_dfTimeSyncInterval && f != F::gw_dfSignalBlocking)
    return true;
  if (!StoreDeviceText(*d, f, value)) return false;
  Changed(col);
  return true;
}

TEditFeedback TDeviceTableModel::EditChange(int row, int col, const std::string& value) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached() || DeviceRowField(row) != F::gw_dfComment) return {};
  if (!StoreDeviceComment(*d, value)) return {clYellow};
  RepaintRow(row);
  if (Hooks.Changed) Hooks.Changed();
  return {DeviceCommentBad(*setup_, col) ? clYellow : clWhite};
}

void TDeviceTableModel::ComboSelected(int row, int col, const std::string& text, int index) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached()) return;
  StoreDeviceCombo(*d, DeviceRowField(row), text, index);
  Changed(col);
}

void TDeviceTableModel::SpinClick(int row, int col, int64_t value) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached()) return;
  StoreDeviceSpin(*d, DeviceRowField(row), value);
  Changed(col);
}

bool TDeviceTableModel::CellChanging(int /*old_row*/, int /*old_col*/, int new_row, int new_col) {
  if (!EventsAttached() || new_row < 1 || new_col < 1) return true;
  return !IsCellDisabled(new_col, new_row);
}

void TDeviceTableModel::ClickCell(int row, int col) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached() || DeviceRowField(row) != F::gw_dfProtocolSubVersion) return;
  if (IsCellDisabled(col, row) || d->PortNr >= PortNrSsp) return;
  const int proto = d->GetPortProtocol();
  if ((proto == 1 || proto == 3 || proto == 7) && Hooks.SubVersionDialog && Hooks.SubVersionDialog(col - 1)) {
    Changed(col);
    if (RepaintSink()) RepaintSink()->SizeColumns();
  }
}

void TDeviceTableModel::DblClickCell(int row, int col) {
  if (row == 1 && DeviceOfColumn(col) != nullptr && Hooks.ShowObjects) Hooks.ShowObjects(col, row);
}

void TDeviceTableModel::EllipsisClick(int row, int col) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached()) return;
  const TDeviceField f = DeviceRowField(row);
  if (f == F::gw_dfLoadXML && Hooks.IedPick) {
    Hooks.IedPick(col - 1);
    Changed(col);
  } else if (f == F::gw_dfBRCB && d->GetXmlFilter() != nullptr && Hooks.BrcbDialog && Hooks.BrcbDialog(col - 1)) {
    Changed(col);
  }
}

std::string TDeviceTableModel::GridHint(int row, int col) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || DeviceRowField(row) != F::gw_dfComment) return {};
  bool repeats = false;
  for (int i = 0; i < setup_->DeviceCount(); ++i)
    if (i != col - 1 && setup_->GetDevice(i)->Comment == d->Comment) repeats = true;
  return CommentHint(repeats, d->Comment);
}

}  // namespace setup
