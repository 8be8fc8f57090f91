#pragma once
// The concentrator's main window: a small status window with the menu and
// buttons whose functions exist in this build, the start-up and restart
// warning windows, and the timers. It holds no logic: every timer, button
// and answer is forwarded to TConcentratorProgram, which tells the window
// what to show through TProgramView.

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/concentrator_program.h"
#include "app/operator/qt/operator_windows.h"
#include "app/operator/qt/redirection_window.h"
#include "app/operator/qt/state_windows.h"
#include "app/program_view.h"
#include "legacy/qb1/qt/qb1_window.h"
#include "platform/beeper.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QFrame;
class QVBoxLayout;
class QWidget;

namespace legacy {
class TForm17_IEC_converter_config;
}

namespace conc {

class TForm2_main final : public QMainWindow, public TProgramView {
 public:
  TForm2_main();
  ~TForm2_main() override;

  // Connects the window to its program and starts Timer1; the device
  // state window beeps on `beeper` (none: silent).
  void Attach(TConcentratorProgram* program, platform::Beeper* beeper = nullptr);

  // TProgramView
  void Show_Startup_Warning(bool visible) override;
  void Set_Warning_Counter(int seconds) override;
  void Show_Restart_Warning(bool visible) override;
  void Set_Restart_Counter(int seconds) override;
  void Show_Status(const TStatusDisplay& status) override;
  void Show_Trace_Controls(const TTraceControls& controls) override;
  void Apply_Captions(const TCaptionStore& captions) override;
  void Startup_Finished() override;
  void Create_Operator_Windows() override;
  void Show_Operator_Window(TOperatorWindow window) override;
  void Show_Connection_Alarm(bool on) override;
  void Hide_Edit_Windows() override;
  void Withdraw_Legacy_Transfers() override;
  void Quit() override;

  // Dialogs of the operator windows answered by `prompts` (tests); before
  // the windows are made.
  void Use_Prompts(platform::User_Prompts* prompts) { prompts_ = prompts; }

  // A frame trace line of a channel thread, for the trace memo (GUI thread).
  void Append_Trace_Line(const std::string& line);

