#pragma once
// TExcelDQB1: the progress window of the QB1 object list's workbook
// exchange: "Import" or "Export", the bar, "Cancel". It shows what the
// window model says; "Cancel" only asks the worker to stop.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace legacy {

class TQB1_form_model;

class TExcelDQB1 final : public QWidget {
 public:
  TExcelDQB1(TQB1_form_model& model, QWidget* parent = nullptr);
  void Refresh();

  QLabel* Label1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* Button1 = nullptr;  // "Cancel"

 private:
  TQB1_form_model& model_;
};

}  // namespace legacy
