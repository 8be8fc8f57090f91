#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace {

using platform::TUnmappable;

struct CodePageCase {
  const char* name;
  uint16_t code_page;
  const char* utf8;
  TUnmappable unmappable;
  std::optional<std::string> bytes;
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, WritesUtf8InTheCodePage) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::Utf8_To_Code_Page(c.utf8, c.code_page, c.unmappable), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    CodePage, CodePageTest,
    ::testing::Values(
        CodePageCase{"western_umlaut", 1252, "Kuupäev", TUnmappable::Fail, std::string("Kuup\xE4" "ev")},
        CodePageCase{"baltic_letters", 1257, "šŽ õ ¤", TUnmappable::Fail, std::string("\xF0\xDE \xF5 \xA4")},
        CodePageCase{"western_lacks_baltic_letter", 1252, "ūa", TUnmappable::Fail, std::nullopt},
        CodePageCase{"question_mark_for_what_is_missing", 1252, "ūa€", TUnmappable::Question_Mark,
                     std::string("?a\x80")},
        CodePageCase{"broken_utf8_as_question_mark", 1257, "a\xC3", TUnmappable::Question_Mark, std::string("a?")},
        CodePageCase{"unknown_code_page", 9, "a", TUnmappable::Question_Mark, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePage, ReadsTheCodePageBackIntoUtf8) {
  EXPECT_EQ(platform::Code_Page_To_Utf8("\xF0\xE4", 1257), "šä");
  EXPECT_EQ(platform::Code_Page_To_Utf8("\xF0\xE4", 1252), "ðä");
}

}  // namespace