  // For the window's tests.
  QMenu* Device_Menu() const { return device_menu_; }
  QMenu* State_Menu() const { return state_menu_; }
  QMenu* Monitoring_Menu() const { return monitoring_menu_; }
  QAction* About_Entry() const { return about_; }
  // "Mnemo kilp" in "Seadmine"; its mimic-board entries are shown while a
  // mimic board is configured.
  QMenu* Board_Menu() const { return board_menu_; }
  // "Kontrolleri parameetrid" with its four module kinds, and "DNP/IEC conv.".
  QMenu* Controller_Parameters_Menu() const { return parameters_menu_; }
  QAction* Converter_Entry() const { return converter_entry_; }
  legacy::TForm17_IEC_converter_config* Converter_Window() const { return converter_window_.get(); }
  // "QB4/Lyv-A conf. redirection" and its window; the configurator that
  // shares the program names the controller (the model's
  // GetControllerNumber).
  QAction* Redirection_Entry() const { return redirection_entry_; }
  TQB4_LyvA_RedirWindow* Redirection_Window() const { return redirection_window_.get(); }
  TQB4_LyvA_RedirForm* Redirection_Model() const { return redirection_model_.get(); }
  // The operator windows, once start-up made them.
  TOperatorWindows* Operator_Windows() const { return operator_windows_.get(); }
  TIec104StartStopWindow* Start_Stop_Window() const { return start_stop_; }
  QLabel* Alarm_Picture() const { return image1_; }
  QLabel* Alarm_Label() const { return label3_; }
  QPlainTextEdit* Trace_Memo() const { return memo1_; }
  QPushButton* Trace_Start_Button() const { return button11_; }
  QPushButton* Trace_Stop_Button() const { return button12_; }
  QPushButton* Trace_Erase_Button() const { return button10_; }
  QDialog* Warning_Form() const { return warning_form_; }
  QDialog* Restart_Warning_Form() const { return restart_form_; }
  QPushButton* Cancel_Restart_Button() const { return cancel_restart_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Forward(const std::function<void(TConcentratorProgram&)>& handler);
  // The window's groups, in the order the constructor builds them.
  void Build_Status_Area(QWidget* central, QVBoxLayout* layout);
  void Build_Trace_Area(QWidget* central, QVBoxLayout* layout);
  void Build_Device_Menu();
  void Build_Table_Exchange_Entries();
  void Build_State_Menu();
  void Build_Monitoring_Menu();
  void Connect_Trace_Commands();
  void Connect_Timers();
  void Open_On(QAction* entry, TOperatorWindow window);
  void Build_Warning_Form();
  void Build_Restart_Form();
  // The mimic board's entries of "Mnemo kilp", before "Numeric Board".
  void Build_Mimic_Board_Entries(QAction* before);
  // Shows them as the boards are configured now.
  void Update_Board_Menu();

  TConcentratorProgram* program_ = nullptr;
  QTimer timer1_, timer2_, timer4_, keepalive_, tick_100ms_;
  QLabel* label4_ = nullptr;
  QLabel* label5_ = nullptr;
  QFrame* panel1_ = nullptr;
  QPushButton* button9_ = nullptr;
  QMenu* device_menu_ = nullptr;
  QMenu* state_menu_ = nullptr;
  QMenu* monitoring_menu_ = nullptr;
  QAction* about_ = nullptr;  // "Programmist"
  // The display boards' menu and its mimic-board entries.
  QMenu* board_menu_ = nullptr;
  std::vector<QAction*> mimic_entries_;
  // The legacy configurators of the old RTU modules and the converter.
  QMenu* parameters_menu_ = nullptr;
  QAction* converter_entry_ = nullptr;
  std::unique_ptr<legacy::TForm17_IEC_converter_config> converter_window_;
  QAction* redirection_entry_ = nullptr;
  std::unique_ptr<TQB4_LyvA_RedirForm> redirection_model_;
  std::unique_ptr<TQB4_LyvA_RedirWindow> redirection_window_;
  // The QB1 window and the formula table it edits (one for the program).
  QAction* qb1_entry_ = nullptr;
  std::unique_ptr<legacy::rpn_class_type> qb1_parser_;
  std::unique_ptr<legacy::formula_class> qb1_formulas_;
  std::unique_ptr<legacy::TQB1_form> qb1_window_;
  void Build_Legacy_Configurators();
  // The connection alarm.
  QLabel* image1_ = nullptr;
  QLabel* label3_ = nullptr;
  QPushButton* button8_ = nullptr;  // "Heli maha!"
  // The entries the captions file names, with their targets.
  std::vector<std::pair<std::string, QAction*>> captioned_;
  platform::Beeper* beeper_ = nullptr;
  platform::User_Prompts* prompts_ = nullptr;
  TIec104StartStopWindow* start_stop_ = nullptr;
  std::unique_ptr<TOperatorWindows> operator_windows_;
  // The communication trace: memo, buttons (debug window) and menu entries.
  QWidget* debug_area_ = nullptr;
  QPlainTextEdit* memo1_ = nullptr;
  QPushButton* button10_ = nullptr;  // "Erase"
  QPushButton* button11_ = nullptr;  // "Start"
  QPushButton* button12_ = nullptr;  // "Stop"
  QAction* start_log_ = nullptr;
  QAction* stop_log_ = nullptr;
  QAction* erase_log_ = nullptr;
  QDialog* warning_form_ = nullptr;
  QLabel* warning_counter_ = nullptr;
  QDialog* restart_form_ = nullptr;
  QLabel* restart_counter_ = nullptr;
  QPushButton* cancel_restart_ = nullptr;
};

}  // namespace conc
