// The real program as a child process on a configuration folder: it starts
// headless, starts its thread set, and closes in order on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "support/child_program.h"
#include "support/scripted_gprs_modem.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

class VnkProcessTest : public ::testing::Test {
 protected:
  // Polls the log until the line is there, the child has ended or the
  // limit has passed.
  bool Wait_For_Log(pid_t pid, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &early_status_, WNOHANG) == pid) {
        ended_early_ = true;
        return false;
      }
      if (dir_.Read("cs_log.txt").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  testing_support::TempDir dir_;
  bool ended_early_ = false;
  int early_status_ = 0;
};

using testing_support::Run_To_End;

TEST_F(VnkProcessTest, StartsHeadlessOnATableFolderAndClosesInOrderOnSigterm) {
  // COM port 1 of the demo tables is a path that does not exist: the test
  // must never write to a serial port of the machine it runs on.
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() + "\n");
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, (dir_ / "Svx_Gateway_config").string()}), 0);
  std::string program = VNK_BINARY;
  std::string option = "--config";
  std::string folder = dir_.path().string();
  char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const bool started = Wait_For_Log(pid, "* All threads started", std::chrono::seconds(30));
  int status = early_status_;
  if (!ended_early_) {
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("  Start "), std::string::npos);
  EXPECT_NE(log.find("Normal Shutdown"), std::string::npos);
  EXPECT_EQ(log.find("HandleException"), std::string::npos) << log;
}

}  // namespace

#include <fcntl.h>

#include "platform/paradox_table.h"

