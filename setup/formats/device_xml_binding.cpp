/*
 * Carries writes to the device XML down to pugixml nodes and checks the integers read from it.
 * Integer setters turn the number into decimal text and join the string path, which ends in
 * SetAttr or SetText. Child setters pass through Bound first, so setting a name twice overwrites
 * one element. NewSetup or GetSetup gives the root view, and the document must outlive every view
 * reached from it.
 */
#include "setup/formats/device_xml_binding.h"

#include "platform/number_text.h"

namespace setup {

std::optional<int32_t> ParseXmlInt(std::string_view text) {
  // One sign is stripped: "-" alone leaves nothing and "--5" fails at its second "-".
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 11) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Ten digits such as "2147483648" get this far, so the 32-bit range is left to this call; it
  // takes `text`, not `digits`, to keep the sign.
  return platform::Parse_Int32(text);
}

namespace {
// pugixml copies the text: a view passed in need not outlive the call.
void SetText(pugi::xml_node node, std::string_view value) {
  node.text().set(std::string(value).c_str());
}
}  // namespace

void TXMLNodeView::SetAttr(const char* name, std::string_view value) const {
  pugi::xml_attribute a = node_.attribute(name);
  if (!a) a = node_.append_attribute(name);
  a.set_value(std::string(value).c_str());
}
void TXMLNodeView::SetAttrInt(const char* name, int32_t value) const { SetAttr(name, std::to_string(value)); }
void TXMLNodeView::SetChildText(const char* name, std::string_view value) const { SetText(Bound(name), value); }
void TXMLNodeView::SetChildInt(const char* name, int32_t value) const { SetChildText(name, std::to_string(value)); }
void TXMLNodeView::SetOwnText(std::string_view value) const { SetText(node_, value); }

// On an empty view append_child returns a null node, so the setters then change nothing.
pugi::xml_node TXMLNodeView::Bound(const char* name) const {
  pugi::xml_node child = node_.child(name);
  return child ? child : node_.append_child(name);
}

std::string TXMLBitMaskType::Items(int index) const {
  TXMLList<TXMLNodeView> bits(node_, "Bit");
  // Past the last Bit the view is empty and its text reads as "".
  return bits.Items(index).Node().text().get();
}
void TXMLBitMaskType::Add(std::string_view text) const { SetText(node_.append_child("Bit"), text); }
void TXMLBitMaskType::Insert(int index, std::string_view text) const {
  TXMLList<TXMLNodeView> bits(node_, "Bit");
  SetText(bits.Insert(index).Node(), text);
}
int TXMLBitMaskType::Count() const { return TXMLList<TXMLNodeView>(node_, "Bit").Count(); }

TXMLSetupType NewSetup(pugi::xml_document& document) {
  // Destroys all earlier nodes, so views taken before this call must not be used again.
  document.reset();
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  return TXMLSetupType(document.append_child("Setup"));
}

TXMLSetupType GetSetup(const pugi::xml_document& document) {
  // An empty document gives a null root whose name is "", which ends in the empty view.
  const pugi::xml_node root = document.document_element();
  return std::string_view(root.name()) == "Setup" ? TXMLSetupType(root) : TXMLSetupType();
}

}  // namespace setup
