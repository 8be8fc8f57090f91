#pragma once
// Typed views of the SCL elements the import reads. Each wrapper holds one
// pugixml node of the file's document (the file keeps the document alive)
// and reads its attributes by a small index: an index outside the table, or
// an attribute the element does not carry, reads as "".
//
// SCL files come from many tools: some write the elements with a namespace
// prefix ("scl:IED"), some put their own elements (a private "IED"
// included) into Private sections under another namespace. An element is
// an SCL element when its namespace is the SCL one or none at all, and it
// is then known by its local name; elements of any other namespace are
// never taken.

#include <array>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace setup {

inline constexpr std::string_view SclNamespace = "http://www.iec.ch/61850/2003/SCL";

// Whether an element whose prefix ("" for none) is bound to `uri` ("" for
// none) is an SCL element: of the SCL namespace, of none without a prefix
// (a prefix nobody declared names no namespace we could trust), or of
// `file_namespace`, the default namespace a file's document element "SCL"
// declares for itself ("" for none). Some tools write SCL files in a
// namespace of their own (".../61850/2006/SCL"); their document element
// says what they mean by it.
inline bool Is_Scl_Namespace(std::string_view prefix, std::string_view uri, std::string_view file_namespace) {
  if (!uri.empty() && uri == file_namespace) return true;
  return prefix.empty() ? (uri.empty() || uri == SclNamespace) : uri == SclNamespace;
}

// Run once on a loaded document: every SCL element is renamed to its local
// name and every element of another namespace is marked, so that reading
// a name costs no walk of the declarations in scope.
void Normalize_Scl_Names(pugi::xml_document& document);
// Whether a document's text needs no normalising at all: no element name
// has a prefix and every default namespace declaration names the SCL
// namespace or none, so that every element is an SCL element under its
// own name. Read on the raw text (before an in-place parse rewrites it);
// in doubt (a "<" or "xmlns" in a comment or a value) the answer is no.
bool Scl_Names_Are_Plain(std::string_view text);
// The local name of an SCL element of a normalised document; "" for a node
// that is no element or belongs to another namespace.
std::string_view Scl_Local_Name(pugi::xml_node node);
inline bool Is_Scl_Element(pugi::xml_node node, std::string_view local_name) {
  return Scl_Local_Name(node) == local_name;
}
// The first child that is the SCL element of that local name.
pugi::xml_node Scl_Child(pugi::xml_node node, std::string_view local_name);

// Names and descriptions end up in line-based files (setup CSV, the
// gateway's texts): every line break or other control character becomes a
// blank.
std::string Single_Line_Text(std::string_view text);

class XmlGeneral {
 public:
  XmlGeneral() = default;
  explicit XmlGeneral(pugi::xml_node node) : Node(node) {}
  explicit operator bool() const { return !Node.empty(); }

  pugi::xml_node Node;

 protected:
  template <size_t N>
  std::string Read(const std::array<const char*, N>& names, int index) const {
    if (index < 0 || static_cast<size_t>(index) >= N) return {};
    return Single_Line_Text(Node.attribute(names[static_cast<size_t>(index)]).value());
  }
};

#define VNK_SCL_WRAPPER(Name, ...)                                            \
  class Name : public XmlGeneral {                                            \
   public:                                                                    \
    using XmlGeneral::XmlGeneral;                                             \
    static constexpr std::array<const char*, std::size({__VA_ARGS__})> Names{ \
        __VA_ARGS__};                                                         \
    std::string Get(int index) const { return Read(Names, index); }           \
  };

#define VNK_SCL_WRAPPER_NO_ATTRIBUTES(Name)    \
  class Name : public XmlGeneral {             \
   public:                                     \
    using XmlGeneral::XmlGeneral;              \
    std::string Get(int) const { return {}; }  \
  };

VNK_SCL_WRAPPER(XmlIED, "name", "type", "manufacturer", "configVersion", "desc")
VNK_SCL_WRAPPER_NO_ATTRIBUTES(XmlServer)
VNK_SCL_WRAPPER(XmlLDevice, "inst")
VNK_SCL_WRAPPER(XmlLN, "inst", "prefix", "lnClass", "lnType")
VNK_SCL_WRAPPER(XmlDataSet, "name")
VNK_SCL_WRAPPER(XmlReportControl, "name", "datSet", "intgPd", "rptID", "confRev", "buffered", "bufTime")
VNK_SCL_WRAPPER(XmlFCDA, "ldInst", "prefix", "lnClass", "lnInst", "doName", "daName", "fc")
VNK_SCL_WRAPPER(XmlDOI, "desc")
VNK_SCL_WRAPPER_NO_ATTRIBUTES(XmlDataTypeTemplates)
VNK_SCL_WRAPPER(XmlLNodeType, "id", "lnClass")
VNK_SCL_WRAPPER(XmlDO, "name", "type")
VNK_SCL_WRAPPER(XmlDOType, "id", "cdc")
VNK_SCL_WRAPPER(XmlSDO, "name", "type")
VNK_SCL_WRAPPER(XmlDA, "name", "fc", "bType", "type", "dchg")
VNK_SCL_WRAPPER(XmlDAType, "id")
VNK_SCL_WRAPPER(XmlBDA, "name", "bType", "type")

#undef VNK_SCL_WRAPPER
#undef VNK_SCL_WRAPPER_NO_ATTRIBUTES

// The FCDA's reference within its IED: ldInst "/" prefix lnClass lnInst
// "$" fc "$" doName ["$" daName], every "." of doName and daName as "$".
std::string Fcda_Reference(const XmlFCDA& fcda, std::string_view ied_name);

}  // namespace setup
