#pragma once
// The DNP3 link layer check: CRC-16 with the polynomial 0x3D65 taken
// bit-reversed, starting from 0 and inverted at the end. It follows the
// link header and every block of up to 16 user-data octets, low octet first.

#include <cstdint>
#include <span>

namespace conc::dnp3 {

uint16_t Dnp3_Crc(std::span<const uint8_t> bytes);

// True when the two octets after `block` are its check.
bool Crc_Matches(std::span<const uint8_t> block, uint8_t low, uint8_t high);

}  // namespace conc::dnp3
