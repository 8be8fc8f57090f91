/*
 * Turns IED references into filters bound to SCL files. A reference is split into file and IED
 * name; the file is taken from the list or read through the search folders, and the filter for
 * that pair is reused or made. A name that cannot be found becomes an entry with just
 * ReferencedName set, which Resolve later reads into the same XmlFile, so filters keep their
 * pointers. Whenever a file is read again, the IED wrappers its filters cached must be forgotten.
 */
#include "setup/model/scl/scl_registry.h"

#include "platform/plain_text.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

// The name a file is known by: its full name, or for an unresolved one the
// name its reference gave.
std::string_view Known_Name(const XmlFile& file) {
  return file.FullName.empty() ? std::string_view(file.ReferencedName) : std::string_view(file.FullName);
}

}  // namespace

XmlFileFilter::XmlFileFilter(XmlFile* file, std::string_view ied_name) : File(file), IedName(ied_name) {}

// An unresolved file has no FullName, so its bare name is cut from ReferencedName:
// "scl/station.scd" gives "station.scd". Reference(true) builds on this, which lets an unresolved
// binding still be written.
std::string XmlFileFilter::GetFilePart() const {
  if (!File) return {};
  if (File->FullName.empty()) return std::string(Bare_File_Name(File->ReferencedName));
  return File->GetFilePart();
}

std::string XmlFileFilter::GetShortName() const {
  if (!File) return {};
  if (File->FullName.empty()) return File->ReferencedName;
  return File->GetShortName();
}

std::string XmlFileFilter::GetFullName() const { return File ? File->GetFullName() : std::string(); }

std::string XmlFileFilter::GetFolder() const { return File ? File->GetFolder() : std::string(); }

// Looks the IED up once and keeps the wrapper. The flag is set whatever FindIED answers, so an
// empty result is kept too; after the file is read again, Forget_Ied has to run or the old answer
// stays.
XmlIED XmlFileFilter::GetIED() {
  if (!ied_looked_up_ && File) {
    ied_ = File->FindIED(IedName);
    ied_looked_up_ = true;
  }
  return ied_;
}

std::string XmlFileFilter::GetIEDDescription() { return File ? File->IEDDescription(IedName) : std::string(); }

std::vector<const XmlSignal*> XmlFileFilter::GetSignals() {
  std::vector<const XmlSignal*> result;
  if (!File) return result;
  const std::vector<XmlSignal>& signals = File->GetSignals();
  // The positions index the list without a range check, so both must come from the same reading of
  // the file.
  for (size_t position : File->GetSignalPositions(IedName)) result.push_back(&signals[position]);
  return result;
}

std::vector<XmlSignalLine> XmlFileFilter::GetSignalList(uint8_t kind) {
  if (!File) return {XmlSignalLine{std::string(NoXmlLoadedText), ObjTypeDI, {}, true}};
  std::vector<XmlSignalLine> lines = File->GetSignalList(kind);
  // The single line that reports a missing document is passed on before the filter by IED name,
  // which could drop it and leave an empty list.
  if (IedName.empty() || (lines.size() == 1 && lines[0].NoDocument)) return lines;
  std::erase_if(lines, [&](const XmlSignalLine& line) { return line.IedName != IedName; });
  return lines;
}

std::vector<std::string> XmlFileFilter::GetBRCBList() { return File ? File->GetBRCBList(IedName) : std::vector<std::string>{}; }

std::vector<std::string> XmlFileFilter::GetDataSetList() {
  return File ? File->GetDataSetList(IedName) : std::vector<std::string>{};
}

TTcpIpConf XmlFileFilter::GetAddress() {
  if (File) return File->GetIEDAddress(IedName);
  // Without a file, a temporary empty XmlFile gives the answer, so the defaults stay in one place.
  return XmlFile().GetIEDAddress(IedName);
}

int XmlFileFilter::IedNameCount() { return File && !IedName.empty() ? File->IEDNameCount(IedName) : 0; }

