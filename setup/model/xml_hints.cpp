/*
 * Answers a hint by walking the loaded XML tree from its root, one path part per level, and
 * starting again from the root whenever the element found points elsewhere with "sameAs". The tree
 * is loaded once in the constructor and only read afterwards; a null document stands for a file
 * that was not loaded, and lookups then end at once.
 */
#include "setup/model/xml_hints.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/system_info.h"
#include "platform/xml_load.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

std::vector<std::string_view> PathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '/' || path[i] == ' ')) ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/' && path[i] != ' ') ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

pugi::xml_node Find(const pugi::xml_document& document, std::string_view path) {
  const std::vector<std::string_view> parts = PathParts(path);
  // Without this an empty path, or one of slashes and blanks only, would answer the root element
  // itself.
  if (parts.empty()) return {};
  pugi::xml_node node = document.document_element();
  for (const std::string_view part : parts) {
    pugi::xml_node next;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element && part == child.name()) {
        // The first child of that name is final: a later one of the same name is not tried, even
        // if the rest of the path exists only there.
        next = child;
        break;
      }
    }
    if (!next) return {};
    node = next;
  }
  return node;
}

}  // namespace

TXMLHints::TXMLHints(const std::string& file_name) {
  std::error_code ec;
  if (file_name.empty() || !std::filesystem::exists(file_name, ec)) return;
  platform::Xml_Load_Result loaded = platform::Load_Xml_File(file_name);
  if (!loaded) {
    SetupLog().AddWarning("Hints", "The hint file is not used: " + loaded.error);
    return;
  }
  document_ = std::move(loaded.document);
}

std::string TXMLHints::GetHint(std::string_view path) const {
  if (!document_ || !document_->document_element() || path.empty()) return std::string(NoHintInfo);
  std::vector<pugi::xml_node> visited;
  std::string current(path);
  // Pass 0 is the element asked for, so 16 links allow 17 elements.
  for (int links = 0; links <= MaxSameAsLinks; ++links) {
    const pugi::xml_node node = Find(*document_, current);
    if (!node) break;
    if (std::find(visited.begin(), visited.end(), node) != visited.end()) break;
    visited.push_back(node);
    // The link goes before the element's own text, which is then ignored.
    if (const pugi::xml_attribute same_as = node.attribute("sameAs")) {
      current = same_as.value();
      continue;
    }
    const std::string text = node.text().get();
    return text.empty() ? std::string(NoHintInfo) : text;
  }
  return std::string(NoHintInfo);
}

TXMLHints& SetupHints() {
  static TXMLHints hints = [] {
    const std::filesystem::path program = platform::Program_Path();
    return TXMLHints((program.parent_path() / "zupHint.xml").string());
  }();
  return hints;
}

}  // namespace setup
