#include "setup/formats/image_text_tail.h"

#include <bzlib.h>

#include <limits>

#include "setup/formats/binary_setup_image.h"

namespace setup {

std::optional<std::vector<uint16_t>> PackTailText(std::string_view text, std::string* error) {
  if (text.size() > std::numeric_limits<unsigned>::max() / 2) {
    if (error) *error = "the tail text is too long to pack";
    return std::nullopt;
  }
  // bzip2's own bound for the worst case: 1% plus 600 bytes.
  unsigned size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
  std::vector<char> packed(size);
  const int rc = BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(text.data()),
                                          static_cast<unsigned>(text.size()), 9, 0, 0);
  if (rc != BZ_OK) {
    if (error) *error = "packing the tail failed (libbz2 code " + std::to_string(rc) + ")";
    return std::nullopt;
  }
  std::vector<uint16_t> words((size + 1) / 2, 0);
  for (unsigned k = 0; k < size; ++k) {
    const auto byte = static_cast<uint16_t>(static_cast<uint8_t>(packed[k]));
    words[k / 2] |= static_cast<uint16_t>(k % 2 == 0 ? byte : byte << 8);
  }
  return words;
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
  } else if (result.Error.empty()) {
    result.Error = "the packed tail is corrupted (libbz2 code " + std::to_string(rc) + ")";
  }
  return result;
}

}  // namespace

TTailUnpack UnpackTailBytes(std::span<const uint8_t> bytes, size_t limit) {
  if (bytes.size() > std::numeric_limits<unsigned>::max()) return {std::nullopt, "the packed tail is too long"};
  TTailUnpack first = UnpackOnce(bytes, limit);
  if (first.Text || bytes.empty()) return first;
  TTailUnpack second = UnpackOnce(bytes.first(bytes.size() - 1), limit);
  return second.Text ? second : first;
}

TTailUnpack UnpackTailWords(std::span<const uint16_t> words, size_t limit) {
  return UnpackTailBytes(ImageBytesFromWords(words), limit);
}

}  // namespace setup
