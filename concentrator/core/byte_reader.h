#pragma once
// The one reader of outside bytes (frames, files, tables): a view and a
// cursor that can only move inside it. A read past the end gives nothing
// and leaves the cursor where it was, so a truncated or hostile input
// becomes an error value, never an out-of-bounds read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conc {

class Byte_Reader {
 public:
  explicit Byte_Reader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool At_End() const { return pos_ == data_.size(); }

  std::optional<uint8_t> Byte() {
    if (Remaining() < 1) return std::nullopt;
    return data_[pos_++];
  }
  // n bytes as a view, or nothing when fewer remain.
  std::optional<std::span<const uint8_t>> Take(size_t n) {
    if (Remaining() < n) return std::nullopt;
    auto part = data_.subspan(pos_, n);
    pos_ += n;
    return part;
  }
  // An unsigned number of n (0..4) bytes, least significant first.
  std::optional<uint32_t> Little_Endian(size_t n) {
    if (n > 4 || Remaining() < n) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace conc
