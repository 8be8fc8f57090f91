// The SCL outline read from the text against the one read from the parsed
// document: a text the file reader would read from its text alone (no
// fault the text check finds, taken by the text reader) must be one the
// checked load takes, and both readers must give the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/xml_load.h"
#include "setup/model/scl/scl_nodes.h"  // Scl_Names_Are_Plain
#include "setup/model/scl/scl_outline.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  setup::SclOutline from_text;
  const bool plain = setup::Scl_Names_Are_Plain(text);
  if (!setup::Outline_Scl_Text(text, !plain, from_text)) return 0;
  platform::Xml_Load_Limits limits;
  limits.max_depth = platform::Xml_No_Depth_Limit;
  platform::Xml_Load_Result loaded = platform::Load_Xml_Text(text, pugi::parse_default, limits);
  Check(static_cast<bool>(loaded));
  // Names the namespace scan finds plain are taken as written, as the file
  // reader takes them.
  if (!plain) setup::Normalize_Scl_Names(*loaded.document);
  setup::SclOutline from_document;
  setup::Outline_Scl_Document(*loaded.document, from_document);
  Check(from_text.Same_Tree(from_document));
  return 0;
}
