/*
 * Presents a pugixml tree as typed nodes, lists and collections, and writes it out as indented
 * text. The root gets its class from what was bound to the document, and elements below get theirs
 * from their parent's child rows. A handle to an absent child holds its parent and tag: reading
 * looks the child up again, writing makes it together with its absent ancestors. Collections find
 * their items through one cursor kept in the document, which can be trusted only while every
 * change of children is reported to Children_Changed. Reindented works on the bare tree, without
 * the classes.
 */
#include "setup/plc_project/xml_node_layer.h"

#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/xml_load.h"

namespace plc {

// These two stand for any single node and any collection. No class names them as its base, so
// TXMLClass::Is answers for them by shape.
const TXMLClass TXMLNode_Class{"TXMLNode", TXMLShape::Node, nullptr, "", {}, {}, "", nullptr};
const TXMLClass TXMLNodeCollection_Class{"TXMLNodeCollection", TXMLShape::Collection, nullptr, "", {}, {}, "",
                                         &TXMLNode_Class};

namespace {

constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

std::string_view Prefix_Of(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string_view Local_Of(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

[[noreturn]] void Out_Of_Bounds(size_t index) {
  throw EXMLDocError("List index out of bounds (" + std::to_string(index) + ")");
}

[[noreturn]] void Not_Found(std::string_view name) {
  throw EXMLDocError("Node \"" + std::string(name) + "\" not found");
}

bool Is_Xml_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Is_Xml_Space(text.front())) text.remove_prefix(1);
  while (!text.empty() && Is_Xml_Space(text.back())) text.remove_suffix(1);
  return text;
}

// Blanks around the number and one leading plus are taken off first, because from_chars accepts
// neither. The whole rest must be digits in range: " +12 " gives 12, while "12x", an empty text or
// an overflow gives 0 with has_value false.
template <class Integer>
Integer Parse_Integer(std::string_view text, bool* has_value) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool ok = !text.empty() && error == std::errc() && end == text.data() + text.size();
  if (has_value) *has_value = ok;
  return ok ? value : 0;
}

// Setters ask this before they make anything, so that refused text leaves the tree as it was.
bool Text_Is_Allowed(std::string_view text) { return !platform::Find_Xml_Text_Fault(text).has_value(); }

// The name a new child of `parent` gets: the parent's prefix on the tag, so
// that it lands in the parent's namespace whichever way that was declared.
std::string Child_Name(pugi::xml_node parent, std::string_view tag) {
  // Under a parent written `ns:project` the tag `types` becomes `ns:types`. A tag that already has
  // a prefix is kept as given.
  const std::string_view prefix = Prefix_Of(parent.name());
  if (prefix.empty() || tag.find(':') != std::string_view::npos) return std::string(tag);
  return std::string(prefix) + ":" + std::string(tag);
}

pugi::xml_node First_Matching(pugi::xml_node parent, std::string_view tag) {
  // A null parent has no children, so lookups through a chain of absent nodes end here with a null
  // node.
  if (!parent) return {};
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && Same_Tag(parent, child, tag)) return child;
  }
  return {};
}

// A new child element of `parent` (presented as `cls`) with this tag, at
// its place in the schema order: before the first child that the schema
// puts after it, else at the end. Children the class does not register
// (a vendor's, comments) keep their places.
pugi::xml_node Insert_In_Schema_Order(pugi::xml_node parent, const TXMLClass& cls, std::string_view tag) {
  const std::string name = Child_Name(parent, tag);
  // A tag the class does not know ranks -1 and goes to the end. For a known one, say rank 1 among
  // children of ranks 0, 1 and 3, the new element goes before the 3, after its equals.
  const int rank = cls.Schema_Rank(tag);
  if (rank >= 0) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view local = Local_Of(child.name());
      // A foreign element may share its local name with a registered child; its rank would then be
      // meaningless, so it is passed over.
      if (!Same_Tag(parent, child, local)) continue;
      if (cls.Schema_Rank(local) > rank) return parent.insert_child_before(name.c_str(), child);
    }
  }
  return parent.append_child(name.c_str());
}

