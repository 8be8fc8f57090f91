// The rules of the configurator window's file commands (file_commands.cpp
// runs the commands themselves).

#include "setup/front_end/configuration_files.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/file_io.h"
#include "setup/formats/csv_format.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

// The length test comes first because the sizes are unsigned: for a text shorter than `end` the
// subtraction would wrap and substr would throw.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Both slash kinds count as separators, and a name ending with one gives an empty result.
std::string FileNamePart(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Delphi's ChangeFileExt: the part from the last dot of the file name
// replaced, or `ext` appended when the file name has no dot.
std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder, so "a.b/conf" gets `ext` appended instead
  // of being cut inside the folder name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

// Kinds that force an extension on the name. For the others, FileKindByExtension and FileKindAny
// among them, the save dialog keeps the name's own ending, although FileKindExtension still
// answers "csv" for kind 0.
bool KindHasExtension(int kind) {
  return kind == FileKindCsv || kind == FileKindBin || kind == FileKindTarXz || kind == FileKindObjectExport ||
         kind == FileKindXml;
}

}  // namespace

// ------------------------------------------------------------ rules

std::string FileKindExtension(int kind) {
  switch (kind) {
    case FileKindBin: return "bin";
    case FileKindTarXz: return "tar.xz";
    case FileKindAny: return "";
    case FileKindXml: return "xml";
    default: return "csv";
  }
}

// FileFilters is indexed by the kind itself, so the range test keeps kind 0 and anything above 6
// from reading the table and gives an empty entry.
std::string_view FileKindFilterEntry(int kind) { return kind >= 1 && kind <= 6 ? FileFilters[kind] : std::string_view(); }

std::string FileKindNameFilter(int kind) {
  const std::string_view entry = FileKindFilterEntry(kind);
  // The entry is text and pattern parted by a bar. "Comma Separated Values (*.csv)|*.csv" is cut
  // before its last parenthesis and gets the pattern "*.csv" put back in new ones; an entry
  // without a bar is returned whole.
  const size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return std::string(entry);
  const std::string_view text = entry.substr(0, bar);
  const std::string_view pattern = entry.substr(bar + 1);
  // Qt matches the pattern in parentheses: "*.*" would refuse names
  // without a dot, which "All Files" offers.
  const size_t open = text.rfind('(');
  return std::string(text.substr(0, open)) + "(" + std::string(pattern) + ")";
}

TDialogKinds DialogKindsOf(const TProductConfSettings& product, uint8_t model_type) {
  const bool by_version = model_type == ModelQB4x || model_type == ModelQBKC || model_type == ModelQBK0 ||
                          product.ModelHasFeature(TProductFeature::pfVersionDependent);
  // Kind 3 is offered only to the products that pass this line, and kind 5 stands only in the save
  // list.
  if (!by_version) return {{1, 2, 4}, {1, 2, 4, 5}, FileKindCsv};
  const bool archive_first = model_type == ModelQB4x || model_type == ModelQBKC || model_type == ModelQBK0;
  return {{1, 2, 3, 4}, {1, 2, 3, 4, 5}, archive_first ? FileKindTarXz : FileKindCsv};
}

// Positions count from 1. With {1, 2, 4}, kind 4 gives 3, and so does the missing kind 3, because
// the fallback is the last position; an empty list gives 0.
int FilterIndexOfKind(const std::vector<int>& kinds, int kind) {
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == kind) return static_cast<int>(i) + 1;
  return static_cast<int>(kinds.size());
}

// Reverse of FilterIndexOfKind: with {1, 2, 4}, index 3 gives 4 and index 4 gives 0. That 0 equals
// FileKindByExtension, so a position outside the list leaves the choice to the name's extension.
int KindOfFilterIndex(const std::vector<int>& kinds, int index) {
  return index >= 1 && index <= static_cast<int>(kinds.size()) ? kinds[static_cast<size_t>(index) - 1] : 0;
}

std::string AdjustExtension(const std::string& name, const std::string& ext) {
  if (!EndsWith(name, ".tar.xz")) {
    // A differing extension is kept and the new one added behind it: "conf.csv" with "bin" becomes
    // "conf.csv.bin". A name without a dot compares as having an empty extension.
    const size_t dot = name.rfind('.');
    const std::string current = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return current == ext ? name : name + "." + ext;
  }
  if (ext == "tar.xz") return name;
  // Six is the length of "tar.xz", so the dot before it stays: "conf.tar.xz" with "csv" gives
  // "conf.csv".
  return name.substr(0, name.size() - 6) + ext;
}

