/*
 * Checks how phone numbers and call settings are packed into the 16-bit words of a modem record.
 * The setters put a digit text into a slot of three words, with a four-bit digit count in the word
 * before it, and the getters rebuild the text from both. The table runs each number through the
 * six slots; the plain tests cover refused texts, the named slots, settings that share a word with
 * a count, and the byte image.
 */
#include "setup/model/modem_config.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

// Raw content of one slot: p is the part before the last nine digits, plus 10000 when the text
// starts with a plus; q is the value of the last nine digits; c counts the digits without the
// plus.
struct Packed {
  uint16_t p;
  uint32_t q;
  uint16_t c;
};

Packed Read(const TModemConfig& config, int n) {
  const auto at = static_cast<size_t>(n);
  // The count sits in bits 0-3 of the word before the slot, except for slot 1, which has it in
  // bits 4-7 of word 0 because bit 0 there is the number check flag.
  const uint16_t count = n == 1 ? (config.Words[0] >> 4) & 0xF : config.Words[at - 1] & 0xF;
  // The high half is widened before the shift; a uint16_t would promote to signed int, which a
  // value from 0x8000 up would overflow.
  return {config.Words[at], config.Words[at + 1] | (uint32_t{config.Words[at + 2]} << 16), count};
}

struct NumberCase {
  const char* name;
  const char* text;
  Packed packed;
  const char* read_back;
};

class ModemNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ModemNumber, PacksAndReadsBack) {
  for (int n : {1, 7, 11, 15, 19, 23}) {
    TModemConfig config;
    ASSERT_TRUE(SetModemNumberText(config, n, GetParam().text).Ok()) << n;
    const Packed packed = Read(config, n);
    EXPECT_EQ(packed.p, GetParam().packed.p) << n;
    EXPECT_EQ(packed.q, GetParam().packed.q) << n;
    EXPECT_EQ(packed.c, GetParam().packed.c) << n;
    EXPECT_EQ(ModemNumberText(config, n), GetParam().read_back) << n;
  }
}

