// The configurator window's file commands (New, Open, Save, ...): the
// routines of TConfiguratorProgram that read, write, back up and export
// its configuration, by the rules of configuration_files.h. They sit above
// both the program and those rules.

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/file_io.h"
#include "platform/plain_text.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/formats/csv_format.h"
#include "setup/front_end/configuration_files.h"
#include "setup/front_end/configurator_program.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/model/app_settings.h"
#include "setup/model/general_conf.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

// An empty name, a directory and a path that cannot be examined all count as no file; the
// error_code overload keeps the last case from throwing.
bool FileExists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && fs::is_regular_file(name, ec);
}

}  // namespace

// Name and kind are cleared together. An empty name makes SaveConfiguration ask for one and the
// autosave skip its tick; kind 0 lets the dialogs preselect by setup version.
void TConfiguratorProgram::ResetFileState() {
  CurrentFileName.clear();
  CurrentFileKind = 0;
}

void TConfiguratorProgram::UnbindFile() {
  // A file that did not load is never written back: a later save or
  // autosave would overwrite it with what this window holds.
  ResetFileState();
  UpdateCaption();
}

// The box is optional, the unbinding is not: whatever a failed load left in SetupData must not
// stay tied to a file name.
bool TConfiguratorProgram::LoadFailed(const std::string& name, bool show_box) {
  if (show_box)
    Ask(std::string(FileNotReadText) + name, FileNotReadCaption, platform::TPromptIcon::Information,
        platform::TPromptButtons::Ok);
  UnbindFile();
  return false;
}

void TConfiguratorProgram::New() {
  CommitEdits();
  // Modified is tested as well because a Yes is returned even when the save it started failed or
  // its dialog was cancelled; the edits are then still unsaved and must not be replaced.
  if (AskSaveChanges() == platform::TPromptAnswer::Cancel || Modified) return;
  ResetFileState();
  ResetToDefaults();
  BuildGrids();
  confSaved();
}

void TConfiguratorProgram::Open() {
  CommitEdits();
  if (!CanDiscardChanges()) return;
  std::string name;
  int kind = 0;
  if (!ExecuteOpenDialog(name, kind)) return;
  // LoadFile takes the kind by reference and turns "any" or "by extension" into the real kind, so
  // the kind stored below is the format that was read.
  if (!LoadFile(name, kind)) {
    LoadFailed(name, true);
    return;
  }
  CurrentFileName = name;
  CurrentFileKind = kind;
  AddRecentFile(CurrentFileName);
  if (CurrentFileKind == FileKindCsv) {
    EverChanged = true;
    // Visible is raised by OnSetupFileMessage for codes 101 and 102; a load that gave only
    // information lines (103) shows no box here.
    if (LoadErrors.Visible) Ask(FixedText, FixedCaption, platform::TPromptIcon::Information, platform::TPromptButtons::Ok);
    ConvertRegionalSettings(true);
  }
  ApplyLoadedConfiguration();
  BuildGrids();
  confSaved();
  UpdateCaption();
}

void TConfiguratorProgram::Save() {
  CommitEdits();
  SaveConfiguration();
}

// SaveToCurrentFile works on CurrentFileName and may change its extension, so the new name and
// kind are set before the save and the old pair is put back when it fails. The window then stays
// bound to the file it had.
void TConfiguratorProgram::SaveAs() {
  std::string name;
  int kind = 0;
  if (!ExecuteSaveDialog(name, kind)) return;
  const std::string old_name = CurrentFileName;
  const int old_kind = CurrentFileKind;
  CurrentFileName = name;
  CurrentFileKind = kind;
  if (SaveToCurrentFile()) {
    UpdateCaption();
    confSaved();
  } else {
    CurrentFileName = old_name;
    CurrentFileKind = old_kind;
  }
}

void TConfiguratorProgram::Import() {
  ShowImportWarning();
  platform::TFilteredFileChoice choice;
  choice.Title = "Import tables";
  choice.Filters = {FileKindNameFilter(FileKindCsv)};
  BeginModal();
  const auto chosen = prompts_->Choose_Filtered_File(choice, false);
  EndModal();
  if (!chosen) return;
  // Open cell edits are committed only once a file is chosen, and before the tables are read, so a
  // late commit cannot land on imported rows. The current file name stays, so a later Save goes to
  // the file already bound.
  CommitEdits();
  if (auto* csv = dynamic_cast<TCSVFormat*>(SetupData->CsvFormat.get())) csv->ImportFromFile(chosen->Path.string());
  BuildGrids();
  confChange();
}

