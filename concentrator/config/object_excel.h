#pragma once
// The object table exchanged with a spreadsheet workbook (written as
// .xlsx, read from .xlsx or the older .xls):
//   row 1: the column names, the table's field names translated to the
//          English names of the column dictionary (a name the dictionary
//          lacks, ELCOM_USE for one, passes unchanged);
//   then one object per row, column A the object's id (MOOTMISE_ID).
// The export writes every field as a typed cell: numbers as numbers,
// date-times as date cells, every text as a string cell (never a formula,
// so a name such as =E01-Q1 stays a name), an empty field as a blank cell.
// The import reads the first sheet: row 1 maps columns to fields by name
// (column A is the id whatever its title, every other header cell names a
// field by its English or table name, exactly, up to the last name), then
// rows 2 on until the first row whose column A is blank; an object whose
// id the table holds gets the mapped fields of its row, the others are
// appended. A spreadsheet's TRUE and FALSE in a one-character field are
// "Y" and "N". Nothing is dropped or emptied unseen: a header cell that
// names no field (a typo, another letter case) or a blank one before
// named ones, two header cells of one field (a name twice, or NAME and
// NIMI), a replacing header without a column for every field, a blank id
// with ids below it (objects the table would go without, replaced or
// added to), a sheet without an object row, an id in two rows, a text
// holding a control character (_x0000_ is a NUL), and a cell holding an
// error or a formula whose value the workbook does not give (every
// formula of an .xls workbook), and merged cells among the header's
// columns down to the last object row (all but the first of them hold
// nothing, where the spreadsheet shows the first one's text) are refused.
//
// Both work on the table handed to them and change nothing else: an export
// replaces the workbook only when it is complete; an import fills a copy
// of the table, saves it and hands it back only when every row was stored,
// so a cancel or any failure leaves the table file exactly as it was.
//
// The work runs in a worker thread; the GUI thread's only part in it is
// Excel_Cancel.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/config/table_columns.h"
#include "platform/paradox_table.h"
#include "platform/workbook_reader.h"
#include "platform/xlsx_cell.h"

namespace conc {

// Set to 1 by the progress window's "Cancel", cleared when an exchange
// starts; the worker reads it once per row.
extern std::atomic<uint8_t> Excel_Cancel;

struct TExcelName {
  std::string_view Table;
  std::string_view English;
};
// The fields of the object table's description that have an English name.
inline constexpr size_t Workbook_Name_Count = [] {
  size_t count = 0;
  for (const TTableField& f : table_fields::Objektid)
    if (!f.English.empty()) ++count;
  return count;
}();
// The column dictionary: the object table's field names and their English
// names, in table order, as its description gives them.
const std::array<TExcelName, Workbook_Name_Count>& Fill_Dictionary();

enum class TTranslate { To_English = 1, To_Table = 2 };
std::string Translate_Name(std::string_view name, TTranslate mode);
void Translate_Header_Row(std::vector<std::string>& names, TTranslate mode);

// The sheet column (0 for A) of each table field: the fields named in
// `order` first, in that order, then every other field in table order.
std::vector<int> Place_Columns(const platform::ParadoxTable& table, const std::vector<std::string>& order);
// The table field of each sheet column (header names in table names), -1
// for a column that maps to none (a blank name, one the table lacks);
// column A and a column named like the table's first field are never
// mapped.
std::vector<int> Map_Sheet_Columns(const platform::ParadoxTable& table, const std::vector<std::string>& header);
// The number of numeric cells in column A, plus 1 (the progress maximum of
// an import). The reader is rewound afterwards, its sheet read to the end,
// so that its merged ranges are known.
int Count_Rows(platform::TWorkbookReader& reader);

// Of the sheet's merged ranges (known once the reader came to the sheet's
// end, as after Count_Rows), the one of more than one cell that reaches
// into the columns left of `columns` (0 is A) and down to row `first_row`
// or below it, and begins highest up; nullopt when there is none. A merged
// range shows its first cell's value across all its cells, where the
// workbook holds it in that cell alone: an import that took the others
// would store blanks nobody saw. An import that passes over the rows above
// `first_row` (a title row) takes no blank from a range that lies there.
std::optional<platform::TCellRange> First_Merged_Range(const platform::TWorkbookReader& reader, int columns,
                                                       int first_row = 1);
// Why the import refuses that range, naming it and the sheet `sheet`.
std::string Merged_Range_Fault(const platform::TCellRange& range, const std::string& sheet);

// A field as the typed cell the export writes, and a cell stored into a
// field as the import does; false with the reason in `why`.
platform::TXlsxCell Field_As_Cell(const platform::ParadoxTable& table, int row, int field, char decimal_separator);
bool Store_Cell(platform::ParadoxTable& table, int row, int field, const platform::TXlsxCell& cell,
                char decimal_separator, std::string* why);

// The first line of an import's failure message when the workbook was
// opened and its sheet then cannot be read (broken XML, a merged range
// that names no cells): the file was the right one.
inline constexpr std::string_view Sheet_Unreadable = "Sheet cannot be read";

// Told the position and maximum of the work done, once per row.
using TExcelProgress = std::function<void(int position, int maximum)>;

class TExcelDB {
 public:
  enum class TResult { Done, Cancelled, Failed };

  // Clears Excel_Cancel.
  TExcelDB(platform::ParadoxTable& table, char decimal_separator);

  // On failure `message` is "Error with excel" (the workbook cannot be
  // written) with the reason on a second line.
  TResult Export_Table(const std::filesystem::path& file, const TExcelProgress& progress, std::string* message);
  // `replace`: the table's objects are dropped and only the workbook's
  // rows make the new table, so its header row must name every field of
  // the table (an import without `replace` changes the named fields
  // only). On failure `message` is "Vale Faili nimi" (the workbook cannot
  // be opened), Sheet_Unreadable (its sheet cannot be read past some
  // point), "Table Objektid not saved" (the table file cannot be written,
  // a full disk) or "cell[r,c] in bad format" (a cell cannot be stored, a text
  // holds a control character, or a header cell names no field: "header
  // cell C1 'NIMl' names no field of Objektid", or two header cells name
  // one field, or a blank header cell before a named one, or merged cells
  // among the header's columns (cell[r,c] of the range's first cell:
  // "cells C2:C3 of the sheet 'Objects' are merged ..."), or a blank id
  // above more ids: "row r: no id, n rows follow", or a row with fields
  // but a blank id: "row r: no id", or an id read before: "rows r1 and r2
  // hold the same id n", or no object row at all: cell[2,1], or a
  // replacing header without a field's column: cell[1,c] right of the
  // last name; r and c count from 1), with the reason on a second line.
  TResult Import_Table(const std::filesystem::path& file, bool replace, const TExcelProgress& progress,
                       std::string* message);

 private:
  platform::ParadoxTable& table_;
  char decimal_separator_;
  std::vector<std::string> column_order_;  // empty: table order
};

}  // namespace conc
