/*
 * Pins down the results of small helpers that convert numbers, texts, dates and buffers, using
 * fixed inputs and no state shared between tests. Input that does not fit is treated differently
 * by each helper: some give no value, one wraps to 16 bits and one stops at the ends of the 32-bit
 * range. Callers may depend on these differences, so they should not be evened out.
 */
#include "platform/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace platform {
namespace {

TEST(Bcd, Conversions) {
  EXPECT_EQ(Byte_To_BCD(59), 0x59);
  EXPECT_EQ(Byte_To_BCD(7), 0x07);
  EXPECT_EQ(BCD_To_Byte(0x59), 59);
  EXPECT_EQ(BCD_To_Text(0x59), "59");
  // Both directions must undo each other for every value that two decimal digits can hold.
  for (int b = 0; b <= 99; ++b) EXPECT_EQ(BCD_To_Byte(Byte_To_BCD(static_cast<uint8_t>(b))), b);
}

TEST(Hex, UpperCaseHighNibbleFirst) {
  EXPECT_EQ(Byte_To_Hex(10), "0A");
  EXPECT_EQ(Byte_To_Hex(255), "FF");
  EXPECT_EQ(Byte_To_Hex_Str(0x3C), "3C");
}

TEST(ZeroPad, TwoAndFour) {
  EXPECT_EQ(Zero_Pad_2(""), "00");
  EXPECT_EQ(Zero_Pad_2("5"), "05");
  EXPECT_EQ(Zero_Pad_2("12"), "12");
  // Longer text keeps its last digits, so a year of four digits becomes its two-digit form.
  EXPECT_EQ(Zero_Pad_2("2024"), "24");
  EXPECT_EQ(Zero_Pad_4(""), "0000");
  EXPECT_EQ(Zero_Pad_4("7"), "0007");
  EXPECT_EQ(Zero_Pad_4("123"), "0123");
  EXPECT_EQ(Zero_Pad_4("12345"), "2345");
}

TEST(SystemTimeToText, EightDigitDate) {
  EXPECT_EQ(SystemTime_To_Text({2024, 3, 2, 5, 10, 0, 0, 0}), "20240305");
}

TEST(DigitsToInt, KeepsOnlyDigits) {
  EXPECT_EQ(Digits_To_Int("a1b2c"), 12);
  EXPECT_EQ(Digits_To_Int("abc"), 0);
  EXPECT_EQ(Digits_To_Int("+372 555"), 372555);
  EXPECT_FALSE(Digits_To_Int("99999999999").has_value());
}

TEST(ParseInt, Cases) {
  // Reading stops at the first character that is no digit, and no leading number gives 0. 65537
  // becomes 65537 - 65536 = 1.
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {
      {"123", 123}, {"-45x", -45}, {"x5", 0}, {"", 0}, {"16 - No; 2 SB", 16}, {"-", 0}, {"0 (9600)", 0},
      {"65537", 1},  // 16-bit wrap
  };
  for (const auto& c : cases) EXPECT_EQ(Parse_Int(c.text), c.value) << c.text;
}

TEST(RemoveSpaces, OnlyBlanks) { EXPECT_EQ(Remove_Spaces(" a b\tc "), "ab\tc"); }

TEST(Buffers, ClearAndFill) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  Fill_Buffer(buffer, 3, 0xAA);
  EXPECT_EQ(buffer[2], 0xAA);
  EXPECT_EQ(buffer[3], 4);
  Clear_Buffer(buffer, 4);
  EXPECT_EQ(buffer[0], 0);
}

TEST(Seconds, DateTimeConversions) {
  // Date-times count days from 1899-12-30; day 25569 is 1970-01-01, where the seconds start.
  EXPECT_EQ(DateTime_To_Seconds(25569.0), 0);
  EXPECT_EQ(DateTime_To_Seconds(25570.0), 86400);
  EXPECT_DOUBLE_EQ(Seconds_To_DateTime(86400), 25570.0);
  EXPECT_EQ(DateTime_To_Seconds(Seconds_To_DateTime(1700000000)), 1700000000);
}

TEST(Seconds, DateTimesBeyondThe32BitRangeStopAtItsEnds) {
  // Day 0 would be -25569 * 86400 = -2209161600 seconds, below the smallest 32-bit value.
  EXPECT_EQ(DateTime_To_Seconds(0.0), INT32_MIN);          // 1899-12-30, an unset date-time
  EXPECT_EQ(DateTime_To_Seconds(2958465.0), INT32_MAX);    // 9999-12-31
  EXPECT_EQ(DateTime_To_Seconds(std::nan("")), 0);
}

TEST(StrToInt, DecimalAndHexadecimal) {
  EXPECT_EQ(Str_To_Int("42"), 42);
  EXPECT_EQ(Str_To_Int("-42"), -42);
  EXPECT_EQ(Str_To_Int("$1F"), 31);
  EXPECT_EQ(Str_To_Int("0x1f"), 31);
  // Hexadecimal is taken as a 32-bit pattern, so all bits set give -1, while a decimal number
  // above 2147483647 gives no value.
  EXPECT_EQ(Str_To_Int("$FFFFFFFF"), -1);
  EXPECT_EQ(Str_To_Int("-2147483648"), INT32_MIN);
  EXPECT_FALSE(Str_To_Int("2147483648").has_value());
  EXPECT_FALSE(Str_To_Int("1.5").has_value());
  EXPECT_FALSE(Str_To_Int("").has_value());
  EXPECT_FALSE(Str_To_Int("$").has_value());
  EXPECT_FALSE(Str_To_Int(" 5").has_value());
}

}  // namespace
}  // namespace platform
