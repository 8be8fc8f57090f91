// "cmake --install" as the README gives it (prefix /usr), into a staging
// folder (DESTDIR): the program, its helpers and its systemd unit land
// where a Debian system expects them, systemd takes the unit as it is, its
// sandbox rates low, and the drop-ins its comments give relax what they
// say.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/concentrator_program.h"
#include "app/folder_check.h"
#include "app/program_errors.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Capture;
using testing_support::Shell;

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(stage_);
    ASSERT_EQ(Shell("DESTDIR='" + stage_.string() + "' '" + CMAKE_COMMAND + "' --install '" + BUILD_DIR +
                    "' --prefix /usr > '" + (dir_ / "install.log").string() + "' 2>&1"),
              "")
        << dir_.Read("install.log");
  }
  std::filesystem::path Unit() const { return stage_ / "usr/lib/systemd/system/vnk.service"; }

  // systemd checks that ExecStart names a program that is there: the
  // installed unit, in a folder of its own, with the program where DESTDIR
  // put it, and `drop_in` as a drop-in adds it; each call replaces the
  // last one's file.
  std::filesystem::path Unit_To_Check(const std::vector<std::string>& drop_in = {}) const {
    std::string text = Read(Unit());
    text = std::regex_replace(text, std::regex("\nExecStart=/usr/"), "\nExecStart=" + (stage_ / "usr").string() + "/");
    if (!drop_in.empty()) {
      text += "\n[Service]\n";
      for (const std::string& line : drop_in) text += line + "\n";
    }
    std::filesystem::create_directories(dir_ / "check");
    dir_.Write("check/vnk.service", text);
    return dir_ / "check/vnk.service";
  }
  static bool Have_Systemd_Analyze() { return Shell("command -v systemd-analyze > /dev/null") == ""; }
  static std::string Security_Report(const std::filesystem::path& unit) {
    return Capture("systemd-analyze security --offline=true '" + unit.string() + "' 2>&1");
  }

  testing_support::TempDir dir_;
  const std::filesystem::path stage_ = dir_ / "stage";
};

#define SKIP_WITHOUT_SYSTEMD_ANALYZE()                                                                   \
  if (!Have_Systemd_Analyze())                                                                           \
  GTEST_SKIP() << "no systemd-analyze here (Debian package systemd, installed by scripts/install-deps " \
                  "--tests)"

TEST_F(InstallTest, PutsTheProgramItsHelpersAndItsUnitWhereDebianExpectsThem) {
  for (const char* program :
       {"usr/bin/vnk", "usr/bin/make_config", "usr/bin/show_objects", "usr/libexec/vnk/vnk-xls-cells"})
    EXPECT_EQ(::access((stage_ / program).c_str(), X_OK), 0) << program;
  const std::string text = Read(Unit());
  // The unit names the program where the install put it on the target.
  EXPECT_NE(text.find("\nExecStart=/usr/bin/vnk --config /var/lib/vnk\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWorkingDirectory=/var/lib/vnk\n"), std::string::npos) << text;
}

TEST_F(InstallTest, SystemdAcceptsTheUnit) {
  SKIP_WITHOUT_SYSTEMD_ANALYZE();
  // Warnings (a misspelt key, a value it cannot parse) leave its status 0:
  // the unit is accepted only when it says nothing at all.
  EXPECT_EQ(Capture("systemd-analyze verify --man=no '" + Unit_To_Check().string() + "' 2>&1; echo status $?"),
            "status 0\n");
}

// systemd's own rating of the sandbox, from 0 (locked down) to 10.
TEST_F(InstallTest, TheSandboxRatesAtMost4) {
  SKIP_WITHOUT_SYSTEMD_ANALYZE();
  const std::string report = Security_Report(Unit_To_Check());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("Overall exposure level for vnk\\.service: ([0-9]+\\.[0-9])")))
      << report;
  EXPECT_LE(std::stod(m[1].str()), 4.0) << report;
}

// The drop-ins of the unit's comments (the lines "#     Key=value"), each
// found by one of its lines: each is taken without a word, and systemd's
// report of the sandbox shows what it relaxes only with it.
struct DropInCase {
  const char* name;
  const char* line;
  std::vector<const char*> relaxed;  // what the report says with the drop-in
  bool keeps_rating = false;         // the overall rating stays as it is
};

class InstallDropInTest : public InstallTest, public ::testing::WithParamInterface<DropInCase> {};

