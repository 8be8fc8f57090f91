#pragma once
// The "SSH Settings" window: a thin view of TSCPSettingsForm2. Not modal;
// the log is plain text.

#include <QWidget>

#include "setup/link_dialogs/ssh_settings_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace setup {

class TSCPSettingsForm2Dialog final : public QWidget {
 public:
  explicit TSCPSettingsForm2Dialog(TSCPSettingsForm2& model, QWidget* parent = nullptr);
  void Refresh();
  TSCPSettingsForm2& Model() { return model_; }

  QLineEdit* User() const { return user_; }
  QLineEdit* Ip() const { return ip_; }
  QLineEdit* Password() const { return password_; }
  QComboBox* SetupVersion() const { return setup_version_; }
  QLabel* SetupVersionLabel() const { return setup_version_label_; }
  QPlainTextEdit* Log() const { return log_; }
  QPushButton* Button(const char* caption) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TSCPSettingsForm2& model_;
  QLineEdit* user_;
  QLineEdit* ip_;
  QLineEdit* password_;
  QComboBox* setup_version_;
  QLabel* setup_version_label_;
  QPlainTextEdit* log_;
  QPushButton* get_logs_;
  size_t shown_lines_ = 0;
  std::string shown_front_;
};

// The one window, made on first use (by a menu item or the first line of
// link output).
TSCPSettingsForm2Dialog& GetSCPSettingsForm2(const TSshSettingsHost& host, QWidget* parent = nullptr);

}  // namespace setup
