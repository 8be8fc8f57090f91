/*
 * Writes FT1.2 frames into the caller's buffer and returns 0 when it cannot. A variable frame
 * needs its steps in order: the header, the data, then Close_Variable_Frame, which sums the octets
 * already in place. Wrap_In_Variable_Frame does all three for an ASDU.
 */
#include "concentrator/codecs/iec/ft12_frames.h"

#include <algorithm>

namespace conc {

size_t Build_Fixed_Frame(uint8_t control, std::span<const uint8_t> address, std::span<uint8_t> out) {
  const size_t n = address.size();
  if (n > Ft12_Max_Address || out.size() < n + 4) return 0;
  size_t i = 0;
  out[i++] = Ft12_Start_Fixed;
  out[i++] = control;
  uint8_t sum = control;
  for (const uint8_t a : address) {
    out[i++] = a;
    sum = static_cast<uint8_t>(sum + a);
  }
  out[i++] = sum;
  out[i++] = Ft12_End;
  return i;
}

size_t Build_Variable_Header(uint8_t control, std::span<const uint8_t> address, size_t data_length,
                             std::span<uint8_t> out) {
  const size_t n = address.size();
  // Bounding data_length first keeps the sum for l from wrapping.
  if (n > Ft12_Max_Address || data_length > 255) return 0;
  const size_t l = 1 + n + data_length;
  if (l > 255) return 0;  // L is one octet
  if (out.size() < 5 + n) return 0;
  size_t i = 0;
  out[i++] = Ft12_Start_Variable;
  out[i++] = static_cast<uint8_t>(l);
  out[i++] = static_cast<uint8_t>(l);
  out[i++] = Ft12_Start_Variable;
  out[i++] = control;
  for (const uint8_t a : address) out[i++] = a;
  return i;
}

size_t Close_Variable_Frame(std::span<uint8_t> out, size_t length) {
  if (length < 5 || out.size() < length + 2 || out[0] != Ft12_Start_Variable) return 0;
  uint8_t sum = 0;
  // The sum starts at the control octet, past 68 L L 68; a length of 5 sums that octet alone.
  for (size_t k = 4; k < length; ++k) sum = static_cast<uint8_t>(sum + out[k]);
  out[length] = sum;
  out[length + 1] = Ft12_End;
  return length + 2;
}

size_t Wrap_In_Variable_Frame(uint8_t control, std::span<const uint8_t> address, const Asdu& asdu,
                              std::span<uint8_t> out) {
  const size_t head = Build_Variable_Header(control, address, asdu.Size(), out);
  // The header is already written when this fails, so `out` may have changed although 0 is
  // returned.
  if (head == 0 || out.size() < head + asdu.Size() + 2) return 0;
  std::ranges::copy(asdu.Bytes(), out.begin() + static_cast<std::ptrdiff_t>(head));
  return Close_Variable_Frame(out, head + asdu.Size());
}

}  // namespace conc