TEST_P(InstallDropInTest, RelaxesWhatTheCommentSays) {
  SKIP_WITHOUT_SYSTEMD_ANALYZE();
  std::vector<std::vector<std::string>> blocks(1);
  std::istringstream unit(Read(Unit()));
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind("#     ", 0) == 0 && line.size() > 6 && line[6] != ' ')
      blocks.back().push_back(line.substr(6));
    else if (!blocks.back().empty())
      blocks.emplace_back();
  }
  std::vector<std::string> drop_in;
  for (const auto& block : blocks)
    if (std::find(block.begin(), block.end(), GetParam().line) != block.end()) drop_in = block;
  ASSERT_FALSE(drop_in.empty()) << "no drop-in with " << GetParam().line << " in the unit's comments";

  const std::string before = Security_Report(Unit_To_Check());
  const std::filesystem::path with = Unit_To_Check(drop_in);
  EXPECT_EQ(Capture("systemd-analyze verify --man=no '" + with.string() + "' 2>&1; echo status $?"), "status 0\n");
  const std::string after = Security_Report(with);
  for (const char* relaxed : GetParam().relaxed) {
    EXPECT_EQ(before.find(relaxed), std::string::npos) << relaxed << "\n" << before;
    EXPECT_NE(after.find(relaxed), std::string::npos) << relaxed << "\n" << after;
  }
  if (GetParam().keeps_rating) {
    const std::regex overall("Overall exposure level for vnk\\.service: [0-9]+\\.[0-9]");
    std::smatch was, is;
    ASSERT_TRUE(std::regex_search(before, was, overall)) << before;
    ASSERT_TRUE(std::regex_search(after, is, overall)) << after;
    EXPECT_EQ(is.str(), was.str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, InstallDropInTest,
    ::testing::Values(DropInCase{"clock_control_system",
                                 "SystemCallFilter=@clock",
                                 {"\n✗ CapabilityBoundingSet=~CAP_SYS_TIME ", "\n✗ SystemCallFilter=~@clock ",
                                  "\n✗ ProtectClock= ", "\n✗ AmbientCapabilities= "}},
                      DropInCase{"power_control_systemd",
                                 "AmbientCapabilities=CAP_SYS_BOOT",
                                 {"\n✗ CapabilityBoundingSet=~CAP_SYS_BOOT ", "\n✗ AmbientCapabilities= "}},
                      DropInCase{"watchdog_device", "DeviceAllow=/dev/watchdog rw", {" /dev/watchdog:rw "}},
                      DropInCase{"watchdog_io_port",
                                 "SystemCallFilter=@raw-io",
                                 {"\n✗ CapabilityBoundingSet=~CAP_SYS_RAWIO ", "\n✗ SystemCallFilter=~@raw-io "}},
                      // COM ports of other kinds: each opens its own device group, no more.
                      DropInCase{"pseudo_terminal", "DeviceAllow=char-pts rw", {" char-pts:rw "}, true},
                      DropInCase{"arm_pl011_uart", "DeviceAllow=char-ttyAMA rw", {" char-ttyAMA:rw "}, true},
                      DropInCase{"imx_uart", "DeviceAllow=char-ttymxc rw", {" char-ttymxc:rw "}, true},
                      DropInCase{"moxa_kernel_mxser", "DeviceAllow=char-ttyMI rw", {" char-ttyMI:rw "}, true},
                      DropInCase{"moxa_own_drivers",
                                 "DeviceAllow=char-ttyM rw",
                                 {" char-ttyM:rw ", " char-ttyMUE:rw "},
                                 true},
                      DropInCase{"moxa_intellio", "DeviceAllow=char-ttyMX rw", {" char-ttyMX:rw "}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGTERM closes the program in order; the service manager's stop time-out
// must leave it the whole of that before it kills it. A failure is
// restarted, a configuration folder that is not there, holds no tables or
// holds files the service may not write is not, nor are tables that do
// not load; a stop that lost changes is a failure too.
TEST_F(InstallTest, TheStopTimeOutOutlastsTheLongestOrderlyStop) {
  const std::string text = Read(Unit());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\nTimeoutStopSec=([0-9]+)\n"))) << text;
  // The threads' stop, the write-back, the wait for a thread that did not
  // stop: the program ends itself within these, whatever is held.
  EXPECT_GT(std::chrono::seconds(std::stoi(m[1].str())), 2 * conc::Thread_Stop_Time + conc::Write_Back_Time);
  EXPECT_NE(text.find("\nKillSignal=SIGTERM\n"), std::string::npos);
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos);
  const std::string prevented = "2 3 " + std::to_string(conc::Unusable_Folder_Exit_Status) + " " +
                                std::to_string(conc::Configuration_Mistake_Exit_Status);
  EXPECT_NE(text.find("\nRestartPreventExitStatus=" + prevented + "\n"), std::string::npos)
      << text;
  // A stop that lost changes for the control centres (status 6) is no
  // clean end: nothing counts a status but 0 as a success.
  EXPECT_EQ(text.find("\nSuccessExitStatus="), std::string::npos) << text;
}

}  // namespace
