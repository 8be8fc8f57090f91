#pragma once
// Column binding and checked cell reads for the configuration loaders.
// Columns are looked up once per table; every cell read checks the value
// against the width of the record field it goes into, and a value that
// does not fit is logged with the table, row and column and replaced by
// the field's default instead of wrapping into a wrong number.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/config/table_columns.h"
#include "platform/paradox_table.h"

namespace conc {

// Ranges of the record fields the loaders fill.
inline constexpr int64_t I16_Lo = -32768, I16_Hi = 32767, U8_Hi = 255, U16_Hi = 65535;
inline constexpr int64_t I32_Lo = INT32_MIN, I32_Hi = INT32_MAX;

// What a keyword cell holds against the words its column takes.
struct TKeywordCell {
  enum class Kind {
    Empty,        // nothing, or blanks
    Word,         // a word of the column, as the column writes it
    Other_Case,   // a word of the column in other letters, or with blanks about it
    Unknown,      // no word of the column
  };
  Kind Read = Kind::Empty;
  // The word as the column writes it (Word, Other_Case); the text trimmed
  // of blanks (Unknown); empty (Empty).
  std::string Text;
};
TKeywordCell Read_Keyword(std::string_view cell, const TColumnWords& words);

class TableRows {
 public:
  explicit TableRows(const platform::ParadoxTable& table) : table_(table) {}

  using Kind = TColumnKind;
  // The column's index; -1 when missing or of an unusable type. A missing
  // or mistyped required column is remembered for Check(); an optional
  // column of another type is taken as missing, noted for Check().
  int Bind(std::string_view column, Kind kind, bool required = true);
  // Binds every column the table's description (table_columns.h) says
  // the loader reads, in the order of their Load.Place, each with its kind
  // and need: the four configuration tables' loaders read only these.
  void Bind_Described(std::span<const TTableField> fields);
  // Binds field `field` of such a description alone, with its kind and
  // need, for a reader of a few of the table's columns (the write-back,
  // the restore of last values); returns its column, as Column(field)
  // does afterwards.
  int Bind_Described(std::span<const TTableField> fields, size_t field);
  // The column bound for field `field` of that description (Read_Field);
  // -1 when the table lacks it.
  int Column(size_t field) const { return described_[field]; }
  // Says every missing or mistyped required column (in the log and on
  // stderr: the table will not load) and, with `notes`, logs every
  // optional column taken as missing; false when a required one failed.
  bool Check(bool notes = true) const;

  const platform::ParadoxTable& Table() const { return table_; }
  int Rows() const { return table_.Row_Count(); }

  bool Is_Null(int row, int col) const { return col < 0 || table_.Is_Null(row, col); }
  // A whole number in lo..hi; null (or a missing column) gives `null_value`,
  // a value out of range is logged and gives `null_value` too.
  int64_t Int(int row, int col, int64_t lo, int64_t hi, int64_t null_value = 0) const;
  std::optional<double> Number(int row, int col) const;
  std::string Text(int row, int col) const;  // null: empty
  // A yes word (Yes_Words, any letter case): yes; anything else, null
  // included: no.
  bool Yes(int row, int col) const;
  // The keyword in cell (row, `field` of the description bound by
  // Bind_Described), read against the words its column takes
  // (TColumnLoad::Words): an empty cell gives Empty, a word of the column
  // comes as the column writes it. A word in other letters than a column
  // that reads its words exactly (TUUP) takes is said as taken so. Any
  // other text is said with the words the column takes, the nearest of
  // them and `outcome` of the text: what the loader makes of the row then
  // ("channel 1 is not polled"). `row_name` follows the row's number in
  // the line (" (MOOTMISE_ID 1001)"). With `say` false (a row out of use)
  // nothing is said; with `say_empty` an empty cell is said too, as no
  // word.
  TKeywordCell Keyword(int row, size_t field, const std::function<std::string(std::string_view text)>& outcome,
                       std::string_view row_name = {}, bool say = true, bool say_empty = false) const;
  std::optional<double> Date_Time(int row, int col) const;

  // Says "table T row R column C: what" in the log and on stderr: a cell
  // the loader could not take as written.
  void Log_Cell(int row, int col, const std::string& what) const;

 private:
  const platform::ParadoxTable& table_;
  std::span<const TTableField> fields_;
  std::vector<int> described_;
  std::vector<std::string> problems_;
  std::vector<std::string> notes_;
};

}  // namespace conc
