#include "concentrator/config/table_csv.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "concentrator/config/field_text.h"
#include "concentrator/config/table_columns.h"
#include "concentrator/config/table_rows.h"
#include "platform/code_page.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"

namespace conc {

namespace {

using FT = platform::ParadoxFieldType;
constexpr std::string_view Line_End = "\r\n";

// A header of "0" in the table means the Windows default, Western.
uint16_t File_Code_Page(const platform::ParadoxTable& table) {
  return table.Code_Page() == 0 ? 1252 : table.Code_Page();
}

void Append_Cell(std::string& out, std::string_view text, bool first) {
  if (!first) out += ';';
  out += platform::Csv_Cell(text, platform::TCsvCellMode::Quote);
}

// What Write_In_Code_Page writes when the code page's bytes of the text
// would read back as UTF-8 (all of its bytes above 0x7F pair up into
// UTF-8 characters, as "Ã¼" does in 1252): the import takes such a text
// for UTF-8, so the file goes as UTF-8 behind its byte-order mark, which
// the import and the spreadsheets read as such.
enum class TAmbiguous { Write_As_Is, Write_Utf8_With_Mark };

// The UTF-8 text in the file's code page; a text that cannot be written
// in it is named by its line.
bool Write_In_Code_Page(const std::filesystem::path& file, const std::string& utf8, uint16_t code_page,
                        std::string* error, TAmbiguous ambiguous = TAmbiguous::Write_As_Is) {
  auto bytes = platform::Utf8_To_Code_Page(utf8, code_page);
  if (bytes && ambiguous == TAmbiguous::Write_Utf8_With_Mark &&
      platform::Utf8_Form(*bytes) == platform::TUtf8Form::Multi_Byte)
    bytes = "\xEF\xBB\xBF" + utf8;
  if (!bytes) {
    int line = 1;
    size_t start = 0;
    while (start < utf8.size()) {
      size_t end = utf8.find(Line_End, start);
      if (end == std::string::npos) end = utf8.size();
      if (!platform::Utf8_To_Code_Page(std::string_view(utf8).substr(start, end - start), code_page)) break;
      start = end + Line_End.size();
      ++line;
    }
    *error = file.string() + ": line " + std::to_string(line) + " holds a character that code page " +
             std::to_string(code_page) + " cannot hold";
    return false;
  }
  std::string why;
  if (!platform::Write_File_Atomically(file, *bytes, &why)) {
    *error = file.string() + ": " + why;
    return false;
  }
  return true;
}

std::optional<std::string> Read_Whole_File(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = file.string() + ": the file cannot be opened";
    return std::nullopt;
  }
  // Read at its size where it has one: a file of a million records is
  // not grown into twice its bytes.
  std::string bytes;
  if (const std::streamoff size = in.tellg(); size > 0) {
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    in.clear(in.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
  }
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = file.string() + ": the file cannot be read";
    return std::nullopt;
  }
  return bytes;
}

// The file's text in UTF-8. A spreadsheet saves CSV in the system's code
// page or as "CSV UTF-8", with or without a byte-order mark, so a text
// behind the UTF-8 mark, or one that is valid UTF-8 and holds characters
// of more than one byte, is UTF-8; any other text is in the table's code
// page (a text in an 8-bit code page whose every byte above 0x7F happens
// to pair up into UTF-8 is not met in practice: a single accented letter
// between plain ones breaks the pairing). A byte the code page does not
// define is named by its line. UTF-16 text (a spreadsheet's "Unicode
// text"), with or without its mark, is refused by name: read byte by
// byte it would give NUL-laden cells.
std::optional<std::string> Decode(const std::filesystem::path& file, std::string bytes, uint16_t code_page,
                                  std::string* error) {
  const std::string_view text(bytes);
  const auto refuse = [&](const std::string& why) {
    *error = file.string() + ": " + why;
    return std::nullopt;
  };
  const std::string save_as =
      "; save it as CSV in UTF-8 or in code page " + std::to_string(code_page) + " and import that";
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return refuse(std::string("the file is UTF-16 text (byte-order mark ") +
                  (text[0] == '\xFF' ? "FF FE" : "FE FF") + ")" + save_as);
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // UTF-16 of the Latin letters, digits and separators a table file is
    // made of has a NUL beside every other byte.
    const std::string_view head = text.substr(0, 4096);
    if (static_cast<size_t>(std::count(head.begin(), head.end(), '\0')) * 4 >= head.size())
      return refuse("the file is UTF-16 text without a byte-order mark (a NUL byte beside every character)" +
                    save_as);
    return refuse("line " + std::to_string(platform::Csv_Line_Of(text, nul)) +
                  " holds a NUL byte, which is no character of a table's text");
  }
  // Behind the mark a byte that begins no UTF-8 sequence is read in the
  // code page; one the code page does not define either is named below.
  const auto mark = text.starts_with("\xEF\xBB\xBF") ? platform::TByteOrderMark::Utf8_Text
                                                      : platform::TByteOrderMark::Code_Page;
  std::optional<std::string> decoded;
  // UTF-8 is taken as it is, and so is ASCII, the same text in UTF-8 and
  // in every code page: the file's text is not held twice.
  if (mark == platform::TByteOrderMark::Code_Page && platform::Utf8_Form(text) != platform::TUtf8Form::Not_Utf8)
    decoded = std::move(bytes);
  else
    decoded = platform::Code_Page_To_Utf8(bytes, code_page, platform::TUndefinedByte::Fail, mark);
  if (decoded) {
    // A C1 control (U+0080 to U+009F) is no character of a table's text:
    // read as UTF-8 it would be stored as a byte the code page leaves
    // undefined, which no later reading of the table gives back.
    for (size_t i = decoded->find('\xC2'); i != std::string::npos; i = decoded->find('\xC2', i + 1)) {
      const auto second = i + 1 < decoded->size() ? static_cast<unsigned char>((*decoded)[i + 1]) : 0xFF;
      if (second > 0x9F) continue;
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(second));
      return refuse("line " + std::to_string(platform::Csv_Line_Of(*decoded, i)) + " holds the control character " + code +
                    ", which is no character of a table's text");
    }
    return decoded;
  }
  // The line of the first byte that does not convert, its line ends
  // counted as the reader counts them.
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    if (!platform::Code_Page_To_Utf8(std::string_view(bytes).substr(start, end - start), code_page)) break;
    start = end + 1;
  }
  *error = file.string() + ": line " + std::to_string(platform::Csv_Line_Of(bytes, start)) +
           " holds a byte that is no character of code page " +
           std::to_string(code_page);
  return std::nullopt;
}

