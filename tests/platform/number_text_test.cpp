#include "platform/number_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Case {
  const char* name;
  const char* text;
  std::optional<int32_t> strict;        // the default rule (settings files)
  std::optional<int32_t> configurator;  // leading blanks and a bare "x" too
};

class IntText : public testing::TestWithParam<Case> {};

TEST_P(IntText, ReadsEachSpellingByItsRule) {
  EXPECT_EQ(Parse_Int32(GetParam().text), GetParam().strict);
  EXPECT_EQ(Parse_Int32(GetParam().text, Configurator_Int_Rule), GetParam().configurator);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntText,
    testing::Values(Case{"decimal", "42", 42, 42}, Case{"plus", "+42", 42, 42}, Case{"minus", "-42", -42, -42},
                    Case{"dollar_hex", "$1F", 31, 31}, Case{"zero_x_hex", "0x1f", 31, 31},
                    Case{"capital_zero_x", "0X1F", 31, 31}, Case{"bare_x_hex", "x1F", std::nullopt, 31},
                    Case{"signed_hex", "-$10", -16, -16}, Case{"hex_all_bits", "$FFFFFFFF", -1, -1},
                    Case{"hex_beyond_32_bits", "$100000000", std::nullopt, std::nullopt},
                    Case{"int_min", "-2147483648", INT32_MIN, INT32_MIN},
                    Case{"int_max", "2147483647", INT32_MAX, INT32_MAX},
                    Case{"beyond_int_max", "2147483648", std::nullopt, std::nullopt},
                    Case{"beyond_int_min", "-2147483649", std::nullopt, std::nullopt},
                    Case{"blank_before", " 5", std::nullopt, 5}, Case{"blanks_before_sign", "  -5", std::nullopt, -5},
                    Case{"blank_after", "5 ", std::nullopt, std::nullopt},
                    Case{"blank_after_sign", "- 5", std::nullopt, std::nullopt},
                    Case{"empty", "", std::nullopt, std::nullopt}, Case{"blanks_only", "  ", std::nullopt, std::nullopt},
                    Case{"sign_only", "-", std::nullopt, std::nullopt},
                    Case{"dollar_only", "$", std::nullopt, std::nullopt},
                    Case{"zero_x_only", "0x", std::nullopt, std::nullopt},
                    Case{"x_only", "x", std::nullopt, std::nullopt},
                    Case{"hex_letter_in_decimal", "1F", std::nullopt, std::nullopt},
                    Case{"fraction", "1.5", std::nullopt, std::nullopt},
                    Case{"leading_zeros", "007", 7, 7},
                    Case{"many_leading_zeros", "0000000000000000000001", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