// A new item of the list of `tag` children of `owner`: after the items it
// has, or at the tag's place in the schema order for the first.
pugi::xml_node Insert_List_Item(pugi::xml_node owner, const TXMLClass& owner_class, std::string_view tag) {
  // From the end: a collection of thousands of items is not walked for
  // each one added.
  for (pugi::xml_node child = owner.last_child(); child; child = child.previous_sibling()) {
    if (child.type() == pugi::node_element && Same_Tag(owner, child, tag))
      return owner.insert_child_after(Child_Name(owner, tag).c_str(), child);
  }
  return Insert_In_Schema_Order(owner, owner_class, tag);
}

}  // namespace

// ---- Classes ----------------------------------------------------------------

bool TXMLClass::Is(const TXMLClass& other) const {
  // A list counts as a collection here, and neither of the two counts as a plain node.
  if (&other == &TXMLNode_Class) return shape != TXMLShape::Collection && shape != TXMLShape::List;
  if (&other == &TXMLNodeCollection_Class) return shape == TXMLShape::Collection || shape == TXMLShape::List;
  for (const TXMLClass* cls = this; cls; cls = cls->base) {
    if (cls == &other) return true;
  }
  return false;
}

int TXMLClass::Schema_Rank(std::string_view tag) const {
  // The chain from the first base down: an extension's content follows its
  // base's.
  std::vector<const TXMLClass*> chain;
  // Inserting at the front turns the walk from derived to base into base first. With two rows in
  // the base and one in the extension, the ranks are 0 and 1 for the base and 2 for the
  // extension's row.
  for (const TXMLClass* cls = this; cls; cls = cls->base) chain.insert(chain.begin(), cls);
  int rank = 0;
  for (const TXMLClass* cls : chain) {
    for (const TXMLChildRow& row : cls->children) {
      if (tag == row.tag) return rank;
      ++rank;
    }
    // The items of a collection rank after the rows of the class that declares them.
    if (cls->shape == TXMLShape::Collection && tag == cls->item_tag) return rank;
  }
  return -1;
}

const TXMLClass* TXMLClass::Registered(std::string_view tag) const {
  // The walk starts at the class itself, so its own row for a tag wins over a base's row.
  for (const TXMLClass* cls = this; cls; cls = cls->base) {
    for (const TXMLChildRow& row : cls->children) {
      if (tag != row.tag) continue;
      switch (row.kind) {
        case TXMLChildKind::Node:
          return row.cls;
        case TXMLChildKind::List:
          // In the tree a list has no element of its own: the child found under this tag is one of
          // its items, hence the item's class.
          return row.cls->item_class;
        case TXMLChildKind::Text:
          // Text children have no class; callers present them as plain nodes. The search ends here
          // and does not go on to a base.
          return nullptr;
      }
    }
    if ((cls->shape == TXMLShape::Collection) && tag == cls->item_tag) return cls->item_class;
  }
  return nullptr;
}

// ---- Namespaces -------------------------------------------------------------

std::string Namespace_Of(pugi::xml_node element) {
  const std::string_view prefix = Prefix_Of(element.name());
  // The prefix xml is bound by the XML standard itself and needs no declaration in the document.
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  const std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
    // The innermost declaration wins, even an empty one: xmlns="" takes an element out of the
    // outer default namespace, so the walk must stop there.
    if (pugi::xml_attribute attribute = node.attribute(declaration.c_str())) return attribute.value();
  }
  return {};
}

bool Same_Tag(pugi::xml_node parent, pugi::xml_node child, std::string_view tag) {
  const std::string_view name = child.name();
  // An equal name is accepted without looking at namespaces, which spares the walk up to the root
  // for the usual document.
  if (name == tag) return true;
  // A child written with another prefix (or none) is the same tag when it
  // lies in its parent's namespace; one of a vendor's namespace is not.
  if (Local_Of(name) != tag || tag.find(':') != std::string_view::npos) return false;
  // For a parent `a:project`, a child `a:types` and the tag `types`, the local name fits and both
  // prefixes lead to the same declaration, so the child matches.
  return Namespace_Of(child) == Namespace_Of(parent);
}

// ---- Document ---------------------------------------------------------------

void TXMLDocument::Bind(std::string tag, std::string namespace_uri, const TXMLClass* cls) {
  bound_tag_ = std::move(tag);
  bound_namespace_ = std::move(namespace_uri);
  bound_class_ = cls;
}

const TXMLClass* TXMLDocument::Bound_Class(pugi::xml_node element) const {
  if (!bound_class_ || !element) return nullptr;
  // Prefixes are free to differ; the local name and the resolved namespace decide together.
  if (Local_Of(element.name()) != bound_tag_) return nullptr;
  return Namespace_Of(element) == bound_namespace_ ? bound_class_ : nullptr;
}

