#pragma once
// The "Load ICD/SCD" dialog: a thin view of TFiec61850LoadForm. File names
// and counts are shown as plain text; the open dialog is the model's hook,
// filled here with a Qt file dialog that takes several files.

#include <QDialog>

#include "setup/scl_import/scl_load_dialog.h"

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace setup {

class TFiec61850LoadFormView final : public QDialog {
 public:
  explicit TFiec61850LoadFormView(TFiec61850LoadForm& model, QWidget* parent = nullptr);

  void Refresh();

  QPushButton* btnSelect() const { return select_; }
  QListWidget* lbFileNames() const { return files_; }
  QPlainTextEdit* Memo1() const { return memo_; }
  QCheckBox* cbCreate() const { return create_; }
  QPushButton* btnOK() const { return ok_; }
  QPushButton* btnCancel() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TFiec61850LoadForm& model_;
  QPushButton* select_;
  QListWidget* files_;
  QPlainTextEdit* memo_;
  QCheckBox* create_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool refreshing_ = false;
};

// The one dialog and its model, made on first use and kept for the
// program's life.
struct TFiec61850LoadFormInstance {
  TFiec61850LoadForm Model;
  TFiec61850LoadFormView View{Model};
};
TFiec61850LoadFormInstance& GetFiec61850LoadForm();

}  // namespace setup
