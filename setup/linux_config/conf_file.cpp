/*
 * Keeps the lines of a device file in memory and moves them between the carried templates, an
 * unpacked tree and a single text. A list owns the files made through its AddFile and mirrors its
 * entries into an optional master, so adding or destroying a file updates both. Freeing runs in a
 * circle: the list destroys the file, whose destructor calls back into the list's Remove. For that
 * reason an owned file is moved out of owned_ before it is destroyed.
 */
#include "setup/linux_config/conf_file.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "platform/carried_resources.h"
#include "platform/file_io.h"
#include "setup/model/setup_cdata.h"

namespace setup {

std::string_view TemplateFamily(int model_type) {
  switch (model_type) {
    case 1:
      return "QB4";
    case 2:
      return "QB4X";
    case 3:
    case 4:
      return "LyvA";
    default:
      return FallbackFamily;
  }
}

// ------------------------------------------------------- TLinuxConfGeneral

int TLinuxConfGeneral::ResolveModel(int model_type) const {
  // Without setup data the 7 is returned as it is, and TemplateFamily then falls to its default,
  // QBK.
  if (model_type == ModelOfSetupData && SetupData) return SetupData->GetModelType();
  return model_type;
}

void TLinuxConfGeneral::LoadTemplateLines(std::string_view key, TLines& lines, int model_type) const {
  lines.clear();
  if (key.empty()) return;
  std::optional<std::string> text = platform::Carried_Resource(TemplateFamily(ResolveModel(model_type)), key);
  // A resource that is present but empty counts as absent, so the fallback family is asked in that
  // case too.
  if (!text || text->empty()) text = platform::Carried_Resource(FallbackFamily, key);
  if (text) lines = SplitLines(*text);
}

std::string TLinuxConfGeneral::LoadTemplateText(std::string_view key, int model_type) const {
  TLines lines;
  LoadTemplateLines(key, lines, model_type);
  return JoinLinesCrLf(lines);
}

void TLinuxConfGeneral::ReloadTemplate(TLinuxConfFile& file) const { file.LoadTemplate(); }

// ---------------------------------------------------------- TLinuxConfFile

TLinuxConfFile::TLinuxConfFile(std::string_view path, std::string_view template_key)
    : Path(path), TemplateKey(template_key) {}

TLinuxConfFile::~TLinuxConfFile() {
  // Remove also takes the file out of the master; otherwise both lists would keep a pointer to
  // freed memory. The handler below therefore runs when the lists no longer hold the file.
  if (OwnerList) OwnerList->Remove(this);
  OwnerList = nullptr;
  if (OnDestroyed) {
    // The file goes whatever its watcher does.
    try {
      OnDestroyed(this);
    } catch (...) {
    }
  }
}

std::string TLinuxConfFile::GetText() const { return JoinLinesCrLf(Lines); }

void TLinuxConfFile::SetText(std::string_view text) {
  Lines = SplitLines(text);
  Changed = true;
}

std::string TLinuxConfFile::GetDevicePath() const {
  std::string path = "/" + Path;
  // The path etc\ssh\sshd_config becomes /etc/ssh/sshd_config.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string TLinuxConfFile::GetFileName() const {
  const size_t slash = Path.rfind('\\');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

void TLinuxConfFile::RenameFile(std::string_view name) {
  const size_t slash = Path.rfind('\\');
  // The backslash stays with the folder part: etc\a.conf renamed to b.conf gives etc\b.conf. A
  // path without a backslash is replaced whole.
  Path = (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1)) + std::string(name);
}

void TLinuxConfFile::SetLineBreak(int kind, bool apply) {
  if (!apply) return;
  if (kind == 0) LineBreak = TLineBreak::LF;
  if (kind == 1) LineBreak = TLineBreak::CRLF;
}

void TLinuxConfFile::LoadTemplate(std::string_view key) {
  LoadTemplateLines(key.empty() ? std::string_view(TemplateKey) : key, Lines, ModelOfSetupData);
  ApplyPlaceholders();
}

void TLinuxConfFile::ApplyPlaceholders() {
  for (const std::string& placeholder : Placeholders) {
    // Split at the first equals sign, so a value may hold further ones: A=b=c replaces A by b=c.
    // An entry without the sign has an empty value and removes its name from the lines.
    const size_t eq = placeholder.find('=');
    const std::string name = placeholder.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : placeholder.substr(eq + 1);
    if (name.empty()) continue;
    // The placeholders work one after the other on the same lines, so a later one also acts on
    // text that an earlier one put in.
    for (std::string& line : Lines) line = ReplaceAll(line, name, value);
  }
}

void TLinuxConfFile::AddPlaceholder(std::string_view name, std::string_view value) {
  SetNameValue(Placeholders, name, value);
}

std::filesystem::path TLinuxConfFile::LocalName(const std::filesystem::path& root) const {
  std::string relative = Path;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return root / relative;
}

bool TLinuxConfFile::LoadFromFile(const std::filesystem::path& name) {
  Lines.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return false;
  const std::optional<std::string> text = platform::Read_File(name);
  if (!text) return false;
  if (LineBreak == TLineBreak::CRLF) {
    Lines = SplitLines(*text);
    return true;
  }
  // LF files: a CR anywhere is a stray, also the one of a CR LF end.
  size_t start = 0;
  // "a\n\nb\n" gives the three lines a, empty and b: the break at the end closes the last line and
  // starts no new one. An empty file gives no lines but still counts as loaded.
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    Lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

bool TLinuxConfFile::LoadFromRoot(const std::filesystem::path& root) {
  if (LoadFromFile(LocalName(root))) return true;
  // A file found under an alternative is still saved under Path, because SaveToRoot does not look
  // at the alternatives.
  for (const std::string& alt : AltPaths) {
    std::string relative = alt;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (LoadFromFile(root / relative)) return true;
  }
  return false;
}

bool TLinuxConfFile::SaveToFile(const std::filesystem::path& name, std::string* error) const {
  if (Lines.empty()) return false;
  std::error_code ec;
  const std::filesystem::path folder = name.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      if (error) *error = "cannot create the folder " + folder.string() + ": " + ec.message();
      return false;
    }
  }
  const std::string_view line_break = LineBreak == TLineBreak::CRLF ? "\r\n" : "\n";
  std::string text;
  for (const std::string& line : Lines) {
    text += line;
    text += line_break;
  }
  // The text is put together in full first and handed over in one call, so the mode and the atomic
  // replacement apply to the whole file.
  return platform::Write_File_Atomically(name, text, error, Secret ? 0600 : 0644);
}

