#pragma once
// A thread held in one of its pauses until the test, on a thread of its
// own, has done what must happen while it stands there: a master stopped
// between the failed exchange that declares its station failed and the
// declaration, or before its next look at the commands that wait. The
// test arms it with the pause to hold at; the thread's wait observer
// passes each of its pauses to Pause_At, and the first that matches holds
// the thread until Release, or until a generous limit passes, so that a
// test that failed before its Release never hangs its thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/time_scale.h"

namespace testing_support {

class Held_Wait {
 public:
  using Match = std::function<bool(std::chrono::milliseconds)>;

  ~Held_Wait() { Release(); }

  void Arm(Match match) {
    std::lock_guard lock(mutex_);
    match_ = std::move(match);
  }
  // In the thread to hold, before each of its pauses.
  void Pause_At(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    if (!match_ || released_ || !match_(pause)) return;
    match_ = nullptr;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, Scaled(std::chrono::milliseconds(30000)), [&] { return released_; });
  }
  // In the test: whether the thread came to the pause within `limit`.
  bool Held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Scaled(limit), [&] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Match match_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace testing_support
