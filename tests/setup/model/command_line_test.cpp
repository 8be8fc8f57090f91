/*
 * Feeds argument lists, links and password files to the command-line parser and compares the
 * fields it fills with literal expectations. Links are first read alone by TZup_URIScheme, checked
 * against a table and, where well formed, against QUrl; later tests hand links to TZup_CLIparams
 * through --uri. The cases mostly stand in tables, so a new case is usually one new row. Tests
 * that watch the log put a sink on SetupLog() that captures local variables by reference, so they
 * have to set an empty sink before those variables go.
 */
#include "setup/model/command_line.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using testing_support::TempDir;

// The parts expected from one link, as raw text. A part the link lacks is an empty string and
// never null, because comparing a std::string with a null pointer is undefined.
struct UriCase {
  const char* name;
  const char* uri;
  const char* scheme;
  const char* hier_part;
  const char* authority;
  const char* path;
  const char* user_info;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* query;
  const char* fragment;
  // The pieces of the query between the ampersands, in order, with name and value still joined by
  // the equals sign.
  std::vector<std::string> query_list;
  bool well_formed;  // QUrl reads the same parts
};


class UriParse : public testing::TestWithParam<UriCase> {};

TEST_P(UriParse, CutsThePartsAsTheyStand) {
  const UriCase& c = GetParam();
  TZup_URIScheme uri;
  uri.Parse(c.uri);
  EXPECT_EQ(uri.Uri, c.uri);
  EXPECT_EQ(uri.Scheme, c.scheme);
  EXPECT_EQ(uri.HierPart, c.hier_part);
  EXPECT_EQ(uri.Authority, c.authority);
  EXPECT_EQ(uri.Path, c.path);
  EXPECT_EQ(uri.UserInfo, c.user_info);
  EXPECT_EQ(uri.User, c.user);
  EXPECT_EQ(uri.Password, c.password);
  EXPECT_EQ(uri.Host, c.host);
  EXPECT_EQ(uri.Port, c.port);
  EXPECT_EQ(uri.Query, c.query);
  EXPECT_EQ(uri.Fragment, c.fragment);
  EXPECT_EQ(uri.QueryList, c.query_list);
}

class UriQUrl : public testing::TestWithParam<UriCase> {};

// Qt's own URL reader agrees on every part of the well-formed links (it
// lower-cases scheme and host and decodes nothing we use here).
TEST_P(UriQUrl, AgreesOnWellFormedLinks) {
  const UriCase& c = GetParam();
  // StrictMode makes QUrl reject a malformed link instead of repairing it, so a row wrongly marked
  // as well formed stops at the next line.
  const QUrl url(QString::fromUtf8(c.uri), QUrl::StrictMode);
  ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
  TZup_URIScheme uri;
  uri.Parse(c.uri);
  EXPECT_EQ(url.scheme().toStdString(), uri.Scheme);
  // FullyEncoded keeps percent sequences as written. The user a%20b compares equal only because
  // neither side turns it into a blank.
  EXPECT_EQ(url.userName(QUrl::FullyEncoded).toStdString(), uri.User);
  EXPECT_EQ(url.password(QUrl::FullyEncoded).toStdString(), uri.Password);
  EXPECT_EQ(url.host(QUrl::FullyEncoded).toStdString(), uri.Host);
  // QUrl answers -1 where the link has no port, while the parser leaves empty text. The empty case
  // is mapped first because std::stoi throws on an empty string.
  EXPECT_EQ(url.port(), uri.Port.empty() ? -1 : std::stoi(uri.Port));
  EXPECT_EQ(url.path(QUrl::FullyEncoded).toStdString(), uri.Path);
  EXPECT_EQ(url.query(QUrl::FullyEncoded).toStdString(), uri.Query);
  EXPECT_EQ(url.fragment(QUrl::FullyEncoded).toStdString(), uri.Fragment);
}

