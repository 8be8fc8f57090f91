/*
 * Converts a set of ports between range text, a bit mask, a packed word of three 5-bit groups and
 * a text of binary digits. The setters turn their input into range text and hand it to SetText, so
 * the base class does the parsing. The mask, its bit text and the packed word are computed on
 * first request and then kept until Changed marks them stale. The free functions at the end do the
 * same conversions for a plain TIntegerRange, without the word that stands for all ports.
 */
#include "setup/model/forbidden_ports.h"

#include <algorithm>

namespace setup {

using platform::TextOutcome;

namespace {

constexpr int kPackedGroups = 3;
constexpr int32_t kLargestPackedPort = 31;

// The values joined by "," for the range parser.
std::string JoinValues(const int32_t* values, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(values[i]);
  }
  return text;
}

// bits may be at most 16, the size of values. Mask 5 (bits 0 and 2) gives "1,3"; an empty mask
// gives an empty text.
std::string MaskText(uint16_t mask, int bits) {
  int32_t values[16];
  int count = 0;
  for (int bit = 0; bit < bits; ++bit)
    if (mask & (1u << bit)) values[count++] = bit + 1;
  return JoinValues(values, count);
}

// Reads the groups from the low end, so the last packed port comes first: 1091 = (1 * 32 + 2) * 32
// + 3 gives "3,2,1".
std::string PackedText(uint16_t value) {
  int32_t values[kPackedGroups];
  int count = 0;
  for (int group = 0; group < kPackedGroups; ++group)
    if (const int32_t port = (value >> (5 * group)) & 0x1F; port != 0) values[count++] = port;
  return JoinValues(values, count);
}

// Members 2 and 5..9 pack as 2, then 2 * 32 + 5 = 69, then 69 * 32 + 6 = 2214; 7..9 are dropped.
// Three groups fill bits 0..14, so bit 15 stays clear for the "all ports" word.
uint16_t PackFirstThree(const TIntegerRange& range) {
  uint32_t packed = 0;
  int taken = 0;
  for (size_t run = 0; run < range.RunCount() && taken < kPackedGroups; ++run) {
    // Port 0 would read back as an empty group, so a run is cut to 1..31. A run wholly above 31
    // gets lo greater than hi and adds nothing.
    const int64_t lo = std::max<int64_t>(range.Lo(run), 1);
    const int64_t hi = std::min<int64_t>(range.Hi(run), kLargestPackedPort);
    for (int64_t port = lo; port <= hi && taken < kPackedGroups; ++port, ++taken)
      packed = packed * 32 + static_cast<uint32_t>(port);
  }
  return static_cast<uint16_t>(packed);
}

}  // namespace

bool TIntegerRangeForbiddenPorts::IsAll() const {
  return RunCount() == 1 && Lo(0) == AllMin() && Hi(0) >= AllMax();
}

std::string TIntegerRangeForbiddenPorts::GetDisplayText() const {
  if (IsAll()) return "All";
  if (IsEmpty()) return "None";
  if (Count() == 3) {
    const int32_t values[3] = {static_cast<int32_t>(ValueAt(0)), static_cast<int32_t>(ValueAt(1)),
                               static_cast<int32_t>(ValueAt(2))};
    return JoinValues(values, 3);
  }
  // A single port written only with 0 and 1 ("100") would read back as a
  // mask bit text, a different port; as a run it reads back as itself.
  if (IsMaskBitText(GetText())) return GetText() + ".." + GetText();
  return GetText();
}

std::string TIntegerRangeForbiddenPorts::GetPlusText() const {
  std::string out = GetDisplayText();
  std::replace(out.begin(), out.end(), ',', '+');
  return out;
}

std::string TIntegerRangeForbiddenPorts::GetValueList() const {
  std::string out;
  for (size_t run = 0; run < RunCount(); ++run) {
    for (int64_t v = Lo(run); v <= Hi(run); ++v) {
      if (!out.empty()) out += ',';
      out += std::to_string(v);
    }
  }
  return out;
}

uint16_t TIntegerRangeForbiddenPorts::GetPortMask() const {
  if (port_mask_stale_) {
    if (IsEmpty()) {
      port_mask_ = 0;
    } else if (IsAll()) {
      // The loop below reaches bit 9 at most, so the marker bit 15 can come only from this branch.
      port_mask_ = AllPortsWord;
    } else {
      uint16_t mask = 0;
      for (int port = 1; port <= 10; ++port)
        if (Contains(port)) mask = static_cast<uint16_t>(mask | (1u << (port - 1)));
      port_mask_ = mask;
    }
    port_mask_stale_ = false;
  }
  return port_mask_;
}

std::string TIntegerRangeForbiddenPorts::GetPortMaskBits() const {
  if (port_mask_bits_stale_) {
    // GetPortMask refreshes its own cache first. Only ten bits are shown, so 0x83FF becomes ten
    // "1" characters.
    port_mask_bits_ = IntToBinText10(GetPortMask());
    port_mask_bits_stale_ = false;
  }
  return port_mask_bits_;
}

