#include "concentrator/config/object_excel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "concentrator/config/field_text.h"
#include "platform/number_text.h"
#include "platform/xlsx_writer.h"

namespace conc {

std::atomic<uint8_t> Excel_Cancel{0};

namespace {

using FT = platform::ParadoxFieldType;
using platform::TXlsxCell;
using platform::TXlsxKind;

constexpr std::array<TExcelName, Workbook_Name_Count> Dictionary = [] {
  std::array<TExcelName, Workbook_Name_Count> names{};
  size_t n = 0;
  for (const TTableField& f : table_fields::Objektid)
    if (!f.English.empty()) names[n++] = {f.Column, f.English};
  return names;
}();

// A header cell as the name it gives; a number or date there names no
// field of ours but is passed on as its text.
std::string Cell_Name(const TXlsxCell& cell) {
  switch (cell.kind) {
    case TXlsxKind::Text:
    case TXlsxKind::Error: return cell.text;
    case TXlsxKind::Empty:
    case TXlsxKind::Formula: return {};
    default: return General_Number_Text(cell.number, 15, '.');
  }
}

// Why a cell that holds no value the import can take is refused: an error
// a formula gave, or a formula whose value the workbook does not give (an
// .xls workbook's, or one saved without its values). nullopt for a cell
// that holds a value.
std::optional<std::string> Cell_Without_Value(const TXlsxCell& cell) {
  if (cell.kind == TXlsxKind::Error) return "the cell holds the error " + cell.text;
  if (cell.kind == TXlsxKind::Formula)
    return std::string(
        "the cell holds a formula whose value cannot be read: save the workbook as .xlsx in the spreadsheet "
        "program, or replace the formulas by their values");
  return std::nullopt;
}

std::string Bad_Cell(int row, int column, const std::string& why) {
  return "cell[" + std::to_string(row) + "," + std::to_string(column) + "] in bad format\n" + why;
}

// The id in column A: a whole number within 32 bits, as a number or a
// text; nullopt for anything else.
std::optional<int32_t> Id_Of(const TXlsxCell& cell) {
  if (cell.kind == TXlsxKind::Number) {
    if (std::floor(cell.number) != cell.number || cell.number < INT32_MIN || cell.number > INT32_MAX)
      return std::nullopt;
    return static_cast<int32_t>(cell.number);
  }
  if (cell.kind == TXlsxKind::Text) return platform::Parse_Int32(cell.text);
  return std::nullopt;
}

bool Is_Blank(const TXlsxCell& cell) { return cell.kind == TXlsxKind::Empty || (cell.kind == TXlsxKind::Text && cell.text.empty()); }

// Why a text cell cannot be stored in a table, nullopt when it can: a
// control character (a workbook writes a NUL as _x0000_) would cut the
// text or be stored where no grid shows it, and the export could not
// write it back.
std::optional<std::string> Control_Character_Fault(const std::string& text) {
  const auto code = First_Control_Character(text);
  if (!code) return std::nullopt;
  char name[8];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(*code));
  return std::string("the text holds the control character ") + name + ", which is no character of a table's text";
}

// Why the header row cannot be taken, nullopt when it can; `names` are the
// header cells as the sheet gives them, `map` their fields. Column A is
// the id whatever its title. Every other header cell names a field of the
// table by its English or its own name, exactly, and no field twice: a
// column whose name is none would be passed over on every row, and a
// replaced table would hold its field empty in every object; of two
// columns of one field the right one's values would replace the left
// one's. A blank header cell before named ones would do the same; blank
// cells after the last name hold no column.
std::optional<std::pair<int, std::string>> Sheet_Header_Fault(const platform::ParadoxTable& table,
                                                              const std::vector<std::string>& names,
                                                              const std::vector<int>& map) {
  const std::string id_name = table.Fields().empty() ? std::string() : table.Fields()[0].name;
  const auto cell_name = [](size_t c) { return platform::Column_Name(static_cast<int>(c)) + "1"; };
  for (size_t c = 1; c < names.size(); ++c) {
    const std::string cell = "header cell " + cell_name(c);
    if (const auto fault = Control_Character_Fault(names[c]))
      return std::make_pair(static_cast<int>(c) + 1, cell + ": " + *fault);
    if (names[c].empty()) {
      for (size_t k = c + 1; k < names.size(); ++k)
        if (!names[k].empty())
          return std::make_pair(static_cast<int>(c) + 1,
                                cell + " is blank, and " + platform::Column_Name(static_cast<int>(k)) + "1 '" +
                                    names[k] + "' follows it: every column needs the name of its field");
      break;
    }
    if (map[c] >= 0) {
      const auto first = std::find(map.begin() + 1, map.begin() + static_cast<ptrdiff_t>(c), map[c]);
      if (first != map.begin() + static_cast<ptrdiff_t>(c)) {
        const auto k = static_cast<size_t>(first - map.begin());
        return std::make_pair(static_cast<int>(c) + 1,
                              "header cells " + cell_name(k) + " '" + names[k] + "' and " + cell_name(c) + " '" +
                                  names[c] + "' both name the field " +
                                  table.Fields()[static_cast<size_t>(map[c])].name +
                                  ": one column's values would be lost");
      }
      continue;
    }
    // A second id column is left aside, as column A alone gives the id.
    if (Translate_Name(names[c], TTranslate::To_Table) == id_name) continue;
    // The English names come first: they are what the export writes.
    std::vector<std::string_view> known;
    for (const TExcelName& n : Dictionary) known.push_back(n.English);
    for (const platform::ParadoxField& f : table.Fields()) known.push_back(f.name);
    return std::make_pair(static_cast<int>(c) + 1, cell + " '" + names[c] + "' names no field of " + table.Name() +
                                                       Header_Name_Hint(names[c], known, "column"));
  }
  return std::nullopt;
}

}  // namespace

