#pragma once
// The document layer the PLCopen binding is built on: a DOM over pugixml
// with lookups that create what is missing, a registry per node class from
// child tag to node class, and collections of the children of one tag.
//
// Nodes are handed out as small handle classes (IXMLNode and the typed
// interfaces derived from it). A handle keeps its document alive; it holds
// no state of its own, so every getter reads the document and every setter
// writes it at once.
//
// Reading never changes the document: a getter of an absent child element
// answers an empty handle (false as a bool, its values empty) that still
// knows where that element would stand, and an absent attribute or text
// child reads empty. Only setters, Add, Insert and Create make elements,
// the absent ones above them included, each at its place in the schema
// order of its parent's class (the order of the class table); a new item
// of a list follows the items it already has.
//
// pugixml knows no namespaces. An element's namespace is resolved here from
// the xmlns declarations in scope, and an element made by a setter, Add,
// Insert or Create takes its parent's prefix, so that a prefixed project
// stays in one namespace.
//
// Errors of the caller (an index out of range, a cast to an interface the
// node does not answer, a missing node of the layer's named lookups with
// auto-creation off) raise EXMLDocError with the layer's messages. Value
// getters never raise: an empty or malformed value reads 0 or false and
// says so to a caller that asks.
// Text setters refuse (answer false, change nothing) text that is not UTF-8
// or holds a character XML 1.0 forbids, so every written document is
// well-formed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace plc {

class EXMLDocError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The class table, as data ---------------------------------------------

enum class TXMLShape : uint8_t { Node, Collection, List, Derived };
enum class TXMLValueType : uint8_t { Text, Int64, Bool, Int32 };
enum class TXMLChildKind : uint8_t { Node, Text, List };

struct TXMLClass;

struct TXMLAttributeRow {
  const char* name;
  TXMLValueType type;
};

struct TXMLChildRow {
  const char* tag;
  TXMLChildKind kind;
  const TXMLClass* cls;  // the node class or the list class; null for text
};

struct TXMLClass {
  const char* name;        // "TXMLProject"
  TXMLShape shape;
  const TXMLClass* base;   // derived: the class it extends; otherwise null
  const char* bound_to;    // tags it is made for, comma separated; "" when none
  std::span<const TXMLAttributeRow> attributes;  // its own, in getter order
  std::span<const TXMLChildRow> children;        // its own, in schema order
  const char* item_tag;    // collection and list: "" when the owner fixes it
  const TXMLClass* item_class;

  // Whether a node of this class answers the interface of `other`.
  bool Is(const TXMLClass& other) const;
  // The place of a child with this tag in the schema order: its row among
  // the registrations (the base's before its own), the items of a
  // collection; -1 when nothing is registered for it.
  int Schema_Rank(std::string_view tag) const;
  // The class a child element with this tag is presented as, after the
  // construction steps: the registrations (own, then the base's), the
  // items of a collection. Null when nothing is registered.
  const TXMLClass* Registered(std::string_view tag) const;
};

// The plain element node and the plain collection, for unregistered nodes.
extern const TXMLClass TXMLNode_Class;
extern const TXMLClass TXMLNodeCollection_Class;

// ---- Document ---------------------------------------------------------------

enum TXMLDocOption : unsigned {
  doNodeAutoCreate = 1u << 0,
  doNodeAutoIndent = 1u << 1,
  doAttrNull = 1u << 2,
  doAutoPrefix = 1u << 3,
  doNamespaceDecl = 1u << 4,
};

// Options of the documents the binding makes.
constexpr unsigned kBindingDocOptions = doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl;

// pugixml options that keep everything a document holds (comments,
// processing instructions, CDATA, whitespace-only text), so that a load and
// a save give the same document back.
constexpr unsigned kKeepAllParse = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;

class IXMLNode;

// The document and what the layer keeps beside it. Shared by every handle
// into it.
class TXMLDocument {
 public:
  TXMLDocument() = default;

  pugi::xml_document& Dom() { return dom_; }
  unsigned Options = kBindingDocOptions;

  // The document binding: the document element with this tag in this
  // namespace is presented as `cls`.
  void Bind(std::string tag, std::string namespace_uri, const TXMLClass* cls);
  const TXMLClass* Bound_Class(pugi::xml_node element) const;
  // The class an element is presented as, from the document element down
  // through the registrations; null for one no class registers.
  const TXMLClass* Presented_Class(pugi::xml_node element) const;

