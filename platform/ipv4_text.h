#pragma once
// Dotted IPv4 addresses as the settings, tables and setup files write them.
// Values are in host order, the first number in the most significant byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Only the canonical form: four decimal numbers 0..255 joined by ".", with
// no sign, blank or leading zero ("10.0.0.1", not "10.0.0.01" or
// " 10.0.0.1"). What a peer address, a channel's phone field or a
// configurator check must be before it is used.
std::optional<uint32_t> Parse_Ipv4_Strict(std::string_view text);

// "a.b.c.d", most significant byte first. Safe from any thread.
std::string Format_Ipv4(uint32_t address);

}  // namespace platform