// The user ends at the first colon, so u:p:q gives the user u and the password p:q. Text without
// "//", or without a scheme at all, is still read as an authority. Those rows and the empty one
// carry false, which keeps them out of the comparison with QUrl.
std::vector<UriCase> UriCases() {
  return {

        UriCase{"worked_example", "kovrimzup://op:pw@10.0.0.5:22/setup?setup-form=ports&x=1#top", "kovrimzup",
                "op:pw@10.0.0.5:22/setup", "op:pw@10.0.0.5:22", "/setup", "op:pw", "op", "pw", "10.0.0.5", "22",
                "setup-form=ports&x=1", "top", {"setup-form=ports", "x=1"}, true},
        UriCase{"no_query_no_fragment", "kovrimzup://admin@192.168.5.5/", "kovrimzup", "admin@192.168.5.5/",
                "admin@192.168.5.5", "/", "admin", "admin", "", "192.168.5.5", "", "", "", {}, true},
        UriCase{"no_path", "kovrimzup://host.example?setup-form=objects", "kovrimzup", "host.example",
                "host.example", "", "", "", "", "host.example", "", "setup-form=objects", "", {"setup-form=objects"},
                true},
        UriCase{"fragment_only", "kovrimzup://h/p#frag", "kovrimzup", "h/p", "h", "/p", "", "", "", "h", "", "",
                "frag", {}, true},
        UriCase{"other_scheme", "ssh://u@h", "ssh", "u@h", "u@h", "", "u", "u", "", "h", "", "", "", {}, true},
        UriCase{"no_double_slash", "kovrimzup:u@h", "kovrimzup", "u@h", "u@h", "", "u", "u", "", "h", "", "", "",
                {}, false},
        UriCase{"no_colon_at_all", "just-text", "", "just-text", "just-text", "", "", "", "", "just-text", "", "",
                "", {}, false},
        UriCase{"password_holds_colon", "kovrimzup://u:p:q@h", "kovrimzup", "u:p:q@h", "u:p:q@h", "", "u:p:q",
                "u", "p:q", "h", "", "", "", {}, false},
        UriCase{"percent_not_decoded", "kovrimzup://a%20b@h/?setup-form=x%26y", "kovrimzup", "a%20b@h/",
                "a%20b@h", "/", "a%20b", "a%20b", "", "h", "", "setup-form=x%26y", "", {"setup-form=x%26y"}, true},
        UriCase{"empty", "", "", "", "", "", "", "", "", "", "", "", "", {}, false}};
}

std::vector<UriCase> WellFormedUriCases() {
  std::vector<UriCase> cases;
  for (const UriCase& c : UriCases())
    if (c.well_formed) cases.push_back(c);
  return cases;
}

