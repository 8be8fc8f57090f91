/*
 * Shows a form model as a modal dialog. Keys, edits and clicks go to the model, whose OnChanged
 * calls Refresh to copy its state into the widgets; the poll timer is started and stopped there
 * too, following Busy().
 */
#include "app/operator/qt/redirection_window.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace conc {

namespace {

// Enter on the keypad counts as Enter, but a 5 typed on the keypad or with Ctrl is Other.
TRedirKey KeyOf(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Backspace: return TRedirKey::Backspace;
    case Qt::Key_Return:
    case Qt::Key_Enter: return TRedirKey::Enter;
    case Qt::Key_Delete: return TRedirKey::Delete;
    default: break;
  }
  // The digits of the main keyboard only, as the window has always taken.
  if (key.key() >= Qt::Key_0 && key.key() <= Qt::Key_9 && !(key.modifiers() & Qt::KeypadModifier) &&
      !(key.modifiers() & Qt::ControlModifier))
    return TRedirKey::MainDigit;
  return TRedirKey::Other;
}

}  // namespace

TQB4_LyvA_RedirWindow::TQB4_LyvA_RedirWindow(TQB4_LyvA_RedirForm& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(TQB4_LyvA_RedirForm::Caption);
  setModal(true);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Device no:", this), 0, 0);
  device_no_ = new QLineEdit(this);
  grid->addWidget(device_no_, 0, 1);
  activate_ = new QPushButton("Activate", this);
  deactivate_ = new QPushButton("Deactivate", this);
  grid->addWidget(activate_, 1, 0);
  grid->addWidget(deactivate_, 1, 1);
  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  grid->addWidget(status_, 2, 0, 1, 2);
  // The filter sees a key before the field does, so DeviceNoKeyDown runs ahead of the edit that
  // key causes.
  device_no_->installEventFilter(this);
  poll_timer_.setInterval(TQB4_LyvA_RedirForm::PollIntervalMs);
  connect(&poll_timer_, &QTimer::timeout, this, [this] { model_.PollTick(); });
  // textEdited, unlike textChanged, stays silent when Refresh calls setText, so the model does not
  // get its own text back.
  connect(device_no_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.DeviceNoChanged(text.toStdString()); });
  connect(activate_, &QPushButton::clicked, this, [this] {
    // Brings the model's text level with the field before the click is handled.
    model_.DeviceNoText = device_no_->text().toStdString();
    model_.ActivateClick();
  });
  connect(deactivate_, &QPushButton::clicked, this, [this] { model_.DeactivateClick(); });
  model_.OnChanged = [this] { Refresh(); };
  Refresh();
}

void TQB4_LyvA_RedirWindow::Refresh() {
  const QString text = QString::fromStdString(model_.DeviceNoText);
  // setText would move the text cursor to the end, so an equal text is left alone.
  if (device_no_->text() != text) device_no_->setText(text);
  const bool busy = model_.Busy();
  device_no_->setEnabled(!busy);
  activate_->setEnabled(model_.ActivateEnabled && !busy);
  deactivate_->setEnabled(model_.DeactivateEnabled && !busy);
  status_->setText(QString::fromStdString(model_.StatusText));
  status_->setVisible(model_.StatusVisible);
  // Starting a running timer begins its interval anew, and frequent refreshes would then put off
  // the tick.
  if (busy && !poll_timer_.isActive()) poll_timer_.start();
  if (!busy) poll_timer_.stop();
}

void TQB4_LyvA_RedirWindow::showEvent(QShowEvent* event) {
  // The model is prepared before the dialog is painted.
  model_.FormShow();
  QDialog::showEvent(event);
}

bool TQB4_LyvA_RedirWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == device_no_ && event->type() == QEvent::KeyPress)
    model_.DeviceNoKeyDown(KeyOf(*static_cast<QKeyEvent*>(event)));
  // The key is only reported, so the field still gets it unless the base class filters it.
  return QDialog::eventFilter(watched, event);
}

}  // namespace conc
