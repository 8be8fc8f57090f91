#pragma once
// What the Linux dialogs' widget tests share: typing into boxes, clicking
// the dialog buttons, committing a grid cell, and every device file's text
// for the "Cancel changes nothing" checks.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>
#include <string>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/qt/dialog_widgets.h"

namespace setup::testing_dialogs {

inline void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// A cell edit committed as the table's editor commits it.
inline void TypeCell(TEntryGridView* grid, int data_row, int column, const QString& text) {
  grid->DataItem(data_row, column)->setText(text);
  QCoreApplication::processEvents();
}

inline void ClickBox(QAbstractButton* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

inline QAbstractButton* DialogButton(QWidget* dialog, QDialogButtonBox::StandardButton which) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  return box ? box->button(which) : nullptr;
}

inline void PressOk(QWidget* dialog) { QTest::mouseClick(DialogButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton); }
inline void PressCancel(QWidget* dialog) {
  QTest::mouseClick(DialogButton(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
}

inline std::map<std::string, std::string> FileTexts(const TLinuxConf& conf) {
  std::map<std::string, std::string> texts;
  for (const TLinuxConfFile* file : conf.Files.Items()) texts[file->Path] = file->GetText();
  return texts;
}

}  // namespace setup::testing_dialogs
