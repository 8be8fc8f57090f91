#pragma once
// Text fields of the image records hold at most N characters; longer input
// is cut, as the configuration tables' fixed-width columns are.

#include <cstddef>
#include <string>
#include <string_view>

namespace conc {

// Cuts UTF-8 text to at most n characters without splitting a character.
std::string Cut_Text(std::string_view text, size_t n);

template <size_t N>
class ShortText {
 public:
  ShortText() = default;
  ShortText(std::string_view s) : text_(Cut_Text(s, N)) {}  // NOLINT
  ShortText& operator=(std::string_view s) {
    text_ = Cut_Text(s, N);
    return *this;
  }
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT
  bool empty() const { return text_.empty(); }
  static constexpr size_t capacity() { return N; }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const ShortText& a, const ShortText& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace conc
