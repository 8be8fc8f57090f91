#pragma once
// The operator's command windows as thin views over their models: the
// control window ("Juhtimine"), the numeric board dialog ("Numeric
// Board"), the controller reset ("IEC kontr. Reset") and the About window
// ("Programmist").

#include <QTimer>
#include <QWidget>
#include <array>
#include <string>

#include "app/operator/control_window_model.h"
#include "app/operator/numeric_board_model.h"
#include "app/operator/qt/window_frame.h"
#include "app/operator/reset_about_models.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace conc {

class TForm16_juhtimine final : public TWindowFrame {
 public:
  TForm16_juhtimine(TControlWindowModel& model, QWidget* parent);
  TControlWindowModel& Model() { return model_; }

  // The IEC objects window's hand-over of an object; shows the window.
  void Show_Object(const std::string& id, const std::string& name, TControlColour colour);
  // The model's layout and key colours on the labels.
  void Refresh();

  QLabel* Label(int n) const { return labels_[static_cast<size_t>(n)]; }  // Label1 .. Label9
  QLineEdit* Setpoint_Field() const { return mask_edit1_; }
  QLabel* Message_Line() const { return message_line_; }
  QAction* Action(const QString& text) const;

 private:
  TControlWindowModel& model_;
  std::array<QLabel*, 10> labels_{};
  QLineEdit* mask_edit1_ = nullptr;
  QLabel* message_line_ = nullptr;
  QPushButton* button1_ = nullptr;
  QPushButton* button2_ = nullptr;
  QTimer grace_timer_;
};

class TNum_Brd_Form final : public TWindowFrame {
 public:
  TNum_Brd_Form(TNumericBoardModel& model, QWidget* parent);
  QPushButton* On_Button() const { return on_; }
  QPushButton* Off_Button() const { return off_; }
  QLineEdit* Brightness_Field() const { return brightness_; }

 private:
  TNumericBoardModel& model_;
  QPushButton* on_ = nullptr;
  QPushButton* off_ = nullptr;
  QLineEdit* brightness_ = nullptr;
};

class TForm9_reset_controller final : public TWindowFrame {
 public:
  TForm9_reset_controller(TResetControllerModel& model, QWidget* parent);
  QLineEdit* Number_Field() const { return mask_edit1_; }
  QLineEdit* Code_Field() const { return mask_edit2_; }
  QPushButton* Send_Button() const { return button1_; }
  QLabel* Message_Label() const { return label3_; }

 private:
  TResetControllerModel& model_;
  QLineEdit* mask_edit1_ = nullptr;
  QLineEdit* mask_edit2_ = nullptr;
  QPushButton* button1_ = nullptr;
  QLabel* label3_ = nullptr;
};

class TForm10_about final : public TWindowFrame {
 public:
  explicit TForm10_about(QWidget* parent);
  QLabel* Global_Id_Label() const { return label8_; }
  QLabel* Qb1_Label() const { return label6_; }

 private:
  QLabel* label6_ = nullptr;
  QLabel* label8_ = nullptr;
};

}  // namespace conc
