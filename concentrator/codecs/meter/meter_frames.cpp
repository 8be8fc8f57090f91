#include "concentrator/codecs/meter/meter_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/byte_reader.h"

namespace conc {

namespace {

constexpr uint8_t Cr = 13;
constexpr uint8_t Lf = 10;
// Address codes and star numbers end before the first byte at or below
// "-": "(", "*", "&", "-", CR ...
constexpr uint8_t Field_End = 45;
constexpr int64_t Code_Limit = std::numeric_limits<int32_t>::max();

bool Line_End_At(std::span<const uint8_t> b, size_t i) { return i + 1 < b.size() && b[i] == Cr && b[i + 1] == Lf; }

// The length of the medium and channel that open a full meter code ("1-0:"
// of "1-0:1.8.0"): digits, optionally "-" and digits, then ":"; 0 when
// the line at `at` does not open with them.
size_t Code_Prefix_Length(std::span<const uint8_t> b, size_t at) {
  auto digits = [&](size_t i) {
    size_t j = i;
    while (j < b.size() && b[j] >= '0' && b[j] <= '9') ++j;
    return j - i;
  };
  size_t i = at;
  size_t n = digits(i);
  if (n == 0) return 0;
  i += n;
  if (i < b.size() && b[i] == '-') {
    n = digits(i + 1);
    if (n == 0) return 0;
    i += 1 + n;
  }
  if (i >= b.size() || b[i] != ':') return 0;
  return i + 1 - at;
}

}  // namespace

std::vector<uint8_t> Meter_Sign_On(int32_t address) {
  // A negative address has no meaning on the wire; the table holds none,
  // and its magnitude keeps the message within the 20 digits allowed.
  const std::string digits = std::to_string(address < 0 ? -static_cast<int64_t>(address) : address);
  std::vector<uint8_t> out;
  out.reserve(digits.size() + 5);
  out.insert(out.end(), {'/', '?'});
  out.insert(out.end(), digits.begin(), digits.end());
  out.insert(out.end(), {'!', Cr, Lf});
  return out;
}

std::array<uint8_t, 6> Meter_Option_Select(char z) {
  return {Meter_Ack, '0', static_cast<uint8_t>(z), '0', Cr, Lf};
}

char Meter_Z_For_Baud_Index(uint8_t baud_index) { return static_cast<char>(baud_index + 45); }
bool Meter_Baud_Index_Has_Z(uint8_t baud_index) { return baud_index >= 3 && baud_index <= 9; }

std::optional<char> Check_Meter_Identification(std::span<const uint8_t> ident) {
  if (ident.size() < Meter_Ident_Min || ident.size() > Meter_Ident_Max) return std::nullopt;
  if (ident[0] != '/' || ident[1] == '?') return std::nullopt;
  if (!Line_End_At(ident, ident.size() - 2)) return std::nullopt;
  return static_cast<char>(ident[4]);
}

uint8_t Meter_Bcc(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (const uint8_t b : bytes) x ^= b;
  return x;
}

void Meter_Block_Check::Add(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (size_ == 0) {
    first_ = bytes[0];
    xor_after_first_ = Meter_Bcc(bytes.subspan(1));
  } else {
    xor_after_first_ ^= Meter_Bcc(bytes);
  }
  // The last five bytes: what stays of the earlier ones, then these.
  const size_t n = std::min(bytes.size(), last_.size());
  std::copy(last_.begin() + static_cast<std::ptrdiff_t>(n), last_.end(), last_.begin());
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end(), last_.end() - static_cast<std::ptrdiff_t>(n));
  size_ += bytes.size();
}

bool Meter_Block_Check::Whole() const {
  // STX, "!" CR LF ETX BCC: six bytes at the least.
  if (size_ < 6 || first_ != Meter_Stx) return false;
  if (last_[0] != '!' || last_[1] != Cr || last_[2] != Lf || last_[3] != Meter_Etx) return false;
  // The BCC folded into the XOR of the bytes after the STX leaves 0 when
  // it was computed from the byte after the STX, the STX when from it.
  return xor_after_first_ == 0 || xor_after_first_ == Meter_Stx;
}

