// The setup guide (docs/setup-guide.md) says what the program reads: its
// column tables are the loaders' column descriptions, word for word, and
// it lists every key Vnk.conf takes. On a difference the test prints the
// table the guide should hold.

#include <gtest/gtest.h>

#include <cctype>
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

// The yes/no words the guide names are those every yes/no key takes, in
// any letter case.
TEST(SetupGuide, NamesTheYesNoWordsTheProgramTakes) {
  std::string paragraph;
  for (const std::string& line : Section("## Vnk.conf")) {
    if (line.rfind("Yes/no settings take", 0) == 0 || (!paragraph.empty() && !line.empty())) paragraph += line + " ";
    if (!paragraph.empty() && line.empty()) break;
  }
  const size_t split = paragraph.find("for on");
  ASSERT_NE(split, std::string::npos) << "the guide lacks the sentence on yes/no settings";
  const std::regex word("`([^`]+)`");
  auto words = [&](const std::string& text) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
  };
  const std::vector<std::string> on = words(paragraph.substr(0, split));
  const std::vector<std::string> off = words(paragraph.substr(split));
  EXPECT_EQ(on, (std::vector<std::string>{"yes", "true", "on", "1"}));
  EXPECT_EQ(off, (std::vector<std::string>{"no", "false", "off", "0"}));
  for (const auto& [list, expected] : {std::pair{on, uint8_t{1}}, std::pair{off, uint8_t{0}}})
    for (const std::string& w : list)
      for (const std::string& written : {w, std::string(1, static_cast<char>(std::toupper(w[0]))) + w.substr(1)}) {
        Settings.tc_logging = 1 - expected;
        EXPECT_TRUE(Apply_Settings_Line("tc_logging = " + written)) << written;
        EXPECT_EQ(Settings.tc_logging, expected) << written;
      }
  Settings = TConcentratorSettings{};
}

}  // namespace
}  // namespace conc
