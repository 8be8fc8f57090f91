#pragma once
// Cells of the semicolon-separated text files the program writes. A cell
// goes between separators as it is, unless a character in it would shift
// the cells after it (the separator, a double quote, a line break).

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Quote: such a cell is written in double quotes with every inner double
// quote doubled, as spreadsheets read it. Blank_Out: each such character
// becomes a blank, for readers that know no quoting.
enum class TCsvCellMode { Quote, Blank_Out };

std::string Csv_Cell(std::string_view text, TCsvCellMode mode, char separator = ';');

// Reads the records of such a text one at a time. A cell that begins with a
// double quote runs to the closing quote, "" standing for one quote, and
// may hold separators and line breaks (as a spreadsheet writes it); every
// other cell is taken verbatim up to the next separator or line end.
// Records end in CR LF, LF, a CR alone (as the older spreadsheet programs
// of the Macintosh save text) or at the end of the text.
class TCsvReader {
 public:
  explicit TCsvReader(std::string_view text, char separator = ';') : text_(text), separator_(separator) {}

  // The next record's cells; false at the end of the text, or (with
  // Failed()) for a quoted cell that never closes.
  bool Next(std::vector<std::string>& cells);
  bool Failed() const { return failed_; }
  // The line (from 1) on which the record last read began; every line end
  // a record may end in counts, also those inside quoted cells.
  int Line() const { return record_line_; }
  // The byte offset at which the record last read began.
  size_t Record_Start() const { return record_start_; }

 private:
  std::string_view text_;
  char separator_;
  size_t pos_ = 0;
  int line_ = 1;
  int record_line_ = 0;
  size_t record_start_ = 0;
  bool failed_ = false;
};

// The line (from 1) of the byte at `offset` of `text`, its line ends
// counted as the reader counts them (CR LF, LF or a CR alone).
int Csv_Line_Of(std::string_view text, size_t offset);

}  // namespace platform
