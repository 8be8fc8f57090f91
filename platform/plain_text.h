#pragma once
// Small text helpers both the concentrator and the configurator use on
// their settings, table cells and setup texts. Only ASCII letters change
// case: the words compared with these are the programs' own keywords.

#include <span>
#include <string>
#include <string_view>

namespace platform {

// Characters of code 32 or lower removed at both ends.
std::string_view Trim(std::string_view text);
// A to Z lowered; other characters kept.
std::string Lower_Case(std::string_view text);
// a to z raised; other characters kept.
std::string Upper_Case(std::string_view text);

// The edits (a character added, dropped, changed, or two neighbours
// swapped) that make one text of the other.
size_t Edit_Distance(std::string_view a, std::string_view b);
// The known word a mistyped one most likely meant: the nearest of `known`,
// compared without regard to letter case, when it is near enough for a
// typo (one edit in a word of up to 4 characters, two up to 8, else
// three, and fewer than either has characters); empty when none is. The
// first of equally near words wins.
std::string Nearest_Word(std::string_view typed, std::span<const std::string_view> known);

}  // namespace platform
