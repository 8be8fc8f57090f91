/*
 * Puts a form model on screen as a modal window. Each time the dialog is shown the model prepares
 * itself first, then Refresh copies its state into the widgets, and edits to the check box and the
 * period go straight back to the model. The script is the exception: it reaches the model only
 * when Open or OK is pressed, so in between the editor holds the newer text.
 */
#include "setup/link_dialogs/qt/chat_file_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace setup {

TChatFileDialog::TChatFileDialog(TChatFileForm& model, QWidget* parent) : QDialog(parent), model_(model) {
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  open_ = new QPushButton("Open", this);
  ok_ = new QPushButton("OK", this);
  use_dtr_ = new QCheckBox("Use DTR as power signal", this);
  period_ = new QLineEdit(this);
  FilterKeys(period_, TChatFileForm::PeriodKeyAllowed);
  bar->addWidget(open_);
  bar->addWidget(ok_);
  bar->addWidget(use_dtr_);
  bar->addWidget(new QLabel("Connection check period:", this));
  bar->addWidget(period_);
  layout->addLayout(bar);
  script_ = new QPlainTextEdit(this);
  script_->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(script_);
  connect(open_, &QPushButton::clicked, this, [this] {
    // Stored before OpenClick because the Refresh below puts the model's script back into the
    // editor; without this line text typed since the last store would be lost.
    model_.Script = script_->toPlainText().toStdString();
    model_.OpenClick();
    Refresh();
  });
  // accept is virtual, so this runs the override below and not the plain QDialog close.
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(use_dtr_, &QCheckBox::toggled, this, [this](bool on) { model_.UseDtr = on; });
  connect(period_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.Period = t.toStdString(); });
}

void TChatFileDialog::Refresh() {
  setWindowTitle(Q(model_.Caption()));
  // setPlainText drops the cursor position and the undo history, so an unchanged script is left
  // alone.
  if (script_->toPlainText() != Q(model_.Script)) script_->setPlainText(Q(model_.Script));
  use_dtr_->setChecked(model_.UseDtr);
  use_dtr_->setVisible(model_.UseDtrVisible);
  ShowText(period_, model_.Period);
}

void TChatFileDialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TChatFileDialog::accept() {
  model_.Script = script_->toPlainText().toStdString();
  // A false result from OkClick keeps the window open with the edits still in it.
  if (model_.OkClick()) QDialog::accept();
}

TChatFileDialog& GetChatFileForm(const TLinkDialogHost& host, QWidget* parent) {
  static QPointer<TChatFileDialog> dialog;
  return SingleWindow<TChatFileForm>(dialog, host, parent);
}

}  // namespace setup
