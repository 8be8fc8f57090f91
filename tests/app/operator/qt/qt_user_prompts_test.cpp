// The Qt message box with the caller's button texts, headless: the buttons
// carry the texts in order and the answer is the index of the one pressed;
// Return answers a question's harmless button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "app/operator/qt/qt_user_prompts.h"

namespace conc {
namespace {

class QtUserPromptsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "qt_user_prompts_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  static inline std::unique_ptr<QApplication> app_;
};

TEST_F(QtUserPromptsTest, AskChoiceShowsTheButtonTextsAndAnswersTheIndex) {
  TQtUserPrompts prompts(nullptr);
  for (int pressed : {0, 1}) {
    QStringList shown;
    QString text;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      text = box->text();
      for (QAbstractButton* b : box->buttons()) shown << b->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == (pressed == 0 ? "Remove it" : "Go back")) b->click();
      if (box->isVisible()) box->done(0);
    });
    EXPECT_EQ(prompts.Ask_Choice({"<b>tun1</b> is incomplete", "VPN Client Config", platform::TPromptIcon::Warning,
                                  platform::TPromptButtons::Ok},
                                 {"Remove it", "Go back"}),
              pressed);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"Go back", "Remove it"}));
    EXPECT_EQ(text, "<b>tun1</b> is incomplete");
  }
}

// Return on a question answers its harmless button: a Yes/No/Cancel box
// (save the changes over the file?) used to answer Yes.
TEST_F(QtUserPromptsTest, ReturnAnswersTheButtonThatChangesNothing) {
  using platform::TPromptAnswer;
  using platform::TPromptButtons;
  struct Case {
    TPromptButtons Buttons;
    TPromptAnswer On_Return;
  };
  for (const Case c : {Case{TPromptButtons::Yes_No_Cancel, TPromptAnswer::Cancel},
                       Case{TPromptButtons::Yes_No, TPromptAnswer::No}}) {
    SCOPED_TRACE(static_cast<int>(c.Buttons));
    TQtUserPrompts prompts(nullptr);
    bool pressed = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
      QApplication::sendEvent(box, &key);
      pressed = true;
      if (box->isVisible()) box->done(0);
    });
    EXPECT_EQ(prompts.Ask({"Configuration has been changed. Do you want to save changes?", "Configuration changed",
                           platform::TPromptIcon::Warning, c.Buttons}),
              c.On_Return);
    EXPECT_TRUE(pressed);
  }
}

}  // namespace
}  // namespace conc
