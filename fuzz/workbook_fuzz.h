#pragma once
// What the workbook harnesses share: the rows of a sheet stored cell by
// cell into an object table with a field of every kind the exchange
// converts, with the reader's promises checked on the way.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "concentrator/config/object_excel.h"
#include "platform/paradox_table.h"
#include "platform/workbook_reader.h"

namespace fuzzing {

// Every row of `reader` stored; aborts when rows do not rise or leave the
// format's sheet (`max_rows` rows, `max_columns` columns), or when a merged
// range the reader names does.
inline void Store_Workbook_Rows(platform::TWorkbookReader& reader, int max_rows, size_t max_columns) {
  static const platform::ParadoxTable empty = [] {
    using T = platform::ParadoxFieldType;
    auto table = platform::ParadoxTable::Create("Objektid",
                                                {{"MOOTMISE_ID", T::Long, 4},
                                                 {"TUUP", T::Alpha, 8},
                                                 {"KOHTI", T::Short, 2},
                                                 {"MIN_MAST_V", T::Number, 8},
                                                 {"MUUTUSE_AEG", T::Timestamp, 8},
                                                 {"ALARM", T::Logical, 1}},
                                                1);
    if (!table) std::abort();
    return std::move(*table);
  }();
  platform::ParadoxTable table = empty;
  const int row_slot = table.Insert();
  int previous = 0;
  int row = 0;
  std::vector<platform::TXlsxCell> cells;
  while (reader.Next_Row(row, cells)) {
    if (row <= previous || row > max_rows || cells.size() > max_columns) std::abort();
    previous = row;
    for (size_t c = 0; c < cells.size(); ++c) {
      std::string why;
      conc::Store_Cell(table, row_slot, static_cast<int>(c % table.Fields().size()), cells[c], ',', &why);
    }
  }
  for (const platform::TCellRange& range : reader.Merged_Ranges())
    if (range.First_Row < 1 || range.Last_Row < range.First_Row || range.Last_Row > max_rows ||
        range.First_Column < 0 || range.Last_Column < range.First_Column ||
        static_cast<size_t>(range.Last_Column) >= max_columns)
      std::abort();
  conc::Count_Rows(reader);
  (void)conc::First_Merged_Range(reader, static_cast<int>(max_columns));
}

}  // namespace fuzzing
