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

}  // namespace platform
