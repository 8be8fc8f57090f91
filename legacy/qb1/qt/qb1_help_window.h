#pragma once
// TProtHelp: the QB1 window's help on the devices table's "Prot. ver."
// and "Port" numbers. Not modal; each call sets its caption and shows its
// own text (plain text) with the other hidden.

#include <QWidget>

class QLabel;

namespace legacy {

class TProtHelp final : public QWidget {
 public:
  explicit TProtHelp(QWidget* parent = nullptr);
  void ShowProtocolHelp();
  void ShowPortHelp();

  QLabel* Protocol_Text = nullptr;
  QLabel* Port_Text = nullptr;
};

}  // namespace legacy
