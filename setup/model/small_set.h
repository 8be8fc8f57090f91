#pragma once
// Sets over a small closed range of codes (port protocols, grid columns,
// file kinds), held in one word so that the constant sets of the
// configurator are plain data. A value outside the range is in no set.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace setup {

template <typename T, int Size>
class TSmallSet {
  static_assert(Size > 0 && Size <= 32, "one 32-bit word holds the set");

 public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<T> members) {
    for (T member : members) bits_ |= Bit(member);
  }

  // Every value from first to last.
  static constexpr TSmallSet Span(T first, T last) {
    TSmallSet set;
    for (int64_t v = Index(first); v <= Index(last); ++v) set.bits_ |= BitOfIndex(v);
    return set;
  }

  constexpr bool Contains(T member) const { return (bits_ & Bit(member)) != 0; }
  constexpr TSmallSet With(T member) const { return FromBits(bits_ | Bit(member)); }
  constexpr TSmallSet Without(T member) const { return FromBits(bits_ & ~Bit(member)); }
  constexpr TSmallSet With(TSmallSet other) const { return FromBits(bits_ | other.bits_); }
  constexpr TSmallSet Without(TSmallSet other) const { return FromBits(bits_ & ~other.bits_); }
  constexpr int Count() const { return std::popcount(bits_); }
  constexpr bool IsEmpty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }

  // The members in ascending order.
  std::vector<T> Members() const {
    std::vector<T> out;
    for (int i = 0; i < Size; ++i)
      if (bits_ & (uint32_t{1} << i)) out.push_back(static_cast<T>(i));
    return out;
  }

  friend constexpr bool operator==(TSmallSet, TSmallSet) = default;

 private:
  static constexpr int64_t Index(T member) {
    if constexpr (std::is_enum_v<T>)
      return static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(member));
    else
      return static_cast<int64_t>(member);
  }
  static constexpr uint32_t BitOfIndex(int64_t index) {
    return index >= 0 && index < Size ? uint32_t{1} << index : 0;
  }
  static constexpr uint32_t Bit(T member) { return BitOfIndex(Index(member)); }
  static constexpr TSmallSet FromBits(uint32_t bits) {
    TSmallSet set;
    set.bits_ = bits;
    return set;
  }

  uint32_t bits_ = 0;
};

}  // namespace setup
