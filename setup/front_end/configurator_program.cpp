/*
 * Runs the configurator window's logic apart from its widgets: it owns the edited setup data, the
 * product settings and the device link, and reports to the view and grid interfaces. FormCreate
 * must run first, since it builds these objects and connects their callbacks; FormShow then
 * applies the product and starts an empty configuration, and FormDestroy releases everything. A
 * change in the setup data comes back through OnSetupChange, which marks the configuration
 * modified and refills the grid concerned. The free functions at the end reach the one registered
 * window, creating it on demand.
 */
#include "setup/front_end/configurator_program.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/plain_text.h"
#include "setup/device_link/device_query.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/app_settings.h"
#include "setup/model/general_conf.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

// Copies of the window's own key flags for code without access to the window; KeyDown and KeyUp
// rewrite both at their end.
bool CtrlHeld = false;
bool ShiftHeld = false;

namespace {

// `format` must hold exactly one %s. The buffer is the format's length plus the argument's plus
// the terminator, enough because the %s itself disappears: " (%s)" with "AB" reserves 8 characters
// and is cut to the 5 written. A formatting failure gives an empty text.
std::string Format1(const char* format, const std::string& a) {
  std::string text(std::string_view(format).size() + a.size() + 1, '\0');
  const int n = std::snprintf(text.data(), text.size(), format, a.c_str());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Works like Format1 with exactly three %s, filled in the order of the arguments.
std::string Format3(const char* format, const std::string& a, const std::string& b, const std::string& c) {
  std::string text(std::string_view(format).size() + a.size() + b.size() + c.size() + 1, '\0');
  const int n = std::snprintf(text.data(), text.size(), format, a.c_str(), b.c_str(), c.c_str());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// The static inside a function is initialised at first use, so access does not depend on the order
// in which source files are initialised. It stays null until GetMainform_qb2 has made a window.
TConfiguratorProgram*& MainForm() {
  static TConfiguratorProgram* form = nullptr;
  return form;
}

std::function<TConfiguratorProgram*()>& MainFormMaker() {
  static std::function<TConfiguratorProgram*()> maker;
  return maker;
}

}  // namespace

// A missing view or grid service is replaced by the window's own default object and missing
// settings by the application's, so those three pointers can be used without a test. The prompts,
// gui and clock pointers are stored as given: Ask needs prompts, while the other two are tested
// for null. The setup data does not exist until FormCreate.
TConfiguratorProgram::TConfiguratorProgram(TServices services)
    : prompts_(services.Prompts),
      view_(services.View != nullptr ? services.View : &default_view_),
      grids_(services.Grids != nullptr ? services.Grids : &default_grids_),
      settings_(services.Settings != nullptr ? services.Settings : &AppSettings()),
      gui_(services.Gui),
      clock_(services.Clock),
      formats_(std::move(services.Formats)) {
  LogForm = TLogFormModel(services.Clock);
  status_panels_ = {StatusPanelTexts[0], StatusPanelTexts[1], StatusPanelTexts[2], StatusPanelTexts[3],
                    StatusPanelTexts[4]};
}

// FormDestroy does nothing if it already ran. The release then clears the registered pointer, so
// the accessors do not hand out a destroyed window.
TConfiguratorProgram::~TConfiguratorProgram() {
  FormDestroy();
  ReleaseMainForm(this);
}

// Falls back to the platform's current clock at each call, so a replacement of that clock is
// picked up.
const platform::Clock& TConfiguratorProgram::ClockNow() const {
  return clock_ != nullptr ? *clock_ : platform::Current_Clock();
}

// Keeps exceptions of a handler from travelling on into the event loop that called it; each one
// becomes an error in the status bar and the log.
void TConfiguratorProgram::Run_Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowApplicationError(e);
  } catch (...) {
    ShowApplicationError(std::runtime_error("unknown exception"));
  }
}

platform::TPromptAnswer TConfiguratorProgram::Ask(std::string_view text, std::string_view caption,
                                                  platform::TPromptIcon icon, platform::TPromptButtons buttons) {
  // A question box runs a modal loop in which the autosave timer still
  // fires: the tick must see it.
  BeginModal();
  // The answer is held in a local so that EndModal can run before it is returned.
  const platform::TPromptAnswer answer =
      prompts_->Ask(platform::TPrompt{std::string(text), std::string(caption), icon, buttons});
  EndModal();
  return answer;
}

