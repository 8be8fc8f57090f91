/*
 * Counts the front end's periodic tick against the interval of each entry in turn, leaving
 * switches and intervals in the models.
 */
#include "setup/device_link/model_timer.h"

#include <utility>

namespace setup {

void TModelTimerDriver::Add(TModelTimer& timer, std::function<void()> tick) {
  entries_.push_back({&timer, std::move(tick), 0, timer.IntervalMs});
}

void TModelTimerDriver::Advance(int elapsed_ms) {
  for (TEntry& e : entries_) {
    if (!e.Timer->Enabled || e.Timer->IntervalMs != e.SeenIntervalMs) {
      e.WaitedMs = 0;
      e.SeenIntervalMs = e.Timer->IntervalMs;
      if (!e.Timer->Enabled) continue;
    }
    e.WaitedMs += elapsed_ms;
    if (e.WaitedMs < e.Timer->IntervalMs) continue;
    // Any overshoot is dropped: with 1000 ms and steps of 300, the tick comes at 1200.
    e.WaitedMs = 0;
    e.Tick();
    // What the tick set up is waited for from now.
    e.SeenIntervalMs = e.Timer->IntervalMs;
  }
}

}  // namespace setup
