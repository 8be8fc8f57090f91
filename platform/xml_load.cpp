#include "platform/xml_load.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "platform/plain_text.h"

namespace platform {

namespace {

// "line L, column C" of a byte offset, the column counted in characters.
std::string Position(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Xml_Load_Result Refuse(std::string error) { return {nullptr, std::move(error)}; }

// Offset of the first byte that is not UTF-8 or not an XML 1.0 character;
// npos when every byte is.
size_t First_Bad_Character(std::string_view text, const char*& reason) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      if (b0 < 0x20 && b0 != '\t' && b0 != '\n' && b0 != '\r') {
        reason = "a control character XML does not allow";
        return i;
      }
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      code = b0 & 0x07;
    } else {
      reason = "bytes that are not UTF-8";
      return i;
    }
    if (i + length > text.size()) {
      reason = "bytes that are not UTF-8";
      return i;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        reason = "bytes that are not UTF-8";
        return i;
      }
      code = (code << 6) | (b & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      reason = "bytes that are not UTF-8";
      return i;
    }
    if (code == 0xFFFE || code == 0xFFFF) {
      reason = "a character XML does not allow";
      return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// The encoding named by an XML declaration at the start; empty without one.
std::string Declared_Encoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  const size_t end = text.find("?>");
  const std::string_view declaration = text.substr(0, end);
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t i = declaration.find_first_of("\"'", at);
  if (i == std::string_view::npos) return "?";
  const char quote = declaration[i];
  const size_t close = declaration.find(quote, i + 1);
  if (close == std::string_view::npos) return "?";
  return Lower_Case(declaration.substr(i + 1, close - i - 1));
}

size_t Depth(const pugi::xml_node& root) {
  size_t deepest = 0;
  std::vector<std::pair<pugi::xml_node, size_t>> stack;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) stack.emplace_back(child, 1);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (node.type() != pugi::node_element) continue;
    deepest = std::max(deepest, depth);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      stack.emplace_back(child, depth + 1);
  }
  return deepest;
}

}  // namespace

Xml_Load_Result Load_Xml_Text(std::string_view text, unsigned parse_options, const Xml_Load_Limits& limits) {
  if (text.size() > limits.max_bytes)
    return Refuse("the document has " + std::to_string(text.size()) + " bytes, more than the " +
                  std::to_string(limits.max_bytes) + " allowed");
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const char* reason = "";
  if (const size_t bad = First_Bad_Character(body, reason); bad != std::string_view::npos)
    return Refuse(Position(body, bad) + ": " + reason);
  if (const std::string encoding = Declared_Encoding(body);
      !encoding.empty() && encoding != "utf-8" && encoding != "us-ascii")
    return Refuse("line 1, column 1: the document declares the encoding \"" + encoding + "\"; only UTF-8 is read");

  auto document = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result parsed =
      document->load_buffer(body.data(), body.size(), parse_options | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) {
    return Refuse(Position(body, static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0))) + ": " +
                  parsed.description());
  }
  for (pugi::xml_node node = document->first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype)
      return Refuse("the document has a document type declaration, which is not read");
  }
  if (Depth(*document) > limits.max_depth)
    return Refuse("elements are nested deeper than " + std::to_string(limits.max_depth));
  return {std::move(document), {}};
}

Xml_Load_Result Load_Xml_File(const std::filesystem::path& path, unsigned parse_options,
                              const Xml_Load_Limits& limits) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Refuse("\"" + path.string() + "\": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refuse("\"" + path.string() + "\" is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limits.max_bytes)
    return Refuse("\"" + path.string() + "\" has " + std::to_string(st.st_size) + " bytes, more than the " +
                  std::to_string(limits.max_bytes) + " allowed");
  const std::optional<std::string> text = Read_File(path);
  if (!text) return Refuse("\"" + path.string() + "\" cannot be read");
  Xml_Load_Result result = Load_Xml_Text(*text, parse_options, limits);
  if (!result) result.error = "\"" + path.string() + "\", " + result.error;
  return result;
}

}  // namespace platform