const TXMLClass* TXMLDocument::Presented_Class(pugi::xml_node element) const {
  // Holds the element first and the root last. A node does not know its class, so it is worked out
  // again from the bound root downwards.
  std::vector<pugi::xml_node> path;
  for (pugi::xml_node up = element; up && up.type() == pugi::node_element; up = up.parent()) path.push_back(up);
  if (path.empty()) return nullptr;
  const TXMLClass* cls = Bound_Class(path.back());
  // Starts at the root's child and ends at the element: for a path of three, i takes the values 1
  // and 0. A root alone skips the loop and keeps its bound class. One unregistered step makes the
  // class null for everything beneath it.
  for (size_t i = path.size() - 1; i-- > 0 && cls;) {
    const TXMLClass* child = cls->Registered(Local_Of(path[i].name()));
    cls = child && Same_Tag(path[i + 1], path[i], Local_Of(path[i].name())) ? child : nullptr;
  }
  return cls;
}

// Must follow every insertion or removal of children, also one made directly on a pugi node;
// otherwise Item may resume from a node that is freed or has moved to another index. The count is
// never reset.
void TXMLDocument::Children_Changed(pugi::xml_node parent) { ++versions_[parent.internal_object()]; }

bool TXMLDocument::Still_Valid(const Cursor& cursor) const {
  // A node removed anywhere above the cursor changed its parent's version,
  // and that parent is in the chain: stale pointers are never followed.
  for (const auto& [node, version] : cursor.chain) {
    // A node without an entry has never been reported as changed and counts as version 0, the same
    // value Item records for it.
    const auto found = versions_.find(node);
    if ((found == versions_.end() ? 0 : found->second) != version) return false;
  }
  return !cursor.chain.empty();
}

// Finds the index-th child with this tag, continuing from the last one found where possible.
// Reading items 0 to n-1 in order then costs one step each instead of a walk from the start.
pugi::xml_node TXMLDocument::Item(pugi::xml_node owner, std::string_view tag, size_t index) {
  pugi::xml_node node;
  size_t at = 0;
  // The cursor only moves forward: after item 5, item 7 takes two steps, while item 3 starts over
  // from the first. The front of the chain is the owner, so another collection's cursor is not
  // taken for this one.
  const bool resume = cursor_.node && cursor_.tag == tag && !cursor_.chain.empty() &&
                      cursor_.chain.front().first == owner.internal_object() && cursor_.index <= index &&
                      Still_Valid(cursor_);
  if (resume) {
    node = cursor_.node;
    at = cursor_.index;
  } else {
    node = First_Matching(owner, tag);
  }
  while (node && at < index) {
    // Steps over comments, text and elements with other tags, so that only matching elements
    // advance the index.
    do {
      node = node.next_sibling();
    } while (node && !(node.type() == pugi::node_element && Same_Tag(owner, node, tag)));
    ++at;
  }
  // Past the end the cursor is left as it was, still good for the next call.
  if (!node) return {};
  // A resumed search has just proved that owner, tag and versions are unchanged, so only index and
  // node need updating below.
  if (!resume) {
    cursor_.chain.clear();
    // Records the owner and all its ancestors up to the document node, because removing any of
    // them would free the cursor's node as well.
    for (pugi::xml_node up = owner; up; up = up.parent()) {
      const auto found = versions_.find(up.internal_object());
      cursor_.chain.emplace_back(up.internal_object(), found == versions_.end() ? 0 : found->second);
    }
    cursor_.tag = std::string(tag);
  }
  cursor_.index = index;
  cursor_.node = node;
  return node;
}

IXMLDocument NewXMLDocument() { return IXMLDocument(std::make_shared<TXMLDocument>()); }

IXMLNode IXMLDocument::DocumentElement() const {
  pugi::xml_node element = document_->Dom().document_element();
  if (!element) return {};
  // A root that does not fit the binding is still answered, as a plain node; refusing it is left
  // to the cast to a typed interface.
  const TXMLClass* cls = document_->Bound_Class(element);
  return IXMLNode(document_, element, cls ? cls : &TXMLNode_Class);
}

