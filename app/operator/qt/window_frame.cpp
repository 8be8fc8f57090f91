/*
 * Walks the sorted caption texts from the first key under a window's prefix to the last and
 * applies those that name its title, a label or a button.
 */
#include "app/operator/qt/window_frame.h"

#include <QAbstractButton>
#include <QLabel>

namespace conc {

void TWindowFrame::Apply_Window_Captions(const TCaptionStore& store, const std::string& prefix) {
  // The dot keeps prefix "Dev" from taking the texts of "Dev2".
  const std::string start = prefix + ".";
  for (auto it = store.Texts().lower_bound(start); it != store.Texts().end(); ++it) {
    const std::string& target = it->first;
    if (target.compare(0, start.size(), start) != 0) break;
    const std::string name = target.substr(start.size());
    if (name.find('.') != std::string::npos) continue;  // grid headers and titles: the models'
    const QString text = QString::fromStdString(it->second);
    if (name == "caption") {
      setWindowTitle(text);
      continue;
    }
    // A name with no widget gives null, both casts then fail and the text is skipped.
    QWidget* widget = findChild<QWidget*>(QString::fromStdString(name));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(text);
    }
  }
}

}  // namespace conc
