// The step panel shows the model as plain text, offscreen.
#include "setup/device_link/qt/progress_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace setup {
namespace {

// QApplication keeps references to argc and argv, so both are static like the application itself.
// It is built on the first call.
QApplication& App() {
  static int argc = 1;
  static char name[] = "progress_view_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

TEST(ProgressView, ShowsTheModelsLinesAndButtons) {
  App();
  platform::FakeClock clock;
  platform::Install_Clock(&clock);
  TFrame_ProgressInfo model;
  TProgressInfoView view(model);
  model.StartReadBin();
  // The view is brought up to date by hand, as no event loop runs here.
  view.Refresh();
  EXPECT_EQ(view.RichEdit1()->toPlainText().toStdString(), " 1. Download file\n 2. MD5 check\n 3. Open file\n 4. Done");
  EXPECT_EQ(view.Button_Cancel()->text().toStdString(), "Cancel");
  EXPECT_TRUE(view.Timer_ProgressUpdate()->isActive());
  // 2500 ms after the start the first step shows 00:02.500.
  clock.Advance(std::chrono::milliseconds(2500));
  // A device's text that looks like markup stays text.
  model.SetStepState("DOWNLOAD", 4, "<b>FAILED</b> & gone");
  view.Refresh();
  EXPECT_EQ(view.RichEdit1()->document()->findBlockByNumber(0).text().toStdString(),
            " 1. Download file (00:02.500) <b>FAILED</b> & gone");
  EXPECT_EQ(view.Label_Info()->textFormat(), Qt::PlainText);
  EXPECT_EQ(view.Button_Cancel()->text().toStdString(), "Close");
  const QTextBlock block = view.RichEdit1()->document()->findBlockByNumber(0);
  QTextCursor caption(block);
  // charFormat describes the character before the cursor, so offset 6 reads the "o" of "Download",
  // inside the caption that starts at offset 4.
  caption.setPosition(block.position() + 6);
  EXPECT_EQ(caption.charFormat().foreground().color(), QColor(Qt::red));
  EXPECT_EQ(caption.charFormat().fontWeight(), QFont::Bold);
  // clock is a local, so its pointer must be withdrawn before the test returns.
  platform::Install_Clock(nullptr);
}

}  // namespace
}  // namespace setup