// The columns of the object list the device configurator exports for the
// concentrator ("the concentrator's object CSV"): a new object table made
// from a device's configuration, whose other fields start empty. (The
// configurator writes them in this order; the import of its real export
// is tested with the table editors.)
constexpr std::string_view Device_Object_List_Columns[] = {
    "MOOTMISE_ID", "KONV_TUUP",  "TUUP",       "AT_KONTR",   "AT_OBJ",     "103_INF_NR", "AT_VALJ_TUUP",
    "YT_KONTR_1",  "YT_KONTR_2", "YT_KONTR_3", "YT_KONTR_4", "YT_KONTR_5", "YT_OBJ",     "YT_JUHT_KANAL",
    "NIMI",        "YHIK",       "LOKS",       "MIN_MAST_V", "MAX_MAST_V"};

// Whether the header names exactly the columns of the device
// configurator's object list.
bool Is_Device_Object_List(const platform::ParadoxTable& table, const std::vector<int>& map) {
  if (map.size() != std::size(Device_Object_List_Columns)) return false;
  return std::all_of(std::begin(Device_Object_List_Columns), std::end(Device_Object_List_Columns),
                     [&](std::string_view name) {
                       return std::find(map.begin(), map.end(), Field_Index_By_Name(table, name)) != map.end();
                     });
}

// Room in `table` for the records of `text`: at most one a line that
// begins with a cell (empty lines and lines of separators hold none).
void Reserve_Records(platform::ParadoxTable& table, std::string_view text) {
  size_t lines = 0;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && c != '\r' && c != '\n' && c != ';') ++lines;
    line_start = c == '\r' || c == '\n';
  }
  table.Reserve(lines);
}

