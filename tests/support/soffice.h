#pragma once
// LibreOffice headless as the independent peer of the workbook and CSV
// exchanges: one conversion with its own profile in the test's folder,
// its output appended to office.log there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// `source` (any file LibreOffice opens) saved as `target` with the filter
// `filter` ("MS Excel 97") and encrypted with
// `password`. --convert-to takes no password, so a Basic macro of the
// test's own office profile stores the document.
inline bool Soffice_Save_With_Password(const TempDir& dir, const std::filesystem::path& source,
                                       const std::filesystem::path& target, const std::string& filter,
                                       const std::string& password) {
  const std::filesystem::path module = dir / "office-profile" / "user" / "basic" / "Standard" / "Module1.xba";
  // The profile, with its Basic library, is made by the office's first start.
  if (!std::filesystem::exists(module) && !Soffice(dir, "--terminate_after_init")) return false;
  std::ofstream(module, std::ios::trunc)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" \"module.dtd\">\n"
         "<script:module xmlns:script=\"http://openoffice.org/2000/script\" script:name=\"Module1\" "
         "script:language=\"StarBasic\">\n"
         "Sub SaveWithPassword(src As String, dst As String, filter As String, pw As String)\n"
         "  Dim load(0) As New com.sun.star.beans.PropertyValue\n"
         "  load(0).Name = &quot;Hidden&quot; : load(0).Value = True\n"
         "  doc = StarDesktop.loadComponentFromURL(ConvertToURL(src), &quot;_blank&quot;, 0, load())\n"
         "  Dim store(1) As New com.sun.star.beans.PropertyValue\n"
         "  store(0).Name = &quot;FilterName&quot; : store(0).Value = filter\n"
         "  store(1).Name = &quot;Password&quot; : store(1).Value = pw\n"
         "  doc.storeToURL(ConvertToURL(dst), store())\n"
         "  doc.close(True)\n"
         "  StarDesktop.terminate()\n"
         "End Sub\n"
         "</script:module>\n";
  Soffice(dir, "'macro:///Standard.Module1.SaveWithPassword(\"" + source.string() + "\",\"" + target.string() +
                   "\",\"" + filter + "\",\"" + password + "\")'");
  return std::filesystem::exists(target);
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
