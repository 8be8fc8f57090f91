#include "setup/formats/image_text_tail.h"

#include <bzlib.h>

#include <array>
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

TTailUnpack UnpackTailBytes(std::span<const uint8_t> bytes, size_t limit) {
  if (bytes.size() > std::numeric_limits<unsigned>::max()) {
    TTailUnpack refused;
    refused.Error = "the packed tail is too long";
    return refused;
  }
  TTailUnpack first = UnpackOnce(bytes, limit);
  if (first.Text || bytes.empty()) return first;
  // The retry writes its output from the start again; when it fails too,
  // the reader goes on with what it gave.
  TTailUnpack second = UnpackOnce(bytes.first(bytes.size() - 1), limit);
  if (!second.Text) second.Error = first.Error;
  return second;
}

TTailUnpack UnpackTailWords(std::span<const uint16_t> words, size_t limit) {
  return UnpackTailBytes(ImageBytesFromWords(words), limit);
}

TTailLines SplitTailLines(std::string_view text) {
  TTailLines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.emplace_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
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
  // Every mark of the tail begins with "#" or "<": memchr finds the few
  // places worth comparing.
  if (LowerAscii(mark[0]) == UpperAscii(mark[0])) {
    const size_t last = line.size() - m;
    for (size_t i = 0; i <= last;) {
      const void* hit = std::memchr(line.data() + i, mark[0], last - i + 1);
      if (hit == nullptr) return false;
      i = static_cast<size_t>(static_cast<const char*>(hit) - line.data());
      if (matches_at(i)) return true;
      ++i;
    }
    return false;
  }
  // Horspool's skip table over both letter cases: the device XML may come
  // as one line of megabytes, which every mark of the group pass is
  // looked for in.
  std::array<size_t, 256> skip;
  skip.fill(m);
  for (size_t k = 0; k + 1 < m; ++k) {
    skip[static_cast<uint8_t>(LowerAscii(mark[k]))] = m - 1 - k;
    skip[static_cast<uint8_t>(UpperAscii(mark[k]))] = m - 1 - k;
  }
  for (size_t i = 0; i + m <= line.size(); i += skip[static_cast<uint8_t>(line[i + m - 1])]) {
    if (matches_at(i)) return true;
  }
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
