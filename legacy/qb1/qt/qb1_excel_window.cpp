/*
 * Mirrors the window model's Excel state: each Refresh copies label, bar and visibility, so the
 * window closes only once the model clears Visible, not on the button's click.
 */
#include "legacy/qb1/qt/qb1_excel_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "legacy/qb1/qb1_window_model.h"

namespace legacy {

TExcelDQB1::TExcelDQB1(TQB1_form_model& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
  setWindowTitle("Excel");
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setTextFormat(Qt::PlainText);
  ProgressBar1 = new QProgressBar(this);
  Button1 = new QPushButton("Cancel", this);
  layout->addWidget(Label1);
  layout->addWidget(ProgressBar1);
  layout->addWidget(Button1);
  connect(Button1, &QPushButton::clicked, this, [this] { model_.Excel_Cancel(); });
}

void TExcelDQB1::Refresh() {
  const auto& e = model_.Excel;
  Label1->setText(QString::fromStdString(e.Label));
  ProgressBar1->setRange(1, std::max(e.Maximum, 1));
  // QProgressBar ignores values outside its range, hence the clamp: 12000 of 10000 shows 10000,
  // and Maximum 0 gives range 1 to 1.
  ProgressBar1->setValue(std::clamp(e.Position, 1, std::max(e.Maximum, 1)));
  setVisible(e.Visible);
}

}  // namespace legacy
