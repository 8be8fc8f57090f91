#pragma once
// The timers of the device link's models: a model only says when it wants
// a tick, and the front end (or a test) runs them all from one periodic
// tick of its own, so no model owns a timer of a widget library. GUI
// thread only.

#include <functional>
#include <vector>

namespace setup {

// A timer of the model: the front end (or a test) calls the tick when it
// runs out.
struct TModelTimer {
  int IntervalMs = 1000;
  bool Enabled = false;
};

// Runs model timers from one periodic tick of the front end. A timer on
// fires once its interval has passed since it was seen off, since it last
// fired or since its interval changed (a re-armed timer starts over); a
// timer off is not waiting. A tick may switch any timer on or off.
class TModelTimerDriver {
 public:
  void Add(TModelTimer& timer, std::function<void()> tick);
  // `elapsed_ms` since the previous call.
  void Advance(int elapsed_ms);

 private:
  struct TEntry {
    TModelTimer* Timer;
    std::function<void()> Tick;
    int WaitedMs = 0;
    int SeenIntervalMs = 0;
  };
  std::vector<TEntry> entries_;
};

}  // namespace setup
