/*
 * Checks and converts address, mask, host name and number texts, and derives a network record from
 * an address and a mask. The strict address checks parse loosely, write the value back in its
 * normal form, and require that text to be identical. The prefix checks do this through
 * TIPv4_Network, whose setters store Address or Mask and then call Update, which recomputes
 * everything else. Code that writes those two fields directly must call Update itself.
 */
#include "setup/model/ipv4_checks.h"

#include <bit>

#include "platform/ipv4_text.h"
#include "setup/model/int_text.h"
#include "setup/model/setup_utils.h"

namespace setup {

using platform::TextOutcome;

namespace {

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Blanks as the label splitter takes them: every control character and the
// space, but not the zero byte.
bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

// Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined; prefix 24 gives
// 0xFFFFFF00. The prefix must already be within 0..32.
uint32_t MaskOfPrefix(int prefix) { return prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix); }

// Calls `item` for each piece of the text between separators; an empty
// piece after a final separator is no piece. False as soon as `item` says so.
template <typename IsSeparator, typename Item>
bool ForEachPiece(std::string_view text, IsSeparator is_separator, Item item) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !is_separator(text, end)) ++end;
    if (!item(text.substr(start, end - start))) return false;
    if (end >= text.size()) return true;
    // CR LF is stepped over as one separator, so it yields no empty piece between; "a,,b" does
    // yield one.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}

}  // namespace

bool IsValidHostLabel(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  if (!IsLetter(Lower(text.front()))) return false;
  const char last = Lower(text.back());
  if (!IsLetter(last) && !IsDigit(last)) return false;
  // The first and last characters are already checked, so "-" is allowed only between them; a
  // one-letter label skips the loop.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = Lower(text[i]);
    if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
  }
  return true;
}

bool IsValidHostName(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  // Labels end at "." or at a run of blanks; blanks around a "." belong to
  // it. Every "." ends a label, so a leading, trailing or doubled "." gives
  // an empty label.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size()) return false;  // blanks only: no label at all
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != '.') ++i;
    // A run of blanks alone also ends a label: "a b" and "a . b" both give the labels a and b,
    // while "a..b" meets an empty one here.
    if (!IsValidHostLabel(text.substr(start, i - start))) return false;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (i == text.size()) return false;  // a final "." leaves an empty label
      while (i < text.size() && IsBlank(text[i])) ++i;
    }
  }
  return true;
}

bool IsValidIPv4(std::string_view text) {
  if (text.empty()) return false;
  // A spelling that the loose parser accepts but that would be written differently fails the
  // comparison.
  const auto parsed = platform::Parse_Ipv4_Loose(text);
  return parsed.value && platform::Format_Ipv4(*parsed.value) == text;
}

bool IsValidIPv4Cidr(std::string_view text, int mode) {
  std::string_view pieces[2];
  int count = 0;
  ForEachPiece(
      text, [](std::string_view t, size_t i) { return t[i] == '/'; },
      [&](std::string_view piece) {
        if (count < 2) pieces[count] = piece;
        ++count;
        return count <= 2;
      });
  if (count < 1 || count > 2) return false;
  if (count == 1 && mode == 1) return false;
  if (count == 2 && mode == 0) return false;
  if (!IsValidIPv4(pieces[0])) return false;
  if (count == 1) return true;
  // An unreadable suffix becomes -1 and so falls outside 1..31.
  const int32_t prefix = StrToIntDef(pieces[1], -1);
  return prefix >= 1 && prefix <= 31;
}

bool IsValidIPv4AddressPrefix(std::string_view text) {
  if (text.empty()) return false;
  TIPv4_Network network;
  return network.SetText(text).Ok() && network.AddressPrefixText == text;
}

bool IsValidIPv4NetworkPrefix(std::string_view text) {
  if (text.empty()) return false;
  TIPv4_Network network;
  return network.SetText(text).Ok() && network.NetworkPrefixText == text;
}

bool IsValidIPv4Kind(std::string_view text, int kinds) {
  if (text.empty()) return false;
  return ((kinds & IPv4KindAddress) && IsValidIPv4(text)) ||
         ((kinds & IPv4KindAddressPrefix) && IsValidIPv4AddressPrefix(text)) ||
         ((kinds & IPv4KindNetworkPrefix) && IsValidIPv4NetworkPrefix(text));
}

bool IsValidIPv4List(std::string_view text, int kinds) {
  // An empty item between two separators fails, because IsValidIPv4Kind refuses empty text.
  return ForEachPiece(
      text,
      [](std::string_view t, size_t i) { return t[i] == ',' || t[i] == '\r' || t[i] == '\n'; },
      [kinds](std::string_view item) { return IsValidIPv4Kind(item, kinds); });
}

bool IsValidNetmask(std::string_view text) {
  const int32_t prefix = StrToIntDef(text, 0);
  if (prefix >= 1 && prefix <= 32 && std::to_string(prefix) == text) return true;
  const int bits = NetmaskToPrefixLen(text);
  return bits >= 0 && PrefixLenToNetmask(bits) == text;
}

