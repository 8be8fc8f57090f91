/*
 * Checks Shared, a number that several threads can read and change as if it were a plain field.
 * The single-threaded tests fix the results of assignment, exchange, wrapping and bounded
 * counting; the threaded ones show that each change is one indivisible step.
 */
#include "concentrator/image/shared_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace conc {
namespace {

TEST(Shared, ReadsAndWritesLikeThePlainField) {
  Shared<uint8_t> flag;
  EXPECT_EQ(flag, 0);
  flag = 1;
  EXPECT_EQ(flag, 1);
  Shared<uint8_t> copy = flag;
  EXPECT_EQ(copy, 1);
  EXPECT_EQ(flag.exchange(0), 1);
  EXPECT_EQ(flag, 0);
}

TEST(Shared, ArithmeticWrapsToTheFieldWidth) {
  Shared<uint8_t> b{255};
  // 255 + 1 is 256, which is 0 in eight bits.
  EXPECT_EQ(++b, 0);
  Shared<float> f;
  f += 1.0f;
  f += 1.0f;
  EXPECT_FLOAT_EQ(f, 2.0f);
}

TEST(Shared, CountDownStopsAtZero) {
  Shared<uint16_t> countdown{2};
  EXPECT_EQ(countdown.Count_Down(), 1);
  EXPECT_EQ(countdown.Count_Down(), 0);
  EXPECT_EQ(countdown.Count_Down(), 0);
  Shared<int32_t> negative{-16};
  // Only values above 0 are counted down; a negative one stays as it is.
  EXPECT_EQ(negative.Count_Down(), -16);
}

TEST(Shared, CountDownExpiresOnlyInTheStepFromOneToZero) {
  Shared<uint8_t> countdown{2};
  EXPECT_FALSE(countdown.Count_Down_Expired());
  EXPECT_TRUE(countdown.Count_Down_Expired());
  EXPECT_EQ(countdown, 0);
  EXPECT_FALSE(countdown.Count_Down_Expired());  // cleared, not expired
  Shared<int32_t> negative{-1};
  EXPECT_FALSE(negative.Count_Down_Expired());
  EXPECT_EQ(negative, -1);
}

TEST(Shared, CountUpStopsAtItsCap) {
  Shared<uint32_t> seconds{32765};
  EXPECT_EQ(seconds.Count_Up(32766), 32766u);
  EXPECT_EQ(seconds.Count_Up(32766), 32766u);
  EXPECT_EQ(seconds, 32766u);
}

// The main cycle counts a second while the channel thread takes the count
// and starts it again: every second is seen once, none twice.
TEST(Shared, CountUpNeverUndoesAResetOfAnotherThread) {
  constexpr uint32_t Steps = 200000;
  Shared<uint32_t> seconds;
  std::atomic<bool> counting{true};
  uint64_t taken = 0;
  std::thread resetter([&] {
    while (counting.load()) taken += seconds.exchange(0);
  });
  // The cap is far above Steps, so no count is held back. If counting up were a separate read and
  // write, a reset between the two would be overwritten and the sum would exceed Steps.
  for (uint32_t i = 0; i < Steps; ++i) seconds.Count_Up(0xFFFFFFF0u);
  counting = false;
  // taken is a plain variable, readable here only once its thread has ended.
  resetter.join();
  EXPECT_EQ(taken + seconds.load(), Steps);
}

TEST(Shared, ConcurrentIncrementsAreNotLost) {
  Shared<uint32_t> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ++counter;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000u);
}

}  // namespace
}  // namespace conc
