#pragma once
// Thin Qt views over the configurator's side editors that are no port-set
// editors: "Formula Edit", "Options", "Interval Groups", "Create Device
// Template" and "Debug". Texts from the configuration are shown as plain
// text.
//
// InstallEditorViews puts the views behind the models' modal and showing
// hooks, so the entries of the models (EditFormula, ShowOptions,
// EditAnalogGroups, EditRedundantConnections, ShowAddRemForbPorts,
// ShowTemplateMaker, ShowDebugWindow, ...) show the Qt windows.

#include <QDialog>
#include <QWidget>

#include "setup/front_end/debug_window.h"
#include "setup/front_end/formula_editor.h"
#include "setup/front_end/options_dialog.h"
#include "setup/front_end/template_maker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTextEdit;

namespace setup {

class TFormulaHelpFormView final : public QDialog {
 public:
  TFormulaHelpFormView(TFormulaHelpForm& model, QWidget* parent = nullptr);
  // The editor's text, the table, the marks and the error from the model.
  void Refresh();
  QTextEdit* Editor() const { return editor_; }
  QTableWidget* Table() const { return table_; }
  QLabel* Error_Label() const { return error_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyMarks();

  TFormulaHelpForm& model_;
  QTextEdit* editor_;
  QTableWidget* table_;
  QLabel* error_;
  bool refreshing_ = false;
};

class TOptionsFormView final : public QDialog {
 public:
  TOptionsFormView(TOptionsForm& model, QWidget* parent = nullptr);
  void Refresh();
  QLineEdit* List_Char() const { return list_char_; }
  QLineEdit* List_Code() const { return list_code_; }
  QLineEdit* Dec_Char() const { return dec_char_; }
  QLineEdit* Dec_Code() const { return dec_code_; }
  QRadioButton* List_Code_Mode() const { return list_code_mode_; }
  QRadioButton* Dec_Code_Mode() const { return dec_code_mode_; }
  QCheckBox* Reset_Check() const { return reset_; }
  QPushButton* OK_Button() const { return ok_; }
  QPushButton* Cancel_Button() const { return cancel_; }

 protected:
  void reject() override;

 private:
  void Store();

  TOptionsForm& model_;
  QLineEdit* list_char_;
  QLineEdit* list_code_;
  QLineEdit* dec_char_;
  QLineEdit* dec_code_;
  QRadioButton* list_char_mode_;
  QRadioButton* list_code_mode_;
  QRadioButton* dec_char_mode_;
  QRadioButton* dec_code_mode_;
  QCheckBox* reset_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool refreshing_ = false;
};

class TIntervalGroupsFormView final : public QDialog {
 public:
  TIntervalGroupsFormView(TIntervalGroupsForm& model, QWidget* parent = nullptr);
  QSpinBox* Group(int i) const { return groups_[static_cast<size_t>(i)]; }
  QPushButton* OK_Button() const { return ok_; }

 private:
  TIntervalGroupsForm& model_;
  std::array<QSpinBox*, 3> groups_{};
  QPushButton* ok_;
};

class TForm_TemplateMakerView final : public QWidget {
 public:
  TForm_TemplateMakerView(TForm_TemplateMaker& model, QWidget* parent = nullptr);
  void Refresh();
  QSpinBox* Device() const { return device_; }
  QLabel* Device_Info() const { return info_; }
  QLineEdit* Name() const { return name_; }
  QCheckBox* Add_Formulas() const { return formulas_; }
  QPushButton* Create_Button() const { return create_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TForm_TemplateMaker& model_;
  QSpinBox* device_;
  QLabel* info_;
  QLineEdit* name_;
  QCheckBox* formulas_;
  std::array<QRadioButton*, 3> kinds_{};
  QPushButton* create_;
  bool refreshing_ = false;
};

class TForm_DebugTestView final : public QWidget {
 public:
  TForm_DebugTestView(TForm_DebugTest& model, TConfiguratorProgram& program, QWidget* parent = nullptr);
  void Refresh();
  QPlainTextEdit* Memo() const { return memo_; }
  // The button with the caption; null when there is none.
  QPushButton* Button(const QString& caption) const;

 private:
  TForm_DebugTest& model_;
  QPlainTextEdit* memo_;
  QLineEdit* edit_pc_;
};

// Installs the views behind the editors' hooks; `parent` the main window.
void InstallEditorViews(QWidget* parent);
// The debug window's services with the application's top-level windows
// listed from Qt (their object and class names; the size of those the
// getters registered, else 0).
TDebugServices QtDebugServices(std::vector<std::string> command_line, platform::Gui_Invoker* gui);

}  // namespace setup
