#pragma once
// The configurator main window's logic: it owns the one configuration
// being edited (TGWSetupData) with its product settings, opens it per
// product, lays the window out for that product, tracks changes, keeps
// the title, the status bar with its error display and the progress, and
// runs the file commands (file_commands.cpp). It owns no widget and
// no timer: the Qt window TMainform_qb2 shows what TConfiguratorView is
// told and forwards its timers, menus, keys and drops through Run_Guarded.
//
// Every other part of the configurator reaches the window, the
// configuration and its Linux configuration only through the accessors at
// the end of this header.
//
// What this program does not carry: a PLC editor link (PLCEditor stays
// empty, CollectPLCProject leaves the project text as loaded), the help
// file "zupHelp.chm" (the help command is refused when it is missing) and
// font character sets (Qt text is Unicode). The tables, IO frames, the
// Status page and the grid commands fill in through TConfiguratorGrids.
//
// GUI thread only.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/text_outcome.h"
#include "platform/user_prompts.h"
#include "setup/device_link/progress_steps.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/front_end/configuration_files.h"
#include "setup/front_end/configurator_view.h"
#include "setup/front_end/file_kind_formats.h"
#include "setup/front_end/small_windows.h"
#include "setup/link_dialogs/link_dialog_host.h"
#include "setup/linux_dialogs/linux_dialog_host.h"
#include "setup/model/file_format.h"
#include "setup/model/product_settings.h"
#include "setup/model/progress_updater.h"
#include "setup/model/setup_data.h"

namespace platform {
class Gui_Invoker;
}

namespace setup {

class TPuttySSHComX;
class TSettings;
class TLinuxConf;
class TLinuxConfFrame;
class TLinuxConfLink;

// The keys the window forwards.
enum class TConfKey : uint8_t { Other, Letter, Escape };

class TConfiguratorProgram : public TLinuxDialogHost {
 public:
  struct TServices {
    platform::User_Prompts* Prompts = nullptr;  // required
    TConfiguratorView* View = nullptr;          // null: nothing shown
    TConfiguratorGrids* Grids = nullptr;        // null: no tables yet
    TSettings* Settings = nullptr;              // null: AppSettings()
    // Made when given: the SSH transfer controller runs its tools through it.
    platform::Gui_Invoker* Gui = nullptr;
    const platform::Clock* Clock = nullptr;     // null: the program's clock
    TFileKindFormats Formats = InstalledFileKindFormats();
  };

  explicit TConfiguratorProgram(TServices services);
  ~TConfiguratorProgram() override;
  TConfiguratorProgram(const TConfiguratorProgram&) = delete;
  TConfiguratorProgram& operator=(const TConfiguratorProgram&) = delete;

  // Runs one forwarded handler; an exception reaches ShowApplicationError.
  void Run_Guarded(const std::function<void()>& handler);

  // ------------------------------------------------ window life
  void FormCreate();
  void FormShow();
  // True when the window may close; asks to save changes.
  bool FormCloseQuery();
  void FormClose();
  // Drops the changes not saved to the configuration's file, the cells
  // being edited included, and asks nothing: a stop signal closes the
  // program without anybody to answer, and a window that asked would keep
  // it from ending. True when there were changes to drop.
  bool DiscardUnsavedChanges() {
    CommitEdits();
    if (!Modified) return false;
    confSaved();
    return true;
  }
  void FormDestroy();
  // The concentrator's menu: CloseQuery, Close, the product, Show. False
  // when the open window refused to close.
  bool OpenProduct(std::string_view code);

  void SelectProduct(std::string_view code, bool keep_connection);
  // The device query of SSHLink asks the device the link names now who it
  // is, then keeps its session alive (the read and write buttons, the SW
  // panel and the warning strip follow its answer). It runs for products
  // with the SSH tools while a device address is known; a new address
  // starts it over, and it stops when the window closes.
  void StartDeviceQuery();
  // The device link's model timers (the query's retry and host-key
  // answer, the archive reload after a binary read, the PuTTY window's
  // poll), run by the view every LinkTimerStepMs.
  static constexpr int LinkTimerStepMs = 100;
  void LinkTimersTick(int elapsed_ms = LinkTimerStepMs);
  void ApplyProductLayout(bool keep_connection);
  TProductLayout ProductLayout() const;

