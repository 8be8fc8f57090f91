#pragma once
// One ASDU, the data unit both IEC links carry: type id, variable
// structure qualifier, cause of transmission (on IEC 104 with the
// originator address), common address, then the information objects. The
// serial link sends it in an FT1.2 variable frame (Wrap_In_Variable_Frame,
// ft12_frames.h), the TCP link in an APCI I-frame (Wrap_In_I_Frame,
// apci.h), so that neither end builds the other link's frame only to take
// the ASDU back out of it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conc {

class Asdu {
 public:
  // The most an FT1.2 frame without address carries (its L, 255, less the
  // control field); an I-frame takes less (Wrap_In_I_Frame says so).
  static constexpr size_t Capacity = 254;

  Asdu() = default;
  // A copy of `bytes`; nothing when they are more than an ASDU holds.
  static std::optional<Asdu> Of(std::span<const uint8_t> bytes);

  std::span<const uint8_t> Bytes() const { return {bytes_.data(), size_}; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Building in place: a builder writes the octet at `at` (false at or past
  // the capacity) and sets the size once its ASDU is complete, so that an
  // object it takes back again leaves nothing behind.
  bool Put(size_t at, uint8_t b);
  bool Set_Size(size_t n);
  void Clear() { size_ = 0; }

  friend bool operator==(const Asdu& a, const Asdu& b) { return std::ranges::equal(a.Bytes(), b.Bytes()); }

 private:
  std::array<uint8_t, Capacity> bytes_{};
  size_t size_ = 0;
};

}  // namespace conc
