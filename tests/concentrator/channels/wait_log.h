#pragma once
// The pauses a channel thread takes, as its wait observer sees them: what
// a thread waits for is checked without reading the clock.

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "concentrator/channels/channel_thread.h"

namespace conc {

// The pauses a thread takes, as its wait observer sees them; `On_Wait`
// (optional) runs in the thread before each pause.
class Wait_Log {
 public:
  void Attach(Channel_Thread_Services& s) {
    s.Wait_Observer = [this](std::chrono::milliseconds d) {
      std::function<void(std::chrono::milliseconds)> hook;
      {
        std::lock_guard lock(mutex_);
        waits_.push_back(d);
        hook = on_wait_;
      }
      if (hook) hook(d);
    };
  }
  void On_Wait(std::function<void(std::chrono::milliseconds)> hook) {
    std::lock_guard lock(mutex_);
    on_wait_ = std::move(hook);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    waits_.clear();
  }
  long Count(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    return std::count(waits_.begin(), waits_.end(), d);
  }
  // Every pause so far, in order.
  std::vector<std::chrono::milliseconds> All() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
  std::function<void(std::chrono::milliseconds)> on_wait_;
};

}  // namespace conc
