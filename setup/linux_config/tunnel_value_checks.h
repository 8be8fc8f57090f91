#pragma once
// The checks of the values the tunnel parts write into files that daemons
// running as root read (xl2tpd.conf, chap-secrets, racoon.conf, psk.txt)
// and into the up and down scripts pppd and racoon run as root. A value
// that fails is left out of the file with a log line; the rest is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// Any byte below a blank, or DEL.
bool HasControlChar(std::string_view text);
// A section or connection name that sits inside "d %s" of a down script
// and a "[lac %s]" header: letters, digits, ".", "_", "-".
bool IsValidSectionName(std::string_view name);
// A CHAP user or host name: no double quote, backslash, blank or control
// character, not empty.
bool IsValidChapName(std::string_view name);
// A CHAP secret, written in double quotes: no double quote, backslash or
// control character (blanks are fine).
bool IsValidChapSecret(std::string_view secret);
// A pre-shared key of psk.txt: not empty, no control character.
bool IsValidPresharedKey(std::string_view key);
// "start-stop", two addresses with start not above stop.
bool IsValidAddressRange(std::string_view range);
// The decimal digits of a text (every other character dropped) as a
// number: none when there are no digits, `overflow` when they do not fit.
std::optional<int32_t> DigitsValue(std::string_view text, int32_t overflow);
// Logs that a value was left out of a generated file.
void RefuseTunnelValue(std::string_view category, const char* what, std::string_view value);

}  // namespace setup
