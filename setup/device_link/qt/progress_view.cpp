/*
 * Shows the step model in a read-only text field, one text block per step, with title and buttons
 * above. A timer tick or a report makes the model draw a line, and its OnLineDrawn brings that
 * line's index back to DrawLine. Refresh takes over the rest: title, buttons, the number of blocks
 * and the timer. It has to run after the model was started for a new transfer, since OnLineDrawn
 * covers single lines only.
 */
#include "setup/device_link/qt/progress_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace setup {

namespace {

// Grey and normal text come from the widget's palette and so follow the desktop's colours; only
// red is fixed.
QColor ColorOf(const QPalette& palette, TLineColor color) {
  switch (color) {
    case TLineColor::GrayText: return palette.color(QPalette::Disabled, QPalette::WindowText);
    case TLineColor::Red: return Qt::red;
    default: return palette.color(QPalette::Active, QPalette::WindowText);
  }
}

}  // namespace

TProgressInfoView::TProgressInfoView(TFrame_ProgressInfo& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      label_(new QLabel(this)),
      cancel_(new QPushButton(this)),
      save_(new QPushButton(TFrame_ProgressInfo::SaveCaption, this)),
      save_orig_(new QPushButton(TFrame_ProgressInfo::SaveOrigCaption, this)),
      text_(new QTextEdit(this)),
      timer_(new QTimer(this)) {
  label_->setTextFormat(Qt::PlainText);
  text_->setReadOnly(true);
  text_->setAcceptRichText(false);
  text_->setLineWrapMode(QTextEdit::NoWrap);
  text_->setFrameStyle(QFrame::NoFrame);
  auto* top = new QHBoxLayout;
  top->addWidget(label_, 1);
  top->addWidget(save_);
  top->addWidget(save_orig_);
  top->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(text_, 1);
  timer_->setInterval(TFrame_ProgressSteps::TimerIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    model_.Steps.Timer_ProgressUpdate();
    // The model cannot reach this timer, so each tick checks whether the model has switched it
    // off, as it does on DONE. Switching it on again is left to Refresh and resizeEvent.
    if (!model_.Steps.TimerEnabled) timer_->stop();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    model_.Button_CancelClick();
    Refresh();
  });
  connect(save_, &QPushButton::clicked, this, [this] { model_.Button_SaveClick(); });
  connect(save_orig_, &QPushButton::clicked, this, [this] { model_.Button_SaveOrigClick(); });
  model_.Steps.OnLineDrawn = [this](int index) { DrawLine(index); };
  Refresh();
}

void TProgressInfoView::Refresh() {
  label_->setText(QString::fromStdString(model_.Label_Info));
  cancel_->setText(QString::fromStdString(model_.CancelCaption));
  save_->setVisible(model_.SaveVisible);
  save_orig_->setVisible(model_.SaveOrigVisible);
  const auto& lines = model_.Steps.Lines();
  // An empty document still counts one block, so an empty list is asked for separately. Four lines
  // need three line breaks to make four blocks; with none, size() - 1 would wrap around.
  if (text_->document()->blockCount() != static_cast<int>(lines.size()) || lines.empty()) {
    text_->clear();
    // One block per line, filled by DrawLine.
    text_->setPlainText(QString(static_cast<int>(lines.empty() ? 0 : lines.size() - 1), '\n'));
  }
  for (size_t i = 0; i < lines.size(); ++i) DrawLine(static_cast<int>(i));
  // Started only when idle: start() on a running QTimer begins its interval anew, and frequent
  // refreshes would keep putting off the tick.
  if (model_.Steps.TimerEnabled && !timer_->isActive()) timer_->start();
  if (!model_.Steps.TimerEnabled) timer_->stop();
}

void TProgressInfoView::DrawLine(int index) {
  const auto& lines = model_.Steps.Lines();
  if (index < 0 || static_cast<size_t>(index) >= lines.size()) return;
  QTextBlock block = text_->document()->findBlockByNumber(index);
  // While a longer script is being loaded, the model draws lines whose blocks do not exist yet.
  // They are skipped here and filled by the next Refresh.
  if (!block.isValid()) return;
  const TDrawnLine& line = lines[static_cast<size_t>(index)];
  QTextCursor cursor(block);
  // Selects the old text up to but not including the block's end, so insertText replaces the text
  // and the number of blocks stays the same.
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  // insertText takes the text as it is: no markup is ever interpreted.
  cursor.insertText(QString::fromStdString(line.Text));
  // The order matters: setCharFormat replaces the whole format, so the number and caption must
  // come after the line they lie in.
  for (const TLineFormat& run : {line.Whole, line.Number, line.Caption}) {
    QTextCursor part(block);
    part.setPosition(block.position() + run.Start);
    // block.length() counts the block separator, hence the -1. A waiting " 1. Download file" has
    // 17 characters, but its caption run ends at 4 + 14 = 18 and is cut to 17, which keeps the
    // selection out of the next block.
    part.setPosition(std::min(block.position() + run.Start + run.Length, block.position() + block.length() - 1),
                     QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setFontWeight(run.Bold ? QFont::Bold : QFont::Normal);
    format.setFontStrikeOut(run.StrikeOut);
    format.setForeground(ColorOf(palette(), run.Color));
    part.setCharFormat(format);
  }
}

void TProgressInfoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  model_.FrameResize(event->size().height());
  if (model_.Steps.TimerEnabled && !timer_->isActive()) timer_->start();
  if (!model_.Steps.TimerEnabled) timer_->stop();
}

}  // namespace setup
