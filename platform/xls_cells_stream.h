#pragma once
// The cells of a binary workbook's first sheet as the helper program that
// reads the workbook (vnk-xls-cells, through FreeXL) hands them over to
// the program. FreeXL runs in that process of its own: a fault of the
// library on a damaged workbook ends the helper, never the program.
//
// The stream, little-endian: the magic text, then records, each after its
// tag byte:
//   'S'  u16 length and the first sheet's name (UTF-8)
//   'R'  u32 row (1 for the first), u16 count, and count cells, each a
//        u16 column (0 for A), u8 kind (TXlsxKind) and for a Number, a
//        Date_Time or a Boolean the u64 bits of its double (a Boolean's 1
//        or 0), for a Text or an Error a u32 length and the text (UTF-8),
//        for a Formula nothing
//   'E'  u32 row and u16 column of the cell that could not be read (1 for
//        A1; 0 and 0 when the fault is not in one cell), u16 length and
//        the reason
//   'M'  a range of merged cells, after the rows: u32 first row, u16 first
//        column, u32 last row, u16 last column (rows from 1, columns from
//        0, as the rows' cells count them)
//   'Z'  the end of the sheet
// One encoder and one decoder, here, for both sides.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xlsx_cell.h"

namespace platform::xls_cells {

inline constexpr std::string_view Magic = "VNKXLS1\n";
// The largest sheet the format holds (BIFF8; the older ones hold less).
inline constexpr int Max_Rows = 65536;
inline constexpr int Max_Columns = 256;

void Put_Sheet(std::string& out, std::string_view name);
// The cells of one row: (column, cell), columns rising, no Empty cell.
void Put_Row(std::string& out, int row, const std::vector<std::pair<int, TXlsxCell>>& cells);
void Put_Error(std::string& out, int row, int column, std::string_view why);
void Put_Merge(std::string& out, const TCellRange& range);
void Put_End(std::string& out);

enum class TRecord : uint8_t { Sheet, Row, Error, Merge, End, Bad };
struct TDecoded {
  TRecord Kind = TRecord::Bad;
  std::string Text;  // the sheet's name, the error's reason
  int Row = 0;
  int Column = 0;                // of an error
  std::vector<TXlsxCell> Cells;  // of a row: cell i for column i, trailing Empty ones left off
  TCellRange Range;              // of a merge
};
// The record at `position`, which then moves past it. Bad for one that
// breaks the stream's rules (truncated, an unknown tag or kind, columns not
// rising, beyond the format's sheet, a number that is not finite, a range
// whose end lies before its start).
TDecoded Decode(std::span<const uint8_t> stream, size_t& position);

}  // namespace platform::xls_cells
