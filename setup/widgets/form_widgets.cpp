/*
 * Builds captioned edits and key filters for forms; each object made here gets a Qt parent, which
 * deletes it.
 */
#include "setup/widgets/form_widgets.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>

namespace setup {

bool TKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Asked by key, since its text is no printable character and would pass unasked below.
  if (key->key() == Qt::Key_Backspace) return !allowed_('\b');
  const QString text = key->text();
  if (text.isEmpty() || !text[0].isPrint()) return false;
  const char16_t c = text[0].unicode();
  // Above 0x7F a character is swallowed without asking allowed_, which takes a single char: a
  // typed é (0xE9) is dropped.
  return c > 0x7F || !allowed_(static_cast<char>(c));
}

void FilterKeys(QWidget* edit, std::function<bool(char)> allowed) {
  edit->installEventFilter(new TKeyFilter(edit, std::move(allowed)));
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

void ShowText(QLineEdit* edit, const std::string& text) {
  if (edit->text() != Q(text)) edit->setText(Q(text));
}

QLineEdit* AddLineEdit(QWidget* parent, QFormLayout* form, const char* caption,
                       std::function<void(const std::string&)> changed) {
  auto* edit = new QLineEdit(parent);
  form->addRow(new QLabel(caption, parent), edit);
  // textEdited fires for the user's edits only, so the setText in ShowText does not call changed
  // back.
  QObject::connect(edit, &QLineEdit::textEdited, parent,
                   [changed = std::move(changed)](const QString& text) { changed(text.toStdString()); });
  return edit;
}

}  // namespace setup
