/*
 * Declares a modal dialog that edits a model it holds by reference, and the accessor through which
 * callers reach it.
 */
#pragma once
// The modem chat file dialog: a thin view of TChatFileForm.

#include <QDialog>

#include "setup/link_dialogs/chat_file_model.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace setup {

class TChatFileDialog final : public QDialog {
 public:
  explicit TChatFileDialog(TChatFileForm& model, QWidget* parent = nullptr);
  // Overwrites the widgets from the model, script included, so editor text that matters has to be
  // stored in the model before the call.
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
  // Held by reference and not owned: the model has to outlive the dialog.
  TChatFileForm& model_;
  QPushButton* open_;
  QPushButton* ok_;
  QCheckBox* use_dtr_;
  QLineEdit* period_;
  QPlainTextEdit* script_;
};

TChatFileDialog& GetChatFileForm(const TLinkDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
