#pragma once
// The numeric board dialog ("Numeric Board"): "ON" and "OFF" switch the
// numeric boards, the brightness field (digits only, 1..99) sets their
// brightness. It only raises requests through the callbacks it is given;
// the numeric board thread sends them.

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace conc {

class TNum_Brd_Form final : public QDialog {
 public:
  struct Requests {
    std::function<void()> On;
    std::function<void()> Off;
    std::function<void(int)> Brightness;  // 1..99
  };
  TNum_Brd_Form(Requests requests, QWidget* parent);

  // For the dialog's tests.
  QPushButton* On_Button() const { return on_; }
  QPushButton* Off_Button() const { return off_; }
  QLineEdit* Brightness_Field() const { return brightness_; }

 private:
  void Brightness_Edited(const QString& text);

  Requests requests_;
  QPushButton* on_ = nullptr;
  QPushButton* off_ = nullptr;
  QLineEdit* brightness_ = nullptr;
};

}  // namespace conc
