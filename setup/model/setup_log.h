#pragma once
// The configurator's log: categories, levels and texts that the setup
// model, the file readers, the device link and the front end hand over
// when something did not go as asked. No file is written and nothing is
// kept; whoever wants the entries (the front end's log window, a test)
// installs the one sink. A log announces itself with ("LOG", 2, "Start")
// when it is made and ("LOG", 2, "Stop") when it goes.
//
// GUI thread only: console threads hand their entries over through the
// synchronise-with-GUI call.

#include <cstdarg>
#include <functional>
#include <string_view>
#include <utility>

namespace setup {

inline constexpr int LogInfo = 0;
inline constexpr int LogWarning = 1;
inline constexpr int LogError = 2;

class TMJvLogFile {
 public:
  using Sink = std::function<void(std::string_view category, int level, std::string_view text)>;

  // Adds the "Start" entry through `sink`.
  explicit TMJvLogFile(Sink sink = {});
  // Adds the "Stop" entry.
  ~TMJvLogFile();
  TMJvLogFile(const TMJvLogFile&) = delete;
  TMJvLogFile& operator=(const TMJvLogFile&) = delete;

  // The entry goes to the sink when one is installed and is dropped
  // otherwise.
  void Add(std::string_view category, int level, std::string_view text);
  void AddInfo(std::string_view category, std::string_view text) { Add(category, LogInfo, text); }
  void AddWarning(std::string_view category, std::string_view text) { Add(category, LogWarning, text); }
  void AddError(std::string_view category, std::string_view text) { Add(category, LogError, text); }
  // printf-style texts at level 1 and 2.
  void AddWarningFmt(std::string_view category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void AddErrorFmt(std::string_view category, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Replaces the sink; an empty one drops every entry again.
  void SetSink(Sink sink) { sink_ = std::move(sink); }

 private:
  void AddFormatted(std::string_view category, int level, const char* format, va_list args);

  Sink sink_;
};

// The program's one setup log, made on first use.
TMJvLogFile& SetupLog();

}  // namespace setup