// The placeholder has neither a full nor a referenced name, so it does not count as unresolved
// although it has no document.
bool XmlFileFilter::IsUnresolved() const { return File && !Known_Name(*File).empty() && !File->HasDocument(); }

std::string XmlFileFilter::Reference(bool bare_file_name) const {
  return (bare_file_name ? GetFilePart() : GetShortName()) + "->" + IedName;
}

// FindFile and Resolve use Files.front() unchecked, so the placeholder has to exist before any
// lookup.
T61850Manager::T61850Manager() { Files.push_back(std::make_unique<XmlFile>()); }

// Filters point into files: they go first.
T61850Manager::~T61850Manager() { Filters.clear(); }

XmlFile* T61850Manager::GetFile(int position) const {
  if (position < 0 || position >= FileCount()) return nullptr;
  return Files[static_cast<size_t>(position)].get();
}

// An empty name, or one ending in a separator, means the placeholder. Otherwise a bare-name match
// is enough: "a/x.scd" finds an entry known as "b/x.scd", and the first match in list order wins.
XmlFile* T61850Manager::FindFile(std::string_view name) const {
  if (name.empty() || name.back() == '/' || name.back() == '\\') return Files.front().get();
  const std::string_view bare = Bare_File_Name(name);
  for (const auto& file : Files) {
    const std::string_view known = Known_Name(*file);
    if (known.empty()) continue;
    if (known == name || Bare_File_Name(known) == bare) return file.get();
  }
  return nullptr;
}

// The search folders win over the name itself: a device archive's copy is
// the one its configuration was made with. When several folders hold the
// file, the last of them gives the name.
std::string T61850Manager::Search_Folders_Name(std::string_view name) const {
  std::string result(name);
  for (const std::string& folder : SearchFolders) {
    const std::string candidate = Path_In_Folder(folder, Bare_File_Name(name));
    if (Scl_File_Exists(candidate)) result = candidate;
  }
  return result;
}

XmlFile* T61850Manager::Resolve(XmlFile* file) {
  // An unresolved entry is read once its file has appeared.
  if (file != Files.front().get() && file->FullName.empty() && !file->ReferencedName.empty()) {
    const std::string found = XmlFile::Locate(Search_Folders_Name(file->ReferencedName));
    if (!found.empty()) {
      file->SetFileName(found);
      // A filter may have looked its IED up while the file was still empty and kept that empty
      // answer; it has to look again.
      for (const auto& filter : Filters) {
        if (filter->File == file) filter->Forget_Ied();
      }
    }
  }
  return file;
}

XmlFile* T61850Manager::LoadFile(std::string_view name) {
  XmlFile* file = FindFile(name);
  const std::string actual = file ? std::string(name) : Search_Folders_Name(name);
  // Locate is asked before the entry is made, so a name found nowhere leaves the list as it was
  // and the result is null.
  if (!file && !XmlFile::Locate(actual).empty()) {
    Files.push_back(std::make_unique<XmlFile>());
    file = Files.back().get();
    file->SetFileName(actual);
  }
  if (!file) return nullptr;
  Resolve(file);
  return file;
}

XmlFile* T61850Manager::FindOrLoadFile(std::string_view name) {
  if (XmlFile* file = FindFile(name)) return Resolve(file);
  return LoadFile(name);
}

std::vector<std::string> T61850Manager::GetFileNames() const {
  std::vector<std::string> names;
  for (const auto& file : Files) names.emplace_back(Bare_File_Name(Known_Name(*file)));
  return names;
}

