/*
 * Lets a device be bound to an IED picked from a file list and an IED list, or typed as text.
 * Control runs downwards: FillFiles() picks a file, FillIEDs() lists its filters, and
 * cbIEDChange() or cbIEDEdit() ends in Select_Ied(), which sets the index, the memo and the
 * notification. The device stays untouched until btnOKClick(), which prefers the selected item
 * over the text. The items hold plain filter pointers from the registry, so the lists must be
 * refilled when its filters change.
 */
#include "setup/scl_import/ied_pick_dialog.h"

#include "platform/plain_text.h"

namespace setup {

void TF61850IEDPick::Bind(TGWSetupBaseData* data, T61850Manager* registry, TSclGrids* grids) {
  data_ = data;
  registry_ = registry;
  grids_ = grids;
}

Device* TF61850IEDPick::Current_Device() const {
  if (!data_ || DeviceIndex < 0 || DeviceIndex >= data_->DeviceCount()) return nullptr;
  return data_->GetDevice(DeviceIndex);
}

std::string TF61850IEDPick::Cell_Text(const Device& device) {
  const XmlFileFilter* filter = device.GetXmlFilter();
  return filter ? filter->Reference(true) : std::string("->");
}

void TF61850IEDPick::FillFiles() {
  cbFileItems = registry_ ? registry_->GetFileNames() : std::vector<std::string>{};
  if (!cbFileItems.empty() && cbFileItems.front().empty()) cbFileItems.front() = NoneText;
  // The first entry is the fallback when the device has no filter or its file is not listed.
  cbFileIndex = cbFileItems.empty() ? -1 : 0;
  const Device* device = Current_Device();
  const XmlFileFilter* filter = device ? device->GetXmlFilter() : nullptr;
  if (filter) {
    const std::string file = filter->GetFilePart();
    for (size_t i = 0; i < cbFileItems.size(); ++i) {
      if (cbFileItems[i] == file) {
        cbFileIndex = static_cast<int>(i);
        break;
      }
    }
  }
  cbFileText = cbFileIndex >= 0 ? cbFileItems[static_cast<size_t>(cbFileIndex)] : std::string();
  FillIEDs(cbFileIndex);
}

void TF61850IEDPick::FillIEDs(int position) {
  cbIEDItems.clear();
  cbIEDText.clear();
  cbIEDIndex = -1;
  if (registry_) {
    // Position 0 is the "None" entry, so it is passed on as -1, the same as no selection.
    for (XmlFileFilter* filter : registry_->GetIEDList(position <= 0 ? -1 : position))
      cbIEDItems.push_back({filter->IedName, filter});
  }
  const Device* device = Current_Device();
  const XmlFileFilter* own = device ? device->GetXmlFilter() : nullptr;
  int selected = -1;
  if (own) {
    // The device's own filter first: another file's IED of the same name
    // selected here would rebind the device on a plain OK.
    for (size_t i = 0; i < cbIEDItems.size() && selected < 0; ++i)
      if (cbIEDItems[i].Filter == own) selected = static_cast<int>(i);
    const std::string name = platform::Lower_Case(own->IedName);
    for (size_t i = 0; i < cbIEDItems.size() && selected < 0; ++i)
      if (platform::Lower_Case(cbIEDItems[i].Name) == name) selected = static_cast<int>(i);
  }
  // With -1 the text stays empty as cleared above, but the memo is still emptied and OnChanged
  // still fires.
  cbIEDChange(selected);
}

void TF61850IEDPick::cbFileChange(int position) {
  cbFileIndex = position >= 0 && position < static_cast<int>(cbFileItems.size()) ? position : -1;
  cbFileText = cbFileIndex >= 0 ? cbFileItems[static_cast<size_t>(cbFileIndex)] : std::string();
  FillIEDs(cbFileIndex);
}

void TF61850IEDPick::Select_Ied(int position) {
  cbIEDIndex = position >= 0 && position < static_cast<int>(cbIEDItems.size()) ? position : -1;
  if (cbIEDIndex < 0) {
    Memo1.clear();
  } else {
    Memo1 = {GetPreview(cbIEDItems[static_cast<size_t>(cbIEDIndex)].Filter)};
  }
  Changed();
}

void TF61850IEDPick::cbIEDChange(int position) {
  // An invalid position leaves the text alone and drops only the selection.
  if (position >= 0 && position < static_cast<int>(cbIEDItems.size()))
    cbIEDText = cbIEDItems[static_cast<size_t>(position)].Name;
  Select_Ied(position);
}

void TF61850IEDPick::cbIEDEdit(std::string_view text) {
  cbIEDText = text;
  int position = -1;
  for (size_t i = 0; i < cbIEDItems.size() && position < 0; ++i)
    if (cbIEDItems[i].Name == text) position = static_cast<int>(i);
  // Going straight to Select_Ied() keeps the typed text as it is. The match is case-sensitive, so
  // "ied1" does not select "IED1"; the index becomes -1 and OK looks the text up as a reference
  // instead.
  Select_Ied(position);
}

std::string TF61850IEDPick::GetPreview(XmlFileFilter* filter) {
  const size_t count = filter ? filter->GetSignals().size() : 0;
  return std::to_string(count) + " objects";
}

void TF61850IEDPick::btnOKClick() {
  Device* device = Current_Device();
  if (!device || !registry_) return;
  // With neither a selection nor any text the device keeps its present filter, and the sync below
  // can still run for it.
  if (cbIEDIndex >= 0) {
    device->SetXmlFilter(cbIEDItems[static_cast<size_t>(cbIEDIndex)].Filter);
  } else if (!cbIEDText.empty()) {
    device->SetXmlFilter(registry_->GetFilterByReference(cbIEDText));
  }
  if (cbCreate && device->GetXmlFilter()) {
    // The freeze object lives to the end of this block, so it spans the whole sync. data_ cannot
    // be null here, because Current_Device() returns null without it.
    const TSclGridsFreeze freeze(grids_);
    const std::vector<std::string> left_out = TSclImport(*data_, *registry_).SyncOneDevice(DeviceIndex);
    // Appending keeps the preview line on top; the next selection replaces the whole memo.
    Memo1.insert(Memo1.end(), left_out.begin(), left_out.end());
  }
}

}  // namespace setup
