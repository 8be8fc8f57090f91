/*
 * Trims and recases text without shared state, and picks the known word closest to a mistyped one
 * by running Edit_Distance over lowered copies.
 */
#include "platform/plain_text.h"

#include <algorithm>
#include <vector>

namespace platform {

std::string_view Trim(std::string_view text) {
  // Without the cast, bytes above 127 would be negative where char is signed and be trimmed as
  // blanks.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

std::string Lower_Case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper_Case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

size_t Edit_Distance(std::string_view a, std::string_view b) {
  // d[i][j] holds the edits between the first i characters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      // Two swapped neighbours cost one edit: "ab" to "ba" gives 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string Nearest_Word(std::string_view typed, std::span<const std::string_view> known) {
  const size_t allowed = typed.size() <= 4 ? 1 : typed.size() <= 8 ? 2 : 3;
  const std::string lower = Lower_Case(typed);
  std::string nearest;
  // One above the allowance, so the strict comparison still admits a distance equal to it: 5 typed
  // characters allow 2, so best starts at 3.
  size_t best = allowed + 1;
  for (const std::string_view word : known) {
    const size_t d = Edit_Distance(lower, Lower_Case(word));
    // A text no letter of which is left as typed is no typo of the word
    // ("1" for "J").
    if (d < best && d < typed.size() && d < word.size()) {
      best = d;
      nearest = word;
    }
  }
  return nearest;
}

}  // namespace platform
