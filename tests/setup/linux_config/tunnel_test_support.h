#pragma once
// What the tunnel tests share: a file's text as saved into a tree, a saved
// file's permission bits, the shell checks of a generated script and the
// setup log captured.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "setup/linux_config/conf_file.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup::testing_tunnels {

// The bytes the file has on disk once saved into the tree (empty for a
// file without lines, which is not written).
inline std::string SavedText(const TLinuxConfFile& file, const testing_support::TempDir& dir) {
  if (!file.SaveToRoot(dir.path())) return {};
  return dir.Read(file.LocalName(".").string().substr(2));
}

inline unsigned FileMode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// dash and bash parse it, shellcheck finds no error in it.
inline void ExpectScriptPassesShells(const TLinuxConfFile& file, const testing_support::TempDir& dir) {
  ASSERT_TRUE(file.SaveToRoot(dir.path())) << file.Path;
  const std::string path = file.LocalName(dir.path()).string();
  for (const std::string check : {"dash -n ", "bash -n ", "shellcheck -S error -s sh "})
    EXPECT_EQ(std::system((check + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << check << path;
}

// The setup log's lines while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    SetupLog().SetSink([this](std::string_view, int, std::string_view text) { lines_.emplace_back(text); });
  }
  ~CapturedLog() { SetupLog().SetSink({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  bool Has(std::string_view text) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  size_t Count() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace setup::testing_tunnels
