#pragma once
// The configuration tables as semicolon-separated text files, for an
// engineer who prepares or reviews a configuration in a spreadsheet:
//   line 1: the table's field names in field order;
//   line 2: the title of the grid column that shows each field (empty
//           when the grid has none);
//   then one line per record.
// A file is written in the code page of its table (so every text the table
// holds can be written), lines end in CR LF; a cell holding the separator,
// a double quote or a line break is quoted, every other cell is written as
// it is. An empty field is an empty cell. The import accepts what the
// export writes and what a spreadsheet saves: text in the table's code
// page, and UTF-8 ("CSV UTF-8") with or without its byte-order mark, told
// apart by the bytes (a text valid as UTF-8 with characters of more than
// one byte is UTF-8; the export writes the rare table whose code page
// bytes would read so as UTF-8 behind the mark). UTF-16 text, a header
// cell that names no field (a typo, another letter case, cells separated
// by ',' or tabs), a blank header cell before named ones, a field named
// twice and a field without a column are refused, each named: any of
// them would lose a column's values or empty a field in every record. A
// record's cells beyond the header's columns that hold nothing (a ';'
// ending the record, as some spreadsheets write) are passed over; one
// that holds text, or a record they come with whose keyword columns hold
// no word of theirs (cells shifted by a ';' inside an unquoted value), is
// refused.
//
// Both directions work on the table files and change nothing else: an
// export is written whole beside the target and renamed over it, an import
// fills a copy of the table and replaces the file only when every line was
// stored. On any failure the message names the file, the line and the
// reason, and the table file is left exactly as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paradox_table.h"

namespace conc {

// A grid column: the table field it shows and its title.
struct TGridTitle {
  std::string Field;
  std::string Title;
};

// The data type code of the table field named exactly `name` (1 string,
// 2 16-bit integer, 3 32-bit integer, 5 logical, 6 float, 7 currency,
// 9 date, 10 time, 11 date-time, 14 auto-increment, ...); 0 when the table
// has no such field.
int Field_Data_Type(const platform::ParadoxTable& table, std::string_view name);
// The position of the field named exactly `name`; -1 when none.
int Field_Index_By_Name(const platform::ParadoxTable& table, std::string_view name);
// The first grid column showing field `name`; -1 when none.
int Grid_Column_Of_Field(const std::vector<TGridTitle>& grid, std::string_view name);

// The field of each header cell (-1 for a name the table lacks); a last
// empty name (a header ending in ";") is dropped.
std::vector<int> Map_Csv_Header(const platform::ParadoxTable& table, std::vector<std::string> names);
// Stores the cells of one record line into table row `row` through the
// header map; cells beyond the header are passed over. False with the
// reason (column, field, text) in `why` for a cell that does not convert.
bool Import_Csv_Line(platform::ParadoxTable& table, int row, const std::vector<std::string>& cells,
                     const std::vector<int>& map, std::string* why);

// The table as a CSV file; floats use `decimal_separator`.
bool Export_Table_Csv(const platform::ParadoxTable& table, const std::vector<TGridTitle>& grid,
                      const std::filesystem::path& file, char decimal_separator, std::string* error);
// Replaces the rows of `table` by the records of the CSV file and saves
// it. Every header cell names a field of the table exactly, no field
// twice, and every field of the table has its column, unless the header
// is that of the device configurator's object list, a new object table
// whose other fields start empty (blank cells may only end the line). Below the header every line must be a whole record
// (a whole number first, a cell for every header column, none beyond the
// header's cells, not even an empty one after a ';' that ends the record
// where the header line does not end so, nothing below a blank header
// cell) or empty; the line
// after the header may instead be the titles line the export writes from
// `grid` (each cell that holds a text is the title `grid` gives its
// column's field). Any other line, and a file without records, is
// refused, named by its line. Lines may end in CR LF, LF or a CR alone.
// On failure `table` and its file are unchanged.
bool Import_Table_Csv(platform::ParadoxTable& table, const std::vector<TGridTitle>& grid,
                      const std::filesystem::path& file, std::string* error);

// The objects marked for the ELCOM system (ELCOM_USE "y" in either case)
// in its import layout, with `device_id` as every object's DEVICE_ID.
bool Export_Objects_Elcom_Csv(const platform::ParadoxTable& objects, uint16_t device_id,
                              const std::filesystem::path& file, char decimal_separator, std::string* error);

}  // namespace conc
