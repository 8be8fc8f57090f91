#pragma once
// The header word of an extension block of the binary device image: bits
// 0-4 hold the block kind, bits 5-15 belong to the block.

#include <cstdint>

namespace setup {

constexpr uint8_t ExtBlockKind(uint16_t header) { return static_cast<uint8_t>(header & 0x1F); }

// Bits 0-4 become the kind's low five bits; bits 5-15 are kept.
constexpr void SetExtBlockKind(uint16_t& header, uint8_t kind) {
  header = static_cast<uint16_t>((header & ~uint16_t{0x1F}) | (kind & 0x1F));
}

}  // namespace setup
