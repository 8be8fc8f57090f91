#include "platform/xlsx_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/code_page.h"
#include "platform/xlsx_cell.h"
#include "platform/xml_element_stream.h"
#include "platform/xml_load.h"

namespace platform {

namespace {

// Far beyond what spreadsheet programs write (a workbook holds some 250
// number formats and 64000 cell formats at most), and small to hold.
constexpr size_t Max_Number_Formats = 65536;
constexpr size_t Max_Cell_Formats = size_t{1} << 20;
// Far beyond what a sheet people work on holds, and 16 MB to hold.
constexpr size_t Max_Merged_Ranges = size_t{1} << 20;
// Whitespace-only texts (a cell holding a blank) are values in a workbook.
constexpr unsigned Parse_Options = pugi::parse_default | pugi::parse_ws_pcdata;

std::string_view Local(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c.name()) == local) return c;
  return {};
}

pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (Local(a.name()) == local) return a;
  return {};
}

std::optional<long long> Whole_Number(std::string_view text) {
  long long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> Number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// Characters XML cannot carry are written as _xHHHH_ in a workbook's
// texts, and a literal "_x" before four hex digits as _x005F_.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) && hex(text[i + 3]) &&
        hex(text[i + 4]) && hex(text[i + 5]) && text[i + 6] == '_') {
      unsigned code = 0;
      std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16);
      // UTF-8 of a code point below 0x10000; a surrogate stays as written.
      if (code >= 0xD800 && code <= 0xDFFF) {
        out.append(text.substr(i, 7));
      } else {
        char bytes[4];
        out.append(bytes, Encode_Utf8(code, bytes));
      }
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The text of a string item: its own <t>, or its rich text runs' joined
// (phonetic runs left out).
std::string String_Item_Text(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = Local(c.name());
    if (name == "t") text += c.child_value();
    else if (name == "r") text += Child(c, "t").child_value();
  }
  return Unescape(text);
}

bool Is_Date_Format_Id(long long id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A number format shows a date or time when it has a date or time part
// outside quoted texts, escaped characters and [colour]/[locale] sections.
bool Is_Date_Format_Code(std::string_view code) {
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '\\' || c == '_' || c == '*') ++i;
    else if (c == '[') {
      const size_t end = code.find(']', i);
      if (end == std::string_view::npos) return false;
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      // Elapsed time ([h], [mm], [ss]) is a time.
      if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' ||
                              inside[0] == 's' || inside[0] == 'S'))
        return true;
      i = end;
    } else if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'h' || c == 'H' ||
               c == 's' || c == 'S') {
      return true;
    }
  }
  return false;
}