void TConfiguratorProgram::Export() {
  ShowImportWarning();
  platform::TFilteredFileChoice choice;
  choice.Title = "Export tables";
  choice.Filters = {FileKindNameFilter(FileKindCsv)};
  choice.On_Closing = [](const std::string& name, int) { return std::optional<std::string>(SaveDialogClosingName(name, FileKindCsv)); };
  BeginModal();
  const auto chosen = prompts_->Choose_Filtered_File(choice, true);
  EndModal();
  if (chosen) ExportToFile(chosen->Path.string());
}

std::vector<std::string> TConfiguratorProgram::RecentFilesMenu() {
  CommitEdits();
  const uint8_t model = GetProductCode();
  return model < RecentFiles.size() ? RecentMenuCaptions(RecentFiles[model]) : std::vector<std::string>{};
}

void TConfiguratorProgram::Reopen(int index) {
  const uint8_t model = GetProductCode();
  if (model >= RecentFiles.size() || index < 0 || index >= static_cast<int>(RecentFiles[model].size())) return;
  if (!CanDiscardChanges()) return;
  const std::string name = RecentFiles[model][static_cast<size_t>(index)];
  if (!OpenFileByName(name, true, false)) {
    LoadFailed(name, true);
    return;
  }
  confSaved();
  CurrentFileName = name;
  CurrentFileKind = FileKindAny;
  UpdateCaption();
}

void TConfiguratorProgram::FilesDropped(const std::vector<std::string>& names) {
  if (names.empty() || !CanDiscardChanges()) return;
  // The name is used whole, however long.
  const std::string name = names.front();
  if (!OpenFileByName(name, true, false)) {
    LoadFailed(name, true);
    return;
  }
  CurrentFileName = name;
  // With FileKindAny, SaveToCurrentFile leaves the name's extension alone instead of adjusting it
  // to a chosen kind.
  CurrentFileKind = FileKindAny;
  UpdateCaption();
}

// Tells the user of a kind that formats_ cannot load or save. Kinds other than CSV, binary image
// and archive have no TFileFormat here to take the texts from, so for them nothing is reported and
// the caller just returns false.
void TConfiguratorProgram::ReportMissingFormat(int kind, bool load) {
  TFileFormat* format = kind == FileKindCsv     ? static_cast<TFileFormat*>(SetupData->CsvFormat.get())
                        : kind == FileKindBin   ? static_cast<TFileFormat*>(SetupData->BinFormat.get())
                        : kind == FileKindTarXz ? static_cast<TFileFormat*>(SetupData->TarXzFormat.get())
                                                : nullptr;
  if (format == nullptr) return;
  SetupLog().AddError("General", "This program has no " + format->Extension + " file format");
  ShowStatus("Error", load ? format->ReadingFailedText() : format->WritingFailedText());
}

// `kind` is both input and output: a definite kind is used as it is, whatever the name's
// extension, while "any" and "by extension" are replaced by the kind found from the name. A
// missing file fails before that and leaves `kind` unchanged.
bool TConfiguratorProgram::LoadFile(const std::string& name, int& kind) {
  if (!FileExists(name)) return false;
  if (kind == FileKindByExtension || kind == FileKindAny) kind = SetupFileKindOf(name);
  const TKindFormat* entry = formats_.Find(kind);
  if (entry == nullptr || !entry->Load) {
    ReportMissingFormat(kind, true);
    return false;
  }
  // A load can put questions to the user, and timers fire meanwhile. The flag makes
  // AutoSaveTimerTimer skip its tick, which would otherwise write a half-loaded configuration to
  // the current file.
  FileOperationRunning = true;
  bool ok = entry->Load(*SetupData, name);
  // Success needs both answers: a Load that returns true while its format's progress is not
  // finished still counts as failed. Entries without a format object are judged by the return
  // value alone.
  if (entry->Format)
    if (TFileFormat* format = entry->Format(*SetupData)) ok = ok && format->Progress.IsFinished();
  FileOperationRunning = false;
  return ok;
}

