/*
 * Decides whether a single text may go into a generated tunnel file. The checks only look at the
 * text and share no state, so they can run in any order. RefuseTunnelValue only logs, and leaving
 * the value out is up to the caller. DigitsValue differs from the rest in that it converts a text
 * rather than judging it.
 */
#include "setup/linux_config/tunnel_value_checks.h"

#include <algorithm>
#include <cctype>

#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_log.h"

namespace setup {

bool HasControlChar(std::string_view text) {
  // The cast keeps bytes of 0x80 and up, negative where char is signed, from counting as control
  // characters.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7F; });
}

bool IsValidSectionName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

bool IsValidChapName(std::string_view name) {
  return !name.empty() && !HasControlChar(name) && name.find_first_of("\"\\ ") == std::string_view::npos;
}

bool IsValidChapSecret(std::string_view secret) {
  return !HasControlChar(secret) && secret.find_first_of("\"\\") == std::string_view::npos;
}

bool IsValidPresharedKey(std::string_view key) { return !key.empty() && !HasControlChar(key); }

bool IsValidAddressRange(std::string_view range) {
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view start = range.substr(0, dash);
  const std::string_view stop = range.substr(dash + 1);
  if (!IsValidIPv4(start) || !IsValidIPv4(stop)) return false;
  return IPv4StrToIntSafe(start) <= IPv4StrToIntSafe(stop);
}

std::optional<int32_t> DigitsValue(std::string_view text, int32_t overflow) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return std::nullopt;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  // Leading zeros are not counted: "a0012" gives 12. Nine digits reach at most 999999999, so the
  // cast cannot overflow.
  if (digits.size() - first > 9) return overflow;
  return static_cast<int32_t>(std::stol(digits.substr(first)));
}

void RefuseTunnelValue(std::string_view category, const char* what, std::string_view value) {
  SetupLog().AddErrorFmt(category, "%s refused and left out of the generated files: \"%s\"", what,
                         std::string(value).c_str());
}

}  // namespace setup
