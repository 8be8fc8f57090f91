// The generic table over a binding, headless: Qt's model tester through
// refills and column changes, moves refused into disabled cells, the
// editors of each kind with their live colours, the open editor committed
// on request, node rows kept out of the model, column widths and the
// search footer.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "setup/front_end/configurator_program.h"
#include "setup/front_end/qt/grid_view.h"

namespace setup {
namespace {

// A table of strings; column 2 is greyed in odd rows, row 3 is a node
// whose next row folds into it.
class FakeBinding final : public TGridBinding {
 public:
  // No view is attached yet, which is why Resize tests RepaintSink before using it.
  FakeBinding() { Resize(6, 4); }
  void Resize(int rows, int cols) {
    // The view may read counts and cells whenever it is told of a change, so the new sizes are set
    // between the two calls.
    if (RepaintSink()) RepaintSink()->BeginLayoutChange();
    rows_ = rows;
    cols_ = cols;
    // The run starts at grid row 3 and covers two rows, the node and row 4 beneath it. Both exist
    // only if there are more than four rows, counting heading row 0; smaller tables have no run.
    shown_.Assign(rows, rows > 4 ? std::vector<TShownRows::TRun>{{3, 2, true, expanded_}} : std::vector<TShownRows::TRun>{});
    if (RepaintSink()) RepaintSink()->EndLayoutChange();
  }
  void AddColumn() {
    // The new column takes the old count as its index, so it is announced before the count grows.
    // There is no test for a sink here: a view must be attached.
    RepaintSink()->BeginInsertColumn(cols_);
    ++cols_;
    RepaintSink()->EndInsertColumn();
  }
  void DropColumn() {
    // The index of the last column is taken while it still exists; the count drops afterwards.
    RepaintSink()->BeginRemoveColumn(cols_ - 1);
    --cols_;
    RepaintSink()->EndRemoveColumn();
  }
  int RowCount() const override { return rows_; }
  int ColCount() const override { return cols_; }
  // Without a stored text a cell shows ten times its row plus its column, so row 2, column 1 reads
  // "21" and tests can tell from the text which grid cell they got.
  std::string CellText(int row, int col) override {
    if (row == 0) return "Col " + std::to_string(col);
    const auto it = texts.find({row, col});
    return it != texts.end() ? it->second : std::to_string(row * 10 + col);
  }
  TCellColors CellColors(int row, int col) override {
    return IsCellDisabled(col, row) ? TCellColors{clBtnFace, clBtnFace} : TCellColors{clWhite, clNone};
  }
  bool IsCellDisabled(int col, int row) override { return col == 2 && row % 2 == 1; }
  bool CanEditCell(int row, int col) override { return row > 0 && col > 0 && !IsCellDisabled(col, row); }
  // The kind is looked up each time an editor opens, so tests change kinds to get another editor
  // in the same column. The limits stay the same for all kinds.
  TEditorProps EditorProps(int row, int col) override {
    TEditorProps p;
    p.Kind = kinds[col];
    p.Text = CellText(row, col);
    p.Min = 0;
    p.Max = 999;
    p.FloatMin = 0;
    p.FloatMax = 100;
    p.Items = {"No", "Yes"};
    p.ItemIndex = 1;
    return p;
  }
  bool CellValidate(int row, int col, std::string& value) override {
    // Counted before the check, so refused values count as well.
    ++validations;
    if (value == "bad") return false;
    texts[{row, col}] = value;
    return true;
  }
  TEditFeedback EditChange(int, int, const std::string& value) override {
    live.push_back(value);
    return {value == "dup" ? clYellow : clWhite};
  }
  // Stores the text with its index, as in "No#0", so a test can see that the value came through
  // here and not through CellValidate.
  void ComboSelected(int row, int col, const std::string& text, int index) override {
    texts[{row, col}] = text + "#" + std::to_string(index);
  }
  bool CellChanging(int, int, int new_row, int new_col) override {
    // The move is recorded before it is answered, so refused moves appear too, together with the
    // state of CtrlHeld at that moment.
    moves.push_back({new_row, new_col});
    copy_fill_seen.push_back(CtrlHeld);
    return !IsCellDisabled(new_col, new_row);
  }
  void EllipsisClick(int row, int col) override { clicks.push_back({row, col}); }
  // The row is negated so that button clicks and ellipsis clicks can share one list: row 2 is
  // recorded as -2.
  void ButtonClick(int row, int col) override { clicks.push_back({-row, col}); }
  const TShownRows* ShownRows() const override { return &shown_; }
  bool IsNodeRow(int row) const override { return row == 3; }
  bool NodeExpanded(int) const override { return expanded_; }
  // The node folds a single row, which stands right after it among the shown rows: with the node
  // at position 2, that is position 3. The Begin call is chosen by the old state and the End call
  // by the new one, which makes a matching pair. Closing runs BeginHideRows, clears expanded_,
  // updates shown_ and ends with EndHideRows.
  void ToggleNode(int) override {
    const int run = shown_.RunOf(3);
    const int folded = shown_.RunShown(run) + 1;
    expanded_ ? RepaintSink()->BeginHideRows(folded, folded) : RepaintSink()->BeginShowRows(folded, folded);
    expanded_ = !expanded_;
    shown_.SetOpen(run, expanded_);
    expanded_ ? RepaintSink()->EndShowRows() : RepaintSink()->EndHideRows();
  }
  int MaxColumnWidth(int) const override { return 500; }
  int FirstColumnWidth() const override { return 20; }

