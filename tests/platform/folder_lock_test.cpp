#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/as_nobody.h"
#include "support/child_program.h"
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
  const Folder_Lock lock = Folder_Lock::Take(dir.path(), "vnk.lock");
  EXPECT_EQ(lock.Result(), Folder_Lock::State::Held) << lock.Error();
  EXPECT_EQ(dir.Read("vnk.lock"), Own_Id());
}

TEST(FolderLock, ASecondTakeWhileHeldIsRefusedWithTheHoldersIdAndLeavesTheFile) {
  TempDir dir;
  const Folder_Lock first = Folder_Lock::Take(dir.path(), "vnk.lock");
  ASSERT_TRUE(first.Held());
  // Another open of the file, as another program makes it: its lock
  // conflicts with the first even in the same process.
  const Folder_Lock second = Folder_Lock::Take(dir.path(), "vnk.lock");
  EXPECT_EQ(second.Result(), Folder_Lock::State::Taken);
  EXPECT_EQ(second.Holder(), ::getpid());
  EXPECT_EQ(dir.Read("vnk.lock"), Own_Id());
}

TEST(FolderLock, IsFreeAgainOnceItsHolderHasGone) {
  TempDir dir;
  {
    const Folder_Lock first = Folder_Lock::Take(dir.path(), "vnk.lock");
    ASSERT_TRUE(first.Held());
  }
  EXPECT_TRUE(Folder_Lock::Take(dir.path(), "vnk.lock").Held());
}

