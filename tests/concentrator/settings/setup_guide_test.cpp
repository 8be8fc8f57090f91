// The setup guide (docs/setup-guide.md) says what the program reads: its
// column tables are the loaders' column descriptions, word for word, and
// it lists every key Vnk.conf takes. On a difference the test prints the
// table the guide should hold.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "concentrator/config/table_columns.h"
#include "concentrator/settings/settings.h"

namespace conc {
namespace {

std::string Guide() {
  std::ifstream in(SETUP_GUIDE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of the guide from a heading to the next heading of its level
// or above.
std::vector<std::string> Section(const std::string& heading) {
  std::istringstream in(Guide());
  std::vector<std::string> lines;
  std::string line;
  const size_t level = heading.find(' ');
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside && line.rfind("#", 0) == 0 && line.find(' ') <= level) break;
    if (inside) lines.push_back(line);
    if (line == heading) inside = true;
  }
  return lines;
}

std::string Guide_Row(const TColumnDescription& d) {
  return "| `" + std::string(d.Column) + "` | " + std::string(Kind_Name(d.Kind)) + " | " +
         (d.Required ? "required" : "optional") + " | " + std::string(d.Meaning) + " |";
}

TEST(SetupGuide, DescribesEachTablesColumnsAsTheLoadersReadThem) {
  for (const char* table : {"Ylem_kanal", "Kanal", "Kontr", "Objektid"}) {
    std::vector<std::string> expected;
    for (const TColumnDescription& d : Column_Descriptions())
      if (d.Table == table) expected.push_back(Guide_Row(d));
    std::vector<std::string> written;
    for (const std::string& line : Section(std::string("### ") + table))
      if (line.rfind("| `", 0) == 0) written.push_back(line);
    std::string wanted;
    for (const std::string& row : expected) wanted += row + "\n";
    EXPECT_EQ(written, expected) << "the guide's table " << table << " should read:\n"
                                 << "| column | kind | need | meaning |\n|---|---|---|---|\n"
                                 << wanted;
  }
}

TEST(SetupGuide, ListsEveryKeyVnkConfTakes) {
  std::set<std::string> written;
  const std::regex key("`([a-z0-9_]+)`");
  for (const std::string& line : Section("## Vnk.conf")) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string first_cell = line.substr(0, line.find(" | "));
    for (std::sregex_iterator it(first_cell.begin(), first_cell.end(), key), end; it != end; ++it)
      written.insert((*it)[1].str());
  }
  const std::vector<std::string> keys = Settings_Keys();
  const std::set<std::string> taken(keys.begin(), keys.end());
  for (const std::string& k : taken) EXPECT_TRUE(written.count(k)) << "the guide lacks the key " << k;
  for (const std::string& k : written) EXPECT_TRUE(taken.count(k)) << "the guide lists " << k << ", which Vnk.conf does not take";
}

}  // namespace
}  // namespace conc
