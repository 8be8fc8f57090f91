// The formulas page as a thin view, headless: it shows the model's grid
// and a cell typed in the view reaches the model.

#include "legacy/formula/qt/qb1_formula_page.h"

#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include "legacy/formula/qb1_register_image.h"

namespace legacy {
namespace {

TEST(QB1FormulaPage, ShowsTheModelsColumnsAndTakesACellEdit) {
  static int argc = 1;
  static char name[] = "qb1_formula_page_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TQB1_class image(10);
  rpn_class_type parser;
  formula_class table(parser);
  table.Attach(&image, nullptr);
  table.SetCount(2);
  TQB1FormulaPage page(table);
  page.show();

  QTableView* grid = page.Grid();
  QAbstractItemModel* model = grid->model();
  ASSERT_EQ(model->columnCount(), 14);
  EXPECT_EQ(model->rowCount(), 2);
  for (int c = 0; c < 14; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
              Formula_Grid_Titles()[static_cast<size_t>(c)]);
    EXPECT_EQ(grid->columnWidth(c), Formula_Grid_Widths()[static_cast<size_t>(c)]);
  }
  bool panel = false;
  for (const QLabel* label : grid->findChildren<QLabel*>()) panel |= label->text() == "Ports 1, 2, 3, 4";
  EXPECT_TRUE(panel);

  // Typed into the formula cell of the first row through the view's editor.
  const QModelIndex cell = model->index(0, formula_column::Formula);
  grid->setCurrentIndex(cell);
  grid->edit(cell);
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("_1 and _0");
  emit grid->itemDelegate()->commitData(editor);
  EXPECT_EQ(table.Rows[0].Formula, "_1 and _0");
  EXPECT_EQ(table.Label_formula_result, "_1 and _0");
  bool validation = false;
  for (const QLabel* label : page.findChildren<QLabel*>()) validation |= label->text() == "Validation (1):";
  EXPECT_TRUE(validation);
  EXPECT_EQ(model->data(model->index(0, formula_column::Number)).toString(), "1");
}

}  // namespace
}  // namespace legacy
