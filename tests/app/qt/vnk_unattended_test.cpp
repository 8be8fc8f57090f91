// The unattended transfer of the device configurator: the program started
// with --read-ssh or --write-ssh opens the configurator by itself, runs
// the transfer and ends with a status that says how it went, whatever
// ends it. The configurator's program folder (concSetup.ini) is the
// working folder; the device is the loopback sshd of tests/support.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"
#include "support/loopback_sshd.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

extern char** environ;

namespace {

using testing_support::Run_To_End;
using testing_support::Scaled;

// The step time-out of the runs that must fail at once (StepTimeout=60):
// one that waited it out ends at least that long after its start, one
// that failed at once sooner, however long a busy machine took to start
// the program before either.
constexpr std::chrono::seconds Step_Timeout{60};
using Clock = std::chrono::steady_clock;

class VnkUnattendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() + "\n");
    ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, (dir_ / "Svx_Gateway_config").string()}), 0);
    std::filesystem::create_directories(dir_ / "app");
    // The transfer's limits, short for speed, stretched by the tests' time
    // factor with everything else they wait on.
    const auto seconds = [](int n) { return std::to_string(Scaled(std::chrono::seconds(n)).count()); };
    dir_.Write("app/concSetup.ini",
               "[Options]\r\nUnattendedTimeout=" + seconds(20) + "\r\nStepTimeout=" + seconds(5) + "\r\n");
    // The password in a file only its owner reads, never in the process list.
    Write_Password(testing_support::DevicePassword());
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Write_Password(const std::string& password) {
    dir_.Write("device.pw", password + "\n");
    ::chmod((dir_ / "device.pw").c_str(), 0600);
  }
  // setup.csv: the QB4 defaults without their formula, whose empty text
  // compiles to nothing a device could take.
  void Write_Setup_Csv() {
    std::ifstream defaults(QB4_DEFAULTS, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(defaults)), {});
    dir_.Write("setup.csv", text.substr(0, text.find("#Formula Object Configuration")));
  }
  // Starts the program on the device at `address`, behind `prefix` (a
  // command that runs it, as unshare does) when one is given; its standard
  // error goes to "stderr.txt".
  void Start(std::vector<std::string> args, const std::string& putty_dir, const std::string& address = "127.0.0.1",
             const std::vector<std::string>& prefix = {}) {
    args.insert(args.begin(), {VNK_BINARY, "--config", dir_.path().string(), "--ssh-ip", address, "--ssh-user",
                               testing_support::DeviceUser, "--ssh-pw-file", (dir_ / "device.pw").string()});
    args.insert(args.begin(), prefix.begin(), prefix.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
    env_store.push_back("PUTTYDIR=" + putty_dir);
    std::vector<char*> envp;
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, (dir_ / "app").c_str());
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    started_ = Clock::now();
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The program's exit status once it has ended (at most `limit`, scaled,
  // after its start); -1 when it had to be ended.
  int Wait(std::chrono::seconds limit) {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (Clock::now() < started_ + Scaled(limit)) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        ended_after_ = Clock::now() - started_;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return -1;
  }
  int RunVnk(std::vector<std::string> args, const std::string& putty_dir, std::chrono::seconds limit) {
    Start(std::move(args), putty_dir);
    return Wait(limit);
  }
  // A file appears (the running program got that far); false after `limit`
  // (scaled).
  static bool Wait_For_File(const std::filesystem::path& file, std::chrono::seconds limit) {
    const auto until = Clock::now() + Scaled(limit);
    while (Clock::now() < until) {
      if (std::filesystem::exists(file)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string Diagnostics() { return dir_.Read("stderr.txt") + "\n" + dir_.Read("cs_log.txt"); }

  testing_support::TempDir dir_;
  pid_t pid_ = 0;
  Clock::time_point started_;
  Clock::duration ended_after_{};
};

// A device that takes the connection and never answers (a silent listener
// on loopback): the program ends at the unattended limit with status 2.
TEST_F(VnkUnattendedTest, ASilentDeviceEndsTheReadAtTheLimitWithStatus2) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::filesystem::create_directories(dir_ / "client/sessions");
  dir_.Write("client/sessions/Default%20Settings", "Protocol=ssh\nPortNumber=" + std::to_string(ntohs(a.sin_port)) + "\n");
  dir_.Write("app/concSetup.ini", "[Options]\r\nUnattendedTimeout=3\r\nStepTimeout=2\r\n");
  const int status = RunVnk({"--read-ssh"}, (dir_ / "client").string(), std::chrono::seconds(90));
  ::close(listener);
  EXPECT_EQ(status, 2) << Diagnostics();
}

// Nothing listens at the device's address and port: the system refuses
// the connection, which no wait mends, so the run ends at once with status
// 1 and says where it went and why (it used to wait out the whole limit
// and report a time-out).
TEST_F(VnkUnattendedTest, ARefusedConnectionFailsWithStatus1AtOnce) {
  const uint16_t port = testing_support::Free_Loopback_Port();
  std::filesystem::create_directories(dir_ / "client/sessions");
  dir_.Write("client/sessions/Default%20Settings", "Protocol=ssh\nPortNumber=" + std::to_string(port) + "\n");
  dir_.Write("app/concSetup.ini", "[Options]\r\nUnattendedTimeout=120\r\nStepTimeout=60\r\n");
  const int status = RunVnk({"--read-ssh"}, (dir_ / "client").string(), std::chrono::seconds(150));
  EXPECT_EQ(status, 1) << Diagnostics();
  EXPECT_LT(ended_after_, Step_Timeout) << Diagnostics();
  EXPECT_NE(dir_.Read("stderr.txt").find("127.0.0.1 port " + std::to_string(port) + ": Connection refused"),
            std::string::npos)
      << Diagnostics();
}

// The device configurator needs none of the concentrator's tables: run
// from a configuration folder that holds none, the unattended write goes
// on without the concentrator (which headless ends the program on such a
// folder a second after the start) and ends with the transfer's status.
TEST_F(VnkUnattendedTest, AWriteFromAFolderWithoutTablesEndsWithStatus0) {
  testing_support::LoopbackSshd sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
  ASSERT_TRUE(sshd.Trust_Host_Key());
  std::filesystem::remove_all(dir_ / "Svx_Gateway_config");
  Write_Setup_Csv();
  const int status = RunVnk({"--write-ssh", "--root-path", sshd.Root(), "--setup-file", (dir_ / "setup.csv").string()},
                            sshd.Putty_Dir(), std::chrono::seconds(90));
  EXPECT_EQ(status, 0) << Diagnostics();
  EXPECT_TRUE(std::filesystem::exists(sshd.Root() + "/var/local/sarvo/reset_1")) << "nothing was applied";
  EXPECT_NE(dir_.Read("stderr.txt").find("The concentrator does not start"), std::string::npos) << Diagnostics();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Svx_Gateway_config")) << "no tables are made for the transfer";
}

// No route to the device at all (a network namespace of the program's own
// whose only interface, loopback, is down), or a device name that does
// not resolve (host names looked up in files alone there): plink says it
// could not open the connection, without a fatal line, and no wait mends
// that, so the run ends at once with status 1 naming the address (it used
// to wait out the limit and end as a time-out). Skipped where no
// namespace can be made (it needs root).
struct UnreachableCase {
  const char* name;
  const char* address;
  const char* says;
};
class VnkUnreachableDevice : public VnkUnattendedTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(VnkUnreachableDevice, FailsWithStatus1AtOnceNamingTheAddress) {
  if (Run_To_End({"/usr/bin/unshare", "--net", "--mount", "/bin/true"}) != 0)
    GTEST_SKIP() << "no network namespace can be made here (it needs root)";
  dir_.Write("nsswitch.conf", "hosts: files\n");
  const std::vector<std::string> without_network = {
      "/usr/bin/unshare", "--net", "--mount", "/bin/sh", "-c", "mount --bind \"$0\" /etc/nsswitch.conf && exec \"$@\"",
      (dir_ / "nsswitch.conf").string()};
  dir_.Write("app/concSetup.ini", "[Options]\r\nUnattendedTimeout=120\r\nStepTimeout=60\r\n");
  Start({"--read-ssh"}, (dir_ / "client").string(), GetParam().address, without_network);
  const int status = Wait(std::chrono::seconds(150));
  EXPECT_EQ(status, 1) << Diagnostics();
  EXPECT_LT(ended_after_, Step_Timeout) << Diagnostics();
  EXPECT_NE(dir_.Read("stderr.txt").find(GetParam().says), std::string::npos) << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Cases, VnkUnreachableDevice,
                         ::testing::Values(UnreachableCase{"no_route", "10.0.0.5",
                                                           "10.0.0.5 port 22: Network is unreachable"},
                                           UnreachableCase{"name_not_resolved", "gw.invalid",
                                                           "gw.invalid: Name or service not known"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A real SSH device on loopback: the program writes the configuration of
// --setup-file into it, applies it and ends with status 0.
TEST_F(VnkUnattendedTest, AWriteToTheDeviceEndsWithStatus0) {
  testing_support::LoopbackSshd sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
  ASSERT_TRUE(sshd.Trust_Host_Key());
  Write_Setup_Csv();
  const int status = RunVnk({"--write-ssh", "--root-path", sshd.Root(), "--setup-file", (dir_ / "setup.csv").string()},
                            sshd.Putty_Dir(), std::chrono::seconds(90));
  EXPECT_EQ(status, 0) << Diagnostics();
  const bool image = std::filesystem::exists(sshd.Root() + "/usr/local/etc/sarvo/gwSetup.bin.new");
  const bool archive = std::filesystem::exists(sshd.Root() + "/usr/local/etc/sarvo/setup.new.tar.xz");
  EXPECT_TRUE(image || archive) << "nothing was written";
  EXPECT_TRUE(std::filesystem::exists(sshd.Root() + "/var/local/sarvo/reset_1")) << "nothing was applied";
}

// The device refuses the login: nothing can change that before the limit,
// so the run fails at once instead of waiting it out as a time-out.
TEST_F(VnkUnattendedTest, AWrongPasswordFailsWithStatus1WithinTheStepTimeout) {
  testing_support::LoopbackSshd sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
  ASSERT_TRUE(sshd.Trust_Host_Key());
  Write_Password("not-the-device-password");
  dir_.Write("app/concSetup.ini", "[Options]\r\nUnattendedTimeout=120\r\nStepTimeout=60\r\n");
  const int status = RunVnk({"--read-ssh", "--root-path", sshd.Root()}, sshd.Putty_Dir(), std::chrono::seconds(150));
  EXPECT_EQ(status, 1) << Diagnostics();
  EXPECT_LT(ended_after_, Step_Timeout) << Diagnostics();
  EXPECT_NE(dir_.Read("stderr.txt").find("Wrong password or username?"), std::string::npos) << Diagnostics();
}

// A FIFO named as the password file would hold the program before any of
// its time limits runs: it is refused at once, naming the file.
TEST_F(VnkUnattendedTest, AFifoAsThePasswordFileIsRefusedAtOnce) {
  std::filesystem::remove(dir_ / "device.pw");
  ASSERT_EQ(::mkfifo((dir_ / "device.pw").c_str(), 0600), 0);
  Start({"--read-ssh"}, (dir_ / "client").string());
  const int status = Wait(std::chrono::seconds(60));
  EXPECT_EQ(status, 1) << Diagnostics();
  EXPECT_NE(dir_.Read("stderr.txt").find((dir_ / "device.pw").string() + "\" is no plain file"), std::string::npos)
      << Diagnostics();
}

// The concentrator half ends the program (its automatic shutdown, here
// asked for by a Refresh.cmp of "1") while the read waits on the device:
// the program ends with status 1, never 0, as nothing was transferred.
TEST_F(VnkUnattendedTest, AConcentratorShutdownDuringTheTransferEndsWithStatus1) {
  testing_support::LoopbackSshd sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
  ASSERT_TRUE(sshd.Trust_Host_Key());
  // The device's scp says it has begun, then takes longer than the
  // shutdown's countdown.
  const std::filesystem::path begun = sshd.Root() + "/scp-begun";
  sshd.Write_Script("scp", "#!/bin/bash\ntouch " + begun.string() + "\n/bin/sleep 300\nexec /usr/bin/scp \"$@\"\n");
  dir_.Write("app/concSetup.ini", "[Options]\r\nUnattendedTimeout=600\r\nStepTimeout=600\r\n");
  Start({"--read-ssh", "--root-path", sshd.Root()}, sshd.Putty_Dir());
  ASSERT_TRUE(Wait_For_File(begun, std::chrono::seconds(60))) << Diagnostics();
  std::filesystem::create_directories(dir_ / "Svx_Gateway_config_replace");
  dir_.Write("Svx_Gateway_config_replace/Refresh.cmp", "1");
  const int status = Wait(std::chrono::seconds(180));
  EXPECT_EQ(status, 1) << Diagnostics();
  EXPECT_NE(dir_.Read("cs_log.txt").find("Automatic Shutdown"), std::string::npos) << Diagnostics();
  EXPECT_NE(dir_.Read("stderr.txt").find("ended before the unattended transfer did"), std::string::npos)
      << Diagnostics();
}

}  // namespace