std::string SaveDialogTypeChangeName(const std::string& name, int kind) {
  // The binary kind drops the typed name for a fixed one, so the dialog then shows "gwSetup.bin".
  std::string box = kind == FileKindBin ? std::string("gwSetup") : name;
  // ChangeFileExt replaces only what follows the last dot. Folding the double extension into one
  // first turns "conf.tar.xz" into "conf.xz" and then "conf.csv"; without it the result would be
  // "conf.tar.csv".
  if (EndsWith(box, ".tar.xz")) box = box.substr(0, box.size() - 7) + ".xz";
  if (KindHasExtension(kind)) box = ChangeFileExt(box, "." + FileKindExtension(kind));
  return FileNamePart(box);
}

// Unlike the type change, this only appends: "conf.bin" closed with the CSV kind becomes
// "conf.bin.csv", and a name that already ends correctly is unchanged.
std::string SaveDialogClosingName(const std::string& name, int kind) {
  if (!KindHasExtension(kind)) return name;
  const std::string ext = FileKindExtension(kind);
  return EndsWith(name, "." + ext) ? name : name + "." + ext;
}

std::string BackupFileName(const std::string& backup_folder, const std::string& name, const platform::TSystemTime& t) {
  // The path's extension() would return just ".xz" for an archive, so the double extension is
  // recognised by hand.
  const std::string ext = EndsWith(name, ".tar.xz") ? std::string(".tar.xz") : fs::path(name).extension().string();
  // Room for every field at its widest, so a time out of its ranges still
  // gives a whole name rather than a cut one.
  char stamp[sizeof "65535-6553565535-655356553565535"];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u%02u-%02u%02u%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  std::string folder = backup_folder;
  // An empty folder gets no slash, which would otherwise turn the backup name into one at the file
  // system's root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + FileNamePart(name) + "-" + stamp + ext;
}

void AddRecentName(std::vector<std::string>& list, const std::string& name) {
  while (list.size() > 10) list.erase(list.begin() + 10);
  // Removing the name before inserting it moves a known file to the front instead of listing it
  // twice. The cut to ten above leaves room for the insert, hence the limit of 11. `name` must not
  // refer to an entry of `list`, because the erase shifts entries before the insert reads it.
  std::erase(list, name);
  list.insert(list.begin(), name);
}

std::vector<std::string> RecentMenuCaptions(const std::vector<std::string>& list) {
  std::vector<std::string> captions;
  // Stops at index 9 so that each accelerator after "&" is a single digit; an eleventh entry stays
  // in the list without a caption.
  for (size_t i = 0; i < list.size() && i <= 9; ++i) captions.push_back("&" + std::to_string(i) + " " + list[i]);
  return captions;
}

// Ports go first, because each device is then moved from its template port number to the number
// that port received here. The begin and end calls enclose all insertions, so they must stay
// paired on every path out.
int InsertDeviceTemplate(TGWSetupData& setup, TGWSetupData& templ) {
  int skipped = 0;
  setup.BeginUpdate();
  std::vector<int> port_numbers;
  for (int i = 0; i < templ.PortCount(); ++i) {
    Port& p = *templ.GetPort(i);
    int number = -1;
    if (p.IsRequiredPort()) {
      // A required port is matched by protocol and reused, and is inserted only when the
      // configuration has none for that protocol.
      if (Port* same = setup.FindPortByProtocol(p.GetProtocol()))
        number = same->Number;
      else if (Port* added = setup.InsertPortsFrom(&p, -1, 1))
        number = added->Number;
    } else if (!p.IsTemporaryPort()) {
      if (Port* added = setup.InsertPortsFrom(&p, -1, 1)) number = added->Number;
    }
    // A temporary port, or a port the full configuration cannot take.
    if (number < 0) number = setup.FirstMasterPort();
    // Each template port adds exactly one entry, even when it was not inserted, so the index stays
    // the template's port number. If ports 0 and 1 became 4 and 2, a device on template port 1
    // ends on port 2.
    port_numbers.push_back(number);
  }
  for (int i = 0; i < templ.DeviceCount(); ++i) {
    Device& d = *templ.GetDevice(i);
    Device* added = setup.InsertDevicesFrom(&d, true, -1, 1);
    if (added == nullptr) {
      ++skipped;
      continue;
    }
    // Devices on the internal port keep it and skip the mapping.
    if (added->PortNr == InternalPortNr) continue;
    // Without template ports there is nothing to map by, so the devices go to the first master
    // port. The lookup below reads the template device's PortNr, not the copy's, and a number
    // beyond the list leaves the copy's port as inserted.
    if (templ.PortCount() == 0)
      added->PortNr = static_cast<uint8_t>(setup.FirstMasterPort());
    else if (d.PortNr < port_numbers.size())
      added->PortNr = static_cast<uint8_t>(port_numbers[d.PortNr]);
  }
  for (int i = 0; i < templ.FormulaCount(); ++i) setup.InsertFormulasFrom(templ.GetFormula(i), -1, 1);
  setup.EndUpdate();
  return skipped;
}

