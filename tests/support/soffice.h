#pragma once
// LibreOffice headless as the independent peer of the workbook and CSV
// exchanges: one conversion with its own profile in the test's folder,
// its output appended to office.log there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/csv_line.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

inline bool Soffice(const TempDir& dir, const std::string& arguments) {
  const std::string command = "soffice --headless --norestore -env:UserInstallation=file://" +
                              (dir / "office-profile").string() + " " + arguments + " >>'" +
                              (dir / "office.log").string() + "' 2>&1";
  return std::system(command.c_str()) == 0;
}

// The workbook kinds LibreOffice writes and the program reads.
struct OfficeWorkbook {
  const char* name;
  const char* filter;     // of --convert-to
  const char* extension;  // of the file it writes
};
inline constexpr OfficeWorkbook Office_Workbooks[] = {{"xlsx", "xlsx", "xlsx"},
                                                      {"xls_97_to_2003", "xls:MS Excel 97", "xls"}};

// The records of a CSV file LibreOffice wrote (UTF-8).
inline std::vector<std::vector<std::string>> Office_Csv_Records(const std::string& utf8) {
  std::vector<std::vector<std::string>> records;
  platform::TCsvReader reader(utf8);
  std::vector<std::string> cells;
  while (reader.Next(cells)) records.push_back(cells);
  EXPECT_FALSE(reader.Failed());
  return records;
}

}  // namespace testing_support
