#pragma once
// CRC-32 of IEEE 802.3 (the one of zip, PNG and gzip: reflected
// polynomial 0xEDB88320, initial and final value 0xFFFFFFFF), by which a
// file the program wrote itself tells a damaged part from a whole one.

#include <cstdint>
#include <span>

namespace platform {

// The check of `bytes`; `previous` carries it on over several pieces
// (the check of a piece after the pieces that gave `previous`).
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous = 0);

}  // namespace platform