// ------------------------------------------------------------ window life

void TConfiguratorProgram::FormCreate() {
  // 1-2
  ProductSettings = std::make_unique<TProductConfSettings>();
  Progress = std::make_unique<TProgressUpdater>();
  // Progress fractions from any user of this updater end in the view through OnProgress.
  Progress->OnProgress = [this](TProgressUpdater&, float value) { OnProgress(value); };
  TemplatePaths.clear();
  GroupByDevice = true;
  // 3
  FileEvents = std::make_unique<TFileFormatEvents>();
  FileEvents->SetOnBeforeLoad([](TFileFormat&) {});
  FileEvents->SetOnBeforeSave([this](TFileFormat& f) { OnFormatBeforeSave(f); });
  FileEvents->SetOnAfterLoad([this](TFileFormat& f) { OnFormatAfterLoad(f); });
  FileEvents->SetOnAfterSave([this](TFileFormat& f) { OnFormatAfterSave(f); });
  // 4
  SetupData = std::make_unique<TGWSetupData>();
  // The setup data gets a plain pointer while the window keeps ownership, so the settings must
  // outlive it; FormDestroy releases them in that order.
  SetupData->SetProductSettings(ProductSettings.get());
  // The files it saves are stamped by the window's clock.
  SetupData->SetStampClock(clock_);
  SetupData->SetOnReset([this](TGWSetupBaseData*) { OnSetupReset(); });
  SetupData->SetOnChange([this](TGWSetupBaseData*, int kind, int a, int b) { OnSetupChange(kind, a, b); });
  // The handler's return value is passed back to the setup data through the `answer` reference.
  SetupData->SetOnFileMessage([this](TGWSetupData*, int code, std::string_view text, std::string_view caption,
                                     int& answer) { answer = OnSetupFileMessage(code, text, caption); });
  SetupData->SetOnFormulaCheck(
      [this](ObjektFrm*, std::string_view word, std::string_view message) { ShowStatus(word, message); });
  SetupData->General->SetOnSetupVerChange(
      [this](TGeneralConf*&, uint16_t old_version, uint16_t new_version) { OnSetupVerChange(old_version, new_version); });
  // 5
  for (TFileFormat* format : {static_cast<TFileFormat*>(SetupData->CsvFormat.get()),
                              static_cast<TFileFormat*>(SetupData->BinFormat.get()),
                              static_cast<TFileFormat*>(SetupData->TarXzFormat.get())})
    if (format != nullptr) format->SetFileEvents(FileEvents.get());
  // The binary format reports errors through a hook of its own, connected only if the given
  // formats contain that kind and it offers the hook.
  if (const TKindFormat* bin = formats_.Find(FileKindBin); bin != nullptr && bin->SetOnError)
    bin->SetOnError(*SetupData, [this](std::string_view text, std::string_view caption) { OnBinError(text, caption); });
  // 6
  ImportWarningPending = true;
  // 7
  view_->Set_Timer(TConfTimer::AutoSave, 0);
  // The interval is in minutes and the timer takes milliseconds, so 5 becomes 300000. An interval
  // of zero or less leaves the timer at the 0 set just before.
  if (settings_->Options.AutoSaveInterval > 0)
    view_->Set_Timer(TConfTimer::AutoSave, settings_->Options.AutoSaveInterval * 60000);
  // 8
  for (const std::string& folder : {settings_->TempFolder, settings_->BackupFolder})
    if (!folder.empty() && !EnsureDirectory(folder, *settings_)) SetupLog().AddError("General", "Folder not made: " + folder);
  // 9
  if (gui_ != nullptr) {
    // Without a gui service there is no link, which is why the other methods test SSHLink before
    // using it.
    SSHLink = std::make_unique<TPuttySSHComX>(*gui_, settings_);
    SSHLink->SetSetupData(SetupData.get());
    // The read and write buttons follow the device query, also when the
    // device answers after the window opened.
    SSHLink->Query->OnQueryStarted = [this](const void*) {
      RefreshSSHButtons();
      RefreshStatusBar();
    };
    SSHLink->Query->OnQueryDone = [this](const void*, std::string_view, int) {
      RefreshSSHButtons();
      RefreshStatusBar();
    };
    TXDevQuery& query = *SSHLink->Query;
    // These timers have no clock of their own here; they move on only when LinkTimersTick passes
    // elapsed time.
    link_timers_.Add(query.RetryTimer, [&query] { query.RetryTimerTick(); });
    link_timers_.Add(query.AnswerTimer, [&query] { query.AnswerTimerTick(); });
    TPuttySSHComX& link = *SSHLink;
    link_timers_.Add(link.ReloadTimer, [&link] { link.ReloadTimerTick(); });
    link_timers_.Add(link.PuttyWindow.PollTimer, [&link] { link.PuttyWindow.TimerTick(); });
  }
  // 12
  view_->Set_Status_Panel_Width(1, view_->Window_Width() - 250);
  // 13-14
  ResetToDefaults();
  // BuildGrids returns before filling anything while this is false, so filling is allowed only
  // once the defaults are in place.
  GridsEnabled = true;
  // 17
  SetupData->General->DisableGwXmlGeneration = 1;
  XmlGenerationDisabledChecked = true;
  view_->Set_Xml_Generation_Disabled_Checked(true);
  // 19
  SplitterEnabled = false;
  view_->Set_Splitter_Enabled(false);
}

