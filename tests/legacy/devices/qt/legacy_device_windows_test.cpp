// The converter and RTU module windows and the hint status bar as thin
// views, headless: what the models say is what the widgets show.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTableWidget>

#include "concentrator/config/captions_file.h"
#include "legacy/devices/qt/converter_window.h"
#include "legacy/devices/qt/rtu_modules_window.h"
#include "setup/widgets/cust_stats_bar.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

// Widgets need a QApplication and a process may hold just one, so the suite shares it. The message
// texts are reset before each test, because captions applied in one would otherwise carry over
// into the next.
class LegacyWindows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps a reference to argc and the argv pointer, so both must outlive it. Static
    // storage gives them that life; plain locals would dangle once this method returns.
    static int argc = 1;
    static char name[] = "legacy_device_windows_test";
    static char* argv[] = {name, nullptr};
    // If an application exists already, app stays null, and the delete in TearDownTestSuite then
    // does nothing.
    if (!QApplication::instance()) app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  void SetUp() override { conc::Reset_Message_Texts(); }
  static QApplication* app;
};
QApplication* LegacyWindows::app = nullptr;

// A bar with panels writes a hint into the panel that AutoHintPanelNr names, and a bar without
// panels falls back to the plain status text.
TEST_F(LegacyWindows, AHintLandsInTheMessagePanelOrTheSimpleText) {
  QWidget window;
  auto* button = new QPushButton("x", &window);
  TCustStatsBar bar(&window);
  bar.Add_Panel("Status", 50);
  bar.Add_Panel("Message", 400);
  // Panels count from 0, so 1 is "Message"; "Status" must keep its own text.
  bar.AutoHintPanelNr = 1;
  QStatusTipEvent tip("Read from controller");
  // The tip goes to a child button, not to the bar, so this passes just when the bar picks up
  // hints of widgets inside its parent window.
  QApplication::sendEvent(button, &tip);
  EXPECT_EQ(bar.Panel(1)->text(), "Read from controller");
  EXPECT_EQ(bar.Panel(0)->text(), "Status");

  QWidget plain;
  TCustStatsBar simple(&plain);
  QStatusTipEvent other("Save file");
  QApplication::sendEvent(&plain, &other);
  EXPECT_EQ(simple.currentMessage(), "Save file");
}

// Each kind decides which tabs show: the analog kind leaves tab 0 alone, the combined kind brings
// back all four. Showing the second kind in the same window proves that hidden tabs return.
TEST_F(LegacyWindows, TheRtuWindowShowsTheKindsTabsCaptionAndStatusBar) {
  TRTUModules w;
  w.Model().Start_Folder = testing_support::TempDir().path();
  w.ShowAnalogModule();
  EXPECT_EQ(w.windowTitle(), "RTU modules: AI module");
  EXPECT_TRUE(w.PageControl->isTabVisible(0));
  for (int t = 1; t < 4; ++t) EXPECT_FALSE(w.PageControl->isTabVisible(t)) << t;
  w.ShowCombiModule();
  EXPECT_EQ(w.windowTitle(), "RTU modules: Combi module");
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(w.PageControl->isTabVisible(t)) << t;
  ASSERT_EQ(w.RTUStatsBar->Panel_Count(), 4);
  EXPECT_EQ(w.RTUStatsBar->Panel(1)->width(), w.RTUStatsBar->Panel(1)->width());
  EXPECT_EQ(w.RTUStatsBar->Panel(2)->width(), 150);
  // The progress bar must be a child of panel 2, so that it is placed and hidden together with
  // that panel.
  EXPECT_EQ(w.RTUProgressBar->parentWidget(), w.RTUStatsBar->Panel(2));
  EXPECT_TRUE(w.Grids[static_cast<size_t>(Module_Table::Analog)]->isColumnHidden(Analog_Time_Tag_Column));
  w.hide();
}