// A part name relative to the folder of `source` ("xl/workbook.xml"), or
// absolute ("/xl/worksheets/sheet1.xml"), with "." and ".." worked out.
std::string Resolve(std::string_view source, std::string_view target) {
  std::string base;
  if (!target.empty() && target.front() == '/') {
    target.remove_prefix(1);
  } else {
    const size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) base = std::string(source.substr(0, slash));
  }
  std::vector<std::string> parts;
  const auto add = [&parts](std::string_view path) {
    while (!path.empty()) {
      const size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  add(base);
  add(target);
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string Rels_Of(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// "B12" as column 1, row 12.
bool Parse_Reference(std::string_view ref, int& column, int& row) {
  size_t i = 0;
  long long c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) c = c * 26 + (ref[i++] - 'A' + 1);
  if (i == 0 || c > Xlsx_Max_Columns) return false;
  const auto r = Whole_Number(ref.substr(i));
  if (!r || *r < 1 || *r > Xlsx_Max_Rows || ref[i] == '+' || ref[i] == '-') return false;
  column = static_cast<int>(c - 1);
  row = static_cast<int>(*r);
  return true;
}

}  // namespace

struct TXlsxReader::Impl {
  // Nested rather than in the unnamed namespace: a member of a named
  // class whose type has internal linkage draws GCC's -Wsubobject-linkage
  // once the file is compiled inside a unity file.
  struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
  };

  TXlsxLimits limits;
  std::vector<uint8_t> bytes;  // a container handed over in memory, which libzip reads in place
  std::unique_ptr<zip_t, ZipCloser> zip;
  std::string sheet_name;
  std::string sheet_part;
  // The shared strings side by side, each ending where the next begins:
  // a workbook of many short strings costs their bytes and an offset
  // each.
  std::string shared_text;
  std::vector<size_t> shared_ends;
  std::vector<bool> date_styles;
  bool date1904 = false;
  // The sheet's rows as the part is unpacked: no part is ever whole in
  // memory, so a sheet that unpacks to hundreds of megabytes costs a row.
  std::unique_ptr<TXmlElementStream> sheet;
  int last_row = 0;
  // The merged ranges met on this pass through the sheet; the reader's
  // list once the pass came to the sheet's end.
  std::vector<TCellRange> merges_read;
  std::string error;
  int error_row = 0;
  int error_column = 0;

  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  // A fault of the sheet's row `row` as a whole: named by the row, as a
  // cell's is by the cell (a row number too large for one is named by the
  // text alone).
  bool Fail_Row(long long row, const std::string& why) {
    if (row >= 1 && row <= INT_MAX) error_row = static_cast<int>(row);
    error_column = 0;
    return Fail(why);
  }

  // The elements at `paths` of a part as it is unpacked; nullptr when it
  // is missing (`missing` is then set) or cannot be opened.
  std::unique_ptr<TXmlElementStream> Open_Part(const std::string& name, std::vector<std::vector<std::string>> paths,
                                               bool* missing = nullptr) {
    const zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) {
      if (missing) *missing = true;
      error = "the workbook has no part " + name;
      return nullptr;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      error = "part " + name + ": its size cannot be read";
      return nullptr;
    }
    if (stat.size > limits.max_part_bytes) {
      error = "part " + name + " of " + std::to_string(stat.size) + " bytes exceeds the limit of " +
              std::to_string(limits.max_part_bytes) + " bytes";
      return nullptr;
    }
    zip_file_t* opened = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0);
    if (!opened) {
      error = "part " + name + " cannot be opened: " + zip_strerror(zip.get());
      return nullptr;
    }
    const std::shared_ptr<zip_file_t> file(opened, zip_fclose);
    // A part longer or shorter than its directory entry says is refused,
    // not cut.
    auto source = [file, declared = stat.size, got = zip_uint64_t{0}](char* into, size_t size,
                                                                      std::string& why) mutable -> long long {
      const zip_int64_t n = zip_fread(file.get(), into, size);
      if (n < 0) {
        why = std::string("it cannot be unpacked: ") + zip_file_strerror(file.get());
        return -1;
      }
      got += static_cast<zip_uint64_t>(n);
      if (got > declared || (n == 0 && got < declared)) {
        why = std::string("it holds ") + (got > declared ? "more" : "fewer") + " bytes than its entry says";
        return -1;
      }
      return n;
    };
    TXmlStreamLimits stream_limits;
    stream_limits.max_element_bytes = limits.max_element_bytes;
    return std::make_unique<TXmlElementStream>(std::move(source), std::move(paths), Parse_Options, stream_limits);
  }

  // Reads a part to its end, handing each element at `paths` to `take`
  // (the index of its path, the element), which may fail; `root` is then
  // the local name of the part's document element. False with the error
  // set.
  bool Read_Part(const std::string& name, std::vector<std::vector<std::string>> paths, std::string* root,
                 const std::function<bool(size_t, pugi::xml_node)>& take, bool* missing = nullptr) {
    const auto stream = Open_Part(name, std::move(paths), missing);
    if (!stream) return false;
    std::string local;
    size_t path = 0;
    std::unique_ptr<pugi::xml_document> element;
    if (stream->Root(local))
      while (stream->Next(path, element))
        if (!take(path, element->first_child())) return false;
    if (!stream->Error().empty()) return Fail("part " + name + ": " + stream->Error());
    if (root) *root = local;
    return true;
  }

  // Target of the relationship of `source` with the type ending in
  // `type`, and when `id` is given, that id; empty when none.
  std::optional<std::string> Relationship(const std::string& source, std::string_view type, std::string_view id,
                                          bool required) {
    bool missing = false;
    std::optional<std::string> target;
    const bool read = Read_Part(
        Rels_Of(source), {{"Relationships", "Relationship"}}, nullptr,
        [&](size_t, pugi::xml_node r) {
          const std::string_view t = r.attribute("Type").value();
          if (target || t.size() < type.size() || t.substr(t.size() - type.size()) != type) return true;
          if (!id.empty() && id != r.attribute("Id").value()) return true;
          if (std::string_view(r.attribute("TargetMode").value()) == "External") return true;
          target = Resolve(source, r.attribute("Target").value());
          return true;
        },
        &missing);
    if (!read) {
      if (missing && !required) {
        error.clear();
        return std::string();
      }
      return std::nullopt;
    }
    return target.value_or(std::string());
  }

  bool Open() {
    // The workbook part, by the package's relationship.
    auto workbook_part = Relationship("", "/officeDocument", {}, false);
    if (!workbook_part) return false;
    if (workbook_part->empty()) workbook_part = "xl/workbook.xml";
    std::string root;
    bool have_properties = false;
    bool have_sheet = false;
    std::string id;
    const bool read = Read_Part(*workbook_part, {{"workbook", "workbookPr"}, {"workbook", "sheets", "sheet"}}, &root,
                                [&](size_t path, pugi::xml_node node) {
                                  if (path == 0 && !std::exchange(have_properties, true)) {
                                    const std::string_view text = node.attribute("date1904").value();
                                    date1904 = text == "1" || text == "true";
                                  } else if (path == 1 && !std::exchange(have_sheet, true)) {
                                    sheet_name = node.attribute("name").value();
                                    id = Attribute(node, "id").value();
                                  }
                                  return true;
                                });
    if (!read) return false;
    if (root != "workbook") return Fail("part " + *workbook_part + " is no workbook");
    if (!have_sheet) return Fail("the workbook has no sheet");
    auto part = Relationship(*workbook_part, "/worksheet", id, true);
    if (!part) return false;
    if (part->empty()) return Fail("the workbook names no part for sheet '" + sheet_name + "'");
    sheet_part = *part;

    auto strings_part = Relationship(*workbook_part, "/sharedStrings", {}, true);
    if (!strings_part) return false;
    if (!strings_part->empty() &&
        !Read_Part(*strings_part, {{"sst", "si"}}, nullptr, [&](size_t, pugi::xml_node si) {
          const std::string text = String_Item_Text(si);
          if (shared_text.size() + text.size() + (shared_ends.size() + 1) * sizeof(size_t) >
              limits.max_shared_string_bytes)
            return Fail("part " + *strings_part + ": its strings take more than " +
                        std::to_string(limits.max_shared_string_bytes) + " bytes");
          shared_text += text;
          shared_ends.push_back(shared_text.size());
          return true;
        }))
      return false;

    auto styles_part = Relationship(*workbook_part, "/styles", {}, true);
    if (!styles_part) return false;
    if (!styles_part->empty()) {
      std::unordered_map<long long, bool> custom;
      std::vector<long long> formats;
      const bool styles_read = Read_Part(
          *styles_part, {{"styleSheet", "numFmts", "numFmt"}, {"styleSheet", "cellXfs", "xf"}}, nullptr,
          [&](size_t path, pugi::xml_node node) {
            if (path == 0) {
              if (custom.size() >= Max_Number_Formats)
                return Fail("part " + *styles_part + ": more than " + std::to_string(Max_Number_Formats) +
                            " number formats");
              if (auto id_value = Whole_Number(node.attribute("numFmtId").value()))
                custom[*id_value] = Is_Date_Format_Code(node.attribute("formatCode").value());
            } else {
              if (formats.size() >= Max_Cell_Formats)
                return Fail("part " + *styles_part + ": more than " + std::to_string(Max_Cell_Formats) +
                            " cell formats");
              formats.push_back(Whole_Number(node.attribute("numFmtId").value()).value_or(0));
            }
            return true;
          });
      if (!styles_read) return false;
      for (const long long format : formats) {
        const auto found = custom.find(format);
        date_styles.push_back(found != custom.end() ? found->second : Is_Date_Format_Id(format));
      }
    }
    return Open_Sheet();
  }

  bool Open_Sheet() {
    merges_read.clear();
    sheet = Open_Part(sheet_part, {{"worksheet", "sheetData", "row"}, {"worksheet", "mergeCells", "mergeCell"}});
    if (!sheet) return false;
    std::string root;
    if (!sheet->Root(root)) return Fail("part " + sheet_part + ": " + sheet->Error());
    if (root != "worksheet") return Fail("part " + sheet_part + " is no worksheet");
    return true;
  }

  void Rewind() {
    last_row = 0;
    error.clear();
    error_row = error_column = 0;
    Open_Sheet();
  }

  // The cell `c` of column `column` (0 for A) in row `row`.
  bool Cell_Value(pugi::xml_node c, int column, int row, TXlsxCell& cell) {
    // Named only when it fails: a sheet has millions of cells.
    const auto where = [&] { return "cell " + Column_Name(column) + std::to_string(row); };
    const std::string_view type = c.attribute("t").value();
    const pugi::xml_node v = Child(c, "v");
    const std::string_view value = v.child_value();
    cell = {};
    if (type == "inlineStr") {
      cell = TXlsxCell::Of_Text(String_Item_Text(Child(c, "is")));
      return true;
    }
    if (!v) {
      // A styled blank is empty; a formula saved without its value has
      // none to give, which is no empty cell.
      if (Child(c, "f")) cell = TXlsxCell::Of_Formula();
      return true;
    }
    if (type == "s") {
      const auto index = Whole_Number(value);
      if (!index || *index < 0 || static_cast<size_t>(*index) >= shared_ends.size())
        return Fail(where() + ": shared string " + std::string(value) + " does not exist");
      const auto i = static_cast<size_t>(*index);
      const size_t begin = i == 0 ? 0 : shared_ends[i - 1];
      cell = TXlsxCell::Of_Text(shared_text.substr(begin, shared_ends[i] - begin));
    } else if (type == "str") {
      cell = TXlsxCell::Of_Text(Unescape(value));
    } else if (type == "d") {
      // A date cell of ISO 8601 text (what some writers give for a date,
      // and the strict form of the format for all of them): a date a date
      // field takes, never a text it refuses.
      std::string why;
      const auto day = Iso_Date_Time(value, &why);
      if (!day)
        return Fail(where() + ": '" + std::string(value) + "' " +
                    (why.empty() ? std::string("is no ISO 8601 date or time") : "is refused: " + why));
      cell = TXlsxCell::Of_Date_Time(*day);
    } else if (type == "e") {
      cell = TXlsxCell::Of_Error(std::string(value));
    } else if (type == "b") {
      if (value != "0" && value != "1") return Fail(where() + ": '" + std::string(value) + "' is no boolean");
      cell = TXlsxCell::Of_Boolean(value == "1");
    } else if (type.empty() || type == "n") {
      const auto number = Number(value);
      if (!number) return Fail(where() + ": '" + std::string(value) + "' is no number");
      cell = TXlsxCell::Of_Number(*number);
      const auto style = Whole_Number(c.attribute("s").value());
      if (style && *style >= 0 && static_cast<size_t>(*style) < date_styles.size() &&
          date_styles[static_cast<size_t>(*style)]) {
        // A date before the calendar's start stays the number it is.
        if (auto day = Serial_To_Day_Count(*number, date1904)) cell = TXlsxCell::Of_Date_Time(*day);
      }
    } else {
      return Fail(where() + ": cell type '" + std::string(type) + "' is unknown");
    }
    return true;
  }

  // A merged range "B2:C3" of the sheet.
  bool Take_Merge(pugi::xml_node merge) {
    const std::string_view ref = merge.attribute("ref").value();
    const size_t colon = ref.find(':');
    TCellRange range;
    int first_column = 0, first_row = 0, last_column = 0, last_row_of_range = 0;
    if (!Parse_Reference(ref.substr(0, colon), first_column, first_row) ||
        !Parse_Reference(colon == std::string_view::npos ? ref : ref.substr(colon + 1), last_column,
                         last_row_of_range))
      return Fail("part " + sheet_part + ": merged cells '" + std::string(ref) + "' are no range of the sheet");
    if (merges_read.size() >= Max_Merged_Ranges)
      return Fail("part " + sheet_part + ": more than " + std::to_string(Max_Merged_Ranges) + " ranges of merged cells");
    range.First_Row = std::min(first_row, last_row_of_range);
    range.Last_Row = std::max(first_row, last_row_of_range);
    range.First_Column = std::min(first_column, last_column);
    range.Last_Column = std::max(first_column, last_column);
    merges_read.push_back(range);
    return true;
  }

  bool Next_Row(int& row, std::vector<TXlsxCell>& cells, int read_columns, std::vector<TCellRange>& merged) {
    if (!error.empty() || !sheet) return false;
    size_t path = 0;
    std::unique_ptr<pugi::xml_document> element;
    // The merged ranges follow the rows: taken on the way to the next row
    // or the end.
    for (;;) {
      if (!sheet->Next(path, element)) {
        if (!sheet->Error().empty()) return Fail("part " + sheet_part + ": " + sheet->Error());
        merged = std::move(merges_read);
        merges_read.clear();
        sheet.reset();
        return false;
      }
      if (path == 0) break;
      if (!Take_Merge(element->first_child())) return false;
    }
    const pugi::xml_node r = element->first_child();
    int number = last_row + 1;
    if (const pugi::xml_attribute a = r.attribute("r")) {
      const auto n = Whole_Number(a.value());
      if (n && *n > Xlsx_Max_Rows)
        return Fail_Row(*n, "part " + sheet_part + ": row " + a.value() + " lies beyond the last row of a sheet, " +
                                std::to_string(Xlsx_Max_Rows));
      if (!n || *n < 1) return Fail("part " + sheet_part + ": row number '" + a.value() + "' is out of range");
      if (*n <= last_row)
        return Fail_Row(*n, "part " + sheet_part + ": row " + a.value() + " comes after row " + std::to_string(last_row));
      number = static_cast<int>(*n);
    }
    if (number > Xlsx_Max_Rows)
      return Fail_Row(number, "part " + sheet_part + ": row " + std::to_string(number) +
                                  " lies beyond the last row of a sheet, " + std::to_string(Xlsx_Max_Rows));
    last_row = number;
    row = number;
    cells.clear();
    int column = -1;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || Local(c.name()) != "c") continue;
      int col = column + 1;
      if (const pugi::xml_attribute ref = c.attribute("r")) {
        int ref_row = 0;
        if (!Parse_Reference(ref.value(), col, ref_row) || ref_row != number)
          return Fail_Row(number, "part " + sheet_part + ", row " + std::to_string(number) + ": cell reference '" +
                                      ref.value() + "' is not in that row or out of range");
        if (col <= column)
          return Fail_Row(number,
                          "part " + sheet_part + ": cell " + ref.value() + " comes after column " + Column_Name(column));
      }
      if (col >= Xlsx_Max_Columns)
        return Fail_Row(number, "part " + sheet_part + ", row " + std::to_string(number) + ": more than 16384 columns");
      if (read_columns > 0 && col >= read_columns) break;
      column = col;
      TXlsxCell cell;
      if (!Cell_Value(c, col, number, cell)) {
        error_row = number;
        error_column = col + 1;
        return false;
      }
      if (cell.kind == TXlsxKind::Empty) continue;
      cells.resize(static_cast<size_t>(col) + 1);
      cells[static_cast<size_t>(col)] = std::move(cell);
    }
    return true;
  }
};

