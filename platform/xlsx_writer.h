#pragma once
// Writes a workbook of one worksheet (Office Open XML, .xlsx), row by row
// in constant memory, so that a table of any length costs the same memory.
// Cells are typed (platform/xlsx_cell.h): a text is always a string cell,
// never a formula, whatever it begins with; a date-time is a number with a
// date format (dd.mm.yyyy, hh:mm:ss or both), which every spreadsheet shows
// as a date.
//
// The workbook is written whole: into a temporary file beside the target,
// which replaces the target only when Finish() succeeds. A writer dropped
// unfinished, or a failure anywhere, leaves the target as it was.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/xlsx_cell.h"

namespace platform {

class TXlsxWriter {
 public:
  // Starts the workbook of `file` with one sheet named `sheet`; null with
  // the reason in `error` when it cannot be started.
  static std::unique_ptr<TXlsxWriter> Create(const std::filesystem::path& file, std::string_view sheet,
                                             std::string* error);
  ~TXlsxWriter();
  TXlsxWriter(const TXlsxWriter&) = delete;
  TXlsxWriter& operator=(const TXlsxWriter&) = delete;

  // The next row (row 1 first); cell i goes into column i (0 is A), an
  // Empty cell leaves its column blank. False with the row, column and
  // reason in `error` for a cell a workbook cannot hold (a text that is not
  // UTF-8 or holds a control character other than tab, CR and LF, a date
  // before 1 January 1900, more than 16,384 columns or 1,048,576 rows);
  // the workbook is then abandoned.
  bool Write_Row(std::span<const TXlsxCell> cells, std::string* error);
  // Completes the workbook and puts it in place of the target.
  bool Finish(std::string* error);

 private:
  struct Impl;
  explicit TXlsxWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
