#pragma once
// The operator windows of the concentrator, made hidden at start-up (in
// the order IEC objects, device state, Sarvo objects, Sarvo events, upper
// channels, then the editors and command windows) once the configuration
// is loaded, and shown from the main window's menu. Owns the models and
// their views, and opens and hides the editor windows the IEC objects
// window asks for.

#include <memory>

#include "app/operator/qt/command_windows.h"
#include "app/operator/qt/editor_windows.h"
#include "app/operator/qt/excel_windows.h"
#include "app/operator/qt/iec_objects_window.h"
#include "app/operator/qt/qt_gui_invoker.h"
#include "app/operator/qt/qt_user_prompts.h"
#include "app/operator/qt/sarvo_windows.h"
#include "app/operator/qt/state_windows.h"
#include "app/operator/table_exchange.h"
#include "app/program_view.h"
#include "platform/opc_da.h"

namespace conc {

class TOperatorWindows final : public TEditorWindows {
 public:
  // `parent` owns the windows. The windows' dialogs lie over them, unless
  // `prompts` answers them instead (tests); `opc_browser` (none: this
  // machine's) browses OPC servers for the object editor.
  TOperatorWindows(TConcentratorProgram& program, platform::Beeper* beeper, TIec104StartStopWindow* start_stop,
                   QWidget* parent, platform::User_Prompts* prompts = nullptr,
                   platform::Opc_Item_Browser* opc_browser = nullptr);
  ~TOperatorWindows() override;
  TOperatorWindows(const TOperatorWindows&) = delete;
  TOperatorWindows& operator=(const TOperatorWindows&) = delete;

  void Show(TOperatorWindow window);
  // The captions file's texts for every operator window and its grids.
  void Apply_Captions(const TCaptionStore& captions);
  void Hide_Edit_Windows();

  // The CSV entries of "Seadmine": the file chosen in a dialog ("CSV
  // file", asking before an existing file is overwritten; cancelled,
  // nothing happens), the exchange, then the editor owning the grid hidden.
  enum class TCsvEntry { Export, Elcom_Export, Import };
  void Run_Csv(TCsvEntry entry, TCsvTable table);
  // "Objects to Excel": the workbook chosen in a save dialog ("*.xlsx",
  // asking before an existing file is overwritten), then the progress
  // window. "Objects from Excel": the workbook (.xlsx or .xls) chosen in
  // an open dialog, then the start dialog "Excel".
  void Run_Excel(bool import);

  // TEditorWindows
  void Show_Control_Window(const std::string& id, const std::string& name, TControlColour colour) override;
  void Hide_Control_Window() override;
  void Hide_Object_Editor() override;

  TIecObjectsWindow& Iec_Objects() { return *iec_objects_; }
  TDeviceStateWindow& Device_State() { return *device_state_; }
  TSarvoObjectsWindow& Sarvo_Objects() { return *sarvo_objects_; }
  TSarvoEventsWindow& Sarvo_Events() { return *sarvo_events_; }
  TUpperChannelsWindow& Upper_Channels() { return *upper_channels_; }
  TForm1& Channel_Editor() { return *channel_editor_; }
  TForm7_object_config& Object_Editor() { return *object_editor_; }
  TForm16_juhtimine& Control_Window() { return *control_; }
  TNum_Brd_Form& Numeric_Board() { return *numeric_board_; }
  TForm9_reset_controller& Reset_Controller() { return *reset_; }
  TForm10_about& About() { return *about_; }
  TExcelD& Excel_Progress() { return *excel_d_; }
  TExcelD_pre& Excel_Start() { return *excel_d_pre_; }
  QWidget* Window(TOperatorWindow window);

 private:
  TWindowServices Services(platform::User_Prompts* prompts);
  // The dialogs of a window: the tests' answers, or Qt's, which go over
  // the window once it is made (Set_Parent).
  platform::User_Prompts* Window_Prompts(TQtUserPrompts** qt);

  TConcentratorProgram& program_;
  platform::Beeper* beeper_;
  char decimal_separator_;
  platform::User_Prompts* test_prompts_;
  std::unique_ptr<platform::Opc_Item_Browser> own_opc_browser_;
  platform::Opc_Item_Browser* opc_browser_;
  // Each window's dialogs lie over that window.
  std::vector<std::unique_ptr<TQtUserPrompts>> window_prompts_;
  // The models outlive the views that show them.
  std::shared_ptr<TIecObjectsModel> iec_model_;
  std::unique_ptr<TDeviceStateModel> device_model_;
  std::unique_ptr<TSarvoObjectsModel> sarvo_objects_model_;
  std::unique_ptr<TSarvoEventsModel> sarvo_events_model_;
  std::unique_ptr<TUpperChannelsModel> upper_model_;
  std::unique_ptr<TChannelEditorModel> channel_editor_model_;
  std::unique_ptr<TObjectEditorModel> object_editor_model_;
  std::unique_ptr<TControlWindowModel> control_model_;
  std::unique_ptr<TNumericBoardModel> numeric_board_model_;
  std::unique_ptr<TResetControllerModel> reset_model_;
  std::unique_ptr<TIecObjectsWindow> iec_objects_;
  std::unique_ptr<TDeviceStateWindow> device_state_;
  std::unique_ptr<TSarvoObjectsWindow> sarvo_objects_;
  std::unique_ptr<TSarvoEventsWindow> sarvo_events_;
  std::unique_ptr<TUpperChannelsWindow> upper_channels_;
  std::unique_ptr<TForm1> channel_editor_;
  std::unique_ptr<TForm7_object_config> object_editor_;
  std::unique_ptr<TForm16_juhtimine> control_;
  std::unique_ptr<TNum_Brd_Form> numeric_board_;
  std::unique_ptr<TForm9_reset_controller> reset_;
  std::unique_ptr<TForm10_about> about_;
  // The workbook exchange's worker posts to the GUI thread through this.
  QObject gui_context_;
  TQtGuiInvoker gui_{&gui_context_};
  std::unique_ptr<TExcelProgressModel> excel_progress_model_;
  std::unique_ptr<TExcelStartModel> excel_start_model_;
  std::unique_ptr<TExcelD> excel_d_;
  std::unique_ptr<TExcelD_pre> excel_d_pre_;
};

}  // namespace conc
