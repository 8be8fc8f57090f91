#pragma once
// Log lines a link's own thread must not write while its peer waits for
// an answer: each line is dated as it is made and written with the others
// waiting at most once every `Pace` (by the program's clock), from the
// thread's loop after its answer went, and all that wait at its end. A
// crash loses at most the lines of the last `Pace`.
//
// Owned and used by one thread: no lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace conc {

inline constexpr std::chrono::milliseconds Log_Line_Pace{1000};

class Paced_Log_Lines {
 public:
  explicit Paced_Log_Lines(std::chrono::milliseconds pace = Log_Line_Pace) : pace_(pace) {}
  // Dated now; written by the next Write_Due that is due, or Write_All.
  void Add(std::string_view text, int32_t a = 0, int32_t b = 0);
  // Writes what waits, in order, when the last write is at least `Pace`
  // ago (or there was none). True when it wrote.
  bool Write_Due();
  // Writes what waits, whenever the last write was.
  void Write_All();
  size_t Waiting() const { return waiting_.size(); }

 private:
  struct Line {
    platform::TSystemTime When;
    std::string Text;
    int32_t A = 0;
    int32_t B = 0;
  };
  std::chrono::milliseconds pace_;
  std::vector<Line> waiting_;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
};

}  // namespace conc
