// The CRC-32 that checks the files the program writes for itself, against
// the standard's check value and values of zlib's crc32.

#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

std::span<const uint8_t> Bytes_Of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Crc_Case {
  const char* Name;
  std::string_view Text;
  uint32_t Crc;
};
void PrintTo(const Crc_Case& c, std::ostream* os) { *os << c.Name; }

class Crc32 : public ::testing::TestWithParam<Crc_Case> {};

// Values as zlib's crc32() gives them.
TEST_P(Crc32, IsThatOfZipAndGzip) {
  EXPECT_EQ(platform::Crc32(Bytes_Of(GetParam().Text)), GetParam().Crc);
  // The same over two pieces.
  const std::string_view t = GetParam().Text;
  const size_t half = t.size() / 2;
  EXPECT_EQ(platform::Crc32(Bytes_Of(t.substr(half)), platform::Crc32(Bytes_Of(t.substr(0, half)))),
            GetParam().Crc);
}

INSTANTIATE_TEST_SUITE_P(, Crc32,
                         ::testing::Values(Crc_Case{"nothing", "", 0},
                                           Crc_Case{"the_check_value", "123456789", 0xCBF43926u},
                                           Crc_Case{"a_sentence", "The quick brown fox jumps over the lazy dog",
                                                    0x414FA339u}),
                         [](const auto& info) { return std::string(info.param.Name); });

// One flipped bit anywhere changes the check.
TEST(Crc32Bits, EverySingleFlippedBitIsSeen) {
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37);
  const uint32_t whole = platform::Crc32(bytes);
  for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_NE(platform::Crc32(bytes), whole) << bit;
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
}

}  // namespace