// The row's name becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there and stops on a name used twice in one table.
INSTANTIATE_TEST_SUITE_P(Table, UriParse, testing::ValuesIn(UriCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Table, UriQUrl, testing::ValuesIn(WellFormedUriCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Parsing again with the same object must leave nothing of the earlier link behind. This plain
// TEST can share the name of the fixture above because the table's tests are registered under
// Table/UriParse.
TEST(UriParse, EmptyTextClearsEveryPart) {
  TZup_URIScheme uri;
  uri.Parse("kovrimzup://u:p@h/x?a=b#c");
  uri.Parse("");
  EXPECT_EQ(uri.Scheme, "");
  EXPECT_EQ(uri.Host, "");
  EXPECT_TRUE(uri.QueryList.empty());
}

// The link spells the name Setup-Form and the lookup setup-form, and they still match. A name that
// is not in the query gives empty text instead of an error.
TEST(UriParse, QueryValueIgnoresTheLetterCaseOfTheName) {
  TZup_URIScheme uri;
  uri.Parse("kovrimzup://h/?x=1&Setup-Form=ports");
  EXPECT_EQ(uri.QueryValue("setup-form"), "ports");
  EXPECT_EQ(uri.QueryValue("y"), "");
}

// Each row states all five results, defaults included, so an argument that changes a field it
// should not touch is noticed as well.
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  const char* ssh_ip;
  const char* ssh_user;
  const char* ssh_password;
  const char* setup_form;
  bool dev;
};

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, TakesOptionsFlagsAndLinkValues) {
  TZup_CLIparams params;
  params.Parse(GetParam().args);
  EXPECT_EQ(params.SshIp, GetParam().ssh_ip);
  EXPECT_EQ(params.SshUser, GetParam().ssh_user);
  EXPECT_EQ(params.SshPassword, GetParam().ssh_password);
  EXPECT_EQ(params.SetupForm, GetParam().setup_form);
  EXPECT_EQ(params.Dev, GetParam().dev);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        CliCase{"defaults", {}, "192.168.0.111", "kovrim", "Lapsund7", "", false},
        CliCase{"option_values", {"--ssh-ip", "10.1.1.1", "--ssh-user", "root", "--ssh-pw", "s3"}, "10.1.1.1",
                "root", "s3", "", false},
        CliCase{"option_followed_by_option_loses_its_value", {"--ssh-user", "--dev", "x"}, "192.168.0.111",
                "kovrim", "Lapsund7", "", true},
        CliCase{"flag_in_other_case_is_an_option_without_effect", {"--DEV", "a"}, "192.168.0.111", "kovrim",
                "Lapsund7", "", false},
        CliCase{"option_at_the_end", {"--ssh-ip"}, "192.168.0.111", "kovrim", "Lapsund7", "", false},
        CliCase{"unknown_option_drops_its_value", {"--colour", "red", "--setup-form", "ports"}, "192.168.0.111",
                "kovrim", "Lapsund7", "ports", false},
        CliCase{"link_user_and_host_keep_the_password",
                {"--uri", "kovrimzup://admin@192.168.5.5/"}, "192.168.5.5", "admin", "Lapsund7", "", false},
        CliCase{"link_with_everything", {"--uri", "kovrimzup://op:pw@gw-1.example:22/x?SETUP-FORM=devices"},
                "gw-1.example", "op", "pw", "devices", false},
        CliCase{"link_overrides_options", {"--ssh-ip", "10.1.1.1", "--uri", "kovrimzup://u@10.2.2.2"}, "10.2.2.2",
                "u", "Lapsund7", "", false},
        CliCase{"link_of_other_scheme_changes_nothing", {"--uri", "ssh://admin@10.9.9.9"}, "192.168.0.111",
                "kovrim", "Lapsund7", "", false},
        CliCase{"link_scheme_in_capitals_changes_nothing", {"--uri", "KOVRIMZUP://admin@10.9.9.9"},
                "192.168.0.111", "kovrim", "Lapsund7", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three bare paths follow the options. The first names no existing file and is passed over, the
// second exists and is taken, and the third exists too but comes when the field is already filled.
TEST(CommandLine, BareArgumentNamesAnExistingSetupFileOnce) {
  TempDir dir;
  dir.Write("conf.csv", "x");
  dir.Write("other.csv", "y");
  TZup_CLIparams params;
  params.Parse({"--ssh-ip", "10.1.1.1", "--dev", (dir / "missing.csv").string(), (dir / "conf.csv").string(),
                (dir / "other.csv").string()});
  EXPECT_EQ(params.SshIp, "10.1.1.1");
  EXPECT_TRUE(params.Dev);
  EXPECT_EQ(params.SetupFile, (dir / "conf.csv").string());
}

// Three flags stand in a row and all must be set, so a flag does not take the argument behind it.
// The test does not create given.csv: --setup-file keeps the name as typed, unlike a bare
// argument, which has to exist.
TEST(CommandLine, FlagsAndHeldValues) {
  TZup_CLIparams params;
  params.Parse({"--read-ssh", "--write-ssh", "--exit-on-error", "--root-path", "/opt/gw", "--log-file", "a.log",
                "--setup-file", "given.csv"});
  EXPECT_TRUE(params.ReadSsh);
  EXPECT_TRUE(params.WriteSsh);
  EXPECT_TRUE(params.ExitOnError);
  EXPECT_EQ(params.RootPath, "/opt/gw");
  EXPECT_EQ(params.LogFile, "a.log");
  EXPECT_EQ(params.SetupFile, "given.csv");
}

// The device password kept out of the process list: from a file only its
// owner may read, or from the environment; "--ssh-pw" still works, and
// the last source given wins. A file others may read is refused (logged
// without the password) and leaves the password as it was.
struct PasswordSourceCase {
  const char* name;
  unsigned file_mode;  // 0: no file written
  std::vector<std::string> args;  // "FILE" stands for the file's path
  // The value itself, not the name of an environment variable. Parse receives it as its second
  // argument, so the test need not change the environment of the process.
  const char* variable;
  const char* password;
  bool refused;
};

class PasswordSources : public testing::TestWithParam<PasswordSourceCase> {};

TEST_P(PasswordSources, TakeTheLastSourceAndRefuseFilesOthersMayRead) {
  const PasswordSourceCase& c = GetParam();
  TempDir dir;
  const std::string file = (dir / "device.pw").string();
  if (c.file_mode != 0) {
    // Only the first line is the password, without its line end. A reader that cut at the line
    // feed alone would keep the carriage return and fail the comparison.
    dir.Write("device.pw", "from-file\r\nsecond line\n");
    // chmod sets the exact mode whatever the umask is. The assertion ends the test on failure, as
    // the row would otherwise check some other mode.
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
  }
  std::vector<std::string> args = c.args;
  for (std::string& arg : args)
    if (arg == "FILE") arg = file;
  std::string logged;
  // Only messages of the category CommandLine are gathered, so other log output cannot satisfy or
  // spoil the checks on the text.
  SetupLog().SetSink([&](std::string_view category, int, std::string_view text) {
    if (category == "CommandLine") logged += std::string(text) + "\n";
  });
  TZup_CLIparams params;
  params.Parse(args, c.variable);
  SetupLog().SetSink({});
  EXPECT_EQ(params.SshPassword, c.password);
  // Checked in both directions: a refused file must be named by its path in the log, and an
  // accepted or unused one must not appear there.
  EXPECT_EQ(logged.find(file) != std::string::npos, c.refused) << logged;
  EXPECT_EQ(logged.find("from-file"), std::string::npos) << "the password itself went into the log";
}

// The environment is the weakest source, and both the file and --ssh-pw override it. Between those
// two the later one counts, but a refused file counts as no source, so "typed" survives the 0644
// file after it. Mode 0620 lets the group write without reading, and it is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordSources,
    testing::Values(
        PasswordSourceCase{"file_of_the_owner", 0600, {"--ssh-pw-file", "FILE"}, "", "from-file", false},
        PasswordSourceCase{"file_others_may_read", 0644, {"--ssh-pw-file", "FILE"}, "", "Lapsund7", true},
        PasswordSourceCase{"file_others_may_write", 0620, {"--ssh-pw-file", "FILE"}, "", "Lapsund7", true},
        PasswordSourceCase{"missing_file", 0, {"--ssh-pw-file", "FILE"}, "", "Lapsund7", true},
        PasswordSourceCase{"environment", 0, {}, "from-environment", "from-environment", false},
        PasswordSourceCase{"file_over_the_environment", 0600, {"--ssh-pw-file", "FILE"}, "from-environment",
                           "from-file", false},
        PasswordSourceCase{"argument_still_works", 0, {"--ssh-pw", "typed"}, "from-environment", "typed", false},
        PasswordSourceCase{"last_of_file_and_argument", 0600, {"--ssh-pw", "typed", "--ssh-pw-file", "FILE"}, "",
                           "from-file", false},
        PasswordSourceCase{"refused_file_keeps_the_argument", 0644, {"--ssh-pw", "typed", "--ssh-pw-file", "FILE"},
                           "", "typed", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The target is a file that would be accepted by itself, as the last check shows, so the refusal
// can come only from the link.
TEST(PasswordFile, ALinkNamedInsteadOfTheFileIsRefused) {
  TempDir dir;
  dir.Write("real.pw", "secret\n");
  ASSERT_EQ(::chmod((dir / "real.pw").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "real.pw", dir / "link.pw");
  std::string why;
  EXPECT_FALSE(ReadPasswordFile((dir / "link.pw").string(), why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadPasswordFile((dir / "real.pw").string(), why), "secret");
}

// What --ssh-pw-file names instead of a plain file is refused at once,
// never waited on: a FIFO would otherwise hold the program before any of
// its time limits runs. The refusal names the file for the unattended run.
struct NotAFileCase {
  // Also selects what the test creates at the path. A name the test does not compare with would
  // create nothing there.
  const char* name;
  const char* expected;  // part of the refusal
};

class PasswordFileKinds : public testing::TestWithParam<NotAFileCase> {};

// Parse runs in a thread of its own, so that a blocking open() cannot hold the test. Assertions
// that return early stand only before the thread starts: leaving the function with an unjoined
// std::thread would end the whole program.
TEST_P(PasswordFileKinds, AreRefusedAtOnceAndNamed) {
  TempDir dir;
  const std::string path = (dir / "device.pw").string();
  const std::string kind = GetParam().name;
  if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
  if (kind == "folder") std::filesystem::create_directory(path);
  if (kind == "link") {
    dir.Write("real.pw", "secret\n");
    ::chmod((dir / "real.pw").c_str(), 0600);
    std::filesystem::create_symlink(dir / "real.pw", path);
  }
  // Atomic because the reader sets it while this thread polls it. The parameters need no such
  // protection, since they are read only after join().
  std::atomic<bool> done{false};
  TZup_CLIparams params;
  std::thread reader([&] {
    params.Parse({"--ssh-pw-file", path});
    done = true;
  });
  // Five seconds is just the upper limit; the loop ends as soon as the reader is done.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken before the reader is let go, because done becomes true afterwards and would hide the
  // wait. O_NONBLOCK in the release keeps this thread from blocking in turn when nobody has the
  // FIFO open for reading.
  const bool waited = !done;
  // A reader caught in open() is let go by a writer, so the test fails
  // instead of hanging.
  if (waited) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
  reader.join();
  EXPECT_FALSE(waited) << "the password file was waited on";
  EXPECT_EQ(params.SshPassword, "Lapsund7");
  EXPECT_NE(params.SshPasswordFileRefusal.find(path), std::string::npos) << params.SshPasswordFileRefusal;
  EXPECT_NE(params.SshPasswordFileRefusal.find(GetParam().expected), std::string::npos)
      << params.SshPasswordFileRefusal;
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordFileKinds,
                         testing::Values(NotAFileCase{"fifo", "is no plain file"},
                                         NotAFileCase{"folder", "is no plain file"},
                                         NotAFileCase{"link", "is a symbolic link"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty text is the sign that nothing was refused, so a successful read must not leave a message
// there.
TEST(PasswordFile, ATakenFileLeavesNoRefusal) {
  TempDir dir;
  dir.Write("device.pw", "secret\n");
  ASSERT_EQ(::chmod((dir / "device.pw").c_str(), 0600), 0);
  TZup_CLIparams params;
  params.Parse({"--ssh-pw-file", (dir / "device.pw").string()});
  EXPECT_EQ(params.SshPassword, "secret");
  EXPECT_EQ(params.SshPasswordFileRefusal, "");
}

// A link from a web page must not smuggle options or commands onto the SSH
// tools' command line: such values keep the defaults and are logged.
struct RefusedCase {
  const char* name;
  const char* uri;
};

class LinkValues : public testing::TestWithParam<RefusedCase> {};

// Each link carries one bad value and leaves the other parts empty, so all four fields must still
// show their defaults. At least one warning is required; the exact number is left open.
TEST_P(LinkValues, UnsafeValuesKeepTheDefaultsAndAreLogged) {
  int warnings = 0;
  SetupLog().SetSink([&](std::string_view category, int level, std::string_view) {
    if (category == "CommandLine" && level == LogWarning) ++warnings;
  });
  TZup_CLIparams params;
  params.Parse({"--uri", GetParam().uri});
  SetupLog().SetSink({});
  EXPECT_EQ(params.SshIp, "192.168.0.111");
  EXPECT_EQ(params.SshUser, "kovrim");
  EXPECT_EQ(params.SshPassword, "Lapsund7");
  EXPECT_EQ(params.SetupForm, "");
  EXPECT_GE(warnings, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkValues,
    testing::Values(RefusedCase{"host_is_an_option", "kovrimzup://-oProxyCommand=sh"},
                    RefusedCase{"host_with_blank", "kovrimzup://good.host x/"},
                    RefusedCase{"host_with_semicolon", "kovrimzup://h;reboot/"},
                    RefusedCase{"host_not_canonical", "kovrimzup://010.1.1.1/"},
                    RefusedCase{"user_is_an_option", "kovrimzup://-lroot@/"},
                    RefusedCase{"password_is_an_option", "kovrimzup://:-pw@/"},
                    RefusedCase{"password_with_control_character", "kovrimzup://:p\x01w@/"},
                    RefusedCase{"setup_form_two_words", "kovrimzup:///?setup-form=ports%20x"},
                    RefusedCase{"setup_form_with_blank", "kovrimzup:///?setup-form=a b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
