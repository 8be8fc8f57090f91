/*
 * Keeps the text of an entry table as rows of strings, with one extra row at the end for a new
 * entry. Clear leaves just that row, AppendEntry fills in above it, and the row methods rely on
 * its being there. An editor writes text with SetCell and then calls EditDone, which is where rows
 * grow or disappear. The two free functions at the end turn "name=value" lines into rows and back.
 */
#include "setup/linux_dialogs/entry_grid.h"

#include <cassert>

namespace setup {

TEntryGrid::TEntryGrid(TRules rules) : rules_(std::move(rules)) {
  assert(rules_.Columns > 0);
  Clear();
}

// The constructor calls this too, so rows_ holds at least one row from the start; AppendEntry
// needs that for end() - 1.
void TEntryGrid::Clear() {
  rows_.clear();
  rows_.emplace_back(static_cast<size_t>(rules_.Columns));
}

// Missing cells stay empty and surplus ones are dropped, so each row keeps exactly Columns cells.
// The growth limit is not applied here.
void TEntryGrid::AppendEntry(const std::vector<std::string>& cells) {
  std::vector<std::string> row(static_cast<size_t>(rules_.Columns));
  for (size_t i = 0; i < row.size() && i < cells.size(); ++i) row[i] = cells[i];
  rows_.insert(rows_.end() - 1, std::move(row));
}

// An index out of range yields a shared empty string, so callers may probe freely. The reference
// into a row lasts only until rows change.
const std::string& TEntryGrid::Cell(int data_row, int column) const {
  static const std::string empty;
  if (data_row < 0 || data_row >= DataRowCount() || column < 0 || column >= rules_.Columns) return empty;
  return rows_[static_cast<size_t>(data_row)][static_cast<size_t>(column)];
}

void TEntryGrid::SetCell(int data_row, int column, std::string_view text) {
  if (data_row < 0 || data_row >= DataRowCount() || column < 0 || column >= rules_.Columns) return;
  rows_[static_cast<size_t>(data_row)][static_cast<size_t>(column)] = text;
}

bool TEntryGrid::RowEmpty(int data_row, const std::vector<int>& columns) const {
  if (columns.empty()) {
    for (int c = 0; c < rules_.Columns; ++c)
      if (!TrimText(Cell(data_row, c)).empty()) return false;
    return true;
  }
  for (int c : columns)
    if (!TrimText(Cell(data_row, c)).empty()) return false;
  return true;
}

bool TEntryGrid::EditDone(int data_row, int column) {
  if (data_row < 0 || data_row >= DataRowCount()) return false;
  // The limit counts the header and the last row. With a header and MaxRowsToGrow 3, one entry
  // plus the last row makes 3 and still grows to 4; at 4 the grid stays as it is.
  if (IsLastRow(data_row)) {
    if (Cell(data_row, column).empty()) return false;
    if (rules_.MaxRowsToGrow > 0 && RowCount() > rules_.MaxRowsToGrow) return false;
    rows_.emplace_back(static_cast<size_t>(rules_.Columns));
    return true;
  }
  const bool emptied = rules_.RemoveWhenEditedCellEmpty ? TrimText(Cell(data_row, column)).empty()
                                                        : RowEmpty(data_row, rules_.EmptyColumns);
  if (RowCount() <= rules_.MinRowsToShrink || !emptied) return false;
  rows_.erase(rows_.begin() + data_row);
  return true;
}

bool TEntryGrid::ClickDelete(int data_row, int min_rows_to_delete) {
  if (data_row < 0 || IsLastRow(data_row) || data_row >= DataRowCount()) return false;
  // RowCount includes the header and the last row: with a header, one entry and a minimum of 4,
  // the count is 3, so the row stays and just loses its text.
  if (RowCount() < min_rows_to_delete) {
    for (auto& cell : rows_[static_cast<size_t>(data_row)]) cell.clear();
    return true;
  }
  rows_.erase(rows_.begin() + data_row);
  return true;
}

std::string TEntryGrid::NumberText(int data_row) const {
  if (IsLastRow(data_row)) return {};
  return std::to_string(data_row + 1) + ".";
}

std::string TEntryGrid::DeleteText(int data_row) const { return IsLastRow(data_row) ? std::string() : "X"; }

// Both column numbers must be below the grid's column count, since they index the new row
// directly. "a=b=c" becomes name "a" and value "b=c"; a line without "=" is skipped.
void LoadNameValueRows(TEntryGrid& grid, const TLines& lines, int name_column, int value_column) {
  grid.Clear();
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::vector<std::string> cells(static_cast<size_t>(grid.Columns()));
    cells[static_cast<size_t>(name_column)] = line.substr(0, eq);
    cells[static_cast<size_t>(value_column)] = line.substr(eq + 1);
    grid.AppendEntry(cells);
  }
}

// The last row is read as well, so an entry typed there is stored even before a new row follows
// it. Trimming serves only the blank test; the text is written as typed.
TLines StoreNameValueRows(const TEntryGrid& grid, int name_column, int value_column) {
  TLines lines;
  for (int r = 0; r < grid.DataRowCount(); ++r) {
    const std::string& name = grid.Cell(r, name_column);
    const std::string& value = grid.Cell(r, value_column);
    if (TrimText(name).empty() || TrimText(value).empty()) continue;
    lines.push_back(name + "=" + value);
  }
  return lines;
}

}  // namespace setup
