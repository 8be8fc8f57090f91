#include "setup/front_end/small_windows.h"

#include <cstdio>

namespace setup {

std::string DateTimeText(const platform::TSystemTime& t) {
  // Room for every field at its widest, so a time out of its ranges is
  // shown whole rather than cut.
  char text[sizeof "65535.65535.65535 65535:65535:65535"];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", t.Day, t.Month, t.Year, t.Hour, t.Minute,
                t.Second);
  return text;
}

void TLogFormModel::AddLine(std::string_view kind, std::string_view text) {
  const platform::Clock& clock = clock_ != nullptr ? *clock_ : platform::Current_Clock();
  lines_.push_back(DateTimeText(clock.Now_Local()) + ": [" + std::string(kind) + "] " + std::string(text));
  while (lines_.size() > MaxLines) lines_.pop_front();
}

namespace {
std::string Joined(const std::deque<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}
}  // namespace

std::string TLogFormModel::Text() const { return Joined(lines_); }
std::string TconfLoadErrorModel::Text() const { return Joined(lines_); }

}  // namespace setup
