#include "platform/csv_line.h"

namespace platform {

std::string Csv_Cell(std::string_view text, TCsvCellMode mode, char separator) {
  const auto special = [separator](char c) { return c == separator || c == '"' || c == '\r' || c == '\n'; };
  bool plain = true;
  for (const char c : text) plain = plain && !special(c);
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  if (mode == TCsvCellMode::Blank_Out) {
    for (const char c : text) out += special(c) ? ' ' : c;
    return out;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// The length of the line end at `pos` (CR LF, LF or a CR alone), 0 when
// none is there.
size_t Line_End_At(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  if (text[pos] == '\n') return 1;
  if (text[pos] != '\r') return 0;
  return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

}  // namespace

int Csv_Line_Of(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t pos = 0; pos < offset && pos < text.size();) {
    const size_t end = Line_End_At(text, pos);
    line += end > 0 ? 1 : 0;
    pos += end > 0 ? end : 1;
  }
  return line;
}

bool TCsvReader::Next(std::vector<std::string>& cells) {
  cells.clear();
  if (failed_ || pos_ >= text_.size()) return false;
  record_line_ = line_;
  record_start_ = pos_;
  const size_t n = text_.size();
  std::string cell;
  while (true) {
    cell.clear();
    if (pos_ < n && text_[pos_] == '"') {
      ++pos_;
      while (true) {
        if (pos_ >= n) {
          failed_ = true;
          return false;
        }
        const char c = text_[pos_];
        if (c == '"') {
          ++pos_;
          if (pos_ < n && text_[pos_] == '"') {
            cell += '"';
            ++pos_;
            continue;
          }
          break;
        }
        // A line break inside the cell is kept as it is written.
        if (const size_t end = Line_End_At(text_, pos_); end > 0) {
          cell.append(text_.substr(pos_, end));
          pos_ += end;
          ++line_;
          continue;
        }
        cell += c;
        ++pos_;
      }
      // Whatever follows the closing quote up to the separator belongs to
      // the cell, as spreadsheets read it.
    }
    while (pos_ < n && text_[pos_] != separator_ && Line_End_At(text_, pos_) == 0) cell += text_[pos_++];
    cells.push_back(cell);
    if (pos_ >= n) return true;
    if (text_[pos_] == separator_) {
      ++pos_;
      continue;
    }
    pos_ += Line_End_At(text_, pos_);
    ++line_;
    return true;
  }
}

}  // namespace platform