bool TConfiguratorProgram::SaveFile(const std::string& name, int& kind) {
  if (kind == FileKindByExtension || kind == FileKindAny) kind = SetupFileKindOf(name);
  const TKindFormat* entry = formats_.Find(kind);
  if (entry == nullptr || !entry->Save) {
    ReportMissingFormat(kind, false);
    return false;
  }
  FileOperationRunning = true;
  bool ok = entry->Save(*SetupData, name);
  if (entry->Format)
    if (TFileFormat* format = entry->Format(*SetupData)) ok = ok && format->Progress.IsFinished();
  FileOperationRunning = false;
  return ok;
}

// The counterpart of CollectPLCProject: this one brings loaded values to the window, the other
// brings them back before a save. Only the value 1 ticks the box; a loaded 2, for example, shows
// as unticked and is stored as 0 at the next collection.
void TConfiguratorProgram::ApplyLoadedConfiguration() {
  XmlGenerationDisabledChecked = SetupData->General->DisableGwXmlGeneration == 1;
  view_->Set_Xml_Generation_Disabled_Checked(XmlGenerationDisabledChecked);
  grids_->LoadLyvModes(*SetupData);
}

void TConfiguratorProgram::CollectPLCProject() {
  // No PLC editor link: the project text stays as loaded and travels as it
  // is in the image.
  SetupData->General->DisableGwXmlGeneration = XmlGenerationDisabledChecked ? 1 : 0;
  grids_->StoreLyvModes(*SetupData);
}

// Ok means there was nothing to save. Yes means only that a save was tried, so callers must look
// at Modified too. No marks the configuration as saved, which gives up the edits without writing
// them.
platform::TPromptAnswer TConfiguratorProgram::AskSaveChanges() {
  if (!Modified) return platform::TPromptAnswer::Ok;
  const platform::TPromptAnswer answer =
      Ask(AskSaveText, AskSaveCaption, platform::TPromptIcon::Warning, platform::TPromptButtons::Yes_No_Cancel);
  if (answer == platform::TPromptAnswer::Yes) SaveConfiguration();
  if (answer == platform::TPromptAnswer::No) confSaved();
  return answer;
}

bool TConfiguratorProgram::CanDiscardChanges() {
  return AskSaveChanges() != platform::TPromptAnswer::Cancel && !Modified;
}

// With no current file the user picks one, and a failed first save drops that name again, so the
// window is not bound to a file never written. With a current file, a failed save keeps the
// binding. The modified mark is cleared only after a successful write.
bool TConfiguratorProgram::SaveConfiguration() {
  if (CurrentFileName.empty()) {
    std::string name;
    int kind = 0;
    if (!ExecuteSaveDialog(name, kind)) return false;
    CurrentFileName = name;
    CurrentFileKind = kind;
    if (!SaveToCurrentFile()) {
      ResetFileState();
      UpdateCaption();
      return false;
    }
  } else if (!SaveToCurrentFile()) {
    return false;
  }
  confSaved();
  UpdateCaption();
  return true;
}

namespace {

// The binary image's writer passes over formula errors for the time of a
// save or export.
class LenientFormulas {
 public:
  // Switches the leniency on for the lifetime of the object, so every way out of the calling
  // routine switches it off again. When the binary format is missing or offers no such switch,
  // nothing is stored and the destructor does nothing.
  LenientFormulas(const TFileKindFormats& formats, TGWSetupData& setup) : setup_(setup) {
    const TKindFormat* bin = formats.Find(FileKindBin);
    if (bin != nullptr && bin->Lenient) {
      lenient_ = bin->Lenient;
      lenient_(setup_, true);
    }
  }
  ~LenientFormulas() {
    if (lenient_) lenient_(setup_, false);
  }
  LenientFormulas(const LenientFormulas&) = delete;
  LenientFormulas& operator=(const LenientFormulas&) = delete;

 private:
  TGWSetupData& setup_;
  std::function<void(TGWSetupData&, bool)> lenient_;
};

}  // namespace