  // ------------------------------------------------ change tracking
  void confChange();
  void confSaved();
  void UpdateCaption(const std::string& file_name = {});
  std::string WindowTitle() const { return window_title_; }
  std::string ApplicationTitle() const { return application_title_; }

  // ------------------------------------------------ status bar
  void ShowStatus(std::string_view word, std::string_view message);
  void ShowApplicationError(const std::exception& e);
  void errorBlinkTimerTimer();
  void errorTimerTimer();
  void StatusBarDblClick();
  void RefreshStatusBar();
  // Status bar panel 4, "Controller: " and the number of the last prompt.
  void SetControllerPanel(std::string text) { SetPanel(4, std::move(text)); }
  const std::string& StatusPanel(int i) const { return status_panels_[static_cast<size_t>(i)]; }
  bool WarningShown() const { return warning_shown_; }
  const std::string& WarningText() const { return warning_text_; }

  // ------------------------------------------------ progress, grids
  void ShowProgressPanel();
  void HideProgressPanel();
  // The splitter asks for a new panel height; the answer is what it gets.
  int SplitterMoved(int height) const { return height > 200 ? 200 : height; }
  void OnProgress(float value);
  void RebuildGrids(TConfiguratorGrids::TGrid grid = TConfiguratorGrids::TGrid::All) { BuildGrids(grid); }
  void BuildGrids(TConfiguratorGrids::TGrid grid = TConfiguratorGrids::TGrid::All);
  void OnSetupChange(int kind, int a, int b);
  void OnSetupReset();
  void OnSetupVerChange(uint16_t old_version, uint16_t new_version);

  // ------------------------------------------------ keyboard, help
  void KeyDown(bool ctrl, bool shift);
  void KeyUp(bool ctrl, bool shift, char letter, TConfKey key = TConfKey::Letter);
  void Resized() { RefreshStatusBar(); }
  // Window size for the screen; `screen` the available size.
  static TWindowSize FitToScreen(TWindowSize window, TWindowSize screen);
  bool FormHelp();

  // The program's clock, which the window's time limits follow.
  std::chrono::steady_clock::time_point NowSteady() const { return ClockNow().Now_Steady(); }

  std::string GetControllerNumber() const { return ControllerNumber; }
  uint8_t GetProductCode() const { return SetupData->GetModelType(); }

  // ------------------------------------------------ files (file_commands.cpp)
  void New();
  void Open();
  void Save();
  void SaveAs();
  void Import();
  void Export();
  // The recent-files menu before it opens: the captions shown.
  std::vector<std::string> RecentFilesMenu();
  void Reopen(int index);
  void FilesDropped(const std::vector<std::string>& names);
  bool LoadFile(const std::string& name, int& kind);
  bool SaveFile(const std::string& name, int& kind);
  void ApplyLoadedConfiguration();
  void CollectPLCProject();
  platform::TPromptAnswer AskSaveChanges();
  bool CanDiscardChanges();
  bool SaveConfiguration();
  bool SaveToCurrentFile();
  bool ExportToFile(const std::string& name);
  // The chosen name and the kind of the chosen dialog entry; false when
  // cancelled. Neither touches CurrentFileName: a name becomes the current
  // file only once it was read or written.
  bool ExecuteOpenDialog(std::string& name, int& kind);
  bool ExecuteSaveDialog(std::string& name, int& kind);
  void UpdateFileFilters();
  void AutoSaveTimerTimer();
  bool BackupFile(const std::string& name);
  void AddRecentFile(const std::string& name);
  bool OpenFileByName(const std::string& name, bool commit, bool keep_title);
  // The product a setup file is made for, as the file itself says (the
  // CSV's line 1, the device XML, the image's or the archive's own
  // record); empty when it names none.
  std::string ProductOfFile(const std::string& name);
  // The unattended --read-ssh / --write-ssh run at start-up: the window
  // opens for the product of --setup-file and reads that file in (it is
  // what a write sends), else for the first product with the SSH tools,
  // whose device query names the device's own product before a read.
  // From here on nobody is asked anything: every question gets its
  // cautious answer (No, Cancel, no file) and goes into the setup log.
  // Accepted, or refused with why nothing can run (a write without a
  // configuration to write, a refused --ssh-pw-file).
  platform::TextOutcome OpenForUnattendedTransfer();
  // The templates menu before it opens: the captions ("Create Template",
  // "-" and the template names).
  std::vector<std::string> DeviceTemplatesMenu();
  void InsertTemplate(int index);
  void ShowImportWarning();
  void ConvertRegionalSettings(bool ask);
  void ResetToDefaults();
  int OnSetupFileMessage(int code, std::string_view text, std::string_view caption);
  void OnBinError(std::string_view text, std::string_view caption);
  void OnFormatBeforeSave(TFileFormat& format);
  void OnFormatAfterLoad(TFileFormat& format);
  void OnFormatAfterSave(TFileFormat& format);
  // A modal operation (question box, edit dialog, transfer) is open: the
  // autosave tick waits for the next one.
  void BeginModal() { ++modal_depth_; }
  void EndModal() { --modal_depth_; }

