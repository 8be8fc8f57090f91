#pragma once
// Texts of the SCL dialogs' models into their widgets: always plain text,
// since they come from files and devices.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <QBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QString>

namespace setup {

inline QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline QString Q_Lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list.push_back(Q(line));
  return list.join('\n');
}

// A read-only, borderless memo.
inline QPlainTextEdit* Make_Memo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  return memo;
}

// A row of buttons at the dialog's right edge, in the order given.
inline void Add_Button_Row(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* button : buttons) row->addWidget(button);
  layout->addLayout(row);
}

inline void Fill_List(QListWidget* list, const std::vector<std::string>& items) {
  list->clear();
  for (const std::string& item : items) list->addItem(Q(item));
}

}  // namespace setup