XmlFileFilter* T61850Manager::GetFilter(std::string_view file_name, std::string_view ied_name) {
  XmlFile* file = FindOrLoadFile(file_name);
  if (!file) {
    SetupLog().AddError("61850", "file not found \"" + std::string(file_name) + "\", ied \"" +
                                     std::string(ied_name) + "\"");
    // Kept as an unresolved entry: the binding survives the next save.
    Files.push_back(std::make_unique<XmlFile>());
    file = Files.back().get();
    // A referenced name with FullName still empty is the state Resolve and ReloadChangedFiles
    // recognise as unresolved. The next call with this name finds the entry through FindFile, so
    // no second entry is made and the error is not logged again.
    file->ReferencedName = file_name;
  }
  return GetFilterOfFile(file, ied_name);
}

XmlFileFilter* T61850Manager::GetFilterOfFile(XmlFile* file, std::string_view ied_name) {
  bool listed = false;
  // A file that is not in this registry's list gets no filter, since nothing here would keep the
  // file alive for it.
  for (const auto& held : Files) listed = listed || held.get() == file;
  if (!file || !listed) return nullptr;
  for (auto it = Filters.rbegin(); it != Filters.rend(); ++it) {
    if ((*it)->File == file && (*it)->IedName == ied_name) return it->get();
  }
  Filters.push_back(std::make_unique<XmlFileFilter>(file, ied_name));
  return Filters.back().get();
}

XmlFileFilter* T61850Manager::GetFilterByIndex(int position, std::string_view ied_name) {
  return GetFilterOfFile(GetFile(position), ied_name);
}

XmlFileFilter* T61850Manager::FindFilterByIED(std::string_view ied_name) {
  const std::string lowered = platform::Lower_Case(ied_name);
  XmlFileFilter* result = nullptr;
  // The break leaves just the inner loop, so the last file with a match wins, and each earlier
  // file with a match gets a filter on the way. Case is ignored here, but the filter is made with
  // the name as the file spells it, because GetFilterOfFile compares exactly.
  for (int position = 0; position < FileCount(); ++position) {
    for (const std::string& name : Files[static_cast<size_t>(position)]->GetIEDNames()) {
      if (platform::Lower_Case(name) == lowered) {
        result = GetFilterByIndex(position, name);
        break;
      }
    }
  }
  return result;
}

XmlFileFilter* T61850Manager::GetFilterByReference(std::string_view reference) {
  std::string text(reference);
  // The added arrow guarantees at least two parts: "Q01" becomes "->Q01" and splits into "" and
  // "Q01". If no file has that IED, GetFilter gets an empty file name and binds the IED name to
  // the placeholder.
  if (text.find("->") == std::string::npos) text = "->" + text;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t arrow = text.find("->", start);
    parts.push_back(text.substr(start, arrow == std::string::npos ? std::string::npos : arrow - start));
    if (arrow == std::string::npos) break;
    start = arrow + 2;
  }
  const std::string& file_part = parts[0];
  const std::string& ied_part = parts[1];
  if (file_part.empty() && !ied_part.empty()) {
    if (XmlFileFilter* filter = FindFilterByIED(ied_part)) return filter;
  }
  return GetFilter(file_part, ied_part);
}

std::vector<XmlFileFilter*> T61850Manager::GetIEDList(int position) const {
  const XmlFile* file = GetFile(position);
  std::vector<XmlFileFilter*> list;
  for (const auto& filter : Filters) {
    if (!file || filter->File == file) list.push_back(filter.get());
  }
  return list;
}

int T61850Manager::ReloadChangedFiles() {
  int read = 0;
  // Starts at 1 because the placeholder has no file to read.
  for (size_t position = 1; position < Files.size(); ++position) {
    XmlFile& file = *Files[position];
    const bool unresolved = file.FullName.empty() && !file.ReferencedName.empty();
    if (unresolved) {
      Resolve(&file);
      if (!file.FullName.empty()) ++read;
      continue;
    }
    if (!file.HasChangedOnDisk()) {
      continue;
    }
    file.Reload();
    ++read;
    for (const auto& filter : Filters) {
      if (filter->File == &file) filter->Forget_Ied();
    }
  }
  return read;
}

}  // namespace setup
