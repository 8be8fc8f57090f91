/*
 * Finds the cut by stepping from lead byte to lead byte; continuation bytes are not checked.
 */
#include "concentrator/image/short_text.h"

namespace conc {

std::string Cut_Text(std::string_view text, size_t n) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    // A sequence broken off at the end counts as one character, keeping its remaining bytes.
    if (i + len > text.size()) len = text.size() - i;
    i += len;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

}  // namespace conc