void TConfiguratorProgram::FormShow() {
  if (settings_->CommandLine.Dev) {
    DebugButtonVisible = true;
    view_->Set_Debug_Button_Visible(true);
  }
  // OpenProduct has already put its code into the settings when it calls this, so none is passed.
  // The true keeps the connection data instead of loading the defaults.
  SelectProduct({}, true);
  ActivePage = TConfPage::Ports;
  view_->Set_Active_Page(TConfPage::Ports);
  ShowStatus("OK", "Systems Started Successfully");
}

// Height keeps a margin of 5 percent: on a screen 1000 high a window of 950 stays, while 960 needs
// 1008 and is cut to 900. Width is limited only to the full screen width.
TWindowSize TConfiguratorProgram::FitToScreen(TWindowSize window, TWindowSize screen) {
  if (window.Height * 1.05 > screen.Height) window.Height = static_cast<int>(std::floor(screen.Height * 0.9));
  if (screen.Width < window.Width) window.Width = screen.Width;
  return window;
}

bool TConfiguratorProgram::FormCloseQuery() {
  // An edit still open in a cell has to reach the setup data first, or the question about unsaved
  // changes would not take it into account.
  CommitEdits();
  return CanDiscardChanges();
}

// Also runs when OpenProduct changes the product, so it stops activity but frees nothing; the
// objects are needed again by the following FormShow.
void TConfiguratorProgram::FormClose() {
  if (BeforeProductChange) BeforeProductChange();
  if (SSHLink) SSHLink->CancelTransfer();
  StopDeviceQuery();
  application_title_ = std::string(ClosedApplicationTitle);
  view_->Set_Caption(window_title_, application_title_);
}

void TConfiguratorProgram::FormDestroy() {
  // The destructor calls this again after an explicit call, and the second run must not touch the
  // released objects.
  if (destroyed_) return;
  destroyed_ = true;
  if (SSHLink) {
    // The query's handlers capture this window, so they are removed before the link is torn down
    // and no event raised during that can reach it.
    SSHLink->Query->OnQueryStarted = nullptr;
    SSHLink->Query->OnQueryDone = nullptr;
    SSHLink->ClearEvents();
    SSHLink.reset();
  }
  // The setup data goes before the file events and product settings it was given pointers to.
  SetupData.reset();
  FileEvents.reset();
  Progress.reset();
  ProductSettings.reset();
}

// When the user refuses to close, the current product and window stay untouched and the result is
// false. Otherwise the code changes between closing and showing, while the window is hidden.
bool TConfiguratorProgram::OpenProduct(std::string_view code) {
  if (!FormCloseQuery()) return false;
  FormClose();
  view_->Hide_Window();
  ProductSettings->SetCode(code);
  view_->Show_Window();
  FormShow();
  return true;
}

