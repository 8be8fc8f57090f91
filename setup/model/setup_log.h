#pragma once
// The configurator's log: categories, levels and texts that the setup
// model, the file readers and the front end hand over when something did
// not go as asked (an item refused for want of room, a window's handler
// that failed). No file is written; whoever wants the entries (the front
// end's log window, a test) installs the one sink.
//
// GUI thread only, like the configuration that writes into it.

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

  // The entry goes to the sink when one is installed and is dropped
  // otherwise.
  void Add(std::string_view category, int level, std::string_view text);
  void AddInfo(std::string_view category, std::string_view text) { Add(category, LogInfo, text); }
  void AddWarning(std::string_view category, std::string_view text) { Add(category, LogWarning, text); }
  void AddError(std::string_view category, std::string_view text) { Add(category, LogError, text); }

  // Replaces the sink; an empty one drops every entry again.
  void SetSink(Sink sink) { sink_ = std::move(sink); }

 private:
  Sink sink_;
};

// The program's one setup log, made on first use.
TMJvLogFile& SetupLog();

}  // namespace setup
