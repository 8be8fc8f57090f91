/*
 * Works directly on the record's 12 bytes: no value is cached, so words, binary addresses and
 * texts are views of the same bytes, and a change through one shows in the others. Address text is
 * cleaned, parsed and stored through SetAddress; outgoing text is built from the bytes again.
 * Offset 2 selects the IP address, offset 6 the gateway.
 */
#include "setup/model/tcp_ip_conf.h"

#include <cstring>

#include "platform/ipv4_text.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

using platform::TextOutcome;

uint16_t TTcpIpConf::GetWord(int index) const {
  if (index < 0 || index >= WordCount()) return 0;
  const size_t at = static_cast<size_t>(index) * 2;
  // Built by shifts, so the host's byte order does not matter: prefix length 24 and port number 3
  // give word 0 as 0x0318.
  return static_cast<uint16_t>(Bytes[at] | (Bytes[at + 1] << 8));
}

void TTcpIpConf::SetWord(int index, uint16_t value) {
  if (index < 0 || index >= WordCount()) return;
  const size_t at = static_cast<size_t>(index) * 2;
  Bytes[at] = static_cast<uint8_t>(value & 0xFF);
  Bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t TTcpIpConf::GetAddress(size_t offset) const {
  uint32_t value;
  // Copying without a swap is what keeps the value in network order; the caller keeps offset + 4
  // within the 12 bytes.
  std::memcpy(&value, Bytes.data() + offset, sizeof value);
  return value;
}

void TTcpIpConf::SetAddress(size_t offset, uint32_t network_order) {
  std::memcpy(Bytes.data() + offset, &network_order, sizeof network_order);
}

namespace {

std::string AddressText(const std::array<uint8_t, 12>& bytes, size_t offset) {
  const uint32_t host_order = uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
                              uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
  return platform::Format_Ipv4(host_order);
}

}  // namespace

std::string TTcpIpConf::GetIpText() const { return AddressText(Bytes, 2); }
std::string TTcpIpConf::GetGatewayText() const { return AddressText(Bytes, 6); }

TextOutcome TTcpIpConf::SetAddressText(size_t offset, std::string_view text) {
  const std::string clean = CleanAddressText(text);
  const auto address = platform::Inet_Aton_Network_Order(clean);
  // Stored before the refusal is answered, so a refused text does replace the former address.
  SetAddress(offset, address.value_or(0xFFFFFFFFu));
  if (!address) return TextOutcome::Refused(platform::Ipv4_Error_Message(text));
  return TextOutcome::Accepted();
}

TextOutcome TTcpIpConf::SetIpText(std::string_view text) { return SetAddressText(2, text); }
TextOutcome TTcpIpConf::SetGatewayText(std::string_view text) { return SetAddressText(6, text); }

std::string TTcpIpConf::CleanAddressText(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != ' ') clean += c;
  return clean.empty() ? "0.0.0.0" : clean;
}

std::string TTcpIpConf::GetEndpointText() const { return GetIpText() + ":" + std::to_string(GetTcpPort()); }

std::string TTcpIpConf::GetNetmaskText() const { return PrefixToDottedMask(GetNetmaskBits()); }

}  // namespace setup
