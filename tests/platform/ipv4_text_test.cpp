#include "platform/ipv4_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
