#pragma once
// The frame every operator window shares: a top-level window that tells
// its model when it is shown, hidden, activated and closed, and asks it
// whether it may close (an editor with a record it cannot post stays).

#include <QCloseEvent>
#include <QEvent>
#include <QWidget>
#include <functional>

namespace conc {

class TWindowFrame : public QWidget {
 public:
  TWindowFrame(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) { setWindowTitle(caption); }

  std::function<void(bool)> On_Visible;
  std::function<void()> On_Activate;
  std::function<void()> On_Close;
  std::function<bool()> Can_Close;

 protected:
  void showEvent(QShowEvent* event) override {
    if (On_Visible) On_Visible(true);
    QWidget::showEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    if (On_Visible) On_Visible(false);
    QWidget::hideEvent(event);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && On_Activate) On_Activate();
    QWidget::changeEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (Can_Close && !Can_Close()) {
      event->ignore();
      return;
    }
    if (On_Close) On_Close();
    QWidget::closeEvent(event);
  }
};

}  // namespace conc
