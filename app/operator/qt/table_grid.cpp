/*
 * Turns pixel widths designed for one font into widths for the font in use, for whole windows and
 * for grid columns. A column starts from its scaled width and grows to fit its title and sample
 * texts. The fit is repeated when horizontal titles change, which also overrides a width dragged
 * by hand.
 */
#include "app/operator/qt/table_grid.h"

#include <QFontMetricsF>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace conc {

namespace {

constexpr double Design_Letter_Width = 6.0;

void Fit(QTableView* grid, const std::vector<int>& widths, const std::vector<std::pair<int, QString>>& widest) {
  const QFont& font = grid->font();
  const QFontMetrics metrics(font);
  // The cell's own margins around its text, and the grid line.
  const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 1;
  // Spare widths are ignored, and columns beyond the list keep the width they have.
  const int columns = std::min(static_cast<int>(widths.size()), grid->model()->columnCount());
  for (int c = 0; c < columns; ++c) {
    int width = Fitted_Width(grid, c, widths[static_cast<size_t>(c)]);
    // With margins of 7, a 70-pixel text needs 77 and wins over a fitted 60.
    for (const auto& [column, text] : widest)
      if (column == c) width = std::max(width, metrics.horizontalAdvance(text) + margins);
    grid->setColumnWidth(c, width);
  }
}

}  // namespace

// If the 52 letters measure 390 pixels together, they average 7.5 and the scale is 1.25.
double Design_Width_Scale(const QFont& font) {
  static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  return QFontMetricsF(font).horizontalAdvance(letters) / letters.size() / Design_Letter_Width;
}

int Scaled_Design_Width(int design, const QFont& font) {
  return static_cast<int>(std::lround(design * Design_Width_Scale(font)));
}

int Fitted_Width(const QTableView* grid, int column, int design) {
  return std::max(Scaled_Design_Width(design, grid->font()), grid->horizontalHeader()->sectionSizeHint(column));
}

void Fit_Design_Widths(QTableView* grid, std::vector<int> widths, std::vector<std::pair<int, QString>> widest) {
  Fit(grid, widths, widest);
  // The lists are moved into the handler because it outlives this call; grid as context ends the
  // connection with the grid.
  QObject::connect(grid->model(), &QAbstractItemModel::headerDataChanged, grid,
                   [grid, widths = std::move(widths), widest = std::move(widest)](Qt::Orientation orientation, int,
                                                                                  int) {
                     if (orientation == Qt::Horizontal) Fit(grid, widths, widest);
                   });
}

int Columns_Width(const QTableView* grid) {
  int width = 0;
  for (int c = 0; c < grid->model()->columnCount(); ++c) width += grid->columnWidth(c);
  return width;
}

}  // namespace conc