void TConfiguratorProgram::SelectProduct(std::string_view code, bool keep_connection) {
  // An unknown code is ignored and the present product stays selected.
  if (IsKnownProductCode(code)) ProductSettings->SetCode(code);
  CommitEdits();
  ApplyProductLayout(keep_connection);
  StartDeviceQuery();
  StatusMessagesOn = true;
  // The command New.
  if (AskSaveChanges() == platform::TPromptAnswer::Cancel || Modified) return;
  ResetFileState();
  ResetToDefaults();
  BuildGrids();
  // Comes after the reset and the grid fill, so changes reported during those two do not leave the
  // new configuration marked as modified.
  confSaved();
  UpdateFileFilters();
  HideProgressPanel();
  // This can only switch the splitter off for a product without the link feature;
  // ShowProgressPanel is what switches it on.
  SplitterEnabled = SplitterEnabled && ProductSettings->HasFeature(TProductFeature::pfSshLink);
  view_->Set_Splitter_Enabled(SplitterEnabled);
  RefreshStatusBar();
  RefreshSSHButtons();
}

void TConfiguratorProgram::StartDeviceQuery() {
  const std::string host = SSHLink ? SSHLink->GetHost() : std::string();
  // A host that is not empty also proves that SSHLink exists, which the lines below rely on.
  if (host.empty() || !ProductSettings->HasFeature(TProductFeature::pfSshTools)) {
    StopDeviceQuery();
    return;
  }
  // A running query for the same host is left alone, so selecting a product again does not restart
  // it.
  if (SSHLink->Query->Active && host == query_host_) return;
  query_host_ = host;
  SSHLink->Query->StartQuery();
}

void TConfiguratorProgram::StopDeviceQuery() {
  // Forgetting the host makes the next StartDeviceQuery begin a new query even for the same one.
  query_host_.clear();
  if (SSHLink && SSHLink->Query->Active) SSHLink->Query->StopThreads();
}

void TConfiguratorProgram::LinkTimersTick(int elapsed_ms) { link_timers_.Advance(elapsed_ms); }

// Only computes what the product and model should show; the caller stores the result and hands it
// to the view.
TProductLayout TConfiguratorProgram::ProductLayout() const {
  const TProductConfSettings& p = *ProductSettings;
  const uint8_t model = SetupData->GetModelType();
  TProductLayout l;
  const auto page = [&l](TConfPage pg, bool shown) { l.Pages[static_cast<size_t>(pg)] = shown; };
  const auto bar = [&l](TConfToolBar t, bool shown) { l.ToolBars[static_cast<size_t>(t)] = shown; };
  page(TConfPage::Ports, true);
  page(TConfPage::Devices, true);
  page(TConfPage::Objects, true);
  page(TConfPage::Formulas, model != ModelQBK0);
  page(TConfPage::LyvIO, p.IoKind == 1 || p.IoKind == 2);
  // The page appears for a product with the option as well as for I/O kind 4, the same condition
  // BuildGrids uses to load that frame.
  page(TConfPage::QBKIO, p.HasQBKIoOption() || p.IoKind == 4);
  page(TConfPage::Conf, p.HasFeature(TProductFeature::pfLinuxConfig));
  page(TConfPage::Status, true);
  page(TConfPage::Log, true);
  bar(TConfToolBar::OpenSave, true);
  bar(TConfToolBar::AddRemove, true);
  bar(TConfToolBar::Buttons, true);
  bar(TConfToolBar::COMTools, p.HasFeature(TProductFeature::pfComTransfer));
  bar(TConfToolBar::SSHTools, p.HasFeature(TProductFeature::pfSshTools));
  // Asks about any version, while the Conf page above asks about the present one, so the toolbar
  // can stay visible when the version in use has no Conf page.
  bar(TConfToolBar::ImportExport, p.HasFeatureInAnyVersion(TProductFeature::pfLinuxConfig));
  bar(TConfToolBar::Code, p.HasFeature(TProductFeature::pfSshTools));
  bar(TConfToolBar::PanelButtons, true);
  l.ErrorInformationGroup = p.ModelType != 0;
  l.ScdButtons = p.HasFeature(TProductFeature::pfIec61850);
  l.LyvIoModuleSheets = p.IoKind == 1;
  l.ObjectsPopup = model != ModelQBK0;
  l.GroupByDevice = model != ModelQBK0;
  return l;
}

