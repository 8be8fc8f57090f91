/*
 * Checks a set of forbidden ports against its written forms: range text, display text, plus-joined
 * text, a port mask, that mask as binary digits, and a packed word of 5-bit groups. Setters parse
 * a form into the set and getters derive a form from it, so the tests go in through one form and
 * out through another. Some forms lose members, since the mask has bits for ports 1 to 10 and the
 * packed word takes ports 1 to 31. The PortWords tests cover the free conversion functions, with
 * exhaustive loops where the range is small.
 */
#include "setup/model/forbidden_ports.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

// Limits go in before the text so that it is read against 1..256; "300" then leaves the set empty.
TIntegerRangeForbiddenPorts Ports(std::string_view any_text) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetAnyText(any_text);
  return ports;
}

struct FormsCase {
  const char* name;
  const char* text;  // given to SetAnyText
  const char* display;
  const char* plus;
  // Port p from 1 to 10 takes bit p-1: for 2,5,12 bits 1 and 4 give 0x0012, and 12 has no bit. The
  // full set is 0x83FF, which keeps it apart from 1..10 with 0x03FF.
  uint16_t mask;
  const char* bits;
  // Up to three ports in 5-bit groups, the last one in the lowest group: 2,5,12 is 2*1024 + 5*32 +
  // 12 = 2220.
  uint16_t triple;
};

class ForbiddenPortForms : public testing::TestWithParam<FormsCase> {};

TEST_P(ForbiddenPortForms, EveryFormOfTheSet) {
  const auto ports = Ports(GetParam().text);
  EXPECT_EQ(ports.GetDisplayText(), GetParam().display);
  EXPECT_EQ(ports.GetPlusText(), GetParam().plus);
  EXPECT_EQ(ports.GetPortMask(), GetParam().mask);
  EXPECT_EQ(ports.GetPortMaskBits(), GetParam().bits);
  EXPECT_EQ(ports.GetPortTriple(), GetParam().triple);
}

// A text of zeros and ones can be read two ways: "100" is taken as a mask and means port 3, while
// "10" is too short for that and means port 10. Display text lists three neighbours as 1,2,3 and
// writes four as the run 1..4.
INSTANTIATE_TEST_SUITE_P(
    Table, ForbiddenPortForms,
    testing::Values(
        FormsCase{"All", "All", "All", "All", 0x83FF, "1111111111", 0x83FF},
        FormsCase{"all_ports", "all ports", "All", "All", 0x83FF, "1111111111", 0x83FF},
        FormsCase{"ALL", "ALL", "All", "All", 0x83FF, "1111111111", 0x83FF},
        FormsCase{"none_word", "None", "None", "None", 0, "0000000000", 0},
        FormsCase{"empty", "", "None", "None", 0, "0000000000", 0},
        FormsCase{"bit_text_port_3", "100", "3", "3", 0x0004, "0000000100", 3},
        FormsCase{"two_characters_is_a_value", "10", "10", "10", 0x0200, "1000000000", 10},
        FormsCase{"ten_character_bit_text", "1000000000", "10", "10", 0x0200, "1000000000", 10},
        FormsCase{"bit_text_without_one_is_value_0", "0000000000", "None", "None", 0, "0000000000", 0},
        FormsCase{"ports_2_5_12", "2,5,12", "2,5,12", "2+5+12", 0x0012, "0000010010", 2220},
        FormsCase{"three_members_listed", "1..3", "1,2,3", "1+2+3", 0x0007, "0000000111", (1 * 32 + 2) * 32 + 3},
        FormsCase{"four_members_as_run", "1..4", "1..4", "1..4", 0x000F, "0000001111", (1 * 32 + 2) * 32 + 3},
        FormsCase{"run_and_value", "1..4,7", "1..4,7", "1..4+7", 0x004F, "0001001111", (1 * 32 + 2) * 32 + 3},
        FormsCase{"ten_ports_only", "1..10", "1..10", "1..10", 0x03FF, "1111111111", (1 * 32 + 2) * 32 + 3},
        FormsCase{"all_but_one", "2..256", "2..256", "2..256", 0x03FE, "1111111110", (2 * 32 + 3) * 32 + 4},
        FormsCase{"beyond_the_limits", "300", "None", "None", 0, "0000000000", 0},
        FormsCase{"port_31_packs", "31", "31", "31", 0, "0000000000", 31},
        // A 5-bit group holds 1..31: port 32 would spill into the next group.
        FormsCase{"port_32_left_out", "32", "32", "32", 0, "0000000000", 0},
        FormsCase{"ports_past_31_left_out", "5,32,40", "5,32,40", "5+32+40", 0x0010, "0000010000", 5},
        FormsCase{"three_ports_with_32", "1,2,32", "1,2,32", "1+2+32", 0x0003, "0000000011", 1 * 32 + 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForbiddenPorts, PlusTextIsTheCsvForm) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetPlusText("1+2+3");
  EXPECT_EQ(ports.GetText(), "1..3");
  ports.SetPlusText("1..4+7");
  EXPECT_EQ(ports.GetText(), "1..4,7");
  ports.SetPlusText("All");
  EXPECT_TRUE(ports.IsAll());
}

TEST(ForbiddenPorts, IsAllNeedsTheRunToStartAtTheLowerLimit) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetText("1..256");
  EXPECT_TRUE(ports.IsAll());
  ports.SetLimits(2, 256);  // the members stay, the run now starts below the limit
  EXPECT_FALSE(ports.IsAll());
  // The cast picks the base class's IsAll, so the function is not virtual: through a TIntegerRange
  // reference 1..256 still counts as all of 2..256, while the derived version says no.
  EXPECT_TRUE(static_cast<const TIntegerRange&>(ports).IsAll());
}

