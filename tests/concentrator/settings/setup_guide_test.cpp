// The setup guide (docs/setup-guide.md) says what the program reads: its
// column tables are the loaders' column descriptions, word for word, it
// lists every key Vnk.conf takes with the default and the unit the program
// takes it in, and its Modbus table is the polling plans the master polls
// by. On a difference the test prints the table the guide should hold.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "concentrator/codecs/modbus/modbus_plans.h"
#include "concentrator/config/site_rules.h"
#include "concentrator/config/table_columns.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "concentrator/image/process_image.h"
#include "platform/plain_text.h"
#include "settings_fixture.h"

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

// The guide's list of the rules between rows is the load's table of them,
// row for row.
TEST(SetupGuide, ListsTheRulesBetweenRowsAsTheLoadChecksThem) {
  std::vector<std::string> expected;
  for (const TSiteRule& rule : Site_Rules())
    expected.push_back("| `" + std::string(rule.Where) + "` | " + std::string(rule.Rule) + " | " +
                       std::string(rule.Outcome) + " |");
  std::vector<std::string> written;
  for (const std::string& line : Section("### Rules between rows"))
    if (line.rfind("| `", 0) == 0) written.push_back(line);
  std::string wanted;
  for (const std::string& row : expected) wanted += row + "\n";
  EXPECT_EQ(written, expected) << "the guide's rules between rows should read:\n"
                               << "| where | rule | what the load does with a row that breaks it |\n|---|---|---|\n"
                               << wanted;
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

// The cells of a table row: "| a | b |" gives a and b.
std::vector<std::string> Row_Cells(const std::string& row) {
  std::vector<std::string> cells;
  size_t at = 2;
  for (size_t bar; (bar = row.find(" |", at)) != std::string::npos; at = bar + 3) cells.push_back(row.substr(at, bar - at));
  return cells;
}

std::string Without_Backquotes(std::string text) {
  std::erase(text, '`');
  return text;
}

// Each row of the guide's Vnk.conf table gives its keys one default, as
// Vnk.conf would write it, one unit and the values they take. The default,
// written into Vnk.conf, must leave each key's setting as the program
// holds it without the line: a guide that says 20 s where the program
// counts 20 ms, or 30 where it takes tenths of a second, would have the
// engineer set a value a hundred times off.
using SetupGuideDefaults = SettingsFolderTest;

TEST_F(SetupGuideDefaults, GiveEachVnkConfKeyTheDefaultUnitAndRangeTheProgramTakes) {
  Read_Param_File();
  ReadConcentratorSettings();
  const TConcentratorSettings defaults = Settings;
  std::vector<std::string> rows;
  for (const std::string& line : Section("## Vnk.conf"))
    if (line.rfind("| `", 0) == 0) rows.push_back(line);
  const std::vector<std::string> head = {"key", "default", "unit", "range", "what it drives"};
  bool head_found = false;
  for (const std::string& line : Section("## Vnk.conf")) head_found |= Row_Cells(line) == head;
  ASSERT_TRUE(head_found) << "the guide's Vnk.conf table lacks the columns key, default, unit, range, what it drives";
  ASSERT_FALSE(rows.empty());
  const std::regex key("`([a-z0-9_]+)`");
  for (const std::string& row : rows) {
    const std::vector<std::string> cells = Row_Cells(row);
    ASSERT_EQ(cells.size(), 5u) << row;
    const std::string written = Without_Backquotes(cells[1]);
    for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), key), end; it != end; ++it) {
      const std::string k = (*it)[1];
      SCOPED_TRACE(k);
      EXPECT_EQ(cells[2], Settings_Key_Unit(k)) << row;
      EXPECT_EQ(Without_Backquotes(cells[3]), Settings_Key_Range(k)) << row;
      Settings = defaults;
      const std::string held = Settings_Key_Value(k);
      if (written == "empty") {
        EXPECT_EQ(held, "") << row;
      } else if (k == "error_count_for_reinit") {
        // Derived from allowed_comm_err when Vnk.conf does not give it.
        EXPECT_EQ(written, "allowed_comm_err x 6") << row;
        EXPECT_EQ(Settings.error_count_for_reinit, Settings.allowed_comm_err * 6);
      } else {
        EXPECT_TRUE(Apply_Settings_Line(k + " = " + written)) << row;
        // Vnk.conf reads a text without regard to letter case.
        const auto same_case = [&](std::string t) { return cells[2] == "text" ? platform::Lower_Case(t) : t; };
        EXPECT_EQ(same_case(Settings_Key_Value(k)), same_case(held)) << row;
      }
    }
  }
  Settings = defaults;
}

