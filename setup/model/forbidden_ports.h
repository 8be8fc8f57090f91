#pragma once
// The forbidden ports of an object, and the word forms of port sets that
// the setup files and the device image use.
//
// Port mask (16 bits): bit p-1 stands for port p. The object's mask uses
// ports 1..10; 0x83FF (bits 0..9 and 15) means all ports.
// Packed three-port form (16 bits): up to three ports p1 < p2 < p3 in 5-bit
// groups, (p1 * 32 + p2) * 32 + p3, a group of 0 for no port; bit 15 set
// (0x83FF) means all ports. A group holds 1..31, so only members 1..31 are
// packed: a larger member would spill into the next group (32 into bit 5,
// a third port into bit 15, which reads back as "all ports").
// Bit text: the mask's low bits as "0"/"1", port 10 first and port 1 last.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_outcome.h"
#include "setup/model/integer_range.h"

namespace setup {

class TIntegerRangeForbiddenPorts : public TIntegerRange {
 public:
  static constexpr uint16_t AllPortsWord = 0x83FF;

  TIntegerRangeForbiddenPorts() = default;

  // Exactly one run that starts at the lower limit and reaches the upper.
  bool IsAll() const;
  // "All", "None", the three members when there are exactly three (so
  // 1..3 shows as "1,2,3"), otherwise the normal text; a lone port that
  // looks like a mask bit text shows as a run ("100..100"), so that the
  // text reads back as the same port.
  std::string GetDisplayText() const;
  // The display text with "+" for "," ("All", "None", "1+2+3", "1..4+7").
  std::string GetPlusText() const;
  // Every member, ascending, joined by ",".
  std::string GetValueList() const;
  // 0 for none, 0x83FF for all, else bit p-1 for each member p in 1..10.
  uint16_t GetPortMask() const;
  // The mask's low 10 bits as a bit text.
  std::string GetPortMaskBits() const;
  // 0 for none, 0x83FF for all, else the first three members in 1..31.
  uint16_t GetPortTriple() const;

  void SetAll();
  // All ten low bits set means all ports; bits 10..15 are not read.
  void SetPortMask(uint16_t mask);
  // A text of 1 to 16 characters "0"/"1" sets the port mask from it. Any
  // other text leaves the set as it is and is refused.
  platform::TextOutcome SetPortMaskBits(std::string_view text);
  // Bit 15 set means all ports; else the non-zero 5-bit groups.
  void SetPortTriple(uint16_t value);
  // 3 to 10 characters "0"/"1" with at least one "1": how a mask is told
  // apart from a range text ("100" is port 3, "10" is port 10).
  static bool IsMaskBitText(std::string_view text);
  // A mask bit text, a text holding "all" in any letter case, or a range
  // text.
  void SetAnyText(std::string_view text);
  // The CSV form: "+" joins the items.
  void SetPlusText(std::string_view text);

 protected:
  void Changed(const std::string& old_text) override;

 private:
  mutable std::string port_mask_bits_;
  mutable uint16_t port_mask_ = 0;
  mutable uint16_t port_triple_ = 0;
  mutable bool port_mask_bits_stale_ = true;
  mutable bool port_mask_stale_ = true;
  mutable bool port_triple_stale_ = true;
};

// Bit i set when the set holds i + 1, for i = 0..15.
uint16_t RangeToPortMask16(const TIntegerRange& range);
// The set becomes the values i + 1 of the set bits i.
void PortMask16ToRange(uint16_t mask, TIntegerRange& range);
// The first three members in 1..31, packed; no "all" marker.
uint16_t RangeToPacked5Bit(const TIntegerRange& range);
// The set becomes the non-zero 5-bit groups of the value.
void Packed5BitToRange(uint16_t value, TIntegerRange& range);
// A value's low 10 bits as the 10-character bit text.
std::string IntToBinText10(uint32_t value);
// The text read as base-2 digits, each character adding its code minus
// that of "0" to twice the value so far; the characters are not checked
// (callers check them), and a long text wraps rather than overflowing.
int64_t BinTextToInt64(std::string_view text);

}  // namespace setup
