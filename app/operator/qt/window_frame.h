#pragma once
// The frame every operator window shares: a top-level window that tells
// its model when it is shown, hidden, activated and closed, and asks it
// whether it may close (an editor with a record it cannot post stays).

#include <QCloseEvent>
#include <QEvent>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "concentrator/config/captions_file.h"

namespace conc {

class TWindowFrame : public QWidget {
 public:
  TWindowFrame(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) { setWindowTitle(caption); }

  std::function<void(bool)> On_Visible;
  std::function<void()> On_Activate;
  std::function<void()> On_Close;
  std::function<bool()> Can_Close;

  // The captions file's texts for this window: "<prefix>.caption" its
  // title, "<prefix>.<Name>" the label or button named Name (set as plain
  // text: a '<' in a site's text is never markup).
  void Apply_Window_Captions(const TCaptionStore& store, const std::string& prefix);

 protected:
  // Names the texts the captions file addresses in this window.
  void Name_Captioned(std::initializer_list<std::pair<QWidget*, const char*>> widgets) {
    for (const auto& [widget, name] : widgets) widget->setObjectName(QString::fromLatin1(name));
  }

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