const std::array<TExcelName, Workbook_Name_Count>& Fill_Dictionary() { return Dictionary; }

std::string Translate_Name(std::string_view name, TTranslate mode) {
  for (const TExcelName& n : Dictionary) {
    if (mode == TTranslate::To_English && n.Table == name) return std::string(n.English);
    if (mode == TTranslate::To_Table && n.English == name) return std::string(n.Table);
  }
  return std::string(name);
}

void Translate_Header_Row(std::vector<std::string>& names, TTranslate mode) {
  for (std::string& name : names)
    if (!name.empty()) name = Translate_Name(name, mode);
}

std::vector<int> Place_Columns(const platform::ParadoxTable& table, const std::vector<std::string>& order) {
  const auto& fields = table.Fields();
  std::vector<int> column(fields.size(), -1);
  int next = 0;
  for (const std::string& name : order)
    for (size_t f = 0; f < fields.size(); ++f)
      if (fields[f].name == name && column[f] < 0) column[f] = next++;
  for (size_t f = 0; f < fields.size(); ++f)
    if (column[f] < 0) column[f] = next++;
  return column;
}

std::vector<int> Map_Sheet_Columns(const platform::ParadoxTable& table, const std::vector<std::string>& header) {
  std::vector<int> map;
  for (size_t c = 0; c < header.size(); ++c) {
    int field = -1;
    const auto& fields = table.Fields();
    for (size_t f = 0; f < fields.size(); ++f)
      if (fields[f].name == header[c]) {
        field = static_cast<int>(f);
        break;
      }
    map.push_back(c > 0 && field > 0 ? field : -1);
  }
  return map;
}

int Count_Rows(platform::TWorkbookReader& reader) {
  int count = 0;
  int row = 0;
  std::vector<TXlsxCell> cells;
  const int columns = reader.Read_Columns();
  reader.Read_Columns(1);
  // What cannot be read is found (and named) by the import itself.
  while (reader.Next_Row(row, cells))
    if (!cells.empty() && (cells[0].kind == TXlsxKind::Number || cells[0].kind == TXlsxKind::Date_Time)) ++count;
  reader.Read_Columns(columns);
  reader.Rewind();
  return count + 1;
}

std::optional<platform::TCellRange> First_Merged_Range(const platform::TWorkbookReader& reader, int columns,
                                                       int first_row) {
  std::optional<platform::TCellRange> first;
  for (const platform::TCellRange& range : reader.Merged_Ranges()) {
    if (range.First_Column >= columns || range.Last_Row < first_row) continue;
    if (range.First_Row == range.Last_Row && range.First_Column == range.Last_Column) continue;
    if (!first || range.First_Row < first->First_Row) first = range;
  }
  return first;
}