  // Child lists of `parent` changed (element added or removed, content
  // replaced): cached positions under it are stale.
  void Children_Changed(pugi::xml_node parent);
  // The item at `index` among the children of `owner` matching `tag`,
  // walking on from the last item asked for when nothing changed since.
  pugi::xml_node Item(pugi::xml_node owner, std::string_view tag, size_t index);

 private:
  struct Cursor {
    std::vector<std::pair<const void*, uint64_t>> chain;  // owner and ancestors with their versions
    std::string tag;
    size_t index = 0;
    pugi::xml_node node;
  };
  bool Still_Valid(const Cursor& cursor) const;

  pugi::xml_document dom_;
  std::string bound_tag_;
  std::string bound_namespace_;
  const TXMLClass* bound_class_ = nullptr;
  std::unordered_map<const void*, uint64_t> versions_;
  Cursor cursor_;
};

class IXMLNodeList;
class IXMLAttributeList;

class IXMLDocument {
 public:
  IXMLDocument() = default;
  explicit IXMLDocument(std::shared_ptr<TXMLDocument> document) : document_(std::move(document)) {}
  explicit operator bool() const { return document_ != nullptr; }

  IXMLNode DocumentElement() const;
  // The whole document as written raw: prolog, document element, epilogue.
  std::string XML() const;
  unsigned Options() const { return document_->Options; }
  void Set_Options(unsigned options) { document_->Options = options; }
  const std::shared_ptr<TXMLDocument>& Shared() const { return document_; }

 private:
  std::shared_ptr<TXMLDocument> document_;
};

// A new empty document with the binding's options.
IXMLDocument NewXMLDocument();

// ---- Nodes ------------------------------------------------------------------

class IXMLNode {
 public:
  IXMLNode() = default;
  IXMLNode(std::shared_ptr<TXMLDocument> document, pugi::xml_node node, const TXMLClass* cls);
  static const TXMLClass& Class() { return TXMLNode_Class; }
  // Whether the element is in the document (one an empty handle stands
  // for may have been made through another handle since).
  explicit operator bool() const { return static_cast<bool>(Present()); }
  // Makes the element an empty handle stands for, where it belongs, and
  // answers it; a present one is answered as it is.
  IXMLNode Create();

  std::string NodeName() const;  // qualified
  std::string LocalName() const;
  std::string Prefix() const;
  std::string NamespaceURI() const;
  bool IsTextElement() const;  // an element whose content is text only
  // The node's text: for an element its text content, for a text, comment
  // or processing instruction its value.
  std::string Text() const;
  // Replaces the element's content by this text (escaped on writing),
  // making the element when it is absent.
  bool Set_Text(std::string_view text);
  std::string NodeValue() const { return Text(); }
  bool Set_NodeValue(std::string_view text) { return Set_Text(text); }
  // The node's markup, raw.
  std::string XML() const;
  IXMLNode ParentNode() const;
  IXMLNodeList ChildNodes() const;
  IXMLAttributeList AttributeNodes() const;
  bool HasChildNodes() const;
  IXMLDocument OwnerDocument() const { return IXMLDocument(document_); }
  const TXMLClass& NodeClass() const { return *class_; }
  // The element; a null node while it is absent.
  pugi::xml_node Dom() const { return Present(); }

  bool operator==(const IXMLNode& other) const { return Present() == other.Present(); }

 protected:
  // Where an absent element would be made: in its parent's element, under
  // this tag.
  struct TAbsent;

  // The accessors the generated interfaces are made of. The getters read
  // (an absent attribute or child is empty, no value); the setters make
  // what is absent.
  std::string Attr_Text(const char* name) const;
  int64_t Attr_Int64(const char* name, bool* has_value) const;
  int32_t Attr_Int32(const char* name, bool* has_value) const;
  bool Attr_Bool(const char* name, bool* has_value) const;
  bool Set_Attr_Text(const char* name, std::string_view value);
  void Set_Attr_Int64(const char* name, int64_t value);
  void Set_Attr_Int32(const char* name, int32_t value);
  void Set_Attr_Bool(const char* name, bool value);
  std::string Child_Text(const char* tag) const;
  bool Set_Child_Text(const char* tag, std::string_view value);
  // The child element of that tag, or an empty handle that makes it there.
  template <class I>
  I Child(const char* tag, const TXMLClass& cls) const {
    I child(document_, Find_Child(tag), &cls);
    IXMLNode& node = child;
    if (!node.node_) node.Absent_In(*this, tag);
    return child;
  }
  // The list of this node's children of that tag (no element of its own).
  template <class L>
  L List(const char* tag, const TXMLClass& cls) const {
    L list(document_, Present(), &cls, tag);
    static_cast<IXMLNode&>(list).absent_ = absent_;
    return list;
  }

