#pragma once
// The TCP/IP settings of one port of a device configuration: 12 bytes that
// the binary device image stores as six little-endian 16-bit words.
//
//   byte 0      prefix length of the netmask
//   byte 1      port number (the high byte of word 0)
//   bytes 2..5  IP address, network byte order ("10.0.0.1" is 0A 00 00 01)
//   bytes 6..9  gateway address, network byte order
//   bytes 10,11 TCP port, little-endian (word 5)

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_outcome.h"

namespace setup {

struct TTcpIpConf {
  std::array<uint8_t, 12> Bytes{};

  void Clear() { Bytes.fill(0); }
  static constexpr int WordCount() { return 6; }
  // Word 0..5 as the image file holds it; 0 (and no change) for any other
  // index.
  uint16_t GetWord(int index) const;
  void SetWord(int index, uint16_t value);

  uint8_t GetNetmaskBits() const { return Bytes[0]; }
  void SetNetmaskBits(uint8_t bits) { Bytes[0] = bits; }
  uint8_t GetPortNr() const { return Bytes[1]; }
  void SetPortNr(uint8_t port) { Bytes[1] = port; }
  uint16_t GetTcpPort() const { return GetWord(5); }
  void SetTcpPort(uint16_t port) { SetWord(5, port); }
  // The addresses as 32-bit values in network byte order.
  uint32_t GetIpAddress() const { return GetAddress(2); }
  void SetIpAddress(uint32_t network_order) { SetAddress(2, network_order); }
  uint32_t GetGateway() const { return GetAddress(6); }
  void SetGateway(uint32_t network_order) { SetAddress(6, network_order); }

  std::string GetIpText() const;
  std::string GetGatewayText() const;
  // The text is cleaned (CleanAddressText) and read as the system resolver
  // reads it. A text it refuses is stored as all ones, as the device files
  // have always held it (and reads back as 255.255.255.255), but is
  // answered as refused so that a reader or dialog can say so.
  platform::TextOutcome SetIpText(std::string_view text);
  platform::TextOutcome SetGatewayText(std::string_view text);
  // "0.0.0.0" for an empty or blank text, else the text without blanks.
  static std::string CleanAddressText(std::string_view text);
  // "10.0.0.1:65000".
  std::string GetEndpointText() const;
  // The dotted mask of the prefix length; above 32 it is 255.255.255.255.
  std::string GetNetmaskText() const;

 private:
  uint32_t GetAddress(size_t offset) const;
  void SetAddress(size_t offset, uint32_t network_order);
  platform::TextOutcome SetAddressText(size_t offset, std::string_view text);
};

static_assert(sizeof(TTcpIpConf) == 12);

}  // namespace setup