std::string Merged_Range_Fault(const platform::TCellRange& range, const std::string& sheet) {
  const std::string first = platform::Column_Name(range.First_Column) + std::to_string(range.First_Row);
  return "cells " + platform::Range_Name(range) + " of the sheet '" + sheet +
         "' are merged: the workbook holds their text in " + first +
         " alone, and the other cells would be stored blank; unmerge them, fill every cell and import again";
}

TXlsxCell Field_As_Cell(const platform::ParadoxTable& table, int row, int field, char decimal_separator) {
  if (table.Is_Null(row, field)) return {};
  const FT type = table.Fields()[static_cast<size_t>(field)].type;
  if (type == FT::Alpha) return TXlsxCell::Of_Text(table.Text(row, field).value_or(""));
  if (type == FT::Logical) return TXlsxCell::Of_Boolean(table.Logical(row, field).value_or(false));
  if (Is_Whole_Number_Field(type) || Is_Fraction_Field(type)) {
    const auto v = table.Number(row, field);
    if (v && std::isfinite(*v)) return TXlsxCell::Of_Number(*v);
  } else if (platform::Is_Date_Time_Field(type)) {
    const auto d = table.Date_Time(row, field);
    if (d && platform::Day_Count_To_Serial(*d)) return TXlsxCell::Of_Date_Time(*d);
  }
  // What a workbook has no cell kind for goes as the grid's text.
  std::string text = Field_As_Text(table, row, field, decimal_separator);
  if (text.empty()) return {};
  return TXlsxCell::Of_Text(std::move(text));
}

bool Store_Cell(platform::ParadoxTable& table, int row, int field, const TXlsxCell& cell, char decimal_separator,
                std::string* why) {
  const platform::ParadoxField& f = table.Fields()[static_cast<size_t>(field)];
  const auto refuse = [&](const std::string& what) {
    *why = "field " + f.name + ": " + what;
    return false;
  };
  if (const auto without = Cell_Without_Value(cell)) return refuse(*without);
  switch (cell.kind) {
    case TXlsxKind::Empty: return table.Set_Null(row, field);
    case TXlsxKind::Text:
      if (const auto fault = Control_Character_Fault(cell.text)) return refuse(*fault);
      return Store_Field_Text(table, row, field, cell.text, ".,", why);
    default: break;
  }
  if (f.type == FT::Alpha) {
    std::string text;
    // A one-character field is a yes/no flag (INVERSIOON, TOOS_J_E) that
    // the loaders read as true for "Y" and "J": a spreadsheet's TRUE or
    // FALSE in its column is that flag.
    if (cell.kind == TXlsxKind::Boolean && f.size == 1) text = cell.number != 0 ? "Y" : "N";
    else if (cell.kind == TXlsxKind::Boolean) text = cell.number != 0 ? "True" : "False";
    else if (cell.kind == TXlsxKind::Date_Time) text = Date_Time_Text(cell.number);
    else text = General_Number_Text(cell.number, 15, decimal_separator);
    return Store_Field_Text(table, row, field, text, ".,", why);
  }
  if (f.type == FT::Logical) {
    if (cell.kind == TXlsxKind::Date_Time) return refuse("a date is no logical value");
    return table.Set_Logical(row, field, cell.number != 0);
  }
  if (platform::Is_Date_Time_Field(f.type)) {
    if (cell.kind == TXlsxKind::Boolean) return refuse("a logical value is no date");
    // A plain number in a date column is the spreadsheet's day serial.
    const auto day =
        cell.kind == TXlsxKind::Date_Time ? std::optional<double>(cell.number) : platform::Serial_To_Day_Count(cell.number, false);
    if (!day || !table.Set_Date_Time(row, field, *day))
      return refuse(General_Number_Text(cell.number, 15, '.') + " is no date of the field");
    return true;
  }
  if (Is_Whole_Number_Field(f.type) || Is_Fraction_Field(f.type)) {
    if (Is_Whole_Number_Field(f.type) && std::floor(cell.number) != cell.number)
      return refuse(General_Number_Text(cell.number, 15, '.') + " is not a whole number");
    if (!table.Set_Number(row, field, cell.number))
      return refuse(General_Number_Text(cell.number, 15, '.') + " is out of the field's range");
    return true;
  }
  return refuse("a " + std::string(platform::Field_Type_Name(f.type)) + " field takes no value from a workbook");
}

