/*
 * Checks how a text description becomes tables: in memory through Build_Tables, and on disk
 * through Write_Configuration and a reopened table. Good input is compared cell by cell, bad input
 * by the error text, which has to name the line and usually the column. One test runs the built
 * program itself through the shell and is compiled only when MAKE_CONFIG_BINARY is defined.
 */
#include "tools/make_config/config_description.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace tools {
namespace {

using platform::ParadoxFieldType;
using platform::ParadoxTable;

// The description opens with an empty line and a comment line, which are skipped. The row "1; ; 3"
// gives three cells for six columns, to show that a short row is accepted.
TEST(ConfigDescription, BuildsKeyedTablesOfEveryColumnType) {
  const char* text = R"(
# two tables
table Kanal key 1
KANAL:long; PROTOKOLL:alpha10; PORT:short; LOKS:number; TOOS_J_E:alpha1; OK:logical
2; iec_tcp_ip; 2404; 0.5; J; yes
1; ; 3
table Objektid
MOOTMISE_ID:long; NULLIMISE_AEG:timestamp; PAEV:date; KELL:time; RAHA:currency; NR:autoinc
5; 2024-01-01 18:00:00; 2024-01-01; 06:00:00; 1.25; 9
)";
  std::string error;
  auto tables = Build_Tables(text, &error);
  ASSERT_TRUE(tables.has_value()) << error;
  ASSERT_EQ(tables->size(), 2u);
  const ParadoxTable& kanal = (*tables)[0];
  EXPECT_EQ(kanal.Name(), "Kanal");
  EXPECT_EQ(kanal.Key_Fields(), 1);
  EXPECT_EQ(kanal.Fields()[1].type, ParadoxFieldType::Alpha);
  EXPECT_EQ(kanal.Fields()[1].size, 10);
  // The row with key 2 is written first, but rows are numbered in key order, so it is row 1 in the
  // checks below and the row with key 1 is row 0.
  ASSERT_EQ(kanal.Row_Count(), 2);
  EXPECT_EQ(kanal.Integer(0, 0), 1);  // key order
  EXPECT_TRUE(kanal.Is_Null(0, 1));
  // LOKS has no cell at all in the short row; it reads as null just like the empty cell of
  // PROTOKOLL.
  EXPECT_TRUE(kanal.Is_Null(0, 3));
  EXPECT_EQ(kanal.Text(1, 1), "iec_tcp_ip");
  EXPECT_EQ(kanal.Number(1, 3), 0.5);
  EXPECT_EQ(kanal.Logical(1, 5), true);
  const ParadoxTable& obj = (*tables)[1];
  // Date-times count days from 1899-12-30, with the time as a fraction: 2024-01-01 is day 45292
  // and 18:00 is 0.75 of a day.
  EXPECT_DOUBLE_EQ(*obj.Date_Time(0, 1), 45292.75);
  EXPECT_EQ(obj.Date_Time(0, 2), 45292.0);
  // A time alone falls on day 0, so 06:00:00 is just 0.25.
  EXPECT_DOUBLE_EQ(*obj.Date_Time(0, 3), 0.25);
  EXPECT_EQ(obj.Number(0, 4), 1.25);
  EXPECT_EQ(obj.Integer(0, 5), 9);
}

TEST(ConfigDescription, MistakesNameTheLine) {
  // Each expected text is only a part of the error. The repeated 1 collides because a table line
  // without a key clause makes the first column the key. The last case leaves out the line number,
  // since a missing column line is noticed only at the end of the text.
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"1; 2", "line 1: a row before"},
      {"table A\nX:long\n1; 2", "line 3: row has 2 cells"},
      {"table A\nX:wide", "line 2: bad column"},
      {"table A\nX:short\n40000", "line 3: column X: \"40000\" out of"},
      {"table A\nX:long\n1\n1", "line 4: a second row with the same key"},
      {"table A\nX:date\n2024-13-01", "line 3: column X"},
      {"table A key x\nX:long", "line 1: the key count"},
      {"table A\n", "table A has no column line"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Build_Tables(c.text, &error).has_value()) << c.text;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

// A text cell is kept as written or refused: a table cuts a text longer
// than its column and cannot hold a character its code page lacks, and
// either was stored changed without a word ("Bay 2 of the northern
// substation" as "Bay 2 of the norther"). The length counts characters
// as the table stores them, one byte each.
struct Text_Case {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* Name;
  const char* Cell;
  const char* Error;  // empty: taken as written
};

class ConfigDescriptionText : public testing::TestWithParam<Text_Case> {};

