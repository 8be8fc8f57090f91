#pragma once
// The help texts of the grids' balloon hints, looked up by path in the
// hint file zupHint.xml beside the program: the children, grandchildren
// and so on of the root element are named by the path's parts; an
// element's text is its hint, and an element with "sameAs" takes the hint
// of the element at the path that attribute names. Whatever has no hint,
// and every path of a missing or unreadable file, answers "No info".
//
// A chain of "sameAs" is followed for at most MaxSameAsLinks links and
// never back to an element already visited: a cycle answers "No info".
// GUI thread only.

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace setup {

inline constexpr std::string_view NoHintInfo = "No info";
inline constexpr int MaxSameAsLinks = 16;

class TXMLHints {
 public:
  // Loads the file when it exists; a missing or malformed one (logged)
  // gives an empty document.
  explicit TXMLHints(const std::string& file_name);

  // The path is split at "/" and blanks; empty parts are skipped.
  std::string GetHint(std::string_view path) const;

 private:
  std::unique_ptr<pugi::xml_document> document_;
};

// The program's hints from its folder's zupHint.xml, loaded on first use.
TXMLHints& SetupHints();

}  // namespace setup