bool IsValidAddress1To65534(std::string_view text) {
  // The integer rule allows blanks before the number, so spaces at the ends are refused here
  // first.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  return IsIntTextInRange(text, 1, 65534);
}

bool IsIntTextInRange(std::string_view text, int32_t lo, int32_t hi) {
  // No "lo - 1" default: with lo at the 32-bit minimum it would not exist.
  const auto value = TryStrToInt(text);
  return value && *value >= lo && *value <= hi;
}

std::string FirstValidIPv4(const std::vector<std::string>& entries, int kinds) {
  for (const std::string& entry : entries)
    if (IsValidIPv4Kind(entry, kinds)) return entry;
  return {};
}

std::string FirstValidIPv4InText(std::string_view text, char delimiter, int kinds) {
  return FirstValidIPv4(SplitDelimitedText(text, delimiter), kinds);
}

// A result of 0 can also mean a readable 0.0.0.0.
uint32_t IPv4StrToIntSafe(std::string_view text) { return platform::Parse_Ipv4_Loose(text).value.value_or(0); }

uint32_t IPv4ToNetworkOrder(std::string_view text) {
  return platform::Inet_Aton_Network_Order(text).value_or(0xFFFFFFFFu);
}

std::string PrefixLenToNetmask(int prefix) {
  if (prefix < 0 || prefix > 32) return {};
  return platform::Format_Ipv4(MaskOfPrefix(prefix));
}

// The type rules out negative lengths, so clamping the top is enough to avoid the empty text.
std::string PrefixToDottedMask(uint8_t prefix) { return PrefixLenToNetmask(prefix > 32 ? 32 : prefix); }

int NetmaskToPrefixLen(std::string_view text) {
  if (text.empty()) return -1;
  const auto parsed = platform::Parse_Ipv4_Loose(text);
  return parsed.value ? BitCount32(*parsed.value) : -1;
}

int BitCount32(uint32_t value) { return std::popcount(value); }

// ---------------------------------------------------------------------------

void TIPv4_Network::SetAddress(uint32_t address) {
  Address = address;
  Update();
}

void TIPv4_Network::SetMask(uint32_t mask) {
  Mask = mask;
  Update();
}

TextOutcome TIPv4_Network::SetAddressText(std::string_view text) {
  auto parsed = platform::Parse_Ipv4_Loose(text);
  if (!parsed.value) return TextOutcome::Refused(std::move(parsed.message));
  SetAddress(*parsed.value);
  return TextOutcome::Accepted();
}

TextOutcome TIPv4_Network::SetMaskText(std::string_view text) {
  // The longest prefix length, "32", has two characters, so length alone tells the two forms
  // apart.
  if (text.size() > 2) {
    auto parsed = platform::Parse_Ipv4_Loose(text);
    if (!parsed.value) return TextOutcome::Refused(std::move(parsed.message));
    SetMask(*parsed.value);
    return TextOutcome::Accepted();
  }
  const int32_t prefix = StrToIntDef(text, 24);
  if (prefix < 0 || prefix > 32) return TextOutcome::Refused("'" + std::string(text) + "' is not a valid netmask");
  SetMask(MaskOfPrefix(prefix));
  return TextOutcome::Accepted();
}

TextOutcome TIPv4_Network::SetText(std::string_view text) {
  const size_t slash = text.find('/');
  // This returns success without any change, so callers that need a full "address/mask" must check
  // more than the outcome.
  if (slash == std::string_view::npos || slash + 1 == text.size()) return TextOutcome::Accepted();
  // Both parts on a copy: a refused mask must not leave the new address set.
  TIPv4_Network next = *this;
  if (auto outcome = next.SetAddressText(text.substr(0, slash)); !outcome) return outcome;
  if (auto outcome = next.SetMaskText(text.substr(slash + 1)); !outcome) return outcome;
  *this = std::move(next);
  return TextOutcome::Accepted();
}

void TIPv4_Network::Update() {
  Network = Address & Mask;
  Broadcast = Address | ~Mask;
  if (Broadcast - Network > 1) {
    FirstHost = Network + 1;
    LastHost = Broadcast - 1;
  } else {
    FirstHost = Network;
    LastHost = Broadcast;
  }
  HostCount = LastHost - FirstHost + 1;
  AddressText = platform::Format_Ipv4(Address);
  MaskText = platform::Format_Ipv4(Mask);
  NetworkText = platform::Format_Ipv4(Network);
  BroadcastText = platform::Format_Ipv4(Broadcast);
  FirstHostText = platform::Format_Ipv4(FirstHost);
  LastHostText = platform::Format_Ipv4(LastHost);
  const std::string bits = std::to_string(BitCount32(Mask));
  AddressPrefixText = AddressText + "/" + bits;
  NetworkPrefixText = NetworkText + "/" + bits;
}

// For a /24 the network and broadcast addresses are not hosts; for /31 and /32 they are, as Update
// sets the range.
bool TIPv4_Network::ContainsHost(uint32_t address) const { return FirstHost <= address && address <= LastHost; }

bool TIPv4_Network::ContainsText(std::string_view text) const {
  const auto parsed = platform::Parse_Ipv4_Loose(text);
  return parsed.value && ContainsHost(*parsed.value);
}

}  // namespace setup