bool TConfiguratorProgram::SaveToCurrentFile() {
  // The copy has to be made before the rename below replaces the contents. Its result is not used:
  // a backup that fails is logged and the save goes on.
  if (settings_->Options.BackupEnabled) BackupFile(CurrentFileName);
  CollectPLCProject();
  if (ProductSettings->HasFeature(TProductFeature::pfLinuxConfig)) SetupData->LoadGeneralFromLinuxConf();
  DefaultExtension = FileKindExtension(CurrentFileKind);
  const LenientFormulas lenient(formats_, *SetupData);
  // The extension is settled before `target` and `temp` are formed, so the checksum, the rename
  // and the recent list all use the final name.
  if (CurrentFileKind != FileKindAny) CurrentFileName = AdjustExtension(CurrentFileName, DefaultExtension);
  const std::string target = CurrentFileName;
  // The temporary name lies beside the target ("site.csv" gives "site.csv.tmp"), which keeps the
  // rename within one directory.
  const std::string temp = target + ".tmp";
  const std::string old_sum = FileExists(target) ? FileMD5Hex(target).value_or("") : std::string();
  std::error_code ec;
  // A leftover from an earlier run would satisfy the FileExists(temp) test below; once it is
  // removed, a file found there was written by this save.
  fs::remove(temp, ec);
  int kind = CurrentFileKind;
  // The old file is replaced only by a whole new one, in one rename.
  bool saved = SaveFile(temp, kind) && FileExists(temp);
  if (saved) {
    // If the rename fails, the old file is still in place; the reason goes to the setup log, the
    // user gets the "not saved" box, and the temporary file is removed further down.
    fs::rename(temp, target, ec);
    saved = !ec;
    if (ec) SetupLog().AddError("General", "Not replaced: " + target + ": " + ec.message());
  }
  if (saved) {
    if (FileMD5Hex(target).value_or("") == old_sum)
      Ask(Md5UnchangedText, Md5UnchangedCaption, platform::TPromptIcon::Information, platform::TPromptButtons::Ok);
    // `kind` is the value resolved by SaveFile, not CurrentFileKind, which may still be
    // FileKindAny. Files of other kinds, such as XML, do not enter the recent list.
    if (kind == FileKindCsv || kind == FileKindBin || kind == FileKindTarXz) AddRecentFile(target);
  } else {
    Ask(NotSavedText, NotSavedCaption, platform::TPromptIcon::Error, platform::TPromptButtons::Ok);
  }
  fs::remove(temp, ec);
  // For these two models the specials are taken out after every save attempt, whether or not it
  // succeeded.
  const uint8_t model = SetupData->GetModelType();
  if (model == ModelQBKC || model == ModelQBK0) SetupData->RemoveSpecials();
  return saved;
}

// Writes directly to the given name in the format its extension stands for. The current file, its
// kind and the modified mark stay as they are, so an export does not count as a save.
bool TConfiguratorProgram::ExportToFile(const std::string& name) {
  CollectPLCProject();
  const LenientFormulas lenient(formats_, *SetupData);
  int kind = FileKindAny;
  return SaveFile(name, kind);
}

bool TConfiguratorProgram::ExecuteOpenDialog(std::string& name, int& kind) {
  int preselect = CurrentFileKind;
  // With no current kind the setup version decides: version 3 proposes CSV, version 4 and above
  // the tar.xz archive.
  if (preselect == 0) preselect = SetupData->General->SetupVer < 4 ? FileKindCsv : FileKindTarXz;
  platform::TFilteredFileChoice choice;
  choice.Title = "Open GW Configuration File...";
  for (int k : DialogKinds.Open) choice.Filters.push_back(FileKindNameFilter(k));
  choice.Filter_Index = FilterIndexOfKind(DialogKinds.Open, preselect);
  BeginModal();
  const auto chosen = prompts_->Choose_Filtered_File(choice, false);
  EndModal();
  if (!chosen) return false;
  name = chosen->Path.string();
  kind = KindOfFilterIndex(DialogKinds.Save, chosen->Filter_Index);
  OpenFilterIndex = chosen->Filter_Index;
  return true;
}

