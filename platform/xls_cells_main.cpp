// vnk-xls-cells: reads the first sheet of a binary workbook (.xls) through
// FreeXL and writes its cells to standard output as
// platform/xls_cells_stream.h describes, for platform/xls_reader.cpp. The
// library runs here, in a process of its own, because it is not safe on
// every damaged workbook: a fault of its ends this process only.
//
// What FreeXL leaves out comes from the workbook's own records
// (platform/xls_records.h): a formula cell, which FreeXL gives as empty,
// is written as a Formula cell, an error value or a formula whose result
// is one as an Error cell with the spreadsheet's text of the error, a
// boolean, which FreeXL gives as 1 or 0, as a Boolean cell, and an
// encrypted workbook, which FreeXL opens as none, is named as protected
// by a password. The sheet's merged ranges follow its rows.
//
//   vnk-xls-cells WORKBOOK MAX_BYTES
//
// Exit status 0 when the whole sheet was written, 1 when a reason was
// written instead ('E'), 2 for wrong arguments.

#include <freexl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/xls_cells_stream.h"
#include "platform/xls_records.h"

namespace {

using platform::TXlsxCell;
namespace cells = platform::xls_cells;
using platform::TDateTime;

std::string FreeXL_Error_Text(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory for the workbook";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "the file is no .xls workbook (no compound document header)";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return "the workbook ends before its compound document does";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "the workbook's compound document is damaged";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no workbook stream";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "the workbook's shared texts are damaged";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
    case FREEXL_BIFF_UNSELECTED_SHEET: return "the workbook has no readable sheet";
    case FREEXL_INVALID_CHARACTER: return "a text of the workbook is no text of its code page";
    case FREEXL_UNSUPPORTED_CHARSET: return "the workbook's code page is not known";
    case FREEXL_ILLEGAL_CELL_ROW_COL: return "a cell lies outside its sheet";
    case FREEXL_ILLEGAL_RK_VALUE: return "a number of the workbook is damaged";
    case FREEXL_CRAFTED_FILE: return "the workbook is damaged";
    default: break;
  }
  return "the workbook cannot be read (FreeXL error " + std::to_string(code) + ")";
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as FreeXL writes the
// value of a date, date-time or time cell; nullopt for another form or a
// day that does not exist.
std::optional<TDateTime> Date_Time_Of(std::string_view text, bool date, bool time) {
  const size_t length = date && time ? 19 : date ? 10 : 8;
  if (text.size() != length || (date && time && text[10] != ' ')) return std::nullopt;
  return platform::Iso_Date_Time(text);
}

// Standard output, written in pieces of about a megabyte.
class TOutput {
 public:
  ~TOutput() { Flush(); }
  std::string& Buffer() { return buffer_; }
  void Maybe_Flush() {
    if (buffer_.size() >= (size_t{1} << 20)) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    std::fflush(stdout);
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// FreeXL closed on every path.
struct TWorkbook {
  const void* handle = nullptr;
  ~TWorkbook() {
    if (handle) freexl_close(handle);
  }
};

// The cell at row r, column c (0-based); false with the reason in `why`.
bool Read_Cell(const void* handle, unsigned r, unsigned short c, TXlsxCell& cell, std::string& why) {
  FreeXL_CellValue value{};
  if (const int got = freexl_get_cell_value(handle, r, c, &value); got != FREEXL_OK) {
    why = FreeXL_Error_Text(got);
    return false;
  }
  cell = {};
  switch (value.type) {
    case FREEXL_CELL_NULL: return true;
    case FREEXL_CELL_INT: cell = TXlsxCell::Of_Number(value.value.int_value); return true;
    case FREEXL_CELL_DOUBLE:
      if (!std::isfinite(value.value.double_value)) {
        why = "the number is not finite";
        return false;
      }
      cell = TXlsxCell::Of_Number(value.value.double_value);
      return true;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT: cell = TXlsxCell::Of_Text(value.value.text_value ? value.value.text_value : ""); return true;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: {
      const std::string_view text = value.value.text_value ? value.value.text_value : "";
      const auto day = Date_Time_Of(text, value.type != FREEXL_CELL_TIME, value.type != FREEXL_CELL_DATE);
      if (!day) {
        why = "'" + std::string(text) + "' is no date or time";
        return false;
      }
      cell = TXlsxCell::Of_Date_Time(*day);
      return true;
    }
    default: break;
  }
  why = "the cell's kind " + std::to_string(value.type) + " is unknown";
  return false;
}

int Fail(TOutput& out, const std::string& why, int row = 0, int column = 0) {
  cells::Put_Error(out.Buffer(), row, column, why);
  out.Flush();
  return 1;
}

constexpr std::string_view Password_Protected = "the workbook is protected by a password";

// The cells FreeXL gave for one row with the marks of that row laid over
// them: an error or a boolean replaces whatever FreeXL made of it, a
// formula fills the empty cell FreeXL gave. Both lists rise by column; `mark` moves past the
// row's marks.
std::vector<std::pair<int, TXlsxCell>> With_Marks(std::vector<std::pair<int, TXlsxCell>>& freexl, unsigned row,
                                                  const std::vector<platform::xls_records::TCellMark>& marks,
                                                  size_t& mark) {
  namespace records = platform::xls_records;
  std::vector<std::pair<int, TXlsxCell>> merged;
  size_t i = 0;
  for (; mark < marks.size() && marks[mark].Row == row; ++mark) {
    const records::TCellMark& m = marks[mark];
    if (m.Column >= cells::Max_Columns) continue;  // beyond every sheet of the format
    while (i < freexl.size() && freexl[i].first < m.Column) merged.push_back(std::move(freexl[i++]));
    const bool given = i < freexl.size() && freexl[i].first == m.Column;
    if (m.Kind == records::TMarkKind::Error) {
      merged.emplace_back(m.Column, TXlsxCell::Of_Error(records::Error_Text(m.Error_Code)));
      if (given) ++i;
    } else if (m.Kind == records::TMarkKind::Boolean) {
      merged.emplace_back(m.Column, TXlsxCell::Of_Boolean(m.Value));
      if (given) ++i;
    } else if (!given) {
      merged.emplace_back(m.Column, TXlsxCell::Of_Formula());
    }
  }
  while (i < freexl.size()) merged.push_back(std::move(freexl[i++]));
  return merged;
}

}  // namespace

// FreeXL leaves some of its memory behind on some damaged workbooks; in a
// process that ends right away that is no leak of ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfreexl.so\n"; }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vnk-xls-cells WORKBOOK MAX_BYTES\n", stderr);
    return 2;
  }
  unsigned long long max_bytes = 0;
  const std::string_view limit = argv[2];
  if (std::from_chars(limit.data(), limit.data() + limit.size(), max_bytes).ec != std::errc()) return 2;
  TOutput out;
  out.Buffer() = cells::Magic;
  struct stat st {};
  if (::stat(argv[1], &st) != 0 || !S_ISREG(st.st_mode)) return Fail(out, "no such workbook file");
  if (static_cast<unsigned long long>(st.st_size) > max_bytes)
    return Fail(out, "the workbook is larger than " + std::to_string(max_bytes) + " bytes");