// Only three types are renamed: "DI", "CN" and "DO", the last according to its down sub type. Any
// other type text is exported as it is.
std::string ExportObjectTypeName(Objekt& object) {
  std::string type = object.GetObjTypeText();
  if (type == "DI") return "BI";
  if (type == "CN") return "II";
  if (type != "DO") return type;
  const std::string sub = object.GetSubTypeDownText();
  if (sub == "DB D.Ex") return "BO_D_E";
  if (sub == "DB S.Ex") return "BO_D_SE";
  if (sub == "SN D.Ex") return "BO_S_E";
  if (sub == "SN S.Ex") return "BO_S_SE";
  // An output with a sub type not listed above is exported like "SN D.Ex".
  return "BO_S_E";
}

namespace {

// The QBK modem and I/O module are in the lists only for the export.
class SpecialsForExport {
 public:
  explicit SpecialsForExport(TGWSetupData& setup) : setup_(setup) {
    const uint8_t model = setup.GetModelType();
    // The decision is stored, so the destructor undoes exactly what this constructor did without
    // asking for the model again.
    active_ = model == ModelQBKC || model == ModelQBK0;
    if (active_) {
      setup.AddGprsModem();
      setup.AddIoModule();
    }
  }
  // Runs on every way out of the export, an exception included, so the added entries do not stay
  // in the configuration.
  ~SpecialsForExport() {
    if (active_) setup_.RemoveSpecials();
  }
  // A copy would remove the special entries a second time, or too early.
  SpecialsForExport(const SpecialsForExport&) = delete;
  SpecialsForExport& operator=(const SpecialsForExport&) = delete;

 private:
  TGWSetupData& setup_;
  bool active_ = false;
};

// A comment cell that cannot shift the concentrator's columns or rows.
std::string ExportComment(std::string text) {
  // Each such character becomes one space: a semicolon would open a new column and a line end a
  // new row.
  for (char& c : text)
    if (c == ';' || c == '\r' || c == '\n') c = ' ';
  return text;
}

std::vector<std::string> ExportLines(TGWSetupData& setup) {
  std::vector<std::string> lines{std::string(ObjectExportHeader1), std::string(ObjectExportHeader2)};
  // Must run before any row is built, since `add` both filters by the upper address and writes it.
  setup.AssignAddressesByName();
  int nr = 0;
  const auto add = [&](Objekt* object) {
    // An object left out here takes no number, so the first column runs 1, 2, 3 without gaps.
    if (object == nullptr || object->GetObjAddrUp() == 0) return;
    // A row has 19 fields, as many as the two header lines; the comment is the fifteenth, under
    // NIMI. Adding or dropping a constant shifts everything behind it.
    std::string row = std::to_string(++nr) + ";IEC->IEC;" + ExportObjectTypeName(*object) + ";1;" +
                      std::to_string(object->GetObjAddrUp()) + ";0;0;0;0;0;0;0;0;0;" +
                      ExportComment(object->GetComment()) + ";0;0;0;0";
    std::erase(row, '"');
    lines.push_back(std::move(row));
  };
  for (int d = 0; d < setup.DeviceCount(); ++d) {
    Device& device = *setup.GetDevice(d);
    for (int i = 0; i < device.ObjectCount(); ++i) add(device.Objects.Get(i));
  }
  for (int i = 0; i < setup.FormulaCount(); ++i) add(setup.GetFormula(i));
  // The I/O objects follow devices and formulas and continue the same numbering. Kinds 1 and 2
  // take them from the special devices, kind 4 from the module's own list, and other kinds add no
  // rows here.
  const uint8_t io_kind = setup.ProductSettings().IoKind;
  if (io_kind == 1 || io_kind == 2) {
    for (int d = 0; d < setup.SpecialDevices.Count(); ++d) {
      Device& device = *setup.SpecialDevices.Get(d);
      for (int i = 0; i < device.ObjectCount(); ++i) add(device.Objects.Get(i));
    }
  }
  if (io_kind == 4)
    for (int i = 0; i < setup.IoModuleObjects.Count(); ++i) add(setup.IoModuleObjects.Get(i));
  return lines;
}

}  // namespace

std::vector<std::string> ExportObjectsCsv(TGWSetupData& setup) {
  SpecialsForExport specials(setup);
  // The returned lines are complete before `specials` is destroyed, so they still contain the
  // added modem and module.
  return ExportLines(setup);
}

bool ExportObjectsToFile(TGWSetupData& setup, const std::string& name, std::string* error) {
  // Lives until the return, so the lists are restored whether the write succeeds or fails.
  SpecialsForExport specials(setup);
  const std::vector<std::string> lines = ExportLines(setup);
  size_t substituted = 0;
  return platform::Write_File_Atomically(name, TCSVFormat::EncodeFileLines(lines, &substituted), error);
}

}  // namespace setup