// Whether the line after the header is the titles line: the grid titles
// the export writes there, or the titles another writer puts there (the
// device configurator's object list titles its columns in English). Such
// a line names the columns: its first cell is the grid's title of the
// first column's field (a grid without that column: every cell that holds
// a text is the grid's title of its column's field), and no cell of a
// number or date field holds a value of the field, as a record's cells
// would. Any other line in its place is a record, so a record whose
// number was mistyped is refused, never passed over. `scratch` is the
// table the records go to; nothing stays in it.
bool Is_Titles_Line(platform::ParadoxTable& scratch, const std::vector<TGridTitle>& grid,
                    const std::vector<std::string>& cells, const std::vector<int>& map) {
  const auto title_of = [&](size_t c) {
    if (c >= map.size() || map[c] < 0) return std::string();
    const int column = Grid_Column_Of_Field(grid, scratch.Fields()[static_cast<size_t>(map[c])].name);
    return column < 0 ? std::string() : grid[static_cast<size_t>(column)].Title;
  };
  if (cells[0] != title_of(0)) return false;
  if (cells[0].empty())
    for (size_t c = 1; c < cells.size(); ++c)
      if (!cells[c].empty() && cells[c] != title_of(c)) return false;
  const int row = scratch.Insert();
  bool titles = true;
  for (size_t c = 0; titles && c < std::min(cells.size(), map.size()); ++c) {
    if (map[c] < 0 || cells[c].empty()) continue;
    const FT type = scratch.Fields()[static_cast<size_t>(map[c])].type;
    if (!Is_Whole_Number_Field(type) && !Is_Fraction_Field(type) && !platform::Is_Date_Time_Field(type)) continue;
    std::string why;
    titles = !Store_Field_Text(scratch, row, map[c], cells[c], ".,", &why);
  }
  scratch.Delete(row);
  return titles;
}

// Why the header cannot be taken, nullopt when it can. A header cell that
// names no field would pass its column over on every line, and a blank
// one before named cells likewise: the table would take the file with
// that column's values lost. So would a field named twice, whose right
// column's values would replace the left one's. Blank cells after the
// last name (a line ending in separators) hold no column.
std::optional<std::string> Csv_Header_Fault(const platform::ParadoxTable& table, const std::vector<std::string>& names,
                                             const std::vector<int>& map) {
  const auto named_after = [&](size_t c) {
    for (size_t k = c + 1; k < names.size(); ++k)
      if (!names[k].empty()) return k;
    return size_t{0};
  };
  for (size_t c = 0; c < map.size(); ++c) {
    const std::string column = "column " + std::to_string(c + 1);
    if (map[c] >= 0) {
      const auto first = std::find(map.begin(), map.begin() + static_cast<ptrdiff_t>(c), map[c]);
      if (first != map.begin() + static_cast<ptrdiff_t>(c))
        return "columns " + std::to_string(first - map.begin() + 1) + " and " + std::to_string(c + 1) +
               " both name the field " + names[c] + ": one column's values would be lost";
      continue;
    }
    const std::string& name = names[c];
    if (name.empty()) {
      const size_t next = named_after(c);
      if (next == 0) continue;
      return column + " has no name, and column " + std::to_string(next + 1) + " '" + names[next] +
             "' follows it: every column needs the name of its field";
    }
    std::string why = column + " '" + name + "' names no field of " + table.Name();
    const char separator = name.find(',') != std::string::npos ? ',' : name.find('\t') != std::string::npos ? '\t' : 0;
    if (separator != 0)
      return why + ": the file's cells are separated by " + (separator == ',' ? "','" : "tabs") +
             ", where the program's CSV files separate them by ';'";
    std::vector<std::string_view> fields;
    for (const platform::ParadoxField& field : table.Fields()) fields.push_back(field.name);
    return why + Header_Name_Hint(name, fields, "field");
  }
  return std::nullopt;
}

// A refusal of the file at one of its lines.
struct TLineFault {
  int line;
  std::string why;
};

// Every line below the header is a whole record: a record number and a
// cell for every header column. The one other line passed over is the
// titles line that the export writes second; any other line would drop,
// cut or shift a record without a word (a mistyped number, a line cut
// short, a file cut off, a ';' in a value that is not quoted, which moves
// every later cell one field to the right), and refuses the file. Empty
// lines are nothing.
//
// Cells beyond the named columns that hold nothing (empty, or blanks
// only) are passed over: a spreadsheet ends the lines of a sheet at its
// last used column, and some end each record with a ';' the header line
// lacks. A cell there that holds text is a value with no field to take
// it: the record is refused. So is a record with cells beyond the header
// whose columns' own checks show it shifted: a keyword column holding no
// word of its column. (A ';' in the last column's text that leaves the
// last cell empty looks just like a separator ending the record; where
// the text that moved lands in a column of free text nothing can tell.)
class TRecordShape {
 public:
  TRecordShape(const platform::ParadoxTable& table, size_t header_cells, const std::vector<int>& map)
      : table_(table), description_(Table_Fields(table.Name())), header_cells_(header_cells), map_(map) {}

