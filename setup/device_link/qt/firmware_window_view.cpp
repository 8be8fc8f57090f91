/*
 * Builds the update window over its model and redraws it from the model's fields. Clicks, showing
 * and closing go to the model; the model answers through OnChanged, which runs Refresh and
 * rebuilds the whole log. The view keeps no log text of its own beyond what the widget shows, so
 * the model stays the one source.
 */
#include "setup/device_link/qt/firmware_window_view.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace setup {

TSSHUpdateFormView::TSSHUpdateFormView(TSSHUpdateForm& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(TSSHUpdateForm::Caption);
  resize(TSSHUpdateForm::Width, TSSHUpdateForm::Height);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QHBoxLayout;
  button1_ = new QPushButton(TSSHUpdateForm::Button1Caption, this);
  button2_ = new QPushButton(TSSHUpdateForm::Button2Caption, this);
  button3_ = new QPushButton(TSSHUpdateForm::Button3Caption, this);
  panel->addWidget(button1_);
  panel->addWidget(button2_);
  panel->addWidget(button3_);
  panel->addStretch();
  layout->addLayout(panel);
  log_ = new QTextEdit(this);
  log_->setReadOnly(true);
  log_->setAcceptRichText(false);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(log_);
  connect(button1_, &QPushButton::clicked, this, [this] { model_.Button1Click(); });
  connect(button2_, &QPushButton::clicked, this, [this] { model_.Button2Click(); });
  connect(button3_, &QPushButton::clicked, this, [this] { model_.Button3Click(); });
  // A hook that is already set is kept, so a caller can replace the file dialog. A cancelled
  // dialog gives an empty name, which becomes nullopt.
  if (!model_.OpenDialog1) {
    model_.OpenDialog1 = [this](const std::string&) -> std::optional<std::string> {
      const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), "Update file (*.7z)");
      if (file.isEmpty()) return std::nullopt;
      return file.toStdString();
    };
  }
  model_.OnChanged = [this] { Refresh(); };
  Refresh();
}

void TSSHUpdateFormView::Refresh() {
  button2_->setEnabled(model_.Button2Enabled);
  log_->clear();
  QTextCursor cursor(log_->document());
  // A cleared document still has one empty block, which takes the first line. Three lines
  // therefore need two insertBlock calls; one more would leave a blank line at the top.
  bool first = true;
  for (const TSSHUpdateForm::TLogLine& line : model_.RichEdit_Log) {
    QTextCharFormat format;
    if (line.Style == TSSHUpdateForm::TLineStyle::Header) format.setFontWeight(QFont::Bold);
    if (line.Style == TSSHUpdateForm::TLineStyle::Result) format.setForeground(QColor(0, 100, 0));
    if (!first) cursor.insertBlock();
    first = false;
    cursor.insertText(QString::fromStdString(line.Text), format);
  }
  if (model_.Visible) {
    log_->moveCursor(QTextCursor::End);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
  }
}

void TSSHUpdateFormView::showEvent(QShowEvent* event) {
  model_.FormShow();
  QWidget::showEvent(event);
}

void TSSHUpdateFormView::closeEvent(QCloseEvent* event) {
  model_.FormClose();
  QWidget::closeEvent(event);
}

TSSHUpdateFormInstance& GetSSHUpdateForm() {
  // Never deleted on purpose: a static object would be destroyed after main returns, when the
  // QApplication its widgets need may be gone. The first call creates widgets, so the QApplication
  // must exist by then.
  static TSSHUpdateFormInstance* instance = new TSSHUpdateFormInstance;  // lives as long as the program
  return *instance;
}

}  // namespace setup
