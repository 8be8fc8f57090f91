#include "setup/model/scl/scl_outline.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "platform/code_page.h"
#include "platform/xml_load.h"
#include "setup/model/scl/scl_nodes.h"

namespace setup {

SclKind Scl_Kind_Of(std::string_view name) {
  struct Known {
    std::string_view name;
    SclKind kind;
  };
  auto among = [&](std::initializer_list<Known> names) {
    for (const Known& known : names) {
      if (known.name == name) return known.kind;
    }
    return SclKind::Other;
  };
  // Every element of a large file is asked: by its length first.
  switch (name.size()) {
    case 2:
      return among({{"LN", SclKind::Ln}, {"DO", SclKind::Do}, {"DA", SclKind::Da}});
    case 3:
      return among({{"DOI", SclKind::Doi},
                    {"IED", SclKind::Ied},
                    {"LN0", SclKind::Ln0},
                    {"SDO", SclKind::Sdo},
                    {"BDA", SclKind::Bda}});
    case 4: {
      // A data-set member is taken in any letter case (only letters fold
      // into letters with the 0x20 bit).
      char folded[4];
      for (size_t k = 0; k < 4; ++k) folded[k] = static_cast<char>(name[k] | 0x20);
      return std::string_view(folded, 4) == "fcda" ? SclKind::Fcda : SclKind::Other;
    }
    case 6:
      return among({{"Server", SclKind::Server}, {"DOType", SclKind::DoType}, {"DAType", SclKind::DaType}});
    case 7:
      return among({{"LDevice", SclKind::LDevice}, {"DataSet", SclKind::DataSet}, {"Address", SclKind::Address}});
    case 9:
      return among({{"LNodeType", SclKind::LNodeType}});
    case 10:
      return among({{"SubNetwork", SclKind::SubNetwork}});
    case 11:
      return among({{"AccessPoint", SclKind::AccessPoint}, {"ConnectedAP", SclKind::ConnectedAP}});
    case 13:
      return among({{"ReportControl", SclKind::ReportControl}, {"Communication", SclKind::Communication}});
    case 17:
      return among({{"DataTypeTemplates", SclKind::DataTypeTemplates}});
    default:
      return SclKind::Other;
  }
}

namespace {

// Whether the reader looks at the children of an element of that kind.
bool Is_Open(SclKind kind) {
  switch (kind) {
    case SclKind::Ied:
    case SclKind::AccessPoint:
    case SclKind::Server:
    case SclKind::LDevice:
    case SclKind::Ln0:
    case SclKind::Ln:
    case SclKind::DataSet:
    case SclKind::Communication:
    case SclKind::SubNetwork:
    case SclKind::ConnectedAP:
    case SclKind::Address:
    case SclKind::DataTypeTemplates:
    case SclKind::LNodeType:
    case SclKind::DoType:
    case SclKind::DaType:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view SclOutline::Value(const Element& element, std::string_view name) const {
  for (const Attribute& attribute : Attributes(element)) {
    if (Name(attribute) == name) return Value(attribute);
  }
  return {};
}

uint32_t SclOutline::Child(uint32_t element, SclKind kind) const {
  if (element == None) return None;
  for (uint32_t child = elements_[element].first_child; child != None; child = elements_[child].next_sibling) {
    if (elements_[child].kind == kind) return child;
  }
  return None;
}

void SclOutline::Clear() {
  text_ = {};
  own_.clear();
  elements_.clear();
  attributes_.clear();
  texts_.clear();
}

bool SclOutline::Same_Tree(const SclOutline& other) const {
  if (elements_.size() != other.elements_.size()) return false;
  for (size_t k = 0; k < elements_.size(); ++k) {
    const Element& a = elements_[k];
    const Element& b = other.elements_[k];
    if (Name(a) != other.Name(b) || a.kind != b.kind || Has_Text(a) != other.Has_Text(b) ||
        a.has_content != b.has_content || Text(a) != other.Text(b) || a.first_child != b.first_child ||
        a.next_sibling != b.next_sibling) {
      return false;
    }
    const std::span<const Attribute> left = Attributes(a);
    const std::span<const Attribute> right = other.Attributes(b);
    if (left.size() != right.size()) return false;
    for (size_t n = 0; n < left.size(); ++n) {
      if (Name(left[n]) != other.Name(right[n]) || Value(left[n]) != other.Value(right[n])) return false;
    }
  }
  return true;
}

// Builds an outline element by element, in document order: the kept
// elements are numbered as they start, and each is linked to its parent's
// last kept child.
class SclOutlineWriter {
 public:
  explicit SclOutlineWriter(SclOutline& outline) : outline_(outline) {}

  // A piece of the document's text.
  static uint32_t In_Text(size_t offset) { return static_cast<uint32_t>(offset); }
  // Bytes kept by the outline itself; their place.
  uint32_t Own(std::string_view bytes) {
    const size_t at = outline_.own_.size();
    outline_.own_.append(bytes);
    return static_cast<uint32_t>(at) | SclOutline::Own;
  }
  // Room for `size` bytes kept by the outline; filled by the caller, who
  // then says how many it wrote.
  char* Own_Room(size_t size, uint32_t& at) {
    at = static_cast<uint32_t>(outline_.own_.size()) | SclOutline::Own;
    outline_.own_.resize(outline_.own_.size() + size);
    return outline_.own_.data() + (at & ~SclOutline::Own);
  }
  void Own_Used(uint32_t at, size_t size) { outline_.own_.resize((at & ~SclOutline::Own) + size); }

  // Starts a kept element under `parent` (None for the document element),
  // after `last_child`, the parent's kept child before it; its place.
  uint32_t Start(uint32_t parent, uint32_t last_child, uint32_t name, size_t name_size, SclKind kind) {
    const uint32_t at = static_cast<uint32_t>(outline_.elements_.size());
    SclOutline::Element& element = outline_.elements_.emplace_back();
    element.name = name;
    // A longer name (only a parsed document has one) is no name the reader
    // knows, and stays one that is not empty.
    element.name_size = static_cast<uint16_t>(std::min<size_t>(name_size, UINT16_MAX));
    element.kind = kind;
    element.attributes = static_cast<uint32_t>(outline_.attributes_.size());
    if (last_child != SclOutline::None) {
      outline_.elements_[last_child].next_sibling = at;
    } else if (parent != SclOutline::None) {
      outline_.elements_[parent].first_child = at;
    }
    return at;
  }
  // An attribute of the element started last.
  void Add_Attribute(uint32_t name, size_t name_size, uint32_t value, size_t value_size) {
    outline_.attributes_.push_back({name, static_cast<uint32_t>(name_size), value, static_cast<uint32_t>(value_size)});
  }
  void Set_Text(uint32_t element, uint32_t at, size_t size) {
    outline_.elements_[element].text = static_cast<uint32_t>(outline_.texts_.size());
    outline_.texts_.push_back({at, static_cast<uint32_t>(size)});
  }
  SclOutline::Element& At(uint32_t element) { return outline_.elements_[element]; }
  void Set_Text(std::string_view text) { outline_.text_ = text; }
  std::string_view View(uint32_t at, size_t size) const { return outline_.View(at, static_cast<uint32_t>(size)); }
  // Room for the elements and attributes a text of that size may hold,
  // so that a large file's lists do not grow (each growth copies them).
  // Room never used costs no memory, only addresses.
  void Reserve(size_t text_size) {
    outline_.elements_.reserve(text_size / 48);
    outline_.attributes_.reserve(text_size / 12);
  }

 private:
  SclOutline& outline_;
};

namespace {

// ---- The text itself ---------------------------------------------------------

// The classes of bytes the reader tells apart. Blank, NameStart and
// NamePart are the parser's (every byte from 0x80 is part of a name); a
// colon is a name's part too, kept apart because an element's prefix is
// its namespace's. Stop marks the bytes a value's scan halts at: either
// quote, an entity, a tab or line end (made blanks), a "<", and the NUL
// past the text. TextStop marks what a text needs more than a copy for:
// an entity, and a CR (made a line feed).
constexpr uint8_t Blank = 1, NameStart = 2, NamePart = 4, Colon = 8, Stop = 16, TextStop = 32;
constexpr std::array<uint8_t, 256> Byte_Classes() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bits |= Blank;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80) bits |= NameStart | NamePart;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') bits |= NamePart;
    if (c == ':') bits |= Colon;
    if (c == '&' || c == '\t' || c == '\n' || c == '\r' || c == '<' || c == 0 || c == '"' || c == '\'') bits |= Stop;
    if (c == '&' || c == '\r') bits |= TextStop;
    classes[static_cast<size_t>(c)] = bits;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> ByteClasses = Byte_Classes();

inline uint8_t Class_Of(const char* at) { return ByteClasses[static_cast<unsigned char>(*at)]; }

// Reads an SCL text. Every method returns false for what it leaves to the
// parser: a text that is no well-formed document (the parser then says
// what is wrong with it), or one that needs more than this reader does.
// The text ends in a NUL and holds none before it (Outline_Scl_Text
// refuses one), so no scan runs past it.
class Text_Reader {
 public:
  Text_Reader(std::string_view text, bool namespaces, SclOutlineWriter& writer)
      : begin_(text.data()), end_(text.data() + text.size()), at_(begin_), namespaces_(namespaces), writer_(writer) {}

  bool Read() {
    if (end_ - at_ >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) at_ += 3;
    if (at_[0] == '<' && at_[1] == '?' && !Declaration()) return false;
    bool root_read = false;
    for (;;) {
      Skip_Blanks();
      if (at_ == end_) return root_read;
      if (*at_ != '<') return false;  // text beside the document element
      if (Starts_With("<!--")) {
        if (!Comment()) return false;
        continue;
      }
      if (root_read || !Element()) return false;
      root_read = true;
    }
  }

 private:
  struct Open {
    uint32_t element;     // None when not kept
    uint32_t last_child;  // kept
    const char* name;     // as written, for the end tag
    size_t name_size;
    size_t scope_size;  // of the namespace declarations before the element's own
    bool keeps_children;
  };
  // A namespace declaration in scope: "" for the default namespace.
  struct Namespace {
    std::string_view prefix;
    std::string uri;
  };

  bool Starts_With(std::string_view start) const {
    return static_cast<size_t>(end_ - at_) >= start.size() && std::memcmp(at_, start.data(), start.size()) == 0;
  }
  void Skip_Blanks() {
    while (Class_Of(at_) & Blank) ++at_;
  }
  uint32_t Offset(const char* at) const { return SclOutlineWriter::In_Text(static_cast<size_t>(at - begin_)); }
  // A name at the reader's place; its size, 0 when none starts there.
  // With `no_prefix` (an element's name read without namespaces) a name
  // with a prefix is left to the parser; any other is taken as written,
  // as the parser takes it.
  size_t Name(bool no_prefix = false) {
    if (!(Class_Of(at_) & (NameStart | Colon))) return 0;
    const char* const start = at_;
    at_ = Name_End(at_ + 1);
    const size_t size = static_cast<size_t>(at_ - start);
    if (no_prefix && std::memchr(start, ':', size)) return 0;
    return size;
  }

  // The first byte from `at` on that is no part of a name (the NUL after
  // the text is none).
  static const char* Name_End(const char* at) {
    while (Class_Of(at) & (NamePart | Colon)) ++at;
    return at;
  }

  // "<?xml", attributes, "?>": only at the start, naming no encoding but
  // UTF-8. The load finds the encoding as the first "encoding" up to the
  // first "?>": a declaration where those are anything but the encoding
  // attribute and the declaration's end is left to it.
  bool Declaration() {
    const char* const start = at_;
    if (!Starts_With("<?xml") || !(Class_Of(at_ + 5) & Blank)) return false;
    at_ += 5;
    const char* encoding = nullptr;
    for (;;) {
      const char* const before = at_;
      Skip_Blanks();
      if (at_[0] == '?' && at_[1] == '>') {
        const std::string_view declaration(start, static_cast<size_t>(at_ - start));
        if (declaration.find("?>") != std::string_view::npos) return false;
        const size_t first = declaration.find("encoding");
        if (encoding ? first != static_cast<size_t>(encoding - start) : first != std::string_view::npos) {
          return false;
        }
        at_ += 2;
        return true;
      }
      if (at_ == before) return false;
      const char* const name = at_;
      const size_t name_size = Name();
      if (name_size == 0) return false;
      const char* value = nullptr;
      size_t value_size = 0;
      if (!Equals_And_Value(value, value_size, nullptr)) return false;
      if (std::string_view(name, name_size) == "encoding") {
        if (encoding) return false;
        encoding = name;
        std::string folded(value, value_size);
        for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (folded != "utf-8") return false;
      }
    }
  }

  // At "<!--": past the "-->" that ends the comment.
  bool Comment() {
    const std::string_view rest(at_ + 4, static_cast<size_t>(end_ - at_ - 4));
    const size_t end = rest.find("-->");
    if (end == std::string_view::npos) return false;
    at_ = rest.data() + end + 3;
    return true;
  }

  // After an attribute's name: "=", its quoted value, unescaped into the
  // outline's own bytes when it holds an entity or a tab or line end (the
  // parser makes those blanks). With `kept_at` the place of the value as
  // the outline keeps it; without, the checks alone.
  [[gnu::always_inline]] bool Equals_And_Value(const char*& value, size_t& value_size, uint32_t* kept_at) {
    Skip_Blanks();
    if (*at_ != '=') return false;
    ++at_;
    Skip_Blanks();
    const char quote = *at_;
    if (quote != '"' && quote != '\'') return false;
    const char* const start = ++at_;
    bool plain = true;
    for (;; ++at_) {
      while (!(Class_Of(at_) & Stop)) ++at_;
      const char c = *at_;
      if (c == quote) break;
      if (c == '<' || (c == 0 && at_ == end_)) return false;
      if (c != '"' && c != '\'') plain = false;
    }
    value = start;
    value_size = static_cast<size_t>(at_ - start);
    ++at_;
    if (kept_at) {
      if (plain) {
        *kept_at = Offset(start);
      } else if (!Unescape(std::string_view(start, value_size), true, *kept_at, value_size)) {
        return false;
      }
    } else if (!plain && !Unescape_Check(std::string_view(start, value_size))) {
      return false;
    }
    // The parser wants a blank, "/" or ">" after a value (in the
    // declaration, "?").
    const char next = *at_;
    return (Class_Of(at_) & Blank) || next == '/' || next == '>' || (next == '?' && kept_at == nullptr);
  }

  // An entity at the start of `text` ("&...;"): its bytes (UTF-8, at most
  // four) to `to`; the entity's length, 0 for one this reader leaves to the
  // parser. Taken: the five named ones, and a character reference in
  // decimal or with "&#x" in hex, of at most seven or six digits, to a
  // character that is no surrogate and not 0.
  static size_t Entity(std::string_view text, char* to, size_t& written) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> Named{
        {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    for (const auto& [name, c] : Named) {
      if (text.substr(0, name.size()) == name) {
        *to = c;
        written = 1;
        return name.size();
      }
    }
    if (text.substr(0, 2) != "&#") return 0;
    const bool hex = text.size() > 2 && text[2] == 'x';
    size_t k = hex ? 3 : 2;
    uint32_t code = 0;
    const size_t first = k;
    for (; k < text.size() && k - first < (hex ? 6u : 7u); ++k) {
      const char c = text[k];
      if (c >= '0' && c <= '9') {
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(c - '0');
      } else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
        code = code * 16 + static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        break;
      }
    }
    if (k == first || k >= text.size() || text[k] != ';') return 0;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    written = platform::Encode_Utf8(code, to);
    return k + 1;
  }
  static bool Unescape_Check(std::string_view text) {
    for (size_t k = text.find('&'); k != std::string_view::npos; k = text.find('&', k + 1)) {
      char bytes[4];
      size_t written = 0;
      if (Entity(text.substr(k), bytes, written) == 0) return false;
    }
    return true;
  }
  // The text as the parser gives it: entities replaced; in a value every
  // tab and line end a blank (a CR LF one), in a text every CR LF and lone
  // CR a line feed.
  bool Unescape(std::string_view text, bool value, uint32_t& kept_at, size_t& kept_size) {
    char* to = writer_.Own_Room(text.size(), kept_at);
    char* const start = to;
    for (size_t k = 0; k < text.size();) {
      const char c = text[k];
      if (c == '&') {
        // Never longer than the entity: the room of the text holds it.
        size_t written = 0;
        const size_t size = Entity(text.substr(k), to, written);
        if (size == 0) return false;
        to += written;
        k += size;
      } else if (c == '\r') {
        *to++ = value ? ' ' : '\n';
        k += k + 1 < text.size() && text[k + 1] == '\n' ? 2 : 1;
      } else if (value && (c == '\t' || c == '\n')) {
        *to++ = ' ';
        ++k;
      } else {
        *to++ = c;
        ++k;
      }
    }
    kept_size = static_cast<size_t>(to - start);
    writer_.Own_Used(kept_at, kept_size);
    return true;
  }

  // A start tag at the reader's place ("<" and a name), its attributes and
  // its end; pushes an element that has content to come. `parent` is the
  // element the tag is in (null for the document element); it may move as
  // the stack grows, and is not used after.
  bool Start_Tag(Open* parent) {
    ++at_;
    const char* const name = at_;
    const size_t name_size = Name(!namespaces_);
    if (name_size == 0 || name_size > UINT16_MAX) return false;
    uint32_t element = SclOutline::None;
    const bool kept = !parent || parent->keeps_children;
    SclKind kind = SclKind::Other;
    if (kept) {
      if (!namespaces_) kind = Scl_Kind_Of(std::string_view(name, name_size));
      element = writer_.Start(parent ? parent->element : SclOutline::None,
                              parent ? parent->last_child : SclOutline::None, Offset(name), name_size, kind);
      if (parent) parent->last_child = element;
    }
    if (parent && parent->element != SclOutline::None) writer_.At(parent->element).has_content = true;
    const size_t scope_size = scope_.size();
    for (;;) {
      const char* const before = at_;
      Skip_Blanks();
      const char c = *at_;
      if (c == '/' || c == '>') {
        if (c == '/' && at_[1] != '>') return false;
        if (kept && namespaces_) kind = Resolve(element, std::string_view(name, name_size), !parent);
        const bool keeps_children = kept && (!parent || Is_Open(kind));
        if (c == '/') {
          at_ += 2;
          if (scope_.size() != scope_size) scope_.resize(scope_size);
          return true;
        }
        ++at_;
        stack_.push_back({element, SclOutline::None, name, name_size, scope_size, keeps_children});
        return true;
      }
      // An attribute: after a blank.
      if (at_ == before) return false;
      const char* const attribute = at_;
      const size_t attribute_size = Name();
      if (attribute_size == 0) return false;
      const char* value = nullptr;
      size_t value_size = 0;
      uint32_t kept_value = 0;
      if (!Equals_And_Value(value, value_size, kept ? &kept_value : nullptr)) return false;
      if (!kept) continue;
      writer_.Add_Attribute(Offset(attribute), attribute_size, kept_value, value_size);
      if (namespaces_ && attribute_size >= 5 && std::memcmp(attribute, "xmlns", 5) == 0) {
        const std::string_view attribute_name(attribute, attribute_size);
        if (attribute_name == "xmlns") {
          scope_.push_back({{}, std::string(writer_.View(kept_value, value_size))});
        } else if (attribute_name.substr(0, 6) == "xmlns:") {
          scope_.push_back({attribute_name.substr(6), std::string(writer_.View(kept_value, value_size))});
        }
      }
    }
  }

  // A kept element's name with the namespaces in scope, as the document's
  // names are normalised: an SCL element (Is_Scl_Namespace) by its local
  // name; any other with no name. Its kind.
  SclKind Resolve(uint32_t element, std::string_view name, bool document_element) {
    const size_t colon = name.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
    std::string_view uri;
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->prefix == prefix) {
        uri = it->uri;
        break;
      }
    }
    if (document_element && name == "SCL") file_namespace_ = uri;
    SclOutline::Element& kept = writer_.At(element);
    if (!Is_Scl_Namespace(prefix, uri, file_namespace_)) {
      kept.name_size = 0;
      kept.kind = SclKind::Other;
    } else {
      const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      kept.name = Offset(local.data());
      kept.name_size = static_cast<uint16_t>(local.size());
      kept.kind = Scl_Kind_Of(local);
    }
    return kept.kind;
  }

  // The document element and everything in it, without recursion.
  bool Element() {
    if (!Start_Tag(nullptr)) return false;
    while (!stack_.empty()) {
      // Text up to the next "<": a node of its own unless it is only
      // blanks.
      const char* const start = at_;
      Skip_Blanks();
      if (*at_ != '<') {
        const char* const lt = static_cast<const char*>(std::memchr(at_, '<', static_cast<size_t>(end_ - at_)));
        if (!lt) return false;
        at_ = lt;
        if (!Text_Child(stack_.back(), std::string_view(start, static_cast<size_t>(lt - start)), Offset(start), true)) {
          return false;
        }
      }
      if (at_ == end_) return false;
      Open& open = stack_.back();
      const char next = at_[1];
      if (next == '/') {
        at_ += 2;
        const char* const name = at_;
        const size_t name_size = Name();
        if (name_size != open.name_size || std::memcmp(name, open.name, name_size) != 0) return false;
        Skip_Blanks();
        if (*at_ != '>') return false;
        ++at_;
        if (scope_.size() != open.scope_size) scope_.resize(open.scope_size);
        stack_.pop_back();
      } else if (next == '!') {
        if (Starts_With("<!--")) {
          if (!Comment()) return false;
        } else if (Starts_With("<![CDATA[")) {
          const std::string_view rest(at_ + 9, static_cast<size_t>(end_ - at_ - 9));
          const size_t end = rest.find("]]>");
          if (end == std::string_view::npos) return false;
          if (!Text_Child(open, rest.substr(0, end), Offset(rest.data()), false)) return false;
          at_ = rest.data() + end + 3;
        } else {
          return false;  // a document type, or anything else "<!": the parser's
        }
      } else if (!Start_Tag(&open)) {
        return false;  // "<?" among them
      }
    }
    return true;
  }

  // A text or CDATA child of the open element: the element's first text
  // when it has none yet. Escapes count only in text.
  bool Text_Child(const Open& open, std::string_view text, uint32_t at, bool escapes) {
    bool special = false;
    for (char c : text) {
      if (ByteClasses[static_cast<unsigned char>(c)] & TextStop) {
        special = true;
        break;
      }
    }
    if (special && escapes && !Unescape_Check(text)) return false;
    if (open.element == SclOutline::None) return true;
    SclOutline::Element& element = writer_.At(open.element);
    element.has_content = true;
    if (element.text != SclOutline::None) return true;
    uint32_t kept_at = at;
    size_t kept_size = text.size();
    if (special) {
      if (!escapes) {
        // A CDATA section: its "&" is a letter.
        char* to = writer_.Own_Room(text.size(), kept_at);
        char* const begin = to;
        for (size_t k = 0; k < text.size(); ++k) {
          if (text[k] == '\r') {
            *to++ = '\n';
            if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
          } else {
            *to++ = text[k];
          }
        }
        kept_size = static_cast<size_t>(to - begin);
        writer_.Own_Used(kept_at, kept_size);
      } else if (!Unescape(text, false, kept_at, kept_size)) {
        return false;
      }
    }
    writer_.Set_Text(open.element, kept_at, kept_size);
    return true;
  }

  const char* const begin_;
  const char* const end_;
  const char* at_;
  const bool namespaces_;
  SclOutlineWriter& writer_;
  std::vector<Open> stack_;
  std::vector<Namespace> scope_;
  std::string file_namespace_;  // the default namespace the document element "SCL" declares
};

}  // namespace

bool Outline_Scl_Text(const std::string& text, bool namespaces, SclOutline& outline) {
  outline.Clear();
  // Offsets into the text take 31 bits. The reader's scans stop at the
  // NUL after the text, so none may come before it: the fault check
  // refuses one (as it does every other control character), and any
  // byte the load would refuse.
  if (text.size() >= (size_t{1} << 31) || platform::Find_Xml_Text_Fault(text)) return false;
  SclOutlineWriter writer(outline);
  writer.Set_Text(text);
  writer.Reserve(text.size());
  Text_Reader reader(text, namespaces, writer);
  if (reader.Read()) return true;
  outline.Clear();
  return false;
}

// ---- A parsed document -------------------------------------------------------

void Outline_Scl_Document(const pugi::xml_document& document, SclOutline& outline) {
  outline.Clear();
  SclOutlineWriter writer(outline);
  const pugi::xml_node root = document.document_element();
  if (!root) return;
  struct Frame {
    pugi::xml_node node;
    uint32_t element;
    uint32_t last_child;
    bool keeps_children;
  };
  auto start = [&](pugi::xml_node node, Frame* parent) {
    const std::string_view name = Scl_Local_Name(node);
    const SclKind kind = Scl_Kind_Of(name);
    const uint32_t element =
        writer.Start(parent ? parent->element : SclOutline::None, parent ? parent->last_child : SclOutline::None,
                     writer.Own(name), name.size(), kind);
    if (parent) parent->last_child = element;
    for (pugi::xml_attribute attribute : node.attributes()) {
      const std::string_view attribute_name = attribute.name();
      const std::string_view value = attribute.value();
      const uint32_t name_at = writer.Own(attribute_name);
      writer.Add_Attribute(name_at, attribute_name.size(), writer.Own(value), value.size());
    }
    SclOutline::Element& kept = writer.At(element);
    kept.has_content = static_cast<bool>(node.first_child());
    if (const pugi::xml_node text = node.text().data()) {
      const std::string_view value = text.value();
      writer.Set_Text(element, writer.Own(value), value.size());
    }
    return Frame{node, element, SclOutline::None, !parent || Is_Open(kind)};
  };
  // Depth first, in document order, without recursion.
  std::vector<Frame> stack{start(root, nullptr)};
  std::vector<pugi::xml_node> next{root.first_child()};
  while (!stack.empty()) {
    pugi::xml_node& child = next.back();
    while (child && child.type() != pugi::node_element) child = child.next_sibling();
    if (!child || !stack.back().keeps_children) {
      stack.pop_back();
      next.pop_back();
      continue;
    }
    const pugi::xml_node node = child;
    child = child.next_sibling();
    stack.push_back(start(node, &stack.back()));
    next.push_back(node.first_child());
  }
}

}  // namespace setup
