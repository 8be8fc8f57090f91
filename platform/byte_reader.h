#pragma once
// One read-only cursor over bytes that came from outside (files, frames):
// every read checks the remaining length first, so a truncated or hostile
// input turns into a failed read, never into a read past the end. After
// the first failed read the reader stays failed and every further read
// gives zero, so a decoder may read a whole header and test ok() once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  size_t Position() const { return pos_; }
  size_t Size() const { return bytes_.size(); }
  size_t Remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
  bool At_End() const { return ok_ && pos_ == bytes_.size(); }

  // Moves to an absolute position; beyond the end fails the reader.
  bool Seek(size_t position) {
    if (!ok_ || position > bytes_.size()) return Fail();
    pos_ = position;
    return true;
  }
  bool Skip(size_t n) { return Need(n) && (pos_ += n, true); }

  uint8_t U8() { return Need(1) ? bytes_[pos_++] : 0; }
  uint16_t U16_Le() {
    if (!Need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  int16_t I16_Le() { return static_cast<int16_t>(U16_Le()); }
  uint32_t U32_Le() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + static_cast<size_t>(i)];
    pos_ += 4;
    return v;
  }
  // The next n bytes as a view; empty (and failed) when fewer remain.
  std::span<const uint8_t> Bytes(size_t n) {
    if (!Need(n)) return {};
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // Reads for decoders that test every field: nullopt when too few bytes
  // remain (and the reader is failed from then on).
  std::optional<uint8_t> Byte() {
    if (!Need(1)) return std::nullopt;
    return bytes_[pos_++];
  }
  std::optional<std::span<const uint8_t>> Take(size_t n) {
    if (!Need(n)) return std::nullopt;
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // An unsigned number of n (0..4) bytes, least significant first.
  std::optional<uint32_t> Little_Endian(size_t n) {
    if (n > 4 || !Need(n)) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  // A zero-terminated text of at most `limit` bytes; the terminator is
  // consumed. No terminator within reach fails the reader.
  std::string_view Zero_Terminated(size_t limit) {
    if (!ok_) return {};
    const size_t end = std::min(bytes_.size(), pos_ + limit);
    for (size_t i = pos_; i < end; ++i) {
      if (bytes_[i] == 0) {
        std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_), i - pos_);
        pos_ = i + 1;
        return text;
      }
    }
    Fail();
    return {};
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) return Fail();
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform
