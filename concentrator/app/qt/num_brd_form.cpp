/*
 * Builds the dialog and turns button clicks and typed digits into the callbacks of Requests. Each
 * callback is tested before it is called, so the owner may leave some unset. Typed text passes
 * through Read_Brightness_Field, which returns the text to show and, where there is one, the value
 * to request.
 */
#include "concentrator/app/qt/num_brd_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "concentrator/app/windows/num_board_field.h"

namespace conc {

TNum_Brd_Form::TNum_Brd_Form(Requests requests, QWidget* parent) : QDialog(parent), requests_(std::move(requests)) {
  setWindowTitle("Numeric Board");
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  off_ = new QPushButton("OFF", this);
  on_ = new QPushButton("ON", this);
  buttons->addWidget(off_);
  buttons->addWidget(on_);
  auto* field_row = new QHBoxLayout;
  field_row->addWidget(new QLabel("Brightness (1 - 99) :", this));
  brightness_ = new QLineEdit(this);
  brightness_->setMaxLength(2);
  brightness_->setFixedWidth(brightness_->fontMetrics().horizontalAdvance("000") + 12);
  field_row->addWidget(brightness_);
  field_row->addStretch();
  layout->addLayout(buttons);
  layout->addLayout(field_row);
  // The dialog keeps the size its layout asks for and cannot be resized by the user.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(on_, &QPushButton::clicked, this, [this] {
    if (requests_.On) requests_.On();
  });
  connect(off_, &QPushButton::clicked, this, [this] {
    if (requests_.Off) requests_.Off();
  });
  // textEdited fires for user input only, so the setText in Brightness_Edited does not call the
  // handler again.
  connect(brightness_, &QLineEdit::textEdited, this, [this](const QString& text) { Brightness_Edited(text); });
}

void TNum_Brd_Form::Brightness_Edited(const QString& text) {
  const TBrightnessField field = Read_Brightness_Field(text.toStdString());
  const QString shown = QString::fromStdString(field.Shown);
  // Setting the text moves the cursor to the end, so it is left alone unless it has to be
  // corrected.
  if (shown != text) brightness_->setText(shown);
  if (field.Value && requests_.Brightness) requests_.Brightness(*field.Value);
}

}  // namespace conc
