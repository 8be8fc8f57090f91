#pragma once
// What a reader of either kind of workbook gives (platform/xlsx_reader.h,
// platform/xls_reader.h): the first worksheet's rows in typed cells, and
// what it cannot read named the same way. The readers implement it; the
// choice between them by the file's first bytes (platform/
// workbook_reader.h) sits above both.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/xlsx_cell.h"

namespace platform {

struct TXlsxLimits {
  // Bytes of one part once unpacked (an .xlsx part, a whole .xls file):
  // well above the sheet of a table of a hundred thousand rows of fifty
  // columns.
  size_t max_part_bytes = size_t{768} << 20;
  // An .xlsx part is read as it is unpacked, one element at a time (a row
  // of the sheet, a shared string), never whole: the bytes of one such
  // element (a row of 16384 numbered cells takes some 700 KB), and of
  // all the shared strings once read. These two bound what a workbook
  // costs to read, however far its parts unpack.
  size_t max_element_bytes = size_t{4} << 20;
  size_t max_shared_string_bytes = size_t{32} << 20;
};

class TWorkbookReader {
 public:
  virtual ~TWorkbookReader() = default;

  virtual const std::string& Sheet_Name() const = 0;
  // The next row of the sheet that holds anything: its number (1 for the
  // first row) and its cells, cell i for column i (0 is A), Empty where the
  // row has none; trailing Empty cells are left off. False at the end of
  // the sheet, and on an error (then Error() says what and where).
  virtual bool Next_Row(int& row, std::vector<TXlsxCell>& cells) = 0;
  virtual const std::string& Error() const = 0;
  // The cell whose value could not be read (row 1 and column 1 for A1);
  // a row that cannot be read as a whole (beyond the last row a sheet
  // holds, out of order) its row and column 0; 0 and 0 when the error is
  // not in one place of the sheet.
  virtual int Error_Row() const = 0;
  virtual int Error_Column() const = 0;
  // Back to the first row.
  virtual void Rewind() = 0;

  // The columns the rows are read for from now on: the cells from column
  // `columns` on (0 is A) are not handed over (an .xlsx sheet's are not
  // even read, so a fault in one goes unseen); 0 for every column, as at
  // the start. A caller that needs column A alone need not have a row of
  // 16384 cells turned into cells.
  void Read_Columns(int columns) { read_columns_ = columns; }
  int Read_Columns() const { return read_columns_; }

  // The sheet's ranges of merged cells, in the order the workbook gives
  // them. A workbook keeps them after the rows, so they are known once
  // Next_Row has come to the end of the sheet (not at an error), and stay
  // known through a Rewind.
  const std::vector<TCellRange>& Merged_Ranges() const { return merged_; }

 protected:
  int read_columns_ = 0;
  std::vector<TCellRange> merged_;
};

}  // namespace platform
