#include "platform/xlsx_cell.h"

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

std::string Column_Name(int column) {
  std::string name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

}  // namespace platform
