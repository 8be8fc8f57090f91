/*
 * Turns a sheet into tagged little-endian records and back. The Put functions append to the
 * caller's string without checking rows, columns or their order; Decode takes one record a call
 * and does check them. The magic text is handled by neither: the caller writes it first and starts
 * Decode behind it. Both sides spell out the same field order, so a change to a record has to be
 * made in both.
 */
#include "platform/xls_cells_stream.h"

#include <bit>
#include <cmath>
#include <limits>

#include "platform/byte_reader.h"

namespace platform::xls_cells {

namespace {

void Put_U16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put_U32(std::string& out, uint32_t v) {
  Put_U16(out, v & 0xFFFF);
  Put_U16(out, v >> 16);
}

void Put_Text16(std::string& out, std::string_view text) {
  // Cut to 65535 bytes, so that the u16 length agrees with the bytes that follow it; otherwise the
  // next record would be looked for in the wrong place.
  text = text.substr(0, std::numeric_limits<uint16_t>::max());
  Put_U16(out, static_cast<uint32_t>(text.size()));
  out += text;
}

}  // namespace

void Put_Sheet(std::string& out, std::string_view name) {
  out += 'S';
  Put_Text16(out, name);
}

void Put_Row(std::string& out, int row, const std::vector<std::pair<int, TXlsxCell>>& cells) {
  out += 'R';
  Put_U32(out, static_cast<uint32_t>(row));
  Put_U16(out, static_cast<uint32_t>(cells.size()));
  for (const auto& [column, cell] : cells) {
    Put_U16(out, static_cast<uint32_t>(column));
    out += static_cast<char>(cell.kind);
    if (cell.kind == TXlsxKind::Formula) continue;  // it has no value
    if (cell.kind == TXlsxKind::Text || cell.kind == TXlsxKind::Error) {
      Put_U32(out, static_cast<uint32_t>(cell.text.size()));
      out += cell.text;
    } else {
      // The double travels as its bits, low half first: 1.0 is 0x3FF0000000000000 and goes out as
      // 0, then 0x3FF00000.
      const auto bits = std::bit_cast<uint64_t>(cell.number);
      Put_U32(out, static_cast<uint32_t>(bits));
      Put_U32(out, static_cast<uint32_t>(bits >> 32));
    }
  }
}

void Put_Error(std::string& out, int row, int column, std::string_view why) {
  out += 'E';
  Put_U32(out, static_cast<uint32_t>(row));
  Put_U16(out, static_cast<uint32_t>(column));
  Put_Text16(out, why);
}

void Put_Merge(std::string& out, const TCellRange& range) {
  out += 'M';
  Put_U32(out, static_cast<uint32_t>(range.First_Row));
  Put_U16(out, static_cast<uint32_t>(range.First_Column));
  Put_U32(out, static_cast<uint32_t>(range.Last_Row));
  Put_U16(out, static_cast<uint32_t>(range.Last_Column));
}

void Put_End(std::string& out) { out += 'Z'; }

TDecoded Decode(std::span<const uint8_t> stream, size_t& position) {
  TDecoded d;
  // The end of the stream comes back as Bad, just as a broken record does; a caller that must tell
  // them apart compares `position` with the size first.
  if (position >= stream.size()) return d;
  ByteReader in(stream);
  in.Seek(position);
  const auto text = [&in](size_t length) {
    const auto bytes = in.Take(length);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  switch (in.U8()) {
    case 'S':
      d.Text = text(in.U16_Le());
      d.Kind = TRecord::Sheet;
      break;
    case 'E':
      d.Row = static_cast<int>(in.U32_Le());
      d.Column = in.U16_Le();
      d.Text = text(in.U16_Le());
      // A u32 too large for an int turns negative in the cast, hence the test below 0. Zero
      // passes, as it marks a fault outside any one cell; the column counts from 1 here, so
      // Max_Columns itself is valid.
      if (d.Row < 0 || d.Row > Max_Rows || d.Column > Max_Columns) return {};
      d.Kind = TRecord::Error;
      break;
    case 'Z': d.Kind = TRecord::End; break;
    case 'M': {
      const uint32_t first_row = in.U32_Le();
      const uint16_t first_column = in.U16_Le();
      const uint32_t last_row = in.U32_Le();
      const uint16_t last_column = in.U16_Le();
      // Compared while still unsigned, so 0xFFFFFFFF is refused here and does not become -1. Rows
      // count from 1 and columns from 0: row 65536 is allowed, column 256 is not.
      if (first_row < 1 || last_row < first_row || last_row > Max_Rows || last_column < first_column ||
          last_column >= Max_Columns)
        return {};
      d.Range = {static_cast<int>(first_row), static_cast<int>(last_row), first_column, last_column};
      d.Kind = TRecord::Merge;
      break;
    }
    case 'R': {
      const uint32_t row = in.U32_Le();
      const uint16_t count = in.U16_Le();
      if (row < 1 || row > Max_Rows || count > Max_Columns) return {};
      d.Row = static_cast<int>(row);
      int last = -1;
      for (uint16_t i = 0; i < count && in.Ok(); ++i) {
        const int column = in.U16_Le();
        const auto kind = static_cast<TXlsxKind>(in.U8());
        // Starting from -1 lets column 0 through; the strict rise refuses duplicates and means the
        // resize below can only grow the row, never drop a cell.
        if (column <= last || column >= Max_Columns) return {};
        last = column;
        TXlsxCell cell;
        if (kind == TXlsxKind::Text || kind == TXlsxKind::Error) {
          cell = {kind, 0, text(in.U32_Le())};
        } else if (kind == TXlsxKind::Formula) {
          cell = TXlsxCell::Of_Formula();
        } else if (kind == TXlsxKind::Number || kind == TXlsxKind::Date_Time || kind == TXlsxKind::Boolean) {
          const uint64_t low = in.U32_Le();
          const uint64_t high = in.U32_Le();
          cell.kind = kind;
          cell.number = std::bit_cast<double>(low | (high << 32));
          if (!std::isfinite(cell.number)) return {};
          if (kind == TXlsxKind::Boolean && cell.number != 0 && cell.number != 1) return {};
        } else {
          return {};
        }
        // Columns left out become default cells: cells at columns 0 and 3 give a vector of four.
        d.Cells.resize(static_cast<size_t>(column) + 1);
        d.Cells[static_cast<size_t>(column)] = std::move(cell);
      }
      d.Kind = TRecord::Row;
      break;
    }
    default: return {};
  }
  // `position` moves only once the whole record has been accepted. After a Bad one it stays put,
  // so calling again would meet the same record.
  if (!in.Ok()) return {};
  position = in.Position();
  return d;
}

}  // namespace platform::xls_cells
