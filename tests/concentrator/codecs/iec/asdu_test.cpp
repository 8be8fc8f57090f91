// The ASDU value both IEC links carry.

#include "concentrator/codecs/iec/asdu.h"

#include <gtest/gtest.h>

#include <vector>

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(Asdu, HoldsNoMoreThanAnAddresslessFt12FrameCarries) {
  EXPECT_FALSE(Asdu::Of(Bytes(Asdu::Capacity + 1, 0x11)));
  const auto full = Asdu::Of(Bytes(Asdu::Capacity, 0x11));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Size(), 254u);
  const Bytes gi{0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14};
  EXPECT_EQ(B(Asdu::Of(gi)->Bytes()), gi);
  EXPECT_TRUE(Asdu().Empty());
}

// A builder writes in place and sets the size once the ASDU is complete:
// an object it took back leaves nothing behind.
TEST(Asdu, IsBuiltInPlace) {
  Asdu a;
  EXPECT_FALSE(a.Put(Asdu::Capacity, 1));
  EXPECT_FALSE(a.Set_Size(Asdu::Capacity + 1));
  for (uint8_t i = 0; i < 6; ++i) ASSERT_TRUE(a.Put(i, static_cast<uint8_t>(0xA0 + i)));
  EXPECT_TRUE(a.Empty());
  ASSERT_TRUE(a.Set_Size(4));
  EXPECT_EQ(B(a.Bytes()), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(a, *Asdu::Of(Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  a.Clear();
  EXPECT_TRUE(a.Empty());
}

}  // namespace
}  // namespace conc