  std::map<std::pair<int, int>, std::string> texts;
  std::map<int, TEditorType> kinds{{1, TEditorType::edNormal}, {2, TEditorType::edSpinEdit}, {3, TEditorType::edComboList}};
  std::vector<std::string> live;
  std::vector<std::pair<int, int>> moves;
  std::vector<std::pair<int, int>> clicks;
  std::vector<bool> copy_fill_seen;
  int validations = 0;

 private:
  int rows_ = 0, cols_ = 0;
  bool expanded_ = true;
  TShownRows shown_;
};

// The binding is declared before the view, so the view is destroyed first and never outlives the
// table it points to.
class GridViewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "grid_view_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that already exists is used.
    if (!qApp) app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  GridViewTest() {
    // A real size and a shown window give the cells a geometry, which the mouse clicks and
    // visualRect need.
    view_.resize(600, 400);
    view_.SetBinding(&binding_);
    view_.show();
    QApplication::processEvents();
  }
  // Tests name cells by grid row, where row 0 is the heading. The model has neither the heading
  // nor folded rows, so the number is translated.
  QModelIndex Cell(int grid_row, int col) const { return GridIndexOf(view_.model(), grid_row, col); }

  static std::unique_ptr<QApplication> app_;
  FakeBinding binding_;
  TGridView view_;
};
std::unique_ptr<QApplication> GridViewTest::app_;

TEST_F(GridViewTest, ModelPassesTheTesterThroughRefillsAndColumnChanges) {
  // The tester listens to the model's signals and checks it on each change. In Fatal mode the
  // first broken rule ends the run.
  QAbstractItemModelTester tester(view_.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  binding_.Resize(40, 5);
  binding_.AddColumn();
  binding_.DropColumn();
  // Shrinks below the node's rows, so the run has to vanish with them. Two grid rows leave one
  // model row, as the heading is not counted.
  binding_.Resize(2, 3);
  EXPECT_EQ(view_.model()->rowCount(), 1);
  EXPECT_EQ(view_.model()->columnCount(), 3);
  EXPECT_EQ(view_.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Col 2");
}

TEST_F(GridViewTest, DataGivesTextColoursAndEditability) {
  EXPECT_EQ(Cell(2, 1).data().toString(), "21");
  // The binding's button-face colour must come out as the palette's own button colour, not as a
  // fixed one.
  EXPECT_EQ(Cell(1, 2).data(Qt::BackgroundRole).value<QBrush>().color(), QApplication::palette().color(QPalette::Button));
  EXPECT_FALSE(view_.model()->flags(Cell(1, 2)) & Qt::ItemIsEditable);
  EXPECT_TRUE(view_.model()->flags(Cell(2, 2)) & Qt::ItemIsEditable);
  // With events detached the model must not call the binding at all: no text comes back, and the
  // write is refused without a validation.
  binding_.SetEventsAttached(false);
  EXPECT_FALSE(Cell(2, 1).data().isValid());
  EXPECT_FALSE(view_.model()->setData(Cell(2, 1), "x", Qt::EditRole));
  EXPECT_EQ(binding_.validations, 0);
}

TEST_F(GridViewTest, MovesIntoDisabledCellsAreRefusedAndKeysComeFromTheEvent) {
  view_.setCurrentIndex(Cell(2, 2));
  CtrlHeld = true;  // stuck from a key released elsewhere
  // This key event carries no modifier. The flag must be taken from the event before the move is
  // offered, so the binding sees false despite the value set above.
  QTest::keyClick(&view_, Qt::Key_Up);
  EXPECT_EQ(view_.currentIndex(), Cell(2, 2));  // row 1 column 2 is grey
  ASSERT_FALSE(binding_.copy_fill_seen.empty());
  EXPECT_FALSE(binding_.copy_fill_seen.back());
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_TRUE(binding_.copy_fill_seen.back());
  EXPECT_EQ(binding_.moves.back(), std::make_pair(3, 2));  // row 3 column 2 is grey too
  EXPECT_EQ(view_.currentIndex(), Cell(2, 2));
  // Column 3 is not greyed, so this move goes through, and the flag left by the Ctrl key is
  // cleared again.
  QTest::keyClick(&view_, Qt::Key_Right);
  EXPECT_EQ(view_.currentIndex(), Cell(2, 3));
  EXPECT_FALSE(CtrlHeld);
}

TEST_F(GridViewTest, LineEditorStoresLiveAndCommitsOnRequest) {
  view_.setCurrentIndex(Cell(2, 1));
  view_.edit(Cell(2, 1));
  auto* line = dynamic_cast<QLineEdit*>(view_.CellDelegate()->OpenEditor());
  ASSERT_NE(line, nullptr);
  line->clear();
  QTest::keyClicks(line, "dup");
  // The binding hears of the text at each key, so the last entry is the whole word, before
  // anything is committed.
  EXPECT_EQ(binding_.live.back(), "dup");
  // The colour returned by EditChange is kept as a property on the editor, where it can be read
  // back.
  EXPECT_EQ(line->property("gridEditorColor").toInt(), clYellow);
  view_.CloseEditor(true);
  EXPECT_FALSE(view_.IsEditing());
  EXPECT_EQ(Cell(2, 1).data().toString(), "dup");
}

// What the user typed reaches the commit whole, whatever the editor's
// limits; Escape commits nothing; a refused commit marks the cell until
// it takes a value.
TEST_F(GridViewTest, TypedTextIsCommittedWholeOrNotAtAll) {
  // Each case edits grid row 2 in the given column, types the text and ends with the given key.
  // Shown is the cell's text afterwards, and Marked tells whether it carries the refusal colour.
  struct Case {
    const char* Name;
    int Col;
    TEditorType Kind;
    const char* Typed;
    Qt::Key Ends;
    const char* Shown;  // the cell afterwards
    bool Marked;
  };
  const Case cases[] = {
      {"spin_beyond_its_limit", 2, TEditorType::edSpinEdit, "70000", Qt::Key_Return, "70000", false},
      {"float_beyond_its_limit", 2, TEditorType::edFloatSpinEdit, "150", Qt::Key_Return, "150", false},
      // No keystroke is dropped to make a number of the rest.
      {"spin_with_a_letter", 2, TEditorType::edSpinEdit, "1e3", Qt::Key_Return, "1e3", false},
      {"spin_with_hex_digits", 2, TEditorType::edSpinEdit, "0x10", Qt::Key_Return, "0x10", false},
      {"float_with_an_exponent", 2, TEditorType::edFloatSpinEdit, "1e3", Qt::Key_Return, "1e3", false},
      {"float_with_two_points", 2, TEditorType::edFloatSpinEdit, "1.2.3", Qt::Key_Return, "1.2.3", false},
      {"spin_escaped", 2, TEditorType::edSpinEdit, "5", Qt::Key_Escape, "22", false},
      {"line_escaped", 1, TEditorType::edNormal, "typed", Qt::Key_Escape, "21", false},
      {"refused", 1, TEditorType::edNormal, "bad", Qt::Key_Return, "21", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Drops what the previous case stored, so the cell starts from its default text, "21" or "22",
    // which the escaped and refused cases expect to see again.
    binding_.texts.clear();
    binding_.kinds[c.Col] = c.Kind;
    const int validations = binding_.validations;
    view_.setCurrentIndex(Cell(2, c.Col));
    view_.edit(Cell(2, c.Col));
    QWidget* editor = view_.CellDelegate()->OpenEditor();
    ASSERT_NE(editor, nullptr);
    // The plain editor is a line edit itself; a spin box keeps one as a child. The keys go to that
    // inner field in both cases.
    QLineEdit* line = qobject_cast<QLineEdit*>(editor) ? qobject_cast<QLineEdit*>(editor) : editor->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, c.Typed);
    QTest::keyClick(line, c.Ends);
    QApplication::processEvents();
    EXPECT_FALSE(view_.IsEditing());
    // Return must commit exactly once, even though the editor also loses the focus while closing.
    // Escape must not reach the binding.
    EXPECT_EQ(binding_.validations - validations, c.Ends == Qt::Key_Escape ? 0 : 1);
    EXPECT_EQ(Cell(2, c.Col).data().toString(), c.Shown);
    const QColor back = Cell(2, c.Col).data(Qt::BackgroundRole).value<QBrush>().color();
    EXPECT_EQ(back == TGridBindingModel::Color(clLightRed), c.Marked);
    if (c.Marked) {
      EXPECT_TRUE(Cell(2, c.Col).data(Qt::ToolTipRole).toString().contains("\"bad\" was not stored"));
    }
  }
  // The refused cell takes a value: the mark goes.
  ASSERT_TRUE(view_.model()->setData(Cell(2, 1), "good", Qt::EditRole));
  EXPECT_NE(Cell(2, 1).data(Qt::BackgroundRole).value<QBrush>().color(), TGridBindingModel::Color(clLightRed));
}

TEST_F(GridViewTest, EditorKindsFollowTheBinding) {
  view_.edit(Cell(2, 2));
  auto* spin = dynamic_cast<QSpinBox*>(view_.CellDelegate()->OpenEditor());
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->maximum(), 999);
  // The spin box starts from the cell's text, "22", turned into a number.
  EXPECT_EQ(spin->value(), 22);
  view_.CloseEditor(false);
  view_.edit(Cell(2, 3));
  auto* combo = dynamic_cast<QComboBox*>(view_.CellDelegate()->OpenEditor());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), "Yes");
  // The chosen item is committed through ComboSelected, which adds the index: "No#0".
  combo->setCurrentIndex(0);
  view_.CloseEditor(true);
  EXPECT_EQ(Cell(2, 3).data().toString(), "No#0");
  binding_.kinds[1] = TEditorType::edFloatSpinEdit;
  view_.edit(Cell(4, 1));
  EXPECT_NE(dynamic_cast<QDoubleSpinBox*>(view_.CellDelegate()->OpenEditor()), nullptr);
  view_.CloseEditor(false);
  binding_.kinds[1] = TEditorType::edEditBtn;
  view_.edit(Cell(4, 1));
  QWidget* edit_button = view_.CellDelegate()->OpenEditor();
  ASSERT_NE(dynamic_cast<QLineEdit*>(edit_button), nullptr);
  // The ellipsis is a child of the line edit and is found by its object name.
  edit_button->findChild<QToolButton*>("gridEllipsis")->click();
  view_.CloseEditor(false);
  binding_.kinds[1] = TEditorType::edButton;
  view_.edit(Cell(2, 1));
  auto* button = dynamic_cast<QPushButton*>(view_.CellDelegate()->OpenEditor());
  ASSERT_NE(button, nullptr);
  button->click();
  view_.CloseEditor(false);
  // The ellipsis click came from row 4; the button click, from row 2, has its row negated.
  EXPECT_EQ(binding_.clicks, (std::vector<std::pair<int, int>>{{4, 1}, {-2, 1}}));
}