std::string IXMLDocument::XML() const {
  std::ostringstream out;
  document_->Dom().save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// ---- Node -------------------------------------------------------------------

struct IXMLNode::TAbsent {
  // The parent is a handle of its own and may be absent too, so a chain of these can describe
  // several missing levels.
  IXMLNode parent;
  std::string tag;
};

IXMLNode::IXMLNode(std::shared_ptr<TXMLDocument> document, pugi::xml_node node, const TXMLClass* cls)
    : document_(std::move(document)), node_(node), class_(cls ? cls : &TXMLNode_Class) {
  // Lets a plain handle to a collection element know its item tag too, not only one built as
  // IXMLNodeCollection.
  if (class_->shape == TXMLShape::Collection && class_->item_tag) item_tag_ = class_->item_tag;
}

void IXMLNode::Absent_In(const IXMLNode& parent, std::string_view tag) {
  absent_ = std::make_shared<const TAbsent>(TAbsent{parent, std::string(tag)});
}

pugi::xml_node IXMLNode::Present() const {
  // The lookup is repeated on each call until it succeeds, so a handle taken while the child was
  // missing picks it up once another handle has made it. A found node is kept in node_.
  if (!node_ && absent_) node_ = First_Matching(absent_->parent.Present(), absent_->tag);
  return node_;
}

pugi::xml_node IXMLNode::Made() const {
  if (Present() || !absent_) return node_;
  // Made_Child calls Made on the parent first, so missing levels are created from the outermost
  // inwards. If a child and its parent are both absent, the parent is inserted, then the child
  // into it.
  node_ = absent_->parent.Made_Child(absent_->tag);
  return node_;
}

// Makes an absent element without giving it any content.
IXMLNode IXMLNode::Create() {
  Made();
  return *this;
}

pugi::xml_node IXMLNode::Find_Child(std::string_view tag) const { return First_Matching(Present(), tag); }

pugi::xml_node IXMLNode::Made_Child(std::string_view tag) const {
  pugi::xml_node parent = Made();
  if (!parent) return {};
  // An existing child is reused, so calling a setter twice does not produce a second element.
  if (pugi::xml_node child = First_Matching(parent, tag)) return child;
  // The place comes from the class of this handle; held as a plain node, the parent knows no ranks
  // and the child goes to the end.
  pugi::xml_node child = Insert_In_Schema_Order(parent, *class_, tag);
  document_->Children_Changed(parent);
  return child;
}

pugi::xml_attribute IXMLNode::Made_Attribute(const char* name) {
  pugi::xml_node element = Made();
  if (!element) return {};
  pugi::xml_attribute attribute = element.attribute(name);
  // With no element to hold it the attribute stays null, and pugixml's set_value on a null
  // attribute does nothing and answers false.
  return attribute ? attribute : element.append_attribute(name);
}

std::string IXMLNode::NodeName() const { return Present().name(); }
std::string IXMLNode::LocalName() const { return std::string(Local_Of(Present().name())); }
std::string IXMLNode::Prefix() const { return std::string(Prefix_Of(Present().name())); }
std::string IXMLNode::NamespaceURI() const {
  return Present().type() == pugi::node_element ? Namespace_Of(node_) : std::string();
}

// An element with no children at all counts as a text element. A comment or a child element inside
// makes it none.
bool IXMLNode::IsTextElement() const {
  if (Present().type() != pugi::node_element) return false;
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return false;
  }
  return true;
}

