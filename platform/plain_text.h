#pragma once
// Small text helpers both the concentrator and the configurator use on
// their settings, table cells and setup texts. Only ASCII letters change
// case: the words compared with these are the programs' own keywords.

#include <string>
#include <string_view>

namespace platform {

// Characters of code 32 or lower removed at both ends.
std::string_view Trim(std::string_view text);
// A to Z lowered; other characters kept.
std::string Lower_Case(std::string_view text);
// a to z raised; other characters kept.
std::string Upper_Case(std::string_view text);

}  // namespace platform
