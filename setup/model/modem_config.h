#pragma once
// The dial-up modem record of a configuration: 32 little-endian 16-bit
// words (64 bytes, copied whole), read and written only through these
// accessors.
//
// A phone number is packed as a prefix word p, a 32-bit number q (two
// words, low word first) and a 4-bit digit count c, so that leading zeros
// and an international "+" survive: p below 10000 holds the leading digits
// of a national number, p from 10000 on is "+" and the country-code digits
// p - 10000 (none for exactly 10000); q holds the last (at most nine)
// digits; c counts the digits without the "+".
//
//   word 0   bit 0 number check, bits 4-7 digit count of number 1,
//            bits 8-15 DCD time-out
//   1, 2-3   number 1 (to call)      4   maximum connection duration
//   5        device identifier       6   bits 0-3 digit count of number 2,
//                                        bits 8-15 minimum call length
//   7, 8-9   number 2 (to call)      10  bits 0-3 digit count of number 3
//   11,12-13 number 3 (to call)      14  bits 0-3 digit count of number 4
//   15,16-17 number 4 (incoming 1)   18  bits 0-3 digit count of number 5
//   19,20-21 number 5 (incoming 2)   22  bits 0-3 digit count of number 6
//   23,24-25 number 6 (incoming 3)   26-31 not used here

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/text_outcome.h"

namespace setup {

struct TModemConfig {
  std::array<uint16_t, 32> Words{};

  // The 64 bytes as the files hold them, each word low byte first.
  std::array<uint8_t, 64> ToBytes() const;
  static TModemConfig FromBytes(std::span<const uint8_t, 64> bytes);
};

uint8_t ModemDcdTimeout(const TModemConfig& config);
void SetModemDcdTimeout(TModemConfig& config, uint8_t value);
bool ModemNumberCheck(const TModemConfig& config);
void SetModemNumberCheck(TModemConfig& config, bool on);
uint16_t ModemMaxConnDur(const TModemConfig& config);
void SetModemMaxConnDur(TModemConfig& config, uint16_t value);
uint16_t ModemWord5(const TModemConfig& config);
void SetModemWord5(TModemConfig& config, uint16_t value);
uint8_t ModemMinCallLen(const TModemConfig& config);
void SetModemMinCallLen(TModemConfig& config, uint8_t value);

// The number whose prefix is word n (1, 7, 11, 15, 19 or 23); empty text
// for any other n. The digits after a prefix are written with their
// leading zeros, so every stored number reads back as it was typed.
std::string ModemNumberText(const TModemConfig& config, int n);
// An optional "+" and then digits only (an empty text is "0"), at most 15
// digits, and a prefix that fits its word. Any other text is refused and
// nothing is stored.
platform::TextOutcome SetModemNumberText(TModemConfig& config, int n, std::string_view text);

std::string ModemNumberToCall1(const TModemConfig& config);
std::string ModemNumberToCall2(const TModemConfig& config);
std::string ModemNumberToCall3(const TModemConfig& config);
std::string ModemIncomingNumber1(const TModemConfig& config);
std::string ModemIncomingNumber2(const TModemConfig& config);
std::string ModemIncomingNumber3(const TModemConfig& config);
platform::TextOutcome SetModemNumberToCall1(TModemConfig& config, std::string_view text);
platform::TextOutcome SetModemNumberToCall2(TModemConfig& config, std::string_view text);
platform::TextOutcome SetModemNumberToCall3(TModemConfig& config, std::string_view text);
platform::TextOutcome SetModemIncomingNumber1(TModemConfig& config, std::string_view text);
platform::TextOutcome SetModemIncomingNumber2(TModemConfig& config, std::string_view text);
platform::TextOutcome SetModemIncomingNumber3(TModemConfig& config, std::string_view text);

}  // namespace setup
