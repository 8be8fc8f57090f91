/*
 * Builds two read-only text windows that copy their model's text when Refresh is called; the
 * constructors leave the text box empty until then.
 */
#include "setup/front_end/qt/small_forms.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace setup {

TLogForm::TLogForm(const TLogFormModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(QString::fromUtf8(LogFormCaption.data(), static_cast<qsizetype>(LogFormCaption.size())));
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars
  layout->addWidget(text_);
  resize(600, 300);
}

void TLogForm::Refresh() { text_->setPlainText(QString::fromStdString(model_.Text())); }

TconfLoadErrorForm::TconfLoadErrorForm(TconfLoadErrorModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(QString::fromUtf8(LoadErrorCaption.data(), static_cast<qsizetype>(LoadErrorCaption.size())));
  auto* layout = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setReadOnly(true);
  // Without a horizontal bar, long lines stay readable because QPlainTextEdit wraps at the
  // widget's width by default.
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(memo_);
  ok_ = new QPushButton("OK", this);
  layout->addWidget(ok_);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // The model's flag is cleared together with hiding, so both agree that the window is closed.
    model_.Visible = false;
    hide();
  });
  resize(500, 300);
}

// Replaces the whole text, so repeated calls do not pile up lines.
void TconfLoadErrorForm::Refresh() { memo_->setPlainText(QString::fromStdString(model_.Text())); }

}  // namespace setup