TExcelDB::TExcelDB(platform::ParadoxTable& table, char decimal_separator)
    : table_(table), decimal_separator_(decimal_separator) {
  Excel_Cancel = 0;
}

TExcelDB::TResult TExcelDB::Export_Table(const std::filesystem::path& file, const TExcelProgress& progress,
                                         std::string* message) {
  const auto failed = [&](const std::string& why) {
    *message = "Error with excel\n" + why;
    return TResult::Failed;
  };
  std::string why;
  auto writer = platform::TXlsxWriter::Create(file, table_.Name(), &why);
  if (!writer) return failed(why);
  const auto& fields = table_.Fields();
  const std::vector<int> columns = Place_Columns(table_, column_order_);
  std::vector<TXlsxCell> cells(fields.size());
  std::vector<std::string> header(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) header[static_cast<size_t>(columns[f])] = fields[f].name;
  Translate_Header_Row(header, TTranslate::To_English);
  for (size_t c = 0; c < header.size(); ++c) cells[c] = TXlsxCell::Of_Text(header[c]);
  if (!writer->Write_Row(cells, &why)) return failed(why);
  const int count = table_.Row_Count();
  for (int row = 0; row < count; ++row) {
    if (Excel_Cancel) return TResult::Cancelled;  // the writer is dropped, the old workbook stays
    if (progress) progress(row + 1, count);
    for (size_t f = 0; f < fields.size(); ++f)
      cells[static_cast<size_t>(columns[f])] = Field_As_Cell(table_, row, static_cast<int>(f), decimal_separator_);
    if (!writer->Write_Row(cells, &why)) return failed(why);
  }
  if (!writer->Finish(&why)) return failed(why);
  return TResult::Done;
}

namespace {

using TResult = TExcelDB::TResult;

// One import of a workbook's first sheet: the reader, the row it stands
// on, the ids read so far, and where a failure is said. A step that ends
// the import gives its result; nullopt lets the import go on.
class Sheet_Import {
 public:
  Sheet_Import(platform::TWorkbookReader& reader, const std::filesystem::path& file, std::string* message)
      : reader_(reader), file_(file), message_(message), sheet_("the first sheet ('" + reader.Sheet_Name() + "')") {}

  bool Have_Row() const { return have_row_; }

  TResult Bad(int row, int column, const std::string& reason) {
    *message_ = Bad_Cell(row, column, reason);
    return TResult::Failed;
  }

  // A row that cannot be read is named by its first cell.
  TResult Read_Failed() {
    if (reader_.Error_Row() > 0) return Bad(reader_.Error_Row(), std::max(1, reader_.Error_Column()), reader_.Error());
    *message_ = std::string(Sheet_Unreadable) + "\n" + file_.string() + ": " + reader_.Error();
    return TResult::Failed;
  }

  // Row 1's names as the sheet gives them, into `names`; the reader then
  // stands on the first row below them.
  std::optional<TResult> Read_Header(std::vector<std::string>& names) {
    have_row_ = reader_.Next_Row(number_, cells_);
    if (!have_row_ && !reader_.Error().empty()) return Read_Failed();
    if (!have_row_ || number_ != 1) return std::nullopt;
    for (const TXlsxCell& cell : cells_) {
      // A name that cannot be read would leave its column out unseen.
      if (cell.kind == TXlsxKind::Formula) return Bad(1, static_cast<int>(names.size()) + 1, *Cell_Without_Value(cell));
      names.push_back(Cell_Name(cell));
    }
    // Nothing right of the header is taken: its cells need not be read.
    reader_.Read_Columns(std::max<int>(1, static_cast<int>(names.size())));
    have_row_ = reader_.Next_Row(number_, cells_);
    return std::nullopt;
  }

