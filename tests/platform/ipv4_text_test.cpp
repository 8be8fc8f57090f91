#include "platform/ipv4_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace platform {
namespace {

// A value of nullopt means the text must be refused.
struct Case {
  const char* name;
  const char* text;
  std::optional<uint32_t> value;
};

class Ipv4Strict : public testing::TestWithParam<Case> {};

TEST_P(Ipv4Strict, TakesOnlyTheCanonicalForm) {
  EXPECT_EQ(Parse_Ipv4_Strict(GetParam().text), GetParam().value);
  if (GetParam().value) {
    EXPECT_EQ(Format_Ipv4(*GetParam().value), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Ipv4Strict,
                         testing::Values(Case{"loopback", "127.0.0.1", 0x7F000001u},
                                         Case{"zeros", "0.0.0.0", 0u},
                                         Case{"all_ones", "255.255.255.255", 0xFFFFFFFFu},
                                         Case{"private", "192.168.10.200", 0xC0A80AC8u},
                                         Case{"empty", "", std::nullopt},
                                         Case{"three_parts", "10.0.1", std::nullopt},
                                         Case{"five_parts", "10.0.0.1.5", std::nullopt},
                                         Case{"above_255", "10.0.0.256", std::nullopt},
                                         Case{"leading_zero", "10.0.0.01", std::nullopt},
                                         Case{"four_digits", "10.0.0.0001", std::nullopt},
                                         Case{"sign", "+10.0.0.1", std::nullopt},
                                         Case{"blank_before", " 10.0.0.1", std::nullopt},
                                         Case{"blank_after", "10.0.0.1 ", std::nullopt},
                                         Case{"empty_part", "10..0.1", std::nullopt},
                                         Case{"trailing_dot", "10.0.0.1.", std::nullopt},
                                         Case{"host_name", "scada.local", std::nullopt},
                                         Case{"hex", "0x7f.0.0.1", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });


struct LooseCase {
  const char* name;
  const char* text;
  std::optional<uint32_t> value;
};

class Ipv4Loose : public testing::TestWithParam<LooseCase> {};

TEST_P(Ipv4Loose, NeedsFourPartsAndTakesTheLowByteOfEach) {
  const auto result = Parse_Ipv4_Loose(GetParam().text);
  EXPECT_EQ(result.value, GetParam().value);
  // The message is empty exactly when there is a value. A refusal quotes the text as it was given,
  // even when that text is empty.
  if (GetParam().value) {
    EXPECT_EQ(result.message, "");
  } else {
    EXPECT_EQ(result.message, "'" + std::string(GetParam().text) + "' is not a valid IPv4 address");
  }
}

// A part is read as a number and cut to its low byte: 256 is 0x100 and gives 0, 65535 is 0xFFFF
// and gives 255. Parts that cannot be read give 0 and do not refuse the address, as "a" and "1 "
// with its trailing blank show. "-1" gives 0 too, not the 255 that its low byte would be. Only
// fewer than four parts make the text invalid, and what follows a fourth dot is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Ipv4Loose,
    testing::Values(LooseCase{"canonical", "192.168.1.2", 0xC0A80102u},
                    LooseCase{"leading_zero", "192.168.001.1", 0xC0A80101u},
                    LooseCase{"low_byte_of_part", "256.0.0.1", 0x00000001u},
                    LooseCase{"largest_part", "65535.0.0.0", 0xFF000000u},
                    LooseCase{"part_beyond_16_bits", "65536.1.1.1", 0x00010101u},
                    LooseCase{"negative_part", "-1.2.3.4", 0x00020304u},
                    LooseCase{"word_part", "a.2.3.4", 0x00020304u},
                    LooseCase{"hex_part", "$7F.0.0.1", 0x7F000001u},
                    LooseCase{"blank_before_part", "10. 1.2.3", 0x0A010203u},
                    LooseCase{"blank_after_part", "10.1 .2.3", 0x0A000203u},
                    LooseCase{"empty_last_part", "1.2.3.", 0x01020300u},
                    LooseCase{"fifth_part_ignored", "1.2.3.4.junk", 0x01020304u},
                    LooseCase{"dots_only", "...", 0u},
                    LooseCase{"three_parts", "1.2.3", std::nullopt},
                    LooseCase{"empty", "", std::nullopt},
                    LooseCase{"host_name", "localhost", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ipv4InetAton, ReadsWhatTheSystemReadsInNetworkOrder) {
  struct Case {
    const char* text;
    std::optional<std::array<uint8_t, 4>> bytes;
  };
  const Case cases[] = {
      {"10.0.0.1", std::array<uint8_t, 4>{10, 0, 0, 1}},
      {"255.255.255.255", std::array<uint8_t, 4>{255, 255, 255, 255}},
      {"10.1", std::array<uint8_t, 4>{10, 0, 0, 1}},       // short forms the system takes
      {"0x7f.1", std::array<uint8_t, 4>{127, 0, 0, 1}},
      {"010.0.0.1", std::array<uint8_t, 4>{8, 0, 0, 1}},   // octal part
      {"1.2.3.4 trailer", std::array<uint8_t, 4>{1, 2, 3, 4}},
      {"1.2.3.256", std::nullopt},
      {"", std::nullopt},
      {"host", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto value = Inet_Aton_Network_Order(c.text);
    // The assertion leaves the test on a mismatch, so past the next line both optionals are known
    // to hold a value.
    ASSERT_EQ(value.has_value(), c.bytes.has_value()) << c.text;
    if (!value) continue;
    std::array<uint8_t, 4> bytes;
    // Copying the bytes as they lie in memory makes the comparison independent of the machine's
    // byte order. Comparing numbers would need a different constant on little-endian and
    // big-endian machines.
    std::memcpy(bytes.data(), &*value, 4);
    EXPECT_EQ(bytes, *c.bytes) << c.text;
    EXPECT_EQ(*value, inet_addr(c.text)) << c.text;
  }
}

TEST(Ipv4InetAton, AZeroByteEndsNothing) {
  using namespace std::string_view_literals;
  EXPECT_FALSE(Inet_Aton_Network_Order("1.2.3.4\0junk"sv).has_value());
}

TEST(Ipv4Format, AgreesWithTheSystemFormatter) {
  for (uint32_t value : {0u, 1u, 0x7F000001u, 0xC0A80AC8u, 0x0A00FF01u, 0xFFFFFFFFu}) {
    // inet_ntop expects network order while Format_Ipv4 takes the plain number, so only the
    // system's side is converted.
    const uint32_t network_order = htonl(value);
    char buffer[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &network_order, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(Format_Ipv4(value), buffer);
  }
}

}  // namespace
}  // namespace platform