  // ------------------------------------------------ the Linux dialogs' host (linux_dialog_host.cpp)
  TGWSetupData& CurrentSetupData() override { return *SetupData; }
  TLinuxConf& CurrentLinuxConf() override;
  void CommitConfEdits() override;
  void RefreshConfTree() override;
  void MarkConfigurationChanged() override { confChange(); }
  void RepaintPortRow(int port_index) override;
  int Ask(std::string_view caption, std::string_view text, const std::vector<std::string>& buttons) override;
  // The Conf page's panel (LinuxConfFrame1); null until the window made it.
  TLinuxConfFrame* LinuxConfFrame1() const;
  // The configuration's real Linux configuration; null when the program
  // was started without one.
  TLinuxConf* LinuxRoot() const;
  // The product keeps a Linux configuration, whose panel is then kept in step.
  bool HasConfPanel() const;
  // What the link dialogs take from the window: the configuration, its
  // Linux configuration, the program-wide zone list, the prompts, the
  // change mark, the Conf panel's refresh and the L2TP files. The port
  // table's repaints are the view's to add.
  TLinkDialogHost LinkDialogHost();

  // ------------------------------------------------ fields
  std::unique_ptr<TProductConfSettings> ProductSettings;
  std::unique_ptr<TGWSetupData> SetupData;
  std::unique_ptr<TPuttySSHComX> SSHLink;
  std::unique_ptr<TFileFormatEvents> FileEvents;
  std::unique_ptr<TProgressUpdater> Progress;
  bool Modified = false;
  int32_t ChangeCount = 0;
  bool EverChanged = false;
  // Moves with every change, reset, load and New of the configuration (and
  // never back), so a window that keeps what it read of the configuration
  // can tell it is stale.
  int64_t ConfigurationGeneration = 0;
  bool GridsEnabled = false;
  bool BuildingGrids = false;
  bool StatusMessagesOn = true;
  std::string LastErrorText;
  bool ProgressPanelShown = false;
  bool CtrlHeld = false;
  bool ShiftHeld = false;
  std::string TypedLetters;
  bool EditingLocked = false;
  // The link to an external PLC editor: never made in this program.
  const void* const PLCEditor = nullptr;
  std::string ControllerNumber;
  bool DebugButtonVisible = false;
  bool XmlGenerationDisabledChecked = false;
  bool SplitterEnabled = false;
  bool SSHTransferButtonsEnabled = false;
  int PanelInfoHeight = 130;
  // The step display below the pages (its model; the window shows it).
  TFrame_ProgressInfo Frame_ProgressInfo1;
  bool GroupByDevice = true;
  TProductLayout Layout;
  TConfPage ActivePage = TConfPage::Ports;

  std::string CurrentFileName;
  int CurrentFileKind = 0;
  std::string DefaultExtension;
  std::array<std::vector<std::string>, 8> RecentFiles;
  std::vector<std::string> TemplatePaths;
  bool ImportWarningPending = true;
  TDialogKinds DialogKinds;
  int OpenFilterIndex = 1;
  int SaveFilterIndex = 1;
  // Set while a load, save or autosave runs.
  bool FileOperationRunning = false;