bool Check_Meter_Block(std::span<const uint8_t> block) {
  Meter_Block_Check check;
  check.Add(block);
  return check.Whole();
}

std::span<const uint8_t> Meter_Whole_Lines(std::span<const uint8_t> block) {
  for (size_t end = block.size(); end >= 2; --end)
    if (block[end - 2] == Cr && block[end - 1] == Lf) return block.first(end);
  return {};
}

std::vector<Meter_Value_Line> Parse_Meter_Value_Lines(std::span<const uint8_t> block) {
  std::vector<Meter_Value_Line> lines;
  platform::ByteReader r(block);
  if (!r.Skip(1)) return lines;  // the STX
  auto peek = [&]() -> int { return r.Remaining() > 0 ? block[r.Position()] : -1; };
  auto at_line_end = [&]() { return Line_End_At(block, r.Position()); };
  auto skip_to_next_line = [&]() {
    while (r.Remaining() > 0 && !at_line_end()) r.Skip(1);
    r.Skip(r.Remaining() >= 2 ? 2 : r.Remaining());
  };

  while (r.Remaining() > 0 && peek() != '!') {
    Meter_Value_Line line;
    r.Skip(Code_Prefix_Length(block, r.Position()));
    // The address: every byte but "." is a digit, "A".."F" worth 10..15.
    int64_t code = 0;
    bool fits = true;
    while (r.Remaining() > 0 && peek() > Field_End) {
      const int b = *r.Byte();
      if (b == '.') continue;
      int d = b - 48;
      if (d > 9) d -= 7;
      if (fits) {
        code = code * 10 + d;
        fits = code >= -Code_Limit && code <= Code_Limit;
      }
    }
    // The star number: its digits up to the next field end.
    int64_t star = 0;
    if (peek() == '*' || peek() == '&') {
      r.Skip(1);
      while (r.Remaining() > 0 && peek() > Field_End) {
        const int b = *r.Byte();
        if (b < '0' || b > '9') continue;
        if (fits) {
          star = star * 10 + (b - '0');
          fits = star <= Code_Limit;
        }
      }
    }
    if (fits) line.Code = static_cast<int32_t>(code);
    line.Star = fits ? static_cast<int32_t>(star) : 0;

    // The first "(" of the line, if one comes before its end.
    while (r.Remaining() > 0 && !at_line_end() && peek() != '(') r.Skip(1);
    if (peek() == '(') {
      r.Skip(1);
      line.Has_Value = true;
      bool negative = false;
      if (peek() == '-') {
        negative = true;
        r.Skip(1);
      }
      double v = 0;
      bool fraction = false;  // after the decimal mark
      double f = 0.1;         // then 0.1, 0.01 ...
      bool cut = true;
      while (r.Remaining() > 0 && !at_line_end()) {
        const int b = *r.Byte();
        if (b == ')' || b == '*') {
          cut = false;
          break;
        }
        if ((b == '.' || b == ':') && !fraction) {
          fraction = true;
        } else if (b >= '0' && b <= '9') {
          if (!fraction) {
            v = v * 10 + (b - '0');
          } else {
            v += (b - '0') * f;
            f /= 10;
          }
        }
      }
      const auto single = static_cast<float>(negative ? -v : v);
      if (cut || !std::isfinite(single)) {
        // Cut by the line's end, or more digits than a float holds.
        line.Value = 0;
        line.Quality = 0x80;
      } else {
        line.Value = single;
      }
    }
    lines.push_back(line);
    skip_to_next_line();
  }
  return lines;
}

std::optional<std::array<uint8_t, 6>> Parse_Meter_DI_Message(std::span<const uint8_t> bytes) {
  if (bytes.size() < Meter_DI_Length) return std::nullopt;
  if (bytes[0] != 'D' || bytes[1] != 'I' || bytes[2] != ':' || bytes[9] != Cr || bytes[10] != Lf) return std::nullopt;
  std::array<uint8_t, 6> states{};
  for (size_t i = 0; i < states.size(); ++i) states[i] = bytes[3 + i] == '1' ? 1 : 0;
  return states;
}

}  // namespace conc
