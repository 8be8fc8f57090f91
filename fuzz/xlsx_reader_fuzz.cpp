// Workbooks (.xlsx) as anybody may hand them over: the bytes are opened as
// a zip container, the first sheet found through the workbook, and every
// row read and stored cell by cell into an object table with a field of
// every kind the exchange converts. Nothing may crash, hang or read out of
// bounds; rows must come in increasing order with cells inside the sheet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "concentrator/core/object_excel.h"
#include "platform/paradox_table.h"
#include "platform/xlsx_reader.h"

namespace {

platform::ParadoxTable Make_Table() {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::ParadoxTable empty = Make_Table();
  platform::TXlsxLimits limits;
  limits.max_part_bytes = size_t{4} << 20;
  std::string error;
  auto reader = platform::TXlsxReader::Open_Buffer(std::span<const uint8_t>(data, size), &error, limits);
  if (!reader) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  platform::ParadoxTable table = empty;
  const int row_slot = table.Insert();
  int previous = 0;
  int row = 0;
  std::vector<platform::TXlsxCell> cells;
  while (reader->Next_Row(row, cells)) {
    if (row <= previous || row > 1048576 || cells.size() > 16384) std::abort();
    previous = row;
    for (size_t c = 0; c < cells.size(); ++c) {
      std::string why;
      conc::Store_Cell(table, row_slot, static_cast<int>(c % table.Fields().size()), cells[c], ',', &why);
    }
  }
  conc::Count_Rows(*reader);
  return 0;
}
