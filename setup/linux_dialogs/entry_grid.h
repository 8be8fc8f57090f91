#pragma once
// The editing rules every entry grid of the Linux dialogs shares: a grid of
// data columns below an optional header row, one row per entry and a last
// empty row for a new entry. Column "Nr." shows the row number, the delete
// column "X" on every entry row; finishing an edit in the last row with
// text adds a new last row while the grid is below its row limit, and
// finishing an edit of another row that is left empty removes that row
// while the grid keeps its minimum. The widgets draw and edit these cells;
// the rules live here so that tests drive them without a screen.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/text_blocks.h"

namespace setup {

class TEntryGrid {
 public:
  struct TRules {
    int Columns = 2;        // data columns
    bool Header = true;     // a header row above the entries
    int MaxRowsToGrow = 0;  // a new last row only while RowCount() <= this; 0: no limit
    int MinRowsToShrink = 1;  // an emptied row goes only while RowCount() > this
    // The data columns that must all be empty for an emptied row to go;
    // empty: every data column.
    std::vector<int> EmptyColumns;
    // An edit that leaves its own cell empty removes the row (the other
    // cells do not count).
    bool RemoveWhenEditedCellEmpty = false;
  };

  explicit TEntryGrid(TRules rules);

  // Rows as the widget counts them: header (when there is one), entries,
  // the last empty row.
  int RowCount() const { return static_cast<int>(rows_.size()) + (rules_.Header ? 1 : 0); }
  // Entry rows including the last (new) row.
  int DataRowCount() const { return static_cast<int>(rows_.size()); }
  int Columns() const { return rules_.Columns; }
  const TRules& Rules() const { return rules_; }

  // Only the last empty row.
  void Clear();
  // An entry row before the last row.
  void AppendEntry(const std::vector<std::string>& cells);
  const std::string& Cell(int data_row, int column) const;
  void SetCell(int data_row, int column, std::string_view text);
  bool IsLastRow(int data_row) const { return data_row == DataRowCount() - 1; }
  // The grid's reaction to the end of a cell edit; true when rows changed.
  bool EditDone(int data_row, int column);
  // The "X" of an entry row; `min_rows_to_delete`: below that only the
  // row's cells are emptied. True when something changed.
  bool ClickDelete(int data_row, int min_rows_to_delete = 0);
  // "1.", "2." ... on entry rows, nothing on the last row.
  std::string NumberText(int data_row) const;
  std::string DeleteText(int data_row) const;
  // Every data cell of the row trimmed empty.
  bool RowEmpty(int data_row, const std::vector<int>& columns) const;
  // The entry rows (the last row included when it has text).
  const std::vector<std::vector<std::string>>& Rows() const { return rows_; }

 private:
  TRules rules_;
  std::vector<std::vector<std::string>> rows_;
};

// The name=value line list shown in a two-column grid: every line split at
// its first "=" that gives two parts is one entry.
void LoadNameValueRows(TEntryGrid& grid, const TLines& lines, int name_column, int value_column);
// "name=value" for every row whose two cells are both non-blank trimmed.
TLines StoreNameValueRows(const TEntryGrid& grid, int name_column, int value_column);

}  // namespace setup
