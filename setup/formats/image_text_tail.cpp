#include "setup/formats/image_text_tail.h"

#include <bzlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "setup/formats/binary_setup_image.h"

namespace setup {

std::string CommentsErasedText(size_t erased) {
  return "Due to the memory limitations, " + std::to_string(erased) +
         " Comments were erased to fit the setup into the QB2 device";
}

std::optional<std::vector<uint8_t>> PackTailBytes(std::string_view text, std::string* error) {
  if (text.size() > std::numeric_limits<unsigned>::max() / 2) {
    if (error) *error = "the tail text is too long to pack";
    return std::nullopt;
  }
  // bzip2's own bound for the worst case: 1% plus 600 bytes.
  unsigned size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
  std::vector<uint8_t> packed(size);
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size,
                                          const_cast<char*>(text.data()), static_cast<unsigned>(text.size()), 9, 0, 0);
  if (rc != BZ_OK) {
    if (error) *error = "packing the tail failed (libbz2 code " + std::to_string(rc) + ")";
    return std::nullopt;
  }
  packed.resize(size);
  return packed;
}

std::vector<uint16_t> TailBytesToWords(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> words((bytes.size() + 1) / 2, 0);
  for (size_t k = 0; k < bytes.size(); ++k)
    words[k / 2] |= static_cast<uint16_t>(k % 2 == 0 ? bytes[k] : bytes[k] << 8);
  return words;
}

std::optional<std::vector<uint16_t>> PackTailText(std::string_view text, std::string* error) {
  const auto bytes = PackTailBytes(text, error);
  if (!bytes) return std::nullopt;
  return TailBytesToWords(*bytes);
}

std::string JoinTailLines(std::span<const std::string> lines, size_t count) {
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) size += lines[i].size() + 2;
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < count; ++i) {
    text += lines[i];
    text += "\r\n";
  }
  return text;
}

TTailFit FitTailLines(std::span<const std::string> lines, size_t keep_lines, size_t image_words,
                      size_t limit_words) {
  TTailFit fit;
  const size_t room = image_words < limit_words ? limit_words - image_words : 0;
  std::vector<uint8_t> best;
  // Packs the lines without the last `erased`; true when that tail fits.
  auto fits = [&](size_t erased, bool& failed) {
    auto bytes = PackTailBytes(JoinTailLines(lines, lines.size() - erased), &fit.Error);
    if (!bytes) {
      failed = true;
      return false;
    }
    if (room < bytes->size() / 2) return false;
    best = std::move(*bytes);
    return true;
  };
  bool failed = false;
  if (lines.size() < keep_lines) {
    fit.TooLarge = true;
    return fit;
  }
  const size_t most = lines.size() - keep_lines;
  if (fits(0, failed)) {
    fit.Words = TailBytesToWords(best);
    return fit;
  }
  if (failed) return fit;
  if (!fits(most, failed)) {
    fit.TooLarge = !failed;
    return fit;
  }
  std::vector<uint8_t> fitting = best;
  size_t low = 0;  // does not fit
  size_t high = most;  // fits
  while (high - low > 1) {
    const size_t mid = low + (high - low) / 2;
    if (fits(mid, failed)) {
      high = mid;
      fitting = best;
    } else {
      if (failed) return fit;
      low = mid;
    }
  }
  // Packed sizes need not shrink with every line dropped: step back while
  // one line fewer dropped still fits.
  while (high > 1 && fits(high - 1, failed)) {
    --high;
    fitting = best;
  }
  if (failed) return fit;
  fit.Erased = high;
  fit.Words = TailBytesToWords(fitting);
  return fit;
}

namespace {

TTailUnpack UnpackOnce(std::span<const uint8_t> bytes, size_t limit) {
  TTailUnpack result;
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
    result.Error = "the unpacker could not start";
    return result;
  }
  std::string text;
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  stream.avail_in = static_cast<unsigned>(bytes.size());
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    if (text.size() >= limit) {
      result.Error = "the tail unpacks to more than " + std::to_string(limit) + " bytes";
      break;
    }
    const size_t step = std::min(kTailUnpackStep, limit - text.size());
    const size_t old = text.size();
    text.resize(old + step);
    stream.next_out = text.data() + old;
    stream.avail_out = static_cast<unsigned>(step);
    rc = BZ2_bzDecompress(&stream);
    text.resize(old + step - stream.avail_out);
    if (rc == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      result.Error = "the packed tail ends before its stream does";
      break;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  if (rc == BZ_STREAM_END) {
    result.Text = std::move(text);
    return result;
  }
  if (result.Error.empty()) result.Error = "the packed tail is corrupted (libbz2 code " + std::to_string(rc) + ")";
  result.Partial = std::move(text);
  return result;
}

}  // namespace

namespace {

// bzip2 puts these 48-bit marks, not aligned to bytes, before every block
// and before the stream's end.
constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr size_t kMagicBits = 48;

class TBitReader {
 public:
  explicit TBitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Size() const { return bytes_.size() * 8; }
  unsigned Bit(size_t at) const { return (bytes_[at / 8] >> (7 - at % 8)) & 1U; }
  uint64_t Bits(size_t at, size_t count) const {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 1) | Bit(at + i);
    return value;
  }

