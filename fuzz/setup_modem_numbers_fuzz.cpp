// Phone numbers for the modem record as the modem dialog and the setup CSV
// give them: a number the record takes must read back exactly as given,
// and a number it refuses must leave the record as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "setup/model/modem_config.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr int kNumbers[] = {1, 7, 11, 15, 19, 23};
  const int n = kNumbers[data[0] % 6];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  setup::TModemConfig config;
  // Whatever the record held before stays around the number.
  for (size_t i = 0; i < config.Words.size(); ++i) config.Words[i] = static_cast<uint16_t>(0xA5A5 ^ (i * 0x1111));
  const setup::TModemConfig before = config;
  if (setup::SetModemNumberText(config, n, text)) {
    Check(setup::ModemNumberText(config, n) == (text.empty() ? "0" : text));
  } else {
    Check(config.Words == before.Words);
  }
  // Any stored record renders without reading past it.
  if (size >= 65) {
    const auto stored = setup::TModemConfig::FromBytes(std::span<const uint8_t, 64>(data + 1, 64));
    for (int k : kNumbers) setup::ModemNumberText(stored, k);
  }
  return 0;
}
