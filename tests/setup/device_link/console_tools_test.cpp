// The tools' argument vectors, the remote commands byte for byte, the
// checks of the values that reach a tool, and the MD5 check line run by a
// real sh.
#include "setup/device_link/console_tools.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "support/loopback_sshd.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Checks the text handed to other programs: argument vectors for plink, pscp, putty and 7-Zip, the
// shell lines meant for the device, and the verdicts on user, host, root path and session values.
// Most checks are tables whose rows already hold the builder's result, so the test bodies just
// compare. The last group runs built lines in /bin/sh with a PATH of links in a temporary
// directory and judges them by output, exit code and files left behind. Login gives the rows one
// user, host and password file path, so a row varies the password and session.
TToolLogin Login(std::string_view password, std::string_view session = "") {
  return TToolLogin{"root", "10.0.0.5", PasswordOption(password, "/w/RW/g1/pw"), SessionOption(session)};
}

// The builders take different parameters, so a row stores the finished vector instead of a call;
// the builder has run by the time the test body starts.
struct ArgsCase {
  const char* name;
  TArgs actual;
  TArgs expected;
};

class ToolArgs : public ::testing::TestWithParam<ArgsCase> {};

// Comparing whole vectors makes an added, missing or reordered argument fail. It also shows that a
// password such as "secret" is represented by the path after -pwfile and appears in no argument
// itself.
TEST_P(ToolArgs, AreSeparateArgumentsWithThePasswordOnlyInAFile) {
  EXPECT_EQ(GetParam().actual, GetParam().expected);
}