// The number range of the guide's range cell: "1 to 65535", "0 to
// 0xFFFFFF"; none for words.
std::optional<std::pair<int64_t, int64_t>> Range_Cell_Numbers(const std::string& cell) {
  const std::regex range("(-?(?:0x[0-9A-F]+|[0-9]+)) to (-?(?:0x[0-9A-F]+|[0-9]+))");
  std::smatch m;
  if (!std::regex_match(cell, m, range)) return std::nullopt;
  return std::pair{std::stoll(m[1], nullptr, 0), std::stoll(m[2], nullptr, 0)};
}

// The program holds each number key to the range the guide gives it: both
// ends are taken, a number just outside either is refused, and the
// setting keeps its default. An engineer who keeps to the guide's ranges
// is never refused, and one who leaves them always is.
TEST_F(SetupGuideDefaults, RangeOfEveryNumberKeyIsTheOneTheProgramKeeps) {
  Read_Param_File();
  ReadConcentratorSettings();
  const TConcentratorSettings defaults = Settings;
  const std::regex key("`([a-z0-9_]+)`");
  size_t ranges = 0;
  for (const std::string& row : Section("## Vnk.conf")) {
    if (row.rfind("| `", 0) != 0) continue;
    const std::vector<std::string> cells = Row_Cells(row);
    ASSERT_EQ(cells.size(), 5u) << row;
    const auto range = Range_Cell_Numbers(Without_Backquotes(cells[3]));
    if (!range) continue;
    ++ranges;
    for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), key), end; it != end; ++it) {
      const std::string k = (*it)[1];
      SCOPED_TRACE(k);
      for (const int64_t inside : {range->first, range->second}) {
        Settings = defaults;
        EXPECT_TRUE(Apply_Settings_Line(k + " = " + std::to_string(inside))) << inside;
        EXPECT_EQ(Settings_Key_Value(k), std::to_string(inside));
      }
      for (const int64_t outside : {range->first - 1, range->second + 1}) {
        Settings = defaults;
        const std::string held = Settings_Key_Value(k);
        EXPECT_FALSE(Apply_Settings_Line(k + " = " + std::to_string(outside))) << outside;
        // max_qb1_devices takes the nearest end, and says so.
        if (k != "max_qb1_devices") {
          EXPECT_EQ(Settings_Key_Value(k), held) << outside;
        }
      }
    }
  }
  EXPECT_GT(ranges, 0u) << "the guide's Vnk.conf table gives no number range";
  Settings = defaults;
}

std::string Range(int32_t first, int32_t last) {
  return std::to_string(first) + " to " + std::to_string(last);
}

// What a request's answer fills, in the words of the guide's table.
std::string Objects_Words(modbus::Plan_Fill fill) {
  switch (fill) {
    case modbus::Plan_Fill::Values: return "values";
    case modbus::Plan_Fill::Values_And_Bits: return "values, bits 0 to 15 of each register";
    case modbus::Plan_Fill::Bits_In_Registers: return "bits 0 to 15 of each register";
    case modbus::Plan_Fill::Coils: return "bits";
    case modbus::Plan_Fill::Meter_Records: return "values, one a record of 10 registers";
  }
  return {};
}

// The meters' variants, 100 + n, are one row of the guide: n requests of
// 100 input registers, record k's value at AT_OBJ 30001 + 10 k.
const std::string Meter_Row =
    "| 100 + n | 4 | 0 to 99, 100 to 199, ... (n requests) | 30001, 30011, ... 30001 + 100 n - 10 | values, one a "
    "record of 10 registers |";

