/*
 * Declares the Qt dialog for a port's SMS settings. Its showEvent, accept and done overrides tie
 * loading, storing and releasing the port to the dialog being shown and closed.
 */
#pragma once
// The "SMS" dialog: a thin view of TForm_SMS and its panel.

#include <QDialog>

#include "setup/link_dialogs/sms_model.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace setup {

class TForm_SMSDialog final : public QDialog {
 public:
  explicit TForm_SMSDialog(TForm_SMS& model, QWidget* parent = nullptr);
  void Refresh();
  TForm_SMS& Model() { return model_; }

  QWidget* Panel() const { return panel_; }
  QLineEdit* Phone() const { return phone_; }
  QLineEdit* MaxCount() const { return max_count_; }
  QCheckBox* AllowReboot() const { return allow_reboot_; }
  QCheckBox* AllowCommands() const { return allow_commands_; }
  QCheckBox* ForbidThisPort() const { return forbid_; }
  void accept() override;
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Not owned: the signal handlers and the overrides work through this reference, so the model
  // must live as long as the dialog is in use.
  TForm_SMS& model_;
  QWidget* panel_;
  QLineEdit* phone_;
  QLineEdit* max_count_;
  QCheckBox* allow_reboot_;
  QCheckBox* allow_commands_;
  QCheckBox* forbid_;
};

TForm_SMSDialog& GetForm_SMS(const TLinkDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