bool TConfiguratorProgram::ExecuteSaveDialog(std::string& name, int& kind) {
  int preselect = CurrentFileKind;
  if (preselect == 0) preselect = SetupData->General->SetupVer < 4 ? FileKindCsv : FileKindTarXz;
  platform::TFilteredFileChoice choice;
  choice.Title = "Save Configuration As...";
  // The callbacks and the final lookup share this one copy, so a filter index means the same kind
  // from the opening of the dialog to its result.
  const std::vector<int> kinds = DialogKinds.Save;
  for (int k : kinds) choice.Filters.push_back(FileKindNameFilter(k));
  choice.Filter_Index = FilterIndexOfKind(kinds, preselect);
  choice.Proposed_Name.clear();  // the dialog opens with an empty name
  choice.On_Filter_Change = [kinds](const std::string& box, int index) {
    return SaveDialogTypeChangeName(box, KindOfFilterIndex(kinds, index));
  };
  choice.On_Closing = [this, kinds](const std::string& box, int index) -> std::optional<std::string> {
    // The test for an existing file uses the name after SaveDialogClosingName has completed it,
    // since that is the file that would be replaced. Any answer but Yes returns no name.
    const std::string chosen = SaveDialogClosingName(box, KindOfFilterIndex(kinds, index));
    if (FileExists(chosen) &&
        Ask(chosen + " already exists.\r\nDo you want to replace it?", "Confirm", platform::TPromptIcon::Warning,
            platform::TPromptButtons::Yes_No) != platform::TPromptAnswer::Yes)
      return std::nullopt;
    return chosen;
  };
  BeginModal();
  const auto chosen = prompts_->Choose_Filtered_File(choice, true);
  EndModal();
  if (!chosen) return false;
  name = chosen->Path.string();
  kind = KindOfFilterIndex(kinds, chosen->Filter_Index);
  SaveFilterIndex = chosen->Filter_Index;
  DefaultExtension = FileKindExtension(kind);
  return true;
}

// The kind lists depend on the product and its model, so this has to run again when either
// changes. The lists are renewed first, because both indices are positions in them.
void TConfiguratorProgram::UpdateFileFilters() {
  DialogKinds = DialogKindsOf(*ProductSettings, SetupData->GetModelType());
  OpenFilterIndex = FilterIndexOfKind(DialogKinds.Open, DialogKinds.Preselected);
  SaveFilterIndex = FilterIndexOfKind(DialogKinds.Save, DialogKinds.Preselected);
}

void TConfiguratorProgram::AutoSaveTimerTimer() {
  // Qt timers fire inside modal loops: a tick that finds a save, a load, a
  // transfer, a question or an edit dialog open waits for the next one.
  const bool transfer = SSHLink && (SSHLink->IsBusy() || SSHLink->TarXzLink->IsBusy() || SSHLink->BinLink->IsBusy());
  if (FileOperationRunning || modal_depth_ > 0 || BuildingGrids || transfer) return;
  // Without a name SaveConfiguration would open the save dialog, which a timer must not do.
  if (platform::Trim(CurrentFileName).empty()) return;
  // Committing an edit may itself open a question, during which the timer can fire again; the flag
  // makes that nested tick return.
  FileOperationRunning = true;
  CommitEdits();
  FileOperationRunning = false;
  // FileOperationRunning would not cover the whole save: SaveFile clears it before
  // SaveToCurrentFile shows its result boxes. The modal count holds off further ticks until those
  // are closed as well.
  BeginModal();
  SaveConfiguration();
  EndModal();
}

// False means no copy exists. A name without a file, as at a first save, is no error and is not
// logged.
bool TConfiguratorProgram::BackupFile(const std::string& name) {
  if (platform::Trim(name).empty()) return false;
  if (!EnsureDirectory(settings_->BackupFolder, *settings_) || !FileExists(name)) return false;
  std::error_code ec;
  const std::string copy = BackupFileName(settings_->BackupFolder, name, ClockNow().Now_Local());
  // With copy_options::none an existing backup of the same name is an error, so an earlier copy is
  // never overwritten.
  fs::copy_file(name, copy, fs::copy_options::none, ec);
  if (ec) SetupLog().AddWarning("General", "Backup not made: " + copy + ": " + ec.message());
  return !ec;
}

void TConfiguratorProgram::AddRecentFile(const std::string& name) {
  const uint8_t model = GetProductCode();
  if (model >= RecentFiles.size() || !FileExists(name)) return;
  AddRecentName(RecentFiles[model], name);
}

// Returns false without telling the user; callers decide whether to show a box. With `commit`
// false the file is only loaded into SetupData, and the grids, the XML check box and the title are
// left as they were. CurrentFileName is for the caller to set.
bool TConfiguratorProgram::OpenFileByName(const std::string& name, bool commit, bool keep_title) {
  if (name.empty() || !FileExists(name)) return false;
  if (commit) CommitEdits();
  int kind = FileKindAny;
  const bool ok = LoadFile(name, kind);
  if (commit && ok) {
    ApplyLoadedConfiguration();
    BuildGrids();
    if (!keep_title) UpdateCaption(name);
  }
  return ok;
}