TEST(ForbiddenPorts, MaskOfAllTenPortsMeansAll) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  // Ten set bits are read as the full set, so a set of exactly 1..10, which is written as 0x03FF,
  // comes back as 1..256.
  ports.SetPortMask(0x03FF);
  EXPECT_EQ(ports.GetText(), "1..256");
  ports.SetPortMask(0x0012);
  EXPECT_EQ(ports.GetText(), "2,5");
  ports.SetPortMask(0xFC00);  // bits 10..15 are not ports
  EXPECT_TRUE(ports.IsEmpty());
}

TEST(ForbiddenPorts, PackedFormReadsGroupsAndAll) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetPortTriple(2220);
  EXPECT_EQ(ports.GetText(), "2,5,12");
  // Split into groups, 0x83FF would give 0, 31 and 31; it has to be recognised as the full set
  // instead.
  ports.SetPortTriple(0x83FF);
  EXPECT_TRUE(ports.IsAll());
  ports.SetPortTriple(0);
  EXPECT_TRUE(ports.IsEmpty());
  ports.SetPortTriple(7 * 32);  // an empty low group is no port
  EXPECT_EQ(ports.GetText(), "7");
}

TEST(ForbiddenPorts, CachedFormsFollowEveryChange) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetText("1");
  // Getters are read between the changes so that a value kept from before would show. The set goes
  // {1}, {1,2}, {2}, and Complement over 1..3 turns {2} into {1,3}, mask 0x0005.
  EXPECT_EQ(ports.GetPortMask(), 0x0001);
  EXPECT_EQ(ports.GetPortTriple(), 1);
  EXPECT_EQ(ports.GetPortMaskBits(), "0000000001");
  ports.AddValue(2);
  EXPECT_EQ(ports.GetPortMaskBits(), "0000000011");  // refreshed through the mask
  EXPECT_EQ(ports.GetPortMask(), 0x0003);
  ports.RemoveValue(1);
  EXPECT_EQ(ports.GetPortTriple(), 2);
  ports.Complement(1, 3);
  EXPECT_EQ(ports.GetPortMask(), 0x0005);
}

struct BitTextCase {
  const char* name;
  const char* text;
  bool accepted;
  const char* result;  // the set afterwards, from the set "7"
};

class ForbiddenPortBitText : public testing::TestWithParam<BitTextCase> {};

TEST_P(ForbiddenPortBitText, OnlyZerosAndOnesOfUpToSixteen) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetText("7");
  const platform::TextOutcome outcome = ports.SetPortMaskBits(GetParam().text);
  EXPECT_EQ(outcome.Ok(), GetParam().accepted);
  EXPECT_EQ(outcome.Message.empty(), GetParam().accepted);
  EXPECT_EQ(ports.GetText(), GetParam().result);
}

