/*
 * Hands each entry straight to the installed sink or drops it; the printf-style calls first expand
 * their text in AddFormatted and then take the same path through Add.
 */
#include "setup/model/setup_log.h"

#include <cstdio>
#include <string>

namespace setup {

TMJvLogFile::TMJvLogFile(Sink sink) : sink_(std::move(sink)) { Add("LOG", LogError, "Start"); }

TMJvLogFile::~TMJvLogFile() { Add("LOG", LogError, "Stop"); }

void TMJvLogFile::Add(std::string_view category, int level, std::string_view text) {
  if (sink_) sink_(category, level, text);
}

void TMJvLogFile::AddFormatted(std::string_view category, int level, const char* format, va_list args) {
  // The measuring pass uses up its va_list, so it runs on a copy and `args` stays fresh for the
  // second vsnprintf.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    // A format the C library refuses still leaves a trace of what was meant.
    Add(category, level, format);
    return;
  }
  // The measured length leaves out the terminating zero: for "abc" it is 3, so 4 bytes are written
  // and the resize cuts back to 3.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  Add(category, level, text);
}

void TMJvLogFile::AddWarningFmt(std::string_view category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddFormatted(category, LogWarning, format, args);
  va_end(args);
}

void TMJvLogFile::AddErrorFmt(std::string_view category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddFormatted(category, LogError, format, args);
  va_end(args);
}

TMJvLogFile& SetupLog() {
  static TMJvLogFile log;
  return log;
}

}  // namespace setup