std::string IXMLNode::Text() const {
  if (!Present()) return {};
  if (node_.type() != pugi::node_element) return node_.value();
  std::string text;
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    // Only direct text is joined: in an element holding "a", a child element and "b", the result
    // is "ab", without the child's own text.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

bool IXMLNode::Set_Text(std::string_view text) {
  // The text is checked before Made runs, so a refused text does not leave a new empty element
  // behind.
  if (!Text_Is_Allowed(text) || !Made()) return false;
  if (node_.type() != pugi::node_element) return node_.set_value(std::string(text).c_str());
  while (pugi::xml_node child = node_.first_child()) node_.remove_child(child);
  // All former children are gone by now, elements included, and handles to them must not be used
  // again. Empty text adds no node, leaving the element without children.
  if (!text.empty()) node_.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
  document_->Children_Changed(node_);
  return true;
}

std::string IXMLNode::XML() const {
  if (!Present()) return {};
  std::ostringstream out;
  node_.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

IXMLNode IXMLNode::ParentNode() const {
  // An absent node answers the parent it was asked from, which may itself be absent.
  if (!Present()) return absent_ ? absent_->parent : IXMLNode();
  pugi::xml_node parent = node_.parent();
  // The document node above the root is not presented as a parent.
  if (!parent || parent.type() != pugi::node_element) return {};
  const TXMLClass* cls = document_->Presented_Class(parent);
  if (cls && (cls->shape == TXMLShape::Collection || cls->shape == TXMLShape::List)) {
    return IXMLNodeCollection(document_, parent, cls, cls->item_tag);
  }
  return IXMLNode(document_, parent, cls);
}

IXMLNodeList IXMLNode::ChildNodes() const { return IXMLNodeList(*this); }
IXMLAttributeList IXMLNode::AttributeNodes() const { return IXMLAttributeList(*this); }
bool IXMLNode::HasChildNodes() const { return static_cast<bool>(Present().first_child()); }

std::string IXMLNode::Attr_Text(const char* name) const { return Present().attribute(name).value(); }

int64_t IXMLNode::Attr_Int64(const char* name, bool* has_value) const {
  return Parse_Integer<int64_t>(Attr_Text(name), has_value);
}

int32_t IXMLNode::Attr_Int32(const char* name, bool* has_value) const {
  return Parse_Integer<int32_t>(Attr_Text(name), has_value);
}

bool IXMLNode::Attr_Bool(const char* name, bool* has_value) const {
  const std::string value = Attr_Text(name);
  const std::string_view text = Trimmed(value);
  // These are the four spellings of an XML Schema boolean. Anything else, such as "TRUE" or a
  // missing attribute, reads false with has_value false.
  const bool is_true = text == "true" || text == "1";
  if (has_value) *has_value = is_true || text == "false" || text == "0";
  return is_true;
}

bool IXMLNode::Set_Attr_Text(const char* name, std::string_view value) {
  if (!Text_Is_Allowed(value)) return false;
  return Made_Attribute(name).set_value(std::string(value).c_str());
}

void IXMLNode::Set_Attr_Int64(const char* name, int64_t value) {
  Made_Attribute(name).set_value(std::to_string(value).c_str());
}

void IXMLNode::Set_Attr_Int32(const char* name, int32_t value) {
  Made_Attribute(name).set_value(std::to_string(value).c_str());
}

void IXMLNode::Set_Attr_Bool(const char* name, bool value) { Made_Attribute(name).set_value(value ? "true" : "false"); }

std::string IXMLNode::Child_Text(const char* tag) const {
  // A missing child gives a handle with neither node nor parent, whose Text is empty; nothing is
  // created.
  return IXMLNode(document_, Find_Child(tag), nullptr).Text();
}

bool IXMLNode::Set_Child_Text(const char* tag, std::string_view value) {
  // Checked here as well as in Set_Text, because Made_Child would already have added the element
  // by then.
  if (!Text_Is_Allowed(value)) return false;
  pugi::xml_node child = Made_Child(tag);
  return child && IXMLNode(document_, child, nullptr).Set_Text(value);
}

// ---- Child and attribute lists -----------------------------------------------

size_t IXMLNodeList::Count() const {
  size_t count = 0;
  // Counts nodes of every kind, comments and text between elements included. Indexes of this list
  // therefore do not fit IXMLNodeCollection, which counts matching elements only.
  for (pugi::xml_node child = owner_.Present().first_child(); child; child = child.next_sibling()) ++count;
  return count;
}

IXMLNode IXMLNodeList::Get(size_t index) const {
  pugi::xml_node owner = owner_.Present();
  pugi::xml_node child = owner.first_child();
  for (size_t i = 0; child && i < index; ++i) child = child.next_sibling();
  if (!child) Out_Of_Bounds(index);
  const TXMLClass* cls = child.type() == pugi::node_element ? owner_.class_->Registered(Local_Of(child.name()))
                                                            : nullptr;
  // A vendor's element with a registered local name but another namespace is shown as a plain
  // node.
  if (cls && !Same_Tag(owner, child, Local_Of(child.name()))) cls = nullptr;
  if (cls && (cls->shape == TXMLShape::Collection || cls->shape == TXMLShape::List)) {
    return IXMLNodeCollection(owner_.document_, child, cls, cls->item_tag);
  }
  return IXMLNode(owner_.document_, child, cls);
}

IXMLNode IXMLNodeList::FindNode(std::string_view name) const {
  pugi::xml_node child = owner_.Find_Child(name);
  // Here a missing child is an empty handle; Named below throws for it or creates it.
  if (!child) return {};
  return IXMLNode(owner_.document_, child, owner_.class_->Registered(Local_Of(child.name())));
}

IXMLNode IXMLNodeList::Named(std::string_view name) const {
  pugi::xml_node child = owner_.Find_Child(name);
  if (!child) {
    // Without doNodeAutoCreate a missing name is an error; with it, merely asking for the child
    // adds it to the document.
    if (!(owner_.document_->Options & doNodeAutoCreate)) Not_Found(name);
    child = owner_.Made_Child(name);
  }
  return IXMLNode(owner_.document_, child, owner_.class_->Registered(Local_Of(child.name())));
}

// Removes every child node, comments and text too, but leaves the attributes. An absent owner is
// not created.
void IXMLNodeList::Clear() {
  pugi::xml_node owner = owner_.Present();
  if (!owner) return;
  while (pugi::xml_node child = owner.first_child()) owner.remove_child(child);
  owner_.document_->Children_Changed(owner);
}

void IXMLNodeList::Delete(size_t index) {
  pugi::xml_node owner = owner_.Present();
  pugi::xml_node child = owner.first_child();
  for (size_t i = 0; child && i < index; ++i) child = child.next_sibling();
  if (!child) Out_Of_Bounds(index);
  owner.remove_child(child);
  owner_.document_->Children_Changed(owner);
}

int IXMLNodeList::Remove(const IXMLNode& node) {
  pugi::xml_node owner = owner_.Present();
  int index = 0;
  for (pugi::xml_node child = owner.first_child(); child; child = child.next_sibling(), ++index) {
    // Compares node identity, not content, so an equal-looking copy elsewhere is not removed. The
    // answer is the index the node had, or -1 when it is no child of this owner.
    if (child == node.Present()) {
      owner.remove_child(child);
      owner_.document_->Children_Changed(owner);
      return index;
    }
  }
  return -1;
}

size_t IXMLAttributeList::Count() const {
  size_t count = 0;
  for (pugi::xml_attribute a = owner_.Dom().first_attribute(); a; a = a.next_attribute()) ++count;
  return count;
}

namespace {
pugi::xml_attribute Attribute_At(pugi::xml_node node, size_t index) {
  pugi::xml_attribute attribute = node.first_attribute();
  for (size_t i = 0; attribute && i < index; ++i) attribute = attribute.next_attribute();
  // Callers read name and value without checking, so an index past the end has to throw here.
  if (!attribute) Out_Of_Bounds(index);
  return attribute;
}
}  // namespace

std::string IXMLAttributeList::Name(size_t index) const { return Attribute_At(owner_.Dom(), index).name(); }
std::string IXMLAttributeList::Value(size_t index) const { return Attribute_At(owner_.Dom(), index).value(); }
bool IXMLAttributeList::Has(std::string_view name) const {
  return static_cast<bool>(owner_.Dom().attribute(std::string(name).c_str()));
}
std::string IXMLAttributeList::Named(std::string_view name) const {
  const std::string key(name);
  if (pugi::xml_attribute attribute = owner_.Dom().attribute(key.c_str())) return attribute.value();
  if (!(owner_.document_->Options & doNodeAutoCreate)) Not_Found(name);
  // Under doNodeAutoCreate this read adds the attribute with an empty value. The copied handle is
  // needed because Made_Attribute is not const; it still refers to the same element.
  return IXMLNode(owner_).Made_Attribute(key.c_str()).value();
}
bool IXMLAttributeList::Set(std::string_view name, std::string_view value) {
  if (!Text_Is_Allowed(value)) return false;
  return IXMLNode(owner_).Made_Attribute(std::string(name).c_str()).set_value(std::string(value).c_str());
}
bool IXMLAttributeList::Delete(std::string_view name) {
  return owner_.Dom().remove_attribute(std::string(name).c_str());
}

// ---- Collections --------------------------------------------------------------

IXMLNodeCollection::IXMLNodeCollection(std::shared_ptr<TXMLDocument> document, pugi::xml_node node,
                                       const TXMLClass* cls, std::string item_tag)
    : IXMLNode(std::move(document), node, cls ? cls : &TXMLNodeCollection_Class) {
  // A tag given by the caller goes before the class's own, which serves as the default.
  item_tag_ = item_tag.empty() && class_->item_tag ? class_->item_tag : std::move(item_tag);
}

size_t IXMLNodeCollection::Count() const {
  size_t count = 0;
  pugi::xml_node node = Present();
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && Same_Tag(node, child, item_tag_)) ++count;
  }
  return count;
}