  // The element, looked up again while it is absent; never made here.
  pugi::xml_node Present() const;
  // The element, made (with what is absent above it) when it is absent;
  // null only for a handle of nothing.
  pugi::xml_node Made() const;
  pugi::xml_node Find_Child(std::string_view tag) const;
  // The child of that tag, made at its place in the schema order when it
  // is absent.
  pugi::xml_node Made_Child(std::string_view tag) const;
  // The attribute of that name, made when it is absent.
  pugi::xml_attribute Made_Attribute(const char* name);
  void Absent_In(const IXMLNode& parent, std::string_view tag);

  std::shared_ptr<TXMLDocument> document_;
  mutable pugi::xml_node node_;  // null while the element is absent
  const TXMLClass* class_ = &TXMLNode_Class;
  std::string item_tag_;                   // collections and lists
  std::shared_ptr<const TAbsent> absent_;  // how to make the element while it may be absent

  friend class IXMLNodeList;
  friend class IXMLAttributeList;
  friend class IXMLNodeCollection;
  template <class I>
  friend I Cast(const IXMLNode& node);
};

// The child nodes of one node (elements, text, comments, ...), each element
// presented as the class its parent registers for its tag.
class IXMLNodeList {
 public:
  explicit IXMLNodeList(IXMLNode owner) : owner_(std::move(owner)) {}
  size_t Count() const;
  IXMLNode Get(size_t index) const;  // raises "List index out of bounds (%d)"
  // The first child element of that name; null handle when there is none.
  IXMLNode FindNode(std::string_view name) const;
  // The same, made at its place in the schema order when missing
  // (auto-creation), or raising "Node \"%s\" not found".
  IXMLNode Named(std::string_view name) const;
  void Clear();
  void Delete(size_t index);
  // The index the node had, -1 when it is no child here.
  int Remove(const IXMLNode& node);

 private:
  IXMLNode owner_;
};

class IXMLAttributeList {
 public:
  explicit IXMLAttributeList(IXMLNode owner) : owner_(std::move(owner)) {}
  size_t Count() const;
  std::string Name(size_t index) const;
  std::string Value(size_t index) const;
  bool Has(std::string_view name) const;
  // The attribute's value; created empty when missing (auto-creation) or
  // raising "Node \"%s\" not found".
  std::string Named(std::string_view name) const;
  bool Set(std::string_view name, std::string_view value);
  bool Delete(std::string_view name);

 private:
  IXMLNode owner_;
};

// The children of one tag: the items of a collection element (its own
// children) or of a list (children of its owner, which holds others too).
class IXMLNodeCollection : public IXMLNode {
 public:
  IXMLNodeCollection() = default;
  IXMLNodeCollection(std::shared_ptr<TXMLDocument> document, pugi::xml_node node, const TXMLClass* cls,
                     std::string item_tag = {});
  static const TXMLClass& Class() { return TXMLNodeCollection_Class; }
  size_t Count() const;
  IXMLNode Item(size_t index) const;
  void Clear();
  void Delete(size_t index);
  int Remove(const IXMLNode& node);
  const std::string& ItemTag() const { return item_tag_; }

  // The same as the item interface's Add and Insert, for code that knows
  // the class only as data.
  IXMLNode Add_Node() { return IXMLNode(document_, Add_Element(), &Item_Class()); }
  IXMLNode Insert_Node(size_t index) { return IXMLNode(document_, Insert_Element(index), &Item_Class()); }

 protected:
  pugi::xml_node Item_Element(size_t index) const;
  pugi::xml_node Add_Element();
  pugi::xml_node Insert_Element(size_t index);
  const TXMLClass& Item_Class() const { return *class_->item_class; }
};

// The node as the interface `I`; raises "Interface not supported" when its
// class does not answer it.
template <class I>
I Cast(const IXMLNode& node) {
  if (!node || !node.class_->Is(I::Class())) throw EXMLDocError("Interface not supported");
  I result;
  static_cast<IXMLNode&>(result) = node;
  return result;
}

// Re-indents XML text: a fresh document holding a copy of the tree,
// elements on lines of their own, two blanks a level; the content of an
// element that holds text is written as it is.
std::string Reindented(const pugi::xml_node& root, bool with_prolog);

// Namespace helpers.
std::string Namespace_Of(pugi::xml_node element);
bool Same_Tag(pugi::xml_node parent, pugi::xml_node child, std::string_view tag);

}  // namespace plc
