/*
 * Interprets the first texts of a modem connection and formats its trace lines.
 * Read_Gprs_Registration cuts out the identifier and has Gprs_Decimal_Number check it; the caller
 * carries the pending state from one packet to the next, as nothing is kept here.
 */
#include "concentrator/upper_channels/gprs_registration.h"

#include <algorithm>

namespace conc {

namespace {

constexpr std::string_view Connect_Text = "CONNECT";
// The identifier starts this far after the first letter of "CONNECT"
// (its seven letters, then the modem's CR LF).
constexpr size_t Identifier_Offset = 9;
constexpr size_t Identifier_Length = 6;

}  // namespace

std::optional<int32_t> Gprs_Decimal_Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The sum is kept in 64 bits and tested after each digit, so it cannot overflow however long
    // the text is.
    n = n * 10 + (c - '0');
    if (n > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(n);
}

Gprs_Registration Read_Gprs_Registration(std::span<const uint8_t> text, bool id_pending) {
  const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
  std::string_view id_text;
  const size_t p = t.find(Connect_Text);
  if (p != std::string_view::npos) {
    // Nothing after the identifier's first character: the identifier
    // comes with the next packet.
    if (t.size() <= p + Identifier_Offset + 1) return {Gprs_Registration::Kind::Id_Pending, 0};
    // "CONNECT", CR LF and "012345" make 15 characters; with p = 0 the cut starts at 9 and gives
    // "012345", read as 12345.
    id_text = t.substr(p + Identifier_Offset, Identifier_Length);
  } else if (id_pending) {
    id_text = t.substr(0, Identifier_Length);
  } else {
    return {};
  }
  return {Gprs_Registration::Kind::Identifier, Gprs_Decimal_Number(id_text).value_or(0)};
}

std::string Gprs_Trace_Line(const platform::TSystemTime& time, std::string_view mark, int32_t id,
                            std::span<const uint8_t> bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string line = std::to_string(time.Hour) + ":" + std::to_string(time.Minute) + ":" +
                     std::to_string(time.Second) + "." + std::to_string(time.Milliseconds);
  line += mark;
  line += std::to_string(id);
  line += mark;
  line.reserve(line.size() + bytes.size() * 3);
  for (const uint8_t b : bytes) {
    // The high half of the byte comes first: 0x4F gives "4F ".
    line += Hex[b >> 4];
    line += Hex[b & 0x0F];
    line += ' ';
  }
  return line;
}

}  // namespace conc