TEST_F(GridViewTest, NodeRowHidesItsRowsAndColumnsStayWithinLimits) {
  QAbstractItemModelTester tester(view_.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Measured once and used for both clicks: folding moves the rows below the node, not the node
  // itself.
  const QRect node = view_.visualRect(Cell(3, 0));
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, node.center());
  // The folded row is not in the model: the view hides no row.
  EXPECT_EQ(view_.model()->rowCount(), 4);
  EXPECT_FALSE(view_.isRowHidden(3));
  // Model row 3 has moved on to grid row 5, as the text "51" shows, and grid row 4 has no index
  // while it is folded.
  EXPECT_EQ(view_.model()->index(3, 1).data().toString(), "51");
  EXPECT_FALSE(Cell(4, 1).isValid());
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, node.center());
  EXPECT_EQ(view_.model()->rowCount(), 5);
  EXPECT_EQ(view_.model()->index(3, 1).data().toString(), "41");
  // 400 wide letters need far more than the 500 pixels allowed, so column 1 stops at the limit.
  // Column 0 takes the fixed width given by the binding.
  binding_.texts[{1, 1}] = std::string(400, 'W');
  view_.SizeColumnsToContents();
  EXPECT_EQ(view_.columnWidth(0), 20);
  EXPECT_EQ(view_.columnWidth(1), 500);
}