// Gives an empty text for a file that is unreadable, of unknown kind or not parsed. For CSV only
// the header is read; XML is parsed from its lines; the binary image and the archive need a full
// load, since their product is known only afterwards.
std::string TConfiguratorProgram::ProductOfFile(const std::string& name) {
  // Read into a configuration of its own: identifying a file changes
  // nothing of the one being edited.
  TGWSetupData temp;
  temp.OwnSettings().SetCode(ProductSettings->GetCodeText());
  const int kind = SetupFileKindOf(name);
  const auto bytes = platform::Read_File(name);
  if (!bytes) return {};
  if (kind == FileKindCsv) {
    auto* csv = dynamic_cast<TCSVFormat*>(temp.CsvFormat.get());
    if (csv != nullptr && csv->ReadHeaderFromLines(TCSVFormat::DecodeFileLines(*bytes)))
      return csv->ProductSettings.GetCodeText();
  } else if (kind == FileKindXml) {
    std::vector<std::string> lines;
    std::istringstream in(*bytes);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (temp.XmlConf && temp.XmlConf->LoadXmlLines(lines)) return temp.XmlConf->ProductSettings.GetCodeText();
  } else if (kind != 0) {
    // The binary image and the archive through the installed format.
    const TKindFormat* format = formats_.Find(kind);
    if (format != nullptr && format->Load && format->Load(temp, name)) return temp.LoadedProductSettings().GetCodeText();
  }
  return {};
}

namespace {

// The answers of a run with nobody at the window: a question left to a
// person would hold the run for ever, so each gets its cautious answer and
// a line in the setup log.
class TUnattendedPrompts final : public platform::User_Prompts {
 public:
  void Show_Message(std::string_view text) override { Note("", text, "shown"); }
  bool Confirm(std::string_view question) override {
    Note("", question, "answered no");
    return false;
  }
  std::optional<fs::path> Choose_File_To_Open(const platform::TFileChoice& choice) override {
    Note(choice.Title, "choose a file to open", "none chosen");
    return std::nullopt;
  }
  std::optional<fs::path> Choose_File_To_Save(const platform::TFileChoice& choice) override {
    Note(choice.Title, "choose a file to save", "none chosen");
    return std::nullopt;
  }
  platform::TPromptAnswer Ask(const platform::TPrompt& prompt) override {
    using platform::TPromptAnswer;
    using platform::TPromptButtons;
    // The answer follows from the buttons: Ok gives Ok, Yes_No gives No, and everything else, such
    // as Yes_No_Cancel or Ok_Cancel, gives Cancel. AskSaveChanges therefore gets Cancel, and
    // CanDiscardChanges keeps modified data.
    const TPromptAnswer answer = prompt.Buttons == TPromptButtons::Ok       ? TPromptAnswer::Ok
                                 : prompt.Buttons == TPromptButtons::Yes_No ? TPromptAnswer::No
                                                                            : TPromptAnswer::Cancel;
    Note(prompt.Caption, prompt.Text,
         answer == TPromptAnswer::Ok ? "shown" : answer == TPromptAnswer::No ? "answered No" : "answered Cancel");
    return answer;
  }
  int Ask_Choice(const platform::TPrompt& prompt, const std::vector<std::string>&) override {
    Note(prompt.Caption, prompt.Text, "closed without a choice");
    return -1;
  }
  std::optional<platform::TChosenFile> Choose_Filtered_File(const platform::TFilteredFileChoice& choice, bool) override {
    Note(choice.Title, "choose a file", "none chosen");
    return std::nullopt;
  }

 private:
  // Entries are logged as errors even when a text was merely shown. A caption "Confirm" with text
  // "Replace?" becomes "Confirm: Replace? (answered No, nobody to ask)".
  static void Note(std::string_view caption, std::string_view text, std::string_view outcome) {
    SetupLog().AddError("Unattended", std::string(caption) + (caption.empty() ? "" : ": ") + std::string(text) + " (" +
                                          std::string(outcome) + ", nobody to ask)");
  }
};

}  // namespace