// A holder killed with SIGKILL cleans up nothing: the kernel drops its lock.
TEST(FolderLock, AKilledHoldersLockIsGoneWithItsProcess) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string file = (dir / "vnk.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only system calls in the child: the lock as another program holds it.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    if (folder_fd < 0 || fd < 0 || ::flock(folder_fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    char id[24];
    const int n = std::snprintf(id, sizeof id, "%d\n", static_cast<int>(::getpid()));
    if (::write(fd, id, static_cast<size_t>(n)) != n || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool locked = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  const Folder_Lock refused = Folder_Lock::Take(dir.path(), "vnk.lock");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(locked);
  EXPECT_EQ(refused.Result(), Folder_Lock::State::Taken);
  EXPECT_EQ(refused.Holder(), holder);
  const Folder_Lock lock = Folder_Lock::Take(dir.path(), "vnk.lock");
  EXPECT_TRUE(lock.Held()) << lock.Error();
  EXPECT_EQ(dir.Read("vnk.lock"), Own_Id());
}

// The lock is the folder's, not its id file's: with the file deleted while
// the holder runs, a second program that reaches the folder by any path
// is refused all the same (its holder then unnamed), and makes no file.
TEST(FolderLock, TheIdFileDeletedLetsNoSecondHolderInByAnyPath) {
  TempDir dir;
  fs::create_directories(dir / "site/sub");
  fs::create_directory_symlink(dir / "site", dir / "link");
  const Folder_Lock first = Folder_Lock::Take(dir / "site", "vnk.lock");
  ASSERT_TRUE(first.Held()) << first.Error();
  ASSERT_TRUE(fs::remove(dir / "site/vnk.lock"));
  for (const fs::path& path : {dir / "site", dir / "link", dir / "site/sub/..", dir / "link/sub/../"}) {
    const Folder_Lock second = Folder_Lock::Take(path, "vnk.lock");
    EXPECT_EQ(second.Result(), Folder_Lock::State::Taken) << path;
    EXPECT_EQ(second.Holder(), 0) << path;
  }
  EXPECT_FALSE(fs::exists(dir / "site/vnk.lock"));
}

// A copy of a site folder made beside it with hard links: its vnk.lock is
// the original's file under a second name, whose lock the original's
// holder (another process, taking both locks as this program does) holds.
// The copy was refused as in use; each folder has its own lock now, and
// the original's holder keeps its file.
TEST(FolderLock, AHardLinkedCopyOfTheFolderHasALockOfItsOwn) {
  TempDir dir;
  fs::create_directories(dir / "site/Svx_Gateway_config");
  dir.Write("site/Svx_Gateway_config/Kanal.DB", "table");
  const std::string folder = (dir / "site").string();
  const std::string file = (dir / "site/vnk.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    if (folder_fd < 0 || fd < 0 || ::flock(folder_fd, LOCK_EX | LOCK_NB) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
      ::_exit(1);
    char id[24];
    const int n = std::snprintf(id, sizeof id, "%d\n", static_cast<int>(::getpid()));
    if (::write(fd, id, static_cast<size_t>(n)) != n || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool locked = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  const int copied = testing_support::Run_To_End({"/bin/cp", "-al", folder, (dir / "copy").string()});
  struct stat linked {};
  const bool shared = ::stat((dir / "copy/vnk.lock").c_str(), &linked) == 0 && linked.st_nlink == 2;
  const Folder_Lock copy = Folder_Lock::Take(dir / "copy", "vnk.lock");
  const Folder_Lock original = Folder_Lock::Take(dir / "site", "vnk.lock");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(locked);
  ASSERT_EQ(copied, 0);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(copy.Held()) << copy.Error();
  EXPECT_EQ(dir.Read("copy/vnk.lock"), Own_Id());
  EXPECT_EQ(original.Result(), Folder_Lock::State::Taken);
  EXPECT_EQ(original.Holder(), holder);
  EXPECT_EQ(dir.Read("site/vnk.lock"), std::to_string(holder) + "\n");
  struct stat own {};
  ASSERT_EQ(::stat((dir / "copy/vnk.lock").c_str(), &own), 0);
  EXPECT_EQ(own.st_nlink, 1u);
}

// The other way round: the copy started first, while the original was not
// in use, and its holder kept the original out.
TEST(FolderLock, TheOriginalOfAHardLinkedCopyStartsBesideIt) {
  TempDir dir;
  fs::create_directories(dir / "site");
  dir.Write("site/vnk.lock", "4242\n");
  ASSERT_EQ(::link((dir / "site/vnk.lock").c_str(), (dir / "copy_lock").c_str()), 0);
  fs::create_directories(dir / "copy");
  fs::rename(dir / "copy_lock", dir / "copy/vnk.lock");
  const Folder_Lock copy = Folder_Lock::Take(dir / "copy", "vnk.lock");
  ASSERT_TRUE(copy.Held()) << copy.Error();
  const Folder_Lock original = Folder_Lock::Take(dir / "site", "vnk.lock");
  EXPECT_TRUE(original.Held()) << original.Error();
  EXPECT_EQ(dir.Read("site/vnk.lock"), Own_Id());
  EXPECT_EQ(dir.Read("copy/vnk.lock"), Own_Id());
}

// An earlier version of the program locked the id file alone: its lock is
// respected, whether or not it has written its id yet.
TEST(FolderLock, AnEarlierVersionsLockOnTheFileAloneIsATakenLock) {
  for (const char* id : {"", "4242\n"}) {
    TempDir dir;
    dir.Write("vnk.lock", id);
    const int fd = ::open((dir / "vnk.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Folder_Lock refused = Folder_Lock::Take(dir.path(), "vnk.lock");
    ::close(fd);
    EXPECT_EQ(refused.Result(), Folder_Lock::State::Taken) << id;
    EXPECT_EQ(refused.Holder(), *id ? 4242 : 0) << id;
    EXPECT_EQ(dir.Read("vnk.lock"), id);
    // Once it has ended the folder is free, and no lock of the refusal stays.
    EXPECT_TRUE(Folder_Lock::Take(dir.path(), "vnk.lock").Held());
  }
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
  const Folder_Lock lock = Folder_Lock::Take(dir / "folder", "vnk.lock");
  EXPECT_EQ(lock.Result(), Folder_Lock::State::Failed);
  EXPECT_EQ(lock.Error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FolderLockFailure,
    ::testing::Values(
        FailureCase{"no_folder", [](const TempDir&) {}, "No such file or directory"},
        FailureCase{"a_file_in_the_folders_place", [](const TempDir& d) { d.Write("folder", ""); }, "Not a directory"},
        FailureCase{"a_folder_in_its_place",
                    [](const TempDir& d) { fs::create_directories(d / "folder/vnk.lock"); }, "Is a directory"},
        FailureCase{"a_link_in_its_place",
                    [](const TempDir& d) {
                      fs::create_directory(d / "folder");
                      d.Write("elsewhere", "");
                      fs::create_symlink(d / "elsewhere", d / "folder/vnk.lock");
                    },
                    "Too many levels of symbolic links"},
        // A pipe took the lock and could name no holder.
        FailureCase{"a_named_pipe_in_its_place",
                    [](const TempDir& d) {
                      fs::create_directory(d / "folder");
                      ASSERT_EQ(::mkfifo((d / "folder/vnk.lock").c_str(), 0644), 0);
                    },
                    "Invalid argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that should hold nothing of ours (a configuration's tables) is
// locked without an id file: a second take is refused, naming no holder.
TEST(FolderLock, WithoutAnIdFileTheFolderAloneIsLocked) {
  TempDir dir;
  const Folder_Lock first = Folder_Lock::Take(dir.path(), {});
  ASSERT_TRUE(first.Held()) << first.Error();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  for (const std::string id_file : {"", "vnk.lock"}) {
    const Folder_Lock second = Folder_Lock::Take(dir.path(), id_file);
    EXPECT_EQ(second.Result(), Folder_Lock::State::Taken) << id_file;
    EXPECT_EQ(second.Holder(), 0) << id_file;
  }
}

// Where the id file cannot be made or written (a read-only folder, a file
// another user made) the lock is not held: the program could not work there.
TEST(FolderLock, AnIdFileThatCannotBeWrittenIsAFailureThatHoldsNothing) {
  if (testing_support::Ran_Again_As_Nobody()) return;
  for (const bool folder_read_only : {true, false}) {
    TempDir dir;
    if (!folder_read_only) {
      dir.Write("vnk.lock", "4242\n");
      fs::permissions(dir / "vnk.lock", fs::perms::owner_read);
    }
    fs::permissions(dir.path(), folder_read_only ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    const Folder_Lock lock = Folder_Lock::Take(dir.path(), "vnk.lock");
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(lock.Result(), Folder_Lock::State::Failed) << folder_read_only;
    EXPECT_EQ(lock.Error(), "Permission denied") << folder_read_only;
    EXPECT_EQ(fs::exists(dir / "vnk.lock"), !folder_read_only);
    // The failed take left the folder unlocked.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << folder_read_only;
    ::close(fd);
  }
}

}  // namespace
}  // namespace platform
