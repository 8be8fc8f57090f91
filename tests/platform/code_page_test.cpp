/*
 * Checks text conversion between UTF-8 and the code pages 1252 and 1257, and the recognition and
 * encoding of UTF-8 itself. Writing takes a policy for characters the code page lacks; reading
 * takes one for undefined bytes and one for a leading byte order mark. A conversion that fails
 * gives nullopt for the whole text, not the part done so far. Some literals are split after a hex
 * escape, because the escape would otherwise swallow following letters such as the "e" of "ev".
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace {

using platform::TUnmappable;

struct CodePageCase {
  const char* name;
  uint16_t code_page;
  const char* utf8;
  TUnmappable unmappable;
  // nullopt where the whole conversion is expected to fail.
  std::optional<std::string> bytes;
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, WritesUtf8InTheCodePage) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::Utf8_To_Code_Page(c.utf8, c.code_page, c.unmappable), c.bytes);
}

// Question_Mark covers missing characters and broken UTF-8, but not an unknown code page, which
// fails under either policy's name: page 9 gives nullopt even for a plain "a".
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

// Byte F0 is a different letter in each page, while E4 is the same in both.
TEST(CodePage, ReadsTheCodePageBackIntoUtf8) {
  EXPECT_EQ(platform::Code_Page_To_Utf8("\xF0\xE4", 1257), "šä");
  EXPECT_EQ(platform::Code_Page_To_Utf8("\xF0\xE4", 1252), "ðä");
}

struct ReadCase {
  const char* name;
  std::string bytes;
  platform::TUndefinedByte undefined;
  // Whether leading EF BB BF may switch the rest to UTF-8 or is read as three ordinary characters.
  platform::TByteOrderMark mark;
  std::optional<std::string> utf8;
};

class CodePageRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CodePageRead, FollowsTheReadPolicy) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::Code_Page_To_Utf8(c.bytes, 1252, c.undefined, c.mark), c.utf8);
}

using platform::TByteOrderMark;
using platform::TUndefinedByte;
// 1252 leaves 81, 8D, 8F, 90 and 9D undefined; As_Control reads them as the code points of the
// same number, so 81 becomes C2 81. After a mark, text that is not valid UTF-8 falls back to the
// code page, with the mark itself dropped. Valid UTF-8 without a mark is still read as 1252.
INSTANTIATE_TEST_SUITE_P(
    CodePage, CodePageRead,
    ::testing::Values(
        ReadCase{"plus_minus", "\xB1" "5", TUndefinedByte::Fail, TByteOrderMark::Code_Page, "±5"},
        ReadCase{"undefined_byte_fails", "a\x81", TUndefinedByte::Fail, TByteOrderMark::Code_Page, std::nullopt},
        ReadCase{"undefined_bytes_read_as_controls", "a\x81\x8D\x8F\x90\x9D\x80", TUndefinedByte::As_Control,
                 TByteOrderMark::Code_Page, "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D€"},
        ReadCase{"mark_ignored_reads_as_1252", "\xEF\xBB\xBF" "a", TUndefinedByte::As_Control,
                 TByteOrderMark::Code_Page, "ï»¿a"},
        ReadCase{"marked_text_is_utf8", "\xEF\xBB\xBF" "±ä€", TUndefinedByte::As_Control, TByteOrderMark::Utf8_Text,
                 "±ä€"},
        ReadCase{"stray_byte_after_mark_in_code_page", "\xEF\xBB\xBF" "a\xB1\xE4" "b", TUndefinedByte::As_Control,
                 TByteOrderMark::Utf8_Text, "a±äb"},
        ReadCase{"overlong_after_mark_in_code_page", "\xEF\xBB\xBF\xC0\xAF", TUndefinedByte::As_Control,
                 TByteOrderMark::Utf8_Text, "À¯"},
        ReadCase{"unmarked_utf8_reads_as_1252", "\xC2\xB1", TUndefinedByte::As_Control, TByteOrderMark::Utf8_Text,
                 "Â±"}),
    [](const auto& info) { return std::string(info.param.name); });

// As_Control keeps each undefined byte distinct, which is what makes the way back exact for all
// 256 values.
TEST(CodePage, EveryByteReadsAndWritesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const auto utf8 = platform::Code_Page_To_Utf8(all, 1252, TUndefinedByte::As_Control);
  ASSERT_TRUE(utf8);
  size_t substituted = 0;
  EXPECT_EQ(platform::Utf8_To_Code_Page(*utf8, 1252, TUnmappable::Question_Mark, &substituted),
            std::optional<std::string>(all));
  // The input holds a real question mark, 3F, which must not count as a substitute.
  EXPECT_EQ(substituted, 0u);
}

// The result has three question marks but only two are counted: for ū and for the cut-off C3. The
// one already in the text is not.
TEST(CodePage, CountsTheQuestionMarksItPutsIn) {
  size_t substituted = 0;
  EXPECT_EQ(platform::Utf8_To_Code_Page("ūa?ž€\xC3", 1252, TUnmappable::Question_Mark, &substituted), "?a?\x9E\x80?");
  EXPECT_EQ(substituted, 2u);
}

// Ascii means no byte above 7F, which includes empty text; one invalid sequence makes the whole
// text Not_Utf8.
TEST(CodePage, TellsUtf8FromTheCodePagesByItsBytes) {
  using platform::TUtf8Form;
  struct Case {
    const char* bytes;
    TUtf8Form form;
  };
  const Case cases[] = {
      {"L\xFCliti asend \x80", TUtf8Form::Not_Utf8},  // Windows-1252
      {"Lüliti asend €", TUtf8Form::Multi_Byte},
      {"Lüliti \xC3", TUtf8Form::Not_Utf8},          // cut off
      {"\xC0\xAF", TUtf8Form::Not_Utf8},             // overlong
      {"\xED\xA0\x80", TUtf8Form::Not_Utf8},         // a surrogate
      {"12345678 plain ASCII text;", TUtf8Form::Ascii},
      {"", TUtf8Form::Ascii},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8_Form(c.bytes), c.form) << c.bytes;
}

TEST(CodePage, EncodesACodePointOfEachLengthAsUtf8) {
  struct Case {
    uint32_t code;
    std::string bytes;
  };
  const Case cases[] = {{0x41, "A"},
                        {0xE4, "\xC3\xA4"},
                        {0x20AC, "\xE2\x82\xAC"},
                        {0x1F600, "\xF0\x9F\x98\x80"},
                        {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const Case& c : cases) {
    // Four bytes is the longest UTF-8 sequence; the returned length, not a closing zero, marks the
    // end.
    char bytes[4];
    EXPECT_EQ(std::string(bytes, platform::Encode_Utf8(c.code, bytes)), c.bytes) << c.code;
  }
}

}  // namespace