bool TLinuxConfFile::SaveToRoot(const std::filesystem::path& root, std::string* error) const {
  return SaveToFile(LocalName(root), error);
}

// ------------------------------------------------------ TLinuxConfFileList

TLinuxConfFileList::~TLinuxConfFileList() {
  while (!owned_.empty()) {
    std::unique_ptr<TLinuxConfFile> file = std::move(owned_.back());
    owned_.pop_back();
    file.reset();
  }
  // Files owned elsewhere may outlive this list; with the pointer cleared, their destructors do
  // not call into a list that is gone.
  for (TLinuxConfFile* file : items_)
    if (file->OwnerList == this) file->OwnerList = nullptr;
}

TLinuxConfFile* TLinuxConfFileList::GetFile(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

int TLinuxConfFileList::IndexOf(const TLinuxConfFile* file) const {
  const auto it = std::find(items_.begin(), items_.end(), file);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Duplicates are not looked for: a file added twice has two entries, and Remove or Extract takes
// out the first.
void TLinuxConfFileList::Add(TLinuxConfFile* file) {
  if (!file) return;
  items_.push_back(file);
  Notify(file, TAction::Added);
}

void TLinuxConfFileList::Extract(TLinuxConfFile* file) {
  const int at = IndexOf(file);
  if (at < 0) return;
  items_.erase(items_.begin() + at);
  Notify(file, TAction::Extracted);
}

void TLinuxConfFileList::Remove(TLinuxConfFile* file) {
  const int at = IndexOf(file);
  if (at < 0) return;
  items_.erase(items_.begin() + at);
  Notify(file, TAction::Deleted);
}

// Runs after items_ has changed. The master's own Add, Extract or Remove notifies in turn, so a
// master that has a master passes the change on.
void TLinuxConfFileList::Notify(TLinuxConfFile* file, TAction action) {
  if (!Master) return;
  switch (action) {
    case TAction::Added:
      Master->Add(file);
      break;
    case TAction::Extracted:
      Master->Extract(file);
      break;
    case TAction::Deleted:
      Master->Remove(file);
      break;
  }
}

TLinuxConfFile* TLinuxConfFileList::AddFile(std::string_view path, std::string_view template_key,
                                            TGWSetupCData* setup_data) {
  owned_.push_back(std::make_unique<TLinuxConfFile>(path, template_key));
  TLinuxConfFile* file = owned_.back().get();
  file->SetupData = setup_data;
  // Set before Add, so the file is already bound when the master hears of it. The owner stays this
  // list; the master only holds the pointer.
  file->SetOwnerList(this);
  Add(file);
  return file;
}

void TLinuxConfFileList::FreeFile(TLinuxConfFile* file) {
  const auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == file; });
  if (it == owned_.end()) return;
  // Held locally while the entry is erased, so the destructor and its handler run when owned_ is
  // consistent again.
  std::unique_ptr<TLinuxConfFile> gone = std::move(*it);
  owned_.erase(it);
  gone.reset();
}

void TLinuxConfFileList::ReloadTemplates() {
  for (TLinuxConfFile* file : items_) file->LoadTemplate();
}

void TLinuxConfFileList::FreeAll() {
  while (!owned_.empty()) {
    std::unique_ptr<TLinuxConfFile> file = std::move(owned_.back());
    owned_.pop_back();
    file.reset();
  }
  // What is left was only registered here. Remove shortens items_ by one each round, which ends
  // the loop, and tells the master as well.
  while (!items_.empty()) {
    TLinuxConfFile* file = items_.back();
    if (file->OwnerList == this) file->OwnerList = nullptr;
    Remove(file);
  }
}

// --------------------------------------------------- TLinuxConfGeneralMain

TLinuxConfFile* TLinuxConfGeneralMain::AddFile(std::string_view path, std::string_view template_key) {
  return Files.AddFile(path, template_key, SetupData);
}

void TLinuxConfGeneralMain::SetSetupData(TGWSetupCData* setup_data) {
  SetupData = setup_data;
  // Each file uses its own pointer to find the template family. Lines already loaded stay as they
  // are until the templates are loaded again.
  for (TLinuxConfFile* file : Files.Items()) file->SetupData = setup_data;
}

}  // namespace setup
