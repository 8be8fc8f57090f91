/*
 * Decides whether the received bytes are exactly one FT1.2 frame and, if not, names the first
 * reason found. Check_Ft12_Frame chooses the form by the first octet and works out how many octets
 * the checksum covers; Check_Tail verifies the rest. Both advance the same reader, so the header
 * must be consumed first.
 */
#include "concentrator/codecs/iec/ft12_check.h"

#include <algorithm>

#include "concentrator/codecs/iec/ft12_frames.h"
#include "platform/byte_reader.h"

namespace conc {

namespace {

uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t s = 0;
  // The sum is kept modulo 256: F0 + 20 gives 10.
  for (uint8_t b : bytes) s = static_cast<uint8_t>(s + b);
  return s;
}

// Checks the part after the header: `body` is what the checksum covers,
// then the checksum and the end byte.
Ft12_Status Check_Tail(platform::ByteReader& r, size_t body_length) {
  const auto body = r.Take(body_length);
  const auto cs = r.Byte();
  const auto end = r.Byte();
  // Missing octets are reported before the checksum is compared.
  if (!body || !cs || !end) return Ft12_Status::Truncated;
  if (Sum(*body) != *cs) return Ft12_Status::Bad_Checksum;
  if (*end != Ft12_End) return Ft12_Status::Bad_End;
  // Anything after the end octet fails the frame, even when all before it is right.
  return r.At_End() ? Ft12_Status::Ok : Ft12_Status::Bad_Length;
}

}  // namespace

std::string_view Status_Text(Ft12_Status s) {
  switch (s) {
    case Ft12_Status::Ok: return "ok";
    case Ft12_Status::No_Answer: return "no answer";
    case Ft12_Status::Garbage: return "no frame start";
    case Ft12_Status::Truncated: return "truncated frame";
    case Ft12_Status::Bad_Length: return "length octets disagree";
    case Ft12_Status::Too_Long: return "frame longer than the buffer";
    case Ft12_Status::Bad_Checksum: return "wrong checksum";
    case Ft12_Status::Bad_End: return "no end octet";
  }
  return "?";
}

Ft12_Status Check_Ft12_Frame(std::span<const uint8_t> frame, uint8_t link_addr_len) {
  platform::ByteReader r(frame);
  const auto start = r.Byte();
  if (!start) return Ft12_Status::No_Answer;
  switch (*start) {
    case Ft12_Ack:
    case Ft12_Nack:
      return r.At_End() ? Ft12_Status::Ok : Ft12_Status::Bad_Length;
    case Ft12_Start_Fixed:
      // The body is the control octet and the address: with two address octets it is 3 long and
      // the frame 6. Lengths above 3 count as 3.
      return Check_Tail(r, 1 + std::min<size_t>(link_addr_len, 3));
    case Ft12_Start_Variable: {
      const auto l1 = r.Byte();
      const auto l2 = r.Byte();
      const auto start2 = r.Byte();
      if (!l1 || !l2 || !start2) return Ft12_Status::Truncated;
      if (*l1 != *l2 || *start2 != Ft12_Start_Variable) return Ft12_Status::Bad_Length;
      // L counts the control octet, so it is at least 1.
      if (*l1 == 0) return Ft12_Status::Bad_Length;
      return Check_Tail(r, *l1);
    }
    default:
      return Ft12_Status::Garbage;
  }
}

}  // namespace conc
