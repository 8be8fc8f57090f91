/*
 * Counts the holders of each name in a map whose keys have no blanks and whose ordering ignores
 * letter case, so differing spellings meet in one entry. The count alone keeps an entry alive:
 * each Acquire needs a Release of the same name, and a pointer to an entry ends with its last
 * holder. The ordering decodes UTF-8 and folds capitals by its own table, independent of the
 * locale.
 */
#include "setup/model/unique_strings.h"

namespace setup {

std::string WithoutBlanks(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != ' ') out += c;
  return out;
}

namespace {

// The next code point of a UTF-8 text; a byte that does not start a valid
// sequence stands for itself, so any text compares.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the text is read as a single byte, which also keeps the loop
  // below inside the text.
  if (length == 0 || i + length > text.size()) length = 1;
  char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      cp = lead;
      break;
    }
    // Example: D0 96 leaves 0x10 from the lead byte, and 0x10 << 6 | 0x16 gives 0x416, which
    // SmallLetter turns into 0x436.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return cp;
}

char32_t SmallLetter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1: À..Þ but ×
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;   // Latin Extended-A pairs
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
  if (c == 0x178) return 0xFF;                                 // Ÿ
  if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;               // Cyrillic А..Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;               // Ѐ..Џ
  return c;
}

}  // namespace

bool TUniqueStringList::NameLess::operator()(std::string_view a, std::string_view b) const {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = SmallLetter(NextCodePoint(a, i));
    const char32_t y = SmallLetter(NextCodePoint(b, j));
    if (x != y) return x < y;
  }
  // When one name starts with the other, the shorter sorts first; equal names answer false both
  // ways round, which the map takes as the same key.
  return i == a.size() && j < b.size();
}

TUniqueString* TUniqueStringList::Acquire(std::string_view name) {
  const std::string key = WithoutBlanks(name);
  TUniqueString* entry = &empty_;
  if (!key.empty()) {
    auto it = names_.find(key);
    if (it == names_.end()) it = names_.emplace(key, std::make_unique<TUniqueString>()).first;
    entry = it->second.get();
  }
  ++entry->Count;
  return entry;
}

TUniqueString* TUniqueStringList::Release(std::string_view name) {
  const std::string key = WithoutBlanks(name);
  const auto it = key.empty() ? names_.end() : names_.find(key);
  if (it == names_.end()) {
    --empty_.Count;
    return &empty_;
  }
  TUniqueString* entry = it->second.get();
  if (--entry->Count <= 0) {
    names_.erase(it);
    return &empty_;
  }
  return entry;
}

TUniqueString* TUniqueStringList::Rename(std::string_view old_name, std::string_view new_name) {
  // With a single holder this frees the old entry even when both names are equal, so callers must
  // go on with the pointer returned here and drop the earlier one.
  Release(old_name);
  return Acquire(new_name);
}

const TUniqueString* TUniqueStringList::Find(std::string_view name) const {
  const std::string key = WithoutBlanks(name);
  if (key.empty()) return nullptr;
  const auto it = names_.find(key);
  return it == names_.end() ? nullptr : it->second.get();
}

TUniqueStringList& PortCommentNames() {
  static TUniqueStringList list;
  return list;
}

TUniqueStringList& DeviceCommentNames() {
  static TUniqueStringList list;
  return list;
}

}  // namespace setup
