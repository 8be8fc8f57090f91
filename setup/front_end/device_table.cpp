#include "setup/front_end/device_table.h"

#include <algorithm>

#include "setup/front_end/port_table.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/scl/scl_registry.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

using F = TDeviceField;

// The device table goes by generation.
uint8_t DeviceFamily(int generation) { return generation == 5 ? pfGen5 : pfGen6; }

bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Bytes(int n) { return n == 1 ? std::string("1 Byte") : std::to_string(n) + " Bytes"; }

}  // namespace

std::string DeviceFieldCaption(TDeviceField field) { return std::string(DeviceFieldRow(field).Caption); }

TDeviceFieldSet DeviceModelFieldSet(int generation, const TProductConfSettings& product) {
  TDeviceFieldSet set;
  for (const TDeviceFieldRow& row : DeviceFields())
    if (row.Products.Has(DeviceFamily(generation), product)) set = set.With(row.Field);
  return set;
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
  if (proto == Protocol61850Master && tcp &&
      (field == F::gw_dfLinkaddr || field == F::gw_dfASDUaddr || field == F::gw_dfASDUaddrlen ||
       field == F::gw_dfObjectaddrlen || field == F::gw_dfProtocolSubVersion || field == F::gw_dfMinuteTimeSync ||
       field == F::gw_dfTimeSyncForward))
    available = false;
  if (proto == ProtocolModbusMaster &&
      (field == F::gw_dfASDUaddr || field == F::gw_dfASDUaddrlen || field == F::gw_dfObjectaddrlen))
    available = false;
  if ((d->PortNr == PortNrSsp || d->PortNr == PortNrInt) &&
      !(field == F::gw_dfObjects || field == F::gw_dfLinkaddr || field == F::gw_dfASDUaddr ||
        field == F::gw_dfInUse || field == F::gw_dfPort || field == F::gw_dfComment))
    available = false;
  if (d->PortNr == PortNrVirtual &&
      !(field == F::gw_dfObjects || field == F::gw_dfInUse || field == F::gw_dfPort || field == F::gw_dfComment))
    available = false;
  if (field == F::gw_dfObjectaddrlen && proto == ProtocolIecMaster && d->GetProtocolVariant() == 2) available = false;
  if (field == F::gw_dfTimeSyncInterval && !d->GetMinuteTimeSync()) available = false;
  if (field == F::gw_dfCauseOfTransmissionLength && (proto > 1 || d->GetProtocolVariant() > 1)) available = false;
  if (field == F::gw_dfLoadXML || field == F::gw_dfBRCB) available = proto == Protocol61850Master;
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

std::vector<std::string> DevicePortChoices(const TGWSetupData& setup) {
  std::vector<std::string> list;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (const Port* p = setup.GetPort(i); p != nullptr && p->Protocol % 2 == 1) list.push_back(std::to_string(i + 1));
  if (setup.GetGeneration() == 5) list.emplace_back("SSP");
  list.emplace_back("Virtual");
  return list;
}

bool StoreDeviceComment(Device& d, std::string_view text) {
  if (!OneLine(text)) return false;
  d.SetComment(text);
  if (d.ObjectCount() > 0) d.Objects.Get(0)->SetComment(text);
  return true;
}

bool DeviceCommentWouldBeBad(const TGWSetupData& setup, int number, std::string_view text) {
  if (text.find('.') != std::string_view::npos || !OneLine(text)) return true;
  for (int i = 0; i < setup.DeviceCount(); ++i)
    if (i != number - 1 && setup.GetDevice(i) != nullptr && setup.GetDevice(i)->Comment == text) return true;
  return false;
}

// ------------------------------------------------------------ the fields

namespace {

constexpr int32_t MaxDeviceAddress = 16777215;

const std::vector<std::string> YesNo = {"Yes", "No"};

bool OnMeterPort(const Device& d) { return d.PortNr < PortNrSsp && d.GetPortProtocol() == ProtocolMeterMaster; }

void List(TEditorProps& props, std::vector<std::string> items, int selected) {
  props.List(std::move(items), selected);
}

constexpr auto Whole = TCellRange::Whole;

TCellRange LinkAddressRange(const Device&) { return Whole(0, 255, 3); }
TCellRange AsduAddressRange(const Device& d) { return d.AsduAddrLen == 2 ? Whole(0, 65535, 5) : Whole(0, 255, 3); }

// A meter names its address in free text: one line, never blank, at most
// `limit` characters.
bool StoreMeterAddress(Device& d, TDeviceField field, std::string_view text) {
  const size_t limit = field == F::gw_dfLinkaddr ? 32 : 3;
  if (Blank(text) || !OneLine(text) || text.size() > limit) return false;
  field == F::gw_dfLinkaddr ? d.SetLinkAddressText(text) : d.SetAsduAddressText(text);
  return true;
}

// The link and ASDU addresses: free text on a meter port, else a number.
template <TDeviceField Field>
bool StoreAddress(TDeviceCell& c, std::string_view text) {
  return StoreDeviceText(c.Record, Field, text);
}

template <TDeviceField Field>
void AddressEditor(TDeviceCell& c, TEditorProps& p) {
  if (OnMeterPort(c.Record)) {
    p.Kind = TEditorType::edNormal;
    p.MaxLength = Field == F::gw_dfLinkaddr ? 32 : 3;
  } else {
    (Field == F::gw_dfLinkaddr ? LinkAddressRange : AsduAddressRange)(c.Record).Apply(p);
  }
}

// A "No"/"Yes" list (or "Yes"/"No" for the settings stored as "off").
template <uint8_t Device::*Field, bool Off>
constexpr TDeviceFieldRow ListRow(TDeviceField field, uint8_t families) {
  return {.Field = field,
          .Caption = DeviceFieldTitles[field],
          .Products = InFamilies(families),
          .Text = [](TDeviceCell& c) { return (Off ? YesNo : NoYes)[c.Record.*Field ? 1 : 0]; },
          .Editor = [](TDeviceCell& c, TEditorProps& p) { List(p, Off ? YesNo : NoYes, c.Record.*Field ? 1 : 0); },
          .Choose =
              [](TDeviceCell& c, int index, int, std::string_view) {
                c.Record.*Field = static_cast<uint8_t>(index == 1);
                return true;
              }};
}

const std::array<TDeviceFieldRow, 21> Rows = {{
    {.Field = F::gw_dfEmpty, .Caption = DeviceFieldTitles[F::gw_dfEmpty], .Products = InFamilies(0),
     .InPlace = false, .Text = [](TDeviceCell& c) { return std::to_string(c.Number); }},
    {.Field = F::gw_dfObjects, .Caption = DeviceFieldTitles[F::gw_dfObjects], .InPlace = false,
     .Text = [](TDeviceCell& c) { return std::to_string(c.Record.ObjectCount()); }},
    {.Field = F::gw_dfLinkaddr, .Caption = DeviceFieldTitles[F::gw_dfLinkaddr],
     .Text =
         [](TDeviceCell& c) {
           return OnMeterPort(c.Record) ? c.Record.LinkAddrText : std::to_string(c.Record.LinkAddr);
         },
     .Editor = AddressEditor<F::gw_dfLinkaddr>, .Range = LinkAddressRange,
     .Set = [](Device& d, int64_t v) { d.SetLinkAddress(static_cast<uint8_t>(v)); },
     .Store = StoreAddress<F::gw_dfLinkaddr>},
    {.Field = F::gw_dfASDUaddr, .Caption = DeviceFieldTitles[F::gw_dfASDUaddr],
     .Text =
         [](TDeviceCell& c) {
           return OnMeterPort(c.Record) ? c.Record.AsduAddrText : std::to_string(c.Record.AsduAddr);
         },
     .Editor = AddressEditor<F::gw_dfASDUaddr>, .Range = AsduAddressRange,
     .Set = [](Device& d, int64_t v) { d.SetAsduAddress(static_cast<uint16_t>(v)); },
     .Store = StoreAddress<F::gw_dfASDUaddr>},
    {.Field = F::gw_dfASDUaddrlen, .Caption = DeviceFieldTitles[F::gw_dfASDUaddrlen],
     .Text = [](TDeviceCell& c) { return Bytes(c.Record.AsduAddrLen); },
     .Editor = [](TDeviceCell& c, TEditorProps& p) { List(p, Bytes2, c.Record.AsduAddrLen - 1); },
     .Choose =
         [](TDeviceCell& c, int index, int, std::string_view) {
           c.Record.AsduAddrLen = static_cast<uint8_t>(index + 1);
           return true;
         }},
    {.Field = F::gw_dfObjectaddrlen, .Caption = DeviceFieldTitles[F::gw_dfObjectaddrlen],
     .Text = [](TDeviceCell& c) { return Bytes(c.Record.ObjAddrLen); },
     .Editor = [](TDeviceCell& c, TEditorProps& p) { List(p, Bytes3, c.Record.ObjAddrLen - 1); },
     .Choose =
         [](TDeviceCell& c, int index, int, std::string_view) {
           c.Record.ObjAddrLen = static_cast<uint8_t>(index + 1);
           return true;
         }},
    {.Field = F::gw_dfCauseOfTransmissionLength, .Caption = DeviceFieldTitles[F::gw_dfCauseOfTransmissionLength],
     .Products = InFamilies(pfGen6), .Text = [](TDeviceCell& c) { return std::to_string(c.Record.GetCotLength()); },
     .Range = [](const Device&) { return Whole(1, 2, 1); },
     .Set = [](Device& d, int64_t v) { d.SetCotLength(static_cast<uint8_t>(v)); }},
    {.Field = F::gw_dfInUse, .Caption = DeviceFieldTitles[F::gw_dfInUse],
     .Text = [](TDeviceCell& c) { return NoYes[c.Record.GetInUse() ? 1 : 0]; },
     .Editor = [](TDeviceCell& c, TEditorProps& p) { List(p, NoYes, c.Record.GetInUse() ? 1 : 0); },
     .Choose =
         [](TDeviceCell& c, int index, int, std::string_view) {
           c.Record.SetInUse(index == 1);
           return true;
         }},
    {.Field = F::gw_dfPort, .Caption = DeviceFieldTitles[F::gw_dfPort],
     .Text = [](TDeviceCell& c) { return DevicePortText(c.Record.PortNr); },
     .Editor =
         [](TDeviceCell& c, TEditorProps& p) {
           List(p, c.Setup ? DevicePortChoices(*c.Setup) : std::vector<std::string>{}, -1);
           const auto at = std::find(p.Items.begin(), p.Items.end(), DevicePortText(c.Record.PortNr));
           p.ItemIndex = at == p.Items.end() ? -1 : static_cast<int>(at - p.Items.begin());
         },
     .Choose =
         [](TDeviceCell& c, int, int, std::string_view text) {
           // "SSP", "Int", "Virtual" or a port number; no text, no change.
           Device& d = c.Record;
           if (text.empty()) return false;
           if (text == "SSP")
             d.PortNr = PortNrSsp;
           else if (text == "Int")
             d.PortNr = PortNrInt;
           else if (text == "Virtual")
             d.PortNr = PortNrVirtual;
           else if (const std::optional<int64_t> n = ParseCellInt(text); n && *n >= 1 && *n <= 100)
             d.PortNr = static_cast<uint8_t>(*n - 1);
           d.PortCache = nullptr;
           return true;
         }},
    // Set in the sub-version dialog a click opens.
    {.Field = F::gw_dfProtocolSubVersion, .Caption = DeviceFieldTitles[F::gw_dfProtocolSubVersion], .InPlace = false,
     .Text =
         [](TDeviceCell& c) {
           return c.Record.PortNr >= PortNrSsp ? std::string() : c.Record.GetProtocolSubVersionText();
         }},
    {.Field = F::gw_dfProtocol, .Caption = DeviceFieldTitles[F::gw_dfProtocol], .InPlace = false,
     .Text =
         [](TDeviceCell& c) {
           const int proto = c.Record.PortNr >= PortNrSsp ? -1 : c.Record.GetPortProtocol();
           return proto < 0 || proto >= PortProtocolCount ? std::string() : std::string(PortProtocolShortNames[proto]);
         }},
    ListRow<&Device::NoMinuteTimeSync, true>(F::gw_dfMinuteTimeSync, pfEvery),
    {.Field = F::gw_dfTimeSyncInterval, .Caption = DeviceFieldTitles[F::gw_dfTimeSyncInterval],
     .Products = InFamilies(pfGen6), .Text = [](TDeviceCell& c) { return std::to_string(c.Record.GetTimeSyncInterval()); },
     .Range = [](const Device&) { return Whole(0, MaxDeviceAddress, 8); },
     .Set = [](Device& d, int64_t v) { d.SetTimeSyncInterval(static_cast<int32_t>(v)); }},
    ListRow<&Device::GIForwarding, true>(F::gw_dfForwardGI, pfEvery),
    ListRow<&Device::NoTimeSyncForward, true>(F::gw_dfTimeSyncForward, pfEvery),
    ListRow<&Device::TakeoverValid, false>(F::gw_dfTakeover, pfEvery),
    {.Field = F::gw_dfSignalBlocking, .Caption = DeviceFieldTitles[F::gw_dfSignalBlocking],
     .Text = [](TDeviceCell& c) { return std::to_string(c.Record.SignalBlockingAddr); },
     .Range = [](const Device&) { return Whole(0, MaxDeviceAddress, 8); },
     .Set = [](Device& d, int64_t v) { d.SignalBlockingAddr = static_cast<int32_t>(v); }},
    // The IED of an SCL file, picked in the dialog of the ellipsis or typed.
    {.Field = F::gw_dfLoadXML, .Caption = DeviceFieldTitles[F::gw_dfLoadXML],
     .Products = WithFeature(TProductFeature::pfIec61850),
     .Text =
         [](TDeviceCell& c) {
           const XmlFileFilter* f = c.Record.GetXmlFilter();
           return f == nullptr ? std::string() : f->Reference(false);
         },
     .Editor =
         [](TDeviceCell& c, TEditorProps& p) {
           p.Kind = TEditorType::edEditBtn;
           const XmlFileFilter* x = c.Record.GetXmlFilter();
           p.Text = x == nullptr ? std::string() : x->IedName;
         },
     .Store =
         [](TDeviceCell& c, std::string_view text) {
           // The device takes the filter the text names (none for a text
           // that names nothing).
           if (c.Setup == nullptr) return false;
           c.Record.SetXmlFilter(c.Setup->Iec61850.GetFilterByReference(text));
           return true;
         }},
    {.Field = F::gw_dfBRCB, .Caption = DeviceFieldTitles[F::gw_dfBRCB],
     .Products = WithFeature(TProductFeature::pfIec61850), .Text = [](TDeviceCell&) { return std::string("BRCB"); },
     .Editor =
         [](TDeviceCell&, TEditorProps& p) {
           p.Kind = TEditorType::edButton;
           p.Text = "BRCB";
         }},
    ListRow<&Device::ResetEventHours, false>(F::gw_dfReplaceEventhrs, pfGen5),
    {.Field = F::gw_dfComment, .Caption = DeviceFieldTitles[F::gw_dfComment],
     .Text =
         [](TDeviceCell& c) {
           if (c.Record.Comment.empty()) StoreDeviceComment(c.Record, "Device" + std::to_string(c.Number));
           return c.Record.Comment;
         },
     .Editor =
         [](TDeviceCell&, TEditorProps& p) {
           p.Kind = TEditorType::edNormal;
           p.MaxLength = 100;
         },
     .Store = [](TDeviceCell& c, std::string_view text) { return StoreDeviceComment(c.Record, text); },
     .Feedback =
         [](TDeviceCell& c, std::string_view text) {
           return c.Setup && DeviceCommentWouldBeBad(*c.Setup, c.Number, text) ? clYellow : clWhite;
         }},
}};

}  // namespace

std::span<const TDeviceFieldRow> DeviceFields() { return Rows; }

const TDeviceFieldRow& DeviceFieldRow(TDeviceField field) {
  return RecordFieldRow<TDeviceFieldRow>(DeviceFields(), field);
}

std::string DeviceCellText(TGWSetupData& setup, int number, TDeviceField field) {
  return RecordFieldText(DeviceFieldRow(field), setup.GetDevice(number - 1), number, setup);
}

bool StoreDeviceText(Device& d, TDeviceField field, std::string_view text) {
  if (OnMeterPort(d) && (field == F::gw_dfLinkaddr || field == F::gw_dfASDUaddr))
    return StoreMeterAddress(d, field, text);
  return StoreRecordNumber(DeviceFieldRow(field), d, text);
}

void StoreDeviceCombo(Device& d, TDeviceField field, std::string_view text, int index) {
  const TDeviceFieldRow& row = DeviceFieldRow(field);
  if (row.Choose == nullptr || (index < 0 && field != F::gw_dfPort)) return;
  TDeviceCell cell{d, 0};
  row.Choose(cell, index, index, text);
}

}  // namespace setup