void TConfiguratorProgram::ApplyProductLayout(bool keep_connection) {
  GroupByDevice = true;
  // Has to precede UpdateCaption, because the caption contains the link's host.
  if (!keep_connection && SSHLink) SSHLink->LoadConnectionDefaults();
  UpdateCaption();
  Layout = ProductLayout();
  layout_applied_ = true;
  GroupByDevice = Layout.GroupByDevice;
  view_->Show_Layout(Layout);
  if (Layout.Page(TConfPage::QBKIO)) grids_->LoadIoFrame(true, *SetupData);
  // If the new product hides the open page, the window goes to Ports, which ProductLayout shows
  // for every product.
  if (!Layout.Page(ActivePage)) {
    ActivePage = TConfPage::Ports;
    view_->Set_Active_Page(ActivePage);
  }
}

// ------------------------------------------------------------ change tracking

void TConfiguratorProgram::confChange() {
  Modified = true;
  EverChanged = true;
  ++ChangeCount;
  // The generation also advances on a save and on a reset, and is not set back here. ChangeCount,
  // in contrast, counts the changes since the last save.
  ++ConfigurationGeneration;
  UpdateCaption();
}

void TConfiguratorProgram::confSaved() {
  // EverChanged is left alone, so it still tells that there were changes before this save.
  Modified = false;
  ChangeCount = 0;
  ++ConfigurationGeneration;
  UpdateCaption();
}

void TConfiguratorProgram::UpdateCaption(const std::string& file_name) {
  // An empty name means only the other caption parts changed, and the last file name is kept.
  if (!file_name.empty()) CurrentFileName = file_name;
  const std::string code = ProductSettings->GetCodeText();
  const std::string host = SSHLink ? SSHLink->GetHost() : std::string();
  const bool tools = ProductSettings->HasFeature(TProductFeature::pfSshTools);
  window_title_ = code + " Setup - " + (tools ? host + " - " : std::string()) + CurrentFileName;
  application_title_ = tools ? std::string(ModelNames[ProductSettings->ModelType]) + " - " + host : code + " Setup";
  if (Modified) window_title_ += " *";
  view_->Set_Caption(window_title_, application_title_);
}

// ------------------------------------------------------------ status bar

void TConfiguratorProgram::SetPanel(int i, std::string text) {
  // The text is kept here as well as sent to the view, because the blink timer and the width
  // calculation read it back.
  status_panels_[static_cast<size_t>(i)] = std::move(text);
  view_->Set_Status_Panel(i, status_panels_[static_cast<size_t>(i)]);
}

void TConfiguratorProgram::ShowStatus(std::string_view word, std::string_view message) {
  // Logging ignores case while the alarm below needs exactly "ERROR". The word "Error" is
  // therefore logged but shown as an ordinary message.
  if (platform::Lower_Case(word) == "error") {
    LogForm.AddLine("ERROR", message);
    view_->Log_Changed();
    SetupLog().AddError("General", message);
  }
  if (word == "ERROR") {
    // Blocks ordinary messages from the bar while the error blinks; errorTimerTimer lifts this
    // after 10 seconds. A further error still gets through and sets both timers anew.
    StatusMessagesOn = false;
    view_->Set_Timer(TConfTimer::Error, 10000);
    view_->Set_Timer(TConfTimer::ErrorBlink, 500);
    SetPanel(0, std::string(word));
    SetPanel(1, std::string(message));
    LastErrorText = message;
  } else if (StatusMessagesOn) {
    SetPanel(0, std::string(word));
    SetPanel(1, std::string(message));
  }
}

// Each tick swaps the panel between the error text and nothing, judging by what it shows now.
void TConfiguratorProgram::errorBlinkTimerTimer() { SetPanel(1, StatusPanel(1).empty() ? LastErrorText : std::string()); }

void TConfiguratorProgram::errorTimerTimer() {
  view_->Set_Timer(TConfTimer::Error, 0);
  view_->Set_Timer(TConfTimer::ErrorBlink, 0);
  StatusMessagesOn = true;
  // Blinking may have ended on the empty phase, so the text is written once more and stays until
  // the next message.
  SetPanel(1, LastErrorText);
}

