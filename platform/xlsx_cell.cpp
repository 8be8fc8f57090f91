#include "platform/xlsx_cell.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::optional<TDateTime> Serial_To_Day_Count(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  if (date1904) return serial + 1462;  // 1 January 1904
  if (serial < 1) return serial;
  if (serial < 60) return serial + 1;
  if (serial < 61) return std::nullopt;
  return serial;
}

std::optional<double> Day_Count_To_Serial(TDateTime day_count) {
  if (!std::isfinite(day_count) || day_count < 0) return std::nullopt;
  if (day_count < 1) return day_count;
  if (day_count < 2) return std::nullopt;  // 31 December 1899
  if (day_count < 61) return day_count - 1;
  return day_count;
}

std::optional<TDateTime> Iso_Date_Time(std::string_view text, std::string* why) {
  size_t at = 0;
  // `digits` digits at `at`, moving past them. Digits only: a sign, which
  // from_chars would take, makes "T-1:00" an hour before midnight, a day
  // the cell does not show.
  const auto number = [&](size_t digits, int& out) {
    if (at + digits > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    at += digits;
    return true;
  };
  const auto take = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  TSystemTime t{.Year = 1899, .Month = 12, .Day = 30};
  int year = 0, month = 0, day = 0;
  const bool has_date = text.size() >= 10 && text[4] == '-';
  if (has_date) {
    if (!number(4, year) || !take('-') || !number(2, month) || !take('-') || !number(2, day)) return std::nullopt;
    if (!Is_Valid_Date(year, month, day)) return std::nullopt;
    t.Year = static_cast<uint16_t>(year);
    t.Month = static_cast<uint16_t>(month);
    t.Day = static_cast<uint16_t>(day);
    if (at == text.size()) return To_DateTime(t);
    if (!take('T') && !take(' ')) return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0;
  if (!number(2, hour) || !take(':') || !number(2, minute)) return std::nullopt;
  if (take(':')) {
    if (!number(2, second)) return std::nullopt;
    if (take('.')) {
      // Kept to the millisecond; further digits are dropped.
      int ms = 0, digits = 0;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
        if (digits < 3) ms = ms * 10 + (text[at] - '0');
      if (digits == 0) return std::nullopt;
      for (; digits < 3; ++digits) ms *= 10;
      t.Milliseconds = static_cast<uint16_t>(ms);
    }
  }
  // A zone designator ("Z" for UTC, "+02:00", "-0130", "+02") names
  // another clock than the local one the tables keep, and a time of day
  // taken as local would be that many hours off. Refused, saying why: the
  // zone the cell meant is not known here for sure (the spreadsheet
  // itself shows the time as written, with no zone).
  const std::string_view rest = text.substr(std::min(at, text.size()));
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool zone =
      rest == "Z" || ((rest.size() == 3 || rest.size() == 5 || rest.size() == 6) && (rest[0] == '+' || rest[0] == '-') &&
                      digits(rest.substr(1, 2)) &&
                      (rest.size() == 3 || (rest.size() == 5 && digits(rest.substr(3))) ||
                       (rest.size() == 6 && rest[3] == ':' && digits(rest.substr(4)))));
  if (zone) {
    if (why)
      *why = "the time carries a zone (" + std::string(rest) +
             (rest == "Z" ? ", UTC" : "") + "), where the tables keep local time: write the local time without a zone";
    return std::nullopt;
  }
  if (at != text.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  t.Hour = static_cast<uint16_t>(hour);
  t.Minute = static_cast<uint16_t>(minute);
  t.Second = static_cast<uint16_t>(second);
  return To_DateTime(t);
}

std::string Column_Name(int column) {
  std::string name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

std::string Range_Name(const TCellRange& range) {
  return Column_Name(range.First_Column) + std::to_string(range.First_Row) + ":" + Column_Name(range.Last_Column) +
         std::to_string(range.Last_Row);
}

}  // namespace platform
