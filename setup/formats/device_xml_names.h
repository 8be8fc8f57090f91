#pragma once
// The element and attribute names of the device XML as this version
// writes it (and as older schemas declared it), and what a document holds
// beyond them. A document from a newer version still merges: what it has
// that this version does not know is passed over, so the reader says what
// that was rather than dropping it without a word.

#include <string>

#include <pugixml.hpp>

namespace setup {

// The names below `root` (the document's `Setup`) that this version does
// not know, in order of first appearance: `element "X" in "Port" (3 times)`,
// `attribute "y" of "Filter"`, joined by "; ", the first ten named and the
// rest counted. An unknown element's own content is not looked into.
// Empty when every name is known.
std::string UnknownDeviceXmlNames(pugi::xml_node root);

}  // namespace setup
