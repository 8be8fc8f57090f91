#include "setup/device_link/model_timer.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

// The front end runs the model timers from one periodic tick.
TEST(ModelTimerDriver, FiresOnTimeAndStartsOverWhenReArmedOrSwitchedOff) {
  TModelTimer timer{300, true};
  int fired = 0;
  TModelTimerDriver driver;
  driver.Add(timer, [&] {
    ++fired;
    timer.IntervalMs = 500;  // the tick re-arms it longer
  });
  const auto advance = [&](int times) {
    for (int i = 0; i < times; ++i) driver.Advance(100);
  };
  advance(2);
  EXPECT_EQ(fired, 0);
  advance(1);
  EXPECT_EQ(fired, 1);
  advance(4);
  EXPECT_EQ(fired, 1) << "the new interval is waited for whole";
  advance(1);
  EXPECT_EQ(fired, 2);
  timer.Enabled = false;
  advance(10);
  EXPECT_EQ(fired, 2);
  timer.Enabled = true;
  advance(4);
  EXPECT_EQ(fired, 2) << "a timer switched on again waits from then";
  timer.IntervalMs = 200;
  advance(1);
  EXPECT_EQ(fired, 2) << "a changed interval starts over";
  advance(1);
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace setup
