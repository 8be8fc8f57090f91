/*
 * Computes and compares link checks with a 256-entry table built at compile time, so each octet
 * costs one lookup instead of eight shift steps.
 */
#include "concentrator/codecs/dnp3/dnp3_crc.h"

#include <array>

namespace conc::dnp3 {

namespace {

constexpr uint16_t Reversed_Polynomial = 0xA6BC;  // 0x3D65 with its bits reversed

constexpr std::array<uint16_t, 256> Make_Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ Reversed_Polynomial)
                                                : static_cast<uint16_t>(crc >> 1);
    t[i] = crc;
  }
  return t;
}

constexpr std::array<uint16_t, 256> Table = Make_Table();

}  // namespace

uint16_t Dnp3_Crc(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  // The lookup uses up the low octet of `crc` while the high octet moves down, matching the
  // bit-reversed polynomial. An empty block yields 0xFFFF.
  for (const uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ Table[(crc ^ b) & 0xFF]);
  return static_cast<uint16_t>(~crc);
}

bool Crc_Matches(std::span<const uint8_t> block, uint8_t low, uint8_t high) {
  const uint16_t crc = Dnp3_Crc(block);
  return (crc & 0xFF) == low && (crc >> 8) == high;
}

}  // namespace conc::dnp3
