/*
 * Computes the check one byte at a time from a 256-entry table built at compile time.
 */
#include "platform/crc32.h"

#include <array>

namespace platform {

namespace {

constexpr std::array<uint32_t, 256> Make_Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> Table = Make_Table();

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous) {
  // Undoes the closing inversion of the previous piece; a previous of 0 starts at 0xFFFFFFFF.
  uint32_t c = ~previous;
  for (uint8_t b : bytes) c = Table[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace platform
