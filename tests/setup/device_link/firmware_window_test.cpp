// The firmware update window's log, headless: stamps, the line limit,
// formats, and the controller's callbacks handed back on close.
#include "setup/device_link/qt/firmware_window_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

#include "link_fixture.h"
#include "setup/device_link/transfer_controller.h"

namespace setup {
namespace {

// One application per program: the step panel's tests may have made it.
QApplication& App() {
  // Qt allows one application object per process, so an existing one is reused.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // static like the application itself.
  static int argc = 1;
  static char name[] = "firmware_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

class FirmwareWindow : public ::testing::Test {
 protected:
  // The clock stands at 06:07:08, and the stamps print its date as "2026.05.03", the fourth value
  // before the second. The application is made here because a test may create widgets, which need
  // one.
  FirmwareWindow() : clock_({2026, 3, 4, 5, 6, 7, 8, 9}), model_(&clock_) { App(); }
  std::string Text(size_t i) const { return model_.RichEdit_Log.at(i).Text; }

  platform::FakeClock clock_;
  TSSHUpdateForm model_;
};

// The first line gets the date as there is none before it. Three seconds later the hour is still 6
// and the short form 06:07:11 is enough; 60 minutes more make it 07:07:11, and the changed hour
// brings the date back.
TEST_F(FirmwareWindow, OneCallSharesOneStampAndTheHourChangeGetsTheLongOne) {
  model_.AddLogText("first\nsecond\n");
  clock_.Advance(std::chrono::seconds(3));
  model_.AddLogLines({"third", "fourth"});
  clock_.Advance(std::chrono::minutes(60));
  model_.AddLogText("fifth");
  const std::vector<std::string> expected = {"2026.05.03 06:07:08: first", "2026.05.03 06:07:08: second",
                                             "06:07:11: third",           "06:07:11: fourth",
                                             "2026.05.03 07:07:11: fifth"};
  ASSERT_EQ(model_.RichEdit_Log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Text(i), expected[i]);
}

TEST_F(FirmwareWindow, KeepsTheNewest4096Lines) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  model_.AddLogText(text);
  ASSERT_EQ(model_.RichEdit_Log.size(), TSSHUpdateForm::MaxLogLines);
  EXPECT_EQ(Text(0), "2026.05.03 06:07:08: line 904");
  EXPECT_EQ(Text(4095), "2026.05.03 06:07:08: line 4999");
}

// The tags must come back as literal text, since the device's output is not to be read as markup.
// The header line took the long stamp, so the second line carries the short one.
TEST_F(FirmwareWindow, ViewShowsDeviceTextAsPlainTextWithItsFormats) {
  TSSHUpdateFormView view(model_);
  EXPECT_EQ(view.windowTitle().toStdString(), "Firmware Update");
  EXPECT_FALSE(view.Button2()->isEnabled());
  EXPECT_EQ(view.Button1()->text().toStdString(), "Pick");
  EXPECT_EQ(view.Button3()->text().toStdString(), "Get Result");
  model_.AddLogText("res.txt:", TSSHUpdateForm::TLineStyle::Header);
  model_.AddLogText("<b>ok</b> \xEF\xBF\xBD", TSSHUpdateForm::TLineStyle::Result);
  const QTextBlock header = view.RichEdit_Log()->document()->findBlockByNumber(0);
  const QTextBlock line = view.RichEdit_Log()->document()->findBlockByNumber(1);
  EXPECT_EQ(line.text().toStdString(), "06:07:08: <b>ok</b> \xEF\xBF\xBD");
  EXPECT_EQ(header.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(line.begin().fragment().charFormat().foreground().color(), QColor(0, 100, 0));
}

TEST_F(FirmwareWindow, HandsTheControllersCallbacksBackOnClose) {
  LinkSettings settings("");
  platform::Queued_Gui_Invoker gui;
  TPuttySSHComX link(gui, settings.get());
  int outputs = 0;
  int exits = 0;
  link.OnOutput = [&](const void*, std::string_view, int, const void*) { ++outputs; };
  link.OnExit = [&](const void*, std::string_view, int) { ++exits; };
  model_.Link = &link;
  model_.FormShow();
  // The link's own handlers are emptied after FormShow, so whatever is counted below can come only
  // from the copies that the window saved.
  link.OnOutput = nullptr;
  link.OnExit = nullptr;
  // The upgrade link's lines reach the window's log and the saved handler.
  model_.UpgradeOutput(link.Upgrade.get(), "7-Zip line\n", 1, link.Upgrade.get());
  // The exit code is 0, but the sender is the upgrade link itself and not a runner, so the saved
  // handler is called while the button stays off.
  model_.ExtractEnded(link.Upgrade.get(), "", 0);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(model_.Button2Enabled);  // not a runner's end
  model_.FormClose();
  ASSERT_TRUE(link.OnOutput && link.OnExit);
  // Calling the restored handler raises the count to 2, which proves that it is the original one
  // and not just any function.
  link.OnOutput(nullptr, "", 0, nullptr);
  EXPECT_EQ(outputs, 2);
}

}  // namespace
}  // namespace setup