namespace {

TEST_F(VnkProcessTest, PollsTheScriptedStationAndWritesItsValuesBack) {
  // The scripted station on a pseudo-terminal prints the terminal's path.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string slave_program = IEC101_SLAVE_BINARY;
  std::string pty_option = "--pty", period_option = "--period", period = "200";
  char* slave_argv[] = {slave_program.data(), pty_option.data(), period_option.data(), period.data(), nullptr};
  pid_t slave = 0;
  ASSERT_EQ(posix_spawn(&slave, slave_program.c_str(), &actions, nullptr, slave_argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string path;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
  close(out[0]);
  ASSERT_FALSE(path.empty());

  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + path + "\n");
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, (dir_ / "Svx_Gateway_config").string()}), 0);
  std::string program = VNK_BINARY, option = "--config", folder = dir_.path().string();
  char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
  pid_t vnk = 0;
  ASSERT_EQ(posix_spawn(&vnk, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const bool started = Wait_For_Log(vnk, "* All threads started", std::chrono::seconds(30));
  // Let the master poll for a while: the station changes a value every 200 ms.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int status = early_status_;
  if (!ended_early_) {
    kill(vnk, SIGTERM);
    waitpid(vnk, &status, 0);
  }
  kill(slave, SIGTERM);
  waitpid(slave, nullptr, 0);
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto table = platform::ParadoxTable::Open(dir_ / "Svx_Gateway_config", "Objektid");
  ASSERT_TRUE(table);
  const int changes = table->Column("MUUTUSI");
  int32_t changed_points = 0;
  for (int r = 0; r < table->Row_Count(); ++r)
    if (table->Integer(r, changes).value_or(0) > 0) ++changed_points;
  EXPECT_GT(changed_points, 0) << dir_.Read("cs_log.txt");
}

// The GPRS port is open once the program has started: a modem that calls
// in is answered, and one whose identifier names no channel of the tables
// is turned away with a log line.
TEST_F(VnkProcessTest, OpensTheGprsPortAtTheEndOfStartUp) {
  const uint16_t port = testing_support::Free_Loopback_Port();
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() +
                             "\ngprs_port = " + std::to_string(port) + "\n");
  // The demo tables with a channel reached through a GPRS modem and its
  // station (the port is opened only for such a channel).
  std::ifstream demo(DEMO_DESCRIPTION, std::ios::binary);
  std::string description((std::istreambuf_iterator<char>(demo)), {});
  const std::string channel = "1;iec;1;9600;E;;;J;;;;;Demo IEC 101;;;;;;;;;\n";
  description.insert(description.find(channel) + channel.size(), "2;iec_gprs;;;;;;J;;;;;GPRS station;123456;;;;;;;;\n");
  const std::string controller = "1;1;101;;1;1;1;1;2;J;;;;;;;Demo RTU;;\n";
  description.insert(description.find(controller) + controller.size(), "2;2;101;;1;1;1;1;2;J;;;;;;;GPRS RTU;;\n");
  dir_.Write("description.txt", description);
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "description.txt").string(), (dir_ / "Svx_Gateway_config").string()}),
            0);
  std::string program = VNK_BINARY, option = "--config", folder = dir_.path().string();
  char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
  pid_t vnk = 0;
  ASSERT_EQ(posix_spawn(&vnk, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const bool started = Wait_For_Log(vnk, "* All threads started", std::chrono::seconds(30));
  bool turned_away = false;
  if (started) {
    // The port opens right after the threads have started.
    for (int i = 0; i < 100 && !testing_support::Scripted_Gprs_Modem(port).Connected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testing_support::Scripted_Gprs_Modem modem(port);
    EXPECT_TRUE(modem.Connected());
    modem.Register("987654");
    turned_away = modem.Closed_By_Server(std::chrono::milliseconds(5000));
  }
  const bool logged = started && Wait_For_Log(vnk, "GPRS - Unsuccessful Registration ", std::chrono::seconds(5));
  int status = early_status_;
  if (!ended_early_) {
    kill(vnk, SIGTERM);
    waitpid(vnk, &status, 0);
  }
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  EXPECT_TRUE(turned_away);
  EXPECT_TRUE(logged) << dir_.Read("cs_log.txt");
  EXPECT_NE(dir_.Read("cs_log.txt").find("GPRS Socket Connect 127.0.0.1 "), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "support/loopback_sshd.h"

namespace {

// The unattended transfer of the device configurator: the program started
// with --read-ssh or --write-ssh opens the configurator by itself, runs
// the transfer and ends with a status that says how it went. The
// configurator's program folder (concSetup.ini) is the working folder.
class VnkUnattendedTest : public VnkProcessTest {
 protected:
  void SetUp() override {
    dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() + "\n");
    ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, (dir_ / "Svx_Gateway_config").string()}), 0);
    std::filesystem::create_directories(dir_ / "app");
    dir_.Write("app/concSetup.ini", "[Options]\r\nUnattendedTimeout=20\r\nStepTimeout=5\r\n");
    // The password in a file only its owner reads, never in the process list.
    dir_.Write("device.pw", std::string(testing_support::DevicePassword()) + "\n");
    ::chmod((dir_ / "device.pw").c_str(), 0600);
  }
  // Runs the program to its end (at most `limit`); its exit status, -1
  // when it had to be ended.
  int RunVnk(std::vector<std::string> args, const std::string& putty_dir, std::chrono::seconds limit) {
    args.insert(args.begin(), {VNK_BINARY, "--config", dir_.path().string(), "--ssh-ip", "127.0.0.1", "--ssh-user",
                               testing_support::DeviceUser, "--ssh-pw-file", (dir_ / "device.pw").string()});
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
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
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
  EXPECT_EQ(status, 2) << dir_.Read("cs_log.txt");
}

// A real SSH device on loopback: the program writes the configuration of
// --setup-file into it, applies it and ends with status 0.
TEST_F(VnkUnattendedTest, AWriteToTheDeviceEndsWithStatus0) {
  testing_support::LoopbackSshd sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
  ASSERT_TRUE(sshd.Trust_Host_Key());
  // The QB4 defaults without their formula, whose empty text compiles to
  // nothing a device could take.
  std::ifstream defaults(QB4_DEFAULTS, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(defaults)), {});
  dir_.Write("setup.csv", text.substr(0, text.find("#Formula Object Configuration")));
  const int status = RunVnk({"--write-ssh", "--root-path", sshd.Root(), "--setup-file", (dir_ / "setup.csv").string()},
                            sshd.Putty_Dir(), std::chrono::seconds(90));
  EXPECT_EQ(status, 0) << dir_.Read("cs_log.txt");
  const bool image = std::filesystem::exists(sshd.Root() + "/usr/local/etc/sarvo/gwSetup.bin.new");
  const bool archive = std::filesystem::exists(sshd.Root() + "/usr/local/etc/sarvo/setup.new.tar.xz");
  EXPECT_TRUE(image || archive) << "nothing was written";
  EXPECT_TRUE(std::filesystem::exists(sshd.Root() + "/var/local/sarvo/reset_1")) << "nothing was applied";
}

}  // namespace
