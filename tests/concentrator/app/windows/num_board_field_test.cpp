/*
 * Feeds typed strings to Read_Brightness_Field and compares both the text it keeps and the number
 * it yields.
 */
#include "concentrator/app/windows/num_board_field.h"

#include <gtest/gtest.h>

namespace conc {
namespace {

// The field keeps two digits of what is typed; 1..99 is a brightness.
TEST(BrightnessField, KeepsDigitsOnlyAndTakesOneToNinetyNine) {
  // Text and value are separate results: "07" stays "07" but means 7, while "00" stays visible and
  // gives no value.
  struct Case {
    const char* typed;
    const char* shown;
    std::optional<uint16_t> value;
  } cases[] = {
      {"50", "50", 50}, {"7", "7", 7},      {"07", "07", 7},     {"99", "99", 99}, {"1", "1", 1},
      {"0", "0", {}},   {"00", "00", {}},   {"", "", {}},        {"_5", "5", 5},   {"a9", "9", 9},
      {"-3", "3", 3},   {"123", "12", 12},  {"+", "", {}},       {" 8", "8", 8},
  };
  for (const auto& c : cases) {
    const TBrightnessField f = Read_Brightness_Field(c.typed);
    EXPECT_EQ(f.Shown, c.shown) << c.typed;
    EXPECT_EQ(f.Value, c.value) << c.typed;
  }
}

}  // namespace
}  // namespace conc