  // Why the record read at `line` is no whole record, nullopt when it is.
  std::optional<TLineFault> Fault(const std::vector<std::string>& cells, int line) const {
    const auto at = [&](std::string why) { return TLineFault{line, std::move(why)}; };
    if (!platform::Parse_Int32(cells[0])) return at("'" + cells[0] + "' is no record number");
    if (cells.size() < map_.size())
      return at("the record has " + std::to_string(cells.size()) + " of the header's " +
                std::to_string(map_.size()) + " cells: it is cut short");
    for (size_t c = map_.size(); c < cells.size(); ++c) {
      if (platform::Trim(cells[c]).empty()) continue;
      if (c >= header_cells_)
        return at(Beyond_Header(cells) + ": a ';' inside a value must be in a quoted cell" + Quoted_Example);
      return at("column " + std::to_string(c + 1) + " holds '" + cells[c] +
                "', and its header cell has no name: every value needs the name of its field above it");
    }
    if (cells.size() <= header_cells_) return std::nullopt;
    for (size_t c = 0; c < map_.size(); ++c) {
      if (map_[c] < 0) continue;
      const TColumnWords* words = Words_Of_Field(map_[c]);
      if (words == nullptr || Read_Keyword(cells[c], *words).Read != TKeywordCell::Kind::Unknown) continue;
      return at(Beyond_Header(cells) + ", and column " + std::to_string(c + 1) + ", field " +
                table_.Fields()[static_cast<size_t>(map_[c])].name + ", holds '" + cells[c] + "', no " +
                std::string(words->What) + " the program knows: its cells look shifted" + Shifted_By);
    }
    return std::nullopt;
  }

  // What a record that its field's own check refused is told besides, when
  // it has cells beyond the header: they may have been shifted there.
  std::string Shift_Hint(const std::vector<std::string>& cells) const {
    if (cells.size() <= header_cells_) return {};
    return "; " + Beyond_Header(cells) + ": its cells may be shifted" + Shifted_By;
  }

 private:
  static constexpr const char* Quoted_Example = " (\"see; drawing 7\")";
  static constexpr const char* Shifted_By = " by a ';' inside a value, which must be in a quoted cell (\"see; drawing 7\")";

  std::string Beyond_Header(const std::vector<std::string>& cells) const {
    return "the record has " + std::to_string(cells.size()) + " cells, the header " + std::to_string(header_cells_);
  }

  // The words the table's description gives field `field`'s column; none
  // for a column of free text, or a table the description has not.
  const TColumnWords* Words_Of_Field(int field) const {
    const std::string& name = table_.Fields()[static_cast<size_t>(field)].name;
    for (const TTableField& f : description_)
      if (f.Column == name) return f.Load.Words;
    return nullptr;
  }

  const platform::ParadoxTable& table_;
  std::span<const TTableField> description_;
  size_t header_cells_;  // blank ones at the header's end too
  const std::vector<int>& map_;
};

// Why the record's cells cannot be stored in `table` as a new row,
// nullopt when they are.
std::optional<std::string> Store_Record(platform::ParadoxTable& table, const std::vector<std::string>& cells,
                                        const std::vector<int>& map) {
  const int row = table.Insert();
  std::string why;
  if (!Import_Csv_Line(table, row, cells, map, &why)) return why;
  // The first field numbers the records: it must be there and be unique,
  // in unkeyed tables as in keyed ones.
  const auto stored_key = table.Number(row, 0);
  if (!stored_key) return "field " + table.Fields()[0].name + " must have a value";
  // Rows of one first field lie side by side in a keyed table, and the
  // first of them is the one the key search finds in either kind.
  const auto posted = table.Post(row);
  if (!posted || table.Find_Key(*stored_key) != *posted ||
      (*posted + 1 < table.Row_Count() && table.Number(*posted + 1, 0) == stored_key))
    return "the key " + General_Number_Text(*stored_key, 15, '.') + " of field " + table.Fields()[0].name +
           " is already in the table";
  return std::nullopt;
}

