#pragma once
// The IEC objects window over its model: the grid with its reset column,
// the date and time labels, the hint, the buttons and the shortcuts
// Ctrl+F12 "Control op." and Ctrl+F9 "Launch changes" of the grid.

#include <QTimer>

#include "app/operator/iec_objects_model.h"
#include "app/operator/qt/window_frame.h"

class QLabel;
class QPushButton;
class QTableView;

namespace conc {

class TIecObjectsWindow final : public TWindowFrame {
 public:
  TIecObjectsWindow(TIecObjectsModel& model, QWidget* parent);
  TIecObjectsModel& Model() { return model_; }

  QTableView* Grid() const { return grid_; }
  QPushButton* Control_Button() const { return button1_; }
  QPushButton* Reset_Button() const { return button2_; }
  QLabel* Date_Label() const { return label1_; }
  QLabel* Time_Label() const { return label2_; }
  // Timer1's work: the model's tick, then the labels.
  void Tick();

 private:
  TIecObjectsModel& model_;
  QTableView* grid_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QPushButton* button1_ = nullptr;
  QPushButton* button2_ = nullptr;
  QTimer timer1_;
};

}  // namespace conc
