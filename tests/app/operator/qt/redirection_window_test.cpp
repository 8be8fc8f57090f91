/*
 * Drives the redirection window headless through real Qt key and mouse events, with its model
 * wired to a mailbox made of two lambdas. The window and the test share that one model, so each
 * test reads a result from the widgets or the model, whichever shows it best. A click only starts
 * a command; the window's poll timer carries it to its end, so the tests spin the event loop until
 * the model is no longer busy.
 */
#include "app/operator/qt/redirection_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace conc {
namespace {


class RedirectionWindow : public testing::Test {
 protected:
  // The number is a text, as the form asks for it; without one the form would post nothing.
  void SetUp() override {
    model.GetControllerNumber = [] { return std::string("3"); };
  }
  int posts = 0;
  // Stays 3 until a test changes it, and a command that keeps reading 3 ends as timed out.
  uint8_t state = 3;
  // Declared after posts and state, which its lambdas use, and before window, which is built on it
  // and destroyed first.
  TQB4_LyvA_RedirForm model{{[this](int16_t, std::span<const uint16_t>, uint8_t) {
                               ++posts;
                               return true;
                             },
                             [this](int16_t) { return state; }}};
  TQB4_LyvA_RedirWindow window{model};
};

TEST_F(RedirectionWindow, ShowsItsFieldsAndTakesOnlyMainKeyboardDigits) {
  window.show();
  EXPECT_EQ(window.windowTitle(), "QB4 & Lyv-A Conf. Redirection");
  EXPECT_EQ(window.DeviceNo()->text(), "0");
  EXPECT_TRUE(window.Activate()->isEnabled());
  EXPECT_FALSE(window.Deactivate()->isEnabled());
  window.DeviceNo()->clear();
  // The model's own copy is emptied too, so that field and model both start from nothing before
  // the typing.
  model.DeviceNoText.clear();
  QTest::keyClicks(window.DeviceNo(), "12a");
  EXPECT_EQ(window.DeviceNo()->text(), "12");
  QTest::keyClick(window.DeviceNo(), Qt::Key_5, Qt::KeypadModifier);
  EXPECT_EQ(window.DeviceNo()->text(), "12");
  QTest::keyClick(window.DeviceNo(), Qt::Key_Backspace);
  EXPECT_EQ(window.DeviceNo()->text(), "1");
  EXPECT_EQ(model.DeviceNoText, "1");
}

TEST_F(RedirectionWindow, TheEventLoopRunsWhileACommandWaits) {
  window.show();
  window.PollTimer().setInterval(1);  // 100 ms scaled down
  QTimer other;
  int other_ticks = 0;
  QObject::connect(&other, &QTimer::timeout, [&] { ++other_ticks; });
  other.start(1);
  window.DeviceNo()->setText("5");
  QTest::mouseClick(window.Activate(), Qt::LeftButton);
  EXPECT_TRUE(model.Busy());
  EXPECT_FALSE(window.Activate()->isEnabled());
  EXPECT_FALSE(window.DeviceNo()->isEnabled());
  const int ticks_at_start = other_ticks;
  QTRY_VERIFY_WITH_TIMEOUT(!model.Busy(), 10000);
  EXPECT_GT(other_ticks, ticks_at_start);
  EXPECT_EQ(posts, 2);  // 5, then the undo's 0
  EXPECT_TRUE(window.Status()->isVisibleTo(&window));
  EXPECT_EQ(window.Status()->text(), "QB4/Lyv-A redirection timed out");
  EXPECT_TRUE(window.Activate()->isEnabled());
}

TEST_F(RedirectionWindow, AnActiveRedirectionIsShownAgainOnReopening) {
  // State 0 ends the activation as a success, so no undo follows and device 5 stays active.
  state = 0;
  window.show();
  window.PollTimer().setInterval(1);
  window.DeviceNo()->setText("5");
  QTest::mouseClick(window.Activate(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!model.Busy(), 5000);
  EXPECT_EQ(window.Status()->text(), "QB4/Lyv-A redirection active!! (5)");
  EXPECT_TRUE(window.Deactivate()->isEnabled());
  window.hide();
  // The 8 is set while the window is hidden; showing it again puts back the active 5.
  window.DeviceNo()->setText("8");
  window.show();
  EXPECT_EQ(window.DeviceNo()->text(), "5");
}

}  // namespace
}  // namespace conc

// The application lives in main, so it goes before the statics that
// QTest's input device leaves behind. Headless always: the case listing
// of the build runs without a display.
int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin while it is constructed. A
  // value already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
