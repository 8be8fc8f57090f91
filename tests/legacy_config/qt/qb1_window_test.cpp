// The QB1 window offscreen: its four pages and one confirmation run with OK.

#include "legacy_config/qt/qb1_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace legacy {
namespace {

// At namespace scope because QApplication refers to argc and argv for its whole life; argv also
// ends with a null pointer, as in main.
int argc = 1;
char arg0[] = "qb1_window_test";
char* argv[] = {arg0, nullptr};

TEST(Qb1Window, ShowsTheFourPagesAndRunsAConfirmationWithOk) {
  // Declared before the form: widgets need an application, and locals are destroyed in reverse, so
  // the form goes before the settings and formulas it was given and before app.
  QApplication app(argc, argv);
  rpn_class_type parser;
  formula_class formulas(parser);
  Qb1_Settings settings;
  TQB1_form_model::Services services;
  services.Settings = &settings;
  TQB1_form form(formulas, 20, services);
  form.resize(900, 700);
  form.show();
  ASSERT_EQ(form.Pages->count(), 4);
  EXPECT_EQ(form.Pages->tabText(0), "Ports / configuration");
  EXPECT_EQ(form.Pages->tabText(1), "Devices");
  EXPECT_EQ(form.Pages->tabText(2), "Objects");
  EXPECT_EQ(form.Pages->tabText(3), "Formulas");
  EXPECT_EQ(form.windowTitle(), "QB1: ");

  // No number: the read is refused with the shared message, after OK.
  form.Number_Box->setText("");
  form.Read_Button->click();
  EXPECT_TRUE(form.Confirm_Panel->isVisible());
  EXPECT_EQ(form.Confirm_Label->text(), "Read from QB1 concentrator?");
  EXPECT_EQ(form.Confirm_Ok->text(), "OK");
  EXPECT_FALSE(form.Confirm_Copy->isVisible());
  form.Confirm_Ok->click();
  EXPECT_FALSE(form.Confirm_Panel->isVisible());
  // OK starts the read, and without a number it ends with a text in this label in place of "-".
  EXPECT_NE(form.Error_Label->text(), "-");
  EXPECT_TRUE(form.Model().Edits_Allowed());

  // The window takes a second question right away, so the refused read has left nothing pending.
  form.Download_Button->click();
  EXPECT_EQ(form.Confirm_Ok->text(), "Download");
  EXPECT_TRUE(form.Confirm_Copy->isVisible());
  form.Confirm_Cancel->click();
  EXPECT_FALSE(form.Confirm_Panel->isVisible());
}

}  // namespace
}  // namespace legacy
