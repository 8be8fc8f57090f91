/*
 * Declares a modal dialog that owns its model and edits it directly, plus the getter that hands
 * out one shared instance. The model is opened again on each show, so values set in it earlier may
 * be replaced then.
 */
#pragma once
// The "SNMP" dialog over its model.

#include <QDialog>
#include <memory>

#include "setup/linux_dialogs/qt/dialog_widgets.h"
#include "setup/linux_dialogs/snmp_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace setup {

class TFormSNMPDialog : public QDialog {
 public:
  TFormSNMPDialog(std::unique_ptr<TFormSNMP> model, QWidget* parent = nullptr);
  TFormSNMP& Model() { return *model_; }

  // The accessors return widgets that belong to the dialog through their Qt parents; callers must
  // not delete them.
  QCheckBox* CheckBoxEnable() const { return enable_; }
  QComboBox* ComboBoxInterface() const { return interface_; }
  QLineEdit* EditManagementIP() const { return managers_; }
  QLineEdit* EditSystemLocation() const { return location_; }
  QLineEdit* EditSystemContact() const { return contact_; }
  QLineEdit* EditCommunity() const { return community_; }
  TEntryGridView* TrapSinks() const { return sinks_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Brings enabled state, colors and the sinks grid in line with the model; it does not reload the
  // text fields.
  void Refresh();
  std::unique_ptr<TFormSNMP> model_;
  QCheckBox* enable_;
  // Holds all fields except the enable box, so one setEnabled call covers them.
  QWidget* main_;
  QComboBox* interface_;
  QLineEdit* managers_;
  QLineEdit* location_;
  QLineEdit* contact_;
  QLineEdit* community_;
  TEntryGridView* sinks_;
};

TFormSNMPDialog& GetFormSNMP(TLinuxDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