 private:
  std::span<const uint8_t> bytes_;
};

class TBitWriter {
 public:
  void Put(uint64_t value, size_t count) {
    for (size_t i = count; i-- > 0;) PutBit(static_cast<unsigned>((value >> i) & 1U));
  }
  void PutBit(unsigned bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (bit != 0) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80U >> (used_ % 8)));
    ++used_;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// The bit positions of the block marks, and where the blocks' bits end
// (the stream's end mark, or the end of the bytes).
std::vector<size_t> BlockStarts(const TBitReader& bits, size_t& end) {
  std::vector<size_t> starts;
  end = bits.Size();
  if (bits.Size() < 32 + kMagicBits) return starts;
  uint64_t window = bits.Bits(32, kMagicBits);
  for (size_t at = 32;; ++at) {
    if (window == kBlockMagic) starts.push_back(at);
    if (window == kEndMagic) {
      end = at;
      break;
    }
    if (at + kMagicBits >= bits.Size()) break;
    window = ((window << 1) | bits.Bit(at + kMagicBits)) & ((uint64_t{1} << kMagicBits) - 1);
  }
  return starts;
}

}  // namespace

std::string CheckedBlocksText(std::span<const uint8_t> bytes, size_t limit) {
  if (bytes.size() < 4 || bytes[0] != 'B' || bytes[1] != 'Z' || bytes[2] != 'h' || bytes[3] < '1' || bytes[3] > '9')
    return {};
  const TBitReader bits(bytes);
  size_t end = 0;
  const std::vector<size_t> starts = BlockStarts(bits, end);
  std::string text;
  for (size_t b = 0; b < starts.size(); ++b) {
    const size_t from = starts[b];
    const size_t to = b + 1 < starts.size() ? starts[b + 1] : end;
    if (to < from + kMagicBits + 32) break;
    // The block alone as a stream of one block, whose end mark carries the
    // block's own check.
    TBitWriter one;
    for (size_t i = 0; i < 4; ++i) one.Put(bytes[i], 8);
    for (size_t i = from; i < to; ++i) one.PutBit(bits.Bit(i));
    one.Put(kEndMagic, kMagicBits);
    one.Put(bits.Bits(from + kMagicBits, 32), 32);
    TTailUnpack block = UnpackOnce(one.Bytes(), limit - text.size());
    if (!block.Text) break;
    text += *block.Text;
  }
  return text;
}

TTailUnpack UnpackTailBytes(std::span<const uint8_t> bytes, size_t limit) {
  if (bytes.size() > std::numeric_limits<unsigned>::max()) {
    TTailUnpack refused;
    refused.Error = "the packed tail is too long";
    return refused;
  }
  TTailUnpack first = UnpackOnce(bytes, limit);
  if (first.Text || bytes.empty()) return first;
  TTailUnpack second = UnpackOnce(bytes.first(bytes.size() - 1), limit);
  if (second.Text) return second;
  // What a block gives is checked only after it was given: the output of
  // a damaged block (a comment of scrambled letters, a formula that still
  // compiles) must never be taken. Only the blocks that pass their own
  // check, from the first on, go to the reader.
  first.Partial = CheckedBlocksText(bytes, limit);
  return first;
}

TTailUnpack UnpackTailWords(std::span<const uint16_t> words, size_t limit) {
  return UnpackTailBytes(ImageBytesFromWords(words), limit);
}

