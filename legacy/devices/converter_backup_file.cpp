/*
 * Writes a converter's settings to a text file of three headed sections and reads them back. The
 * order of lines carries the meaning: 32 common lines, then one line per device, then object rows
 * up to the end. Writing builds the lines, joins them with CR LF and converts them to the code
 * page; reading undoes this in reverse and depends on the same headings and parameter table. The
 * caller's texts change only when a read succeeds.
 */
#include "legacy/devices/converter_backup_file.h"

#include "legacy/devices/rtu_module_csv.h"
#include "platform/code_page.h"
#include "platform/file_io.h"

namespace legacy {

namespace {

constexpr int Common_Lines = 32;
constexpr std::string_view Common_Section = "[Common]";
constexpr std::string_view Devices_Section = "[DNP devices]";
constexpr std::string_view Objects_Section = "[Objects]";

// The parameter of each of the 32 common lines; 0 for a "0" line.
constexpr std::array<int, Common_Lines> Common_Line_Parameters = {1,  2,  0,  0,  0,  0,  7,  8, 9, 10, 17,
                                                                  18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 0,
                                                                  0,  0,  0,  0,  0,  0,  0,  0, 0,  0};

// A line break in a text would start a line of its own, and in a row a
// comma would split its cell, on reading. In a common line such a
// character is written as a blank; a row cell loses it, as it loses its
// blanks when it is read.
std::string Line_Text(std::string_view text, bool row_cell) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || (row_cell && c == ',')) {
      if (!row_cell) out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Every cell is followed by a separator, the last one too, because Fill_Row takes a piece only
// where a comma ends it. The cells "a b" and "c" give "a b, c, " and read back as "ab" and "c".
std::string Row_Line(const Converter_Row& row) {
  std::string line;
  for (const std::string& cell : row) line += Line_Text(cell, true) + ", ";
  return line;
}

// The pieces of a row line, cut at each ",", with their blanks deleted;
// text after the last "," is ignored.
void Fill_Row(std::string_view line, Converter_Row& row) {
  // Cells the line has no piece for keep what the row already held, and pieces beyond the row's
  // size are dropped.
  size_t column = 0;
  size_t start = 0;
  for (size_t comma = line.find(','); comma != std::string_view::npos && column < row.size();
       comma = line.find(',', start)) {
    std::string piece;
    for (char c : line.substr(start, comma - start))
      if (c != ' ') piece += c;
    row[column++] = piece;
    start = comma + 1;
  }
}

}  // namespace

std::vector<std::string> Converter_Backup_Lines(const Converter_Texts& texts) {
  std::vector<std::string> lines;
  lines.emplace_back(Common_Section);
  for (int p : Common_Line_Parameters) lines.push_back(p == 0 ? "0" : Line_Text(texts.Common[static_cast<size_t>(p)], false));
  lines.emplace_back(Devices_Section);
  // Device rows count from 1; the entry at index 0 is not written.
  for (int d = 1; d <= conc::Converter_Devices; ++d) lines.push_back(Row_Line(texts.Devices[static_cast<size_t>(d)]));
  lines.emplace_back(Objects_Section);
  for (const Converter_Row& row : texts.Objects) lines.push_back(Row_Line(row));
  return lines;
}

bool Read_Converter_Backup_Lines(const std::vector<std::string>& lines, Converter_Texts& texts, std::string& error) {
  auto section_at = [&](size_t index, std::string_view section) {
    // A file that ends too early fails here like a wrong heading; the message counts lines from 1.
    if (index < lines.size() && lines[index] == section) return true;
    error = "line " + std::to_string(index + 1) + " is not \"" + std::string(section) + "\"";
    return false;
  };
  // With the first heading at index 0 and the common lines at 1 to 32, the device heading is at
  // 33. Finding the object heading also proves that all lines before it exist, so the loops below
  // index without further checks.
  constexpr size_t Devices_At = 1 + Common_Lines;
  constexpr size_t Objects_At = Devices_At + 1 + conc::Converter_Devices;
  if (!section_at(0, Common_Section) || !section_at(Devices_At, Devices_Section) ||
      !section_at(Objects_At, Objects_Section))
    return false;
  Converter_Texts copy = texts;
  // The line at index 11 (k = 10) goes to parameter 17; lines whose parameter is 0 are skipped
  // whatever they hold.
  for (size_t k = 0; k < Common_Lines; ++k)
    if (const int p = Common_Line_Parameters[k]; p != 0) copy.Common[static_cast<size_t>(p)] = lines[1 + k];
  for (size_t d = 1; d <= conc::Converter_Devices; ++d) Fill_Row(lines[Devices_At + d], copy.Devices[d]);
  copy.Objects.clear();
  // Each remaining line becomes a row, even an empty one.
  for (size_t k = Objects_At + 1; k < lines.size(); ++k) {
    Converter_Row row;
    Fill_Row(lines[k], row);
    copy.Objects.push_back(row);
  }
  texts = std::move(copy);
  return true;
}

bool Write_Converter_Backup(const std::filesystem::path& file, const Converter_Texts& texts, uint16_t code_page,
                            std::string& error) {
  std::string text;
  for (const std::string& line : Converter_Backup_Lines(texts)) text += line + "\r\n";
  const std::optional<std::string> bytes = platform::Utf8_To_Code_Page(text, code_page, platform::TUnmappable::Question_Mark);
  // This reason stands when the conversion gives no bytes, as the write is then not tried.
  std::string why = "code page " + std::to_string(code_page) + " is unknown";
  if (bytes && platform::Write_File_Atomically(file, *bytes, &why)) return true;
  error = file.string() + ": " + why;
  return false;
}

bool Read_Converter_Backup(const std::filesystem::path& file, Converter_Texts& texts, uint16_t code_page,
                           std::string& error) {
  const std::optional<std::string> bytes = platform::Read_File(file);
  std::optional<std::string> text;
  if (bytes) text = platform::Code_Page_To_Utf8(*bytes, code_page);
  if (!text) {
    error = file.string() + (bytes ? ": not text in its code page" : ": cannot be read");
    return false;
  }
  std::string why;
  if (Read_Converter_Backup_Lines(Split_Text_Lines(*text), texts, why)) return true;
  error = file.string() + ", " + why;
  return false;
}

}  // namespace legacy
