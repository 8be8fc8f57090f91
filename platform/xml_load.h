#pragma once
// Checked loading of XML that comes from outside (files from other people,
// texts carried in device images, hint files): the bytes are held to limits
// before pugixml sees them, so a hostile or broken document is an error
// message, never a crash, a hang or a silently different tree.
//
// What is refused, each with "line L, column C: reason" where a position
// exists:
// - more bytes than the limit (64 MiB unless told otherwise);
// - bytes that are not UTF-8, and characters XML 1.0 forbids (C0 controls
//   other than tab, line feed and carriage return; U+FFFE, U+FFFF), so that
//   what we load any other XML reader reads the same way;
// - an XML declaration naming an encoding other than UTF-8 (or US-ASCII),
//   whose bytes would mean something else to every other reader;
// - a document type declaration: no entity is ever expanded, and a
//   document that relies on one is not taken half-read;
// - elements nested deeper than the limit (256 unless told otherwise, or
//   none for a caller whose own walks of the tree never recurse);
// - anything pugixml finds not well-formed.
// A file must be a regular file (a FIFO or a device would block or never
// end).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace platform {

// No limit of depth: the tree is then walked after the parse only when
// the text may hold processing instructions (to refuse one that pretends
// to be a declaration, and to drop those not asked for). A walk of a large
// tree costs a good part of its parse.
inline constexpr size_t Xml_No_Depth_Limit = SIZE_MAX;

struct Xml_Load_Limits {
  size_t max_bytes = size_t{64} << 20;
  size_t max_depth = 256;  // the document element is depth 1; Xml_No_Depth_Limit for none
};

struct Xml_Load_Result {
  std::unique_ptr<pugi::xml_document> document;  // null when refused
  std::string error;                             // empty when loaded

  explicit operator bool() const { return document != nullptr; }
};

// `parse_options` are pugixml's (pugi::parse_default, pugi::parse_full, ...);
// the document type check is added to them, and the encoding is always
// UTF-8 (a UTF-8 byte order mark is skipped).
Xml_Load_Result Load_Xml_Buffer(std::span<const uint8_t> bytes, unsigned parse_options = pugi::parse_default,
                                const Xml_Load_Limits& limits = {});
Xml_Load_Result Load_Xml_Text(std::string_view text, unsigned parse_options = pugi::parse_default,
                              const Xml_Load_Limits& limits = {});
// The same checks with the parse in `text` itself: the document keeps its
// names and values in those bytes rather than in a copy, so the caller
// keeps the string alive, unchanged, as long as the document lives (the
// parse has changed it; it is no longer the text). For large documents
// that are read once: a copy of the text less in memory. Positions in
// messages count lines as the text had them; a column may be off by the
// escapes or line ends the parse had already folded earlier on its line.
// At most 4 GiB.
Xml_Load_Result Load_Xml_In_Place(std::string& text, unsigned parse_options = pugi::parse_default,
                                  const Xml_Load_Limits& limits = {});
Xml_Load_Result Load_Xml_File(const std::filesystem::path& path, unsigned parse_options = pugi::parse_default,
                              const Xml_Load_Limits& limits = {});

// The bytes of a file under the checks Load_Xml_File makes before it
// parses (a regular file, opened without blocking, within the byte
// limit), for a caller that looks at the text first or parses it in
// place. On refusal `text` is empty and `error` says why ("<path>:
// reason"); a message of a later load of the text is not prefixed.
struct Xml_File_Text {
  std::string text;
  std::string error;  // empty when read
};
Xml_File_Text Read_Xml_File(const std::filesystem::path& path, const Xml_Load_Limits& limits = {});

// The bytes of an XML file as UTF-8 text for the checked load, which
// takes nothing else: a file in UTF-16 (known by its byte-order mark, or
// by its first "<" in either byte order), or one whose declaration names
// ISO-8859-1 to -16 or windows-1250 to -1258, is converted, and its
// declaration then names UTF-8. A file in UTF-8, or one that names no
// encoding, comes back as it is (no copy). A byte-order mark outweighs
// the declaration: a file with a UTF-8 mark is UTF-8 and one with a
// UTF-16 mark UTF-16, whatever encoding it declares (the declaration then
// names UTF-8). An encoding we do not convert, bytes that are no text in
// theirs, or a declaration at odds with a UTF-16 text without a mark give
// "line L, column C: reason" naming the encoding.
Xml_File_Text Xml_Text_As_Utf8(std::string bytes);
// Read_Xml_File and Load_Xml_File for files written in any encoding
// Xml_Text_As_Utf8 converts; its refusals are worded like theirs, after
// the path.
Xml_File_Text Read_Xml_File_As_Utf8(const std::filesystem::path& path, const Xml_Load_Limits& limits = {});
Xml_Load_Result Load_Xml_File_As_Utf8(const std::filesystem::path& path, unsigned parse_options = pugi::parse_default,
                                      const Xml_Load_Limits& limits = {});

// The first byte sequence of `text` that is not UTF-8 or is a character XML
// 1.0 forbids, for writers that must never put one into a document.
struct Xml_Text_Fault {
  size_t offset;
  std::string reason;
};
std::optional<Xml_Text_Fault> Find_Xml_Text_Fault(std::string_view text);

// "line L, column C" of a byte offset in `text` (both 1-based, the column in
// characters), for callers that report positions of their own.
std::string Xml_Position_Text(std::string_view text, size_t offset);

}  // namespace platform
