#pragma once
// A table of texts read by a code: a protocol code, a model type, a baud
// code. The codes come from setup files and devices, so any number may be
// asked for; a code outside the table reads as the empty text, the same
// as a code the table leaves unnamed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace setup {

class TNameTable {
 public:
  // names[0] is the text of code `first`.
  constexpr TNameTable(int first, std::span<const std::string_view> names) : first_(first), names_(names) {}

  constexpr std::string_view operator[](int64_t code) const {
    if (code < first_ || code - first_ >= static_cast<int64_t>(names_.size())) return {};
    return names_[static_cast<size_t>(code - first_)];
  }
  template <typename E>
    requires std::is_enum_v<E>
  constexpr std::string_view operator[](E code) const {
    return (*this)[static_cast<int64_t>(static_cast<std::underlying_type_t<E>>(code))];
  }

  constexpr int First() const { return first_; }
  constexpr int Last() const { return first_ + static_cast<int>(names_.size()) - 1; }
  constexpr int Count() const { return static_cast<int>(names_.size()); }
  constexpr std::span<const std::string_view> Names() const { return names_; }

  // Every text in code order joined by the separator: the one-line form
  // that the grids' choice lists take.
  std::string Joined(char separator) const {
    std::string out;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out += separator;
      out += names_[i];
    }
    return out;
  }

 private:
  int first_;
  std::span<const std::string_view> names_;
};

}  // namespace setup
