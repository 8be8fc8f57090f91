#pragma once
// The checks behind every address, mask, host name and port field of the
// configurator's network dialogs, and the conversions between prefix
// lengths and dotted masks that the device's Linux files and the setup
// files need. Every check is a pure function of its text: it answers true
// or false and never throws. Integer texts follow the configurator's rule
// (setup/model/int_text.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_outcome.h"

namespace setup {

// Kinds of address text for IsValidIPv4Kind and the list checks.
enum : int {
  IPv4KindAddress = 1,        // "10.1.2.3"
  IPv4KindAddressPrefix = 2,  // "10.1.2.3/24"
  IPv4KindNetworkPrefix = 4,  // "10.1.2.0/24": host bits zero
};

// 1 to 63 characters, a letter first, a letter or digit last, letters,
// digits and "-" between (letter case ignored).
bool IsValidHostLabel(std::string_view text);
// 1 to 255 characters of valid labels separated by "."; blanks also
// separate labels and are ignored at both ends. A name of blanks only has
// no label and is not valid.
bool IsValidHostName(std::string_view text);
// The canonical dotted form only: four numbers 0..255, no sign, blank or
// leading zero.
bool IsValidIPv4(std::string_view text);
// An address with an optional "/n", n from 1 to 31. Mode 0 forbids the
// suffix, mode 1 requires it, any other mode allows both.
bool IsValidIPv4Cidr(std::string_view text, int mode);
// "a.b.c.d/n", n 0..32, exactly as the network record writes it back.
bool IsValidIPv4AddressPrefix(std::string_view text);
// As above, with the host bits zero.
bool IsValidIPv4NetworkPrefix(std::string_view text);
// Not empty and of one of the kinds asked (IPv4Kind... bits).
bool IsValidIPv4Kind(std::string_view text, int kinds);
// Every item (split at "," and line breaks, not trimmed) is of one of the
// kinds; a final separator ends the list, and the empty text is a valid
// (empty) list.
bool IsValidIPv4List(std::string_view text, int kinds);
// A prefix length "1".."32" as written, or a canonical dotted mask whose one
// bits run from the top (0.0.0.0 and 255.255.255.255 included).
bool IsValidNetmask(std::string_view text);
// An integer text 1..65534 without blanks around it.
bool IsValidAddress1To65534(std::string_view text);
// An integer text within lo..hi.
bool IsIntTextInRange(std::string_view text, int32_t lo, int32_t hi);

// The first entry that is of one of the kinds; empty when none is.
std::string FirstValidIPv4(const std::vector<std::string>& entries, int kinds);
// The same over the fields of a text split at `delimiter` only; a field in
// double quotes may hold the delimiter ("" inside is one quote).
std::string FirstValidIPv4InText(std::string_view text, char delimiter, int kinds);

// The address of the configurator's dotted reading; 0 when it refuses.
uint32_t IPv4StrToIntSafe(std::string_view text);
// The system resolver's reading in network byte order, all ones when it
// refuses (what the device image stores for an unreadable address).
uint32_t IPv4ToNetworkOrder(std::string_view text);
// The dotted mask of that many leading one bits for 0..32; empty text for
// any other length.
std::string PrefixLenToNetmask(int prefix);
// The same; a length above 32 counts as 32.
std::string PrefixToDottedMask(uint8_t prefix);
// The number of one bits of a dotted mask (contiguous or not); -1 when the
// text is empty or not an address.
int NetmaskToPrefixLen(std::string_view text);
int BitCount32(uint32_t value);

// A network derived from an address and a mask, for the network dialogs.
// All values in host order.
struct TIPv4_Network {
  uint32_t Address = 0;
  uint32_t Mask = 0;
  uint32_t Network = 0;
  uint32_t Broadcast = 0;
  uint32_t FirstHost = 0;
  uint32_t LastHost = 0;
  // Unsigned: a /0 network has 4294967294 hosts.
  uint32_t HostCount = 0;
  std::string AddressText;
  std::string MaskText;
  std::string NetworkText;
  std::string BroadcastText;
  std::string FirstHostText;
  std::string LastHostText;
  std::string AddressPrefixText;  // "a.b.c.d/n", n the one bits of Mask
  std::string NetworkPrefixText;

  TIPv4_Network() { Update(); }

  void SetAddress(uint32_t address);
  void SetMask(uint32_t mask);
  // Refused texts leave the record as it was and carry the parse message.
  platform::TextOutcome SetAddressText(std::string_view text);
  // A text longer than 2 characters is a dotted mask; a shorter one a
  // prefix length (24 when it is no integer text).
  platform::TextOutcome SetMaskText(std::string_view text);
  // "address/mask". A text without "/" or with nothing after it leaves the
  // record as it is; a refused address or mask part leaves all of it.
  platform::TextOutcome SetText(std::string_view text);
  // Recomputes every derived value and text from Address and Mask.
  void Update();
  bool ContainsHost(uint32_t address) const;
  // False also when the text is not an address.
  bool ContainsText(std::string_view text) const;
};

}  // namespace setup