// An empty or all-blank password drops the -pwfile pair, while "a b c" keeps it. The session
// follows the same idea: "dev 1" stays one argument after -load, and an empty one removes -load. A
// remote command is a single element however many blanks it holds. For pscp the host is joined to
// the remote path with a colon, and for 7-Zip the output folder is joined to -o, giving
// "-o/w/out".
INSTANTIATE_TEST_SUITE_P(
    ConsoleTools, ToolArgs,
    ::testing::Values(
        ArgsCase{"plink_command_password",
                 PlinkCommandArgs("/usr/bin/plink", Login("secret"), "touch '/r/var/local/sarvo/reboot'"),
                 {"/usr/bin/plink", "-v", "-pwfile", "/w/RW/g1/pw", "-l", "root", "10.0.0.5",
                  "touch '/r/var/local/sarvo/reboot'"}},
        ArgsCase{"plink_command_empty_password",
                 PlinkCommandArgs("plink", Login(""), "exit 77"),
                 {"plink", "-v", "-l", "root", "10.0.0.5", "exit 77"}},
        ArgsCase{"plink_command_blank_password",
                 PlinkCommandArgs("plink", Login("   "), "exit 77"),
                 {"plink", "-v", "-l", "root", "10.0.0.5", "exit 77"}},
        ArgsCase{"plink_check_inner_blank_password",
                 PlinkCheckArgs("plink", Login("a b c"), "x"),
                 {"plink", "-v", "-pwfile", "/w/RW/g1/pw", "-l", "root", "10.0.0.5", "x"}},
        ArgsCase{"pscp_download_session",
                 PscpDownloadArgs("pscp", Login("pw", "dev 1"), "/r/usr/local/etc/sarvo/gwSetup.bin", "/w/RW/g1/a b.bin"),
                 {"pscp", "-scp", "-v", "-load", "dev 1", "-pwfile", "/w/RW/g1/pw", "-l", "root",
                  "10.0.0.5:/r/usr/local/etc/sarvo/gwSetup.bin", "/w/RW/g1/a b.bin"}},
        ArgsCase{"pscp_upload_blank_session",
                 PscpUploadArgs("pscp", Login(""), "/w/RW/g1/setup.tar.xz", "/usr/local/etc/sarvo/setup.new.tar.xz.tmp"),
                 {"pscp", "-scp", "-v", "-l", "root", "/w/RW/g1/setup.tar.xz",
                  "10.0.0.5:/usr/local/etc/sarvo/setup.new.tar.xz.tmp"}},
        ArgsCase{"putty_terminal",
                 PuttyTerminalArgs("putty", Login("pw")),
                 {"putty", "-pwfile", "/w/RW/g1/pw", "-l", "root", "10.0.0.5"}},
        ArgsCase{"password_change",
                 PasswordChangeArgs("plink", Login("pw")),
                 {"x-terminal-emulator", "-e", "plink", "-t", "-pwfile", "/w/RW/g1/pw", "-l", "root", "10.0.0.5",
                  "passwd || echo Press any key to exit && read"}},
        ArgsCase{"7zip_extract",
                 SevenZipExtractArgs("7zz", "/w/pkg 1.7z", "/w/out"),
                 {"7zz", "x", "/w/pkg 1.7z", "-aoa", "-o/w/out"}},
        ArgsCase{"7zip_tar",
                 SevenZipTarArgs("7zz", "/w/setup.tar", "/w/tree/"),
                 {"7zz", "a", "-ttar", "/w/setup.tar", "/w/tree/*", "-r"}},
        ArgsCase{"7zip_xz",
                 SevenZipXzArgs("7zz", "/w/setup.tar.xz", "/w/setup.tar"),
                 {"7zz", "a", "-txz", "/w/setup.tar.xz", "/w/setup.tar"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The builder receives the parent directory and looks inside its gwupd folder on disk, so this
// case needs real files where the table rows manage with made-up paths.
TEST(ConsoleTools, UpgradeUploadListsTheFolderItself) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "gwupd" / "sub");
  dir.Write("gwupd/b.txt", "b");
  // The name has a blank and is written after b.txt, yet is expected first: entries are listed by
  // name, and a blank does not split an argument.
  dir.Write("gwupd/a b.sh", "a");
  const TArgs args = PscpUpgradeUploadArgs("pscp", Login(""), dir.path().string(), "/tmp/");
  const std::string base = (dir / "gwupd").string();
  // The subfolder is passed as one entry and -r covers its contents. The host and target folder
  // come last because pscp takes its final argument as the destination.
  EXPECT_EQ(args, (TArgs{"pscp", "-scp", "-v", "-r", "-l", "root", base + "/a b.sh", base + "/b.txt", base + "/sub",
                         "10.0.0.5:/tmp/"}));
}

struct RemoteCase {
  const char* name;
  std::string actual;
  std::string expected;
};

class RemoteCommands : public ::testing::TestWithParam<RemoteCase> {};

// Spacing and quoting are part of what the device's shell parses, so the full string is compared
// and not just its key words.
TEST_P(RemoteCommands, AreByteForByte) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// In the MD5 line the hash and path form one "hash *path" record that md5sum -c reads from
// standard input. In the apply line ".tmp" is added to the given path to name the source of mv,
// and && ties the flag to a successful move. A quote inside a value closes the quoting, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'.
INSTANTIATE_TEST_SUITE_P(
    ConsoleTools, RemoteCommands,
    ::testing::Values(
        RemoteCase{"md5_check", RemoteMd5Check("0123abcd", "/tmp/r/usr/local/etc/sarvo/gwSetup.bin.new.tmp"),
                   "if type md5sum >/dev/null 2>&1; then if echo '0123abcd */tmp/r/usr/local/etc/sarvo/"
                   "gwSetup.bin.new.tmp' | md5sum -c; then echo md5sum ok; else echo md5sum error; exit 1; fi; "
                   "else echo \"md5sum NA\"; fi"},
        RemoteCase{"apply", RemoteApply("/tmp/r", "/tmp/r/usr/local/etc/sarvo/setup.new.tar.xz", "reset_1"),
                   "mv '/tmp/r/usr/local/etc/sarvo/setup.new.tar.xz.tmp' '/tmp/r/usr/local/etc/sarvo/setup.new.tar.xz'"
                   " && touch '/tmp/r/var/local/sarvo/reset_1' && sleep 1"},
        RemoteCase{"touch_no_root", RemoteTouchFlag("", "clear_setup"), "touch '/var/local/sarvo/clear_setup'"},
        RemoteCase{"quote_in_value", ShellQuote("it's"), "'it'\\''s'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::string error;
};

class RefusedValues : public ::testing::TestWithParam<RefusedCase> {};

// The check depends on one word, so the rest of the message may be reworded but "refused" must
// stay. An empty message, which means acceptance, fails here too.
TEST_P(RefusedValues, AreRefusedWithAClearText) {
  EXPECT_NE(GetParam().error.find("refused"), std::string::npos) << GetParam().error;
}

// A leading dash would make a value look like a tool option, and an @ would blur the border
// between user and host. A user of 33 characters is too long. For the root path, ".." is refused
// both at the start and between folders, and so is a path without a leading slash.
INSTANTIATE_TEST_SUITE_P(ConsoleTools, RefusedValues,
                         ::testing::Values(RefusedCase{"user_option", CheckUser("-oX").Message},
                                           RefusedCase{"user_blank", CheckUser("a b").Message},
                                           RefusedCase{"user_at", CheckUser("a@b").Message},
                                           RefusedCase{"user_empty", CheckUser("").Message},
                                           RefusedCase{"user_long", CheckUser(std::string(33, 'u')).Message},
                                           RefusedCase{"host_option", CheckHost("-x").Message},
                                           RefusedCase{"host_injection", CheckHost("1.2.3.4;x").Message},
                                           RefusedCase{"host_blank", CheckHost("a b").Message},
                                           RefusedCase{"host_empty", CheckHost("").Message},
                                           RefusedCase{"root_command", CheckRootPath("/r;reboot").Message},
                                           RefusedCase{"root_climb", CheckRootPath("../x").Message},
                                           RefusedCase{"root_inner_climb", CheckRootPath("/a/../b").Message},
                                           RefusedCase{"root_blank", CheckRootPath("/a b").Message},
                                           RefusedCase{"root_relative", CheckRootPath("r").Message},
                                           RefusedCase{"session_option", CheckSessionName("-load").Message}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refusals: acceptance is reported as an empty Message.
TEST(ConsoleTools, AcceptsOrdinaryValues) {
  for (const char* user : {"root", "kovrim", "a.b_c-d", "u1"}) EXPECT_EQ(CheckUser(user).Message, "") << user;
  for (const char* host : {"192.168.0.111", "127.0.0.1", "gw-1.example.net", "localhost"}) {
    EXPECT_EQ(CheckHost(host).Message, "") << host;
  }
  // An empty root is valid, unlike an empty user or host, and gives paths that start at "/".
  // Single dots inside a name such as dev.1 pass.
  for (const char* root : {"", "/", "/tmp/r", "/tmp/vnk-test-AB12_x/dev.1/"}) {
    EXPECT_EQ(CheckRootPath(root).Message, "") << root;
  }
  // A blank is allowed here, though not in a user, host or root, because the session name travels
  // as its own argument after -load.
  EXPECT_EQ(CheckSessionName("dev 1").Message, "");
}

// The MD5 check line as a local sh runs it, with PATH holding exactly the
// tools a device offers.
using ShellRun = testing_support::Program_Run;

// The shell is named by its absolute path because the PATH passed in may lead to a folder with no
// programs at all.
ShellRun RunSh(const std::string& script, const std::string& path) {
  return testing_support::Run_Program({"/bin/sh", "-c", script}, {"PATH=" + path});
}

class Md5CheckLine : public ::testing::Test {
 protected:
  Md5CheckLine() {
    dir_.Write("file.bin", "configuration");
    std::filesystem::create_directories(dir_ / "bin");
    // A link can be created even if its target does not exist. On a machine without
    // /usr/bin/md5sum the setup would still succeed, and the match test would then fail with
    // "md5sum NA".
    std::filesystem::create_symlink("/usr/bin/md5sum", dir_ / "bin" / "md5sum");
    std::filesystem::create_directories(dir_ / "empty");
  }
  std::string File() const { return (dir_ / "file.bin").string(); }
  testing_support::TempDir dir_;
};

TEST_F(Md5CheckLine, MatchAnswersOkWithStatusZero) {
  // The expected sum comes from md5sum itself, run with the ordinary system PATH, so no digest has
  // to be kept in step with the file's text.
  const ShellRun expected_md5 = RunSh("md5sum " + File(), "/usr/bin:/bin");
  // md5sum prints 32 hex digits and then the file name; the cut leaves the digits.
  const std::string md5 = expected_md5.output.substr(0, 32);
  const ShellRun good = RunSh(RemoteMd5Check(md5, File()), (dir_ / "bin").string());
  EXPECT_NE(good.output.find("md5sum ok"), std::string::npos) << good.output;
  EXPECT_EQ(good.output.find("md5sum error"), std::string::npos);
  EXPECT_EQ(good.exit_code, 0);
}

TEST_F(Md5CheckLine, MismatchAnswersErrorWithStatusOneAndNothingAfter) {
  const ShellRun run = RunSh(RemoteMd5Check("00000000000000000000000000000000", File()), (dir_ / "bin").string());
  EXPECT_NE(run.output.find("md5sum error"), std::string::npos) << run.output;
  // "NA" belongs to the outer else, which is reached only when type cannot find md5sum, so it must
  // not follow a failed comparison.
  EXPECT_EQ(run.output.find("md5sum NA"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("md5sum ok"), std::string::npos) << run.output;
  EXPECT_EQ(run.exit_code, 1);
}

// md5sum -c also returns a failure status when it cannot open the named file, so this ends in the
// same branch as a mismatch.
TEST_F(Md5CheckLine, MissingFileIsAnError) {
  const ShellRun run =
      RunSh(RemoteMd5Check("00000000000000000000000000000000", File() + ".gone"), (dir_ / "bin").string());
  EXPECT_NE(run.output.find("md5sum error"), std::string::npos) << run.output;
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(Md5CheckLine, DeviceWithoutMd5sumAnswersNotAvailable) {
  const ShellRun run = RunSh(RemoteMd5Check("00000000000000000000000000000000", File()), (dir_ / "empty").string());
  EXPECT_EQ(run.output, "md5sum NA\n");
  // The status is zero just as for a match, so a caller has to read the text to tell "not checked"
  // from "checked and equal".
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(Md5CheckLine, ApplyFailsWhenNothingMoved) {
  // touch creates a file but not its folders, so the flag's folder must be there first.
  std::filesystem::create_directories(dir_ / "var" / "local" / "sarvo");
  std::filesystem::create_symlink("/bin/mv", dir_ / "bin" / "mv");
  std::filesystem::create_symlink("/usr/bin/touch", dir_ / "bin" / "touch");
  // true ignores its arguments and succeeds at once, so the line's "sleep 1" costs no time. With
  // no sleep in this PATH, the chain would end in failure even after a good move.
  std::filesystem::create_symlink("/bin/true", dir_ / "bin" / "sleep");
  const std::string root = dir_.path().string();
  // There is no absent.tmp, so mv fails, && skips the touch, and the status of mv becomes that of
  // the line.
  const ShellRun missing = RunSh(RemoteApply(root, root + "/absent", "reset_1"), (dir_ / "bin").string());
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "var/local/sarvo/reset_1"));
  // The name must be the path passed below plus ".tmp": the line moves new.tmp to new.
  dir_.Write("new.tmp", "x");
  const ShellRun moved = RunSh(RemoteApply(root, root + "/new", "reset_1"), (dir_ / "bin").string());
  EXPECT_EQ(moved.exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "new"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "var/local/sarvo/reset_1"));
}

}  // namespace
}  // namespace setup
