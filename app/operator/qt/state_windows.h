#pragma once
// The device state window (its refresh runs shown or not), the upper
// channel window (its timer runs only while it is shown) and the small
// IEC-104 start/stop window that the device state window opens with F3.

#include <QDialog>
#include <QTimer>

#include "app/operator/device_state_model.h"
#include "app/operator/iec104_start_stop.h"
#include "app/operator/qt/window_frame.h"
#include "app/operator/upper_channels_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace conc {

class TIec104StartStopWindow final : public QDialog {
 public:
  explicit TIec104StartStopWindow(QWidget* parent);
  TIec104StartStop& Model() { return model_; }
  QLineEdit* Channel_Field() const { return edit_; }
  QPushButton* Stop_Button() const { return stop_; }
  QLabel* Message_Label() const { return message_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Show_Message();
  TIec104StartStop model_;
  QLineEdit* edit_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* message_ = nullptr;
};

class TDeviceStateWindow final : public TWindowFrame {
 public:
  TDeviceStateWindow(TDeviceStateModel& model, TIec104StartStopWindow* start_stop, QWidget* parent);
  TDeviceStateModel& Model() { return model_; }
  QTableView* Grid() const { return grid_; }
  QPushButton* Silence_Button() const { return button1_; }
  QPushButton* Reset_Button() const { return button2_; }

 private:
  TDeviceStateModel& model_;
  QTableView* grid_ = nullptr;
  QPushButton* button1_ = nullptr;
  QPushButton* button2_ = nullptr;
  QTimer timer1_;
};

class TUpperChannelsWindow final : public TWindowFrame {
 public:
  TUpperChannelsWindow(TUpperChannelsModel& model, QWidget* parent);
  TUpperChannelsModel& Model() { return model_; }
  QTableView* Grid() const { return grid_; }
  bool Timer_Running() const { return timer1_.isActive(); }

 private:
  TUpperChannelsModel& model_;
  QTableView* grid_ = nullptr;
  QTimer timer1_;
};

}  // namespace conc
