/*
 * Drains a workbook reader into a vector of numbered rows and builds date-times from calendar
 * parts, so that a test can compare whole sheets.
 */
#pragma once
// The rows a workbook reader gives, and date-times to compare its cells
// with.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/workbook_reader.h"

namespace testing_support {

inline std::vector<std::pair<int, std::vector<platform::TXlsxCell>>> All_Rows(platform::TWorkbookReader& reader) {
  std::vector<std::pair<int, std::vector<platform::TXlsxCell>>> rows;
  int number = 0;
  std::vector<platform::TXlsxCell> cells;
  while (reader.Next_Row(number, cells)) rows.emplace_back(number, cells);
  // Next_Row's false only stops the loop; a reader that reports an error fails the test here,
  // though the rows gathered so far are still returned.
  EXPECT_EQ(reader.Error(), "");
  return rows;
}

inline platform::TDateTime Day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return platform::To_DateTime({.Year = static_cast<uint16_t>(y), .Month = static_cast<uint16_t>(m),
                                .Day = static_cast<uint16_t>(d), .Hour = static_cast<uint16_t>(hh),
                                .Minute = static_cast<uint16_t>(mm), .Second = static_cast<uint16_t>(ss)});
}

}  // namespace testing_support
