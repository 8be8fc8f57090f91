#include "setup/scl/scl_nodes.h"

namespace setup {

namespace {

// Whether an attribute name declares `prefix` ("xmlns" for the default
// namespace, "xmlns:p" for p).
bool Declares(std::string_view attribute, std::string_view prefix) {
  constexpr std::string_view xmlns = "xmlns";
  if (attribute.substr(0, xmlns.size()) != xmlns) return false;
  attribute.remove_prefix(xmlns.size());
  if (prefix.empty()) return attribute.empty();
  return attribute.size() == prefix.size() + 1 && attribute[0] == ':' && attribute.substr(1) == prefix;
}

// The namespace name bound to `prefix` at `node`: the nearest declaration
// among the node and its ancestors; "" when none.
std::string_view Namespace_Of(pugi::xml_node node, std::string_view prefix) {
  for (pugi::xml_node at = node; at && at.type() == pugi::node_element; at = at.parent()) {
    for (pugi::xml_attribute attribute : at.attributes()) {
      if (Declares(attribute.name(), prefix)) return attribute.value();
    }
  }
  return {};
}

}  // namespace

std::string_view Scl_Local_Name(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return {};
  const std::string_view name = node.name();
  const size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
  const std::string_view uri = Namespace_Of(node, prefix);
  // A prefix nobody declared names no namespace we could trust.
  if (!prefix.empty() && uri != SclNamespace) return {};
  if (!uri.empty() && uri != SclNamespace) return {};
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Scl_Child(pugi::xml_node node, std::string_view local_name) {
  for (pugi::xml_node child : node.children()) {
    if (Is_Scl_Element(child, local_name)) return child;
  }
  return {};
}

std::string Single_Line_Text(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) c = ' ';
  }
  return result;
}

std::string Fcda_Reference(const XmlFCDA& fcda, std::string_view ied_name) {
  auto dollars = [](std::string text) {
    for (char& c : text) {
      if (c == '.') c = '$';
    }
    return text;
  };
  std::string reference(ied_name);
  reference += fcda.Get(0) + "/" + fcda.Get(1) + fcda.Get(2) + fcda.Get(3) + "$" + fcda.Get(6) + "$" +
               dollars(fcda.Get(4));
  const std::string da_name = fcda.Get(5);
  if (!da_name.empty()) reference += "$" + dollars(da_name);
  return reference;
}

}  // namespace setup
