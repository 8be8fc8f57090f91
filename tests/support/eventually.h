#pragma once
// Waits (really, in short steps) until a condition holds, at most `limit`:
// for tests whose peer is a real thread or line.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace testing_support
