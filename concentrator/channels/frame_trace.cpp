/*
 * Formats one traced frame as time, arrow and hex octets, and decides from a controller's comment
 * whether its frames are traced.
 */
#include "concentrator/channels/frame_trace.h"

#include "platform/text_helpers.h"

namespace conc {

std::string Format_Trace_Line(const platform::TSystemTime& t, std::span<const uint8_t> data, char direction) {
  std::string line = std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second) + "." +
                     std::to_string(t.Milliseconds);
  line += direction == 'S' ? " -> " : " <- ";
  // Three characters an octet, two digits and a space: 5 octets add 15.
  line.reserve(line.size() + data.size() * 3);
  for (uint8_t b : data) line.append(platform::Byte_To_Hex(b)).push_back(' ');
  return line;
}

bool Trace_Wanted(std::string_view controller_comment) { return controller_comment == "LLL"; }

}  // namespace conc