uint16_t TIntegerRangeForbiddenPorts::GetPortTriple() const {
  if (port_triple_stale_) {
    if (IsEmpty()) {
      port_triple_ = 0;
    } else if (IsAll()) {
      port_triple_ = AllPortsWord;
    } else {
      port_triple_ = PackFirstThree(*this);
    }
    port_triple_stale_ = false;
  }
  return port_triple_;
}

void TIntegerRangeForbiddenPorts::SetAll() {
  SetText(std::to_string(AllMin()) + ".." + std::to_string(AllMax()));
}

void TIntegerRangeForbiddenPorts::SetPortMask(uint16_t mask) {
  // 0x83FF passes this test as well, so the "all ports" word from GetPortMask reads back as all
  // ports.
  if ((mask & 0x3FF) == 0x3FF) {
    SetAll();
    return;
  }
  SetText(MaskText(mask, 10));
}

TextOutcome TIntegerRangeForbiddenPorts::SetPortMaskBits(std::string_view text) {
  // all_of is true for an empty text, hence the separate test for it below. The limit of 16 digits
  // keeps the value within the 16-bit mask.
  const bool bits_only = std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
  if (text.empty() || text.size() > 16 || !bits_only)
    return TextOutcome::Refused("'" + std::string(text) + "' is not a port bit text (1 to 16 digits 0 or 1)");
  SetPortMask(static_cast<uint16_t>(BinTextToInt64(text)));
  return TextOutcome::Accepted();
}

void TIntegerRangeForbiddenPorts::SetPortTriple(uint16_t value) {
  if (value & 0x8000) {
    SetAll();
    return;
  }
  SetText(PackedText(value));
}

bool TIntegerRangeForbiddenPorts::IsMaskBitText(std::string_view text) {
  if (text.size() < 3 || text.size() > 10) return false;
  bool any_one = false;
  for (char c : text) {
    if (c != '0' && c != '1') return false;
    any_one = any_one || c == '1';
  }
  return any_one;
}

void TIntegerRangeForbiddenPorts::SetAnyText(std::string_view text) {
  if (IsMaskBitText(text)) {
    // The outcome can be dropped: 3 to 10 binary digits are within what SetPortMaskBits accepts.
    // "101" is 5 and sets ports 1 and 3, not port 101.
    SetPortMaskBits(text);
    return;
  }
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so "ALL" and
    // "All" match too, anywhere in the text.
    if ((text[i] | 0x20) == 'a' && (text[i + 1] | 0x20) == 'l' && (text[i + 2] | 0x20) == 'l') {
      SetText("all");
      return;
    }
  }
  SetText(text);
}

void TIntegerRangeForbiddenPorts::SetPlusText(std::string_view text) {
  // The mask test comes after the replacement: "1+3" becomes "1,3" and is a range text, while
  // "100" is still taken as a mask. GetPlusText writes a lone port 100 as "100..100", which that
  // test does not match.
  std::string commas(text);
  std::replace(commas.begin(), commas.end(), '+', ',');
  SetAnyText(commas);
}

void TIntegerRangeForbiddenPorts::Changed(const std::string& old_text) {
  TIntegerRange::Changed(old_text);
  // All three caches depend on the set, so each flag must be raised here; a flag left out would
  // let its getter return the value of the old set. A new cached form needs its own flag in this
  // list.
  port_mask_bits_stale_ = true;
  port_mask_stale_ = true;
  port_triple_stale_ = true;
}

// ---------------------------------------------------------------------------

uint16_t RangeToPortMask16(const TIntegerRange& range) {
  uint16_t mask = 0;
  // Ports 11..16 count here, unlike in GetPortMask; port 0 and ports above 16 have no bit.
  for (int bit = 0; bit < 16; ++bit)
    if (range.Contains(bit + 1)) mask = static_cast<uint16_t>(mask | (1u << bit));
  return mask;
}

void PortMask16ToRange(uint16_t mask, TIntegerRange& range) { range.SetText(MaskText(mask, 16)); }

uint16_t RangeToPacked5Bit(const TIntegerRange& range) { return PackFirstThree(range); }

void Packed5BitToRange(uint16_t value, TIntegerRange& range) { range.SetText(PackedText(value)); }

std::string IntToBinText10(uint32_t value) {
  std::string text(10, '0');
  for (int bit = 0; bit < 10; ++bit)
    if (value & (1u << bit)) text[static_cast<size_t>(9 - bit)] = '1';
  return text;
}

int64_t BinTextToInt64(std::string_view text) {
  uint64_t value = 0;
  // "101" runs through 1, 2 and 5. The sum is kept unsigned because overflow of a signed value
  // would be undefined.
  for (char c : text) value = value * 2 + static_cast<uint64_t>(static_cast<int64_t>(c) - '0');
  return static_cast<int64_t>(value);
}

}  // namespace setup
