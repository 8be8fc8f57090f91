// Hint files and other XML from outside: the checked load refuses or
// loads any bytes without a crash, and a loaded hint document answers any
// path, sameAs cycles included. The first line of the input is the path
// asked for, the rest the document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xml_load.h"
#include "setup/model/xml_hints.h"
#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string_view path = line_end == std::string_view::npos ? std::string_view() : input.substr(0, line_end);
  const std::string_view document = line_end == std::string_view::npos ? input : input.substr(line_end + 1);

  platform::Xml_Load_Limits limits;
  limits.max_bytes = 1 << 16;
  limits.max_depth = 64;
  const platform::Xml_Load_Result loaded = platform::Load_Xml_Text(document, pugi::parse_default, limits);
  if (!loaded && loaded.error.empty()) std::abort();

  static testing_support::TempDir dir;
  dir.Write("zupHint.xml", document);
  const setup::TXMLHints hints((dir / "zupHint.xml").string());
  if (hints.GetHint(path).empty()) std::abort();
  return 0;
}