pugi::xml_node IXMLNodeCollection::Item_Element(size_t index) const {
  pugi::xml_node node = Present();
  // An absent collection has no items, so every index is out of bounds for it.
  pugi::xml_node item = node ? document_->Item(node, item_tag_, index) : pugi::xml_node();
  if (!item) Out_Of_Bounds(index);
  return item;
}

IXMLNode IXMLNodeCollection::Item(size_t index) const {
  return IXMLNode(document_, Item_Element(index), class_->item_class);
}

pugi::xml_node IXMLNodeCollection::Add_Element() {
  pugi::xml_node node = Made();
  if (!node) return {};
  // A list's items stand among its owner's other children, so the
  // owner's class places the first of them.
  const TXMLClass* owner = document_->Presented_Class(node);
  // If the owner's class cannot be worked out, TXMLNode_Class ranks nothing and the first item
  // goes to the end.
  pugi::xml_node item = Insert_List_Item(node, owner ? *owner : TXMLNode_Class, item_tag_);
  document_->Children_Changed(node);
  return item;
}

pugi::xml_node IXMLNodeCollection::Insert_Element(size_t index) {
  const size_t count = Count();
  // Valid indexes run from 0 to count: with three items, 1 puts the new one before the second, 3
  // appends and 4 throws. The check precedes any change, so a bad index does not create an absent
  // collection.
  if (index > count) Out_Of_Bounds(index);
  if (index == count) return Add_Element();
  pugi::xml_node before = Item_Element(index);
  pugi::xml_node item = node_.insert_child_before(Child_Name(node_, item_tag_).c_str(), before);
  // Item_Element left the cursor on `before`, which has now moved up by one; the new version makes
  // the next lookup count afresh.
  document_->Children_Changed(node_);
  return item;
}