// The records below the header into `table`, the titles line and empty
// lines passed over; the first line that cannot be taken refuses the
// file.
std::optional<TLineFault> Read_Records(platform::TCsvReader& reader, platform::ParadoxTable& table,
                                       const std::vector<TGridTitle>& grid, const std::vector<int>& map,
                                       size_t header_cells) {
  const TRecordShape shape(table, header_cells, map);
  std::vector<std::string> cells;
  bool titles_place = true;
  while (reader.Next(cells)) {
    if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); })) continue;
    if (std::exchange(titles_place, false) && Is_Titles_Line(table, grid, cells, map)) continue;
    if (auto fault = shape.Fault(cells, reader.Line())) return fault;
    if (auto why = Store_Record(table, cells, map))
      return TLineFault{reader.Line(), std::move(*why) + shape.Shift_Hint(cells)};
  }
  if (reader.Failed()) return TLineFault{reader.Line(), "a quoted cell is not closed"};
  return std::nullopt;
}

// Why the records read cannot replace the table, nullopt when they can.
std::optional<std::string> Replacement_Fault(const platform::ParadoxTable& records, const std::vector<int>& map) {
  // A file without records is the wrong file: taking it would empty the
  // table.
  if (records.Row_Count() == 0) return "the file holds no record; the table is left as it was";
  // The file replaces the whole table: a field without a column would be
  // empty in every record. The one file meant so is the device
  // configurator's object list, the objects of a new configuration.
  if (const std::string missing = Fields_Without_Column(records, map);
      !missing.empty() && !Is_Device_Object_List(records, map))
    return "line 1: the header has no column for " + missing +
           ": the table replaced by the file would hold nothing there in any record; the table is left as it was "
           "(to clear a field, export the table, empty the field's column and import that)";
  return std::nullopt;
}

}  // namespace

int Field_Data_Type(const platform::ParadoxTable& table, std::string_view name) {
  const int i = Field_Index_By_Name(table, name);
  if (i < 0) return 0;
  switch (table.Fields()[static_cast<size_t>(i)].type) {
    case FT::Alpha: return 1;
    case FT::Short: return 2;
    case FT::Long: return 3;
    case FT::Logical: return 5;
    case FT::Number: return 6;
    case FT::Currency: return 7;
    case FT::Bcd: return 8;
    case FT::Date: return 9;
    case FT::Time: return 10;
    case FT::Timestamp: return 11;
    case FT::Bytes: return 12;
    case FT::Auto_Inc: return 14;
    case FT::Blob: return 15;
    case FT::Memo_Blob: return 16;
    case FT::Graphic: return 18;
    case FT::Fmt_Memo_Blob: return 17;
    case FT::Ole: return 19;
  }
  return 0;
}

int Field_Index_By_Name(const platform::ParadoxTable& table, std::string_view name) {
  const auto& fields = table.Fields();
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  return -1;
}

int Grid_Column_Of_Field(const std::vector<TGridTitle>& grid, std::string_view name) {
  for (size_t i = 0; i < grid.size(); ++i)
    if (grid[i].Field == name) return static_cast<int>(i);
  return -1;
}

std::vector<int> Map_Csv_Header(const platform::ParadoxTable& table, std::vector<std::string> names) {
  if (!names.empty() && names.back().empty()) names.pop_back();
  std::vector<int> map;
  map.reserve(names.size());
  for (const std::string& name : names) map.push_back(Field_Index_By_Name(table, name));
  return map;
}

bool Import_Csv_Line(platform::ParadoxTable& table, int row, const std::vector<std::string>& cells,
                     const std::vector<int>& map, std::string* why) {
  const size_t n = std::min(cells.size(), map.size());
  for (size_t c = 0; c < n; ++c) {
    if (map[c] < 0) continue;
    std::string reason;
    if (!Store_Field_Text(table, row, map[c], cells[c], ".,", &reason)) {
      *why = "column " + std::to_string(c + 1) + ", field " + table.Fields()[static_cast<size_t>(map[c])].name +
             ", text '" + cells[c] + "': " + reason;
      return false;
    }
  }
  return true;
}

