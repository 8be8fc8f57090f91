#pragma once
// The "Firmware Update" window: a thin view of TSSHUpdateForm. It shows
// the model's log with its formats (device texts as plain text, never
// rich text), the three buttons, and forwards clicks; the open dialog is
// the model's hook.

#include <QWidget>

#include "setup/device_link/firmware_window.h"

class QPushButton;
class QTextEdit;

namespace setup {

class TSSHUpdateFormView final : public QWidget {
 public:
  explicit TSSHUpdateFormView(TSSHUpdateForm& model, QWidget* parent = nullptr);

  void Refresh();

  QPushButton* Button1() const { return button1_; }
  QPushButton* Button2() const { return button2_; }
  QPushButton* Button3() const { return button3_; }
  QTextEdit* RichEdit_Log() const { return log_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TSSHUpdateForm& model_;
  QPushButton* button1_;
  QPushButton* button2_;
  QPushButton* button3_;
  QTextEdit* log_;
};

// The one window and its model, made on first use; the caller sets
// Model().Link and shows it (not modal).
struct TSSHUpdateFormInstance {
  TSSHUpdateForm Model;
  TSSHUpdateFormView View{Model};
};
TSSHUpdateFormInstance& GetSSHUpdateForm();

}  // namespace setup
