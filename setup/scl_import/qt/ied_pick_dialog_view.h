#pragma once
// The "IED Pick" dialog: a thin view of TF61850IEDPick. The IED box takes
// typed text (an IED name or a whole reference) without adding it to its
// items.

#include <QDialog>

#include "setup/scl_import/ied_pick_dialog.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace setup {

class TF61850IEDPickView final : public QDialog {
 public:
  explicit TF61850IEDPickView(TF61850IEDPick& model, QWidget* parent = nullptr);

  void Refresh();

  QComboBox* cbFile() const { return file_; }
  QComboBox* cbIED() const { return ied_; }
  QPlainTextEdit* Memo1() const { return memo_; }
  QCheckBox* cbCreate() const { return create_; }
  QPushButton* btnOK() const { return ok_; }
  QPushButton* btnCancel() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TF61850IEDPick& model_;
  QComboBox* file_;
  QComboBox* ied_;
  QPlainTextEdit* memo_;
  QCheckBox* create_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool refreshing_ = false;
  bool typing_ = false;
};

struct TF61850IEDPickInstance {
  TF61850IEDPick Model;
  TF61850IEDPickView View{Model};
};
TF61850IEDPickInstance& GetF61850IEDPick();

}  // namespace setup
