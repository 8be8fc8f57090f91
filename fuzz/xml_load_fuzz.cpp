// XML from outside as the checked loader takes it: any bytes go in; either
// they are refused with a positioned message, or the tree that comes out is
// written again and loads again to the same text, so that nothing we accept
// turns into a document another reader would refuse.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::Xml_Load_Limits limits{.max_bytes = 1 << 20, .max_depth = 64};
  const auto loaded = platform::Load_Xml_Text(text, pugi::parse_full, limits);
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