  // Merged cells among the `columns` columns read, from the header down to
  // the last object row, are refused at the first row they reach.
  void Find_Merged(int columns) { merged_ = First_Merged_Range(reader_, columns); }
  std::optional<TResult> Refuse_Merged(int row) {
    if (!merged_ || merged_->First_Row > row) return std::nullopt;
    return Bad(merged_->First_Row, merged_->First_Column + 1, Merged_Range_Fault(*merged_, reader_.Sheet_Name()));
  }

  // Rows follow one another from row 2; a row that is not written has a
  // blank column A and ends the objects.
  bool Ends_Objects(int expected) const { return number_ != expected || cells_.empty() || Is_Blank(cells_[0]); }

  // Replacing the table or adding to it, the rows below the end must hold
  // no object: those would be left out without a word. nullopt when none
  // does and the import ends here.
  std::optional<TResult> Refuse_Objects_Below(int expected) {
    const bool unwritten = number_ != expected;
    // A row that holds an object's fields but no id is no end of the
    // list: an id the reader cannot give (a formula in an old .xls
    // workbook reads as blank) would otherwise leave only the objects
    // above it in the table.
    const bool fields_without_id =
        !unwritten && std::any_of(cells_.begin() + std::min<size_t>(1, cells_.size()), cells_.end(),
                                  [](const TXlsxCell& cell) { return !Is_Blank(cell); });
    const int ids = Ids_Below(unwritten);
    if (!reader_.Error().empty()) return Read_Failed();
    if (ids > 0)
      return Bad(expected, 1,
                 "row " + std::to_string(expected) + ": no id, " + std::to_string(ids) +
                     (ids == 1 ? " row follows" : " rows follow"));
    if (fields_without_id) return Bad(expected, 1, "row " + std::to_string(expected) + ": no id");
    return std::nullopt;
  }

  // The object of the current row into `table`, its fields through `map`;
  // the reader then moves to the next row.
  std::optional<TResult> Store_Object(platform::ParadoxTable& table, const std::vector<int>& map,
                                      char decimal_separator) {
    if (const auto without = Cell_Without_Value(cells_[0])) return Bad(number_, 1, *without);
    const auto id = Id_Of(cells_[0]);
    if (!id) return Bad(number_, 1, "'" + Cell_Name(cells_[0]) + "' is no object id");
    // A second row of the same id would replace the first one's object
    // without a word.
    if (const auto [first, fresh] = id_rows_.try_emplace(*id, number_); !fresh)
      return Bad(number_, 1,
                 "rows " + std::to_string(first->second) + " and " + std::to_string(number_) + " hold the same id " +
                     std::to_string(*id));
    int row = table.Find_Key(*id);
    if (row < 0) {
      row = table.Insert();
      if (!table.Set_Number(row, 0, *id)) {
        table.Delete(row);
        return Bad(number_, 1, std::to_string(*id) + " is no id of field " + table.Fields()[0].name);
      }
    }
    // Columns 2 on, as far as they are mapped.
    std::string why;
    for (size_t c = 1; c < map.size(); ++c) {
      if (map[c] < 0) continue;
      const TXlsxCell blank;
      const TXlsxCell& cell = c < cells_.size() ? cells_[c] : blank;
      if (!Store_Cell(table, row, map[c], cell, decimal_separator, &why)) return Bad(number_, static_cast<int>(c) + 1, why);
    }
    if (!table.Post(row)) return Bad(number_, 1, "the id " + std::to_string(*id) + " is already in the table");
    have_row_ = reader_.Next_Row(number_, cells_);
    return std::nullopt;
  }

  // A sheet without objects is the wrong sheet or workbook: replacing the
  // table by it would delete every object.
  std::optional<TResult> Refuse_No_Object() {
    if (!id_rows_.empty()) return std::nullopt;
    return Bad(2, 1,
               sheet_ + " holds no object: column A of row 2, where the objects begin, has no id; the table is left as "
                        "it was");
  }

  bool Read_Error() const { return !reader_.Error().empty(); }

