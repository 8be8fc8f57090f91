// The real program as a service manager runs it: without a display, with
// its stderr as the journal, stopped by SIGTERM, read by its exit status
// and its listening sockets. Each case runs vnk as a child process on a
// configuration folder of its own.

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iec_master/scripted_iec104_station.h"
#include "platform/paradox_table.h"
#include "upper_channels/scripted_iec104_client.h"
#include "support/as_nobody.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/loopback_tcp.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::Program_End_Limit;
using testing_support::Program_Start_Limit;
using testing_support::Run_To_End;
using testing_support::Scaled;

// The user and group a service runs as in these tests when they run as root.
constexpr uid_t Nobody = 65534;
constexpr gid_t No_Group = 65534;

// vnk as a child: no display variables in its environment (the program
// must find out by itself that it runs headless), stdout and stderr in
// files of the test's folder.
class Vnk_Child {
 public:
  // Runs in `outputs`, the test's folder (the configurator's settings
  // file is read from the working folder). Its stderr goes to the file
  // there, or to `stderr_fd` when one is given.
  Vnk_Child(std::vector<std::string> args, const std::filesystem::path& outputs, int stderr_fd = -1)
      : outputs_(outputs) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      env.push_back(v);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (outputs_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderr_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, (outputs_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, outputs_.c_str());
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Vnk_Child() {
    if (pid_ == 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Vnk_Child(const Vnk_Child&) = delete;
  Vnk_Child& operator=(const Vnk_Child&) = delete;

  bool Started() const { return pid_ != 0 || ended_; }
  pid_t Pid() const { return pid_; }
  // Until `text` is in the file, the child has ended or `limit` (scaled)
  // passed.
  bool Wait_For(const std::filesystem::path& file, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + Scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
      if (Read(file).find(text) != std::string::npos) return true;
      if (Ended()) return Read(file).find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool Ended() {
    if (pid_ != 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = 0;
      ended_ = true;
    }
    return ended_;
  }
  void Terminate() {
    if (pid_ != 0) kill(pid_, SIGTERM);
  }
  // The exit status once the child ends by itself within `limit` (scaled);
  // -1 when it had to be killed or ended on a signal.
  int Exit_Status(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + Scaled(limit);
    while (!Ended() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    if (!Ended()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string Stdout() const { return Read(outputs_ / "stdout"); }
  std::string Stderr() const { return Read(outputs_ / "stderr"); }

  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path outputs_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
};

std::string Demo_Description() { return Vnk_Child::Read(DEMO_DESCRIPTION); }

// The description with `row` added as the first row of `table`.
std::string With_Row(std::string description, const std::string& table, const std::string& row) {
  const size_t header = description.find("\n", description.find("table " + table + " "));
  const size_t first_row = description.find('\n', header + 1);
  return description.insert(first_row + 1, row + "\n");
}

// An IEC 104 upper channel (common address 7) that retransmits nothing.
const char* const Iec104_Upper_Channel = "1;;;;;iec_tcp_ip;104;;2;3;J;;;;;;;;;;7";
// A channel reached through a GPRS modem with the identifier 123456, and
// its station (a channel without a controller in use gets no thread).
const char* const Gprs_Channel = "2;iec_gprs;;;;;;J;;;;;GPRS station;123456;;;;;;;;";
const char* const Gprs_Station = "2;2;101;;1;1;1;1;2;J;;;;;;;GPRS RTU;;";

// The TCP ports a process listens on: its sockets' inodes matched with
// the listening entries of the kernel's tables.
std::set<uint16_t> Listening_Ports(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<uint16_t> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.count(inode)) continue;
      ports.insert(static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

class VnkServiceTest : public ::testing::Test {
 protected:
  // The demo tables (or `description`) in the folder and a Vnk.conf with
  // the test's data folder, a COM port that does not exist and `lines`.
  void Configure(const std::string& lines = "", const std::string& description = Demo_Description()) {
    dir_.Write("description.txt", description);
    ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "description.txt").string(),
                          (dir_ / "Svx_Gateway_config").string()}),
              0);
    dir_.Write("Vnk.conf", "data_path = " + Data().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() + "\n" +
                               lines);
  }
  std::filesystem::path Data() const { return dir_ / "data"; }
  std::string Log() const { return dir_.Read("data/cs_log.txt"); }
  std::vector<std::string> Vnk(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{VNK_BINARY, "--config", dir_.path().string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The arguments that start the program as a service's user to whom the
  // paths `foreign` (in the folder) belong to another user: as root, the
  // folder is given to "nobody" but `foreign`, which stays root's, and the
  // program runs as nobody (root itself may write anything), from a copy
  // nobody reaches wherever the build lies; any other user takes away its
  // own right to write `foreign`.
  std::vector<std::string> As_Service_User(const std::vector<std::filesystem::path>& foreign,
                                           std::vector<std::string> args) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      for (const fs::path& f : foreign) fs::permissions(f, fs::is_directory(f) ? fs::perms(0555) : fs::perms(0444));
      return args;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      EXPECT_EQ(::lchown(entry.path().c_str(), Nobody, No_Group), 0);
    EXPECT_EQ(::chown(dir_.path().c_str(), Nobody, No_Group), 0);
    fs::permissions(dir_.path(), fs::perms(0755));
    for (const fs::path& f : foreign) EXPECT_EQ(::chown(f.c_str(), 0, 0), 0);
    args[0] = programs_.Copy_Of(args[0]);
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(Nobody),
                               "--regid=" + std::to_string(No_Group), "--clear-groups"});
    return args;
  }
  // The names the program gives to itself and to the owner of `foreign`.
  static std::string Service_User() { return ::geteuid() == 0 ? "nobody" : getpwuid(::geteuid())->pw_name; }
  static std::string Foreign_Owner() { return ::geteuid() == 0 ? "root" : getpwuid(::geteuid())->pw_name; }

  // The arguments that start the program with `folder` read-only to it: as
  // root (who writes anywhere) in a mount namespace of its own with the
  // folder bound read-only onto itself, otherwise by the folder's mode.
  std::vector<std::string> Read_Only(const std::filesystem::path& folder, std::vector<std::string> args,
                                     std::string* why) {
    if (::geteuid() != 0) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      return args;
    }
    if (Run_To_End({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) {
      *why = "no mount namespace can be made here";
      return {};
    }
    std::vector<std::string> wrapped{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                     "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && "
                                     "exec \"$@\"",
                                     folder.string()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
  }

  void SetUp() override { std::filesystem::create_directory(Data()); }
  void TearDown() override {
    // A folder the test made read-only by its mode is removed all the same.
    std::error_code ec;
    for (const auto& p : std::filesystem::recursive_directory_iterator(dir_.path(), ec))
      if (p.is_directory(ec)) std::filesystem::permissions(p.path(), std::filesystem::perms::owner_all, ec);
  }

  // The program's folder, which nobody running it must reach.
  testing_support::TempDir dir_{testing_support::Folder_Nobody_Reaches()};
  testing_support::Programs_For_Nobody programs_;
};

TEST_F(VnkServiceTest, RunsHeadlessWithoutADisplayAndStopsInOrderOnSigterm) {
  Configure();
  Vnk_Child vnk(Vnk(), dir_.path());
  ASSERT_TRUE(vnk.Started());
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Log() << vnk.Stderr();
  EXPECT_NE(Log().find("Normal Shutdown"), std::string::npos) << Log();
  // The missing COM device is said on stderr, the journal of a service.
  EXPECT_NE(vnk.Stderr().find("Channel 1: COM port 1 (" + (dir_ / "no-such-tty").string() +
                              ") cannot be opened: No such file or directory"),
            std::string::npos)
      << vnk.Stderr();
}

struct TextOptionCase {
  const char* name;
  const char* option;
  const char* says;
};

class VnkTextOptionTest : public VnkServiceTest, public ::testing::WithParamInterface<TextOptionCase> {};

TEST_P(VnkTextOptionTest, AnswersWithoutADisplayAndEndsWithStatus0) {
  Vnk_Child vnk({VNK_BINARY, GetParam().option}, dir_.path());
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << vnk.Stderr();
  EXPECT_NE(vnk.Stdout().find(GetParam().says), std::string::npos) << vnk.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Options, VnkTextOptionTest,
                         ::testing::Values(TextOptionCase{"help", "--help", "-c, --config <folder>"},
                                           TextOptionCase{"version", "--version", "(commit "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VnkServiceTest, AConfigurationFolderThatDoesNotExistIsRefusedWithStatus2) {
  Vnk_Child vnk({VNK_BINARY, "--config", (dir_ / "absent").string()}, dir_.path());
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 2);
  EXPECT_NE(vnk.Stderr().find("configuration folder " + (dir_ / "absent").string() + " does not exist"),
            std::string::npos)
      << vnk.Stderr();
}

// One program per configuration folder. The first runs on the working
// folder, the second names the same folder with --config: it is refused
// at once and writes nothing into the first's log. However the first
// ends, a program started after it runs.
struct FirstEndCase {
  const char* name;
  int signal;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class VnkOneProgramPerFolderTest : public VnkServiceTest, public ::testing::WithParamInterface<FirstEndCase> {};

TEST_P(VnkOneProgramPerFolderTest, ASecondProgramIsRefusedWithStatus3AndOneStartsOnceTheFirstHasEnded) {
  Configure();
  const std::string folder = dir_.path().string();
  const std::string com_port_said = "Channel 1: COM port 1 (" + folder + "/no-such-tty) cannot be opened";
  Vnk_Child first({VNK_BINARY}, dir_.path());
  ASSERT_TRUE(first.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << first.Stderr();

  testing_support::TempDir second_outputs;
  Vnk_Child second(Vnk(), second_outputs.path());
  EXPECT_EQ(second.Exit_Status(Program_End_Limit), 3) << second.Stderr();
  EXPECT_NE(second.Stderr().find("vnk: configuration folder " + folder + " is in use by vnk process " +
                                 std::to_string(first.Pid()) + " (" + folder + "/vnk.lock)"),
            std::string::npos)
      << second.Stderr();
  EXPECT_FALSE(first.Ended());
  EXPECT_EQ(Count(Log(), "  Start "), 1u) << Log();
  EXPECT_EQ(Vnk_Child::Read(dir_ / "vnk.lock"), std::to_string(first.Pid()) + "\n");

  kill(first.Pid(), GetParam().signal);
  const int first_status = first.Exit_Status(Program_End_Limit);
  if (GetParam().signal == SIGTERM) {
    EXPECT_EQ(first_status, 0) << Log();
  }
  testing_support::TempDir third_outputs;
  Vnk_Child third(Vnk(), third_outputs.path());
  EXPECT_TRUE(third.Wait_For(third_outputs / "stderr", com_port_said, Program_Start_Limit)) << third.Stderr();
  EXPECT_EQ(Count(Log(), "  Start "), 2u) << Log();
  third.Terminate();
  EXPECT_EQ(third.Exit_Status(Program_End_Limit), 0) << Log() << third.Stderr();
}

INSTANTIATE_TEST_SUITE_P(FirstEnds, VnkOneProgramPerFolderTest,
                         ::testing::Values(FirstEndCase{"killed", SIGKILL}, FirstEndCase{"stopped", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock is the folder's: an operator who deletes vnk.lock while the
// program runs lets no second program in, whatever path names the folder
// (a link to it, "..", a bind mount elsewhere). Each is refused at once,
// writes nothing into the first one's log and makes no new vnk.lock.
TEST_F(VnkServiceTest, TheLockFileDeletedLetsNoSecondProgramInByAnyPath) {
  Configure();
  Vnk_Child first(Vnk(), dir_.path());
  ASSERT_TRUE(first.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << first.Stderr();
  ASSERT_TRUE(std::filesystem::remove(dir_ / "vnk.lock"));

  testing_support::TempDir elsewhere;
  std::filesystem::create_directory_symlink(dir_.path(), elsewhere / "link");
  std::filesystem::create_directory(elsewhere / "mount_point");
  struct Path_Case {
    const char* name;
    std::filesystem::path folder;
    bool bind_mounted;
  };
  const Path_Case paths[] = {{"its name", dir_.path(), false},
                             {"a link to it", elsewhere / "link", false},
                             {"..", dir_ / "data/..", false},
                             {"a bind mount of it", elsewhere / "mount_point", true}};
  for (const Path_Case& path : paths) {
    std::vector<std::string> args{VNK_BINARY, "--config", path.folder.string()};
    if (path.bind_mounted) {
      if (::geteuid() != 0 || Run_To_End({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) continue;
      args.insert(args.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", dir_.path().string(),
                                 path.folder.string()});
    }
    testing_support::TempDir outputs;
    Vnk_Child second(args, outputs.path());
    EXPECT_EQ(second.Exit_Status(Program_End_Limit), 3) << path.name << "\n" << second.Stderr();
    EXPECT_NE(second.Stderr().find(" is in use by another vnk process ("), std::string::npos)
        << path.name << "\n" << second.Stderr();
  }
  EXPECT_FALSE(first.Ended());
  EXPECT_EQ(Count(Log(), "  Start "), 1u) << Log();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "vnk.lock"));
  first.Terminate();
  EXPECT_EQ(first.Exit_Status(Program_End_Limit), 0) << Log() << first.Stderr();
}

// A lock the program's user may not make (the folder read-only to it, or a
// vnk.lock another user made) fails the same way on every start: status 4,
// which the service manager does not restart on, and the line the folder
// check gives, naming the path, its owner and, where rights refuse it, the
// chown that mends it. Nothing is written.
struct UnmadeLockCase {
  const char* name;
  bool read_only_folder;  // otherwise vnk.lock is another user's
};

class VnkUnmadeLockTest : public VnkServiceTest, public ::testing::WithParamInterface<UnmadeLockCase> {};

TEST_P(VnkUnmadeLockTest, EndsWithStatus4AndSaysWhatToMend) {
  Configure();
  const std::string folder = dir_.path().string();
  std::string why;
  std::vector<std::string> args;
  std::string refused;
  if (GetParam().read_only_folder) {
    args = Read_Only(dir_.path(), Vnk(), &why);
    if (args.empty()) GTEST_SKIP() << why;
    // Another user than root takes its own right away: its own folder,
    // which its mode refuses.
    refused = folder + " (owner " + Foreign_Owner() +
              (::geteuid() == 0 ? ": Read-only file system)" : ", mode 0500: not writable by its owner); chmod -R u+w ");
  } else {
    dir_.Write("vnk.lock", "");
    args = As_Service_User({dir_ / "vnk.lock"}, Vnk());
    refused = folder + "/vnk.lock (owner " + Foreign_Owner() + ": Permission denied); chown -R " + Service_User() + ":";
  }
  // Outputs beside the folder a read-only folder cannot take.
  testing_support::TempDir outputs;
  Vnk_Child vnk(args, GetParam().read_only_folder ? outputs.path() : dir_.path());
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 4) << vnk.Stderr();
  const std::string user = GetParam().read_only_folder ? Foreign_Owner() : Service_User();
  EXPECT_NE(vnk.Stderr().find("vnk: Configuration folder " + folder + " cannot be used by user " + user +
                              ", who may not write " + refused),
            std::string::npos)
      << vnk.Stderr();
  EXPECT_FALSE(std::filesystem::exists(Data() / "cs_log.txt"));
}

INSTANTIATE_TEST_SUITE_P(Folders, VnkUnmadeLockTest,
                         ::testing::Values(UnmadeLockCase{"read_only_folder", true},
                                           UnmadeLockCase{"lock_file_of_another_user", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A vnk.lock that is no plain file (a folder, a link that loops) fails
// every start the same way: status 4 with what to remove, never status 1,
// on which the service manager restarts the program every 10 s for ever.
struct LockFileKindCase {
  const char* name;
  void (*make)(const std::filesystem::path& lock_file);
  const char* kind;
};

class VnkLockFileKindTest : public VnkServiceTest, public ::testing::WithParamInterface<LockFileKindCase> {};

TEST_P(VnkLockFileKindTest, EndsWithStatus4NamingWhatIsInItsPlace) {
  Configure();
  const std::filesystem::path lock_file = dir_ / "vnk.lock";
  GetParam().make(lock_file);
  Vnk_Child vnk(Vnk(), dir_.path());
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 4) << vnk.Stderr();
  EXPECT_NE(vnk.Stderr().find("vnk: Configuration folder " + dir_.path().string() + " cannot be used: its lock file " +
                              lock_file.string() + " is " + GetParam().kind +
                              ", where the program keeps a plain file of its own; remove it"),
            std::string::npos)
      << vnk.Stderr();
  EXPECT_FALSE(std::filesystem::exists(Data() / "cs_log.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, VnkLockFileKindTest,
    ::testing::Values(
        LockFileKindCase{"folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
                         "a folder"},
        LockFileKindCase{"symbolic_link_loop",
                         [](const std::filesystem::path& f) { std::filesystem::create_symlink(f, f); },
                         "a symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second configuration folder whose tables folder is a link to the
// first's: both ran and both wrote the same tables back. The tables
// folder is locked too, and the second ends as on the same folder.
TEST_F(VnkServiceTest, ASecondFolderReachingTheSameTablesThroughALinkIsRefusedWithStatus3) {
  Configure();
  Vnk_Child first(Vnk(), dir_.path());
  ASSERT_TRUE(first.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << first.Stderr();

  testing_support::TempDir second;
  std::filesystem::create_directory(second / "data");
  second.Write("Vnk.conf", "data_path = " + (second / "data").string() + "/\n");
  std::filesystem::create_directory_symlink(dir_ / "Svx_Gateway_config", second / "Svx_Gateway_config");
  Vnk_Child other({VNK_BINARY, "--config", second.path().string()}, second.path());
  EXPECT_EQ(other.Exit_Status(Program_End_Limit), 3) << other.Stderr();
  EXPECT_NE(other.Stderr().find("vnk: the tables folder " + (second / "Svx_Gateway_config").string() +
                                " of configuration folder " + second.path().string() +
                                " is in use by another vnk process"),
            std::string::npos)
      << other.Stderr();
  EXPECT_FALSE(std::filesystem::exists(second / "data" / "cs_log.txt"));
  EXPECT_FALSE(first.Ended());
  first.Terminate();
  EXPECT_EQ(first.Exit_Status(Program_End_Limit), 0) << Log() << first.Stderr();
}

// Headless nobody sees the log's line: the program ends, and a service
// manager learns it from the status. A folder that holds no tables, as on
// the service's first start before the site's files are there, is one
// that no restart mends (4); so are tables that do not load (5), which
// were restarted every 10 s, failing the same way each time.
enum class TFolderContent { Settings_Only, Nothing, A_Table_Missing, A_Damaged_Table, A_Column_Missing };

struct NoTablesCase {
  const char* name;
  TFolderContent content;
  int status;
  const char* says;
};

class VnkNoTablesTest : public VnkServiceTest, public ::testing::WithParamInterface<NoTablesCase> {};

TEST_P(VnkNoTablesTest, HeadlessWithoutItsTablesEndsWithItsStatus) {
  switch (GetParam().content) {
    case TFolderContent::Settings_Only:
      dir_.Write("Vnk.conf", "data_path = " + Data().string() + "/\n");
      break;
    case TFolderContent::Nothing:
      break;
    case TFolderContent::A_Table_Missing:
      Configure();
      std::filesystem::remove(dir_ / "Svx_Gateway_config/Objektid.DB");
      break;
    case TFolderContent::A_Damaged_Table:
      Configure();
      std::filesystem::resize_file(dir_ / "Svx_Gateway_config/Kontr.DB", 0x40);
      break;
    case TFolderContent::A_Column_Missing:
      // A channel table with its number and comment alone.
      Configure();
      dir_.Write("kanal.txt", "table Kanal key 1\nKANAL:long; KOMMENTAAR:alpha20\n1; Pärnu\n");
      ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "kanal.txt").string(), (dir_ / "Svx_Gateway_config").string()}),
                0);
      break;
  }
  Vnk_Child vnk(Vnk(), dir_.path());
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), GetParam().status) << Log() << vnk.Stderr();
  const std::string said = GetParam().says;
  EXPECT_NE(vnk.Stderr().find(said), std::string::npos) << vnk.Stderr();
  EXPECT_EQ(vnk.Stderr().find(said), vnk.Stderr().rfind(said)) << vnk.Stderr();
  EXPECT_EQ(vnk.Stderr().find("* All threads started"), std::string::npos) << vnk.Stderr();
  EXPECT_EQ(Log().find("EDatabaseError"), std::string::npos) << Log();
}

constexpr int Unusable = 4;  // the exit status of an unusable configuration folder
constexpr int Mistake = 5;   // the exit status of tables that do not load

INSTANTIATE_TEST_SUITE_P(
    Folders, VnkNoTablesTest,
    ::testing::Values(NoTablesCase{"settings_without_tables", TFolderContent::Settings_Only, Unusable,
                                   "holds no configuration: none of the tables Ylem_kanal, Kanal, Kontr, Objektid is in "},
                      NoTablesCase{"empty_folder", TFolderContent::Nothing, Unusable, "holds no configuration"},
                      NoTablesCase{"a_table_missing", TFolderContent::A_Table_Missing, Mistake,
                                   "Configuration not loaded: the tables in "},
                      NoTablesCase{"a_damaged_table", TFolderContent::A_Damaged_Table, Mistake,
                                   "table Kontr: corrupt or truncated file"},
                      NoTablesCase{"a_column_missing", TFolderContent::A_Column_Missing, Mistake,
                                   "Configuration not loaded: the tables in "}),
    [](const auto& info) { return std::string(info.param.name); });

// The site's files made by root after the service had made its folder:
// the program running as the service's user says whose they are, once,
// before it starts anything, and ends with the status of a folder no
// restart mends (the log takes the line where it can be written).
struct ForeignFilesCase {
  const char* name;
  std::vector<const char*> foreign;
  bool log_written;
};

class VnkForeignFilesTest : public VnkServiceTest, public ::testing::WithParamInterface<ForeignFilesCase> {};

TEST_P(VnkForeignFilesTest, AreNamedAndEndTheProgramForGood) {
  Configure();
  std::vector<std::filesystem::path> foreign;
  for (const char* f : GetParam().foreign) foreign.push_back(dir_ / f);
  Vnk_Child vnk(As_Service_User(foreign, Vnk()), dir_.path());
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 4) << Log() << vnk.Stderr();
  const std::string said = "Configuration folder " + dir_.path().string() + " cannot be used by user " +
                           Service_User() + ", who may not write " + foreign.front().string() + " (owner " +
                           Foreign_Owner() + ": Permission denied)";
  const std::string err = vnk.Stderr();
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said), err.rfind(said)) << err;
  EXPECT_EQ(err.find("* All threads started"), std::string::npos) << err;
  if (GetParam().log_written)
    EXPECT_NE(Log().find(said), std::string::npos) << Log();
  else
    EXPECT_NE(err.find("Log file " + (Data() / "cs_log.txt").string() + " cannot be written ("), std::string::npos)
        << err;
}

INSTANTIATE_TEST_SUITE_P(Folders, VnkForeignFilesTest,
                         ::testing::Values(ForeignFilesCase{"tables_made_by_root",
                                                            {"Svx_Gateway_config", "Svx_Gateway_config/Ylem_kanal.DB",
                                                             "Svx_Gateway_config/Kanal.DB", "Svx_Gateway_config/Kontr.DB",
                                                             "Svx_Gateway_config/Objektid.DB"},
                                                            true},
                                           ForeignFilesCase{"data_folder_made_by_root", {"data"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device configurator window open (here waiting for a device that never
// answers) once kept the process alive after SIGTERM. The transfer it ran
// never finished, so the status says so.
TEST_F(VnkServiceTest, SigtermEndsItWithTheConfiguratorWindowOpen) {
  Configure();
  testing_support::LoopbackListener silent_device;
  std::filesystem::create_directories(dir_ / "client/sessions");
  dir_.Write("client/sessions/Default%20Settings", "Protocol=ssh\nPortNumber=" + std::to_string(silent_device.Port()) + "\n");
  dir_.Write("concSetup.ini", "[Options]\r\nUnattendedTimeout=600\r\nStepTimeout=600\r\n");
  setenv("PUTTYDIR", (dir_ / "client").c_str(), 1);
  Vnk_Child vnk(Vnk({"--read-ssh", "--ssh-ip", "127.0.0.1", "--ssh-user", "nobody"}), dir_.path());
  unsetenv("PUTTYDIR");
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  // The configurator window opens and its transfer waits on the device.
  ASSERT_TRUE(silent_device.Accept(testing_support::Scaled_Ms(Program_Start_Limit))) << Log() << vnk.Stderr();
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 1) << Log() << vnk.Stderr();
  EXPECT_NE(Log().find("Normal Shutdown"), std::string::npos) << Log();
  EXPECT_NE(vnk.Stderr().find("the program ended before the unattended transfer did"), std::string::npos)
      << vnk.Stderr();
}

// A data folder nobody made is no other user's: the program runs, and
// the log's lines go to stderr with the reason.
TEST_F(VnkServiceTest, AMissingDataFolderIsSaidOnStderrAndItsLinesGoThere) {
  Configure();
  std::filesystem::remove(Data());
  Vnk_Child vnk(Vnk(), dir_.path());
  ASSERT_TRUE(vnk.Wait_For(dir_ / "stderr", "* All threads started", Program_Start_Limit)) << vnk.Stderr();
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << vnk.Stderr();
  const std::string err = vnk.Stderr();
  EXPECT_NE(err.find("Log file " + (Data() / "cs_log.txt").string() + " cannot be written ("), std::string::npos)
      << err;
  EXPECT_NE(err.find("Normal Shutdown"), std::string::npos) << err;
}

// The tables taken away while the program runs: their write-back fails.
TEST_F(VnkServiceTest, AWriteBackThatFailsAtTheEndGivesStatus1) {
  Configure();
  Vnk_Child vnk(Vnk(), dir_.path());
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  std::filesystem::rename(dir_ / "Svx_Gateway_config", dir_ / "moved_away");
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 1) << Log() << vnk.Stderr();
  EXPECT_NE(vnk.Stderr().find("Shutdown: the objects' last values were not written back"), std::string::npos)
      << vnk.Stderr();
  EXPECT_NE(Log().find("Shutdown: the objects' last values were not written back"), std::string::npos) << Log();
  // The end line follows the write-back and claims no normal end.
  EXPECT_NE(Log().find("Shutdown ended on a failure, the objects' last values NOT written back\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("Normal Shutdown"), std::string::npos) << Log();
}

// The object table replaced under the running program without one
// object's row: the stop writes the other objects back, and says how many
// it wrote and which it could not, where a service manager looks; a stop
// that lost values ends with status 1 all the same.
TEST_F(VnkServiceTest, APartialWriteBackAtTheEndSaysWhatItWroteAndGivesStatus1) {
  Configure();
  Vnk_Child vnk(Vnk(), dir_.path());
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  {
    auto table = platform::ParadoxTable::Open(dir_ / "Svx_Gateway_config", "Objektid");
    ASSERT_TRUE(table);
    const int row = table->Find_Key(101);
    ASSERT_GE(row, 0);
    table->Delete(row);
    ASSERT_TRUE(table->Save());
  }
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 1) << Log() << vnk.Stderr();
  const std::string written =
      "4 of 5 objects' last values written back, NOT those of object 101 (no row with that MOOTMISE_ID)";
  EXPECT_NE(vnk.Stderr().find("Shutdown: not every object's last values were written back (table Objektid in " +
                              (dir_ / "Svx_Gateway_config").string() + ": " + written + ")"),
            std::string::npos)
      << vnk.Stderr();
  EXPECT_NE(Log().find("Shutdown ended on a failure, " + written + "\r\n"), std::string::npos) << Log();
  // The four others are in the table: each has its zero time now.
  const auto table = platform::ParadoxTable::Open(dir_ / "Svx_Gateway_config", "Objektid");
  ASSERT_TRUE(table);
  for (const int32_t id : {100, 200, 201, 300})
    EXPECT_FALSE(table->Is_Null(table->Find_Key(id), table->Column("NULLIMISE_AEG"))) << id;
}

// The rights of the files the program writes: a table it writes back
// keeps the rights the engineer gave it (0600 here), and a file it makes
// gets what the umask leaves (the service's UMask= among them). Tables and
// data files once came out 0644 whatever either said.
TEST_F(VnkServiceTest, UnderUmask077ItsTablesKeepTheirRightsAndItsNewFilesAreItsUsersAlone) {
  namespace fs = std::filesystem;
  Configure();
  std::map<fs::path, ino_t> tables;
  for (const auto& entry : fs::directory_iterator(dir_ / "Svx_Gateway_config")) {
    ASSERT_EQ(::chmod(entry.path().c_str(), 0600), 0);
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    tables[entry.path()] = st.st_ino;
  }
  std::set<fs::path> before;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) before.insert(entry.path());

  std::vector<std::string> args = Vnk();
  args.insert(args.begin(), {"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh"});
  testing_support::TempDir outputs;  // the test's own files, outside the folder
  Vnk_Child vnk(args, outputs.path());
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  vnk.Terminate();
  ASSERT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Log() << vnk.Stderr();

  int replaced = 0;
  for (const auto& [table, inode] : tables) {
    struct stat st {};
    ASSERT_EQ(::stat(table.c_str(), &st), 0) << table;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << table;
    if (st.st_ino != inode) ++replaced;
  }
  EXPECT_GT(replaced, 0) << "no table was written back";
  std::set<fs::path> made;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (before.count(entry.path()) || !entry.is_regular_file()) continue;
    made.insert(entry.path());
    EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << entry.path();
  }
  EXPECT_TRUE(made.count(Data() / "cs_log.txt")) << Log();
}

// Every way an operator or a service manager stops the program ends it in
// order: exit status 0, the run's values written back into the object
// table, and the log saying how it ended. A scripted station on a
// pseudo-terminal changes a value every 200 ms meanwhile.
struct StopCase {
  const char* name;
  const char* program;  // vnk, or vnk with an operator who changed the configurator
  int signal;
  std::vector<std::string> said;  // log lines, each said once
  // Its stderr a pipe whose reader has gone, and a signal before the stop
  // that must change nothing.
  bool stderr_reader_gone = false;
  int ignored_first = 0;
};

class VnkStopTest : public VnkServiceTest, public ::testing::WithParamInterface<StopCase> {};

// How often `text` is in `log`.
int Times_Said(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

TEST_P(VnkStopTest, EndsInOrderWithStatus0AndTheRunsValuesWrittenBack) {
  const StopCase& c = GetParam();
  std::string pty;
  testing_support::Child_Program station({IEC101_SLAVE_BINARY, "--pty", "--period", "200"}, &pty);
  ASSERT_FALSE(pty.empty());
  Configure();
  // A line it does not take is said on stderr at once. The station's user
  // data are logged: the log says when the master has a change.
  dir_.Write("Vnk.conf", "data_path = " + Data().string() + "/\ncom1 = " + pty + "\n" +
                             testing_support::Station_Data_Log_Level + (c.stderr_reader_gone ? "=stray\n" : ""));
  int pipe_ends[2] = {-1, -1};
  if (c.stderr_reader_gone) {
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    ::close(pipe_ends[0]);
  }
  Vnk_Child vnk({c.program, "--config", dir_.path().string()}, dir_.path(), pipe_ends[1]);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  if (std::string(c.program) == VNK_EDITING_OPERATOR_BINARY) {
    ASSERT_TRUE(vnk.Wait_For(dir_ / "stderr", "Operator: the device configurator holds an unsaved change",
                             Program_Start_Limit))
        << vnk.Stderr();
  }
  const size_t before = Log().size();
  if (c.ignored_first != 0) kill(vnk.Pid(), c.ignored_first);
  // The master takes a change of the station after that: a value to write
  // back, and a while for the ignored signal to have ended it.
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return vnk.Ended() || testing_support::Station_Change_Logged(Log().substr(std::min(before, Log().size()))); },
      Program_Start_Limit))
      << Log();
  ASSERT_FALSE(vnk.Ended()) << Log();
  kill(vnk.Pid(), c.signal);
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Log() << vnk.Stderr();

  for (const std::string& line : c.said) EXPECT_EQ(Times_Said(Log(), line), 1) << line << "\n" << Log();
  // Said only where there was a change to drop.
  const bool edited = std::string(c.program) == VNK_EDITING_OPERATOR_BINARY;
  EXPECT_EQ(Times_Said(Log(), "unsaved changes were discarded"), edited ? 1 : 0) << Log();
  EXPECT_EQ(Log().find("not written back"), std::string::npos) << Log();
  const auto table = platform::ParadoxTable::Open(dir_ / "Svx_Gateway_config", "Objektid");
  ASSERT_TRUE(table);
  const int changes = table->Column("MUUTUSI");
  int changed_points = 0;
  for (int r = 0; r < table->Row_Count(); ++r)
    if (table->Integer(r, changes).value_or(0) > 0) ++changed_points;
  EXPECT_GT(changed_points, 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, VnkStopTest,
    ::testing::Values(
        // Its window's close asked to save the change, nobody answered, and
        // the program ran on until the service manager's SIGKILL.
        StopCase{"SigtermWithAnUnsavedConfiguratorChange", VNK_EDITING_OPERATOR_BINARY, SIGTERM,
                 {"Stop signal SIGTERM", "Stop signal: the device configurator's unsaved changes were discarded",
                  "Normal Shutdown"}},
        // A closed terminal or a habitual kill -HUP once ended it at once.
        StopCase{"Sighup", VNK_BINARY, SIGHUP, {"Stop signal SIGHUP", "Normal Shutdown"}},
        StopCase{"Sigint", VNK_BINARY, SIGINT, {"Stop signal SIGINT", "Normal Shutdown"}},
        // Signals whose default ended it where it stood, without the write-back.
        StopCase{"Sigusr1", VNK_BINARY, SIGUSR1, {"Stop signal SIGUSR1", "Normal Shutdown"}},
        StopCase{"Sigusr2", VNK_BINARY, SIGUSR2, {"Stop signal SIGUSR2", "Normal Shutdown"}},
        StopCase{"Sigalrm", VNK_BINARY, SIGALRM, {"Stop signal SIGALRM", "Normal Shutdown"}},
        // Its stderr piped to a reader that has gone (a logger that ended):
        // the first line there raised SIGPIPE, as did a SIGPIPE sent to it,
        // and ended it at once. It runs on, and says in its log that
        // stderr is lost.
        StopCase{"StderrsReaderGoneAndSigpipe",
                 VNK_BINARY,
                 SIGTERM,
                 {"Stop signal SIGTERM", "Normal Shutdown", "Stderr was closed by its reader"},
                 true,
                 SIGPIPE}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the process's main thread holds `signal` blocked.
bool Holds_Signal(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// A stop that comes while the program starts, before it can stop in
// order, waits until it can: status 0 and the log's end line, never the
// kernel's default end (status 143, a log with "Start" and nothing after).
// Sent at the earliest moment the program can take it: as soon as its
// main function holds the stop signals.
TEST_F(VnkServiceTest, ASigtermWhileItStartsEndsItInOrder) {
  Configure();
  Vnk_Child vnk(Vnk(), dir_.path());
  ASSERT_TRUE(vnk.Started());
  ASSERT_TRUE(
      testing_support::Eventually([&] { return vnk.Ended() || Holds_Signal(vnk.Pid(), SIGTERM); }, Program_Start_Limit));
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Log() << vnk.Stderr();
  EXPECT_EQ(Times_Said(Log(), "Stop signal SIGTERM"), 1) << Log();
  EXPECT_EQ(Times_Said(Log(), "Normal Shutdown"), 1) << Log();
}

// The listening sockets a configuration opens: each only where a channel
// can use it. Ports are free ones of this machine, never the defaults.
struct ListeningCase {
  const char* name;
  const char* upper_channel;  // "" none
  const char* gprs_channel;   // "" none
  bool iec104, gprs;          // which server listens
};

class VnkListeningTest : public VnkServiceTest, public ::testing::WithParamInterface<ListeningCase> {};

TEST_P(VnkListeningTest, ListensOnlyWhereAChannelNeedsIt) {
  const ListeningCase& c = GetParam();
  std::string description = Demo_Description();
  if (*c.upper_channel) description = With_Row(description, "Ylem_kanal", c.upper_channel);
  if (*c.gprs_channel)
    description = With_Row(With_Row(description, "Kanal", c.gprs_channel), "Kontr", Gprs_Station);
  const uint16_t iec104_port = testing_support::Free_Loopback_Port();
  const uint16_t gprs_port = testing_support::Free_Loopback_Port();
  Configure("104_server_port = " + std::to_string(iec104_port) + "\ngprs_port = " + std::to_string(gprs_port) + "\n",
            description);
  Vnk_Child vnk(Vnk(), dir_.path());
  ASSERT_TRUE(vnk.Wait_For(Data() / "cs_log.txt", "* All threads started", Program_Start_Limit)) << Log() << vnk.Stderr();
  std::set<uint16_t> expected;
  if (c.iec104) expected.insert(iec104_port);
  if (c.gprs) expected.insert(gprs_port);
  // The servers open right after the threads start: a moment for them.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(testing_support::Eventually([&] { return Listening_Ports(vnk.Pid()) == expected; }, Program_Start_Limit));
  EXPECT_EQ(Listening_Ports(vnk.Pid()), expected);
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(Configurations, VnkListeningTest,
                         ::testing::Values(ListeningCase{"no_upper_channel_no_gprs", "", "", false, false},
                                           ListeningCase{"iec104_upper_channel", Iec104_Upper_Channel, "", true, false},
                                           ListeningCase{"gprs_channel", "", Gprs_Channel, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program holds the IEC 104 server's port: said with the port and
// the system's error whatever the log level, on stderr too, and only once.
// Once the other program lets go, the server listens within the pace of
// its attempts, says so once, and a control centre is served.
TEST_F(VnkServiceTest, AnIec104PortInUseIsNamedOnceAndServedOnceFree) {
  auto holder = std::make_unique<testing_support::LoopbackListener>("0.0.0.0");
  // The program must not inherit the holder's socket: the port would stay
  // held by the program itself.
  ASSERT_EQ(fcntl(holder->Fd(), F_SETFD, FD_CLOEXEC), 0);
  const std::string port = std::to_string(holder->Port());
  Configure("log_level = 0\n104_server_port = " + port + "\n",
            With_Row(Demo_Description(), "Ylem_kanal", Iec104_Upper_Channel));
  Vnk_Child vnk(Vnk(), dir_.path());
  const std::string said = "IEC 104 server cannot listen on port " + port + ": Address already in use";
  EXPECT_TRUE(vnk.Wait_For(dir_ / "stderr", said, Program_Start_Limit)) << vnk.Stderr();
  EXPECT_NE(Log().find(said), std::string::npos) << Log();
  // Long enough for an attempt more while the port is held.
  std::this_thread::sleep_for(7s);
  holder.reset();
  const std::string listens = "IEC 104 server listens on port " + port + " now";
  EXPECT_TRUE(vnk.Wait_For(dir_ / "stderr", listens, 30s)) << vnk.Stderr();
  testing_support::Scripted_Iec104_Client centre;
  EXPECT_TRUE(testing_support::Eventually(
      [&] {
        return centre.Connect(static_cast<uint16_t>(std::stoi(port))) &&
               centre.Send(testing_support::iec104_frames::Startdt_Act) &&
               centre.Read_Apdu() == testing_support::iec104_frames::Startdt_Con;
      },
      30000ms))
      << vnk.Stderr();
  centre.Close();
  EXPECT_EQ(Count(vnk.Stderr(), said), 1u) << vnk.Stderr();
  EXPECT_EQ(Count(vnk.Stderr(), listens), 1u) << vnk.Stderr();
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Log();
}

// The setup guide's worked example as it is printed there: its tables
// (with a scripted station at the address of station A) and its Vnk.conf
// (with a free port for the IEC 104 server), the real program, and the
// guide's control centre, iec104_watch.
std::string Guide_Block(const std::string& fence) {
  const std::string guide = Vnk_Child::Read(SETUP_GUIDE);
  const size_t start = guide.find("```" + fence + "\n");
  if (start == std::string::npos) return {};
  const size_t body = start + fence.size() + 4;
  return guide.substr(body, guide.find("```", body) - body);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(VnkServiceTest, TheSetupGuidesWorkedExampleRunsEndToEnd) {
  const std::string description = Guide_Block("make_config");
  const std::string settings = Guide_Block("vnk.conf");
  ASSERT_NE(description, "");
  ASSERT_NE(settings, "");
  testing_support::Station104_Config station_config;
  station_config.Asdu.Common_Addr = 3;
  testing_support::Scripted_Iec104_Station station(station_config);
  station.Set_Points({{1, 1001, 1, 0}, {13, 2001, 230.5, 0}, {13, 2002, 118.25, 0}, {15, 3001, 4711, 0}});
  station.Start();
  const std::string station_row = "1;iec_tcp_ip;192.168.1.20;2404;";
  ASSERT_NE(description.find(station_row), std::string::npos) << description;
  // The control centre connects from this machine.
  const std::string centre_row = "1;iec_tcp_ip;104;10;2;3;J;192.168.1.100";
  ASSERT_NE(description.find(centre_row), std::string::npos) << description;
  dir_.Write("site.txt", Replaced(Replaced(description, station_row,
                                           "1;iec_tcp_ip;127.0.0.1;" + std::to_string(station.Port()) + ";"),
                                  centre_row, "1;iec_tcp_ip;104;10;2;3;J;127.0.0.1"));
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "site.txt").string(), (dir_ / "Svx_Gateway_config").string()}), 0);
  const uint16_t server_port = testing_support::Free_Loopback_Port();
  dir_.Write("Vnk.conf", settings + "104_server_port = " + std::to_string(server_port) + "\n");
  std::filesystem::create_directory(dir_ / "G_Data");
  Vnk_Child vnk(Vnk(), dir_.path());
  const std::filesystem::path log = dir_ / "G_Data/cs_log.txt";
  ASSERT_TRUE(vnk.Wait_For(log, "* All threads started", Program_Start_Limit)) << Vnk_Child::Read(log) << vnk.Stderr();
  // The control centre comes once the concentrator has the station's values
  // (its interrogation of the station answered): its own interrogation
  // then gets them.
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        for (const auto& r : station.Requests())
          if (r.Type == 100) return true;
        return false;
      },
      Program_Start_Limit));
  std::this_thread::sleep_for(2s);

  testing_support::Child_Program centre({"/bin/sh", "-c",
                                         std::string("exec '") + IEC104_WATCH_BINARY + "' --port " +
                                             std::to_string(server_port) + " --common 10 > '" +
                                             (dir_ / "centre.out").string() + "'"});
  auto received = [&](const std::string& text) {
    return testing_support::Eventually(
        [&] { return dir_.Read("centre.out").find(text) != std::string::npos; }, 60000ms);
  };
  EXPECT_TRUE(received("  IOA 101  single point  on  ")) << dir_.Read("centre.out") << Vnk_Child::Read(log);
  EXPECT_TRUE(received("  IOA 201  measured value, float  230.5  ")) << dir_.Read("centre.out");
  EXPECT_TRUE(received("  IOA 202  measured value, float  118.25  ")) << dir_.Read("centre.out");
  station.Change_Point(2001, 231.25);
  EXPECT_TRUE(received("  IOA 201  measured value, float  231.25  spontaneous")) << dir_.Read("centre.out");
  EXPECT_TRUE(centre.Stop());
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Vnk_Child::Read(log) << vnk.Stderr();
  // Nothing of the guide's own files was refused.
  EXPECT_EQ(vnk.Stderr().find("Vnk.conf line"), std::string::npos) << vnk.Stderr();
  EXPECT_EQ(vnk.Stderr().find("table "), std::string::npos) << vnk.Stderr();
}


// The mistakes an engineer made setting up the guide's worked example,
// which used to load without a word and cost data, each named in the
// journal (stderr) and the log as the program starts: a misspelt
// protocol, routing and setting, a type in small letters, a length IEC
// 60870-5-104 fixes, a command object given to an upper channel that does
// not pass it on.
TEST_F(VnkServiceTest, ACommissioningEngineersMistakesAreNamedInTheJournalAtStart) {
  std::string description = Guide_Block("make_config");
  ASSERT_NE(description, "");
  const std::pair<std::string, std::string> mistakes[] = {
      {"1;iec_tcp_ip;192.168.1.20;2404;J;Station A", "1;iec_tcpip;192.168.1.20;2404;J;Station A"},
      {"1;iec_tcp_ip;104;10;2;3;J;192.168.1.100", "1;iec_tcp_ip;104;10;1;3;J;192.168.1.100"},
      {"1001;BI_SGL;1;1001;IEC->IEC;", "1001;bi_sgl;1;1001;IEC->IEC;"},
      {"2002;AI;1;2002;IEC->IEC;", "2002;AI;1;2002;IEC-IEC;"}};
  for (const auto& [right, wrong] : mistakes) {
    ASSERT_NE(description.find(right), std::string::npos) << right;
    description = Replaced(description, right, wrong);
  }
  // YT_JUHT_KANAL is the 28th column of the guide's object table.
  description = With_Row(description, "Objektid", "4001;BO_S_E;1;4001;IEC->IEC;1;401;Q1 command" +
                                                      std::string(20, ';') + "2");
  dir_.Write("site.txt", description);
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "site.txt").string(), (dir_ / "Svx_Gateway_config").string()}), 0);
  dir_.Write("Vnk.conf", Guide_Block("vnk.conf") +
                             "104_server_max_unacknowledged_k = 0\ngi_time_sending_minute = 75\n104_server_port = " +
                             std::to_string(testing_support::Free_Loopback_Port()) + "\n");
  std::filesystem::create_directory(dir_ / "G_Data");
  Vnk_Child vnk(Vnk(), dir_.path());
  const std::filesystem::path log = dir_ / "G_Data/cs_log.txt";
  ASSERT_TRUE(vnk.Wait_For(log, "* All threads started", Program_Start_Limit)) << Vnk_Child::Read(log) << vnk.Stderr();
  vnk.Terminate();
  EXPECT_EQ(vnk.Exit_Status(Program_End_Limit), 0) << Vnk_Child::Read(log) << vnk.Stderr();
  for (const char* said :
       {"table Ylem_kanal row 1 column ASDU_AADR_PIKKUS: 1, IEC 60870-5-104 fixes 2 (octets of common address); "
        "taken as 2 on upper channel 1",
        "table Kanal row 1 column PROTOKOLL: 'iec_tcpip' is no protocol the program knows (",
        "; the nearest is iec_tcp_ip): channel 1 is not polled",
        "column TUUP: 'bi_sgl' is taken as BI_SGL: write BI_SGL, as the column takes its words",
        "(MOOTMISE_ID 2002) column KONV_TUUP: 'IEC-IEC' is no routing the program knows (",
        "(MOOTMISE_ID 4001): YT_JUHT_KANAL 2 gives the object's commands to upper channel 2, which does not pass it "
        "on",
        "Vnk.conf line 4: 104_server_max_unacknowledged_k: '0' is not within 1..32767; 12 kept",
        "Vnk.conf line 5: gi_time_sending_minute: '75' is not within 0..59; 5 kept"}) {
    EXPECT_NE(vnk.Stderr().find(said), std::string::npos) << said << "\n" << vnk.Stderr();
    EXPECT_NE(Vnk_Child::Read(log).find(said), std::string::npos) << said;
  }
}

}  // namespace
