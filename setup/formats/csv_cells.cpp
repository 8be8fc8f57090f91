#include "setup/formats/csv_cells.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <algorithm>
#include <cstdint>

#include "platform/ipv4_text.h"

namespace setup {

void SplitCsvCells(std::string_view line, char separator, std::string& storage,
                   std::vector<std::string_view>& cells) {
  // Every byte written consumes at least one of the line, so the storage
  // never grows (and no view moves) while the cells are cut. Plain loops
  // rather than find(): cells are a few characters long.
  storage.resize(line.size());
  char* out = storage.data();
  cells.clear();
  const size_t size = line.size();
  size_t i = 0;
  for (;;) {
    const char* const cell = out;
    if (i < size && line[i] == '"') {
      ++i;
      for (;;) {
        while (i < size && line[i] != '"') *out++ = line[i++];
        if (i >= size) break;  // no closing quote: the rest of the line
        ++i;
        if (i < size && line[i] == '"') {
          *out++ = '"';
          ++i;
          continue;
        }
        break;
      }
    }
    while (i < size && line[i] != separator) *out++ = line[i++];
    cells.emplace_back(cell, static_cast<size_t>(out - cell));
    if (i >= size) break;
    ++i;  // the separator; one at the very end gives the empty last cell
  }
}

std::vector<std::string> SplitCsvCells(std::string_view line, char separator) {
  std::string storage;
  std::vector<std::string_view> cells;
  SplitCsvCells(line, separator, storage, cells);
  return {cells.begin(), cells.end()};
}

void AppendCsvCell(std::string& line, std::string_view prefix, std::string_view value, char separator) {
  const auto plain = [separator](std::string_view text) {
    for (char c : text)
      if (c == separator || c == '"' || c == '\r' || c == '\n') return false;
    return true;
  };
  if (plain(prefix) && plain(value)) {
    line.append(prefix);
    line.append(value);
    return;
  }
  line += CsvCellText(std::string(prefix) + std::string(value), separator);
}

std::string CsvCellText(std::string_view value, char separator) {
  std::string text(value);
  bool quote = false;
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == separator || c == '"') quote = true;
  }
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JoinCsvCells(const std::vector<std::string>& cells, char separator) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += separator;
    line += CsvCellText(cells[i], separator);
  }
  return line;
}

void RemoveValuePrefixes(std::string_view line, std::string& out) {
  out.resize(line.size());
  out.erase(std::remove_copy(line.begin(), line.end(), out.begin(), '\''), out.end());
}

std::string RemoveValuePrefixes(std::string_view line) {
  std::string out;
  RemoveValuePrefixes(line, out);
  return out;
}

namespace {
constexpr std::string_view ApostropheCode = "%27";
constexpr std::string_view PercentCode = "%25";
}  // namespace

std::string ReferenceCellText(std::string_view reference) {
  std::string cell;
  for (size_t i = 0; i < reference.size(); ++i) {
    const std::string_view rest = reference.substr(i);
    if (rest[0] == '\'') {
      cell += ApostropheCode;
    } else if (rest[0] == '%' && (rest.substr(1, 2) == "27" || rest.substr(1, 2) == "25")) {
      cell += PercentCode;
    } else {
      cell += rest[0];
    }
  }
  return cell;
}

std::string ReferenceFromCell(std::string_view cell) {
  std::string reference;
  for (size_t i = 0; i < cell.size();) {
    const std::string_view code = cell.substr(i, 3);
    if (code == ApostropheCode || code == PercentCode) {
      reference += code == ApostropheCode ? '\'' : '%';
      i += 3;
    } else {
      reference += cell[i++];
    }
  }
  return reference;
}

std::string FormatCsvFloat(double value, char decimal) {
  if (!std::isfinite(value)) value = 0;
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  std::string text(buffer, result.ptr);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text[dot] = decimal;
  return text;
}

std::optional<std::string> NormaliseIpText(std::string_view text) {
  std::string packed;
  int dots = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '.') ++dots;
    packed += c;
  }
  if (dots != 3) return std::nullopt;
  const platform::Ipv4_Loose_Result parsed = platform::Parse_Ipv4_Loose(packed);
  if (!parsed.value) return std::nullopt;
  // Every part must be a plain number of the address: "1.2.x.4" is no
  // address even where the loose reading would give its part 0.
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? packed.find('.', start) : packed.size();
    const std::string_view piece(packed.data() + start, end - start);
    unsigned value = 0;
    const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || r.ec != std::errc() || r.ptr != piece.data() + piece.size() || value > 255)
      return std::nullopt;
    start = end + 1;
  }
  return platform::Format_Ipv4(*parsed.value);
}

bool UsableCsvSeparators(char list, char decimal) {
  const auto usable = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Printable ASCII punctuation (or a tab): a letter, digit, control or
    // 8-bit byte in its place is no separator but a file of another kind.
    const bool punctuation = (u > 0x20 && u < 0x7F && !std::isalnum(u)) || c == '\t';
    return punctuation && c != '+' && c != '-' && c != '"' && c != '\'' && c != '#';
  };
  return list != decimal && usable(list) && usable(decimal);
}

}  // namespace setup
