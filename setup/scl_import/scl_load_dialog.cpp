/*
 * Model side of the file loading dialog: it turns chosen paths into loaded registry files, fills
 * the list and memo fields, and starts the import. Selecting runs LoadFile for each path and then
 * FillFileList; OK and Reload both go through btnOKClick, which runs ImportAll. Bind must come
 * first, since without a registry these steps load and import nothing. Changed is called after the
 * fields are set, so that the view reads finished values.
 */
#include "setup/scl_import/scl_load_dialog.h"

#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/file_io.h"
#include "setup/model/setup_constants.h"

namespace setup {

namespace {

// Equal text is enough; otherwise both paths are mapped to the platform's form and compared as
// file system entries, so two spellings of one file match. A path that cannot be mapped or
// examined counts as different.
bool Same_File(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::optional<std::string> mapped_a = platform::Try_Map_Windows_Path(a);
  const std::optional<std::string> mapped_b = platform::Try_Map_Windows_Path(b);
  if (!mapped_a || !mapped_b) return false;
  std::error_code error;
  return std::filesystem::equivalent(*mapped_a, *mapped_b, error) && !error;
}

// Spells each letter as a two-case set, for file systems that tell case apart: "*.scd" becomes
// "*.[sS][cC][dD]". "*.*" becomes "*", so that names without a dot match too.
std::string Case_Free_Pattern(std::string_view pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (const char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Converts label and pattern pairs split by bars into Qt's form: "SCL|*.icd;*.scd|All|*.*" gives
// "SCL (*.[iI][cC][dD] *.[sS][cC][dD]);;All (*)". Empty patterns are skipped.
std::string Qt_Name_Filters(std::string_view filter) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::string out;
  // Takes parts in pairs; a last label without patterns is dropped, and an empty filter gives "".
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (!out.empty()) out += ";;";
    out += std::string(parts[i]) + " (";
    std::string_view patterns = parts[i + 1];
    bool first = true;
    for (size_t start = 0;;) {
      const size_t semicolon = patterns.find(';', start);
      const std::string_view pattern = patterns.substr(
          start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
      if (!pattern.empty()) {
        if (!first) out += ' ';
        out += Case_Free_Pattern(pattern);
        first = false;
      }
      if (semicolon == std::string_view::npos) break;
      start = semicolon + 1;
    }
    out += ')';
  }
  return out;
}

void TFiec61850LoadForm::Bind(TGWSetupBaseData* data, T61850Manager* registry, TSclGrids* grids) {
  data_ = data;
  registry_ = registry;
  grids_ = grids;
}

void TFiec61850LoadForm::btnSelectClick() {
  if (iec61850Open) {
    std::string folder(Folder_Of(LastSelectedFile));
    if (folder.empty()) folder = SclFolder();
    for (const std::string& name : iec61850Open(OpenFilter, folder)) {
      // Set for each file in turn, so the last one chosen is the row FillFileList selects and its
      // folder is where the next selection opens.
      LastSelectedFile = name;
      LoadFile(name);
    }
  }
  FillFileList();
}

void TFiec61850LoadForm::Show_Counts(XmlFile& file) {
  Memo1 = {std::to_string(file.IEDCount()) + " Devices", std::to_string(file.GetSignals().size()) + " Objects"};
}

void TFiec61850LoadForm::LoadFile(std::string_view name) {
  if (!registry_) return;
  XmlFile* file = registry_->LoadFile(name);
  if (!file || !Scl_File_Exists(name)) return;
  if (!Same_File(file->GetFullName(), name)) {
    // The registry knows files by bare name: showing this one's counts
    // would pass the other file off as the one chosen.
    Memo1 = {"\"" + std::string(Bare_File_Name(name)) + "\" is already loaded from \"" + file->GetFullName() + "\""};
    Changed();
    return;
  }
  if (!file->HasDocument()) {
    Memo1 = {file->GetLoadError()};
    Changed();
    return;
  }
  // The answers are dropped: the calls are made for the registry, whose filters ImportAll later
  // walks.
  for (const std::string& ied : file->GetIEDNames()) registry_->GetFilterOfFile(file, ied);
  Show_Counts(*file);
  Changed();
}

void TFiec61850LoadForm::FillFileList() {
  // Without a registry the list still has one empty row, so index 0 stays valid.
  lbFileNames = registry_ ? registry_->GetFileNames() : std::vector<std::string>{""};
  // Row 0 stands when the last chosen file is not in the list.
  lbFileNamesIndex = 0;
  const std::string_view chosen = Bare_File_Name(LastSelectedFile);
  for (size_t i = 0; i < lbFileNames.size(); ++i) {
    if (lbFileNames[i] == chosen) {
      lbFileNamesIndex = static_cast<int>(i);
      break;
    }
  }
  Changed();
}

void TFiec61850LoadForm::lbFileNamesClick() {
  if (!registry_) return;
  if (XmlFile* file = registry_->GetFile(lbFileNamesIndex)) Show_Counts(*file);
  Changed();
}

void TFiec61850LoadForm::btnOKClick() {
  // Declared before the early return, so the grids are rebuilt on every way out, even when nothing
  // is imported.
  const TSclGridsFreeze freeze(grids_);
  if (!cbCreate || !data_ || !registry_) return;
  const std::vector<std::string> left_out = TSclImport(*data_, *registry_).ImportAll().Texts();
  if (!left_out.empty()) {
    Memo1.insert(Memo1.end(), left_out.begin(), left_out.end());
    Changed();
  }
}

void TFiec61850LoadForm::Reload() {
  if (registry_) registry_->ReloadChangedFiles();
  // Without this btnOKClick would return before importing. The box stays ticked afterwards.
  cbCreate = true;
  btnOKClick();
}

// Brings one device in line, whatever cbCreate says and without freezing the grids, unlike
// btnOKClick. Lines about what was left out are added below the memo's present text.
void TFiec61850LoadForm::SyncDeviceObjects(int device_index) {
  if (!data_ || !registry_) return;
  const std::vector<std::string> left_out = TSclImport(*data_, *registry_).SyncOneDevice(device_index);
  if (!left_out.empty()) {
    Memo1.insert(Memo1.end(), left_out.begin(), left_out.end());
    Changed();
  }
}

}  // namespace setup
