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
        const char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < n && text_[pos_] == '"') {
            cell += '"';
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        cell += c;
      }
      // Whatever follows the closing quote up to the separator belongs to
      // the cell, as spreadsheets read it.
    }
    while (pos_ < n && text_[pos_] != separator_ && text_[pos_] != '\n' &&
           !(text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n'))
      cell += text_[pos_++];
    cells.push_back(cell);
    if (pos_ >= n) return true;
    if (text_[pos_] == separator_) {
      ++pos_;
      continue;
    }
    pos_ += text_[pos_] == '\r' ? 2 : 1;
    ++line_;
    return true;
  }
}

}  // namespace platform
