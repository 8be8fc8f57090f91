#pragma once
// The delay of a worker thread: a wait of n ms that returns at once when the
// thread is asked to stop, and early when someone signals it. Channel
// threads make every pause with it, so a stop request never waits behind a
// sleep.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace platform {

class Interruptible_Delay {
 public:
  // Waits `d`. Returns false when `stop` is requested (before or during the
  // wait), true when the time passed or the delay was signalled. A wait of
  // 0 or less returns at once with the same answer (and takes a signal
  // that came, as any wait does).
  bool Wait(std::stop_token stop, std::chrono::microseconds d);
  // Ends the running wait, or the next one, at once (auto-reset).
  void Signal();

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool signalled_ = false;
  // signalled_ as a signaller may read it without the lock.
  std::atomic<bool> pending_{false};
};

}  // namespace platform
