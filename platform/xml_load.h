#pragma once
// Checked loading of XML that comes from outside (hint files, documents
// other people wrote): the bytes are held to limits before pugixml takes
// them, so a hostile or broken document is an error message, never a
// crash, a hang or a tree another reader would not see. Refused, each with
// "line L, column C: reason" where a position exists:
//   - more bytes than the limit;
//   - bytes that are not UTF-8, and characters XML 1.0 forbids (controls
//     other than tab, line feed and carriage return; U+FFFE, U+FFFF);
//   - an XML declaration naming an encoding other than UTF-8 or US-ASCII;
//   - a document type declaration (no entity is ever expanded);
//   - elements nested deeper than the limit;
//   - anything pugixml finds not well-formed.
// A file must be a regular file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace platform {

struct Xml_Load_Limits {
  size_t max_bytes = size_t{64} << 20;
  size_t max_depth = 256;  // the document element is depth 1
};

struct Xml_Load_Result {
  std::unique_ptr<pugi::xml_document> document;  // null when refused
  std::string error;                             // empty when loaded

  explicit operator bool() const { return document != nullptr; }
};

// `parse_options` are pugixml's; the document is always read as UTF-8 (a
// UTF-8 byte order mark is skipped).
Xml_Load_Result Load_Xml_Text(std::string_view text, unsigned parse_options = pugi::parse_default,
                              const Xml_Load_Limits& limits = {});
Xml_Load_Result Load_Xml_File(const std::filesystem::path& path, unsigned parse_options = pugi::parse_default,
                              const Xml_Load_Limits& limits = {});

}  // namespace platform
