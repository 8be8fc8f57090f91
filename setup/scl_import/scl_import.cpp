#include "setup/scl_import/scl_import.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/plain_text.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

bool Is_Default_Filter(const T61850Manager& registry, const XmlFileFilter* filter) {
  return filter->File == registry.GetFile(0) && filter->IedName.empty();
}

// The objects a device held before this run, by reference: a signal
// matches the first of them with its exact reference, as a walk from the
// first old object to the last would find it. The keys view the objects'
// own names, which the run sets only to the text they already hold.
class ObjectsByReference {
 public:
  explicit ObjectsByReference(const Device& device) {
    objects_.reserve(static_cast<size_t>(device.ObjectCount()));
    for (int position = 1; position < device.ObjectCount(); ++position) {
      Objekt* object = device.Objects.Get(position);
      objects_.try_emplace(object->GetUniqueName(), object);
    }
  }
  Objekt* FindObjectByReference(std::string_view reference) const {
    const auto found = objects_.find(reference);
    return found == objects_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, Objekt*> objects_;
};

}  // namespace

std::vector<std::string> TSclImportCounts::Texts() const {
  std::vector<std::string> texts;
  if (IedsWithoutDevice > 0)
    texts.push_back(std::to_string(IedsWithoutDevice) + " IEDs not imported: the configuration holds at most " +
                    std::to_string(MaxDevices) + " devices");
  if (IedsWithoutPort > 0)
    texts.push_back(std::to_string(IedsWithoutPort) + " IEDs not imported: the configuration holds at most " +
                    std::to_string(MaxPorts) + " ports");
  if (ObjectsWithoutRoom > 0)
    texts.push_back(std::to_string(ObjectsWithoutRoom) + " objects not imported: a device holds at most " +
                    std::to_string(MaxDeviceObjects) + " objects");
  texts.insert(texts.end(), RepeatedIedNames.begin(), RepeatedIedNames.end());
  return texts;
}

std::string Repeated_Ied_Name_Text(XmlFileFilter& filter) {
  const int count = filter.IedNameCount();
  if (count < 2) return {};
  return std::to_string(count) + " IEDs named \"" + filter.IedName + "\" in \"" + filter.GetFilePart() +
         "\" not imported: a device names its IED by name, and that name is not one IED's";
}

namespace {

// The lines of what was left out, each logged under "61850".
std::vector<std::string> Logged_Texts(const TSclImportCounts& counts) {
  std::vector<std::string> texts = counts.Texts();
  for (const std::string& text : texts) SetupLog().AddWarning("61850", text);
  return texts;
}

}  // namespace

TSclImportCounts TSclImport::ImportAll() {
  TSclImportCounts counts;
  // Filters stay where they are while the import asks the registry for
  // more (a device's default filter is made on first request).
  for (XmlFileFilter* filter : registry_.GetIEDList(-1)) {
    if (Is_Default_Filter(registry_, filter) || filter->IsUnresolved()) continue;
    if (const std::string repeated = Repeated_Ied_Name_Text(*filter); !repeated.empty()) {
      counts.RepeatedIedNames.push_back(repeated);
      continue;
    }
    int position = FindDeviceForIED(filter, 0);
    if (position < 0) {
      if (!CreateDeviceForIED(filter)) {
        ++(data_.DeviceCount() >= MaxDevices ? counts.IedsWithoutDevice : counts.IedsWithoutPort);
        continue;
      }
      position = data_.DeviceCount() - 1;
    }
    for (; position >= 0; position = FindDeviceForIED(filter, position + 1))
      counts.ObjectsWithoutRoom += SyncDeviceObjects(position);
  }
  Logged_Texts(counts);
  return counts;
}

std::vector<std::string> TSclImport::SyncOneDevice(int device_index) {
  TSclImportCounts counts;
  if (device_index >= 0 && device_index < data_.DeviceCount()) {
    if (XmlFileFilter* filter = data_.GetDevice(device_index)->GetXmlFilter(); filter && !filter->IsUnresolved()) {
      if (std::string repeated = Repeated_Ied_Name_Text(*filter); !repeated.empty())
        counts.RepeatedIedNames.push_back(std::move(repeated));
    }
  }
  counts.ObjectsWithoutRoom = SyncDeviceObjects(device_index);
  return Logged_Texts(counts);
}

int TSclImport::FindDeviceForIED(const XmlFileFilter* filter, int from) const {
  for (int position = std::max(from, 0); position < data_.DeviceCount(); ++position) {
    const XmlFileFilter* bound = data_.GetDevice(position)->XmlFilter;
    if (bound == filter && bound->IedName == filter->IedName) return position;
  }
  return -1;
}

