/*
 * Shows the model's fields in widgets and hands user actions back to it. An action calls the
 * model, whose OnChanged hook runs Refresh, which rewrites the widgets from the model's fields.
 * Two flags steer that loop: refreshing_ keeps widget signals from re-entering the model while it
 * is being read, and typing_ keeps Refresh away from the IED box during a keystroke.
 */
#include "setup/scl_import/qt/ied_pick_dialog_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "setup/scl_import/qt/scl_view_texts.h"

namespace setup {

TF61850IEDPickView::TF61850IEDPickView(TF61850IEDPick& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(Q(TF61850IEDPick::Caption));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  file_ = new QComboBox(this);
  ied_ = new QComboBox(this);
  ied_->setEditable(true);
  ied_->setInsertPolicy(QComboBox::NoInsert);
  form->addRow("File:", file_);
  form->addRow("IED:", ied_);
  layout->addLayout(form);
  memo_ = Make_Memo(this);
  layout->addWidget(memo_);
  create_ = new QCheckBox("Create objects", this);
  layout->addWidget(create_);
  ok_ = new QPushButton("OK", this);
  cancel_ = new QPushButton("Cancel", this);
  Add_Button_Row(layout, {ok_, cancel_});

  connect(file_, &QComboBox::activated, this, [this](int index) {
    if (!refreshing_) model_.cbFileChange(index);
  });
  connect(ied_, &QComboBox::activated, this, [this](int index) {
    if (!refreshing_) model_.cbIEDChange(index);
  });
  // textEdited fires for the user's typing but not for text set by the program, so the setEditText
  // in Refresh does not come back here.
  connect(ied_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    if (refreshing_) return;
    // The box keeps what is being typed; only the preview follows.
    typing_ = true;
    model_.cbIEDEdit(text.toStdString());
    typing_ = false;
  });
  // Needs no refreshing_ check: during Refresh it writes back the value just read from the model.
  connect(create_, &QCheckBox::toggled, this, [this](bool on) { model_.cbCreate = on; });
  connect(ok_, &QPushButton::clicked, this, [this] {
    model_.btnOKClick();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnChanged = [this] { Refresh(); };
  Refresh();
}

void TF61850IEDPickView::Refresh() {
  refreshing_ = true;
  file_->clear();
  if (model_.cbFileItems.empty()) {
    file_->addItem(Q(model_.cbFileText));
  } else {
    for (const std::string& name : model_.cbFileItems) file_->addItem(Q(name));
    file_->setCurrentIndex(model_.cbFileIndex);
  }
  // Refilling the box in the middle of a keystroke would replace the typed text and move the
  // cursor.
  if (!typing_) {
    ied_->clear();
    for (const TF61850IEDPick::IedItem& item : model_.cbIEDItems) ied_->addItem(Q(item.Name));
    ied_->setCurrentIndex(model_.cbIEDIndex);
    // Must follow setCurrentIndex, which puts the selected item's text into the edit line, or
    // clears it for -1.
    ied_->setEditText(Q(model_.cbIEDText));
  }
  memo_->setPlainText(Q_Lines(model_.Memo1));
  create_->setChecked(model_.cbCreate);
  refreshing_ = false;
}

void TF61850IEDPickView::showEvent(QShowEvent* event) {
  model_.FormShow();
  QDialog::showEvent(event);
}

TF61850IEDPickInstance& GetF61850IEDPick() {
  // Never deleted, so the widgets are not destroyed during static destruction, after the
  // QApplication has gone. The first call needs a running QApplication.
  static TF61850IEDPickInstance* instance = new TF61850IEDPickInstance;  // lives as long as the program
  return *instance;
}

}  // namespace setup
