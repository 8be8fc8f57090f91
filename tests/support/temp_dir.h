#pragma once
// A fresh folder per test, removed afterwards.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  // In the folder for temporary files (TMPDIR), or in `parent`. A folder
  // that cannot be made throws with the system's reason, which fails the
  // test that made it (Google Test says the exception's text): the test
  // must not go on with no folder, or in the working folder. The benchmark
  // and fuzz programs use it too, so it stays free of Google Test.
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    const std::string asked = (parent / "vnk-test-XXXXXX").string();
    std::string pattern = asked;
    if (mkdtemp(pattern.data()) == nullptr) {
      const std::string why = "no scratch folder: mkdtemp " + asked + ": " + std::strerror(errno) +
                              " (TMPDIR names the folder for temporary files)";
      throw std::runtime_error(why);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  void Write(std::string_view name, std::string_view content) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << content;
  }
  std::string Read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