bool Meter_Plan_Of(int16_t variant) {
  const int n = variant - 100;
  const std::vector<modbus::Plan_Request> requests = modbus::Plan_Requests(variant);
  if (n < 1 || requests.size() != static_cast<size_t>(n)) return false;
  for (int k = 0; k < n; ++k) {
    const modbus::Plan_Request& r = requests[static_cast<size_t>(k)];
    if (r.Function != 4 || r.Wire_First != 100 * k || r.Count != 100 || r.At_Obj_First != 30001 + 100 * k ||
        r.At_Obj_Step != 10 || r.At_Obj_Count != 10 || r.Fill != modbus::Plan_Fill::Meter_Records)
      return false;
  }
  return true;
}

TEST(SetupGuide, ListsTheModbusRequestsAsThePlansPollThem) {
  std::vector<std::string> expected;
  for (int32_t v = INT16_MIN; v <= INT16_MAX; ++v) {
    const auto variant = static_cast<int16_t>(v);
    if (!modbus::Modbus_Plan_Of(variant).Polled) continue;
    if (!modbus::Is_Table_Variant(variant)) {
      EXPECT_TRUE(Meter_Plan_Of(variant)) << "variant " << v << " is no meter of the guide's row";
      continue;
    }
    for (const modbus::Plan_Request& r : modbus::Plan_Requests(variant))
      expected.push_back("| " + std::to_string(v) + " | " + std::to_string(r.Function) + " | " +
                         Range(r.Wire_First, r.Wire_First + r.Count - 1) + " | " + Range(r.At_Obj_First, r.At_Obj_Last()) +
                         " | " + Objects_Words(r.Fill) + " |");
  }
  expected.push_back(Meter_Row);
  // The request table: from its head to the blank line after it.
  std::vector<std::string> written;
  bool inside = false;
  for (const std::string& line : Section("### Modbus devices")) {
    if (line.rfind("| `PROT_VER` | function |", 0) == 0) inside = true;
    if (inside && line.empty()) break;
    if (inside && line.rfind("| ", 0) == 0 && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2])))
      written.push_back(line);
  }
  std::string wanted;
  for (const std::string& row : expected) wanted += row + "\n";
  EXPECT_EQ(written, expected) << "the guide's Modbus table should read:\n"
                               << "| `PROT_VER` | function | registers or coils | `AT_OBJ` | objects |\n"
                                  "|---|---|---|---|---|\n"
                               << wanted;
  // The variants the guide names are those the load takes.
  std::string section;
  for (const std::string& line : Section("### Modbus devices")) section += line + "\n";
  EXPECT_NE(section.find("variant is one of " + modbus::Planned_Variants_Text() + " ("), std::string::npos)
      << modbus::Planned_Variants_Text();
}

// The serial time-outs the guide's relay section gives per speed are those
// the program uses without timeouts.txt: the engineer raises a row from
// these numbers.
TEST(SetupGuide, GivesTheSerialTimeOutsOfEachSpeed) {
  std::vector<std::string> expected;
  const TTimeoutTable& t = Default_Comm_Timeouts();
  for (int i = 1; i <= Speed_Count; ++i) {
    const auto at = static_cast<size_t>(i);
    expected.push_back("| " + std::to_string(Baud_Table[at]) + " | " + std::to_string(i) + " | " +
                       std::to_string(t.Read_Interval[at]) + " | " + std::to_string(t.Read_Total_Multiplier[at]) +
                       " | " + std::to_string(t.Read_Total_Constant[at]) + " |");
  }
  std::vector<std::string> written;
  bool inside = false;
  for (const std::string& line : Section("### IEC 60870-5-103 relays")) {
    if (line.rfind("| speed (bit/s) | place in a row |", 0) == 0) inside = true;
    if (inside && line.empty()) break;
    if (inside && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2]))) written.push_back(line);
  }
  EXPECT_EQ(written, expected);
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
