#pragma once
// The parts of an SCL document the signal reader reads, as a compact tree:
// the root, its IEDs down to the data-set members, DOIs and report
// controls, the Communication section down to the address parts, and the
// DataTypeTemplates down to the DOs, DAs, SDOs and BDAs. Every element
// kept carries its attributes, its first text (as the document's text()
// gives it) and whether it has any content; the children of the elements
// the reader never looks into (a DOI's DAIs, a Substation, a Private
// section) are passed over.
//
// Two readers make the same outline:
// - Outline_Scl_Text reads the text itself: a well-formed document with
//   no document type and no processing instruction, in UTF-8 with no
//   character XML forbids (Find_Xml_Text_Fault), whose entities are the
//   five named ones and character references. It is
//   stricter than the parser: what it takes, the checked XML load takes
//   and parses into the same tree. Anything else it leaves, and the caller
//   parses the file.
// - Outline_Scl_Document reads a parsed document, its names normalised
//   (Normalize_Scl_Names) unless Scl_Names_Are_Plain found them plain.
// A large SCD is read in about the time a parse takes, without a tree of
// every element and attribute of the file in memory.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace setup {

// The elements the reader tells apart; every other is Other. A data-set
// member is a Fcda in any letter case, as the reader takes it.
enum class SclKind : uint8_t {
  Other,
  Ied,
  AccessPoint,
  Server,
  LDevice,
  Ln0,
  Ln,
  Doi,
  DataSet,
  Fcda,
  ReportControl,
  Communication,
  SubNetwork,
  ConnectedAP,
  Address,
  DataTypeTemplates,
  LNodeType,
  Do,
  DoType,
  Sdo,
  Da,
  DaType,
  Bda,
};

class SclOutline {
 public:
  static constexpr uint32_t None = UINT32_MAX;

  struct Attribute {
    uint32_t name, name_size;
    uint32_t value, value_size;
  };
  // A large file has a few for each signal: kept small.
  struct Element {
    uint32_t name = 0;
    uint16_t name_size = 0;
    SclKind kind = SclKind::Other;
    bool has_content = false;                          // any child: element, text or CDATA
    uint32_t attributes = 0;                           // the first; they run to the next element's
    uint32_t first_child = None, next_sibling = None;  // kept elements only
    uint32_t text = None;                              // the first text or CDATA child: a place in texts_
  };

  // The document element; None for an empty outline.
  uint32_t Root() const { return elements_.empty() ? None : 0; }
  const Element& At(uint32_t element) const { return elements_[element]; }
  size_t Size() const { return elements_.size(); }

  std::string_view Name(const Element& element) const { return View(element.name, element.name_size); }
  bool Has_Text(const Element& element) const { return element.text != None; }
  // The element's first text; "" when it has none.
  std::string_view Text(const Element& element) const {
    return element.text == None ? std::string_view{} : View(texts_[element.text].at, texts_[element.text].size);
  }
  std::span<const Attribute> Attributes(const Element& element) const {
    const size_t next = static_cast<size_t>(&element - elements_.data()) + 1;
    const uint32_t end =
        next < elements_.size() ? elements_[next].attributes : static_cast<uint32_t>(attributes_.size());
    return {attributes_.data() + element.attributes, end - element.attributes};
  }
  std::string_view Name(const Attribute& attribute) const { return View(attribute.name, attribute.name_size); }
  std::string_view Value(const Attribute& attribute) const { return View(attribute.value, attribute.value_size); }
  // The value of the first attribute of that name; "" when there is none.
  std::string_view Value(const Element& element, std::string_view name) const;
  // The first kept child of that kind; None when there is none.
  uint32_t Child(uint32_t element, SclKind kind) const;

  // Two outlines hold the same tree: names, attributes, texts, contents.
  bool Same_Tree(const SclOutline& other) const;

  void Clear();

 private:
  friend class SclOutlineWriter;
  // A piece lies in the document's text, or with this bit in own_ (a
  // value the reader unescaped, or any piece of a parsed document).
  static constexpr uint32_t Own = uint32_t{1} << 31;
  std::string_view View(uint32_t at, uint32_t size) const {
    return {((at & Own) ? own_.data() : text_.data()) + (at & ~Own), size};
  }

  struct Piece {
    uint32_t at, size;
  };
  std::string_view text_;
  std::string own_;
  std::vector<Element> elements_;
  std::vector<Attribute> attributes_;
  std::vector<Piece> texts_;
};

// The kind of an element of that (local) name.
SclKind Scl_Kind_Of(std::string_view name);

// Reads an SCL text (see above) into the outline; false, the outline
// cleared, for a text it leaves to the parser. With `namespaces` the names
// are read as Normalize_Scl_Names makes them (an SCL element by its local
// name, any other with none); without, as written, and an element name
// with a prefix is left to the parser. The outline points into `text`,
// which must stay as it is while the outline is used.
bool Outline_Scl_Text(const std::string& text, bool namespaces, SclOutline& outline);
// Reads a parsed document whose names Normalize_Scl_Names made local (an
// element of another namespace has no name the reader knows). The outline
// holds copies: the document may go.
void Outline_Scl_Document(const pugi::xml_document& document, SclOutline& outline);

}  // namespace setup
