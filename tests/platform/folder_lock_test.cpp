#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/as_nobody.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string Own_Id() { return std::to_string(::getpid()) + "\n"; }

TEST(FolderLock, TakesTheLockAndWritesItsProcessIdOverAnEarlierHoldersId) {
  TempDir dir;
  // A holder that ended long ago left its id; no lock stands on the file.
  dir.Write("vnk.lock", "4242\n");
  const Folder_Lock lock = Folder_Lock::Take(dir / "vnk.lock");
  EXPECT_EQ(lock.Result(), Folder_Lock::State::Held) << lock.Error();
  EXPECT_EQ(dir.Read("vnk.lock"), Own_Id());
}

TEST(FolderLock, ASecondTakeWhileHeldIsRefusedWithTheHoldersIdAndLeavesTheFile) {
  TempDir dir;
  const Folder_Lock first = Folder_Lock::Take(dir / "vnk.lock");
  ASSERT_TRUE(first.Held());
  // Another open of the file, as another program makes it: its lock
  // conflicts with the first even in the same process.
  const Folder_Lock second = Folder_Lock::Take(dir / "vnk.lock");
  EXPECT_EQ(second.Result(), Folder_Lock::State::Taken);
  EXPECT_EQ(second.Holder(), ::getpid());
  EXPECT_EQ(dir.Read("vnk.lock"), Own_Id());
}

TEST(FolderLock, IsFreeAgainOnceItsHolderHasGone) {
  TempDir dir;
  {
    const Folder_Lock first = Folder_Lock::Take(dir / "vnk.lock");
    ASSERT_TRUE(first.Held());
  }
  EXPECT_TRUE(Folder_Lock::Take(dir / "vnk.lock").Held());
}

// A holder killed with SIGKILL cleans up nothing: the kernel drops its lock.
TEST(FolderLock, AKilledHoldersLockIsGoneWithItsProcess) {
  TempDir dir;
  const std::string file = (dir / "vnk.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only system calls in the child: the lock as another program holds it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    char id[24];
    const int n = std::snprintf(id, sizeof id, "%d\n", static_cast<int>(::getpid()));
    if (::write(fd, id, static_cast<size_t>(n)) != n || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool locked = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  const Folder_Lock refused = Folder_Lock::Take(file);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(locked);
  EXPECT_EQ(refused.Result(), Folder_Lock::State::Taken);
  EXPECT_EQ(refused.Holder(), holder);
  const Folder_Lock lock = Folder_Lock::Take(file);
  EXPECT_TRUE(lock.Held()) << lock.Error();
  EXPECT_EQ(dir.Read("vnk.lock"), Own_Id());
}

// A holder that has not written its id (yet) is refused all the same.
TEST(FolderLock, AHolderWithoutItsIdIsATakenLockOfAnUnknownProcess) {
  TempDir dir;
  const int fd = ::open((dir / "vnk.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Folder_Lock refused = Folder_Lock::Take(dir / "vnk.lock");
  ::close(fd);
  EXPECT_EQ(refused.Result(), Folder_Lock::State::Taken);
  EXPECT_EQ(refused.Holder(), 0);
}

struct FailureCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  const char* error;
};

class FolderLockFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FolderLockFailure, IsAFailureWithTheSystemsError) {
  TempDir dir;
  GetParam().prepare(dir);
  const Folder_Lock lock = Folder_Lock::Take(dir / "folder/vnk.lock");
  EXPECT_EQ(lock.Result(), Folder_Lock::State::Failed);
  EXPECT_EQ(lock.Error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FolderLockFailure,
    ::testing::Values(
        FailureCase{"no_folder", [](const TempDir&) {}, "No such file or directory"},
        FailureCase{"a_folder_in_its_place",
                    [](const TempDir& d) { fs::create_directories(d / "folder/vnk.lock"); }, "Is a directory"},
        FailureCase{"a_link_in_its_place",
                    [](const TempDir& d) {
                      fs::create_directory(d / "folder");
                      d.Write("elsewhere", "");
                      fs::create_symlink(d / "elsewhere", d / "folder/vnk.lock");
                    },
                    "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderLock, AFolderThatCannotBeWrittenIsAFailureNotACrash) {
  if (testing_support::Ran_Again_As_Nobody()) return;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const Folder_Lock lock = Folder_Lock::Take(dir / "vnk.lock");
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(lock.Result(), Folder_Lock::State::Failed);
  EXPECT_EQ(lock.Error(), "Permission denied");
  EXPECT_FALSE(fs::exists(dir / "vnk.lock"));
}

}  // namespace
}  // namespace platform