TXlsxReader::TXlsxReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TXlsxReader::~TXlsxReader() = default;

std::unique_ptr<TXlsxReader> TXlsxReader::Open_File(const std::filesystem::path& file, std::string* error,
                                                    const TXlsxLimits& limits) {
  // The container is read where it lies, as libzip needs it, never whole.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = file.string() + ": no such workbook file";
    return nullptr;
  }
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  zip_source_t* source = zip_source_file_create(file.c_str(), 0, -1, &zip_error);
  if (!source) {
    *error = file.string() + ": the file cannot be read: " + zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    return nullptr;
  }
  zip_error_fini(&zip_error);
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  auto reader = Open_Zip(std::move(impl), source, error);
  if (!reader) *error = file.string() + ": " + *error;
  return reader;
}

std::unique_ptr<TXlsxReader> TXlsxReader::Open_Buffer(std::span<const uint8_t> bytes, std::string* error,
                                                      const TXlsxLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->bytes.assign(bytes.begin(), bytes.end());
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  zip_source_t* source = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &zip_error);
  if (!source) {
    *error = std::string("the workbook cannot be read: ") + zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    return nullptr;
  }
  zip_error_fini(&zip_error);
  return Open_Zip(std::move(impl), source, error);
}

std::unique_ptr<TXlsxReader> TXlsxReader::Open_Zip(std::unique_ptr<Impl> impl, zip_source_t* source,
                                                   std::string* error) {
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zip_error);
  if (!zip) {
    zip_source_free(source);
    *error = std::string("the file is no workbook (zip container): ") + zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    return nullptr;
  }
  zip_error_fini(&zip_error);
  impl->zip.reset(zip);
  if (!impl->Open()) {
    *error = impl->error;
    return nullptr;
  }
  return std::unique_ptr<TXlsxReader>(new TXlsxReader(std::move(impl)));
}

const std::string& TXlsxReader::Sheet_Name() const { return impl_->sheet_name; }
bool TXlsxReader::Next_Row(int& row, std::vector<TXlsxCell>& cells) {
  return impl_->Next_Row(row, cells, read_columns_, merged_);
}
const std::string& TXlsxReader::Error() const { return impl_->error; }
int TXlsxReader::Error_Row() const { return impl_->error_row; }
int TXlsxReader::Error_Column() const { return impl_->error_column; }
void TXlsxReader::Rewind() { impl_->Rewind(); }

}  // namespace platform
