#pragma once
// The string grids of the operator windows as table views: one header
// row, no row header, rows of a fixed 18 pixels (so that a table of a
// hundred thousand rows costs the view nothing per row) and the design
// widths of the columns.

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>

namespace conc {

template <size_t N>
QTableView* Make_Grid(QAbstractItemModel* model, const int (&widths)[N], QWidget* parent) {
  auto* grid = new QTableView(parent);
  grid->setModel(model);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(18);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->horizontalHeader()->setHighlightSections(false);
  for (size_t c = 0; c < N; ++c) grid->setColumnWidth(static_cast<int>(c), widths[c]);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setWordWrap(false);
  // Only the reset columns are editable: typing into one starts the edit.
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  return grid;
}

}  // namespace conc
