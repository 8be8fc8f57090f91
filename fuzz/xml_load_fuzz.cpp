// XML from outside as the checked loader takes it: any bytes go in; either
// they are refused with a positioned message, or the tree that comes out is
// written again and loads again to the same text, so that nothing we accept
// turns into a document another reader would refuse. The same bytes as a
// file in another encoding: converted to UTF-8, or refused with a reason,
// and what the load takes as it is passes through unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/xml_load.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Written(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

void Check_Converted(std::string_view text, bool loads_as_it_is) {
  const platform::Xml_File_Text converted = platform::Xml_Text_As_Utf8(std::string(text));
  if (!converted.error.empty()) {
    Check(converted.text.empty() && !loads_as_it_is);
    return;
  }
  if (converted.text == text) return;
  Check(!loads_as_it_is);
  // A UTF-8 mark makes the text UTF-8 as it stands, whatever its
  // declaration names: only the declaration is renamed, and the load's own
  // check refuses bytes that are no UTF-8.
  if (text.starts_with("\xEF\xBB\xBF")) return;
  // What was converted is UTF-8, whatever else the load may refuse in it.
  const auto fault = platform::Find_Xml_Text_Fault(converted.text);
  Check(!fault || fault->reason.find("UTF-8") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::Xml_Load_Limits limits{.max_bytes = 1 << 20, .max_depth = 64};
  const auto loaded = platform::Load_Xml_Text(text, pugi::parse_full, limits);
  Check_Converted(text, static_cast<bool>(loaded));
  if (!loaded) {
    Check(!loaded.error.empty());
    return 0;
  }
  Check(loaded.error.empty());
  const std::string once = Written(*loaded.document);
  const auto again = platform::Load_Xml_Text(once, pugi::parse_full, limits);
  Check(static_cast<bool>(again));
  Check(Written(*again.document) == once);
  return 0;
}
