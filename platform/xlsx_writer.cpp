/*
 * Turns rows of typed cells into a one-sheet workbook through libxlsxwriter, building it under the
 * target's name plus ".tmp". Create() opens the temporary and its three date formats, Write_Row()
 * is then called once per row from the top down, and Finish() comes last: it closes the workbook
 * and moves it over the target. Impl holds what the three share: the library's handles, the next
 * row and the `failed` mark. An error in Write_Row() or Finish() sets that mark, after which both
 * refuse to go on, and the destructor clears away what is left.
 */
#include "platform/xlsx_writer.h"

#include <xlsxwriter.h>

#include <cmath>
#include <cstring>

#include "platform/file_io.h"
#include "platform/xml_load.h"

namespace platform {

namespace {

constexpr size_t Max_Text = 32767;  // characters a cell holds

// A workbook text that holds "_x" + four hex digits + "_" would read back
// as the character of that code: its '_' is written as _x005F_.
std::string Escape_Code_Lookalikes(const std::string& text) {
  // Digits of either case count, so "_x00e9_" is escaped like "_x00E9_".
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Seven characters must be left, hence i + 6. "_x0041_" becomes "_x005F_x0041_": only the
    // first '_' is replaced and the rest is copied as it stands, so a reader decodes _x005F_ to
    // '_' and gets the old text back.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) && hex(text[i + 3]) &&
        hex(text[i + 4]) && hex(text[i + 5]) && text[i + 6] == '_')
      out += "_x005F_";
    else
      out += text[i];
  }
  return out;
}

}  // namespace

struct TXlsxWriter::Impl {
  std::filesystem::path target;
  std::filesystem::path temp;
  std::string sheet_name;
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format* date = nullptr;
  lxw_format* time = nullptr;
  lxw_format* date_time = nullptr;
  int row = 0;
  bool failed = false;

  // The order matters: closing the workbook creates the temporary, so removing it first would
  // leave a file behind. After a successful Finish() `book` is null and `temp` empty, and nothing
  // happens here.
  ~Impl() {
    if (book) {
      // Closing writes the file; an abandoned workbook is then removed.
      workbook_close(book);
    }
    if (!temp.empty()) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
    }
  }

  bool Fail(std::string* error, const std::string& why) {
    failed = true;
    *error = target.string() + ": " + why;
    return false;
  }
};

TXlsxWriter::TXlsxWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TXlsxWriter::~TXlsxWriter() = default;

std::unique_ptr<TXlsxWriter> TXlsxWriter::Create(const std::filesystem::path& file, std::string_view sheet,
                                                 std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->target = file;
  impl->temp = file;
  impl->temp += ".tmp";
  impl->sheet_name = std::string(sheet);
  std::error_code ec;
  std::filesystem::remove(impl->temp, ec);  // a temporary left by a crash
  // libxlsxwriter keeps its row buffer in a temporary file; ours beside
  // the workbook, where there is room for the workbook anyway.
  std::string tmpdir = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
  lxw_workbook_options options{};
  // In this mode the library writes a row out once a later one is begun and cannot go back to it.
  // Write_Row() fits that by filling rows strictly downwards.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir.data();
  options.use_zip64 = LXW_FALSE;
  impl->book = workbook_new_opt(impl->temp.c_str(), &options);
  if (!impl->book) {
    *error = file.string() + ": the workbook cannot be started";
    // No workbook was started, so the destructor has no temporary to remove.
    impl->temp.clear();
    return nullptr;
  }
  impl->sheet = workbook_add_worksheet(impl->book, impl->sheet_name.c_str());
  if (!impl->sheet) {
    *error = file.string() + ": the sheet name '" + impl->sheet_name + "' is not allowed";
    // Dropping `impl` here closes the workbook and removes the temporary.
    return nullptr;
  }
  impl->date = workbook_add_format(impl->book);
  format_set_num_format(impl->date, "dd.mm.yyyy");
  impl->time = workbook_add_format(impl->book);
  format_set_num_format(impl->time, "hh:mm:ss");
  impl->date_time = workbook_add_format(impl->book);
  format_set_num_format(impl->date_time, "dd.mm.yyyy hh:mm:ss");
  return std::unique_ptr<TXlsxWriter>(new TXlsxWriter(std::move(impl)));
}

