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
// root's TMPDIR may be one that nobody cannot write.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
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

inline bool Ran_Again_As_Nobody() {
  if (geteuid() != 0) return false;
  namespace fs = std::filesystem;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();

  TempDir copy(Folder_Nobody_Reaches());
  fs::permissions(copy.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path program = copy / "case_as_nobody";
  std::error_code error;
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program, error);
  if (error) {
    ADD_FAILURE() << "copying the test program for the run as nobody: " << error.message();
    return true;
  }
  // A home of its own: Qt keeps its runtime folder and settings there.
  fs::create_directory(copy / "home");
  ::chown((copy / "home").c_str(), 65534, 65534);
  ::chmod((copy / "home").c_str(), 0700);

  // Its scratch folders in a folder of its own.
  fs::create_directory(copy / "tmp");
  ::chown((copy / "tmp").c_str(), 65534, 65534);
  ::chmod((copy / "tmp").c_str(), 0700);

  const std::vector<std::string> environment = {"HOME=" + (copy / "home").string(),
                                                "XDG_RUNTIME_DIR=" + (copy / "home").string(),
                                                "TMPDIR=" + (copy / "tmp").string()};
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
