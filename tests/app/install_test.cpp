// "cmake --install" into a staging folder: the program, its helpers and its
// systemd unit land where a Debian system expects them, and systemd takes
// the unit as it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/concentrator_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Capture;
using testing_support::Shell;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell(std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" +
                    stage_.path().string() + "' > '" + (stage_ / "install.log").string() + "' 2>&1"),
              "")
        << stage_.Read("install.log");
  }
  std::string Unit() const { return (stage_ / "lib/systemd/system/vnk.service").string(); }

  testing_support::TempDir stage_;
};

TEST_F(InstallTest, PutsTheProgramItsHelpersAndItsUnitWhereDebianExpectsThem) {
  for (const char* program : {"bin/vnk", "bin/make_config", "bin/show_objects", "libexec/vnk/vnk-xls-cells"})
    EXPECT_EQ(::access((stage_ / program).c_str(), X_OK), 0) << program;
  std::ifstream unit(Unit());
  const std::string text((std::istreambuf_iterator<char>(unit)), {});
  // The unit names the program where this install put it.
  EXPECT_NE(text.find("\nExecStart=" + (stage_ / "bin/vnk").string() + " --config /var/lib/vnk\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nWorkingDirectory=/var/lib/vnk\n"), std::string::npos) << text;
}

TEST_F(InstallTest, SystemdAcceptsTheUnit) {
  if (Shell("command -v systemd-analyze > /dev/null") != "") GTEST_SKIP() << "no systemd-analyze here";
  // Warnings (a misspelt key, a value it cannot parse) leave its status 0:
  // the unit is accepted only when it says nothing at all.
  EXPECT_EQ(Capture("systemd-analyze verify '" + Unit() + "' 2>&1; echo status $?"), "status 0\n");
}

// SIGTERM closes the program in order; the service manager's stop time-out
// must leave it the whole of that before it kills it.
TEST_F(InstallTest, TheStopTimeOutOutlastsTheLongestOrderlyStop) {
  std::ifstream unit(Unit());
  const std::string text((std::istreambuf_iterator<char>(unit)), {});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\nTimeoutStopSec=([0-9]+)\n"))) << text;
  EXPECT_GT(std::stoi(m[1].str()), conc::Thread_Stop_Looks + conc::Write_Back_Looks);
  EXPECT_NE(text.find("\nKillSignal=SIGTERM\n"), std::string::npos);
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos);
}

}  // namespace
