#pragma once
// The packed text tail of the setup image: the texts that do not fit the
// fixed records (comments, formula texts, zones, interface names, the PLC
// project, the device XML) as one bzip2 stream of block size 9, padded
// with a zero byte to whole words.
//
// Unpacking is bounded: a tail that would unpack to more than the limit is
// refused like a corrupted one, so an image from an unknown source cannot
// make the configurator take all memory.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Devices up to setup version 3 hold at most this many words in all.
inline constexpr size_t kSmallDeviceImageWords = 262144;
inline constexpr size_t kMaxTailTextBytes = size_t{256} << 20;
inline constexpr size_t kTailUnpackStep = size_t{64} << 10;

inline constexpr std::string_view kUnpackFailedText =
    "Comments and Formulas were corrupted, unpacking failed. Try loading backup configuration file into Setup "
    "software and ReWrite it to GW device";
inline constexpr std::string_view kUnpackFailedCaption = "UnPack Error";

inline constexpr std::string_view kImageTooLargeText =
    "Overall Setup size exceeds device's memory size. Try reducing Objects, Formulas or Devices and try again.";
inline constexpr std::string_view kImageTooLargeCaption = "Error.";
inline constexpr std::string_view kCommentsErasedCaption = "Some Comments Erased";
// "Due to the memory limitations, <k> Comments were erased to fit the setup
// into the QB2 device".
std::string CommentsErasedText(size_t erased);

// The text as one bzip2 stream (block size 9).
std::optional<std::vector<uint8_t>> PackTailBytes(std::string_view text, std::string* error = nullptr);
// The same in little-endian words, the odd last byte padded with zero.
// nullopt (with `error`) when libbz2 fails.
std::optional<std::vector<uint16_t>> PackTailText(std::string_view text, std::string* error = nullptr);
std::vector<uint16_t> TailBytesToWords(std::span<const uint8_t> bytes);

// The lines as the tail holds them, each ended by CR LF.
std::string JoinTailLines(std::span<const std::string> lines, size_t count);

struct TTailFit {
  std::vector<uint16_t> Words;  // the packed tail that fits
  size_t Erased = 0;            // lines dropped from the end to fit
  bool TooLarge = false;        // even the lines that may not go do not fit
  std::string Error;            // libbz2 failed
};
// Packs the lines and, for an image limited to `limit_words`, drops lines
// from the end until the tail fits beside the `image_words` the rest of
// the image takes: it fits when the words left are at least half its
// packed bytes (rounded down). The first `keep_lines` lines are never
// dropped. The number of lines dropped is found by bisection and then
// confirmed by packing one line more, so it is the smallest a search line
// by line would find wherever fewer lines pack smaller.
TTailFit FitTailLines(std::span<const std::string> lines, size_t keep_lines, size_t image_words,
                      size_t limit_words = kSmallDeviceImageWords);

struct TTailUnpack {
  std::optional<std::string> Text;
  // After a failure: the text of the blocks that passed their check, from
  // the first block up to the first that did not; the reader goes on
  // with it.
  std::string Partial;
  std::string Error;  // what failed, for the log; the user sees kUnpackFailedText
};
// The tail's bytes unpacked in 64 KiB steps. A stream that does not end
// within the bytes is tried once more without the last byte (the pad a
// writer may have left inside the stream's reach); more than `limit`
// bytes of text is a failure.
TTailUnpack UnpackTailWords(std::span<const uint16_t> words, size_t limit = kMaxTailTextBytes);
TTailUnpack UnpackTailBytes(std::span<const uint8_t> bytes, size_t limit = kMaxTailTextBytes);
// The text of a damaged stream's blocks, each unpacked alone between its
// mark and the next, from the first up to the first whose check fails; at
// most `limit` bytes.
std::string CheckedBlocksText(std::span<const uint8_t> bytes, size_t limit = kMaxTailTextBytes);

// The tail's lines as the reader takes them apart: used lines leave the
// head.
using TTailLines = std::deque<std::string>;

// The text cut at CR LF, LF or CR; a last line without an end counts, an
// empty text has no line.
TTailLines SplitTailLines(std::string_view text);
// The same lines from a text that is given up: the last line (in an
// image the device XML, nearly all of the text) takes over its bytes.
TTailLines TakeTailLines(std::string text);

// Whether `line` contains `mark` anywhere, in any letter case: how the
// marks of the tail's groups are found.
bool LineHasMark(std::string_view line, std::string_view mark);

// The section cutters of the marked groups. Each acts only when the first
// line (at `position` for CopySectionLines) contains the start mark; a
// section runs up to and including the first line from there that
// contains the end mark, or to the end of the list when none does.
//
// Moves the section from the head into `target`, marks kept.
bool MoveSectionLines(TTailLines& lines, std::vector<std::string>& target, std::string_view end_mark,
                      std::string_view start_mark);
// Copies the section into `target` and sets `position` past it.
bool CopySectionLines(const TTailLines& lines, size_t& position, std::string_view end_mark,
                      std::string_view start_mark, std::vector<std::string>& target);
// Moves the section into `text`, every line but the last followed by CR LF.
bool MoveSectionText(TTailLines& lines, std::string& text, std::string_view end_mark, std::string_view start_mark);
// The lines between the marks into `text` (emptied first), each followed
// by CR LF; both mark lines are dropped.
bool ExtractSectionText(TTailLines& lines, std::string& text, std::string_view end_mark,
                        std::string_view start_mark);

}  // namespace setup
