#include "platform/interruptible_wait.h"

namespace platform {

bool Interruptible_Delay::Wait(std::stop_token stop, std::chrono::microseconds d) {
  if (d <= std::chrono::microseconds::zero()) {
    // Nothing to wait for (a pause scaled down to nothing, a deadline
    // already past): the answer a timed wait would give, without the
    // condition variable, whose timed wait costs a system call even when
    // it has no time to run. A signal that came is taken as a wait takes
    // it; one that comes after this look is left for the next wait, as if
    // it had come after this wait ended.
    if (stop.stop_requested()) return false;
    if (pending_.load()) {
      std::lock_guard lock(mutex_);
      signalled_ = false;
      pending_.store(false);
    }
    return !stop.stop_requested();
  }
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  cv_.wait_for(lock, stop, d, [this] { return signalled_; });
  signalled_ = false;
  pending_.store(false);
  return !stop.stop_requested();
}

void Interruptible_Delay::Signal() {
  // A signal the delay has not taken yet ends its wait anyway: the signals
  // of a busy writer after it cost no lock and no wake-up. (The waiter
  // takes a signal before it looks at what it was signalled for, so a
  // signal left out here finds it still to look.)
  if (pending_.load()) return;
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    pending_.store(true);
  }
  cv_.notify_all();
}

}  // namespace platform