void TConfiguratorProgram::StatusBarDblClick() { view_->Show_Log_Window(); }

void TConfiguratorProgram::ShowApplicationError(const std::exception& e) {
  ShowStatus("ERROR", e.what());
  // The error is already displayed and logged before the window closes. FormClose is called
  // directly, without FormCloseQuery, whose save question would wait for an answer, and the exit
  // code 1 reports the failure.
  if (settings_->CommandLine.ExitOnError) {
    // Unattended runs: no question stops the way out.
    view_->Hide_Window();
    FormClose();
    ExitRequested = true;
    view_->Quit_Application(1);
  }
}

void TConfiguratorProgram::RefreshStatusBar() {
  if (!view_->Is_Visible() || !SetupData) return;
  // Declared before the reference so that it lives as long as `info`, which refers to it when
  // there is no link.
  TLinuxDeviceInfo none;
  const TLinuxDeviceInfo& info = SSHLink ? SSHLink->Query->DeviceInfo : none;
  std::string sw = std::to_string(SetupData->General->FirmwareVersion);
  // Linux products show the version the device reported, or "?" until there is one; others show
  // the firmware version from the configuration.
  if (ProductSettings->HasFeature(TProductFeature::pfLinuxConfig)) {
    sw = info.ValueOf("version");
    if (sw.empty()) sw = "?";
  }
  const std::string device_name = info.GetDeviceTypeName();
  // A name no product setting decodes ("Unknown" once the query is done)
  // is an unidentified device, not "no device".
  uint8_t device_model = ModelTypeOfCode(device_name);
  if (device_model == ModelNone && !device_name.empty()) device_model = ModelUnknown;
  const std::string product_name = info.ValueOf("product_name");
  const std::string code = ProductSettings->GetCodeText();
  const uint8_t model = SetupData->GetModelType();
  // Nothing is shown without a device; otherwise a name differing from the product code is a
  // mismatch.
  bool shown = device_model != ModelNone && code != device_name;
  // A ModelQBK0 device is accepted by the configurations of both ModelQBKC and ModelQBK0, although
  // the names may differ.
  if (device_model == ModelQBK0) shown = shown && model != ModelQBKC && model != ModelQBK0;
  std::string text;
  if (shown) {
    if (device_model == ModelUnknown) {
      text = Format1("WARNING: %s configurer opened, but Device connected cant be identified", code);
    } else {
      const std::string order = info.GetValue(TLinuxDeviceInfo::OrderCode);
      text = Format3("WARNING: %s configurer opened, but Device connected is %s%s", code, product_name,
                     order.empty() ? std::string() : Format1(" (%s)", order));
    }
  }
  warning_shown_ = shown;
  warning_text_ = text;
  view_->Show_Warning(shown, text);
  const std::string& version = settings_->ExeVersion;
  const size_t dot = version.rfind('.');
  const std::string build = dot == std::string::npos ? version : version.substr(dot + 1);
  SetPanel(3, "zup: " + build + "; SW: " + sw);
  const int width3 = view_->Text_Width(StatusPanel(3)) + 30;
  view_->Set_Status_Panel_Width(3, width3);
  // The message panel takes what the measured panel leaves. With a window of 1000 and a text of
  // 120, panel 3 gets 150 and panel 1 gets 555.
  view_->Set_Status_Panel_Width(1, view_->Window_Width() - width3 - 295);
}

void TConfiguratorProgram::RefreshSSHButtons() {
  // Transfers are offered only after the query has finished, so the query's start and end handlers
  // both call this.
  SSHTransferButtonsEnabled = SSHLink && SSHLink->Query->DeviceInfo.IsQueryDone();
  view_->Set_SSH_Transfer_Buttons(SSHTransferButtonsEnabled);
}

// ------------------------------------------------------------ progress, grids

void TConfiguratorProgram::ShowProgressPanel() {
  // The panel reopens at its last height but not below the frame's preferred one; after
  // HideProgressPanel set it to 1, the preferred height wins.
  PanelInfoHeight = SplitterMoved(std::max(PanelInfoHeight, Frame_ProgressInfo1.PreferredHeight));
  ProgressPanelShown = true;
  SplitterEnabled = ProductSettings->HasFeature(TProductFeature::pfSshLink);
  view_->Set_Progress_Panel(PanelInfoHeight);
  view_->Set_Splitter_Enabled(SplitterEnabled);
}