namespace setup {

// ------------------------------------------------------------ TDeviceTableModel

TDeviceTableModel::TDeviceTableModel(THooks hooks) : Hooks(std::move(hooks)) {}

int TDeviceTableModel::RecordCount(const TGWSetupData& setup) { return setup.DeviceCount(); }
Device* TDeviceTableModel::RecordAt(TGWSetupData& setup, int index) { return setup.GetDevice(index); }
uint8_t TDeviceTableModel::Family(const TGWSetupData& setup) { return DeviceFamily(setup.GetGeneration()); }

std::string TDeviceTableModel::HeaderText(int col) const {
  if (col == 0) return DeviceFieldCaption(F::gw_dfEmpty);
  return DeviceOfColumn(col) != nullptr ? std::to_string(col) : std::string();
}

TCellColors TDeviceTableModel::BaseColors(TDeviceCell& cell, TDeviceField field) const {
  const TDeviceCellState st = DeviceCellState(*cell.Setup, *Product(), cell.Number, field);
  TCellColors c{st.Grey ? clBtnFace : clWhite, st.Available ? clNone : clBtnFace};
  if (st.RedText) c.Text = clRed;
  if (st.Yellow) c.Back = clYellow;
  return c;
}

void TDeviceTableModel::Changed(int col) {
  RepaintColumn(col);
  if (Hooks.Changed) Hooks.Changed();
}

void TDeviceTableModel::ComboSelected(int row, int col, const std::string& text, int index) {
  Device* d = DeviceOfColumn(col);
  if (d == nullptr || !EventsAttached()) return;
  StoreDeviceCombo(*d, DeviceRowField(row), text, index);
  Changed(col);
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

bool TDeviceTableModel::DblClickCell(int row, int col) {
  if (row != 1 || DeviceOfColumn(col) == nullptr || !Hooks.ShowObjects) return false;
  Hooks.ShowObjects(col, row);
  return true;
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
  for (int i = 0; i < Setup()->DeviceCount(); ++i)
    if (i != col - 1 && Setup()->GetDevice(i)->Comment == d->Comment) repeats = true;
  return CommentHint(repeats, d->Comment);
}

}  // namespace setup
