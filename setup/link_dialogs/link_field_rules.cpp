/*
 * Turns typed field text into addresses, mask sizes and numbers, and settles what unusable text
 * becomes: no value, a default or the nearest limit. TcpPortOfText builds on CorrectedTcpPortText,
 * so the number stored agrees with the text the field corrects itself to.
 */
#include "setup/link_dialogs/link_field_rules.h"

#include <cstdint>

#include "platform/ipv4_text.h"
#include "setup/model/int_text.h"

namespace setup {

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  // Text of blanks only must leave here, as substr throws when its start is npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SystemParserAccepts(std::string_view text) {
  const std::optional<uint32_t> address = platform::Inet_Aton_Network_Order(WithoutBlanks(text));
  return address && *address != 0xFFFFFFFFu;
}

bool AddressFieldLooksValid(std::string_view text) {
  const std::string clean = WithoutBlanks(text);
  size_t dots = 0;
  for (char c : clean) dots += c == '.' ? 1 : 0;
  return dots == 3 && SystemParserAccepts(clean);
}

int MaskBitsOfText(std::string_view text) {
  const std::optional<int32_t> bits = TryStrToInt(text);
  if (!bits) return 0;
  return *bits < 0 || *bits > 32 ? 24 : *bits;
}

std::string CorrectedTcpPortText(std::string_view text) {
  const std::optional<int32_t> port = TryStrToInt(Trimmed(text));
  if (!port || *port <= 0) return "1";
  if (*port > 65534) return "65534";
  return std::string(text);
}

uint16_t TcpPortOfText(std::string_view text) {
  // The corrected text lies in 1..65534, so the cast loses nothing.
  return static_cast<uint16_t>(TryStrToInt(Trimmed(CorrectedTcpPortText(text))).value_or(1));
}

std::string LimitedNumberText(std::string_view text, int limit) {
  const std::optional<int32_t> value = TryStrToInt(text);
  if (value && *value > limit) return std::to_string(limit);
  return std::string(text);
}

bool IsDigitKey(char key) { return (key >= '0' && key <= '9') || key == '\b'; }
bool IsPhoneKey(char key) { return IsDigitKey(key) || key == '+'; }

std::optional<int32_t> DigitsNumber(std::string_view text) {
  // Ten digits are enough for 2147483647 and cannot overflow the 64-bit sum. Leading zeros count
  // too: eleven digits are refused even if their value is 1.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace setup