void IXMLNodeCollection::Clear() {
  pugi::xml_node node = Present();
  if (!node) return;
  for (pugi::xml_node child = node.first_child(); child;) {
    // Taken before the removal, after which the child's own link can no longer be read.
    pugi::xml_node next = child.next_sibling();
    // Only the items go. For a list, the owner's other children stand beside them and must stay.
    if (child.type() == pugi::node_element && Same_Tag(node, child, item_tag_)) node.remove_child(child);
    child = next;
  }
  document_->Children_Changed(node);
}

void IXMLNodeCollection::Delete(size_t index) {
  pugi::xml_node item = Item_Element(index);
  node_.remove_child(item);
  // Item_Element has just put the cursor on the item that was removed. Without the new version,
  // the next Item call would follow a freed node.
  document_->Children_Changed(node_);
}

int IXMLNodeCollection::Remove(const IXMLNode& node) {
  pugi::xml_node owner = Present();
  int index = 0;
  for (pugi::xml_node child = owner.first_child(); child; child = child.next_sibling()) {
    if (!(child.type() == pugi::node_element && Same_Tag(owner, child, item_tag_))) continue;
    // The index counts items only, so it agrees with Item and Delete, and is the one the node had
    // before its removal.
    if (child == node.Dom()) {
      owner.remove_child(child);
      document_->Children_Changed(owner);
      return index;
    }
    ++index;
  }
  return -1;
}

// ---- Re-indentation -------------------------------------------------------------

namespace {

// Blank means indentation between elements. CDATA is never blank, even when it holds only spaces.
bool Is_Blank_Text(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata && Trimmed(node.value()).empty();
}

// The namespace declarations in scope while the tree is written, so that an
// element's namespace is found without walking up to the root each time.
class Namespace_Scope {
 public:
  // The declarations of `element`'s ancestors, outermost first.
  explicit Namespace_Scope(pugi::xml_node element) {
    std::vector<pugi::xml_node> ancestors;
    for (pugi::xml_node up = element.parent(); up && up.type() == pugi::node_element; up = up.parent()) {
      ancestors.push_back(up);
    }
    // Collected from the inside out and entered in reverse, so that inner declarations come last
    // and are found first by Of.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) Enter(*it);
  }
  size_t Enter(pugi::xml_node element) {
    // The mark is the number of bindings before this element. Handing it to Leave drops exactly
    // what the element added, so calls must be paired and nested.
    const size_t mark = bindings_.size();
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (name == "xmlns") bindings_.emplace_back(std::string_view{}, a.value());
      if (name.substr(0, 6) == "xmlns:") bindings_.emplace_back(name.substr(6), a.value());
    }
    return mark;
  }
  void Leave(size_t mark) { bindings_.resize(mark); }
  // The namespace of `element`, its own declarations counted.
  std::string_view Of(pugi::xml_node element) const {
    const std::string_view prefix = Prefix_Of(element.name());
    // The element's own declarations are read from its attributes, so Of can be asked before the
    // element has been entered.
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (prefix.empty() ? name == "xmlns" : (name.substr(0, 6) == "xmlns:" && name.substr(6) == prefix)) {
        return a.value();
      }
    }
    // Searched from the back: when a prefix is declared again further in, the inner meaning holds.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

