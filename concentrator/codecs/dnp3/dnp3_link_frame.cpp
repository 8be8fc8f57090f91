/*
 * Builds link frames and takes them apart again. Encoding writes the eight header octets and their
 * check, then each block of user data with its own check. Decoding goes the same way: the header
 * must pass before its LEN is used to size the frame, and a block is copied out only after its
 * check matched.
 */
#include "concentrator/codecs/dnp3/dnp3_link_frame.h"

#include <algorithm>

#include "concentrator/codecs/dnp3/dnp3_crc.h"
#include "platform/byte_reader.h"

namespace conc::dnp3 {

namespace {

void Append_Crc(std::vector<uint8_t>& out, std::span<const uint8_t> block) {
  const uint16_t crc = Dnp3_Crc(block);
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
}

}  // namespace

std::string_view Link_Check_Text(Link_Check c) {
  switch (c) {
    case Link_Check::Good: return "good";
    case Link_Check::Bad_Start: return "no frame start";
    case Link_Check::Bad_Length: return "length field below 5";
    case Link_Check::Bad_Header_Crc: return "bad header check";
    case Link_Check::Bad_Block_Crc: return "bad data block check";
    case Link_Check::Short: return "frame shorter than its length field";
  }
  return "?";
}

// A LEN below 5 counts as no user data, so the result is at least the 10 header octets. LEN 26
// means 21 octets of data in two blocks: 10 + 21 + 2 * 2 = 35.
size_t Link_Frame_Size(uint8_t length) {
  const size_t data = length >= 5 ? length - 5u : 0u;
  return Link_Header_Size + data + 2 * ((data + Link_Block_Size - 1) / Link_Block_Size);
}

std::vector<uint8_t> Encode_Link_Frame(uint8_t control, uint16_t destination, uint16_t source,
                                       std::span<const uint8_t> user_data) {
  // The cut keeps 5 + size within 255, so the cast to the one-octet LEN cannot wrap.
  user_data = user_data.first(std::min(user_data.size(), Max_Link_User_Data));
  std::vector<uint8_t> out;
  out.reserve(Link_Frame_Size(static_cast<uint8_t>(5 + user_data.size())));
  out.insert(out.end(), {Link_Start_1, Link_Start_2, static_cast<uint8_t>(5 + user_data.size()), control,
                         static_cast<uint8_t>(destination & 0xFF), static_cast<uint8_t>(destination >> 8),
                         static_cast<uint8_t>(source & 0xFF), static_cast<uint8_t>(source >> 8)});
  Append_Crc(out, std::span<const uint8_t>(out).first(8));
  for (size_t at = 0; at < user_data.size(); at += Link_Block_Size) {
    const auto block = user_data.subspan(at, std::min(Link_Block_Size, user_data.size() - at));
    out.insert(out.end(), block.begin(), block.end());
    Append_Crc(out, block);
  }
  return out;
}

Link_Check Check_Link_Header(std::span<const uint8_t> header, Link_Header& out) {
  platform::ByteReader r(header);
  const auto head = r.Take(8);
  const auto crc = r.Take(2);
  if (!head || !crc) return Link_Check::Short;
  if ((*head)[0] != Link_Start_1 || (*head)[1] != Link_Start_2) return Link_Check::Bad_Start;
  // The fields are read only after this check, so `out` is left untouched by every failure except
  // Bad_Length, which is found after they are filled in.
  if (!Crc_Matches(*head, (*crc)[0], (*crc)[1])) return Link_Check::Bad_Header_Crc;
  platform::ByteReader h(head->subspan(2));
  out.Length = h.U8();
  out.Control = h.U8();
  out.Destination = h.U16_Le();
  out.Source = h.U16_Le();
  if (out.Length < 5) return Link_Check::Bad_Length;
  return Link_Check::Good;
}

// `out` is to be used only on Good: after a bad block it already holds the new header and the
// blocks before the bad one. LEN 255 gives 250 octets, just what `Data` holds, so the copy needs
// no bound of its own.
Link_Check Decode_Link_Frame(std::span<const uint8_t> frame, Link_Frame& out) {
  const Link_Check head = Check_Link_Header(frame, out.Header);
  if (head != Link_Check::Good) return head;
  if (frame.size() < Link_Frame_Size(out.Header.Length)) return Link_Check::Short;
  platform::ByteReader r(frame.subspan(Link_Header_Size));
  size_t left = out.Header.User_Data_Size();
  out.Data_Size = 0;
  while (left > 0) {
    const size_t n = std::min(left, Link_Block_Size);
    const auto block = r.Take(n);
    const auto crc = r.Take(2);
    if (!block || !crc) return Link_Check::Short;
    if (!Crc_Matches(*block, (*crc)[0], (*crc)[1])) return Link_Check::Bad_Block_Crc;
    std::copy(block->begin(), block->end(), out.Data.begin() + static_cast<std::ptrdiff_t>(out.Data_Size));
    out.Data_Size += n;
    left -= n;
  }
  return Link_Check::Good;
}

}  // namespace conc::dnp3
