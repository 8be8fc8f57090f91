/*
 * Declares two Qt dialogs, each laid over a model that it holds by reference, so the model must
 * outlive its dialog. Callers reach the widgets through getters, and the two Get functions return
 * references, so the caller does not own the dialog.
 */
#pragma once
// The modem chat file dialog and the "SMS" dialog: thin views of
// TChatFileForm and TForm_SMS.

#include <QDialog>

#include "setup/device_link/chat_file_model.h"
#include "setup/device_link/sms_model.h"

// Only declared here: code that uses the widgets from the getters has to include their Qt headers
// itself.
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace setup {

class TChatFileDialog final : public QDialog {
 public:
  explicit TChatFileDialog(TChatFileForm& model, QWidget* parent = nullptr);
  void Refresh();

  QPushButton* Open() const { return open_; }
  QPushButton* Ok() const { return ok_; }
  QCheckBox* UseDtr() const { return use_dtr_; }
  QLineEdit* Period() const { return period_; }
  QPlainTextEdit* Script() const { return script_; }
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TChatFileForm& model_;
  // None of these has an initialiser, so the constructor must set each one before a getter or
  // Refresh uses it.
  QPushButton* open_;
  QPushButton* ok_;
  QCheckBox* use_dtr_;
  QLineEdit* period_;
  QPlainTextEdit* script_;
};

TChatFileDialog& GetChatFileForm(const TLinkDialogHost& host, QWidget* parent = nullptr);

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
  // QDialog's own reject ends in done, so this override is also reached on Escape, where accept is
  // not called.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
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
