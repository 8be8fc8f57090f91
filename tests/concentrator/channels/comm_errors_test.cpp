// The line-error text and ring of a serial channel thread.

#include "concentrator/channels/comm_errors.h"

#include <gtest/gtest.h>

namespace conc {
namespace {

struct Text_Case {
  const char* name;
  uint32_t count;
  uint32_t bits;
  const char* text;
};
class CommErrorText : public ::testing::TestWithParam<Text_Case> {};
TEST_P(CommErrorText, NamesEverySetBitInTheEngineersOrder) {
  EXPECT_EQ(Comm_Error_Text(GetParam().count, GetParam().bits), GetParam().text);
}
// The expected text is the count, then each name with a space after it, so no bits still leave "1
// ". Names do not follow rising bit values: Break and Framing of 0x18 stand ahead of the Overrun
// of 0x06.
INSTANTIATE_TEST_SUITE_P(
    Table, CommErrorText,
    ::testing::Values(Text_Case{"none", 1, 0, "1 "}, Text_Case{"break_and_framing", 3, 0x18, "3 Break Framing "},
                      Text_Case{"all", 7, 0x9F1F,
                                "7 Break  1? Framing 2? 3? 4? Overrun 5? Inp. buffer full Parity Outp. buffer full "},
                      Text_Case{"overrun_parity", 12, 0x06, "12 Overrun Parity "}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CommErrorRing, KeepsTheLastHundredWithChannelAndController) {
  Comm_Error_Ring ring;
  // The index doubles as the bits, so an entry read back tells which record it was.
  for (uint32_t i = 1; i <= 150; ++i) ring.Record(i, 4, static_cast<uint8_t>(i % 32));
  EXPECT_EQ(ring.Count(), 150u);
  EXPECT_EQ(ring.Newest(0).Bits, 150u);
  // Count runs on to 150, but records 1 to 50 are overwritten: 99 back from 150 is 51.
  EXPECT_EQ(ring.Newest(99).Bits, 51u);
  EXPECT_EQ(ring.Newest(0).Channel, 4);
  EXPECT_EQ(ring.Newest(0).Controller, 150 % 32);
  // The text joins the running total with the newest record's bits alone.
  EXPECT_EQ(ring.Text(), Comm_Error_Text(150, 150));
}

TEST(CommErrorBits, FollowWhatTheLineReported) {
  platform::Line_Events e;
  e.Break = true;
  e.Framing = true;
  e.Overrun = true;
  // Exact equality also catches a bit set for an event not reported.
  EXPECT_EQ(Comm_Error_Bits(e), Comm_Error_Break | Comm_Error_Framing | Comm_Error_Overrun);
  platform::Line_Events p;
  p.Parity = true;
  p.Input_Full = true;
  EXPECT_EQ(Comm_Error_Bits(p), Comm_Error_Parity | Comm_Error_Rx_Overflow);
}

}  // namespace
}  // namespace conc
