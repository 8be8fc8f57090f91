// The rules that tie a site's rows together: the words they are said in
// name columns the tables have, the octets' bounds, and which time zones
// the program takes for one the system has. Each rule's mistake through
// the real load is in load_mistakes_test.cpp.

#include "concentrator/config/site_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "concentrator/config/table_columns.h"
#include "support/temp_dir.h"

namespace conc {
namespace {

// Every "Table.COLUMN" a rule names is a column of that table's
// description, so that the guide's list points at columns the engineer
// finds in the tables' own lists.
TEST(SiteRules, NameColumnsOfTheTablesDescriptions) {
  const std::regex place("(Ylem_kanal|Kanal|Kontr|Objektid)\\.([A-Z0-9_]+)");
  for (const TSiteRule& rule : Site_Rules()) {
    SCOPED_TRACE(std::string(rule.Where));
    EXPECT_FALSE(rule.Rule.empty());
    EXPECT_FALSE(rule.Outcome.empty());
    EXPECT_EQ(rule.Check == nullptr, rule.Stage == TRuleStage::Row_Read);
    const std::string where(rule.Where);
    for (std::sregex_iterator it(where.begin(), where.end(), place), end; it != end; ++it) {
      bool found = false;
      for (const TTableField& f : Table_Fields((*it)[1].str())) found |= f.Column == (*it)[2].str();
      EXPECT_TRUE(found) << (*it)[0];
    }
  }
}

TEST(SiteRules, OctetsHoldTheirAddresses) {
  EXPECT_EQ(Largest_Address(1), 255);
  EXPECT_EQ(Largest_Address(2), 65535);
  EXPECT_EQ(Largest_Address(3), 16777215);
}

struct Zone_Case {
  const char* Tz;
  bool Exists;
};

class TimeZones : public testing::TestWithParam<Zone_Case> {};

// The zone database here is a folder holding one zone, Europe/Tallinn.
TEST_P(TimeZones, AreTakenWhereTheSystemHasThem) {
  testing_support::TempDir zoneinfo;
  std::filesystem::create_directories(zoneinfo.path() / "Europe");
  zoneinfo.Write("Europe/Tallinn", "TZif2");
  EXPECT_EQ(Time_Zone_Exists(GetParam().Tz, zoneinfo.path().string()), GetParam().Exists) << GetParam().Tz;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeZones,
    testing::Values(Zone_Case{"", true}, Zone_Case{"Europe/Tallinn", true}, Zone_Case{":Europe/Tallinn", true},
                    Zone_Case{"Europe/Talinn", false}, Zone_Case{"Tallinn", false}, Zone_Case{"Europe", false},
                    Zone_Case{"../Europe/Tallinn", false}, Zone_Case{"UTC", true},
                    Zone_Case{"EET-2EEST,M3.5.0/3,M10.5.0/4", true}, Zone_Case{"<+03>-3", true},
                    Zone_Case{"EE-2", false}, Zone_Case{"<+03", false}),
    [](const testing::TestParamInfo<Zone_Case>& info) { return "case_" + std::to_string(info.index); });

}  // namespace
}  // namespace conc
