// XML documents read a chunk at a time as the workbook reader reads its parts:
// the first byte sets how many bytes the source hands over at a time (1 to
// 16, so that markup of every kind is cut somewhere), the rest is the
// document. Nothing may crash or read out of bounds, and a document the
// stream takes whole must be one the checked whole load takes too, with the
// same elements: the stream never reads past what a whole load refuses,
// nor hands over anything else.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml_element_stream.h"
#include "platform/xml_load.h"

namespace {

constexpr unsigned Options = pugi::parse_default | pugi::parse_ws_pcdata;

std::string Printed(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

std::string_view Local(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// What a whole load holds at the two paths, as the stream hands it over.
std::vector<std::string> Elements_Of(pugi::xml_node root) {
  std::vector<std::string> out;
  const auto below = [&](pugi::xml_node parent, std::string_view name, const char* path) {
    for (pugi::xml_node child : parent.children())
      if (child.type() == pugi::node_element && Local(child.name()) == name) out.push_back(path + Printed(child));
  };
  if (Local(root.name()) == "sst") below(root, "si", "1");
  if (Local(root.name()) == "worksheet")
    for (pugi::xml_node data : root.children())
      if (data.type() == pugi::node_element && Local(data.name()) == "sheetData") below(data, "row", "0");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 16;
  const std::string document(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::TXmlStreamLimits limits;
  limits.max_element_bytes = 4096;
  limits.max_depth = 16;
  platform::TXmlElementStream stream(
      [&document, step, at = size_t{0}](char* into, size_t room, std::string&) mutable -> long long {
        const size_t n = std::min({room, step, document.size() - at});
        document.copy(into, n, at);
        at += n;
        return static_cast<long long>(n);
      },
      {{"worksheet", "sheetData", "row"}, {"sst", "si"}}, Options, limits);
  std::vector<std::string> streamed;
  size_t path = 0;
  std::unique_ptr<pugi::xml_document> element;
  while (stream.Next(path, element)) streamed.push_back(std::to_string(path) + Printed(element->first_child()));
  if (!stream.Error().empty()) return 0;

  platform::Xml_Load_Limits whole_limits;
  whole_limits.max_depth = limits.max_depth;
  const auto whole = platform::Load_Xml_Text(document, Options, whole_limits);
  if (!whole) std::abort();
  if (Elements_Of(whole.document->document_element()) != streamed) std::abort();
  return 0;
}
