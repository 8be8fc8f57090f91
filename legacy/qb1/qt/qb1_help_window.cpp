/*
 * Builds both help texts once, as labels stacked in one layout; the two show calls then only
 * switch which label is visible and take the caption from the same help data as the text.
 */
#include "legacy/qb1/qt/qb1_help_window.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include "legacy/qb1/qb1_help.h"

namespace legacy {

namespace {

QLabel* Text_Label(const Qb1_Help_Text& help, QWidget* parent) {
  std::string text;
  for (const std::string& line : help.Lines) text += line + "\n";
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  // A fixed-width font keeps columns that are lined up with spaces straight.
  label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return label;
}

}  // namespace

TProtHelp::TProtHelp(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Protocol version help");
  auto* layout = new QVBoxLayout(this);
  Protocol_Text = Text_Label(Qb1_Protocol_Help(), this);
  Port_Text = Text_Label(Qb1_Port_Help(), this);
  layout->addWidget(Protocol_Text);
  layout->addWidget(Port_Text);
  // An explicit hide outlasts the window's own show(); without it a plain show() would display
  // both texts.
  Port_Text->hide();
}

void TProtHelp::ShowProtocolHelp() {
  setWindowTitle(QString::fromStdString(Qb1_Protocol_Help().Caption));
  Port_Text->hide();
  Protocol_Text->show();
  show();
  raise();
}

void TProtHelp::ShowPortHelp() {
  setWindowTitle(QString::fromStdString(Qb1_Port_Help().Caption));
  Protocol_Text->hide();
  Port_Text->show();
  show();
  // Brings the window to the front when it is already open behind another.
  raise();
}

}  // namespace legacy
