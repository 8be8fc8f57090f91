#pragma once
// The views of the workbook exchange: the start dialog "Excel" and the
// progress window "ExcelD". Thin: the models hold the rules.

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/operator/excel_exchange_model.h"
#include "app/operator/qt/window_frame.h"

namespace conc {

class TExcelD final : public TWindowFrame {
 public:
  TExcelD(TExcelProgressModel& model, QWidget* parent);
  // Shows what the model says: label, bar, shown or closed.
  void Refresh();

 private:
  TExcelProgressModel& model_;
  QLabel* label1_ = nullptr;
  QProgressBar* progress_bar1_ = nullptr;
  QPushButton* button1_ = nullptr;
};

class TExcelD_pre final : public TWindowFrame {
 public:
  TExcelD_pre(TExcelStartModel& model, QWidget* parent);
  // Shown with the model's state.
  void Open();

 private:
  TExcelStartModel& model_;
  QCheckBox* check_box1_ = nullptr;
};

}  // namespace conc
