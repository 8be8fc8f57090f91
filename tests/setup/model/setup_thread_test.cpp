/*
 * Checks that a thread object stays in the shared list from construction to destruction, started
 * or not, and that its body runs once and obeys a stop request. One small subclass spins until
 * told to stop; the other keeps handing calls to the GUI thread and waits for each. Because the
 * list is shared, the tests compare its count with one taken at their start.
 */
#include "setup/model/setup_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace setup {
namespace {

// Waits for its stop and counts its runs.
class WaitingThread final : public TThread {
 public:
  // Stops and joins here, because Execute uses members of this class, which are gone by the time
  // the base destructor runs.
  ~WaitingThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> runs{0};
  std::atomic<bool> saw_stop_at_once{false};

 protected:
  void Execute(std::stop_token stop) override {
    saw_stop_at_once = stop.stop_requested();
    ++runs;
    while (!stop.stop_requested()) std::this_thread::yield();
  }
};

// Compares addresses without following them, so it may be asked about a thread that is already
// destroyed.
bool Listed(TThread* thread) {
  const auto locked = SetupThreadList().LockList();
  const auto& threads = locked.Threads();
  return std::find(threads.begin(), threads.end(), thread) != threads.end();
}

TEST(SetupThreadList, ThreadsEnterWhenMadeAndLeaveWhenDestroyed) {
  const size_t before = SetupThreadList().Count();
  auto first = std::make_unique<WaitingThread>();
  auto second = std::make_unique<WaitingThread>();
  EXPECT_EQ(SetupThreadList().Count(), before + 2);
  second->Start();
  TThread* gone = second.get();
  second.reset();
  EXPECT_EQ(SetupThreadList().Count(), before + 1);
  EXPECT_TRUE(Listed(first.get()));
  EXPECT_FALSE(Listed(gone));
}

TEST(SetupThreadList, ThreadsMadeAndDestroyedOnSeveralThreadsWhileAReaderWalks) {
  const size_t before = SetupThreadList().Count();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const auto locked = SetupThreadList().LockList();
      for (TThread* thread : locked.Threads()) EXPECT_NE(thread, nullptr);
    }
  });
  std::vector<std::thread> makers;
  for (int m = 0; m < 4; ++m) {
    makers.emplace_back([] {
      for (int i = 0; i < 25; ++i) {
        WaitingThread thread;
        // Thirteen of the 25 are started; the other twelve are destroyed without having run.
        if (i % 2 == 0) thread.Start();
        EXPECT_TRUE(Listed(&thread));
        (void)thread.ThreadId();
      }
    });
  }
  for (std::thread& maker : makers) maker.join();
  // Set after the makers are joined, so the reader can keep walking the list during their whole
  // run.
  done = true;
  reader.join();
  EXPECT_EQ(SetupThreadList().Count(), before);
}

TEST(SetupThread, RunsOnceAndSeesAStopRequestedBeforeStart) {
  WaitingThread thread;
  EXPECT_EQ(thread.ThreadId(), std::thread::id());
  thread.Terminate();
  thread.Start();
  // The second Start must not run the body again: runs stays 1.
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.runs.load(), 1);
  EXPECT_TRUE(thread.saw_stop_at_once.load());
  EXPECT_TRUE(thread.Terminated());
}

// Hands each line to the GUI thread and waits for it, as the console
// runner hands its output to the log.
class SynchronizingThread final : public TThread {
 public:
  explicit SynchronizingThread(platform::Gui_Invoker& gui) : gui_(gui) {}
  ~SynchronizingThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> delivered{0};
  std::atomic<bool> gave_up{false};
  std::thread::id ran_on;  // written on the GUI thread only

 protected:
  void Execute(std::stop_token stop) override {
    while (!stop.stop_requested()) {
      if (Synchronize(gui_, [this] {
            // Stored before the count goes up; the test reads it once the count has reached 3.
            ran_on = std::this_thread::get_id();
            ++delivered;
          }))
        continue;
      gave_up = true;
    }
  }

 private:
  platform::Gui_Invoker& gui_;
};

TEST(SetupThread, SynchronizedCallsRunOnTheGuiThreadAndGiveUpOnStop) {
  // Declared before the thread so that it outlives it: the thread's destructor joins a body that
  // may still be using the invoker.
  platform::Queued_Gui_Invoker gui;
  SynchronizingThread thread(gui);
  thread.Start();
  while (thread.delivered.load() < 3) gui.Run_Pending_For(std::chrono::milliseconds(10));
  EXPECT_EQ(thread.ran_on, std::this_thread::get_id());
  // The GUI thread stops serving and waits for the thread: the thread's
  // waiting call must give up instead of waiting for it.
  thread.Terminate();
  thread.WaitFor();
  EXPECT_NE(thread.ThreadId(), std::thread::id());
}

}  // namespace
}  // namespace setup