bool Export_Table_Csv(const platform::ParadoxTable& table, const std::vector<TGridTitle>& grid,
                      const std::filesystem::path& file, char decimal_separator, std::string* error) {
  const auto& fields = table.Fields();
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) Append_Cell(out, fields[i].name, i == 0);
  out += Line_End;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int column = Grid_Column_Of_Field(grid, fields[i].name);
    Append_Cell(out, column < 0 ? std::string_view() : grid[static_cast<size_t>(column)].Title, i == 0);
  }
  out += Line_End;
  for (int row = 0; row < table.Row_Count(); ++row) {
    for (size_t i = 0; i < fields.size(); ++i)
      Append_Cell(out, Field_As_Text(table, row, static_cast<int>(i), decimal_separator), i == 0);
    out += Line_End;
  }
  return Write_In_Code_Page(file, out, File_Code_Page(table), error, TAmbiguous::Write_Utf8_With_Mark);
}

bool Import_Table_Csv(platform::ParadoxTable& table, const std::vector<TGridTitle>& grid,
                      const std::filesystem::path& file, std::string* error) {
  auto bytes = Read_Whole_File(file, error);
  if (!bytes) return false;
  const auto text = Decode(file, std::move(*bytes), File_Code_Page(table), error);
  if (!text) return false;

  // The records go into a table of the same layout, never into a copy of
  // the rows they replace, and with room for them all from the start: a
  // table of a million records is near 400 MB, and grown by doubling it
  // would be held twice.
  platform::ParadoxTable copy = table.Without_Rows();
  Reserve_Records(copy, *text);
  platform::TCsvReader reader(*text);
  const auto fail = [&](const TLineFault& fault) {
    *error = file.string() + ": line " + std::to_string(fault.line) + ": " + fault.why;
    return false;
  };
  // The header's cells, blank ones at its end too: a spreadsheet ends
  // every line of a sheet at the same column.
  std::vector<std::string> cells;
  std::vector<int> map;
  size_t header_cells = 0;
  if (reader.Next(cells)) {
    header_cells = cells.size();
    map = Map_Csv_Header(copy, cells);
    if (auto fault = Csv_Header_Fault(copy, cells, map)) return fail({reader.Line(), std::move(*fault)});
  }
  if (const auto fault = Read_Records(reader, copy, grid, map, header_cells)) return fail(*fault);
  if (const auto fault = Replacement_Fault(copy, map)) {
    *error = file.string() + ": " + *fault;
    return false;
  }
  std::string why;
  if (!copy.Save(&why)) {
    *error = why;
    return false;
  }
  table = std::move(copy);
  return true;
}

bool Export_Objects_Elcom_Csv(const platform::ParadoxTable& objects, uint16_t device_id,
                              const std::filesystem::path& file, char decimal_separator, std::string* error) {
  static constexpr std::string_view Header = "OBJ_ID;DEVICE_ID;TYPE;IEC_ADDR_DOWN;INVERT;SCALE_MIN;SCALE_MAX;OBJECT_NAME;IN_USE;COMMENT";
  std::string out(Header);
  out += Line_End;
  const int use = Field_Index_By_Name(objects, "ELCOM_USE");
  if (use >= 0) {
    const int id = Field_Index_By_Name(objects, "MOOTMISE_ID");
    const int type = Field_Index_By_Name(objects, "TUUP");
    const int address = Field_Index_By_Name(objects, "YT_OBJ");
    const int invert = Field_Index_By_Name(objects, "INVERSIOON");
    const int min = Field_Index_By_Name(objects, "MIN_MAST_V");
    const int max = Field_Index_By_Name(objects, "MAX_MAST_V");
    const int name = Field_Index_By_Name(objects, "NIMI");
    const int station = Field_Index_By_Name(objects, "ALAJAAMA_ID");
    const int global = Field_Index_By_Name(objects, "GLOBAALNE_ID");
    const std::string device = std::to_string(device_id);
    for (int row = 0; row < objects.Row_Count(); ++row) {
      // A field the table lacks gives an empty column.
      const auto text = [&](int field) {
        return field < 0 ? std::string() : Field_As_Text(objects, row, field, decimal_separator);
      };
      const std::string flag = text(use);
      if (flag != "y" && flag != "Y") continue;
      Append_Cell(out, text(id), true);
      Append_Cell(out, device, false);
      Append_Cell(out, text(type), false);
      Append_Cell(out, text(address), false);
      Append_Cell(out, text(invert), false);
      Append_Cell(out, text(min), false);
      Append_Cell(out, text(max), false);
      Append_Cell(out, "AS" + text(station) + "S" + text(global), false);
      Append_Cell(out, "Y", false);
      Append_Cell(out, text(name), false);
      out += Line_End;
    }
  }
  return Write_In_Code_Page(file, out, File_Code_Page(objects), error);
}

}  // namespace conc