platform::TextOutcome TConfiguratorProgram::OpenForUnattendedTransfer() {
  const TZup_CLIparams& cl = settings_->CommandLine;
  // The password the run would try is not the one the file holds: the
  // device would refuse the login, or take another account's.
  if (!cl.SshPasswordFileRefusal.empty())
    return platform::TextOutcome::Refused(cl.SshPasswordFileRefusal + "; nothing was transferred");
  // Installed before the product and the file are opened, because both steps can raise questions.
  // prompts_ only points to the object, so unattended_prompts_ must live as long as it is in use.
  unattended_prompts_ = std::make_unique<TUnattendedPrompts>();
  prompts_ = unattended_prompts_.get();
  std::string product = cl.SetupFile.empty() ? std::string() : ProductOfFile(cl.SetupFile);
  const bool with_file = IsKnownProductCode(product);
  if (!with_file) {
    // What a write sends is the configuration of the file: without one it
    // would send a product's defaults over the device's configuration.
    if (cl.WriteSsh)
      return platform::TextOutcome::Refused(
          cl.SetupFile.empty() ? "--write-ssh writes the configuration of --setup-file, and none was given"
                               : "\"" + cl.SetupFile + "\" is no setup file of a known product");
    // A read needs no setup file: the first product in menu order that has the SSH link feature is
    // opened instead.
    for (const TProductMenuItem& item : ProductMenuItems) {
      TProductConfSettings candidate;
      candidate.SetCode(item.Code);
      if (candidate.HasFeature(TProductFeature::pfSshLink)) {
        product = item.Code;
        break;
      }
    }
  }
  if (!OpenProduct(product)) return platform::TextOutcome::Refused("the configurator did not open");
  // The file is opened for reads too, but a failure ends the run only when a write was asked for,
  // since a write would send what the file was to supply.
  if (with_file && !OpenFileByName(cl.SetupFile, true, false) && cl.WriteSsh)
    return platform::TextOutcome::Refused("\"" + cl.SetupFile + "\" could not be read");
  return platform::TextOutcome::Accepted();
}

// TemplatePaths holds files only, while the captions may begin with two extra entries. With
// devices present, the first template is caption 2 but path 0; InsertTemplate expects the path
// index.
std::vector<std::string> TConfiguratorProgram::DeviceTemplatesMenu() {
  CommitEdits();
  TemplatePaths.clear();
  std::vector<std::string> captions;
  if (SetupData->DeviceCount() > 0) captions = {"Create Template", "-"};
  std::vector<std::string> files;
  CollectFiles(settings_->TemplateFolder, false, files);
  for (const std::string& file : files) {
    captions.push_back(fs::path(file).stem().string());
    TemplatePaths.push_back(file);
  }
  return captions;
}

void TConfiguratorProgram::InsertTemplate(int index) {
  if (index < 0 || index >= static_cast<int>(TemplatePaths.size())) return;
  const std::string& file = TemplatePaths[static_cast<size_t>(index)];
  const auto bytes = platform::Read_File(file);
  TGWSetupData templ;
  // The template is read into a configuration of its own, given the current product's code and
  // reset before the CSV lines are loaded. A template that cannot be read thus leaves the edited
  // configuration unchanged.
  templ.OwnSettings().SetCode(ProductSettings->GetCodeText());
  templ.InitTemplates();
  templ.ResetConfiguration();
  if (!bytes || templ.CsvFormat == nullptr || !templ.CsvFormat->LoadFromLines(TCSVFormat::DecodeFileLines(*bytes))) {
    SetupLog().AddWarning("General", "Template not read: " + file);
    ShowStatus("Error", "Template not read: " + file);
    return;
  }
  const int skipped = InsertDeviceTemplate(*SetupData, templ);
  if (skipped > 0)
    ShowStatus("Warning", std::to_string(skipped) + " template device(s) not added: the configuration is full");
}

void TConfiguratorProgram::ShowImportWarning() {
  if (!ImportWarningPending) return;
  // Cleared before the box opens, so the warning comes once for Import and Export together, until
  // the flag is set again.
  ImportWarningPending = false;
  Ask(ImportWarningText, "Warning", platform::TPromptIcon::Warning, platform::TPromptButtons::Ok);
}

