/*
 * Turns dotted IPv4 text into a 32-bit value and back. The strict and the loose reader both build
 * the value by shifting it up one byte for each part, and Format_Ipv4 takes the bytes off again
 * from the top. They differ in what they refuse, and the inet_aton reader alone answers in network
 * byte order.
 */
#include "platform/ipv4_text.h"

#include <arpa/inet.h>

#include "platform/number_text.h"

namespace platform {

std::optional<uint32_t> Parse_Ipv4_Strict(std::string_view text) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    unsigned number = 0;
    // Three digits at most keep the number below 1000. A fourth is left for the "." or end check
    // to refuse: "1921.0.0.1" reads 192, then meets "1".
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
      number = number * 10 + static_cast<unsigned>(text[pos++] - '0');
    const size_t digits = pos - start;
    if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | number;
  }
  if (pos != text.size()) return std::nullopt;
  return value;
}

std::string Ipv4_Error_Message(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid IPv4 address";
}

Ipv4_Loose_Result Parse_Ipv4_Loose(std::string_view text) {
  uint32_t value = 0;
  size_t start = 0;
  // Parts after the fourth are not read: only whether four are there counts.
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (start == std::string_view::npos) return {std::nullopt, Ipv4_Error_Message(text)};
      ++start;  // past the "."
    }
    // In the last part a missing "." is no error: start becomes npos only after its final use.
    const size_t dot = text.find('.', start);
    const auto n = Parse_Int32(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start),
                               Configurator_Int_Rule);
    // 300 gives 44 (300 & 0xFF), while 70000, being out of range, gives 0.
    const uint32_t byte = n && *n >= 0 && *n <= 65535 ? static_cast<uint32_t>(*n) & 0xFF : 0;
    value = (value << 8) | byte;
    start = dot;
  }
  return {value, {}};
}

std::optional<uint32_t> Inet_Aton_Network_Order(std::string_view text) {
  // The system reader stops at a zero byte; a text holding one is not an
  // address, not the address before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  in_addr address{};
  if (inet_aton(terminated.c_str(), &address) == 0) return std::nullopt;
  return address.s_addr;
}

std::string Format_Ipv4(uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

}  // namespace platform
