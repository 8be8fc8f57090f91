// The real program as a child process on a configuration folder: it starts
// headless, starts its thread set, and closes in order on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "support/child_program.h"
#include "support/eventually.h"
#include "support/scripted_gprs_modem.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

extern char** environ;

namespace {

class VnkProcessTest : public ::testing::Test {
 protected:
  // Polls the log until the line is there, the child has ended or the
  // limit (scaled) has passed.
  bool Wait_For_Log(pid_t pid, const std::string& text,
                    std::chrono::seconds limit = testing_support::Program_Start_Limit) {
    return Wait_For_Log(pid, [&](const std::string& log) { return log.find(text) != std::string::npos; }, limit);
  }
  bool Wait_For_Log(pid_t pid, const std::function<bool(const std::string&)>& found,
                    std::chrono::seconds limit = testing_support::Program_Start_Limit) {
    const auto end = std::chrono::steady_clock::now() + testing_support::Scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &early_status_, WNOHANG) == pid) {
        ended_early_ = true;
        return false;
      }
      if (found(dir_.Read("cs_log.txt"))) return true;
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
  const bool started = Wait_For_Log(pid, "* All threads started");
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

// stderr is the journal: a healthy headless run writes there only the
// program's own lines (log lines, date and time first), none of Qt's
// platform or runtime-folder warnings.
TEST_F(VnkProcessTest, AHeadlessRunWritesOnlyItsOwnLinesToStderr) {
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() + "\n");
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, (dir_ / "Svx_Gateway_config").string()}), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // As a service runs it: no display and no runtime folder.
  const auto dropped = [](const std::string& entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM="})
      if (entry.rfind(name, 0) == 0) return true;
    return false;
  };
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (!dropped(*e)) environment.push_back(*e);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VNK_BINARY, option = "--config", folder = dir_.path().string();
  char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  const bool started = Wait_For_Log(pid, "* All threads started");
  int status = early_status_;
  if (!ended_early_) {
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  std::string written;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::regex log_line(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  .*)");
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(std::regex_match(line, log_line)) << "not the program's own line on stderr: " << line;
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

  // The station's user data are logged: the log says when the master has
  // taken a change.
  dir_.Write("Vnk.conf",
             "data_path = " + dir_.path().string() + "/\ncom1 = " + path + "\n" + testing_support::Station_Data_Log_Level);
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, (dir_ / "Svx_Gateway_config").string()}), 0);
  std::string program = VNK_BINARY, option = "--config", folder = dir_.path().string();
  char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
  pid_t vnk = 0;
  ASSERT_EQ(posix_spawn(&vnk, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const bool started = Wait_For_Log(vnk, "* All threads started");
  // The station changes a value every 200 ms: the master takes one.
  const bool changed = started && Wait_For_Log(vnk, testing_support::Station_Change_Logged);
  int status = early_status_;
  if (!ended_early_) {
    kill(vnk, SIGTERM);
    waitpid(vnk, &status, 0);
  }
  kill(slave, SIGTERM);
  waitpid(slave, nullptr, 0);
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  EXPECT_TRUE(changed) << dir_.Read("cs_log.txt");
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
  const bool started = Wait_For_Log(vnk, "* All threads started");
  bool turned_away = false;
  if (started) {
    // The port opens right after the threads have started.
    EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::Scripted_Gprs_Modem(port).Connected(); },
                                            testing_support::Program_Start_Limit));
    testing_support::Scripted_Gprs_Modem modem(port);
    EXPECT_TRUE(modem.Connected());
    modem.Register("987654");
    turned_away = modem.Closed_By_Server(testing_support::Scaled(std::chrono::milliseconds(30000)));
  }
  const bool logged = started && Wait_For_Log(vnk, "GPRS - Unsuccessful Registration ", std::chrono::seconds(30));
  int status = early_status_;
  if (!ended_early_) {
    kill(vnk, SIGTERM);
    waitpid(vnk, &status, 0);
  }
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  EXPECT_TRUE(turned_away);
  EXPECT_TRUE(logged) << dir_.Read("cs_log.txt");
  EXPECT_NE(dir_.Read("cs_log.txt").find("GPRS Socket Connect 127.0.0.1\r\n"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A control centre's COM port that is not there holds no stop: the
// program ends on SIGTERM as promptly as without that channel, not after
// the time an orderly stop gives the control centres to take what is
// queued for them (25 s).
TEST_F(VnkProcessTest, AnIec101ControlCentreOnAMissingComPortDoesNotHoldTheStop) {
  dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\ncom1 = " + (dir_ / "no-such-tty").string() +
                             "\ncom2 = " + (dir_ / "no-such-tty2").string() + "\n");
  std::ifstream demo(DEMO_DESCRIPTION, std::ios::binary);
  std::string description((std::istreambuf_iterator<char>(demo)), {});
  const std::string upper_head = "KOMMENTAAR:alpha20; LINK_AADR:short; ASDU_AADR:long\n";
  const size_t upper = description.find(upper_head);
  ASSERT_NE(upper, std::string::npos);
  description.insert(upper + upper_head.size(), "1;2;9600;E;;iec;;1;2;3;J;;;;;;;;Control centre;1;7\n");
  dir_.Write("description.txt", description);
  ASSERT_EQ(Run_To_End({MAKE_CONFIG_BINARY, (dir_ / "description.txt").string(), (dir_ / "Svx_Gateway_config").string()}),
            0);
  std::string program = VNK_BINARY, option = "--config", folder = dir_.path().string();
  char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
  pid_t vnk = 0;
  ASSERT_EQ(posix_spawn(&vnk, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const bool started = Wait_For_Log(vnk, "* All threads started") &&
                       Wait_For_Log(vnk, "Upper channel 1: COM port 2 (" + (dir_ / "no-such-tty2").string() + ") cannot be opened");
  int status = early_status_;
  std::chrono::steady_clock::duration stopping{};
  if (!ended_early_) {
    const auto asked = std::chrono::steady_clock::now();
    kill(vnk, SIGTERM);
    ASSERT_EQ(waitpid(vnk, &status, 0), vnk);
    stopping = std::chrono::steady_clock::now() - asked;
  }
  EXPECT_TRUE(started) << dir_.Read("cs_log.txt");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(stopping, testing_support::Scaled(std::chrono::seconds(15)))
      << std::chrono::duration_cast<std::chrono::milliseconds>(stopping).count() << " ms\n" << dir_.Read("cs_log.txt");
  EXPECT_NE(dir_.Read("cs_log.txt").find("IEC UP channel 1 stopped in order: "), std::string::npos)
      << dir_.Read("cs_log.txt");
}

}  // namespace
