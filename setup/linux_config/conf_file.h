#pragma once
// One device file of a Linux-based device's configuration: its path in the
// device's tree (backslashes, no leading separator), its current lines, the
// template it is built from, and its loading from and saving to an
// unpacked tree on this machine. Templates are carried per device family
// (resource type QB4, QB4X, LyvA or QBK, name the template key); a key the
// family lacks comes from QBK, a key missing everywhere gives no lines.
//
// The parts of the Linux configuration own their files; a file is also
// registered in a file list (its OwnerList), which may mirror its entries
// into a master list so the root sees every file of its parts. A file
// being destroyed leaves its list (and so the master) first, then tells
// its OnDestroyed callback.
//
// GUI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/text_blocks.h"

namespace setup {

class TGWSetupCData;
class TLinuxConfFile;
class TLinuxConfFileList;

// Model type 7 stands for the model of the setup data.
inline constexpr int ModelOfSetupData = 7;

// The resource type of a model's family: 1 QB4, 2 QB4X, 3 and 4 LyvA,
// every other QBK.
std::string_view TemplateFamily(int model_type);
inline constexpr std::string_view FallbackFamily = "QBK";

class TLinuxConfGeneral {
 public:
  TLinuxConfGeneral() = default;
  explicit TLinuxConfGeneral(TGWSetupCData* setup_data) : SetupData(setup_data) {}
  virtual ~TLinuxConfGeneral() = default;
  TLinuxConfGeneral(const TLinuxConfGeneral&) = delete;
  TLinuxConfGeneral& operator=(const TLinuxConfGeneral&) = delete;

  // The model type of the setup data for 7 (when there is setup data).
  int ResolveModel(int model_type) const;
  // The template as one text, each line followed by CR LF; empty when
  // absent in the family and in QBK.
  std::string LoadTemplateText(std::string_view key, int model_type) const;
  // The list becomes the template's lines (cleared first).
  void LoadTemplateLines(std::string_view key, TLines& lines, int model_type) const;
  void ReloadTemplate(TLinuxConfFile& file) const;

  // Not owned; may be null.
  TGWSetupCData* SetupData = nullptr;
};

class TLinuxConfGeneralFile : public TLinuxConfGeneral {
 public:
  using TLinuxConfGeneral::TLinuxConfGeneral;
  void SetOwnerList(TLinuxConfFileList* list) { OwnerList = list; }

  // The list the file is registered in; not owned.
  TLinuxConfFileList* OwnerList = nullptr;
};

enum class TLineBreak : uint8_t { LF = 0, CRLF = 1 };

// File modes: what the file tree shows and the firewall mode.
inline constexpr uint8_t FileModeManual = 0;
inline constexpr uint8_t FileModeGenerated = 1;
inline constexpr uint8_t FileModeAutomatic = 2;
inline constexpr uint8_t FileModeOff = 3;

class TLinuxConfFile : public TLinuxConfGeneralFile {
 public:
  using DestroyedHandler = std::function<void(TLinuxConfFile* file)>;

  // Empty lines, LF, mode 0, no alternatives, placeholders or callback.
  TLinuxConfFile(std::string_view path, std::string_view template_key);
  ~TLinuxConfFile() override;

  // The lines, each followed by CR LF.
  std::string GetText() const;
  // The text split at CR, LF or CR LF; marks the file changed.
  void SetText(std::string_view text);
  void AssignLines(const TLines& lines) { Lines = lines; }
  // "/" and the path with slashes.
  std::string GetDevicePath() const;
  // The last component of the path.
  std::string GetFileName() const;
  void SetPath(std::string_view path) { Path = path; }
  void SetTemplateKey(std::string_view key) { TemplateKey = key; }
  void SetMode(uint8_t mode) { Mode = mode; }
  void SetChanged(bool changed) { Changed = changed; }
  void SetOnDestroyed(DestroyedHandler handler) { OnDestroyed = std::move(handler); }
  void SetSecret(bool secret) { Secret = secret; }
  // Keeps the folder part of the path, replaces the name.
  void RenameFile(std::string_view name);
  void AddAltPath(std::string_view path) { AltPaths.emplace_back(path); }
  // Kind 0 LF, 1 CR LF, when `apply`; other kinds change nothing.
  void SetLineBreak(int kind, bool apply);
  bool IsLineBreak(int kind) const { return static_cast<int>(LineBreak) == kind; }

