/*
 * Turns tool output into log lines and builds the time stamp for them, long or short by the
 * caller's record of the last long one.
 */
#include "setup/device_link/stamped_log.h"

#include <cstdio>

#include "setup/device_link/process_runner.h"

namespace setup {

std::vector<std::string> SplitLogLines(std::string_view text) {
  std::vector<std::string> lines;
  TOutputLines pieces;
  const auto add = [&](std::string_view line) { lines.emplace_back(line); };
  pieces.Feed(text, add);
  // Hands over a last line that has no line break.
  pieces.Flush(add);
  return lines;
}

std::string NextLogStamp(const platform::TSystemTime& now, bool log_empty,
                         std::optional<platform::TSystemTime>& last) {
  char stamp[40];
  if (log_empty || !last || last->Hour != now.Hour) {
    std::snprintf(stamp, sizeof stamp, "%04u.%02u.%02u %02u:%02u:%02u", unsigned{now.Year}, unsigned{now.Day},
                  unsigned{now.Month}, unsigned{now.Hour}, unsigned{now.Minute}, unsigned{now.Second});
    // Only a full stamp moves `last`: after a full one at 09:59:58, 10:00:01 is full again and
    // 10:30:00 is short.
    last = now;
  } else {
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u", unsigned{now.Hour}, unsigned{now.Minute},
                  unsigned{now.Second});
  }
  return stamp;
}

}  // namespace setup