// Brings the CSV separators in line with the program's options. With `ask`, the user may refuse,
// and an accepted change marks the configuration as changed; without it, the change is made
// silently and leaves the mark alone.
void TConfiguratorProgram::ConvertRegionalSettings(bool ask) {
  TCSVFileFormat* csv = SetupData->CsvFormat.get();
  if (csv == nullptr) return;
  const char list = settings_->Options.ListSeparator;
  const char decimal = settings_->Options.DecimalSeparator;
  if (csv->ListSeparator == list && csv->DecimalSeparator == decimal) return;
  if (ask && Ask(RegionalText, RegionalCaption, platform::TPromptIcon::Warning, platform::TPromptButtons::Yes_No) !=
                 platform::TPromptAnswer::Yes)
    return;
  csv->ListSeparator = list;
  csv->DecimalSeparator = decimal;
  if (ask) confChange();
}

void TConfiguratorProgram::ResetToDefaults() {
  SetupData->LastObjAddrUp = 0;
  // The format is called directly and not through LoadFile, so no test for a file on disk is made,
  // and the reset goes on whatever Load returns.
  if (const TKindFormat* csv = formats_.Find(FileKindCsv); csv != nullptr && csv->Load)
    csv->Load(*SetupData, "defaults.csv");
  ConvertRegionalSettings(false);
  if (ProductSettings->HasFeatureInAnyVersion(TProductFeature::pfLinuxConfig)) {
    if (TLinuxConfLink* linux_conf = SetupData->LinuxConf()) {
      // The order matters: the firewall and L2TP files are generated from the reset Linux
      // configuration, and only then are the general values taken from it and the view refreshed.
      linux_conf->Reset();
      if (auto* root = dynamic_cast<TLinuxConfRootLink*>(linux_conf)) {
        root->Root().GenerateFirewall();
        root->Root().L2TP->GenerateFiles();
      }
      SetupData->LoadGeneralFromLinuxConf();
      grids_->RefreshLinuxConf();
    }
  }
  SetupData->ClearDevicesSilent();
  confSaved();
}

// Codes 101 to 103 collect lines, 103 without making the list visible by itself; a list already
// shown stays shown. Code 104 asks and returns 1 for Ok, otherwise 2. Code 105 empties and hides
// the list. The other paths return 0.
int TConfiguratorProgram::OnSetupFileMessage(int code, std::string_view text, std::string_view caption) {
  switch (code) {
    case 101:
    case 102:
    case 103:
      LoadErrors.Exists = true;
      LoadErrors.Add((code == 102 ? "WARNING: " : code == 103 ? "INFO: " : "") + std::string(text));
      if (code != 103) LoadErrors.Visible = true;
      view_->Show_Load_Errors(LoadErrors.Visible);
      return 0;
    case 104:
      return Ask(text, caption, platform::TPromptIcon::Warning, platform::TPromptButtons::Ok_Cancel) ==
                     platform::TPromptAnswer::Ok
                 ? 1
                 : 2;
    case 105:
      if (LoadErrors.Exists) {
        LoadErrors.Visible = false;
        LoadErrors.Clear();
        view_->Show_Load_Errors(false);
      }
      return 0;
    default: return 0;
  }
}

void TConfiguratorProgram::OnBinError(std::string_view text, std::string_view caption) {
  ShowStatus("Error", text);
  Ask(text, caption, platform::TPromptIcon::Error, platform::TPromptButtons::Ok);
}

// Collects the window's values again although SaveToCurrentFile has done so, which covers a format
// that is saved by another route.
void TConfiguratorProgram::OnFormatBeforeSave(TFileFormat& format) {
  CollectPLCProject();
  if (ProductSettings->HasFeature(TProductFeature::pfLinuxConfig)) SetupData->LoadGeneralFromLinuxConf();
  if (&format == SetupData->TarXzFormat.get()) grids_->CommitLinuxConfEdits();
}

void TConfiguratorProgram::OnFormatAfterLoad(TFileFormat& format) {
  if (&format == SetupData->TarXzFormat.get()) grids_->RefreshLinuxConf();
  // Progress still running once the load is over means it broke off before its end; LoadFile
  // counts the same state as a failure.
  if (format.Progress.IsRunning()) ShowStatus("Error", format.ReadingFailedText());
  ApplyLoadedConfiguration();
}

void TConfiguratorProgram::OnFormatAfterSave(TFileFormat& format) {
  if (format.Progress.IsRunning()) ShowStatus("Error", format.WritingFailedText());
}

}  // namespace setup
