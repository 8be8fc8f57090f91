/*
 * Packs phone numbers and small settings into the 16-bit words of a modem record and unpacks them
 * again. SetModemNumberText checks the typed text, splits it into prefix, last nine digits and
 * digit count, and stores them; ModemNumberText joins the three parts. For example
 * "+4915123456789" has the prefix word 10000 + 4915 = 14915, the number 123456789 and the count
 * 13. The named number accessors at the end merely fix the word of the prefix. Some words hold
 * several values, so their setters replace their own bits and keep the rest.
 */
#include "setup/model/modem_config.h"

#include <algorithm>

namespace setup {

using platform::TextOutcome;

namespace {

constexpr uint16_t kInternational = 10000;
constexpr size_t kNumberDigits = 9;  // the digits q holds
constexpr size_t kMostDigits = 15;   // what the 4-bit count can say

bool IsNumberWord(int n) { return n == 1 || n == 7 || n == 11 || n == 15 || n == 19 || n == 23; }

// The word and shift of the digit count of the number at word n.
struct CountField {
  size_t word;
  int shift;
};
CountField DigitCountField(int n) {
  // For n = 7 this gives word 6, shift 0: except for number 1, the count sits in the word just
  // before the prefix.
  return n == 1 ? CountField{0, 4} : CountField{static_cast<size_t>(n - 1), 0};
}

uint32_t DigitsValue(std::string_view digits) {
  uint32_t v = 0;
  // The caller must pass digits only and at most nine of them: 999999999 fits 32 bits, while ten
  // digits could wrap around.
  for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string Refusal(std::string_view text, std::string_view why) {
  return "'" + std::string(text) + "' is not a phone number the modem record can hold: " + std::string(why);
}

}  // namespace

std::array<uint8_t, 64> TModemConfig::ToBytes() const {
  std::array<uint8_t, 64> bytes{};
  for (size_t i = 0; i < Words.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(Words[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(Words[i] >> 8);
  }
  return bytes;
}

TModemConfig TModemConfig::FromBytes(std::span<const uint8_t, 64> bytes) {
  TModemConfig config;
  for (size_t i = 0; i < config.Words.size(); ++i)
    config.Words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return config;
}

uint8_t ModemDcdTimeout(const TModemConfig& config) { return static_cast<uint8_t>(config.Words[0] >> 8); }
void SetModemDcdTimeout(TModemConfig& config, uint8_t value) {
  // The low byte must survive, because it also carries the number check and the digit count of
  // number 1.
  config.Words[0] = static_cast<uint16_t>((config.Words[0] & 0x00FF) | (value << 8));
}
bool ModemNumberCheck(const TModemConfig& config) { return (config.Words[0] & 1) != 0; }
void SetModemNumberCheck(TModemConfig& config, bool on) {
  config.Words[0] = static_cast<uint16_t>((config.Words[0] & ~1u) | (on ? 1u : 0u));
}
uint16_t ModemMaxConnDur(const TModemConfig& config) { return config.Words[4]; }
void SetModemMaxConnDur(TModemConfig& config, uint16_t value) { config.Words[4] = value; }
uint16_t ModemWord5(const TModemConfig& config) { return config.Words[5]; }
void SetModemWord5(TModemConfig& config, uint16_t value) { config.Words[5] = value; }
uint8_t ModemMinCallLen(const TModemConfig& config) { return static_cast<uint8_t>(config.Words[6] >> 8); }
void SetModemMinCallLen(TModemConfig& config, uint8_t value) {
  config.Words[6] = static_cast<uint16_t>((config.Words[6] & 0x00FF) | (value << 8));
}

std::string ModemNumberText(const TModemConfig& config, int n) {
  if (!IsNumberWord(n)) return {};
  const auto at = static_cast<size_t>(n);
  const uint16_t p = config.Words[at];
  // As a signed value, a stored q with the top bit set turns negative, and the tests for q > 0
  // below then treat it like zero.
  const auto q = static_cast<int32_t>(config.Words[at + 1] | (uint32_t{config.Words[at + 2]} << 16));
  const CountField field = DigitCountField(n);
  const size_t c = (config.Words[field.word] >> field.shift) & 0xF;
  const bool international = p >= kInternational;
  const uint32_t leading = international ? p - kInternational : p;
  // A prefix stands before exactly nine digits of q, zeros included
  // ("5001234567" is prefix 5 and 001234567). Without a prefix the count
  // alone restores the leading zeros.
  std::string digits;
  if (leading != 0) {
    // to_string drops the zeros in front, so q = 1234567 is padded back to "001234567" before it
    // follows the prefix; a zero q gives nine zeros.
    digits = std::to_string(leading) + PadLeft(q > 0 ? std::to_string(q) : "", kNumberDigits);
  } else if (q > 0) {
    digits = std::to_string(q);
  }
  // With "007" stored, q is 7 and c is 3, which restores both zeros; a text already longer than c
  // is not cut.
  digits = PadLeft(std::move(digits), c);
  return international ? "+" + digits : digits;
}

TextOutcome SetModemNumberText(TModemConfig& config, int n, std::string_view text) {
  if (!IsNumberWord(n)) return TextOutcome::Refused(Refusal(text, "no such number in the record"));
  // Kept for the messages, which quote what was typed and not the "0" that replaces an empty text.
  const std::string_view typed = text;
  if (text.empty()) text = "0";
  const bool international = text.front() == '+';
  const std::string_view digits = international ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return TextOutcome::Refused(Refusal(typed, "only digits may follow an optional \"+\""));
  if (digits.size() > kMostDigits) return TextOutcome::Refused(Refusal(typed, "more than 15 digits"));

  uint32_t q = 0;
  uint32_t p = international ? kInternational : 0;
  if (digits.size() <= kNumberDigits) {
    q = DigitsValue(digits);
  } else {
    q = DigitsValue(digits.substr(digits.size() - kNumberDigits));
    // At most six digits are left here, so p reaches 1009999 at the most and cannot wrap before
    // the range check below.
    p += DigitsValue(digits.substr(0, digits.size() - kNumberDigits));
  }
  // A national prefix from 10000 on would read back as international, an
  // international one must fit the 16-bit word.
  if (international ? p > 0xFFFF : p >= kInternational)
    return TextOutcome::Refused(Refusal(typed, "its leading digits do not fit the prefix word"));

  // Storing starts after the last check, since a refused text must leave the record as it was.
  const auto at = static_cast<size_t>(n);
  config.Words[at] = static_cast<uint16_t>(p);
  config.Words[at + 1] = static_cast<uint16_t>(q & 0xFFFF);
  config.Words[at + 2] = static_cast<uint16_t>(q >> 16);
  const CountField field = DigitCountField(n);
  const auto count = static_cast<uint16_t>(digits.size());
  // Clearing the four bits first keeps an old count from mixing with the new one; going from 13 to
  // 2 by OR alone would leave 15.
  config.Words[field.word] =
      static_cast<uint16_t>((config.Words[field.word] & ~(0xFu << field.shift)) | (count << field.shift));
  return TextOutcome::Accepted();
}

std::string ModemNumberToCall1(const TModemConfig& config) { return ModemNumberText(config, 1); }
std::string ModemNumberToCall2(const TModemConfig& config) { return ModemNumberText(config, 7); }
std::string ModemNumberToCall3(const TModemConfig& config) { return ModemNumberText(config, 11); }
std::string ModemIncomingNumber1(const TModemConfig& config) { return ModemNumberText(config, 15); }
std::string ModemIncomingNumber2(const TModemConfig& config) { return ModemNumberText(config, 19); }
std::string ModemIncomingNumber3(const TModemConfig& config) { return ModemNumberText(config, 23); }
TextOutcome SetModemNumberToCall1(TModemConfig& config, std::string_view text) { return SetModemNumberText(config, 1, text); }
TextOutcome SetModemNumberToCall2(TModemConfig& config, std::string_view text) { return SetModemNumberText(config, 7, text); }
TextOutcome SetModemNumberToCall3(TModemConfig& config, std::string_view text) { return SetModemNumberText(config, 11, text); }
TextOutcome SetModemIncomingNumber1(TModemConfig& config, std::string_view text) { return SetModemNumberText(config, 15, text); }
TextOutcome SetModemIncomingNumber2(TModemConfig& config, std::string_view text) { return SetModemNumberText(config, 19, text); }
TextOutcome SetModemIncomingNumber3(TModemConfig& config, std::string_view text) { return SetModemNumberText(config, 23, text); }

}  // namespace setup
