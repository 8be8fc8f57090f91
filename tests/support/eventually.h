#pragma once
// Waits (really, in short steps) until a condition holds, at most `limit`
// (stretched by the tests' time factor, time_scale.h): for tests whose peer
// is a real thread or line.

#include <chrono>
#include <functional>
#include <thread>

#include "support/time_scale.h"

namespace testing_support {

inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + Scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace testing_support