Device* TSclImport::CreateDeviceForIED(XmlFileFilter* filter) {
  // A full list would hand back its last item, which is someone else's;
  // and a device naming the port at the internal port's number would sit
  // on the internal port instead: that place takes a copy of the internal
  // port, which is what the setup files write there, and the device's
  // port follows it.
  const bool past_internal = data_.PortCount() == InternalPortNr;
  if (data_.DeviceCount() >= MaxDevices || data_.PortCount() + (past_internal ? 2 : 1) > MaxPorts) return nullptr;
  if (past_internal && !data_.InsertPortsFrom(data_.GetPort(InternalPortNr), -1, 1)) return nullptr;
  Device* device = data_.InsertDevices(-1, false, -1, 1);
  if (!device) return nullptr;
  const std::string description = filter->GetIEDDescription();
  device->SetXmlFilter(filter);
  device->SetComment(description);
  if (Objekt* first = device->Objects.Get(0)) first->SetComment(description);
  if (CreatePortForIED(filter)) device->PortNr = static_cast<uint8_t>(data_.PortCount() - 1);
  return device;
}

Port* TSclImport::CreatePortForIED(XmlFileFilter* filter) {
  if (data_.PortCount() >= MaxPorts) return nullptr;
  Port* port = data_.InsertPorts(-1, -1, 1);
  if (!port) return nullptr;
  port->SetProtocol(SclImportProtocol);
  port->IsUpper = IsMasterProtocol(port->GetProtocol()) ? 0 : 1;
  port->XmlFilter = filter;
  port->SetComment(filter->GetIEDDescription());
  port->SetCommMode(SclImportCommMode);
  port->SetTcpIp(filter->GetAddress());
  return port;
}

void TSclImport::MarkDeviceObjects(Device& device) {
  for (int position = 1; position < device.ObjectCount(); ++position)
    device.Objects.Get(position)->SetMark(ImportMarkGone);
}

void TSclImport::AddObjectFromSignal(Objekt& object, const XmlSignal& signal) {
  const XmlSignalObject& from = signal.Signal.Objekt;
  object.SetUniqueName(signal.Reference);
  object.SetObjType(signal.Signal.Kind);
  object.SetComment(from.GetComment());
  object.SetSubType(from.GetSubType());
  object.SubTypeDown = from.SubTypeDown;
  object.SetMark(ImportMarkAdded);
}

void TSclImport::UpdateObjectFromSignal(Objekt& object, const XmlSignal& signal) {
  const XmlSignalObject& from = signal.Signal.Objekt;
  object.SetUniqueName(signal.Reference);
  object.SetObjType(signal.Signal.Kind);
  // A comment typed in by hand stays unless the file has one to give.
  if (!platform::Trim(from.GetComment()).empty()) object.SetComment(from.GetComment());
  object.SetSubType(from.GetSubType());
  object.SetMark(ImportMarkMatched);
}

int TSclImport::SyncDeviceObjects(int device_index) {
  // Out of range the model answers a template device: never that one.
  if (device_index < 0 || device_index >= data_.DeviceCount()) return 0;
  Device* device = data_.GetDevice(device_index);
  XmlFileFilter* filter = device->GetXmlFilter();
  // An unresolved binding says nothing about the device's objects, nor
  // does a name that several IEDs of the file bear (their signals would
  // merge into one device).
  if (!filter || filter->IsUnresolved() || filter->IedNameCount() > 1) return 0;
  // A setup file may hold a device without objects. It first gets the one
  // every device starts with, so that the signals follow it at position 1
  // and the next import matches them as it does in any other device.
  if (device->ObjectCount() == 0) data_.InsertObjects(device_index, data_.NewObjectTemplate(), 0, 1);
  MarkDeviceObjects(*device);

  const ObjectsByReference old_objects(*device);
  std::vector<const XmlSignal*> new_signals;
  for (const XmlSignal* signal : filter->GetSignals()) {
    if (Objekt* object = old_objects.FindObjectByReference(signal->Reference)) {
      UpdateObjectFromSignal(*object, *signal);
    } else {
      new_signals.push_back(signal);
    }
  }
  // What the setup files could not keep is not made: the next save would
  // drop it without a word.
  const int room = std::max(MaxDeviceObjects - device->ObjectCount(), 0);
  const int left_out = std::max(static_cast<int>(new_signals.size()) - room, 0);
  new_signals.resize(new_signals.size() - static_cast<size_t>(left_out));
  if (new_signals.empty()) return left_out;

  // One insertion at position 1 for all new objects, the last signal's
  // first: the order one insertion per signal would give.
  const int count = static_cast<int>(new_signals.size());
  data_.InsertObjects(device_index, nullptr, 1, count);
  for (int k = 0; k < count; ++k) {
    Objekt* object = device->Objects.Get(count - k);
    AddObjectFromSignal(*object, *new_signals[static_cast<size_t>(k)]);
  }
  return left_out;
}

}  // namespace setup
