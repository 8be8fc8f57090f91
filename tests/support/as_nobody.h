#pragma once
// Root writes into read-only folders, so a case that checks how a refused
// write is reported proves nothing when the tests run as root (as CI does).
// Such a case starts with
//
//   if (testing_support::Ran_Again_As_Nobody()) return;
//
// Run by root, the call runs the same case once more in a child, as the
// unprivileged user "nobody" (setpriv), and answers true: the child's
// verdict is then the case's. Run by anyone else it answers false and the
// case goes on as it is.
//
// The child is a copy of the test program in a folder of its own that
// nobody may read, as the build folder may lie under root's home; its
// scratch folders are its own, in a folder of its own (its TMPDIR), as
// root's TMPDIR may be one that nobody cannot write. A case that starts
// the build's programs names them,
//
//   if (testing_support::Ran_Again_As_Nobody({VNK_BINARY, MAKE_CONFIG_BINARY})) return;
//
// and starts each as Program_As_Run(VNK_BINARY) gives it: the child finds
// them copied beside its own copy, for the same reason. The programs link
// only the system's shared libraries; a program the build links to its
// own would need those copied too.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace testing_support {

// A folder for the child's copy that nobody can reach: the folder for
// temporary files when every folder above it lets others through, else
// /tmp.
inline std::filesystem::path Folder_Nobody_Reaches() {
  namespace fs = std::filesystem;
  const fs::path temp = fs::temp_directory_path();
  std::error_code error;
  for (fs::path p = fs::absolute(temp, error); !error && p.has_relative_path(); p = p.parent_path())
    if ((fs::status(p, error).permissions() & fs::perms::others_exec) == fs::perms::none) return "/tmp";
  return error ? fs::path("/tmp") : temp;
}

// Where the child finds the copies of the programs its case starts.
inline constexpr const char* Programs_Copied_For_Nobody = "VNK_TEST_PROGRAMS_FOR_NOBODY";

// The program `built` (a path in the build folder) as the case starts it:
// its copy in the child that runs the case as nobody, else itself.
inline std::string Program_As_Run(const std::string& built) {
  const char* folder = std::getenv(Programs_Copied_For_Nobody);
  if (folder == nullptr || *folder == '\0') return built;
  const std::filesystem::path copy = std::filesystem::path(folder) / std::filesystem::path(built).filename();
  std::error_code error;
  return std::filesystem::exists(copy, error) ? copy.string() : built;
}

// Whether nobody may run the file at `path` (every folder above it let
// through), asked of the system as nobody.
inline bool Nobody_Can_Run(const std::filesystem::path& path) {
  platform::Child_Process child;
  platform::Child_Start_Options options;
  std::string output;
  if (!child.Start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", path.string()},
                   options, &output))
    return false;
  const std::optional<int> status = child.Wait();
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Copies `program` into `folder` as `name`, runnable by nobody; false, with
// a failure saying why, when it is not.
inline bool Copy_For_Nobody(const std::filesystem::path& program, const std::filesystem::path& folder,
                            const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path copy = folder / name;
  std::error_code error;
  fs::copy_file(program, copy, error);
  if (!error)
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                    error);
  if (error) {
    ADD_FAILURE() << "copying " << program << " for the run as nobody: " << error.message();
    return false;
  }
  if (!Nobody_Can_Run(copy)) {
    ADD_FAILURE() << "nobody cannot run the copy " << copy << " of " << program;
    return false;
  }
  return true;
}

// Copies of the build's programs for a case that starts them as nobody
// itself, in a folder of their own that nobody reaches, removed with this:
//
//   args[0] = programs_.Copy_Of(VNK_BINARY);
class Programs_For_Nobody {
 public:
  Programs_For_Nobody() : folder_(Folder_Nobody_Reaches()) {
    std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
  }
  // The copy of `built`, made at the first call; `built` itself, with a
  // failure saying why, where none can be made.
  std::string Copy_Of(const std::string& built) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(built).filename().string();
    std::error_code error;
    if (fs::exists(folder_ / name, error) || Copy_For_Nobody(built, folder_.path(), name))
      return (folder_ / name).string();
    return built;
  }

 private:
  TempDir folder_;
};

inline bool Ran_Again_As_Nobody(const std::vector<std::string>& programs = {}) {
  if (geteuid() != 0) return false;
  namespace fs = std::filesystem;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();

  TempDir copy(Folder_Nobody_Reaches());
  fs::permissions(copy.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path program = copy / "case_as_nobody";
  if (!Copy_For_Nobody(fs::read_symlink("/proc/self/exe"), copy.path(), program.filename().string())) return true;
  // The programs the case starts, beside it.
  for (const std::string& p : programs)
    if (!Copy_For_Nobody(p, copy.path(), fs::path(p).filename().string())) return true;
  // A home of its own: Qt keeps its runtime folder and settings there.
  fs::create_directory(copy / "home");
  ::chown((copy / "home").c_str(), 65534, 65534);
  ::chmod((copy / "home").c_str(), 0700);

  // Its scratch folders in a folder of its own.
  fs::create_directory(copy / "tmp");
  ::chown((copy / "tmp").c_str(), 65534, 65534);
  ::chmod((copy / "tmp").c_str(), 0700);

  const std::vector<std::string> environment = {
      "HOME=" + (copy / "home").string(), "XDG_RUNTIME_DIR=" + (copy / "home").string(),
      "TMPDIR=" + (copy / "tmp").string(), std::string(Programs_Copied_For_Nobody) + "=" + copy.path().string()};
  platform::Child_Process child;
  platform::Child_Start_Options options;
  options.piped = true;
  options.environment = environment;
  std::string output;
  const std::vector<std::string> argv = {"setpriv",        "--reuid=65534", "--regid=65534", "--clear-groups",
                                         program.string(), "--gtest_filter=" + name};
  if (!child.Start(argv, options, &output)) {
    ADD_FAILURE() << "setpriv did not start: " << output;
    return true;
  }
  std::array<char, 4096> buffer{};
  for (;;) {
    size_t got = 0;
    const platform::Child_Read read = child.Read_Output(buffer, got);
    if (read == platform::Child_Read::End) break;
    if (read == platform::Child_Read::Data) output.append(buffer.data(), got);
    if (read == platform::Child_Read::Nothing_Yet) child.Wait_For_Output(std::chrono::milliseconds(100));
  }
  const std::optional<int> status = child.Wait();
  const bool passed = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  // A filter that matched nothing also ends with status 0.
  const bool ran = output.find("[  PASSED  ] 1 test") != std::string::npos;
  EXPECT_TRUE(passed && ran) << "the case as nobody:\n" << output;
  return true;
}

}  // namespace testing_support