void TConfiguratorProgram::HideProgressPanel() {
  PanelInfoHeight = 1;
  Frame_ProgressInfo1.StopProgressTimer();
  ProgressPanelShown = false;
  view_->Set_Progress_Panel(1);
}

// The fraction becomes a rounded whole percentage, so 0.35 gives 35.
void TConfiguratorProgram::OnProgress(float value) { view_->Set_Progress(static_cast<int>(std::lround(value * 100))); }

void TConfiguratorProgram::BuildGrids(TConfiguratorGrids::TGrid grid) {
  using G = TConfiguratorGrids::TGrid;
  Progress->SetProgress(0);
  if (!GridsEnabled) return;
  const bool all = grid == G::All;
  if (all) {
    // Done only for a full build, and before any grid or the Conf tree reads the configuration.
    ApplyLoadedConfiguration();
    // The Conf panel shows the files of the configuration now held.
    if (HasConfPanel()) RefreshConfTree();
  }
  // A cell still being edited is written back before its grid is refilled, since refilling would
  // lose the typed value.
  CommitEdits();
  BuildingGrids = true;
  // Progress moves through every section even when only one grid is refilled, so the bar follows
  // the same scale. Each section starts where the previous span ended: 0.05 + 0.15 = 0.2 for the
  // devices.
  const auto fill = [&](G which, float at, float span, int count) {
    Progress->SetProgress(at);
    Progress->SetSteps(count, span);
    if (all || grid == which) grids_->FillGrid(which, *SetupData, *Progress);
  };
  fill(G::Ports, 0.05f, 0.15f, SetupData->PortCount());
  fill(G::Devices, 0.2f, 0.15f, SetupData->DeviceCount());
  // Steps are counted per device, not per object, so FillGrid has to advance once for each device.
  fill(G::Objects, 0.35f, 0.4f, SetupData->DeviceCount());
  fill(G::Formulas, 0.75f, 0.1f, SetupData->FormulaCount());
  Progress->SetProgress(0.85f);
  if (all) {
    if (ProductSettings->HasQBKIoOption() || ProductSettings->IoKind == 4)
      grids_->LoadIoFrame(true, *SetupData);
    else if (ProductSettings->IoKind == 1 || ProductSettings->IoKind == 2)
      grids_->LoadIoFrame(false, *SetupData);
  }
  grids_->RefreshStatusPage();
  Progress->SetProgress(0.95f);
  // Grouping works on the rows of the object grid, so it follows the fill and is skipped when that
  // grid was not refilled.
  if (GroupByDevice && (all || grid == G::Objects)) grids_->ApplyDeviceNodes(*SetupData);
  BuildingGrids = false;
  Progress->Finish();
}

void TConfiguratorProgram::OnSetupChange(int kind, int a, int /*b*/) {
  using G = TConfiguratorGrids::TGrid;
  // A kind not named here rebuilds all grids.
  const G grid = kind == ChangePorts      ? G::Ports
                 : kind == ChangeDevices  ? G::Devices
                 : kind == ChangeObjects  ? G::Objects
                 : kind == ChangeFormulas ? G::Formulas
                                          : G::All;
  confChange();
  BuildGrids(grid);
  // Ports and devices are columns, so `a` is passed as the column; formulas are rows, so below it
  // is passed as the row.
  if (kind == ChangePorts || kind == ChangeDevices) grids_->ScrollIntoView(grid, a, 1);
  if (kind == ChangeFormulas) grids_->ScrollIntoView(grid, 1, a);
  grids_->RefreshStatusPage();
}

void TConfiguratorProgram::OnSetupReset() {
  ++ConfigurationGeneration;
  // Events are detached before the clearing, so that emptying the cells is not taken for edits by
  // the user.
  grids_->DetachGridEvents();
  grids_->ClearGrids();
}

