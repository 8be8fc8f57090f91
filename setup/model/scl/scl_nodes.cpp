#include "setup/model/scl/scl_nodes.h"

#include <bit>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace setup {

namespace {

// Marks an element of another namespace: no SCL name begins with it.
constexpr std::string_view ForeignMark = "\x01";

struct Declaration {
  std::string_view prefix;  // "" for the default namespace
  std::string_view uri;
  size_t depth;
};

// The namespace name bound to `prefix` by the declarations in scope; ""
// when none.
std::string_view Bound(const std::vector<Declaration>& scope, std::string_view prefix) {
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
    if (it->prefix == prefix) return it->uri;
  }
  return {};
}

}  // namespace

void Normalize_Scl_Names(pugi::xml_document& document) {
  std::vector<Declaration> scope;
  struct Frame {
    pugi::xml_node node;
    size_t depth;
  };
  std::vector<Frame> pending;
  std::string_view file_namespace;
  for (pugi::xml_node child = document.last_child(); child; child = child.previous_sibling()) {
    if (child.type() == pugi::node_element) pending.push_back({child, 1});
  }
  while (!pending.empty()) {
    Frame frame = pending.back();
    pending.pop_back();
    while (!scope.empty() && scope.back().depth >= frame.depth) scope.pop_back();
    for (pugi::xml_attribute attribute : frame.node.attributes()) {
      const std::string_view name = attribute.name();
      if (name == "xmlns") scope.push_back({{}, attribute.value(), frame.depth});
      if (name.substr(0, 6) == "xmlns:") scope.push_back({name.substr(6), attribute.value(), frame.depth});
    }
    const std::string_view name = frame.node.name();
    const size_t colon = name.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
    const std::string_view uri = Bound(scope, prefix);
    if (frame.depth == 1 && name == "SCL") file_namespace = uri;
    if (!Is_Scl_Namespace(prefix, uri, file_namespace)) {
      frame.node.set_name((std::string(ForeignMark) + std::string(name)).c_str());
    } else if (colon != std::string_view::npos) {
      frame.node.set_name(std::string(name.substr(colon + 1)).c_str());
    }
    for (pugi::xml_node child = frame.node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) pending.push_back({child, frame.depth + 1});
    }
  }
}

namespace {

// Calls `visit(at)` for every ':' and 'x' of the text in order, until it
// returns false; whether none did. A large file is read once for both,
// sixteen bytes at a time.
template <typename Visit>
bool Each_Colon_And_X(std::string_view text, const Visit& visit) {
  size_t at = 0;
#if defined(__SSE2__)
  for (; text.size() - at >= 16; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    for (unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
             _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(':')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('x')))));
         found != 0; found &= found - 1) {
      if (!visit(at + static_cast<size_t>(std::countr_zero(found)))) return false;
    }
  }
#endif
  for (; at < text.size(); ++at) {
    if ((text[at] == ':' || text[at] == 'x') && !visit(at)) return false;
  }
  return true;
}

}  // namespace

bool Scl_Names_Are_Plain(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Colons are rare outside names with a prefix: from each, back over the
  // name it may be part of; an element's name starts right after a "<".
  constexpr std::string_view NameEnds = " \t\r\n<>/\"'=!?&;";
  constexpr std::string_view Xmlns = "xmlns";
  size_t floor = 0;  // past the colon before: the walk from there said no already
  return Each_Colon_And_X(text, [&](size_t at) {
    if (text[at] == ':') {
      size_t k = at;
      while (k > floor && NameEnds.find(text[k - 1]) == std::string_view::npos) --k;
      if (k > 0 && text[k - 1] == '<') return false;
      floor = at + 1;
      return true;
    }
    if (text.substr(at, Xmlns.size()) != Xmlns) return true;
    size_t k = at + Xmlns.size();
    // A prefix's declaration matters only to prefixed names.
    if (k < text.size() && text[k] == ':') return true;
    while (k < text.size() && is_blank(text[k])) ++k;
    if (k >= text.size() || text[k] != '=') return false;
    ++k;
    while (k < text.size() && is_blank(text[k])) ++k;
    if (k >= text.size() || (text[k] != '"' && text[k] != '\'')) return false;
    const size_t close = text.find(text[k], k + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view uri = text.substr(k + 1, close - k - 1);
    return uri.empty() || uri == SclNamespace;
  });
}

std::string_view Scl_Local_Name(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return {};
  const std::string_view name = node.name();
  if (name.substr(0, ForeignMark.size()) == ForeignMark) return {};
  return name;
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
