#pragma once
// The serial redirection window: a thin view of TQB4_LyvA_RedirForm. Its
// poll timer runs while a command is out, so the event loop (and with it
// the main cycle's timers) goes on during the wait; the window is modal
// and its fields are off meanwhile.

#include <QDialog>
#include <QTimer>

#include "app/operator/redirection_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace conc {

class TQB4_LyvA_RedirWindow final : public QDialog {
 public:
  explicit TQB4_LyvA_RedirWindow(TQB4_LyvA_RedirForm& model, QWidget* parent = nullptr);

  void Refresh();

  QLineEdit* DeviceNo() const { return device_no_; }
  QPushButton* Activate() const { return activate_; }
  QPushButton* Deactivate() const { return deactivate_; }
  QLabel* Status() const { return status_; }
  QTimer& PollTimer() { return poll_timer_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TQB4_LyvA_RedirForm& model_;
  QLineEdit* device_no_;
  QPushButton* activate_;
  QPushButton* deactivate_;
  QLabel* status_;
  QTimer poll_timer_;
};

}  // namespace conc
