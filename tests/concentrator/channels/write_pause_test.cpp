/*
 * Sets eight threads on one Reopen_Gate, 2000 tries each, and records the largest number inside at
 * once. A refused try is skipped, not waited for.
 */
#include "concentrator/channels/write_pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace conc {
namespace {

// Many threads reach for the gate at once: each round exactly one holds it.
TEST(WritePauseThreads, OneThreadAtATimeHoldsTheGate) {
  Reopen_Gate gate;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> taken{0};
  std::vector<std::jthread> threads;
  for (uint8_t owner = 1; owner <= 8; ++owner) {
    threads.emplace_back([&, owner] {
      for (int i = 0; i < 2000; ++i) {
        Reopen_Gate_Hold hold(gate, owner);
        if (!hold.Held()) continue;
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads `seen`, so the loop also ends once another thread has stored a
        // higher value.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++taken;
        // Counts down before `hold` is destroyed, so the next holder cannot overlap this one in
        // the count.
        --inside;
      }
    });
  }
  // Destroying a jthread joins it; the counters are final from here on.
  threads.clear();
  EXPECT_EQ(most.load(), 1);
  EXPECT_GT(taken.load(), 0);
  EXPECT_FALSE(gate.Held());
}

}  // namespace
}  // namespace conc