bool TXlsxWriter::Write_Row(std::span<const TXlsxCell> cells, std::string* error) {
  Impl& w = *impl_;
  if (w.failed) return w.Fail(error, "the workbook was abandoned after an earlier error");
  if (w.row >= Xlsx_Max_Rows) return w.Fail(error, "a sheet holds at most 1048576 rows");
  if (cells.size() > static_cast<size_t>(Xlsx_Max_Columns))
    return w.Fail(error, "row " + std::to_string(w.row + 1) + " has more than 16384 columns");
  const auto row = static_cast<lxw_row_t>(w.row);
  for (size_t c = 0; c < cells.size(); ++c) {
    const TXlsxCell& cell = cells[c];
    const auto col = static_cast<lxw_col_t>(c);
    const auto where = [&] { return "cell " + Column_Name(static_cast<int>(c)) + std::to_string(w.row + 1) + ": "; };
    lxw_error result = LXW_NO_ERROR;
    switch (cell.kind) {
      // Nothing is written for the column, but it still counts: the next cell goes one further
      // right.
      case TXlsxKind::Empty: continue;
      case TXlsxKind::Number:
        // A spreadsheet number has no NaN or infinity.
        if (!std::isfinite(cell.number)) return w.Fail(error, where() + "the number is not finite");
        result = worksheet_write_number(w.sheet, row, col, cell.number, nullptr);
        break;
      case TXlsxKind::Boolean: result = worksheet_write_boolean(w.sheet, row, col, cell.number != 0, nullptr); break;
      case TXlsxKind::Date_Time: {
        const auto serial = Day_Count_To_Serial(cell.number);
        if (!serial) return w.Fail(error, where() + "a workbook holds no date before 1 January 1900");
        const double whole = std::floor(*serial);
        // The whole part of the serial is the day, the fraction the time of day. 45000 is shown as
        // a date, 0.5 as the time 12:00:00, and 45000.5 as both. A serial of exactly 0 has no
        // fraction and so takes the date format.
        lxw_format* format = whole == *serial ? w.date : whole == 0 ? w.time : w.date_time;
        result = worksheet_write_number(w.sheet, row, col, *serial, format);
        break;
      }
      case TXlsxKind::Text:
      case TXlsxKind::Error: {
        if (auto fault = Find_Xml_Text_Fault(cell.text)) return w.Fail(error, where() + fault->reason);
        if (cell.text.size() > Max_Text) return w.Fail(error, where() + "a cell holds at most 32767 characters");
        if (cell.text.empty()) continue;
        const std::string text = cell.text.find("_x") == std::string::npos ? cell.text : Escape_Code_Lookalikes(cell.text);
        result = worksheet_write_string(w.sheet, row, col, text.c_str(), nullptr);
        break;
      }
      case TXlsxKind::Formula: return w.Fail(error, where() + "a formula without its value cannot be written");
    }
    if (result != LXW_NO_ERROR) return w.Fail(error, where() + lxw_strerror(result));
  }
  // Reached only when every cell was accepted. A row that failed halfway may have left cells in
  // the sheet, which is why the failure abandons the whole workbook instead of letting the caller
  // try the row again.
  ++w.row;
  return true;
}

bool TXlsxWriter::Finish(std::string* error) {
  Impl& w = *impl_;
  if (w.failed || !w.book) return w.Fail(error, "the workbook was abandoned after an earlier error");
  const lxw_error result = workbook_close(w.book);
  // workbook_close() frees the workbook even when it reports an error, so the pointer must go
  // before the result is looked at, or the destructor would close it a second time.
  w.book = nullptr;
  if (result != LXW_NO_ERROR) return w.Fail(error, std::string("the workbook cannot be written: ") + lxw_strerror(result));
  std::string why;
  const bool moved = Move_Into_Place(w.temp, w.target, &why);
  w.temp.clear();  // renamed, or removed by the failed move
  if (!moved) {
    // Set by hand, without Fail(), because `why` is passed on as it is.
    w.failed = true;
    *error = why;
  }
  return moved;
}

}  // namespace platform
