#include "platform/interruptible_wait.h"

namespace platform {

bool Interruptible_Delay::Wait(std::stop_token stop, std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  cv_.wait_for(lock, stop, d, [this] { return signalled_; });
  signalled_ = false;
  return !stop.stop_requested();
}

void Interruptible_Delay::Signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

}  // namespace platform
