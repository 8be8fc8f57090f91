#include "setup/model/device.h"

#include <algorithm>
#include <string>
#include <vector>

#include "setup/model/int_text.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_constants.h"
#include "setup/model/unique_strings.h"

namespace setup {

namespace {

// Clears the mark of every object from position 1 on and marks those whose
// key, as `key_of` gives it, another of them shares. `counts` says which
// keys take part.
template <typename Key, typename KeyOf, typename Counts>
void MarkSharedKeys(const TGWObjektList& objects, KeyOf key_of, Counts counts) {
  std::vector<std::pair<Key, Objekt*>> keyed;
  keyed.reserve(static_cast<size_t>(std::max(objects.Count() - 1, 0)));
  for (int i = 1; i < objects.Count(); ++i) {
    Objekt* object = objects.Get(i);
    object->Duplicate = 0;
    const Key& key = key_of(*object);
    if (counts(key)) keyed.emplace_back(key, object);
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < keyed.size(); ++i) {
    if (keyed[i].first == keyed[i - 1].first) {
      keyed[i].second->Duplicate = 1;
      keyed[i - 1].second->Duplicate = 1;
    }
  }
}

}  // namespace

Device::Device() : Device(Zeroed{}) { SetDefaults(); }

Device::Device(Zeroed) {
  CommentEntry = DeviceCommentNames().Acquire(Comment);
  Objects.SetOnItemChange(
      [this](TGWGeneralList<Objekt>&, Objekt* object, TListAction action) { ObjectListChanged(object, action); });
}

Device::~Device() {
  // The objects give their addresses back while the device is whole.
  Objects.Clear();
  DeviceCommentNames().Release(Comment);
}

void Device::SetDefaults() {
  PortCache = nullptr;
  SetLinkAddress(0);
  SetAsduAddress(0);
  NeedsConfirm = 0;
  SubVer = TDeviceProtSubVer{};
  InUse = 0;
  SetComment("");
  SetCotLength(1);
  SetMinuteTimeSync(false);
  SetTimeSyncForward(false);
  SetTimeSyncInterval(30);
  Owner = nullptr;
  Number = 0;
  PortNr = 0;
  AsduAddrLen = 0;
  ObjAddrLen = 0;
  ResetEventHours = 0;
  TakeoverValid = 0;
  SignalBlockingAddr = 0;
  GIForwarding = 0;
  Expanded = 0;
  XmlFilter = nullptr;
  BrcbConf.clear();
  CreateFirstDataset = 0;
  Spare = 0;
  BuiltInActive = 0;
}

void Device::Assign(const Device& source) {
  if (&source == this) return;
  Owner = source.Owner;
  LinkAddrText = source.LinkAddrText;
  AsduAddrText = source.AsduAddrText;
  NeedsConfirm = source.NeedsConfirm;
  SetSubVersionFlags(source.GetSubVersionFlags());
  InUse = source.InUse;
  SetComment(source.Comment);
  CotLength = source.GetCotLength();
  NoMinuteTimeSync = source.NoMinuteTimeSync;
  NoTimeSyncForward = source.NoTimeSyncForward;
  TimeSyncInterval = source.TimeSyncInterval;
  Number = source.Number;
  AsduAddr = source.AsduAddr;
  LinkAddr = source.LinkAddr;
  PortNr = source.PortNr;
  AsduAddrLen = source.AsduAddrLen;
  ObjAddrLen = source.ObjAddrLen;
  ResetEventHours = source.ResetEventHours;
  TakeoverValid = source.TakeoverValid;
  SignalBlockingAddr = source.SignalBlockingAddr;
  GIForwarding = source.GIForwarding;
  Expanded = source.Expanded;
  SetXmlFilter(source.GetXmlFilter());
  BrcbConf = source.BrcbConf;
  CreateFirstDataset = source.CreateFirstDataset;
  BuiltInActive = source.BuiltInActive;
}

Port* Device::GetPort() const {
  if (Owner) PortCache = Owner->GetPort(PortNr);
  return PortCache;
}

int Device::GetPortProtocol() const {
  const Port* port = GetPort();
  return port ? port->Protocol : -1;
}

int Device::GetProtocolVariant() const {
  if (!Owner) return ProtocolVariantNone;
  switch (GetPortProtocol()) {
    case ProtocolIecMaster: return SubVer.GetIecVariant();
    case ProtocolModbusMaster: return SubVer.GetModbusVariant();
    case ProtocolSarvoMaster: return SubVer.GetSarvoVariant();
    default: return ProtocolVariantNone;
  }
}

std::string Device::GetProtocolSubVersionText() { return SubVer.GetText(GetPortProtocol()); }

uint8_t Device::GetCotLength() const {
  const Port* port = GetPort();
  if (!port) return CotLength;
  const bool iec = port->Protocol == ProtocolIecSlave || port->Protocol == ProtocolIecMaster;
  return iec && SubVer.GetIecVariant() <= 1 ? CotLength : 1;
}

XmlFileFilter* Device::GetXmlFilter() const {
  if (XmlFilter) return XmlFilter;
  return Owner ? Owner->DefaultXmlFilter() : nullptr;
}

void Device::SetComment(std::string_view text) {
  CommentEntry = DeviceCommentNames().Rename(Comment, text);
  Comment = text;
}

void Device::SetLinkAddressText(std::string_view text) {
  LinkAddrText = text;
  LinkAddr = static_cast<uint8_t>(StrToIntDef(text, 0));
}

void Device::SetAsduAddressText(std::string_view text) {
  AsduAddrText = text;
  AsduAddr = static_cast<uint16_t>(StrToIntDef(text, 0));
}

void Device::SetLinkAddress(uint8_t address) {
  LinkAddr = address;
  LinkAddrText = std::to_string(address);
}

void Device::SetAsduAddress(uint16_t address) {
  AsduAddr = address;
  AsduAddrText = std::to_string(address);
}

int Device::CountObjectsOfKind(uint8_t type) const {
  int n = 0;
  for (int i = 0; i < Objects.Count(); ++i)
    if (Objects.Get(i)->ObjType == type) ++n;
  return n;
}

int Device::CountAddressedObjects() const {
  int n = 0;
  for (int i = 1; i < Objects.Count(); ++i)
    if (Objects.Get(i)->GetObjAddrUp() != 0) ++n;
  return n;
}

template <typename T>
Objekt* Device::InsertCopies(const Objekt* source, int pos, int n) {
  const int count = Objects.Count();
  if (pos < 0 || pos > count) pos = count;
  Objekt* last = nullptr;
  for (int i = 0; i < n; ++i) {
    // Counted once, at the copied address, in this device's configuration:
    // an object that has an owner but no count yet only stores the address
    // it is given, and SetOwner counts it.
    auto object = std::make_unique<T>();
    object->Owner = Owner;
    if (source) object->CopyObj(*source);
    object->SetOwner(Owner);
    last = Objects.Insert(pos + i, std::move(object));
  }
  RenumberFrom(pos);
  return last;
}

Objekt* Device::InsertObjects(const Objekt* source, int pos, int n) { return InsertCopies<Objekt>(source, pos, n); }

Objekt* Device::InsertFormulaObjects(const Objekt* source, int pos, int n) {
  return InsertCopies<ObjektFrm>(source, pos, n);
}

Objekt* Device::InsertLyvObjects(const Objekt* source, int pos, int n) {
  return InsertCopies<ObjektLyv>(source, pos, n);
}

void Device::ClampDeletion(int& pos, int& n, int min_pos) const {
  const int count = Objects.Count();
  min_pos = std::max(min_pos, 0);
  if (count <= min_pos || n < 1) {
    n = 0;
    return;
  }
  if (pos < 0 || pos >= count) pos = count - 1;
  if (pos < min_pos) pos = min_pos;
  n = std::min(n, count - pos);
}

int Device::DeleteObjects(int pos, int n, int min_pos) {
  ClampDeletion(pos, n, min_pos);
  if (n == 0) return 0;
  for (int i = 0; i < n; ++i) Objects.Delete(pos);
  RenumberFrom(pos);
  return n;
}

bool Device::FindObject(int32_t addr, Objekt*& obj) const {
  obj = nullptr;
  if (addr < 0) return false;
  for (int i = 0; i < Objects.Count(); ++i) {
    Objekt* object = Objects.Get(i);
    if (object->GetObjAddrUp() == addr) {
      obj = object;
      return true;
    }
  }
  return false;
}

bool Device::FindLyvObject(int32_t addr, ObjektLyv*& obj) const {
  Objekt* found = nullptr;
  const bool result = FindObject(addr, found);
  obj = dynamic_cast<ObjektLyv*>(found);
  return result;
}

void Device::MarkDuplicates() {
  const int protocol = GetPortProtocol();
  if (protocol == ProtocolMeterMaster || protocol == Protocol61850Master)
    MarkDuplicateUniqueNames();
  else
    MarkDuplicateDownAddresses();
}

void Device::MarkDuplicateUniqueNames() {
  // Ordinal comparison of the bytes, letter case counting.
  MarkSharedKeys<std::string_view>(
      Objects, [](const Objekt& o) -> std::string_view { return o.UniqueName; },
      [](std::string_view name) { return !name.empty(); });
}

void Device::MarkDuplicateDownAddresses() {
  MarkSharedKeys<int32_t>(
      Objects, [](const Objekt& o) { return o.ObjAddrDown; }, [](int32_t address) { return address != 0; });
}

void Device::ObjectListChanged(Objekt* object, TListAction action) {
  switch (action) {
    case TListAction::Added:
      object->SetOwner(Owner);
      object->SetDevice(this);
      break;
    case TListAction::Deleted:
      // The use moves to the reserved address 0 before the object goes.
      object->SetObjAddrUp(0);
      break;
    case TListAction::Extracted: break;
  }
}

void Device::RenumberFrom(int from) {
  for (int i = std::max(from, 0); i < Objects.Count(); ++i) Objects.Get(i)->Number = i;
}

}  // namespace setup
