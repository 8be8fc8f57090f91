#pragma once
// What the configurator's logic asks of its main window, and the seam
// through which the tables of the window are filled.
//
// TConfiguratorProgram owns no widget and no timer: it tells the view what
// to show (pages, tool bars, title, status panels, progress, the warning
// strip, which timers run) and the view forwards its timers, menus, keys
// and drops back as calls of the program. The defaults do nothing, so a
// test view records only what it checks.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace setup {

class TGWSetupData;
class TLinuxConfFrame;
class TProgressUpdater;

// The pages of `confPages`, in their order on the window.
enum class TConfPage : uint8_t { Ports, Devices, Objects, Formulas, LyvIO, QBKIO, Conf, Status, Log };
inline constexpr int ConfPageCount = 9;
inline constexpr std::array<const char*, ConfPageCount> ConfPageCaptions = {
    "Ports", "Devices", "Objects", "Formulas", "Lyv IO", "QBK IO", "Conf", "Status", "Log"};

// The tool bars of `ToolBar_Main`, from left to right.
enum class TConfToolBar : uint8_t { OpenSave, AddRemove, Buttons, COMTools, SSHTools, ImportExport, Code, PanelButtons };
inline constexpr int ConfToolBarCount = 8;
inline constexpr std::array<const char*, ConfToolBarCount> ConfToolBarNames = {
    "ToolBar_OpenSave", "ToolBar_AddRemove", "ToolBar_Buttons",      "ToolBar_COMTools",
    "ToolBar_SSHTools", "ToolBar_ImportExport", "ToolBar_Code",      "Panel_Buttons"};

// What the product shows: the visibility table of the product layout.
struct TProductLayout {
  std::array<bool, ConfPageCount> Pages{};
  std::array<bool, ConfToolBarCount> ToolBars{};
  bool ErrorInformationGroup = false;  // Status page group "Error Information"
  bool ScdButtons = false;             // ToolButton_SCD and ToolButton_Reload
  bool LyvIoModuleSheets = false;      // the Lyv IO frame's three module sheets
  bool ObjectsPopup = true;            // the objects grid has `objectPopup`
  bool GroupByDevice = true;

  bool Page(TConfPage p) const { return Pages[static_cast<size_t>(p)]; }
  bool ToolBar(TConfToolBar t) const { return ToolBars[static_cast<size_t>(t)]; }
  friend bool operator==(const TProductLayout&, const TProductLayout&) = default;
};

// Status bar panels of `StatusBar1`.
inline constexpr int StatusPanelCount = 5;
inline constexpr std::array<const char*, StatusPanelCount> StatusPanelTexts = {"Status", "Error Messages",
                                                                               "Progress Bar", "SW: Ver", "Controller:"};
inline constexpr std::array<int, StatusPanelCount> StatusPanelWidths = {50, 400, 150, 80, 50};

// The timers of the window, by what they do.
enum class TConfTimer : uint8_t { AutoSave, Error, ErrorBlink };

struct TWindowSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TWindowSize&, const TWindowSize&) = default;
};

class TConfiguratorView {
 public:
  virtual ~TConfiguratorView() = default;
  virtual void Show_Layout(const TProductLayout& /*layout*/) {}
  virtual void Set_Active_Page(TConfPage /*page*/) {}
  virtual void Set_Caption(const std::string& /*window_title*/, const std::string& /*application_title*/) {}
  virtual void Set_Status_Panel(int /*panel*/, const std::string& /*text*/) {}
  virtual void Set_Status_Panel_Width(int /*panel*/, int /*width*/) {}
  virtual void Set_Progress(int /*percent*/) {}
  // The warning strip `Panel_Info2` with `LabelWarning`.
  virtual void Show_Warning(bool /*shown*/, const std::string& /*text*/) {}
  // 0 stops the timer.
  virtual void Set_Timer(TConfTimer /*timer*/, int /*interval_ms*/) {}
  // `Panel_Info`'s height (1 closes it) and `Splitter_Info`.
  virtual void Set_Progress_Panel(int /*height*/) {}
  virtual void Set_Splitter_Enabled(bool /*enabled*/) {}
  virtual void Set_Debug_Button_Visible(bool /*visible*/) {}
  virtual void Show_Search_Footers() {}
  // The SSH read and write buttons.
  virtual void Set_SSH_Transfer_Buttons(bool /*enabled*/) {}
  virtual void Set_Xml_Generation_Disabled_Checked(bool /*checked*/) {}
  virtual void Set_Window_Size(TWindowSize /*size*/) {}
  virtual void Show_Log_Window() {}
  // The load error window shown or hidden; its lines are the program's.
  virtual void Show_Load_Errors(bool /*shown*/) {}
  virtual void Log_Changed() {}
  // Closes the window the way its close button does (the close query runs).
  virtual void Close_Window() {}
  // Hides and shows the window without asking (the product menu has asked).
  virtual void Hide_Window() {}
  virtual void Show_Window() {}
  // Ends the application in order (the exit flag is set) with the
  // program's exit status.
  virtual void Quit_Application(int /*exit_status*/) {}
  // The desktop's handler for the help file; false when there is none.
  virtual bool Open_Help(const std::string& /*file*/) { return false; }
  virtual bool Is_Visible() const { return true; }
  // The width of a status panel's text in pixels.
  virtual int Text_Width(const std::string& text) const { return static_cast<int>(text.size()) * 7; }
  virtual int Window_Width() const { return 1024; }
};

// What fills the tables, IO frames, the Conf frame and the Status page of
// the window. The grid, IO, Linux and command windows plug in here; until
// they do, the default fills nothing and answers so.
class TConfiguratorGrids {
 public:
  enum class TGrid : uint8_t { All, Ports, Devices, Objects, Formulas };
  virtual ~TConfiguratorGrids() = default;
  // Each fills its grid from the configuration, stepping `progress`; false:
  // nothing to fill.
  virtual bool FillGrid(TGrid /*grid*/, TGWSetupData& /*setup*/, TProgressUpdater& /*progress*/) { return false; }
  // The QBK IO frame (qbk) or the Lyv IO frame from the configuration.
  virtual bool LoadIoFrame(bool /*qbk*/, TGWSetupData& /*setup*/) { return false; }
  virtual void RefreshStatusPage() {}
  // Ends the open cell editor so a half-typed value is stored.
  virtual void CommitGridEdits() {}
  virtual void DetachGridEvents() {}
  virtual void ClearGrids() {}
  // Expands or collapses each device node of the objects grid.
  virtual void ApplyDeviceNodes(TGWSetupData& /*setup*/) {}
  // Scrolls so that the cell is in view, centred.
  virtual void ScrollIntoView(TGrid /*grid*/, int /*col*/, int /*row*/) {}
  // The Linux configuration frame of the page "Conf": shown again after its
  // files were regenerated or read, and its open edits stored.
  virtual void RefreshLinuxConf() {}
  virtual void CommitLinuxConfEdits() {}
  // That frame's model; null while the window has none.
  virtual TLinuxConfFrame* LinuxConfFrame() { return nullptr; }
  // Repaints one row of a table (the port dialogs repaint their port's).
  virtual void RepaintGridRow(TGrid /*grid*/, int /*row*/) {}
  // The Lyv IO frame's mode buttons from and into the configuration.
  virtual void LoadLyvModes(TGWSetupData& /*setup*/) {}
  virtual void StoreLyvModes(TGWSetupData& /*setup*/) {}
};

}  // namespace setup
