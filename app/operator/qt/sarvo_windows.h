#pragma once
// The Sarvo objects window and the Sarvo events window over their models.

#include <QTimer>

#include "app/operator/qt/window_frame.h"
#include "app/operator/sarvo_events_model.h"
#include "app/operator/sarvo_objects_model.h"

class QLabel;
class QPushButton;
class QTableView;

namespace conc {

class TSarvoObjectsWindow final : public TWindowFrame {
 public:
  TSarvoObjectsWindow(TSarvoObjectsModel& model, QWidget* parent);
  TSarvoObjectsModel& Model() { return model_; }
  QTableView* Grid() const { return grid_; }
  QLabel* Date_Label() const { return label1_; }
  QLabel* Time_Label() const { return label2_; }
  void Tick();

 private:
  TSarvoObjectsModel& model_;
  QTableView* grid_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QTimer timer1_;
};

class TSarvoEventsWindow final : public TWindowFrame {
 public:
  TSarvoEventsWindow(TSarvoEventsModel& model, QWidget* parent);
  TSarvoEventsModel& Model() { return model_; }
  QTableView* Grid() const { return grid_; }
  QPushButton* Open_Button() const { return bitbtn1_; }
  QPushButton* Export_Button() const { return bitbtn2_; }
  QPushButton* Sort_Button() const { return button1_; }

 private:
  // Runs a model command that may load a file, then shows the new state.
  void Run(const std::function<void()>& command);

  TSarvoEventsModel& model_;
  QTableView* grid_ = nullptr;
  QPushButton* bitbtn1_ = nullptr;
  QPushButton* bitbtn2_ = nullptr;
  QPushButton* button1_ = nullptr;
  bool offer_pending_ = false;
};

}  // namespace conc