// SetPortMaskBits takes more than the free-text reading does: "1" and plain zeros count as masks
// here. Digits for bits 10 to 15 are accepted but name no port, and "0000001000000001" gives ports
// 1 and 10 from bits 0 and 9. A refused text leaves the set at 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ForbiddenPortBitText,
    testing::Values(BitTextCase{"port_3", "100", true, "3"}, BitTextCase{"single_digit", "1", true, "1"},
                    BitTextCase{"zeros", "0000000000", true, ""},
                    BitTextCase{"ten_ones", "1111111111", true, "1..256"},
                    BitTextCase{"sixteen_digits", "0000001000000001", true, "1,10"},
                    BitTextCase{"high_bits_only", "1111110000000000", true, ""},
                    BitTextCase{"seventeen_digits", "10000000000000001", false, "7"},
                    BitTextCase{"long_text", "1111111111111111111111111111111111111111111111111111111111111111111",
                                false, "7"},
                    BitTextCase{"digit_two", "102", false, "7"}, BitTextCase{"blank", "1 1", false, "7"},
                    BitTextCase{"empty", "", false, "7"}, BitTextCase{"word", "All", false, "7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ports 100, 101, 110 and 111 alone are written so that reading the text
// back does not take it for a mask bit text (which would mean port 3).
TEST(ForbiddenPorts, EverySinglePortAndPairReadsBackFromItsTexts) {
  for (int a = 1; a <= 256; ++a) {
    // A zero b means no second port; a+1 gives neighbours and a+5 a gap.
    for (int b : {0, a + 1, a + 5}) {
      if (b > 256) continue;
      TIntegerRangeForbiddenPorts ports;
      ports.SetLimits(1, 256);
      ports.SetText(b == 0 ? std::to_string(a) : std::to_string(a) + "," + std::to_string(b));
      ASSERT_EQ(Ports(ports.GetDisplayText()).GetText(), ports.GetText()) << ports.GetDisplayText();
      TIntegerRangeForbiddenPorts again;
      again.SetLimits(1, 256);
      again.SetPlusText(ports.GetPlusText());
      ASSERT_EQ(again.GetText(), ports.GetText()) << ports.GetPlusText();
    }
  }
  EXPECT_EQ(Ports("100..100").GetDisplayText(), "100..100");
  EXPECT_EQ(Ports("110..110").GetPlusText(), "110..110");
}

TEST(ForbiddenPorts, MaskBitTextIsThreeToTenDigitsWithAOne) {
  EXPECT_TRUE(TIntegerRangeForbiddenPorts::IsMaskBitText("100"));
  EXPECT_TRUE(TIntegerRangeForbiddenPorts::IsMaskBitText("0000000001"));
  EXPECT_FALSE(TIntegerRangeForbiddenPorts::IsMaskBitText("10"));
  EXPECT_FALSE(TIntegerRangeForbiddenPorts::IsMaskBitText("000"));
  EXPECT_FALSE(TIntegerRangeForbiddenPorts::IsMaskBitText("10000000000"));
  EXPECT_FALSE(TIntegerRangeForbiddenPorts::IsMaskBitText("1,0"));
}

TEST(ForbiddenPorts, ValueListSpellsOutEveryMember) {
  EXPECT_EQ(Ports("1..4,9").GetValueList(), "1,2,3,4,9");
  EXPECT_EQ(Ports("").GetValueList(), "");
}

// ---------------------------------------------------------------------------

TEST(PortWords, Mask16BothWays) {
  // Bits 0, 2 and 15 add up to 1 + 4 + 0x8000. This word has room for ports 1 to 16, and members
  // outside that are dropped silently.
  EXPECT_EQ(RangeToPortMask16(TIntegerRange("1,3,16")), 0x8005);
  EXPECT_EQ(RangeToPortMask16(TIntegerRange("0,17..20")), 0);
  TIntegerRange range;
  PortMask16ToRange(0x8005, range);
  EXPECT_EQ(range.GetText(), "1,3,16");
  PortMask16ToRange(0, range);
  EXPECT_TRUE(range.IsEmpty());
}

TEST(PortWords, EveryMask16RoundTrips) {
  TIntegerRange range;
  // The counter is wider than the mask because a uint16_t would wrap from 0xFFFF to 0 and the loop
  // would not end. Reusing range also shows that PortMask16ToRange replaces the old members.
  for (uint32_t mask = 0; mask <= 0xFFFF; ++mask) {
    PortMask16ToRange(static_cast<uint16_t>(mask), range);
    ASSERT_EQ(RangeToPortMask16(range), mask) << range.GetText();
  }
}

TEST(PortWords, EveryTenBitMaskRoundTripsThroughTheObjectForms) {
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  for (uint16_t mask = 0; mask < 0x400; ++mask) {
    ports.SetPortMask(mask);
    // 0x3FF is taken as the full set, whose mask is 0x83FF. The digit text shows the low ten bits,
    // so it still matches the input mask.
    const uint16_t expected = mask == 0x3FF ? 0x83FF : mask;
    ASSERT_EQ(ports.GetPortMask(), expected) << mask;
    const std::string bits = ports.GetPortMaskBits();
    ASSERT_EQ(bits, IntToBinText10(mask));
    TIntegerRangeForbiddenPorts again;
    again.SetLimits(1, 256);
    ASSERT_TRUE(again.SetPortMaskBits(bits).Ok());
    ASSERT_EQ(again.GetText(), ports.GetText()) << bits;
  }
}

TEST(PortWords, EverySetOfUpToThreePortsFrom1To31RoundTripsPacked) {
  TIntegerRange range;
  TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  for (int a = 0; a <= 31; ++a) {
    // Zero means no port, and b and c start above the port before them, so each set comes up once:
    // 1 empty, 31 single ports, 465 pairs and 4495 triples.
    for (int b = a == 0 ? 0 : a + 1; b <= 31; ++b) {
      for (int c = b == 0 ? 0 : b + 1; c <= 31; ++c) {
        std::string text;
        for (int p : {a, b, c})
          if (p != 0) text += (text.empty() ? "" : ",") + std::to_string(p);
        range.SetText(text);
        const uint16_t packed = RangeToPacked5Bit(range);
        // Three groups fill bits 0 to 14; a clear bit 15 keeps the word apart from 0x83FF.
        ASSERT_EQ(packed & 0x8000, 0) << text;
        TIntegerRange back;
        Packed5BitToRange(packed, back);
        ASSERT_EQ(back.GetText(), range.GetText()) << text;
        ports.SetText(text);
        ASSERT_EQ(ports.GetPortTriple(), packed) << text;
        TIntegerRangeForbiddenPorts unpacked;
        unpacked.SetLimits(1, 256);
        unpacked.SetPortTriple(packed);
        ASSERT_EQ(unpacked.GetText(), ports.GetText()) << text;
      }
    }
  }
}

TEST(PortWords, PackedKeepsTheFirstThreeOf1To31) {
  EXPECT_EQ(RangeToPacked5Bit(TIntegerRange("2,5,12,20")), 2220);
  EXPECT_EQ(RangeToPacked5Bit(TIntegerRange("0,31,32,33")), 31);
  // Three ports with 32 among them: before, 32 spilled into bit 15.
  EXPECT_EQ(RangeToPacked5Bit(TIntegerRange("30,31,32")), 30 * 32 + 31);
  EXPECT_EQ(RangeToPacked5Bit(TIntegerRange("")), 0);
}

TEST(PortWords, BitTexts) {
  EXPECT_EQ(IntToBinText10(0x12), "0000010010");
  EXPECT_EQ(IntToBinText10(0x83FF), "1111111111");
  EXPECT_EQ(BinTextToInt64("0000010010"), 0x12);
  EXPECT_EQ(BinTextToInt64(""), 0);
  // Sixty-three ones are the largest value below the sign bit. With 65 the top digit is shifted
  // out, and the 64 ones left read as -1.
  EXPECT_EQ(BinTextToInt64(std::string(63, '1')), INT64_MAX);
  // Longer texts wrap instead of overflowing a signed number.
  EXPECT_EQ(BinTextToInt64(std::string(65, '1')), -1);
}

}  // namespace
}  // namespace setup