TEST_P(ConfigDescriptionText, IsStoredWholeOrRefusedWithTheFix) {
  const std::string text = std::string("table Kanal\nKANAL:long; KOMMENTAAR:alpha20\n1; ") + GetParam().Cell;
  std::string error;
  const auto tables = Build_Tables(text, &error);
  if (*GetParam().Error == '\0') {
    ASSERT_TRUE(tables.has_value()) << error;
    EXPECT_EQ((*tables)[0].Text(0, 1), GetParam().Cell);
  } else {
    EXPECT_FALSE(tables.has_value());
    EXPECT_EQ(error, GetParam().Error);
  }
}

// Both accepted cells fill the column exactly. The one with two accented letters is 22 bytes in
// UTF-8 but 20 in the code page, so a check on the UTF-8 length would wrongly refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cells, ConfigDescriptionText,
    testing::Values(Text_Case{"as_long_as_its_column", "Bay 2 of the norther", ""},
                    Text_Case{"longer_than_its_column", "Bay 2 of the northern substation",
                              "line 3: column KOMMENTAAR: \"Bay 2 of the northern substation\" is 32 characters long, "
                              "but the column (alpha20) holds 20: shorten the text, or widen the column "
                              "(KOMMENTAAR:alpha32)"},
                    Text_Case{"letters_of_the_code_page_count_one_each", "V\u00e4lja \u00d6sterby kapell", ""},
                    Text_Case{"a_letter_the_code_page_lacks", "R\u012bga",
                              "line 3: column KOMMENTAAR: \"R\u012bga\" holds '\u012b', a character code page 1252 "
                              "(Western European) of the tables does not have: write the text without it"},
                    Text_Case{"no_utf8", "Bay \xff",
                              "line 3: column KOMMENTAAR: \"Bay \xff\" is no UTF-8 text: save the description as "
                              "UTF-8"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A NUL ends a table's text: the cell would be kept as the text before it
// ("Breaker" of "Breaker\0 feeder 2"), so the description is refused where
// the NUL is, whatever the cell.
TEST(ConfigDescription, ANulCharacterIsRefusedWithItsPlace) {
  using namespace std::string_literals;
  // The texts are std::string with the s suffix because a plain C string would end at the NUL and
  // the case would test nothing.
  struct Case {
    std::string Text;
    std::string Error;
  } cases[] = {
      {"table Kanal\nKANAL:long; KOMMENTAAR:alpha20\n1; Breaker\0 feeder 2"s,
       "line 3: column KOMMENTAAR, character 11: a NUL character, which no table cell can hold (the text would end "
       "there); remove it"},
      {"table Kanal\nKANAL:long; KOMMENTAAR:alpha20\n1\0; Breaker"s,
       "line 3: column KANAL, character 2: a NUL character, which no table cell can hold (the text would end "
       "there); remove it"},
      {"table Kanal\nKANAL:long; KOMMEN\0TAAR:alpha20\n1; Breaker"s,
       "line 2: character 19: a NUL character, which no table cell can hold (the text would end there); remove it"},
      {"table Ka\0nal\nKANAL:long\n1"s,
       "line 1: character 9: a NUL character, which no table cell can hold (the text would end there); remove it"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Build_Tables(c.Text, &error).has_value());
    EXPECT_EQ(error, c.Error);
  }
}

#ifdef MAKE_CONFIG_BINARY
// The program says it with the description's file and ends with a
// status that is not 0, writing no table.
TEST(ConfigDescription, TheProgramRefusesANulWithItsFileAndAFailingStatus) {
  using namespace std::string_literals;
  testing_support::TempDir dir;
  dir.Write("site.txt", "table Kanal\nKANAL:long; KOMMENTAAR:alpha20\n1; Breaker\0 feeder 2\n"s);
  const std::string command = std::string(MAKE_CONFIG_BINARY) + " " + (dir / "site.txt").string() + " " +
                              (dir / "cfg").string() + " 2>" + (dir / "err.txt").string();
  const int status = std::system(command.c_str());
  // std::system gives a wait status, not the exit code; WEXITSTATUS means something only once
  // WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Read("err.txt"), "make_config: " + (dir / "site.txt").string() +
                                     ": line 3: column KOMMENTAAR, character 11: a NUL character, which no table "
                                     "cell can hold (the text would end there); remove it\n");
  EXPECT_FALSE(ParadoxTable::Find_File(dir / "cfg", "Kanal").has_value());
}
#endif

TEST(ConfigDescription, WritesAFolderOfTablesThatOpenAgain) {
  testing_support::TempDir dir;
  std::string error;
  ASSERT_TRUE(Write_Configuration("table Kontr\nKONTR:long; KANAL:short\n3; 1\n1; 1\n", dir / "cfg", &error))
      << error;
  auto t = ParadoxTable::Open(dir / "cfg", "Kontr", &error);
  ASSERT_TRUE(t.has_value()) << error;
  EXPECT_EQ(t->Row_Count(), 2);
  // Written as 3 then 1, the rows are in key order after reopening, so key 3 is row 1.
  EXPECT_EQ(t->Integer(1, 0), 3);
}

}  // namespace
}  // namespace tools
