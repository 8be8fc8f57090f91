// The account the loopback SSH device logs in: usable by the tests only.
// Its password is made by the set-up, kept for root alone and in no file
// of the project, and the machine's own SSH server refuses the account.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/loopback_sshd.h"
#include "support/shell_command.h"

namespace {

using testing_support::Capture;
using testing_support::DevicePassword;
using testing_support::DevicePasswordFile;
using testing_support::DeviceUser;

class TestDeviceAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the account's password is root's to read";
    if (DevicePassword().empty()) GTEST_SKIP() << "no test device account here (scripts/install-deps --tests)";
  }
};

TEST_F(TestDeviceAccount, ItsPasswordIsKeptForRootAlone) {
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(DevicePasswordFile, &file), 0);
  ASSERT_EQ(::stat(std::filesystem::path(DevicePasswordFile).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_uid, 0u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_GE(DevicePassword().size(), 16u);
}

TEST_F(TestDeviceAccount, NoFileOfTheProjectHoldsItsPassword) {
  const std::string found = Capture("grep -rlF --exclude-dir=build --exclude-dir=.git -e '" + DevicePassword() +
                                    "' '" + PROJECT_SOURCE + "' 2>/dev/null");
  EXPECT_EQ(found, "");
}

TEST_F(TestDeviceAccount, TheMachinesOwnSshServerRefusesIt) {
  if (!std::filesystem::exists("/usr/sbin/sshd")) GTEST_SKIP() << "no SSH server here";
  // The configuration the machine's server runs on, for a login from
  // elsewhere; the loopback device runs on a configuration of its own.
  const std::string config = Capture(std::string("/usr/sbin/sshd -T -f /etc/ssh/sshd_config -C user=")
                                         .append(DeviceUser)
                                         .append(",host=station.example,addr=192.0.2.7 2>&1"));
  EXPECT_NE(config.find(std::string("denyusers ").append(DeviceUser).append("\n")), std::string::npos) << config;
}

}  // namespace
