#pragma once
// One worksheet cell as the workbook writer takes it and the reader gives
// it: typed, so that a text is always a text (never a formula), a number a
// number and a date-time a date cell. Shared by every exchange of tables
// with spreadsheet workbooks.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"

namespace platform {

enum class TXlsxKind : uint8_t {
  Empty,
  Number,
  Text,       // UTF-8
  Boolean,    // number 0 or 1
  Error,      // text such as "#N/A": a formula's failed result
  Date_Time,  // number: the program's day count (TDateTime)
  // A formula whose value the workbook does not give: an .xls workbook's
  // (FreeXL reads no formula's last value), or an .xlsx formula saved
  // without its value. It holds no value at all, so it must never be
  // taken for an empty cell.
  Formula,
};

struct TXlsxCell {
  TXlsxKind kind = TXlsxKind::Empty;
  double number = 0;
  std::string text;

  static TXlsxCell Of_Number(double v) { return {TXlsxKind::Number, v, {}}; }
  static TXlsxCell Of_Text(std::string t) { return {TXlsxKind::Text, 0, std::move(t)}; }
  static TXlsxCell Of_Date_Time(TDateTime d) { return {TXlsxKind::Date_Time, d, {}}; }
  static TXlsxCell Of_Boolean(bool b) { return {TXlsxKind::Boolean, b ? 1.0 : 0.0, {}}; }
  static TXlsxCell Of_Error(std::string t) { return {TXlsxKind::Error, 0, std::move(t)}; }
  static TXlsxCell Of_Formula() { return {TXlsxKind::Formula, 0, {}}; }

  friend bool operator==(const TXlsxCell&, const TXlsxCell&) = default;
};

// Spreadsheet date serials of the 1900 system count 1900 as a leap year,
// so they equal the program's day count only from 1 March 1900 on (serial
// 61); serial 60 is a day that never was. The 1904 system counts from
// 1 January 1904. nullopt for a serial or day count with no date of the
// other kind (before 1 January 1900, the 29 February 1900 of serial 60); a
// time of day alone (below 1) is the same in both.
std::optional<TDateTime> Serial_To_Day_Count(double serial, bool date1904);
std::optional<double> Day_Count_To_Serial(TDateTime day_count);

// A date or time written as ISO 8601 gives it, as a workbook's date cells
// of type "d" hold it and FreeXL hands an .xls date over: "2024-05-01",
// "2024-05-01T12:30:05" (or a blank for the T), "12:30" and "12:30:05"
// (a time of day alone, on day 0), the seconds with a fraction (kept to
// the millisecond). nullopt for anything else, a day that does not exist
// and a time beyond 23:59:59. A time with a zone ("Z" for UTC, "+02:00")
// is refused too, with why in `why`: the value is a local time, as a
// spreadsheet's dates are, and one of another clock would be stored
// hours off.
std::optional<TDateTime> Iso_Date_Time(std::string_view text, std::string* why = nullptr);

// The largest worksheet of an .xlsx workbook: what spreadsheet programs
// open, the writer writes and the reader accepts.
inline constexpr int Xlsx_Max_Rows = 1048576;
inline constexpr int Xlsx_Max_Columns = 16384;

// "A" for column 0, "Z" for 25, "AA" for 26, ... "XFD" for 16383.
std::string Column_Name(int column);

// A rectangle of cells of a sheet, its first and last row (1 for the
// first row) and column (0 for A), both included: a range of merged cells,
// which shows its first cell's value across all its cells while the
// others hold nothing.
struct TCellRange {
  int First_Row = 1;
  int Last_Row = 1;
  int First_Column = 0;
  int Last_Column = 0;

  friend bool operator==(const TCellRange&, const TCellRange&) = default;
};
// "C2:C3" as a spreadsheet names the range.
std::string Range_Name(const TCellRange& range);

}  // namespace platform
