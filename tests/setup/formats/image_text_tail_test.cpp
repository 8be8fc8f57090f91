// The packed tail against the bzip2 command, and the unpacker's refusals.

#include "setup/formats/image_text_tail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "setup/formats/binary_setup_image.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

std::string BytesOf(const std::vector<uint16_t>& words) {
  const auto bytes = ImageBytesFromWords(words);
  return std::string(bytes.begin(), bytes.end());
}

std::string Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc == 0 ? "" : "'" + command + "' gave " + std::to_string(rc);
}

const std::string kTailText =
    "Line A comment\r\n\r\n->\r\nFormula text @1+@2\r\n#QBK IO CSV start\r\n#QBK IO CSV end\r\n"
    "Office##CET-1CEST#M3.5.0#M10.5.0/3\r\n";

TEST(TailPacking, IsWhatTheBzip2CommandWritesPaddedToWords) {
  testing_support::TempDir dir;
  dir.Write("tail.txt", kTailText);
  ASSERT_EQ(Shell("bzip2 -9 -c " + (dir / "tail.txt").string() + " > " + (dir / "tail.bz2").string()), "");
  std::string expected = dir.Read("tail.bz2");
  const auto words = PackTailText(kTailText);
  ASSERT_TRUE(words);
  const bool odd = expected.size() % 2 != 0;
  if (odd) expected.push_back('\0');
  EXPECT_EQ(BytesOf(*words), expected);

  // What the device's own unpacker sees: the stream, and the pad after it.
  dir.Write("written.bz2", BytesOf(*words));
  EXPECT_EQ(Shell("bunzip2 -t " + (dir / "written.bz2").string() + " 2>/dev/null"), "");
  const TTailUnpack back = UnpackTailWords(*words);
  ASSERT_TRUE(back.Text) << back.Error;
  EXPECT_EQ(*back.Text, kTailText);
}

TEST(TailUnpacking, ReadsAStreamTheCommandWroteWhateverItsLength) {
  testing_support::TempDir dir;
  for (size_t extra = 0; extra < 3; ++extra) {
    const std::string text = kTailText + std::string(extra, 'x');
    dir.Write("t.txt", text);
    ASSERT_EQ(Shell("bzip2 -9 -c " + (dir / "t.txt").string() + " > " + (dir / "t.bz2").string()), "");
    const std::string packed = dir.Read("t.bz2");
    const std::vector<uint8_t> bytes(packed.begin(), packed.end());
    const TTailUnpack back = UnpackTailBytes(bytes);
    ASSERT_TRUE(back.Text) << back.Error;
    EXPECT_EQ(*back.Text, text);
  }
}

struct BadTail {
  const char* name;
  std::vector<uint8_t> (*make)();
  size_t limit;
};

std::vector<uint8_t> Packed(const std::string& text) {
  const auto bytes = ImageBytesFromWords(*PackTailText(text));
  return bytes;
}

class TailRefused : public ::testing::TestWithParam<BadTail> {};

TEST_P(TailRefused, GivesNoTextAndSaysWhy) {
  const TTailUnpack result = UnpackTailBytes(GetParam().make(), GetParam().limit);
  EXPECT_FALSE(result.Text);
  EXPECT_FALSE(result.Error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TailRefused,
    ::testing::Values(BadTail{"empty", [] { return std::vector<uint8_t>{}; }, kMaxTailTextBytes},
                      BadTail{"not_bzip2", [] { return std::vector<uint8_t>(40, 0x41); }, kMaxTailTextBytes},
                      BadTail{"cut_short",
                              [] {
                                auto b = Packed(kTailText);
                                b.resize(b.size() / 2);
                                return b;
                              },
                              kMaxTailTextBytes},
                      BadTail{"corrupted_block",
                              [] {
                                auto b = Packed(kTailText);
                                b[20] ^= 0x55;
                                return b;
                              },
                              kMaxTailTextBytes},
                      BadTail{"bomb_above_the_limit",
                              [] { return Packed(std::string(3 << 20, '\0')); }, size_t{1} << 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TailUnpacking, TextUpToTheLimitIsKept) {
  const std::string text(200000, 'z');
  const TTailUnpack back = UnpackTailBytes(Packed(text), text.size());
  ASSERT_TRUE(back.Text) << back.Error;
  EXPECT_EQ(back.Text->size(), text.size());
}

}  // namespace
}  // namespace setup