  // The template of `key` (the file's own key when empty) for the setup
  // data's model, then the placeholders; Changed is not touched.
  void LoadTemplate(std::string_view key = {});
  // Every placeholder name (letter case significant) replaced by its value.
  void ApplyPlaceholders();
  void AddPlaceholder(std::string_view name, std::string_view value);

  // Lines from a file on this machine (false and no lines when missing).
  bool LoadFromFile(const std::filesystem::path& name);
  // root + Path, else root + each alternative in order; Path stays.
  bool LoadFromRoot(const std::filesystem::path& root);
  // Every line followed by the line break, the folder made when missing.
  // Nothing is written for a file without lines (false, no error). Secret
  // files get mode 0600 from creation, others 0644. A failure of the file
  // system gives false and `error` names the path.
  bool SaveToFile(const std::filesystem::path& name, std::string* error = nullptr) const;
  bool SaveToRoot(const std::filesystem::path& root, std::string* error = nullptr) const;
  // root joined with the path's components.
  std::filesystem::path LocalName(const std::filesystem::path& root) const;

  TLines Lines;
  TLineBreak LineBreak = TLineBreak::LF;
  std::string Path;
  bool Changed = false;
  std::string TemplateKey;
  TLines Placeholders;  // name=value
  TLines AltPaths;
  DestroyedHandler OnDestroyed;
  uint8_t Mode = FileModeManual;
  // Holds a PIN, a password or a community: never readable by others.
  bool Secret = false;
};

// A list of device files, optionally mirroring into a master list. Files
// made through AddFile belong to the list; files added from elsewhere are
// only registered.
class TLinuxConfFileList {
 public:
  enum class TAction { Added, Extracted, Deleted };

  TLinuxConfFileList() = default;
  explicit TLinuxConfFileList(TLinuxConfFileList* master) : Master(master) {}
  // Frees the files it owns (each leaves this list and the master); the
  // files only registered here are detached.
  ~TLinuxConfFileList();
  TLinuxConfFileList(const TLinuxConfFileList&) = delete;
  TLinuxConfFileList& operator=(const TLinuxConfFileList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Null out of range.
  TLinuxConfFile* GetFile(int index) const;
  int IndexOf(const TLinuxConfFile* file) const;
  const std::vector<TLinuxConfFile*>& Items() const { return items_; }

  // Registers a file (not taking it over).
  void Add(TLinuxConfFile* file);
  // Takes the entry out without freeing the file.
  void Extract(TLinuxConfFile* file);
  // Takes the entry out as deleted (the master drops it too).
  void Remove(TLinuxConfFile* file);

  // A new file owned by this list, registered and bound to the setup data.
  TLinuxConfFile* AddFile(std::string_view path, std::string_view template_key, TGWSetupCData* setup_data);
  // Frees one file this list owns; nothing for others.
  void FreeFile(TLinuxConfFile* file);
  void ReloadTemplates();
  // Frees every owned file, detaches the others, empties the list.
  void FreeAll();

  TLinuxConfFileList* Master = nullptr;

 protected:
  // After the change of the list; mirrors it into the master.
  virtual void Notify(TLinuxConfFile* file, TAction action);

 private:
  std::vector<TLinuxConfFile*> items_;
  std::vector<std::unique_ptr<TLinuxConfFile>> owned_;
};

class TLinuxConfGeneralMain : public TLinuxConfGeneral {
 public:
  explicit TLinuxConfGeneralMain(TGWSetupCData* setup_data = nullptr) : TLinuxConfGeneral(setup_data) {}
  // A new file of the part, in Files.
  TLinuxConfFile* AddFile(std::string_view path, std::string_view template_key);
  // The part's and every file's setup data.
  void SetSetupData(TGWSetupCData* setup_data);

  TLinuxConfFileList Files;
};

}  // namespace setup