namespace {

// Calls `line(start, end)` for every line of the text (CR LF, LF or CR
// ends one; a last line without an end counts).
template <class Line>
void ForEachTailLine(std::string_view text, const Line& line) {
  const auto find = [&](char c, size_t from) {
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  };
  // The next CR and LF, each looked for again only once passed: the XML
  // block may be one line of megabytes.
  size_t cr = 0, lf = 0;
  bool first = true;
  for (size_t start = 0; start < text.size();) {
    if (first || cr < start) cr = find('\r', start);
    if (first || lf < start) lf = find('\n', start);
    first = false;
    size_t end = std::min(cr, lf);
    line(start, end);
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

}  // namespace

TTailLines SplitTailLines(std::string_view text) {
  TTailLines lines;
  ForEachTailLine(text, [&](size_t start, size_t end) { lines.emplace_back(text.substr(start, end - start)); });
  return lines;
}

TTailLines TakeTailLines(std::string text) {
  TTailLines lines;
  size_t last_start = 0, last_end = 0;
  bool any = false;
  ForEachTailLine(text, [&](size_t start, size_t end) {
    if (any) lines.emplace_back(std::string_view(text).substr(last_start, last_end - last_start));
    last_start = start;
    last_end = end;
    any = true;
  });
  if (!any) return lines;
  // The last line keeps the text's own bytes: it is the device XML, the
  // bulk of the tail, and is not copied.
  text.resize(last_end);
  text.erase(0, last_start);
  lines.push_back(std::move(text));
  return lines;
}

namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

namespace {

// Sixteen bytes at a time (the compiler's vector extension: SSE2 on
// x86-64, plain words elsewhere).
using TBlock = uint8_t __attribute__((vector_size(16)));

// One byte of a mark as a block test: a letter matches in either case
// (x | 0x20 is its lower case), anything else only itself.
struct TByteTest {
  TBlock Fold;
  TBlock Target;
};
TByteTest ByteTest(char c) {
  const char lower = LowerAscii(c);
  const bool letter = lower != UpperAscii(c);
  TByteTest test{};
  for (size_t k = 0; k < sizeof(TBlock); ++k) {
    test.Fold[k] = letter ? 0x20 : 0;
    test.Target[k] = static_cast<uint8_t>(lower);
  }
  return test;
}
// 0xFF in every byte of the 16 at `at` that passes the test.
TBlock Passing(const char* at, const TByteTest& test) {
  TBlock block;
  std::memcpy(&block, at, sizeof block);
  return reinterpret_cast<TBlock>((block | test.Fold) == test.Target);
}

}  // namespace

bool LineHasMark(std::string_view line, std::string_view mark) {
  const size_t m = mark.size();
  if (m == 0) return true;
  if (m > line.size()) return false;
  const auto matches_at = [&](size_t i) {
    for (size_t k = 0; k < m; ++k)
      if (LowerAscii(line[i + k]) != LowerAscii(mark[k])) return false;
    return true;
  };
  const size_t last = line.size() - m;  // the last place the mark may begin
  size_t i = 0;
  // Every mark of the tail begins with "#" or "<": where the line has no
  // such byte at all (the device XML has no "#"), memchr says so fastest.
  if (LowerAscii(mark[0]) == UpperAscii(mark[0])) {
    const void* hit = std::memchr(line.data(), mark[0], last + 1);
    if (hit == nullptr) return false;
    i = static_cast<size_t>(static_cast<const char*>(hit) - line.data());
  }
  // The device XML may come as one line of megabytes, which every mark of
  // the group pass is looked for in, and it is full of "<": sixteen places
  // at a time, only those whose first, second and last bytes all fit are
  // compared.
  if (m >= 3) {
    const TByteTest first = ByteTest(mark[0]), second = ByteTest(mark[1]), final = ByteTest(mark[m - 1]);
    for (; i + 15 <= last; i += 16) {
      const char* at = line.data() + i;
      const TBlock fit = Passing(at, first) & Passing(at + 1, second) & Passing(at + m - 1, final);
      uint64_t halves[2];
      std::memcpy(halves, &fit, sizeof halves);
      for (size_t h = 0; h < 2; ++h)
        for (uint64_t bits = halves[h]; bits != 0; bits &= bits - 1)
          if (matches_at(i + 8 * h + static_cast<size_t>(std::countr_zero(bits)) / 8)) return true;
    }
  }
  for (; i <= last; ++i)
    if (matches_at(i)) return true;
  return false;
}

namespace {

// The number of lines of the section that begins at `from`: up to and
// including the first line with the end mark, else the rest.
size_t SectionLength(const TTailLines& lines, size_t from, std::string_view end_mark) {
  for (size_t i = from; i < lines.size(); ++i)
    if (LineHasMark(lines[i], end_mark)) return i - from + 1;
  return lines.size() - from;
}

bool StartsSection(const TTailLines& lines, size_t at, std::string_view start_mark) {
  return at < lines.size() && LineHasMark(lines[at], start_mark);
}

}  // namespace

bool MoveSectionLines(TTailLines& lines, std::vector<std::string>& target, std::string_view end_mark,
                      std::string_view start_mark) {
  if (!StartsSection(lines, 0, start_mark)) return false;
  for (size_t n = SectionLength(lines, 0, end_mark); n > 0; --n) {
    target.push_back(std::move(lines.front()));
    lines.pop_front();
  }
  return true;
}

bool CopySectionLines(const TTailLines& lines, size_t& position, std::string_view end_mark,
                      std::string_view start_mark, std::vector<std::string>& target) {
  if (!StartsSection(lines, position, start_mark)) return false;
  const size_t n = SectionLength(lines, position, end_mark);
  target.insert(target.end(), lines.begin() + static_cast<std::ptrdiff_t>(position),
                lines.begin() + static_cast<std::ptrdiff_t>(position + n));
  position += n;
  return true;
}

bool MoveSectionText(TTailLines& lines, std::string& text, std::string_view end_mark, std::string_view start_mark) {
  if (!StartsSection(lines, 0, start_mark)) return false;
  for (size_t n = SectionLength(lines, 0, end_mark); n > 0; --n) {
    text += lines.front();
    if (n > 1) text += "\r\n";
    lines.pop_front();
  }
  return true;
}

bool ExtractSectionText(TTailLines& lines, std::string& text, std::string_view end_mark,
                        std::string_view start_mark) {
  if (!StartsSection(lines, 0, start_mark)) return false;
  text.clear();
  lines.pop_front();
  while (!lines.empty()) {
    const bool end = LineHasMark(lines.front(), end_mark);
    if (!end) text += lines.front() + "\r\n";
    lines.pop_front();
    if (end) break;
  }
  return true;
}

}  // namespace setup