void TConfiguratorProgram::OnSetupVerChange(uint16_t old_version, uint16_t new_version) {
  // A configuration coming from a version below 4 gets its Linux settings filled from the general
  // ones.
  if (old_version < 4) SetupData->SyncLinuxConfFromGeneral();
  // Set before the page is decided, so that the feature question on the next line is answered for
  // the new version.
  ProductSettings->SetupVer4 = new_version >= 4;
  Layout.Pages[static_cast<size_t>(TConfPage::Conf)] = ProductSettings->HasFeature(TProductFeature::pfLinuxConfig);
  // Before the first product layout (the defaults read at creation) there
  // is no layout to change.
  if (layout_applied_) view_->Show_Layout(Layout);
}

// ------------------------------------------------------------ keyboard, help

void TConfiguratorProgram::KeyDown(bool ctrl, bool shift) {
  if (ctrl && shift) {
    // Both keys together count as neither being held.
    CtrlHeld = ShiftHeld = false;
  } else if (ctrl) {
    // Letters start afresh only when Ctrl was not held before; the key's auto-repeat must not wipe
    // what was typed meanwhile.
    if (!CtrlHeld) TypedLetters.clear();
    CtrlHeld = true;
  } else if (shift) {
    ShiftHeld = true;
  }
  // The qualification is needed because the members of the same name hide the namespace variables.
  setup::CtrlHeld = CtrlHeld;
  setup::ShiftHeld = ShiftHeld;
}

void TConfiguratorProgram::KeyUp(bool ctrl, bool shift, char letter, TConfKey key) {
  // Escape returns before the modifier flags are updated.
  if (key == TConfKey::Escape) {
    view_->Close_Window();
    return;
  }
  if (CtrlHeld && key == TConfKey::Letter) {
    const char upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    if (upper >= 'A' && upper <= 'W') {
      TypedLetters += upper;
      // Compares everything typed since Ctrl went down, so "ADEV" does not match and Ctrl has to
      // be released before another try. Letters X to Z are not collected and do not disturb the
      // word.
      if (TypedLetters == "DEV") {
        DebugButtonVisible = true;
        view_->Set_Debug_Button_Visible(true);
      }
    }
    if (upper == 'F') view_->Show_Search_Footers();
  }
  // Cleared only after the letter was handled, so a letter whose release arrives together with
  // that of Ctrl still counts.
  if (!ctrl) CtrlHeld = false;
  if (!shift) ShiftHeld = false;
  setup::CtrlHeld = CtrlHeld;
  setup::ShiftHeld = ShiftHeld;
}

bool TConfiguratorProgram::FormHelp() {
  const std::string file = settings_->AppFolder + "/zupHelp.chm";
  // With an error code the check reports an unreadable path as a missing file instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  return view_->Open_Help(file);
}

// ------------------------------------------------------------ accessors

void InstallMainFormMaker(std::function<TConfiguratorProgram*()> maker) { MainFormMaker() = std::move(maker); }

// Makes the window at the first call and returns the same one afterwards. The result is null when
// no maker is installed, and a later maker has no effect while a window is registered.
TConfiguratorProgram* GetMainform_qb2() {
  if (MainForm() == nullptr && MainFormMaker()) MainForm() = MainFormMaker()();
  return MainForm();
}

// Requires an existing window or an installed maker, because the pointer is dereferenced untested.
// ExistingMainForm neither creates a window nor needs a maker, but can return null.
TConfiguratorProgram& CurrentMainForm() { return *GetMainform_qb2(); }
TConfiguratorProgram* ExistingMainForm() { return MainForm(); }

std::string TypedControllerNumber() {
  // Asks only for an existing window, so reading the number never creates one; without a window
  // the text is empty.
  const TConfiguratorProgram* window = ExistingMainForm();
  return window != nullptr ? window->GetControllerNumber() : std::string();
}

void ReleaseMainForm(TConfiguratorProgram* program) {
  // The comparison keeps the registration when some other instance is destroyed.
  if (MainForm() == program) MainForm() = nullptr;
}

// Valid only between FormCreate and FormDestroy, the time in which the window holds its setup
// data. CurrentLinuxConf has the same condition.
TGWSetupData& CurrentSetupData() { return *CurrentMainForm().SetupData; }
TLinuxConfLink* CurrentLinuxConf() { return CurrentSetupData().LinuxConf(); }
void MarkConfigurationChanged() { CurrentMainForm().confChange(); }
int32_t ConfigurationChangeCount() { return CurrentMainForm().ChangeCount; }

}  // namespace setup
