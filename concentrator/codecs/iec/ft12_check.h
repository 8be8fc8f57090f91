#pragma once
// The integrity of a received FT1.2 frame. A frame is accepted only when
// its two length octets agree (with the second start octet), the bytes
// that arrived match L, the checksum is right and the end octet is 0x16;
// the link-level meaning of an accepted frame is the answer check's
// business. Like the frame builders, this stands on no other part of the
// program.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace conc {

enum class Ft12_Status : uint8_t {
  Ok,
  No_Answer,     // nothing arrived
  Garbage,       // the first byte starts no frame
  Truncated,     // fewer bytes than the frame announces
  Bad_Length,    // length octets differ, or the second start octet is missing
  Too_Long,      // the announced frame does not fit the receive buffer
  Bad_Checksum,
  Bad_End,       // the last byte is not 0x16
};

std::string_view Status_Text(Ft12_Status s);

// Checks a whole frame as received: E5 or A2 alone; 10 C A(n) CS 16 with
// n = link_addr_len (0..3); 68 L L 68 C ... CS 16 of exactly L + 6 bytes.
Ft12_Status Check_Ft12_Frame(std::span<const uint8_t> frame, uint8_t link_addr_len);

}  // namespace conc
