/*
 * Checks the framing of FT1.2 link frames and reads one such answer from a controller's line. The
 * reader takes the start byte first, works out the whole frame's length from it or from the length
 * octets, reads the rest, then hands the bytes to the same checker that judges a complete frame.
 * Each rejection goes through one lambda, which sets the status, purges, logs and counts the
 * failed exchange.
 */
#include "concentrator/iec_master/ft12_check.h"

#include <algorithm>
#include <string>

#include "platform/byte_reader.h"
#include "concentrator/core/settings.h"
#include "concentrator/iec_master/ft12_frames.h"
#include "concentrator/serial/channel_thread.h"

namespace conc {

namespace {

// The sum wraps modulo 256: 0xF0 + 0x20 gives 0x10.
uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t s = 0;
  for (uint8_t b : bytes) s = static_cast<uint8_t>(s + b);
  return s;
}

// Checks the part after the header: `body` is what the checksum covers,
// then the checksum and the end byte.
Ft12_Status Check_Tail(platform::ByteReader& r, size_t body_length) {
  const auto body = r.Take(body_length);
  const auto cs = r.Byte();
  const auto end = r.Byte();
  // Must precede the dereferences below; a short frame is thus reported as truncated, not as a
  // wrong checksum.
  if (!body || !cs || !end) return Ft12_Status::Truncated;
  if (Sum(*body) != *cs) return Ft12_Status::Bad_Checksum;
  if (*end != Ft12_End) return Ft12_Status::Bad_End;
  // Bytes left after the end octet make the frame invalid even when its checksum is right.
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
      // The body is the control octet plus the link address, capped at 3 octets.
      return Check_Tail(r, 1 + std::min<size_t>(link_addr_len, 3));
    case Ft12_Start_Variable: {
      const auto l1 = r.Byte();
      const auto l2 = r.Byte();
      const auto start2 = r.Byte();
      if (!l1 || !l2 || !start2) return Ft12_Status::Truncated;
      if (*l1 != *l2 || *start2 != Ft12_Start_Variable) return Ft12_Status::Bad_Length;
      // An empty body sums to 0, so without this test a zero-length frame with checksum 0 would
      // pass.
      if (*l1 == 0) return Ft12_Status::Bad_Length;
      return Check_Tail(r, *l1);
    }
    default:
      return Ft12_Status::Garbage;
  }
}

Ft12_Answer Receive_Ft12_Answer(Channel_Thread& thread, uint8_t slot, std::span<uint8_t> buffer) {
  Ft12_Answer a;
  auto reject = [&](Ft12_Status status) {
    a.Status = status;
    // Drops the unread rest of a bad frame, which the next read could otherwise take for a start
    // byte. After silence there is nothing to drop.
    if (status != Ft12_Status::No_Answer) thread.Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
    // A silent or failed controller answers wrongly on every turn: the
    // reason is written only at the diagnostic log levels.
    if (Settings.log_level > 1)
      thread.Log(std::string("FT1.2 answer rejected: ").append(Status_Text(status)) + ", channel & port :");
    thread.Exchange_Failed(slot);
    return a;
  };
  // Reads `n` more bytes at a.Length; false when they did not all come.
  auto read_more = [&](size_t n) {
    const Receive_Result r = thread.Receive_Frame(buffer.subspan(a.Length, n), slot);
    a.Length += r.Received;
    return r.Ok;
  };
  if (buffer.size() < 1 || !read_more(1)) return reject(Ft12_Status::No_Answer);
  size_t total = 0;
  switch (buffer[0]) {
    case Ft12_Ack:
    case Ft12_Nack:
      total = 1;
      break;
    case Ft12_Start_Fixed:
      // Start, control, checksum and end make 4; a 2-octet address gives 6, matching the checker's
      // body of 3.
      total = std::min<size_t>(thread.Slots[slot].Link_Addr_Len, 3) + 4;
      break;
    case Ft12_Start_Variable:
      if (buffer.size() < 4) return reject(Ft12_Status::Too_Long);
      if (!read_more(3)) return reject(Ft12_Status::Truncated);
      if (buffer[1] != buffer[2] || buffer[3] != Ft12_Start_Variable) return reject(Ft12_Status::Bad_Length);
      // Four header octets, the body, checksum and end: a length octet of 9 gives 15, of which 11
      // are still to be read.
      total = size_t{buffer[1]} + 6;
      break;
    default:
      return reject(Ft12_Status::Garbage);
  }
  // The frame announces its length: refuse before reading what would not fit.
  if (total > buffer.size()) return reject(Ft12_Status::Too_Long);
  // A single-octet answer is already complete here, so no second read waits for bytes that will
  // not come.
  if (total > a.Length && !read_more(total - a.Length)) return reject(Ft12_Status::Truncated);
  const Ft12_Status status = Check_Ft12_Frame(buffer.first(a.Length), thread.Slots[slot].Link_Addr_Len);
  if (status != Ft12_Status::Ok) return reject(status);
  a.Status = Ft12_Status::Ok;
  return a;
}

}  // namespace conc