 private:
  // The objects below a blank id, which end the import: the table would
  // go without them without a word (a sorted or filtered sheet). An id
  // that the workbook gives without a value (a formula of an .xls
  // workbook, an error) marks an object row all the same.
  bool Has_Id() const { return !cells_.empty() && (Id_Of(cells_[0]) || Cell_Without_Value(cells_[0])); }
  int Ids_Below(bool current_row_too) {
    int ids = current_row_too && Has_Id() ? 1 : 0;
    while (reader_.Next_Row(number_, cells_))
      if (Has_Id()) ++ids;
    return ids;
  }

  platform::TWorkbookReader& reader_;
  const std::filesystem::path& file_;
  std::string* message_;
  const std::string sheet_;
  std::vector<TXlsxCell> cells_;
  int number_ = 0;
  bool have_row_ = false;
  std::optional<platform::TCellRange> merged_;
  // The sheet row of every id read.
  std::unordered_map<int32_t, int> id_rows_;
};

// Why a replacing header cannot be taken, nullopt when it can: a replaced
// table holds only what the workbook gives, so a field without a column
// would be empty in every object. Column A gives the id.
std::optional<std::string> Replacing_Header_Fault(const platform::ParadoxTable& table, const std::vector<int>& map) {
  std::vector<int> with_id = map;
  if (with_id.empty()) with_id.push_back(0);
  with_id[0] = 0;
  const std::string missing = Fields_Without_Column(table, with_id);
  if (missing.empty()) return std::nullopt;
  return "the header row has no column for " + missing +
         ": the table replaced by the workbook would hold nothing there in any object; the table is left as it was "
         "(to clear a field, export the table, empty the field's column and import that; to change some fields of "
         "the objects, import without replacing the table)";
}

}  // namespace

TExcelDB::TResult TExcelDB::Import_Table(const std::filesystem::path& file, bool replace,
                                         const TExcelProgress& progress, std::string* message) {
  std::string why;
  auto reader = platform::Open_Workbook(file, &why);
  if (!reader) {
    *message = "Vale Faili nimi\n" + why;
    return TResult::Failed;
  }
  const int maximum = Count_Rows(*reader);
  Sheet_Import sheet(*reader, file, message);
  std::vector<std::string> names;
  if (const auto failed = sheet.Read_Header(names)) return *failed;
  std::vector<std::string> header = names;
  Translate_Header_Row(header, TTranslate::To_Table);
  sheet.Find_Merged(std::max<int>(1, static_cast<int>(names.size())));
  if (const auto failed = sheet.Refuse_Merged(1)) return *failed;

  // Replacing, the rows go into a table of the same layout, never into a
  // copy of the rows they replace, with room for every id the sheet holds,
  // so the table is not held twice while it grows.
  platform::ParadoxTable copy = replace ? table_.Without_Rows() : table_;
  if (replace) copy.Reserve(static_cast<size_t>(maximum));
  const std::vector<int> map = Map_Sheet_Columns(copy, header);
  if (const auto fault = Sheet_Header_Fault(copy, names, map)) return sheet.Bad(1, fault->first, fault->second);
  int position = 0;
  for (int expected = 2; sheet.Have_Row(); ++expected) {
    if (Excel_Cancel) return TResult::Cancelled;
    if (progress) progress(++position, maximum);
    if (const auto failed = sheet.Refuse_Merged(expected)) return *failed;
    if (sheet.Ends_Objects(expected)) {
      if (const auto failed = sheet.Refuse_Objects_Below(expected)) return *failed;
      break;
    }
    if (const auto failed = sheet.Store_Object(copy, map, decimal_separator_)) return *failed;
  }
  if (sheet.Read_Error()) return sheet.Read_Failed();
  if (Excel_Cancel) return TResult::Cancelled;
  if (const auto failed = sheet.Refuse_No_Object()) return *failed;
  if (replace)
    if (const auto fault = Replacing_Header_Fault(copy, map))
      return sheet.Bad(1, static_cast<int>(std::max<size_t>(names.size(), 1)) + 1, *fault);
  if (!copy.Save(&why)) {
    // Every row was read and taken; the file could not be written (a full
    // disk), and the table file stays as it was.
    *message = "Table " + table_.Name() + " not saved\n" + why;
    return TResult::Failed;
  }
  table_ = std::move(copy);
  return TResult::Done;
}

}  // namespace conc
