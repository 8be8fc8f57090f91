// The packed tail against the bzip2 command, and the unpacker's refusals.

#include "setup/formats/image_text_tail.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "setup/formats/binary_setup_image.h"
#include "scrambled_block.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using testing_support::Shell;

// Turns image words into a string, so that they compare directly with the contents of a file.
std::string BytesOf(const std::vector<uint16_t>& words) {
  const auto bytes = ImageBytesFromWords(words);
  return std::string(bytes.begin(), bytes.end());
}

const std::string kTailText =
    "Line A comment\r\n\r\n->\r\nFormula text @1+@2\r\n#QBK IO CSV start\r\n#QBK IO CSV end\r\n"
    "Office##CET-1CEST#M3.5.0#M10.5.0/3\r\n";

// Holds the packer to the exact bytes of bzip2 at level 9, not just to a stream that unpacks to
// the same text. Another level or block size would fail here even though the round trip still
// worked.
TEST(TailPacking, IsWhatTheBzip2CommandWritesPaddedToWords) {
  testing_support::TempDir dir;
  dir.Write("tail.txt", kTailText);
  ASSERT_EQ(Shell("bzip2 -9 -c " + (dir / "tail.txt").string() + " > " + (dir / "tail.bz2").string()), "");
  std::string expected = dir.Read("tail.bz2");
  const auto words = PackTailText(kTailText);
  ASSERT_TRUE(words);
  // The image is made of 16-bit words, so a stream of odd length gets one zero byte, and the
  // command's output has to get the same one before the two are compared.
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

// The command's output goes in without a pad. Three text lengths are tried, and the unpacker has
// to take the byte count as it comes, odd or even.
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

// make is a plain function pointer, so the lambdas in the table must not capture anything; they
// build their bytes when the test runs.
struct BadTail {
  const char* name;
  std::vector<uint8_t> (*make)();
  size_t limit;
};

// The bytes come from whole words, so the pad byte, if there is one, is included. The text must be
// one that PackTailText can pack, as its result is used unchecked.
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

// Byte 20 lies behind the 4-byte stream header, the 6-byte block mark and the 4-byte check, so the
// stream still begins properly and the damage is met inside the block. The last case packs 3 MiB
// of zeros into a small stream and allows 1 MiB of text: it is the size of the output that has to
// stop it, since the stream itself is whole.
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

// The limit is inclusive: text of exactly 200000 bytes passes a limit of 200000.
TEST(TailUnpacking, TextUpToTheLimitIsKept) {
  const std::string text(200000, 'z');
  const TTailUnpack back = UnpackTailBytes(Packed(text), text.size());
  ASSERT_TRUE(back.Text) << back.Error;
  EXPECT_EQ(back.Text->size(), text.size());
}

// Comment lines that pack poorly, so every dropped line counts.
std::vector<std::string> TailLines(size_t keep, size_t comments, uint32_t seed) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < keep; ++i) lines.push_back("@" + std::to_string(i) + "+@" + std::to_string(i + 1));
  uint32_t x = seed;
  for (size_t i = 0; i < comments; ++i) {
    std::string line;
    for (int c = 0; c < 40; ++c) {
      // The unsigned arithmetic wraps at 32 bits, so a seed gives the same lines on every run. The
      // characters run from '!' to 'z', which keeps line breaks and blanks out of a line.
      x = x * 1103515245u + 12345u;
      line.push_back(static_cast<char>('!' + (x >> 16) % 90));
    }
    lines.push_back(line);
  }
  return lines;
}

// What the device's memory rule gives line by line.
std::optional<size_t> LinearFit(const std::vector<std::string>& lines, size_t keep, size_t image_words,
                                size_t limit) {
  // k is the number of lines dropped from the end. Counting up from 0 makes the first fit the one
  // with the fewest dropped lines.
  for (size_t k = 0; lines.size() - k >= keep; ++k) {
    const auto bytes = PackTailBytes(JoinTailLines(lines, lines.size() - k));
    if (limit - image_words >= bytes->size() / 2) return k;
    // Leaves before k passes the last droppable line. With keep at 0 the unsigned difference would
    // otherwise wrap round at the next step and the loop would run on.
    if (lines.size() - k == keep) break;
  }
  return std::nullopt;
}

// keep is the number of leading lines that may not be dropped, and comments the number of lines
// after them that may go, last one first.
struct FitCase {
  const char* name;
  size_t keep;
  size_t comments;
  uint32_t seed;
  size_t room_words;  // what the image leaves for the tail
};

