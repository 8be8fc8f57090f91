#pragma once
// The configurator's log window and load error window: thin views over
// their models, plain text only.

#include <QDialog>

#include "setup/front_end/small_windows.h"

class QPlainTextEdit;
class QPushButton;

namespace setup {

class TLogForm final : public QDialog {
 public:
  TLogForm(const TLogFormModel& model, QWidget* parent = nullptr);
  // Shows the model's lines again.
  void Refresh();
  QPlainTextEdit* Text() const { return text_; }

 private:
  const TLogFormModel& model_;
  QPlainTextEdit* text_;
};

class TconfLoadErrorForm final : public QDialog {
 public:
  TconfLoadErrorForm(TconfLoadErrorModel& model, QWidget* parent = nullptr);
  void Refresh();
  QPlainTextEdit* Memo() const { return memo_; }
  QPushButton* Ok_Button() const { return ok_; }

 private:
  TconfLoadErrorModel& model_;
  QPlainTextEdit* memo_;
  QPushButton* ok_;
};

}  // namespace setup