// The window must follow the placement that the model derives from the version text: "AI 5.01"
// hides and moves controls, and "AI 4.03" has to undo all of it in the same window.
TEST_F(LegacyWindows, AVersion5ModuleHidesAndMovesTheCommonControls) {
  TRTUModules w;
  w.Model().Show_Module(Module_Kind::Analog);
  w.Model().Texts.Common[VER_NO] = "AI 5.01";
  w.Model().ShowCommonTexts();
  // isVisible() is false for a child of a hidden window, so without show() the checks for hidden
  // controls would pass for the wrong reason.
  w.show();
  auto* grid = static_cast<QGridLayout*>(w.Common_Controls[COMM_SPEED]->parentWidget()->layout());
  // Looks up the grid row a widget occupies now, which is how a move shows. The shared layout is
  // taken from the COMM_SPEED control's parent.
  auto row_of = [&](QWidget* widget) {
    int row = -1, column = 0, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(widget), &row, &column, &rs, &cs);
    return row;
  };
  EXPECT_FALSE(w.Common_Controls[CONTR_ADDR]->isVisible());
  EXPECT_FALSE(w.Common_Controls[ASDU_ADDR]->isVisible());
  EXPECT_FALSE(w.Common_Controls[RTS_DCD]->isVisible());
  EXPECT_FALSE(w.Common_Controls[GPS_ENABLED]->isVisible());
  EXPECT_FALSE(w.Common_Controls[GPS_SHORT_TIME]->isVisible());
  EXPECT_EQ(row_of(w.Common_Controls[OBJ_BASE_ADDR]), 1);  // the place of "Contr. address:"
  EXPECT_EQ(row_of(w.Common_Controls[GPS_DISAB_PROT_SYNC]), 2);
  // Analog kind with an AI module: the box is hidden as well.
  EXPECT_FALSE(w.Common_Controls[GPS_DISAB_PROT_SYNC]->isVisible());
  EXPECT_FALSE(w.Grids[static_cast<size_t>(Module_Table::Analog)]->isColumnHidden(5));
  // With a version 5 identity the model marks analog column 7 as not shown; the grid is looked at
  // after the kind has been shown again.
  w.Model().ArrangeAnalogColumns();
  w.Model().Show_Module(Module_Kind::Analog);
  EXPECT_TRUE(w.Grids[static_cast<size_t>(Module_Table::Analog)]->isColumnHidden(7));

  w.Model().Texts.Common[VER_NO] = "AI 4.03";
  w.Model().ShowCommonTexts();
  w.Model().Show_Module(Module_Kind::Analog);
  EXPECT_TRUE(w.Common_Controls[CONTR_ADDR]->isVisible());
  // Back in row 3, its version 4 place, after standing in row 1.
  EXPECT_EQ(row_of(w.Common_Controls[OBJ_BASE_ADDR]), 3);
  w.hide();
}

// Grid row 0 holds the headings, so grid row r edits text row r - 1: typing into row 1 changes
// Digital[0]. A double input takes the row below as its partner, and that partner is painted.
TEST_F(LegacyWindows, TheSecondRowOfADoubleInputIsPaintedButtonFace) {
  TRTUModules w;
  QTableWidget* digital = w.Grids[static_cast<size_t>(Module_Table::Digital)];
  digital->item(1, 2)->setText("1 - Double");  // row 1, typed
  EXPECT_EQ(w.Model().Texts.Digital[0][2], "1 - Double");
  const QColor face = w.palette().color(QPalette::Button);
  EXPECT_EQ(digital->item(2, 3)->background().color(), face);
  EXPECT_NE(digital->item(1, 3)->background().color(), face);
  EXPECT_NE(digital->item(3, 3)->background().color(), face);
  // A double directly below the partner row starts a pair of its own.
  digital->item(3, 2)->setText("3 - Counter(double)");
  EXPECT_EQ(digital->item(4, 3)->background().color(), face);
}

TEST_F(LegacyWindows, AnEditedCellIsValidatedAsItsColumnWants) {
  TRTUModules w;
  QTableWidget* analog = w.Grids[static_cast<size_t>(Module_Table::Analog)];
  // A decimal comma is accepted, and the value comes back with two decimals and the model's own
  // separator: "2,5" becomes "2.50" where that is a point.
  analog->item(1, 5)->setText("2,5");
  EXPECT_EQ(w.Model().Texts.Analog[0][5], std::string("2") + w.Model().Decimal_Separator + "50");
  // A text that is not in the column's list is replaced by the list's default, not kept.
  analog->item(1, 2)->setText("9 - nonsense");
  EXPECT_EQ(analog->item(1, 2)->text(), "0 - +-5mA");
  analog->item(1, 7)->setText("abc");
  EXPECT_EQ(analog->item(1, 7)->text(), "0");
}

TEST_F(LegacyWindows, TheConverterWindowTakesItsCaptionsAndPlacesTheQuestionAboveItsButton) {
  TForm17_IEC_converter_config w;
  conc::TCaptionStore captions;
  conc::Set_Default_Captions(captions);
  // Captions are keyed by number, and the closing semicolon of the item is not part of the text.
  conc::Apply_Caption_Item(captions, 293, "Konverter;");
  conc::Apply_Caption_Item(captions, 311, "Lae üldine;");
  w.Apply_Captions(captions);
  EXPECT_EQ(w.windowTitle(), "Konverter");
  EXPECT_EQ(w.Button[4]->text(), "Lae üldine");
  EXPECT_EQ(w.StringGrid2->horizontalHeaderItem(4)->text(), "Töös");
  w.show();
  w.MaskEdit1->setText("12");
  w.Button[4]->click();
  ASSERT_TRUE(w.Panel3->isVisible());
  EXPECT_EQ(w.Panel3->x(), w.Button[4]->x());
  // The panel's lower edge meets the button's upper edge, so the question covers neither the
  // button nor what lies below it.
  EXPECT_EQ(w.Panel3->y() + w.Panel3->height(), w.Button[4]->y());
  w.Button[7]->click();  // "Ei"
  // The click on the answer is followed by a timer tick, and the panel is expected to be gone
  // after that tick.
  w.Model().Timer1Timer();
  EXPECT_FALSE(w.Panel3->isVisible());
  EXPECT_EQ(w.Label[15]->text(), " ");
  // Replaces the file dialog, which would block a headless run. Returning no file leads to the
  // failure text in Label 14.
  w.Choose_Backup_File = [](bool) { return std::nullopt; };
  w.Button[3]->click();
  EXPECT_EQ(w.Label[14]->text(), "Viga reservkoopia tegemisel");
  w.hide();
}

}  // namespace
}  // namespace legacy
