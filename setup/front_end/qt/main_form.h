#pragma once
// TMainform_qb2: the configurator's main window, a thin view over
// TConfiguratorProgram. It shows the pages, tool bars, title, status panels,
// progress and warning strip the program names, runs the timers the
// program switches, and forwards its menus, buttons, timers, keys and
// drops through the program's guarded call. Device and file texts are
// shown as plain text.

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <map>
#include <functional>
#include <memory>

#include "setup/front_end/configurator_program.h"
#include "setup/front_end/configurator_view.h"
#include "setup/front_end/device_transfers.h"
#include "setup/front_end/main_commands.h"
#include "setup/front_end/qt/object_grids.h"
#include "setup/scl_import/scl_import.h"

class QAction;
class QAbstractItemView;
class QLayout;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolBar;
class QToolButton;
class TCustStatsBar;

namespace setup {

class TLinuxConfPage;
class TLogForm;
class TconfLoadErrorForm;
class TProgressInfoView;
class TSCPSettingsForm2;
class TSCPSettingsForm2Dialog;
class TSSHUpdateForm;
class TSSHUpdateFormView;

class TMainform_qb2 final : public QMainWindow,
                            public TConfiguratorView,
                            public TTransfersView,
                            public TCommandsView,
                            public TSclGrids {
 public:
  TMainform_qb2();
  ~TMainform_qb2() override;

  // Connects the window to its program (made with this window as view);
  // null detaches it before the program goes.
  void Attach(TConfiguratorProgram* program);
  TConfiguratorProgram* Program() const { return program_; }

  // TConfiguratorView
  void Show_Layout(const TProductLayout& layout) override;
  void Set_Active_Page(TConfPage page) override;
  void Set_Caption(const std::string& window_title, const std::string& application_title) override;
  void Set_Status_Panel(int panel, const std::string& text) override;
  void Set_Status_Panel_Width(int panel, int width) override;
  void Set_Progress(int percent) override;
  void Show_Warning(bool shown, const std::string& text) override;
  void Set_Timer(TConfTimer timer, int interval_ms) override;
  void Set_Progress_Panel(int height) override;
  void Set_Splitter_Enabled(bool enabled) override;
  void Set_Debug_Button_Visible(bool visible) override;
  void Show_Search_Footers() override { grids_->ShowSearchFooters(); }
  void Set_SSH_Transfer_Buttons(bool enabled) override;
  void Set_Xml_Generation_Disabled_Checked(bool checked) override;
  void Set_Window_Size(TWindowSize size) override;
  void Show_Log_Window() override;
  void Show_Load_Errors(bool shown) override;
  void Log_Changed() override;
  void Close_Window() override { close(); }
  void Hide_Window() override { hide(); }
  void Show_Window() override;
  void Quit_Application(int exit_status) override;
  bool Open_Help(const std::string& file) override;
  bool Is_Visible() const override { return isVisible(); }
  int Text_Width(const std::string& text) const override;
  int Window_Width() const override { return width(); }

  // TTransfersView
  void Set_Transfer_Timer(TTransferTimer timer, int interval_ms) override;
  void Set_Grids_Enabled(bool enabled) override;
  void Set_Cancel_Enabled(bool enabled) override;
  void Show_Status_Page(const TStatusPage& page) override;
  void Show_Error_Memo(const std::string& text) override;
  void Set_Transfer_Progress(int maximum, int position) override;
  bool Ask_Controller_Number(std::string& number) override;
  void Show_SSH_Settings() override;
  void Show_Updater() override;
  void Append_SSH_Log(std::string_view text) override;

  // TCommandsView
  TGridSelection Selection(TConfiguratorGrids::TGrid grid) const override;
  std::string CellText(TConfiguratorGrids::TGrid grid, int col, int row) const override;
  void Show_Edit_Buttons(const TEditButtons& buttons) override;
  void Show_Add_Items(TaddItemsForm& form, TGWSetupData& setup) override;
  void Show_Add_Objects(TaddObjectForm& form, TGWSetupData& setup) override;
  void Show_Add_Formulas(TformulaAddForm& form, TGWSetupData& setup) override;
  void Show_Remove_Items(TremoveItemsForm& form, TGWSetupData& setup) override;
  void Show_Remove_Objects(TremoveObjectForm& form, TGWSetupData& setup) override;
  void Show_Remove_Formulas(TremoveFormulaForm& form, TGWSetupData& setup) override;
  void Show_About() override;
  void Show_Set_Code(bool valid) override;
  void Set_Object_Nodes(bool expanded) override;
  void Expand_Object_Node(int device_index) override;

  // TSclGrids
  void BeginGridsUpdate() override { Set_Grids_Enabled(false); }
  void EndGridsUpdate() override;

  TDeviceTransfers* Transfers() const { return transfers_.get(); }
  TMainCommands* Commands() const { return commands_.get(); }
  // The binary image for the COM path and the SSH work files; installed by
  // the program once the binary format is there.
  void Set_Image_Codec(TImageCodec codec);
  // The dialogs of the other parts of the configurator that the commands
  // open (the side editors, the Linux dialogs, the SCL dialogs): their
  // owners install them here, by menu caption or hook.
  void Set_Command_Hooks(TCommandHooks hooks);
  // The "Send Reset" dialog's model (for the tests).
  TresetFormModel Reset_Form;
  // The tables of the pages: the program's TConfiguratorGrids.
  TConfiguratorGridsQt* Grids() const { return grids_.get(); }
  // The page "Conf" (LinuxConfFrame1).
  TLinuxConfPage* Conf_Page() const { return conf_page_; }

  // For the tests.
  QTabWidget* Pages() const { return pages_; }
  QMenu* Common_Menu() const { return common_menu_; }
  QAction* Common_Item(const std::string& caption) const;
  QLabel* Status_Value(const std::string& caption) const;
  QPlainTextEdit* Error_Memo() const { return error_memo_; }
  QLineEdit* Set_Code_Box() const { return code_box_; }
  QAction* Set_Code_Button() const { return set_code_; }
  QAction* Add_Button() const { return add_; }
  QAction* Delete_Button() const { return delete_; }
  QToolBar* Tool_Bar(TConfToolBar bar) const { return tool_bars_[static_cast<size_t>(bar)]; }
  TCustStatsBar* Status_Bar() const { return status_bar_; }
  QLabel* Warning_Label() const { return label_warning_; }
  QFrame* Warning_Strip() const { return panel_info2_; }
  QProgressBar* Progress_Bar() const { return progress_bar_; }
  QPushButton* Debug_Button() const { return debug_button_; }
  QMenu* Recent_Files_Menu() const { return recent_menu_; }
  QMenu* Device_Templates_Menu() const { return templates_menu_; }
  const std::string& Application_Title() const { return application_title_; }
  TLogForm* Log_Form() const { return log_form_; }
  TconfLoadErrorForm* Load_Error_Form() const { return load_error_form_; }
  QTimer& Auto_Save_Timer() { return auto_save_timer_; }
  // Ticks the device link's model timers (TConfiguratorProgram::LinkTimersTick).
  QTimer& Link_Timer() { return link_timer_; }
  TProgressInfoView* Progress_View() const { return progress_view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Forward(const std::function<void(TConfiguratorProgram&)>& handler);
  void Build_Menus();
  void Build_Tool_Bars();
  void Build_Pages();
  void Build_Status_Bar();
  void Fit_Status_Panel(int panel);
  void Arrange_Tool_Bars();
  // The transfer and command controls (main_form_commands.cpp).
  void Build_Common_Menu(QMenu* common);
  void Build_Status_Page(QWidget* page, QLayout* layout);
  void Build_Popups();
  void Forward_Transfers(const std::function<void(TDeviceTransfers&)>& handler);
  void Forward_Commands(const std::function<void(TMainCommands&)>& handler);
  void Attach_Commands(TConfiguratorProgram* program);
  void Add_Link_Dialogs(TCommandHooks& hooks, TConfiguratorProgram& program);
  void Send_Reset();
  // The "SSH Settings" window made (not shown); false without a link.
  bool Make_SSH_Settings();
  QAbstractItemView* Table(TConfiguratorGrids::TGrid grid) const;

  TConfiguratorProgram* program_ = nullptr;
  std::string application_title_;
  QTabWidget* pages_ = nullptr;
  std::array<QWidget*, ConfPageCount> page_widgets_{};
  std::array<QToolBar*, ConfToolBarCount> tool_bars_{};
  QTabWidget* lyv_sheets_ = nullptr;
  QGroupBox* error_information_ = nullptr;
  QAction* scd_ = nullptr;
  QAction* reload_ = nullptr;
  QAction* ssh_read_ = nullptr;
  QAction* ssh_write_ = nullptr;
  QAction* xml_generation_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QMenu* templates_menu_ = nullptr;
  QMenu* import_menu_ = nullptr;
  QMenu* export_menu_ = nullptr;
  QAction* import_separator_ = nullptr;
  QMenu* edit_menu_ = nullptr;
  std::unique_ptr<TConfiguratorGridsQt> grids_;
  TLinuxConfPage* conf_page_ = nullptr;
  QPushButton* debug_button_ = nullptr;
  QSplitter* splitter_info_ = nullptr;
  QFrame* panel_info_ = nullptr;
  QFrame* panel_info2_ = nullptr;
  QLabel* label_warning_ = nullptr;
  TCustStatsBar* status_bar_ = nullptr;
  std::array<int, StatusPanelCount> status_widths_{};  // as asked
  QProgressBar* progress_bar_ = nullptr;
  QPlainTextEdit* log_page_ = nullptr;
  TProgressInfoView* progress_view_ = nullptr;
  TLogForm* log_form_ = nullptr;
  TconfLoadErrorForm* load_error_form_ = nullptr;
  QTimer auto_save_timer_, error_timer_, error_blink_timer_, link_timer_;
  struct TKeySeen {
    const void* Event = nullptr;
    quint64 Time = 0;
    int Type = 0;
    int Key = 0;
    friend bool operator==(const TKeySeen&, const TKeySeen&) = default;
  };
  TKeySeen last_key_;
  // An Escape pressed in the window outside every editor: its release
  // closes the window. One pressed in an editor (or a popup of one) acts on
  // that editor alone: a cell editor cancels its edit, the search field
  // closes its footer, the set-code box keeps it.
  bool escape_for_window_ = false;
  // The widget is (inside) the open in-place editor of a table.
  static bool In_Cell_Editor(const QWidget* widget);
  // The widget takes typing: a cell editor, or a line, spin, editable
  // combo or text box that is not read-only (a read-only log is no editor).
  static bool In_Editor(const QWidget* widget);

  std::unique_ptr<TDeviceTransfers> transfers_;
  std::unique_ptr<TMainCommands> commands_;
  TImageCodec codec_;
  TCommandHooks hooks_;
  std::array<QTimer, 4> transfer_timers_;
  QMenu* common_menu_ = nullptr;
  std::map<std::string, QAction*> common_items_;
  QAction* cancel_active_ = nullptr;
  QAction* add_ = nullptr;
  QAction* delete_ = nullptr;
  QAction* confirm_action_ = nullptr;
  QLineEdit* code_box_ = nullptr;
  QAction* set_code_ = nullptr;
  QPlainTextEdit* error_memo_ = nullptr;
  std::map<std::string, QLabel*> status_values_;
  std::map<std::string, QLabel*> status_captions_;
  std::unique_ptr<TSCPSettingsForm2> ssh_settings_;
  TSCPSettingsForm2Dialog* ssh_settings_view_ = nullptr;
  std::unique_ptr<TSSHUpdateForm> updater_;
  TSSHUpdateFormView* updater_view_ = nullptr;
  bool shown_once_ = false;
};

}  // namespace setup