  TLogFormModel LogForm;
  TconfLoadErrorModel LoadErrors;
  // The window closes or another product is chosen: the transfers the
  // window started end first (their late events must not reach the next
  // configuration).
  std::function<void()> BeforeProductChange;
  // Set by ShowApplicationError with --exit-on-error.
  bool ExitRequested = false;

  TConfiguratorView& View() { return *view_; }
  TConfiguratorGrids& Grids() { return *grids_; }
  platform::User_Prompts& Prompts() { return *prompts_; }
  TSettings& Settings() { return *settings_; }
  const TFileKindFormats& Formats() const { return formats_; }
  TFileKindFormats& Formats() { return formats_; }

 private:
  void SetPanel(int i, std::string text);
  platform::TPromptAnswer Ask(std::string_view text, std::string_view caption, platform::TPromptIcon icon,
                              platform::TPromptButtons buttons);
  // Also the Conf editor's typed text: a save or load started by a key
  // while the editor has the focus must neither miss nor later misplace it.
  void CommitEdits() {
    grids_->CommitGridEdits();
    if (HasConfPanel()) CommitConfEdits();
  }
  void RefreshSSHButtons();
  void StopDeviceQuery();
  // Fails a load or save of a kind without a format the way a failed
  // format does.
  void ReportMissingFormat(int kind, bool load);
  bool LoadFailed(const std::string& name, bool show_box);
  void UnbindFile();
  const platform::Clock& ClockNow() const;
  void ResetFileState();

  platform::User_Prompts* prompts_;
  // What an unattended run answers in place of a person (made by
  // OpenForUnattendedTransfer).
  std::unique_ptr<platform::User_Prompts> unattended_prompts_;
  TConfiguratorView default_view_;
  TConfiguratorGrids default_grids_;
  TConfiguratorView* view_;
  TConfiguratorGrids* grids_;
  TSettings* settings_;
  platform::Gui_Invoker* gui_;
  const platform::Clock* clock_;
  TFileKindFormats formats_;
  std::array<std::string, StatusPanelCount> status_panels_;
  std::string window_title_;
  std::string application_title_;
  bool warning_shown_ = false;
  std::string warning_text_;
  int modal_depth_ = 0;
  bool destroyed_ = false;
  bool layout_applied_ = false;
  TModelTimerDriver link_timers_;
  // The device address the running query was started for.
  std::string query_host_;
};

// ------------------------------------------------------------ accessors

// How the window is made on first use: the Qt program installs a maker
// that builds the window with its program. Tests install their own.
void InstallMainFormMaker(std::function<TConfiguratorProgram*()> maker);
// The single window's program, made on the first call; never null once a
// maker is installed.
TConfiguratorProgram* GetMainform_qb2();
TConfiguratorProgram& CurrentMainForm();
// The window's program when it exists; null before (never makes it).
TConfiguratorProgram* ExistingMainForm();
// The controller number typed in the window for its serial reads and
// writes; empty while no window exists (asking never makes one), so a
// caller that needs a controller posts nothing.
std::string TypedControllerNumber();
// Forgets the window (its program is being destroyed).
void ReleaseMainForm(TConfiguratorProgram* program);
TGWSetupData& CurrentSetupData();
TLinuxConfLink* CurrentLinuxConf();
// The window's Conf panel; null until the window made it.
TLinuxConfFrame* CurrentLinuxConfFrame();
void MarkConfigurationChanged();
int32_t ConfigurationChangeCount();
// The keyboard state the grid bindings read.
extern bool CtrlHeld;
extern bool ShiftHeld;

// The product items of the concentrator's menu "Kontrolleri parameetrid":
// caption and product code.
struct TProductMenuItem {
  const char* Caption;
  const char* Code;
};
inline constexpr std::array<TProductMenuItem, 6> ProductMenuItems = {{{"QB4", "QB4"},
                                                                      {"QB2 / Lyv", "QB2/Lyv"},
                                                                      {"QBK", "QBK"},
                                                                      {"QB4x setup", "QB4x"},
                                                                      {"QBK-C", "QBK-C"},
                                                                      {"Lyv-A", "Lyv-A"}}};

inline constexpr std::string_view ClosedApplicationTitle = "Sarvo GW's configurator";

}  // namespace setup
