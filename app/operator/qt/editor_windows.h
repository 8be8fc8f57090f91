#pragma once
// The table editors as thin views over their models: the object editor
// ("IEC objektide seaded") and the channel and controller editor
// ("Kanalite ja kontrollerite seaded"). Each takes its tables over when it
// is shown; closing it posts what is being edited first and stays open
// when a record cannot be posted; the program hides them (after idle
// minutes, Reset.cmp, the activation of changes) with Hide_Automatically,
// which logs instead.

#include <QTimer>
#include <array>

#include "app/operator/channel_editor_model.h"
#include "app/operator/object_editor_model.h"
#include "app/operator/qt/paradox_grid.h"
#include "app/operator/qt/window_frame.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace conc {

class TForm7_object_config final : public TWindowFrame {
 public:
  TForm7_object_config(TObjectEditorModel& model, QWidget* parent);
  TObjectEditorModel& Model() { return model_; }
  void Hide_Automatically();

  TParadoxGrid* Grid() const { return grid_; }
  QPushButton* Activate_Button() const { return button1_; }
  QPushButton* Similar_Button() const { return button3_; }
  QCheckBox* Opc_Box() const { return opc_; }
  QAction* Post_Action() const { return post_; }
  QAction* Similar_Action() const { return similar_; }
  QAction* Browse_Action() const { return browse_; }

 private:
  TObjectEditorModel& model_;
  TParadoxGrid* grid_ = nullptr;
  QPushButton* button1_ = nullptr;
  QPushButton* button3_ = nullptr;
  QCheckBox* opc_ = nullptr;
  QAction* post_ = nullptr;
  QAction* similar_ = nullptr;
  QAction* browse_ = nullptr;
};

class TForm1 final : public TWindowFrame {
 public:
  TForm1(TChannelEditorModel& model, QWidget* parent);
  TChannelEditorModel& Model() { return model_; }
  void Hide_Automatically();

  TParadoxGrid* Grid(TChannelEditorModel::TGrid g) const { return grids_[static_cast<size_t>(g)]; }
  QPushButton* Activate_Button() const { return button1_; }
  // The caption panels of a grid, in the model's order.
  const std::vector<QLabel*>& Caption_Labels(TChannelEditorModel::TGrid g) const {
    return captions_[static_cast<size_t>(g)];
  }
  bool Timer_Running() const { return timer1_.isActive(); }
  // Timer1's work: the captions from the grids as they stand.
  void Timer1Timer();

 private:
  void Place_Captions();

  TChannelEditorModel& model_;
  std::array<TParadoxGrid*, TChannelEditorModel::Grid_Count> grids_{};
  std::array<QWidget*, TChannelEditorModel::Grid_Count> strips_{};
  std::array<std::vector<QLabel*>, TChannelEditorModel::Grid_Count> captions_;
  QPushButton* button1_ = nullptr;
  QTimer timer1_;
};

}  // namespace conc
