#pragma once
// Damage to one block of a bzip2 stream of the kind that reads on: the
// block's start pointer moves back a little, so the block still unpacks,
// to a rotated permutation of its text, and only its check then fails (a
// comment "Feeder 12" comes back as "ftFzQTq>3lt").

#include <cstddef>
#include <cstdint>
#include <vector>

namespace setup::test_support {

// The bit positions where the stream's blocks begin (their 48-bit marks).
inline std::vector<size_t> Bzip2BlockStarts(const std::vector<uint8_t>& bytes) {
  const auto bit = [&](size_t at) { return static_cast<uint64_t>((bytes[at / 8] >> (7 - at % 8)) & 1U); };
  std::vector<size_t> starts;
  constexpr uint64_t kMark = 0x314159265359;
  constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;
  uint64_t window = 0;
  for (size_t at = 0; at < bytes.size() * 8; ++at) {
    window = ((window << 1) | bit(at)) & kMask;
    if (at >= 47 && window == kMark) starts.push_back(at - 47);
  }
  return starts;
}

// Block `n` (from 0) scrambled; false when the stream has no such block.
inline bool ScrambleBzip2Block(std::vector<uint8_t>& bytes, size_t n) {
  const std::vector<size_t> starts = Bzip2BlockStarts(bytes);
  if (n >= starts.size()) return false;
  // Mark (48 bits), check (32), randomised flag (1), then the 24-bit start
  // pointer, most significant bit first.
  const size_t pointer = starts[n] + 48 + 32 + 1;
  const auto flip = [&](size_t at) { bytes[at / 8] = static_cast<uint8_t>(bytes[at / 8] ^ (0x80U >> (at % 8))); };
  for (size_t k = 24; k-- > 0;) {
    const size_t at = pointer + k;  // from the least significant bit up
    if ((bytes[at / 8] >> (7 - at % 8)) & 1U) {
      flip(at);  // the lowest bit set cleared: the pointer stays inside the block
      return true;
    }
  }
  flip(pointer + 23);  // pointer 0 becomes 1
  return true;
}

}  // namespace setup::test_support
