/*
 * Translates between APCI octets and sequence numbers, and finds where an APDU ends in a byte
 * stream. A receiver uses Split_Apdu to learn the length of the first APDU, and Decode_Control
 * reads the four octets after its start and L. For sending, Wrap_In_I_Frame puts the header from
 * Write_I_Header before the ASDU. No state is kept here: the caller counts the sequence numbers.
 */
#include "concentrator/codecs/iec/apci.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace conc {

std::optional<Apci_Control> Decode_Control(std::span<const uint8_t> control) {
  platform::ByteReader r(control);
  const auto c = r.Take(4);
  if (!c) return std::nullopt;
  const std::span<const uint8_t> o = *c;
  Apci_Control a;
  if ((o[0] & 0x01) == 0) {
    a.Format = Apci_Format::I;
    // Low octet first, with the format bit shifted out: 02 01 gives 258 >> 1 = 129.
    a.Send_Seq = static_cast<uint16_t>((o[1] * 256 + o[0]) >> 1);
  } else if ((o[0] & 0x03) == 0x01) {
    a.Format = Apci_Format::S;
  } else {
    a.Format = Apci_Format::U;
    a.U_Octet = o[0];
    // A U frame numbers nothing, so both sequence fields keep their 0.
    return a;
  }
  a.Receive_Seq = static_cast<uint16_t>((o[3] * 256 + o[2]) >> 1);
  return a;
}

std::array<uint8_t, Apci_Length> Build_S_Frame(uint16_t receive_seq) {
  // The modulus keeps 15 bits, so the shift leaves bit 0 clear and loses nothing.
  const auto nr = static_cast<uint16_t>((receive_seq % Sequence_Modulus) << 1);
  return {Apci_Start, 0x04, 0x01, 0x00, static_cast<uint8_t>(nr), static_cast<uint8_t>(nr >> 8)};
}

std::array<uint8_t, Apci_Length> Build_U_Frame(U_Function function) {
  return {Apci_Start, 0x04, U_Octet(function), 0x00, 0x00, 0x00};
}

bool Write_I_Header(std::span<uint8_t> out, uint16_t send_seq, uint16_t receive_seq, size_t asdu_length) {
  if (out.size() < Apci_Length || asdu_length + 4 > Apdu_Max_Length) return false;
  const auto ns = static_cast<uint16_t>((send_seq % Sequence_Modulus) << 1);
  const auto nr = static_cast<uint16_t>((receive_seq % Sequence_Modulus) << 1);
  out[0] = Apci_Start;
  // L leaves out the start octet and itself: an ASDU of 10 octets gives 14.
  out[1] = static_cast<uint8_t>(asdu_length + 4);
  out[2] = static_cast<uint8_t>(ns);
  out[3] = static_cast<uint8_t>(ns >> 8);
  out[4] = static_cast<uint8_t>(nr);
  out[5] = static_cast<uint8_t>(nr >> 8);
  return true;
}

size_t Wrap_In_I_Frame(const Asdu& asdu, uint16_t send_seq, uint16_t receive_seq, std::span<uint8_t> out) {
  const size_t length = Apci_Length + asdu.Size();
  if (out.size() < length || !Write_I_Header(out, send_seq, receive_seq, asdu.Size())) return 0;
  std::ranges::copy(asdu.Bytes(), out.begin() + Apci_Length);
  return length;
}

Apdu_Split Split_Apdu(std::span<const uint8_t> bytes) {
  platform::ByteReader r(bytes);
  const auto start = r.Byte();
  // The default result is Incomplete: the caller keeps the bytes and tries again with more.
  if (!start) return {};
  if (*start != Apci_Start) return {Apdu_Check::Bad_Start, 0};
  const auto l = r.Byte();
  if (!l) return {};
  // Checked before the body is awaited, so a bad L is reported from two octets.
  if (*l < Apdu_Min_L || *l > Apdu_Max_L) return {Apdu_Check::Bad_Length, 0};
  if (!r.Skip(*l)) return {};
  return {Apdu_Check::Complete, static_cast<size_t>(*l) + 2};
}

}  // namespace conc