  const auto bytes = platform::Read_File_Bytes(argv[1]);
  if (!bytes) return Fail(out, "the workbook cannot be read");

  // FreeXL reads beyond its own buffers on some damaged workbooks (what it
  // then gives is no value of the workbook, or it ends here): it is handed
  // only a workbook whose structure the checked walker of its records
  // takes, the compound document, the workbook stream and the first
  // sheet's records. An encrypted workbook, which FreeXL opens as none, is
  // named here too.
  std::string damaged;
  const auto structure = platform::xls_records::Read_Workbook_Records(*bytes, {}, &damaged);
  if (!structure) return Fail(out, "the workbook is damaged: " + damaged);
  if (structure->Password) return Fail(out, std::string(Password_Protected));
  // Nor one whose fields FreeXL would take as they stand and so read
  // beyond its buffers (platform/xls_records.h says which).
  if (const auto fault = platform::xls_records::Freexl_Reading_Fault(*bytes))
    return Fail(out, "the workbook is damaged: " + *fault);

  TWorkbook book;
  if (const int opened = freexl_open(argv[1], &book.handle); opened != FREEXL_OK || !book.handle) {
    if (opened != FREEXL_OK) return Fail(out, FreeXL_Error_Text(opened));
    return Fail(out, "the workbook cannot be read (FreeXL gave no workbook)");
  }
  unsigned int info = 0;
  if (freexl_get_info(book.handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
    return Fail(out, std::string(Password_Protected));
  if (freexl_get_info(book.handle, FREEXL_BIFF_SHEET_COUNT, &info) != FREEXL_OK || info == 0)
    return Fail(out, "the workbook has no sheet");
  std::string sheet;
  const char* name = nullptr;
  if (freexl_get_worksheet_name(book.handle, 0, &name) == FREEXL_OK && name) sheet = name;
  if (const int selected = freexl_select_active_worksheet(book.handle, 0); selected != FREEXL_OK)
    return Fail(out, "sheet '" + sheet + "': " + FreeXL_Error_Text(selected));
  unsigned int rows = 0;
  unsigned short columns = 0;
  if (freexl_worksheet_dimensions(book.handle, &rows, &columns) != FREEXL_OK)
    return Fail(out, "sheet '" + sheet + "' has no size");
  if (rows > static_cast<unsigned>(cells::Max_Rows) || columns > cells::Max_Columns)
    return Fail(out, "sheet '" + sheet + "' declares " + std::to_string(rows) + " rows and " +
                         std::to_string(columns) + " columns, more than an .xls sheet holds");
  std::string records_why;
  const auto records = platform::xls_records::Read_Workbook_Records(*bytes, sheet, &records_why);
  if (!records) return Fail(out, "sheet '" + sheet + "': " + records_why);
  if (records->Password) return Fail(out, std::string(Password_Protected));
  const auto& marks = records->Marks;
  cells::Put_Sheet(out.Buffer(), sheet);

  // A marked cell beyond the size the sheet declares is a cell all the same.
  const unsigned last_row = std::max<unsigned>(rows, marks.empty() ? 0 : marks.back().Row + 1);
  size_t mark = 0;
  std::vector<std::pair<int, TXlsxCell>> row_cells;
  for (unsigned r = 0; r < last_row; ++r) {
    row_cells.clear();
    for (unsigned short c = 0; r < rows && c < columns; ++c) {
      TXlsxCell cell;
      std::string why;
      if (!Read_Cell(book.handle, r, c, cell, why))
        return Fail(out, "sheet '" + sheet + "', cell " + platform::Column_Name(c) + std::to_string(r + 1) + ": " + why,
                    static_cast<int>(r) + 1, c + 1);
      if (cell.kind != platform::TXlsxKind::Empty) row_cells.emplace_back(c, std::move(cell));
    }
    row_cells = With_Marks(row_cells, r, marks, mark);
    // A row that holds nothing is no row of the sheet.
    if (!row_cells.empty()) cells::Put_Row(out.Buffer(), static_cast<int>(r) + 1, row_cells);
    out.Maybe_Flush();
  }
  // The merged ranges, which FreeXL does not tell: their cells but the
  // first read as blank.
  for (platform::TCellRange m : records->Merges) {
    if (m.First_Column >= cells::Max_Columns) continue;  // beyond every sheet of the format
    m.Last_Column = std::min(m.Last_Column, cells::Max_Columns - 1);
    cells::Put_Merge(out.Buffer(), m);
    out.Maybe_Flush();
  }
  cells::Put_End(out.Buffer());
  return 0;
}
