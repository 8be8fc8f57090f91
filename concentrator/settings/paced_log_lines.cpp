/*
 * Queues log lines dated when added; Write_Due writes them together at the set pace, Write_All at
 * once.
 */
#include "concentrator/settings/paced_log_lines.h"

#include "concentrator/settings/log_files.h"

namespace conc {

void Paced_Log_Lines::Add(std::string_view text, int32_t a, int32_t b) {
  waiting_.push_back({platform::Current_Clock().Now_Local(), std::string(text), a, b});
}

bool Paced_Log_Lines::Write_Due() {
  if (waiting_.empty()) return false;
  const auto now = platform::Current_Clock().Now_Steady();
  if (last_write_ && now - *last_write_ < pace_) return false;
  Write_All();
  // Set only here: a direct Write_All does not put off the next Write_Due.
  last_write_ = now;
  return true;
}

void Paced_Log_Lines::Write_All() {
  for (const Line& l : waiting_) WriteLog_At(l.When, l.Text, l.A, l.B);
  waiting_.clear();
}

}  // namespace conc
