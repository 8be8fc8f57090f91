/*
 * Shows the start dialog and the progress window of a workbook exchange. The dialog passes the
 * choice to replace or append to its model and reads it back afterwards. The progress window
 * redraws itself whenever its model reports a change, and the model's Shown() decides when it
 * opens and closes.
 */
#include "app/operator/qt/excel_windows.h"

#include <QGridLayout>

namespace conc {

TExcelD::TExcelD(TExcelProgressModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("ExcelD"), parent), model_(model) {
  auto* grid = new QGridLayout(this);
  label1_ = new QLabel(this);
  label1_->setTextFormat(Qt::PlainText);
  label1_->setStyleSheet(QStringLiteral("color: red; font-size: 16px"));
  progress_bar1_ = new QProgressBar(this);
  button1_ = new QPushButton(QStringLiteral("Cancel"), this);
  grid->addWidget(label1_, 0, 0);
  grid->addWidget(progress_bar1_, 1, 0);
  grid->addWidget(button1_, 2, 0, Qt::AlignHCenter);
  resize(300, 110);
  connect(button1_, &QPushButton::clicked, this, [this] { model_.Button1Click(); });
  // Closing the window is a cancel: the worker ends and the model closes it.
  Can_Close = [this] {
    if (!model_.Running()) return true;
    model_.Button1Click();
    return false;
  };
  // The handler keeps a pointer to this window, so the model must not call it once the window is
  // gone.
  model_.On_Changed = [this] { Refresh(); };
}

void TExcelD::Refresh() {
  label1_->setText(QString::fromStdString(model_.Label1()));
  // The range comes first because QProgressBar ignores a value outside its current range. A
  // Maximum() of 0 gives the range 1 to 1.
  progress_bar1_->setRange(1, std::max(1, model_.Maximum()));
  progress_bar1_->setValue(model_.Position());
  // Acting only on a difference keeps repeated refreshes from raising the window over others
  // again.
  if (model_.Shown() && !isVisible()) {
    show();
    raise();
  } else if (!model_.Shown() && isVisible()) {
    hide();
  }
}

TExcelD_pre::TExcelD_pre(TExcelStartModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("Excel"), parent), model_(model) {
  auto* grid = new QGridLayout(this);
  check_box1_ = new QCheckBox(QStringLiteral("Replace object table"), this);
  auto* note = new QLabel(QStringLiteral("(otherwise append  objects)"), this);
  note->setTextFormat(Qt::PlainText);
  auto* button1 = new QPushButton(QStringLiteral("Import"), this);
  auto* button2 = new QPushButton(QStringLiteral("Cancel"), this);
  grid->addWidget(check_box1_, 0, 0, 1, 2);
  grid->addWidget(note, 1, 0, 1, 2);
  grid->addWidget(button1, 2, 0);
  grid->addWidget(button2, 2, 1);
  connect(button1, &QPushButton::clicked, this, [this] {
    // The model needs the choice before Button1Click starts its work; the box is read back
    // afterwards in case the model has changed Replace.
    model_.Replace = check_box1_->isChecked();
    hide();
    model_.Button1Click();
    check_box1_->setChecked(model_.Replace);
  });
  connect(button2, &QPushButton::clicked, this, [this] {
    model_.Button2Click();
    check_box1_->setChecked(model_.Replace);
    hide();
  });
  On_Close = [this] {
    model_.Button2Click();
    check_box1_->setChecked(model_.Replace);
  };
}

void TExcelD_pre::Open() {
  check_box1_->setChecked(model_.Replace);
  show();
  raise();
  activateWindow();
}

}  // namespace conc
