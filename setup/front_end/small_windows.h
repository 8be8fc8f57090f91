#pragma once
// The models of the configurator's two small text windows: the log window
// `TLogForm` and the load error window `TconfLoadErrorForm`. Their lines
// come from files and devices and are shown as plain text.

#include <deque>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace setup {

// The log window: "date time: [kind] text", the newest last, at most 500.
class TLogFormModel {
 public:
  static constexpr size_t MaxLines = 500;
  explicit TLogFormModel(const platform::Clock* clock = nullptr) : clock_(clock) {}
  void AddLine(std::string_view kind, std::string_view text);
  const std::deque<std::string>& Lines() const { return lines_; }
  std::string Text() const;

 private:
  const platform::Clock* clock_;
  std::deque<std::string> lines_;
};

// "dd.mm.yyyy hh:nn:ss", the default date-time text of the log lines.
std::string DateTimeText(const platform::TSystemTime& t);

// The load error window: the messages of the last load.
class TconfLoadErrorModel {
 public:
  void Add(std::string_view line) { lines_.emplace_back(line); }
  void Clear() { lines_.clear(); }
  const std::deque<std::string>& Lines() const { return lines_; }
  std::string Text() const;
  bool Visible = false;
  bool Exists = false;  // made on first use

 private:
  std::deque<std::string> lines_;
};

inline constexpr std::string_view LogFormCaption = "Log";
inline constexpr std::string_view LoadErrorCaption = "Errors Captured During Reading";

}  // namespace setup
