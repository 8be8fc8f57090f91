#pragma once
// How long the tests that wait on real threads, lines, peers and programs
// wait on a busy machine. Every limit of such a wait (Eventually, the
// scripted peers' reads, the waits on a program's log line, its listening
// port and its end) goes through Scaled(), and so do the short time-outs
// those tests give the program for speed: VNK_TEST_TIME_SCALE, a factor
// from 1 to 100 (1 when unset), stretches them all at once. A limit ends
// only a wait that failed, so where the test passes a larger factor costs
// nothing but the windows in which a test makes sure that nothing more
// comes.

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

inline double Test_Time_Scale() {
  static const double scale = [] {
    const char* text = std::getenv("VNK_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1.0 && value <= 100.0)) {
      std::fprintf(stderr, "VNK_TEST_TIME_SCALE=%s is no factor from 1 to 100: the tests wait as with 1\n", text);
      return 1.0;
    }
    return value;
  }();
  return scale;
}

// `d` stretched by the factor, in its own unit (rounded up).
template <class Rep, class Period>
std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> d) {
  const std::chrono::duration<double, Period> stretched = d * Test_Time_Scale();
  return std::chrono::ceil<std::chrono::duration<Rep, Period>>(stretched);
}
// `d` stretched by the factor, as the milliseconds of poll() and its kind.
inline int Scaled_Ms(std::chrono::milliseconds d) { return static_cast<int>(Scaled(d).count()); }

// How long a started program may take to be up (its threads started, its
// servers listening) and to end (asked to, or by itself), before the
// factor: a start of the demo site, 2 s on a quiet machine, took up to
// 50 s with the sanitizers at a load of 40 on two processors.
inline constexpr std::chrono::seconds Program_Start_Limit{120};
inline constexpr std::chrono::seconds Program_End_Limit{120};

}  // namespace testing_support