class TailFitting : public ::testing::TestWithParam<FitCase> {};

// The image is taken to fill all but room_words of the limit. FitTailLines must agree with
// LinearFit both on whether there is a fit at all and on the exact number of dropped lines; its
// words must be those of packing the remaining lines afresh.
TEST_P(TailFitting, DropsAsFewLinesAsTheLineByLineSearch) {
  const FitCase& c = GetParam();
  const auto lines = TailLines(c.keep, c.comments, c.seed);
  const size_t limit = 100000;
  const TTailFit fit = FitTailLines(lines, c.keep, limit - c.room_words, limit);
  const auto linear = LinearFit(lines, c.keep, limit - c.room_words, limit);
  ASSERT_TRUE(fit.Error.empty()) << fit.Error;
  ASSERT_EQ(fit.TooLarge, !linear);
  if (!linear) return;
  EXPECT_EQ(fit.Erased, *linear);
  const auto expected = PackTailText(JoinTailLines(lines, lines.size() - fit.Erased));
  EXPECT_EQ(fit.Words, *expected);
}

// Room is in words, lines are in bytes. fits_whole has about 50 * 40 = 2000 bytes of comments and
// 10000 bytes of room; drops_most has about 12000 bytes for 1200. With no room at all, not even
// the one kept line fits, so that case must come out as too large.
INSTANTIATE_TEST_SUITE_P(Fixtures, TailFitting,
                         ::testing::Values(FitCase{"fits_whole", 3, 50, 1, 5000},
                                           FitCase{"drops_a_few", 3, 200, 2, 3200},
                                           FitCase{"drops_most", 10, 300, 3, 600},
                                           FitCase{"drops_all_it_may", 2, 100, 4, 90},
                                           FitCase{"kept_lines_alone_too_large", 200, 10, 5, 200},
                                           FitCase{"image_already_full", 1, 10, 6, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TailFitting, TailTwoWordsTooLargeLosesItsLastCommentsAndSaysHowMany) {
  const auto lines = TailLines(4, 120, 9);
  const auto whole = *PackTailBytes(JoinTailLines(lines, lines.size()));
  // Leaves the tail two words less than it needs whole. The call below passes no limit, so this
  // sum relies on the default being kSmallDeviceImageWords.
  const size_t image_words = kSmallDeviceImageWords - (whole.size() / 2 - 2);
  const TTailFit fit = FitTailLines(lines, 4, image_words);
  ASSERT_FALSE(fit.TooLarge);
  EXPECT_GE(fit.Erased, 1u);
  EXPECT_LE(fit.Words.size(), whole.size() / 2);
  const TTailUnpack back = UnpackTailWords(fit.Words);
  ASSERT_TRUE(back.Text) << back.Error;
  EXPECT_EQ(*back.Text, JoinTailLines(lines, lines.size() - fit.Erased));
  EXPECT_EQ(CommentsErasedText(fit.Erased), "Due to the memory limitations, " + std::to_string(fit.Erased) +
                                                " Comments were erased to fit the setup into the QB2 device");
}

TEST(TailUnpacking, FailureKeepsWhatCameOutBeforeIt) {
  // Two bzip2 blocks: the first comes out whole before the cut second.
  const auto lines = TailLines(0, 30000, 7);
  const std::string text = JoinTailLines(lines, lines.size());
  auto bytes = Packed(text);
  // The end of a bzip2 stream takes 10 bytes, a 6-byte mark and a 4-byte check, so cutting 40
  // reaches into the data of the second block and leaves the first complete.
  bytes.resize(bytes.size() - 40);
  const TTailUnpack result = UnpackTailBytes(bytes);
  EXPECT_FALSE(result.Text);
  EXPECT_FALSE(result.Partial.empty());
  EXPECT_EQ(text.compare(0, result.Partial.size(), result.Partial), 0);
}

// A block that fails its check gives nothing of itself, whatever came
// out of it: the reader goes on with the whole blocks before it only.
struct ScrambledCase {
  const char* name;
  size_t block;
};

class ScrambledTail : public ::testing::TestWithParam<ScrambledCase> {};

// 30000 lines of 40 characters are over 1.2 million bytes, more than the 900000 a level 9 block
// can hold, hence two blocks. The count is asserted first because the expectations below depend on
// it. Partial must be an exact beginning of the text, which the scrambled block's permuted bytes
// would not be.
TEST_P(ScrambledTail, KeepsOnlyTheBlocksThatPassTheirCheck) {
  const auto lines = TailLines(0, 30000, 11);
  const std::string text = JoinTailLines(lines, lines.size());
  std::vector<uint8_t> bytes = *PackTailBytes(text);
  ASSERT_EQ(test_support::Bzip2BlockStarts(bytes).size(), 2u) << "the text should fill two blocks";
  ASSERT_TRUE(test_support::ScrambleBzip2Block(bytes, GetParam().block));
  const TTailUnpack result = UnpackTailBytes(bytes);
  EXPECT_FALSE(result.Text);
  EXPECT_FALSE(result.Error.empty());
  EXPECT_LT(result.Partial.size(), text.size());
  EXPECT_EQ(text.compare(0, result.Partial.size(), result.Partial), 0) << "text of the scrambled block was kept";
  // Scrambled first: nothing; scrambled second: all the first block held.
  if (GetParam().block == 0) {
    // The second block is intact here but must not be given either, as its text would then appear
    // to be the beginning.
    EXPECT_TRUE(result.Partial.empty());
  }
  if (GetParam().block == 1) {
    // A full block holds a little under 900000 bytes of text, so 800000 shows that the whole first
    // block came through without fixing its exact size.
    EXPECT_GT(result.Partial.size(), 800000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ScrambledTail,
                         ::testing::Values(ScrambledCase{"first", 0}, ScrambledCase{"second", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// CR LF counts as one break, but LF CR is two: "a\n\rb" has an empty line in the middle. In
// "a\r\r\nb" the first CR ends "a" and the CR LF after it ends an empty line. A break at the very
// end adds no further line, and empty text has no lines at all.
TEST(TailLines, EndAtCrLfLfOrCrAndTakingTheTextSplitsItAlike) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_line(100000, 'x');
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n\r\n->\r\n", {"", "", "->"}},
      {"a\n\rb", {"a", "", "b"}},
      {"head\r\n" + long_line, {"head", long_line}},
      {"head\r\n" + long_line + "\r\n", {"head", long_line}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected(c.lines.begin(), c.lines.end());
    const TTailLines split = SplitTailLines(c.text);
    // Only the first 20 characters are printed on failure, which keeps the 100000-character line
    // out of the message.
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), expected) << c.text.substr(0, 20);
    const TTailLines taken = TakeTailLines(c.text);
    EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.end()), expected) << c.text.substr(0, 20);
  }
}

// The mark search looks at many places at once; placed at every offset of
// lines of every length around its block size, in mixed letter case and
// beside near misses (first, second and last bytes right, one inside
// wrong), it must answer what a plain search answers.
TEST(TailLines, MarkSearchAgreesWithAPlainSearchAtEveryPlace) {
  const auto plain = [](std::string_view line, std::string_view mark) {
    // Folds A to Z only and leaves other bytes alone, so the reference answer does not depend on
    // the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i + mark.size() <= line.size(); ++i) {
      size_t k = 0;
      while (k < mark.size() && lower(line[i + k]) == lower(mark[k])) ++k;
      if (k == mark.size()) return true;
    }
    return mark.empty();
  };
  for (const std::string mark : {"</setup>", "#Zup NVP start", "<project", "gwport", "ab"}) {
    std::string near = mark;
    // Turns "gwport" into "gw?ort". The mark "ab" is too short for an inner byte, so for it the
    // near miss is simply the mark again.
    if (near.size() >= 4) near[2] = '?';
    std::string mixed = mark;
    // Raises every second character from the first on: "</setup>" becomes "</SeTuP>".
    for (size_t k = 0; k < mixed.size(); k += 2) mixed[k] = static_cast<char>(std::toupper(mixed[k]));
    for (size_t length = 0; length < 48; ++length)
      for (size_t at = 0; at <= length; ++at)
        for (const std::string& inner : {mark, near, mixed}) {
          // The filler is '<' with an 'e' at every third place. Two of the marks begin with '<',
          // so the search meets many false starts before and after the inserted text. The
          // insertion makes the line longer than length, and at equal to length puts the mark at
          // the very end, where a search by blocks has the fewest bytes left.
          std::string line(length, '<');
          for (size_t k = 0; k < length; k += 3) line[k] = 'e';
          line.replace(at, 0, inner);
          EXPECT_EQ(LineHasMark(line, mark), plain(line, mark)) << line << " / " << mark;
        }
  }
}

}  // namespace
}  // namespace setup
