#pragma once
// The process's time zone (TZ) set for a scope and put back afterwards, so
// that a test reads local times by the rules of a zone with summer time
// whatever zone the machine has. Each suite runs as a process of its own.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testing_support {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Estonia: EET, summer time (EEST, +3) from the last Sunday of March 03:00
// to the last Sunday of October 04:00. In 2026: 29 March 03:00 becomes
// 04:00; 25 October 04:00 becomes 03:00 (03:00-03:59 comes twice).
inline constexpr const char* Tallinn = "Europe/Tallinn";

}  // namespace testing_support