// Grid rows 1..11: a node of rows 2..5 (closed), plain rows 6, a node of
// rows 7..9 (open), plain rows 10..11.
TEST(ShownRowsTest, MapsGridRowsAndShownRowsBothWays) {
  TShownRows rows;
  // The count of 12 includes heading row 0. The closed run shows its node and hides three rows,
  // which leaves 11 - 3 = 8 shown rows.
  rows.Assign(12, {{2, 4, true, false}, {7, 3, true, true}});
  EXPECT_EQ(rows.Count(), 8);
  const std::vector<int> grid = {1, 2, 6, 7, 8, 9, 10, 11};
  for (int shown = 0; shown < rows.Count(); ++shown) {
    EXPECT_EQ(rows.GridRow(shown), grid[static_cast<size_t>(shown)]) << shown;
    EXPECT_EQ(rows.Shown(grid[static_cast<size_t>(shown)]), shown) << shown;
  }
  // For a grid row that is not shown, Shown is -1 and the other two give its shown neighbours.
  // Grid row 3 is folded, so they are 2 (grid row 6) and 1 (the node in row 2). Past either end
  // the results leave the range: 8 equals the count after the last row, and -1 stands before the
  // first.
  struct Case {
    int Grid, Shown, AtOrAfter, AtOrBefore;
  };
  for (const Case& c : {Case{3, -1, 2, 1}, Case{5, -1, 2, 1}, Case{0, -1, 0, -1}, Case{12, -1, 8, 7}, Case{6, 2, 2, 2}}) {
    EXPECT_EQ(rows.Shown(c.Grid), c.Shown) << c.Grid;
    EXPECT_EQ(rows.ShownAtOrAfter(c.Grid), c.AtOrAfter) << c.Grid;
    EXPECT_EQ(rows.ShownAtOrBefore(c.Grid), c.AtOrBefore) << c.Grid;
  }
  // RunOf accepts a folded row as well as the node. Opening the run brings back three rows: the
  // count becomes 11, and each grid row sits one above its shown position.
  rows.SetOpen(rows.RunOf(3), true);
  EXPECT_EQ(rows.Count(), 11);
  EXPECT_EQ(rows.Shown(5), 4);
  EXPECT_EQ(rows.GridRow(10), 11);
}

TEST_F(GridViewTest, SearchFooterFindsForwardAndBack) {
  QTest::keyClick(&view_, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(view_.SearchFooter()->isVisible());
  // The texts are set after the footer has opened, and in different letter case from the search
  // text, so the search must read live cells and ignore case.
  binding_.texts[{5, 3}] = "Pump 7";
  binding_.texts[{2, 1}] = "pump 1";
  view_.SearchText()->setText("PUMP");
  view_.setCurrentIndex(Cell(3, 0));
  // From row 3 the match in row 5 is met first. The next step runs past the end and wraps round to
  // row 2, and searching back from there wraps the other way to row 5.
  EXPECT_TRUE(view_.FindNext(true));
  EXPECT_EQ(view_.currentIndex(), Cell(5, 3));
  EXPECT_TRUE(view_.FindNext(true));
  EXPECT_EQ(view_.currentIndex(), Cell(2, 1));
  EXPECT_TRUE(view_.FindNext(false));
  EXPECT_EQ(view_.currentIndex(), Cell(5, 3));
  view_.SearchText()->setText("nothing like it");
  // A text found nowhere must end the search after one round with false.
  EXPECT_FALSE(view_.FindNext(true));
}

}  // namespace
}  // namespace setup