// The count brings leading zeros back: 001234000000000 stores prefix 1234, q 0 and count 15, so
// the prefix is padded to 15 - 9 = 6 digits and q to nine. For +44012345678 the prefix is 10000 +
// 44 = 10044.
INSTANTIATE_TEST_SUITE_P(
    Table, ModemNumber,
    testing::Values(NumberCase{"leading_zero", "0372", {0, 372, 4}, "0372"},
                    NumberCase{"international_short", "+123", {10000, 123, 3}, "+123"},
                    NumberCase{"international_long", "+9123456789", {10009, 123456789, 10}, "+9123456789"},
                    NumberCase{"nine_digits", "123456789", {0, 123456789, 9}, "123456789"},
                    NumberCase{"empty_is_zero", "", {0, 0, 1}, "0"},
                    NumberCase{"zeros", "000", {0, 0, 3}, "000"},
                    // The nine digits after a prefix keep their leading zeros.
                    NumberCase{"prefix_then_zeros", "5001234567", {5, 1234567, 10}, "5001234567"},
                    NumberCase{"country_then_zero", "+44012345678", {10044, 12345678, 11}, "+44012345678"},
                    NumberCase{"prefix_then_all_zeros", "1000000000", {1, 0, 10}, "1000000000"},
                    NumberCase{"country_then_all_zeros", "+44000000000", {10044, 0, 11}, "+44000000000"},
                    NumberCase{"zero_prefix", "0012345678", {0, 12345678, 10}, "0012345678"},
                    NumberCase{"zero_country", "+0123456789", {10000, 123456789, 10}, "+0123456789"},
                    NumberCase{"plus_zero", "+0", {10000, 0, 1}, "+0"},
                    NumberCase{"fifteen_digits", "001234000000000", {1234, 0, 15}, "001234000000000"},
                    NumberCase{"largest_country", "+55535123456789", {65535, 123456789, 14}, "+55535123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemNumber, StoredZerosReadBackByTheirCount) {
  TModemConfig config;
  config.Words[7] = 0;
  config.Words[8] = 0;
  config.Words[9] = 0;
  config.Words[6] = 3;
  EXPECT_EQ(ModemNumberToCall2(config), "000");
}

TEST(ModemNumber, RefusedTextsStoreNothing) {
  const char* const refused[] = {
      "+",                 // no digit
      "12a4",              // not a digit
      "+12+3",             // a second plus
      " 123",              // a blank
      "-5",                // a sign
      "1234567890123456",  // sixteen digits
      "+1234567890123456",
      "10000123456789",    // national prefix 10000 would read as international
      "+55536123456789",   // the country code does not fit the word
  };
  for (const char* text : refused) {
    TModemConfig config;
    // A valid number is stored first, so that a half-written slot or count would show as a
    // difference from the saved words.
    ASSERT_TRUE(SetModemNumberToCall1(config, "+3725551234").Ok());
    const TModemConfig before = config;
    const platform::TextOutcome outcome = SetModemNumberToCall1(config, text);
    EXPECT_FALSE(outcome.Ok()) << text;
    EXPECT_NE(outcome.Message.find(text), std::string::npos) << outcome.Message;
    EXPECT_EQ(config.Words, before.Words) << text;
  }
  TModemConfig config;
  // Word 2 lies inside slot 1 and starts no slot, so writing is refused and reading gives an empty
  // text.
  EXPECT_FALSE(SetModemNumberText(config, 2, "123").Ok());
  EXPECT_EQ(ModemNumberText(config, 2), "");
}

TEST(ModemNumber, NamedFormsUseTheirWords) {
  TModemConfig config;
  ASSERT_TRUE(SetModemNumberToCall1(config, "11").Ok());
  ASSERT_TRUE(SetModemNumberToCall2(config, "22").Ok());
  ASSERT_TRUE(SetModemNumberToCall3(config, "33").Ok());
  ASSERT_TRUE(SetModemIncomingNumber1(config, "44").Ok());
  ASSERT_TRUE(SetModemIncomingNumber2(config, "55").Ok());
  ASSERT_TRUE(SetModemIncomingNumber3(config, "66").Ok());
  // A short number fits whole in the low word of q, one word after the slot's first, so slot 1
  // shows it in word 2 and slot 7 in word 8.
  EXPECT_EQ(config.Words[2], 11);
  EXPECT_EQ(config.Words[8], 22);
  EXPECT_EQ(config.Words[12], 33);
  EXPECT_EQ(config.Words[16], 44);
  EXPECT_EQ(config.Words[20], 55);
  EXPECT_EQ(config.Words[24], 66);
  EXPECT_EQ(ModemNumberToCall1(config), "11");
  EXPECT_EQ(ModemNumberToCall2(config), "22");
  EXPECT_EQ(ModemNumberToCall3(config), "33");
  EXPECT_EQ(ModemIncomingNumber1(config), "44");
  EXPECT_EQ(ModemIncomingNumber2(config), "55");
  EXPECT_EQ(ModemIncomingNumber3(config), "66");
}

TEST(ModemRecord, AccessorsKeepTheOtherBits) {
  TModemConfig config;
  ASSERT_TRUE(SetModemNumberToCall1(config, "0372").Ok());  // count 4 in bits 4-7 of word 0
  SetModemDcdTimeout(config, 0xAB);
  SetModemNumberCheck(config, true);
  // 0xAB is the timeout in the high byte, 4 the digit count and 1 the check flag.
  EXPECT_EQ(config.Words[0], 0xAB41);
  SetModemNumberCheck(config, false);
  EXPECT_EQ(config.Words[0], 0xAB40);
  EXPECT_EQ(ModemDcdTimeout(config), 0xAB);
  EXPECT_FALSE(ModemNumberCheck(config));
  EXPECT_EQ(ModemNumberToCall1(config), "0372");

  ASSERT_TRUE(SetModemNumberToCall2(config, "12345").Ok());  // count 5 in bits 0-3 of word 6
  SetModemMinCallLen(config, 30);
  EXPECT_EQ(config.Words[6], (30 << 8) | 5);
  EXPECT_EQ(ModemMinCallLen(config), 30);
  // A shorter number must replace the old count, not be merged into it: 5 | 2 would leave 7.
  ASSERT_TRUE(SetModemNumberToCall2(config, "12").Ok());
  EXPECT_EQ(config.Words[6], (30 << 8) | 2);

  SetModemMaxConnDur(config, 600);
  SetModemWord5(config, 0xBEEF);
  EXPECT_EQ(ModemMaxConnDur(config), 600);
  EXPECT_EQ(ModemWord5(config), 0xBEEF);
}

TEST(ModemRecord, SixtyFourLittleEndianBytes) {
  TModemConfig config;
  SetModemDcdTimeout(config, 0x12);
  SetModemNumberCheck(config, true);
  SetModemMaxConnDur(config, 0x3456);
  config.Words[31] = 0xA1B2;
  const auto bytes = config.ToBytes();
  // Word 0 is 0x1201 and goes out low byte first; the connection limit is word 4, hence bytes 8
  // and 9.
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[8], 0x56);
  EXPECT_EQ(bytes[9], 0x34);
  EXPECT_EQ(bytes[62], 0xB2);
  EXPECT_EQ(bytes[63], 0xA1);
  EXPECT_EQ(TModemConfig::FromBytes(bytes).Words, config.Words);
}

}  // namespace
}  // namespace setup
