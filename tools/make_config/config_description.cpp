/*
 * Turns a line-based description into Paradox tables in memory and, on request, saves them to a
 * folder. Build_Tables walks the lines with a little state: a "table" line sets a name and key
 * count, the next line that counts creates the table from its columns, and later lines are rows of
 * the newest table. Set_Cell converts a cell by its column's type and gives the reason for a
 * refusal, to which Build_Tables adds line and column. The first mistake ends the build without a
 * result, so Write_Configuration touches the folder only after the whole description has been
 * accepted.
 */
#include "tools/make_config/config_description.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/clock.h"
#include "platform/code_page.h"

namespace tools {

namespace {

using platform::ParadoxField;
using platform::ParadoxFieldType;
using platform::ParadoxTable;

// Drops every byte up to the space, so the carriage return of a CRLF line goes too. The cast
// matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and be trimmed away.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// There is no quoting, so a cell cannot hold a semicolon. Empty cells are kept: "1; ; 3" gives
// three, and a semicolon at the end adds an empty one. The views point into the caller's text.
std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> cells;
  size_t start = 0;
  for (;;) {
    const size_t semi = line.find(';', start);
    cells.push_back(Trim(line.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return cells;
}

// Changes ASCII letters only, whatever the locale, which is enough for the keywords compared with
// it.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The whole text has to be the number: "10x", an empty text and a value too large for int all give
// nothing.
std::optional<int> Whole(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Reads one "NAME:type". The name keeps its case, the type is matched without regard to it.
std::optional<ParadoxField> Column_Spec(std::string_view spec) {
  const size_t colon = spec.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ParadoxField f;
  f.name = std::string(Trim(spec.substr(0, colon)));
  const std::string type = Lower(Trim(spec.substr(colon + 1)));
  if (f.name.empty()) return std::nullopt;
  static const std::pair<const char*, ParadoxFieldType> fixed[] = {
      {"short", ParadoxFieldType::Short},         {"long", ParadoxFieldType::Long},
      {"autoinc", ParadoxFieldType::Auto_Inc},    {"number", ParadoxFieldType::Number},
      {"currency", ParadoxFieldType::Currency},   {"logical", ParadoxFieldType::Logical},
      {"date", ParadoxFieldType::Date},           {"time", ParadoxFieldType::Time},
      {"timestamp", ParadoxFieldType::Timestamp},
  };
  for (const auto& [word, t] : fixed)
    if (type == word) {
      f.type = t;
      return f;
    }
  if (type.rfind("alpha", 0) == 0) {
    // "alpha20" leaves "20" as the size; a bare "alpha" leaves nothing to read and is refused.
    const auto n = Whole(std::string_view(type).substr(5));
    if (!n || *n < 1 || *n > 255) return std::nullopt;
    f.type = ParadoxFieldType::Alpha;
    f.size = *n;
    return f;
  }
  return std::nullopt;
}

// "YYYY-MM-DD", "hh:mm:ss" or both, as a date-time.
std::optional<platform::TDateTime> Date_Time_Cell(std::string_view s, ParadoxFieldType type) {
  // The defaults are day 0 of the date-time scale, so a cell with only a time gives just the
  // fraction: 06:00:00 becomes 0.25.
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0;
  std::string text(s);
  bool ok = false;
  if (type == ParadoxFieldType::Time)
    ok = std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &sec) == 3;
  else if (type == ParadoxFieldType::Date)
    ok = std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) == 3;
  else
    ok = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) >= 3;
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59 || y < 1 || y > 9999)
    return std::nullopt;
  platform::TSystemTime t{};
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(mo);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(mi);
  t.Second = static_cast<uint16_t>(sec);
  return platform::To_DateTime(t);
}

// The name a Windows code page goes by where the engineer meets it.
std::string Code_Page_Name(uint16_t code_page) {
  switch (code_page) {
    case 1250: return "code page 1250 (Central European)";
    case 1251: return "code page 1251 (Cyrillic)";
    case 1252: return "code page 1252 (Western European)";
    case 1257: return "code page 1257 (Baltic)";
    default: return "code page " + std::to_string(code_page);
  }
}

// A text cell as the table keeps it: in the table's code page, and no
// longer than its column. The table would cut a longer text and lose a
// character its code page lacks without a word; either is refused here,
// with what to write instead.
bool Set_Text_Cell(ParadoxTable& t, int row, int col, std::string_view cell, std::string* why) {
  const ParadoxField& field = t.Fields()[static_cast<size_t>(col)];
  // A table that reports code page 0 is treated as 1252.
  const uint16_t code_page = t.Code_Page() == 0 ? 1252 : t.Code_Page();
  if (platform::Utf8_Form(cell) == platform::TUtf8Form::Not_Utf8) {
    *why = "is no UTF-8 text: save the description as UTF-8";
    return false;
  }
  // The converted text serves only to test and measure the cell; Set_Text below is given the
  // UTF-8.
  const auto stored = platform::Utf8_To_Code_Page(cell, code_page);
  if (!stored) {
    // The first character the code page lacks.
    for (size_t at = 0; at < cell.size();) {
      // The cell is known to be UTF-8 by now, so stepping by sequence length stays on character
      // boundaries.
      const size_t length = platform::Utf8_Sequence_Length(static_cast<unsigned char>(cell[at]));
      const std::string_view character = cell.substr(at, length);
      if (!platform::Utf8_To_Code_Page(character, code_page)) {
        *why = "holds '" + std::string(character) + "', a character " + Code_Page_Name(code_page) +
               " of the tables does not have: write the text without it";
        return false;
      }
      at += length;
    }
    *why = "cannot be written in " + Code_Page_Name(code_page);
    return false;
  }
  // Measured in the code page, one byte a character: a text of 20 letters, two of them accented,
  // can be 22 bytes in UTF-8 and still fit alpha20.
  if (stored->size() > static_cast<size_t>(field.size)) {
    *why = "is " + std::to_string(stored->size()) + " characters long, but the column (alpha" +
           std::to_string(field.size) + ") holds " + std::to_string(field.size) +
           ": shorten the text, or widen the column (" + field.name + ":alpha" + std::to_string(stored->size()) + ")";
    return false;
  }
  return t.Set_Text(row, col, cell);
}

// On false, `why` holds the reason, except where a table's setter refuses without one; then the
// text the caller put there stands.
bool Set_Cell(ParadoxTable& t, int row, int col, std::string_view cell, std::string* why) {
  // An empty cell is null in a column of any type, so a text column cannot be given an empty text
  // apart from null.
  if (cell.empty()) return t.Set_Null(row, col);
  const auto type = t.Fields()[static_cast<size_t>(col)].type;
  if (type == ParadoxFieldType::Alpha) return Set_Text_Cell(t, row, col, cell, why);
  if (type == ParadoxFieldType::Logical) {
    const std::string w = Lower(cell);
    if (w == "true" || w == "yes" || w == "1") return t.Set_Logical(row, col, true);
    if (w == "false" || w == "no" || w == "0") return t.Set_Logical(row, col, false);
    *why = "not a logical value";
    return false;
  }
  if (platform::Is_Date_Time_Field(type)) {
    const auto v = Date_Time_Cell(cell, type);
    if (!v) {
      *why = "not a date or time";
      return false;
    }
    return t.Set_Date_Time(row, col, *v);
  }
  // The types left are all numeric and go through a double. from_chars takes a decimal point in
  // any locale, and the whole cell has to be used up. In a short column 40000 parses well and is
  // refused only by Set_Number.
  double v = 0;
  auto [p, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  if (ec != std::errc() || p != cell.data() + cell.size()) {
    *why = "not a number";
    return false;
  }
  if (!t.Set_Number(row, col, v)) {
    *why = "out of the column's range";
    return false;
  }
  return true;
}

// Where a NUL sits in a line: the character's position, and on a row the
// column whose cell holds it.
std::string Nul_Place(std::string_view raw, size_t at, const ParadoxTable* rows_of) {
  std::string place = "character " + std::to_string(at + 1);
  if (!rows_of) return place;
  // Each semicolon before the NUL is one column passed. In "1; Breaker" followed by a NUL, `at` is
  // 10 with one semicolon before it: the second column, character 11. Beyond the last column only
  // the position is given.
  const size_t column = static_cast<size_t>(std::count(raw.begin(), raw.begin() + static_cast<long>(at), ';'));
  if (column < rows_of->Fields().size()) return "column " + rows_of->Fields()[column].name + ", " + place;
  return place;
}

}  // namespace

// `error` may be null. On failure the tables already built are dropped; a description with nothing
// but blank and comment lines gives an empty list.
std::optional<std::vector<ParadoxTable>> Build_Tables(std::string_view description, std::string* error) {
  std::vector<ParadoxTable> tables;
  std::string pending_name;
  int pending_key = 1;
  bool want_header = false;
  int line_no = 0;
  auto fail = [&](const std::string& what) -> std::optional<std::vector<ParadoxTable>> {
    if (error) *error = "line " + std::to_string(line_no) + ": " + what;
    return std::nullopt;
  };
  size_t pos = 0;
  // The <= lets a text that ends in a newline have a last, empty line; pos is then set past the
  // size, which ends the loop.
  while (pos <= description.size()) {
    const size_t end = description.find('\n', pos);
    const std::string_view raw =
        description.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? description.size() + 1 : end + 1;
    ++line_no;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // A table's text ends at its first NUL, and a name or number holding
    // one is cut there too: the cell would be kept shorter than written.
    const bool table_line = Lower(line.substr(0, 6)) == "table " || Lower(line) == "table";
    // Searches the untrimmed line, because Trim would take a NUL off either end unseen and the
    // position would be off.
    if (const size_t nul = raw.find('\0'); nul != std::string_view::npos) {
      // Only a row has cells to name; on a table or column line the position has to do.
      const bool row = !table_line && !want_header && !tables.empty();
      return fail(Nul_Place(raw, nul, row ? &tables.back() : nullptr) +
                  ": a NUL character, which no table cell can hold (the text would end there); remove it");
    }

    if (table_line) {
      if (want_header) return fail("table " + pending_name + " has no column line");
      const auto words = Trim(line.substr(5));
      // For "Kanal key 1" the name ends at the first blank and "key 1" is left for the clause;
      // without a blank, substr takes all of the words.
      const size_t blank = words.find(' ');
      pending_name = std::string(words.substr(0, blank));
      pending_key = 1;
      if (pending_name.empty()) return fail("a table needs a name");
      if (blank != std::string_view::npos) {
        const auto rest = Trim(words.substr(blank));
        if (Lower(rest.substr(0, 4)) != "key ") return fail("expected \"key N\" after the table name");
        const auto n = Whole(Trim(rest.substr(4)));
        if (!n) return fail("the key count is not a number");
        pending_key = *n;
      }
      want_header = true;
      continue;
    }
    if (want_header) {
      std::vector<platform::ParadoxField> fields;
      for (auto spec : Split(line)) {
        const auto f = Column_Spec(spec);
        if (!f) return fail("bad column \"" + std::string(spec) + "\" (NAME:type)");
        fields.push_back(*f);
      }
      std::string why;
      // The key count has not been compared with the columns here; whatever Create refuses is
      // reported with its own reason.
      auto t = ParadoxTable::Create(pending_name, std::move(fields), pending_key, &why);
      if (!t) return fail(why);
      tables.push_back(std::move(*t));
      want_header = false;
      continue;
    }
    if (tables.empty()) return fail("a row before the first \"table\" line");
    // Taken anew for each row, since push_back may move the tables and leave an older reference
    // dangling.
    ParadoxTable& t = tables.back();
    const auto cells = Split(line);
    // Fewer cells than columns are fine, and the columns left over are not set.
    if (cells.size() > t.Fields().size())
      return fail("row has " + std::to_string(cells.size()) + " cells, table " + t.Name() + " has " +
                  std::to_string(t.Fields().size()) + " columns");
    const int row = t.Insert();
    for (size_t c = 0; c < cells.size(); ++c) {
      // Stands as the reason when a setter refuses the cell without giving one.
      std::string why = "does not fit";
      if (!Set_Cell(t, row, static_cast<int>(c), cells[c], &why))
        return fail("column " + t.Fields()[c].name + ": \"" + std::string(cells[c]) + "\" " + why);
    }
    // Comes after all the cells, because the key it checks for duplicates is made from them.
    if (!t.Post(row)) return fail("a second row with the same key in table " + t.Name());
  }
  if (want_header) return fail("table " + pending_name + " has no column line");
  return tables;
}

bool Write_Configuration(std::string_view description, const std::filesystem::path& folder, std::string* error) {
  auto tables = Build_Tables(description, error);
  if (!tables) return false;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (auto& t : *tables) {
    // A file found for the table is replaced under its own path; otherwise a new one is named
    // after the table.
    const auto existing = ParadoxTable::Find_File(folder, t.Name());
    // Tables are saved one by one, so a failure leaves those before it already written.
    if (!t.Save_As(existing ? *existing : folder / (t.Name() + ".DB"), error)) return false;
  }
  return true;
}

}  // namespace tools
