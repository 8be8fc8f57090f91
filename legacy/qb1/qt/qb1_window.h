#pragma once
// The QB1 configurator window "QB1": a thin view over TQB1_form_model.
// The number box goes into the model before each action; the labels,
// panels, progress bar and caption come back from it after every change.

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "legacy/qb1/qb1_window_model.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;

class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace legacy {

class TQB1FormulaPage;
class TQB1TableGrid;
class TProtHelp;
class TExcelDQB1;

class TQB1_form final : public QWidget {
 public:
  TQB1_form(formula_class& formulas, int device_count, TQB1_form_model::Services services,
            QWidget* parent = nullptr);
  ~TQB1_form() override;

  TQB1_form_model& Model() { return *model_; }
  // The file dialogs: the file chosen, nullopt when cancelled (tests
  // answer them).
  std::function<std::optional<std::filesystem::path>(bool save)> Choose_Setup_File;
  std::function<std::optional<std::filesystem::path>(bool save)> Choose_Excel_File;

  // The controls, by their roles (tests).
  QLineEdit* Number_Box = nullptr;
  QLabel* Error_Label = nullptr;
  QLabel* Hardware_Label = nullptr;
  QLabel* Program_Label = nullptr;
  QLabel* Options_Label = nullptr;
  QLabel* Capability_Label = nullptr;
  QLineEdit* Events_Depth = nullptr;
  QCheckBox* Auto_Reset = nullptr;
  QProgressBar* Progress = nullptr;
  QTabWidget* Pages = nullptr;
  QFrame* Confirm_Panel = nullptr;
  QLabel* Confirm_Label = nullptr;
  QPushButton* Confirm_Cancel = nullptr;
  QPushButton* Confirm_Ok = nullptr;
  QPushButton* Confirm_Copy = nullptr;
  QFrame* Reminder_Panel = nullptr;
  QLabel* Reminder_Label = nullptr;
  QPushButton* Reminder_Close = nullptr;
  QPushButton* Read_Button = nullptr;
  QPushButton* Download_Button = nullptr;
  QPushButton* Device_Button = nullptr;
  QTimer Timer1;
  // The tables' pages.
  TQB1TableGrid* Port_Grid = nullptr;
  TQB1TableGrid* Device_Grid = nullptr;
  TQB1TableGrid* Object_Grid = nullptr;
  QPushButton* Protocol_Help_Button = nullptr;  // "?" over "Prot. ver."
  QPushButton* Port_Help_Button = nullptr;      // "?" over "Port"
  std::vector<QPushButton*> Device_Buttons;     // "1".."N"
  QPushButton* All_Devices = nullptr;
  QLabel* Index_Label = nullptr;
  QLabel* Comment_Label = nullptr;
  QLabel* In_Use_Label = nullptr;
  QPushButton* Add_Object = nullptr;     // "+"
  QPushButton* Delete_Object = nullptr;  // "-"
  QPushButton* Copy_Device = nullptr;    // "Copy dev"
  QPushButton* Export_Button = nullptr;  // "E"
  QPushButton* Import_Button = nullptr;  // "I"
  QFrame* Copy_Panel = nullptr;
  QComboBox* Copy_Source = nullptr;
  QComboBox* Copy_Destination = nullptr;
  QLabel* Copy_Source_Count = nullptr;
  QLabel* Copy_Destination_Count = nullptr;
  QCheckBox* Copy_Same_Count = nullptr;
  TProtHelp* Help = nullptr;
  TExcelDQB1* Excel_Window = nullptr;
  QTimer Excel_Timer;  // the exchange's progress, while it runs
  // The message boxes shown (tests read them; a closed one is null).
  std::vector<QPointer<QMessageBox>> Message_Boxes;

  // Shows the model's state (the channel's hand-overs call it too).
  void Model_To_Controls();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A button's action (it first takes the cell being typed) or the
  // timer's (which leaves the typing alone).
  void Act(const std::function<void()>& action, bool take_typed_cell = true);
  // The window's groups, top to bottom, then its panels.
  void Build_Head(QVBoxLayout* top);
  void Build_Transfer_Buttons(QVBoxLayout* top);
  void Build_Pages(QVBoxLayout* top, formula_class& formulas);
  void Build_Confirm_Panel();
  void Build_Reminder_Panel();
  void Connect_Tables();
  void Build_Excel_Window();
  // The setup file to write or read: the test's answer, or the dialog's.
  std::optional<std::filesystem::path> Choose_File(bool save);
  QWidget* Build_Objects_Page();
  QWidget* Build_Devices_Page();
  void Build_Copy_Panel();
  QPoint Cell_Place(TQB1TableGrid* grid, int row, int column) const;
  std::unique_ptr<TQB1_form_model> model_;
  TQB1FormulaPage* formula_page_ = nullptr;
};

}  // namespace legacy
