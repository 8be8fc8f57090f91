/*
 * Fills the fixed ASDU buffer and keeps size_ within Capacity, which Bytes() relies on.
 */
#include "concentrator/codecs/iec/asdu.h"

namespace conc {

std::optional<Asdu> Asdu::Of(std::span<const uint8_t> bytes) {
  if (bytes.size() > Capacity) return std::nullopt;
  Asdu a;
  std::ranges::copy(bytes, a.bytes_.begin());
  a.size_ = bytes.size();
  return a;
}

bool Asdu::Put(size_t at, uint8_t b) {
  if (at >= Capacity) return false;
  // size_ is untouched; Set_Size brings the octet into Bytes().
  bytes_[at] = b;
  return true;
}

bool Asdu::Set_Size(size_t n) {
  if (n > Capacity) return false;
  size_ = n;
  return true;
}

}  // namespace conc
