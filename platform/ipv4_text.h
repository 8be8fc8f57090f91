#pragma once
// Dotted IPv4 addresses as the settings, tables and setup files write them.
// Values are in host order, the first number in the most significant byte,
// unless a name says otherwise.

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

// The configurator's reading of an address typed into a dialog or found in
// a setup file. It needs at least four "."-separated parts; each of the
// first four that is an integer text (the configurator's rule, so blanks
// before it, a sign and "$" hex are read) from 0 to 65535 gives its low
// byte, any other part gives 0, parts after the fourth are not looked at.
// A text of fewer parts is refused with the message the dialogs show.
// The configurator's checks accept a text only when Format_Ipv4 of this
// value gives the text back, which leaves exactly the canonical form.
struct Ipv4_Loose_Result {
  std::optional<uint32_t> value;
  std::string message;  // "'<text>' is not a valid IPv4 address" when refused
};
Ipv4_Loose_Result Parse_Ipv4_Loose(std::string_view text);

// The message of a refused address text.
std::string Ipv4_Error_Message(std::string_view text);

// The system resolver's reading (inet_aton, what inet_addr reads): also
// "a", "a.b", "a.b.c", octal and hex parts, and blanks after the address.
// The result is in network byte order, as the binary setup image stores
// it; nullopt when the system refuses the text. Unlike inet_addr this
// tells 255.255.255.255 apart from a refusal.
std::optional<uint32_t> Inet_Aton_Network_Order(std::string_view text);

// "a.b.c.d", most significant byte first. Safe from any thread (no static
// buffer, unlike inet_ntoa).
std::string Format_Ipv4(uint32_t address);

}  // namespace platform
