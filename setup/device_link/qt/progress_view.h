#pragma once
// The step display panel: a thin view of TFrame_ProgressInfo. It shows the
// model's lines with their formats, the title and the buttons, forwards
// clicks, and runs the 100 ms update timer while the model wants it.
// Tool and device texts are plain text everywhere (never rich text).

#include <QWidget>

#include "setup/device_link/progress_steps.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace setup {

class TProgressInfoView final : public QWidget {
 public:
  TProgressInfoView(TFrame_ProgressInfo& model, QWidget* parent = nullptr);

  // Shows the model again after a start operation or a report.
  void Refresh();

  QLabel* Label_Info() const { return label_; }
  QPushButton* Button_Cancel() const { return cancel_; }
  QPushButton* Button_Save() const { return save_; }
  QPushButton* Button_SaveOrig() const { return save_orig_; }
  QTextEdit* RichEdit1() const { return text_; }
  QTimer* Timer_ProgressUpdate() const { return timer_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void DrawLine(int index);

  TFrame_ProgressInfo& model_;
  QLabel* label_;
  QPushButton* cancel_;
  QPushButton* save_;
  QPushButton* save_orig_;
  QTextEdit* text_;
  QTimer* timer_;
};

}  // namespace setup
