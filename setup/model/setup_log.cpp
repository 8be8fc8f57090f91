#include "setup/model/setup_log.h"

namespace setup {

void TMJvLogFile::Add(std::string_view category, int level, std::string_view text) {
  if (sink_) sink_(category, level, text);
}

TMJvLogFile& SetupLog() {
  static TMJvLogFile log;
  return log;
}

}  // namespace setup
