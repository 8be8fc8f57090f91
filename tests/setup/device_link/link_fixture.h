#pragma once
// Settings of a test's own (program and temporary folder, --root-path of
// the loopback device) and a GUI thread served by the test.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui_invoker.h"
#include "setup/model/app_settings.h"
#include "support/loopback_sshd.h"
#include "support/temp_dir.h"

namespace setup {

// One step report of the transfer controller.
struct Report {
  int step;
  int state;
  std::string text;
  bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << r.step << "," << r.state << ",\"" << r.text << "\")";
}

// Bytes that no text rule changes, the same for the same seed.
inline std::string RandomBytes(size_t size, unsigned seed = 12345) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LinkSettings {
 public:
  explicit LinkSettings(const std::string& root_path) {
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::create_directories(dir_ / "tmp");
    std::vector<std::string> args;
    if (!root_path.empty()) args = {"--root-path", root_path};
    settings_ = std::make_unique<TSettings>(
        TSettingsEnvironment{(dir_ / "app").string(), (dir_ / "tmp").string() + "/", "/opt/vnk/vnk", args, {}});
    settings_->ResolveFolders();  // the tools found on PATH
  }
  TSettings* operator->() { return settings_.get(); }
  TSettings* get() { return settings_.get(); }
  const testing_support::TempDir& Dir() const { return dir_; }

 private:
  testing_support::TempDir dir_;
  std::unique_ptr<TSettings> settings_;
};

}  // namespace setup
