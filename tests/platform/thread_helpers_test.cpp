#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/gui_invoker.h"
#include "platform/interruptible_wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(InterruptibleDelay, RunsItsTimeWhenNobodyStopsIt) {
  platform::Interruptible_Delay d;
  std::stop_source stop;
  const auto t0 = Clock::now();
  EXPECT_TRUE(d.Wait(stop.get_token(), 20ms));
  EXPECT_GE(Clock::now() - t0, 19ms);
}

TEST(InterruptibleDelay, ReturnsAtOnceWhenTheThreadIsAskedToStop) {
  platform::Interruptible_Delay d;
  std::atomic<bool> result{true};
  const auto t0 = Clock::now();
  std::jthread worker([&](std::stop_token st) { result = d.Wait(st, 60s); });
  std::this_thread::sleep_for(20ms);
  worker.request_stop();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_LT(Clock::now() - t0, 5s);
}

TEST(InterruptibleDelay, SignalEndsTheWaitEarly) {
  platform::Interruptible_Delay d;
  std::stop_source stop;
  std::jthread signaller([&] {
    std::this_thread::sleep_for(20ms);
    d.Signal();
  });
  const auto t0 = Clock::now();
  EXPECT_TRUE(d.Wait(stop.get_token(), 60s));
  EXPECT_LT(Clock::now() - t0, 5s);
}

// A busy writer signals many times before the waiter comes round: the
// waiter's next wait ends at once, once, and the signal after that ends
// the one after.
TEST(InterruptibleDelay, SignalsNotYetTakenEndOneWait) {
  platform::Interruptible_Delay d;
  std::stop_source stop;
  for (int i = 0; i < 3; ++i) d.Signal();
  EXPECT_TRUE(d.Wait(stop.get_token(), 60s));
  const auto t0 = Clock::now();
  EXPECT_TRUE(d.Wait(stop.get_token(), 20ms));
  EXPECT_GE(Clock::now() - t0, 19ms) << "the signals were taken by the first wait";
  d.Signal();
  EXPECT_TRUE(d.Wait(stop.get_token(), 60s));
}

// A wait of no time (a pause scaled down to nothing, a deadline already
// past) answers at once as a timed wait would: a stop asked before wins
// and leaves a signal for later; otherwise it takes a signal that came.
// Whether a signal is left shows in the next wait, which then ends early.
struct ZeroWaitCase {
  const char* name;
  std::chrono::microseconds length;
  bool stop_before;
  bool signal_before;
  bool result;
  bool signal_left;
};

class InterruptibleDelayZeroWait : public ::testing::TestWithParam<ZeroWaitCase> {};

TEST_P(InterruptibleDelayZeroWait, AnswersAtOnceAsATimedWaitWould) {
  const ZeroWaitCase& c = GetParam();
  platform::Interruptible_Delay d;
  std::stop_source stop;
  if (c.stop_before) stop.request_stop();
  if (c.signal_before) d.Signal();
  EXPECT_EQ(d.Wait(stop.get_token(), c.length), c.result);
  std::stop_source next;
  const auto t0 = Clock::now();
  EXPECT_TRUE(d.Wait(next.get_token(), 200ms));
  EXPECT_EQ(Clock::now() - t0 < 150ms, c.signal_left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterruptibleDelayZeroWait,
    ::testing::Values(ZeroWaitCase{"stop_asked_before_leaves_the_signal", 0us, true, true, false, true},
                      ZeroWaitCase{"stop_asked_before", 0us, true, false, false, false},
                      ZeroWaitCase{"nothing_came", 0us, false, false, true, false},
                      ZeroWaitCase{"signal_taken", 0us, false, true, true, false},
                      ZeroWaitCase{"already_past_signal_taken", -5ms, false, true, true, false},
                      ZeroWaitCase{"already_past_stop_asked_before", -5ms, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal after a wait of no time that took one is not lost: the wait
// after it ends at once.
TEST(InterruptibleDelay, SignalAfterAZeroWaitEndsTheNextWait) {
  platform::Interruptible_Delay d;
  std::stop_source stop;
  d.Signal();
  EXPECT_TRUE(d.Wait(stop.get_token(), 0ms));
  d.Signal();
  const auto t0 = Clock::now();
  EXPECT_TRUE(d.Wait(stop.get_token(), 60s));
  EXPECT_LT(Clock::now() - t0, 5s);
}

// Every value a writer publishes before its signal is seen by the waiter
// after a wait, however the signals meet the waits.
TEST(InterruptibleDelay, AWaiterNeverSleepsOverAValuePublishedBeforeASignal) {
  platform::Interruptible_Delay d;
  std::atomic<int> published{0};
  constexpr int Values = 20000;
  std::jthread writer([&] {
    for (int i = 1; i <= Values; ++i) {
      published.store(i);
      d.Signal();
    }
  });
  std::stop_source stop;
  int seen = 0;
  int long_waits = 0;
  while (seen < Values) {
    const auto t0 = Clock::now();
    d.Wait(stop.get_token(), 2s);
    if (Clock::now() - t0 >= 1s) ++long_waits;
    seen = published.load();
  }
  EXPECT_EQ(long_waits, 0) << "a signal was lost while the writer still had values to show";
}

TEST(QueuedGuiInvoker, CallRunsInTheGuiThreadAndWaitsForIt) {
  platform::Queued_Gui_Invoker gui;
  std::atomic<bool> quit{false};
  std::thread::id ran_on;
  std::jthread gui_thread([&] {
    while (!quit) gui.Run_Pending_For(5ms);
  });
  std::stop_source stop;
  int value = 0;
  EXPECT_TRUE(gui.Call([&] {
    ran_on = std::this_thread::get_id();
    value = 42;
  }, stop.get_token()));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ran_on, gui_thread.get_id());
  quit = true;
}

// The GUI thread stops a worker and joins it while the worker waits for a
// call into the GUI thread: the call gives up instead of deadlocking.
TEST(QueuedGuiInvoker, CallGivesUpWhenTheGuiThreadIsStoppingTheCaller) {
  platform::Queued_Gui_Invoker gui;
  std::atomic<bool> entered{false};
  std::atomic<bool> call_result{true};
  bool ran = false;
  {
    std::jthread worker([&](std::stop_token st) {
      entered = true;
      call_result = gui.Call([&] { ran = true; }, st);
    });
    while (!entered) std::this_thread::yield();
    std::this_thread::sleep_for(10ms);
    worker.request_stop();
  }  // joined here, on the "GUI" thread
  EXPECT_FALSE(call_result);
  EXPECT_EQ(gui.Run_Pending(), 0u);  // the cancelled call never runs
  EXPECT_FALSE(ran);
}

TEST(QueuedGuiInvoker, PostedCallsRunInOrder) {
  platform::Queued_Gui_Invoker gui;
  std::vector<int> seen;
  std::jthread worker([&] {
    for (int i = 0; i < 5; ++i) gui.Post([&seen, i] { seen.push_back(i); });
  });
  worker.join();
  EXPECT_EQ(gui.Run_Pending(), 5u);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