 private:
  // Pairs of prefix and namespace, with an empty prefix for the default one. The views point into
  // the tree's own strings, so the tree must not be changed while a scope is in use.
  std::vector<std::pair<std::string_view, std::string_view>> bindings_;
};

// An element whose content is written exactly as it is: one holding text
// (ST and IL bodies, documentation, mixed XHTML), or XHTML.
bool Holds_Text(pugi::xml_node element, const Namespace_Scope& scope) {
  if (scope.Of(element) == kXhtmlNamespace) return true;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_cdata) return true;
    // Indenting inside such an element would add line breaks and blanks to its text, and so change
    // the content.
    if (child.type() == pugi::node_pcdata && !Is_Blank_Text(child)) return true;
    if (child.type() == pugi::node_element && scope.Of(child) == kXhtmlNamespace) return true;
  }
  return false;
}

struct String_Writer : pugi::xml_writer {
  std::string& out;
  // Keeps a reference, so the target string has to outlive the writer.
  explicit String_Writer(std::string& target) : out(target) {}
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void Append_Escaped_Attribute(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      // A parser turns a literal line break or tab in an attribute into a blank. Written as
      // character references, they come back unchanged.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
}

// Elements on lines of their own, two blanks a level; an element that holds
// text, and everything that is no element, as it is.
void Write_Indented(pugi::xml_node node, size_t depth, Namespace_Scope& scope, std::string& out) {
  out.append(depth * 2, ' ');
  if (node.type() != pugi::node_element || Holds_Text(node, scope)) {
    String_Writer writer(out);
    // Raw format adds no white space of its own; only the blanks before the node and the line end
    // after it are new.
    node.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    out += '\n';
    return;
  }
  out += '<';
  out += node.name();
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    out += ' ';
    out += attribute.name();
    out += "=\"";
    Append_Escaped_Attribute(out, attribute.value());
    out += '"';
  }
  // Entered only now that the start tag is written, and left after the children, so that the
  // element's declarations reach its descendants but not its siblings.
  const size_t mark = scope.Enter(node);
  bool any = false;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Old indentation is dropped and replaced by new; kept, it would add to the new one each time
    // the file is written.
    if (Is_Blank_Text(child)) continue;
    // The start tag stays open until a child worth writing turns up. An element with no children,
    // or with blank text only, is thus closed as an empty one.
    if (!any) out += ">\n";
    any = true;
    Write_Indented(child, depth + 1, scope, out);
  }
  scope.Leave(mark);
  if (any) {
    // The end tag lines up with its start tag: at depth 2 both stand after four blanks.
    out.append(depth * 2, ' ');
    out += "</";
    out += node.name();
    out += ">\n";
  } else {
    out += "/>\n";
  }
}

}  // namespace

// Answers text with LF line ends. Without the prolog only `root` and what is below it is written,
// starting at column 0.
std::string Reindented(const pugi::xml_node& root, bool with_prolog) {
  std::string out;
  // A subtree may use prefixes declared above it, so the scope starts out with the declarations of
  // its ancestors.
  Namespace_Scope scope(root);
  if (!with_prolog) {
    Write_Indented(root, 0, scope, out);
    return out;
  }
  // With the prolog the whole document is written, whichever of its nodes was passed.
  const pugi::xml_node document = root.root();
  // A declaration already in the tree is written by the loop below; a second one would make the
  // text ill-formed.
  if (document.first_child().type() != pugi::node_declaration) out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    // Comments and processing instructions beside the root element are kept, each starting on a
    // new line.
    if (!Is_Blank_Text(node)) Write_Indented(node, 0, scope, out);
  }
  return out;
}

}  // namespace plc
