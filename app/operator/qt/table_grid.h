#pragma once
// The string grids of the operator windows as table views: one header
// row, no row header, rows of a fixed 18 pixels (so that a table of a
// hundred thousand rows costs the view nothing per row) and the design
// widths of the columns, fitted to the font the program runs with.

#include <QAbstractItemView>
#include <QFont>
#include <QHeaderView>
#include <QString>
#include <QTableView>
#include <utility>
#include <vector>

namespace conc {

// The windows' pixel widths were designed for 8 pt MS Sans Serif at
// 96 dpi, whose letters are 6 pixels wide on the average. Under another
// font they scale by the average width of its letters: a larger system
// font would otherwise cut titles, names and time tags.
double Design_Width_Scale(const QFont& font);
int Scaled_Design_Width(int design, const QFont& font);

// Column `column` of `grid` at its scaled design width, or as wide as its
// title where that is wider.
int Fitted_Width(const QTableView* grid, int column, int design);

// The columns of `grid` at their scaled design widths, each at least as
// wide as its title and, for the columns `widest` names, as the widest
// text its values take; fitted again whenever the titles change (the
// captions file renames them).
void Fit_Design_Widths(QTableView* grid, std::vector<int> widths, std::vector<std::pair<int, QString>> widest = {});

template <size_t N>
QTableView* Make_Grid(QAbstractItemModel* model, const int (&widths)[N], QWidget* parent,
                      std::vector<std::pair<int, QString>> widest = {}) {
  auto* grid = new QTableView(parent);
  grid->setModel(model);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(18);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->horizontalHeader()->setHighlightSections(false);
  Fit_Design_Widths(grid, std::vector<int>(widths, widths + N), std::move(widest));
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setWordWrap(false);
  // Only the reset columns are editable: typing into one starts the edit.
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  return grid;
}

// The sum of the grid's column widths.
int Columns_Width(const QTableView* grid);

}  // namespace conc
