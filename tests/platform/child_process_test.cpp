/*
 * Starts real programs and small shell scripts through Child_Process and checks what they saw, how
 * they ended and what is left of them. Scripts that have something to tell write it to a file in a
 * temporary folder, which the test reads back. A child goes from running to ended to reaped:
 * Start, Is_Running and Wait can each reap it, and from then on Kill and Wait refuse. Detached
 * children also lead a process group of their own.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/proc_files.h"
#include "support/temp_dir.h"

namespace {

using platform::Child_Process;
using platform::Child_Start_Options;
using testing_support::Eventually;
using testing_support::TempDir;

// A shell script the tests start by its path, as a program of its own.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body, mode_t mode = 0755) {
  dir.Write(name, "#!/bin/sh\n" + body);
  ::chmod((dir / name).c_str(), mode);
  return (dir / name).string();
}

bool Exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }

TEST(ChildProcess, PassesEveryArgumentVerbatim) {
  TempDir dir;
  // Writes each argument after the first with a NUL behind it, the one byte no argument can
  // contain, so line breaks and the empty argument stay distinguishable.
  const std::string recorder =
      Script(dir, "record", "out=\"$1\"; shift; for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\"\n");
  // A shell on the way would split, expand or drop several of these; $(touch pwned), for one,
  // would leave a file in the working directory, which is looked for at the end.
  const std::vector<std::string> arguments = {
      "with blanks", "\"double\" and 'single'", "a;b", "$(touch pwned)", "*", "line\nbreak", "", std::string(300, 'x'),
      "K\xC3\xB6ln"};
  std::vector<std::string> argv = {recorder, (dir / "args").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  Child_Process child;
  std::string error;
  ASSERT_TRUE(child.Start(argv, {.working_directory = dir.path()}, &error)) << error;
  const auto status = child.Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  std::string expected;
  for (const auto& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(dir.Read("args"), expected);
  EXPECT_FALSE(Exists(dir / "pwned"));
}

struct UnstartableCase {
  const char* name;
  mode_t mode;  // 0: no file at all
  std::string content;
  std::string reason;
};

class ChildProcessRefuses : public ::testing::TestWithParam<UnstartableCase> {};

TEST_P(ChildProcessRefuses, AProgramThatCannotRunLeavingNoChild) {
  TempDir dir;
  const auto program = dir / "program";
  if (GetParam().mode != 0) {
    dir.Write("program", GetParam().content);
    ::chmod(program.c_str(), GetParam().mode);
  }
  Child_Process child;
  std::string error;
  EXPECT_FALSE(child.Start({program.string()}, {.detached = true}, &error));
  EXPECT_EQ(error, program.string() + ": " + GetParam().reason);
  EXPECT_EQ(child.Pid(), 0);
  EXPECT_FALSE(child.Is_Running());
  // With Pid() at 0 a signal must not go out: kill with pid 0 reaches the caller's own process
  // group, here the test itself.
  EXPECT_FALSE(child.Kill(SIGKILL));
}

// The literal is split after \x7f because E is a hex digit and would join the escape. For a
// missing interpreter the kernel reports the same error as for a missing program, though the
// script exists.
INSTANTIATE_TEST_SUITE_P(
    Programs, ChildProcessRefuses,
    ::testing::Values(UnstartableCase{"missing", 0, "", "No such file or directory"},
                      UnstartableCase{"not_executable", 0644, "#!/bin/sh\nexit 0\n", "Permission denied"},
                      UnstartableCase{"not_a_program", 0755, "\x7f" "ELF garbage", "Exec format error"},
                      UnstartableCase{"missing_interpreter", 0755, "#!/no/such/interpreter\n",
                                      "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, FindsABareNameOnThePath) {
  Child_Process child;
  ASSERT_TRUE(child.Start({"true"}));
  const auto status = child.Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string error;
  EXPECT_FALSE(child.Start({"no-such-program-anywhere"}, {}, &error));
  EXPECT_EQ(error, "no-such-program-anywhere: No such file or directory");
}

TEST(ChildProcess, RunsUntilItEndsThenIsReaped) {
  TempDir dir;
  const std::string waiter = Script(dir, "wait", "while [ ! -e \"$1\" ]; do sleep 0.01; done\nexit 3\n");
  Child_Process child;
  ASSERT_TRUE(child.Start({waiter, (dir / "flag").string()}));
  // No race: the script loops until the flag file exists, and that is written further down.
  EXPECT_TRUE(child.Is_Running());
  EXPECT_FALSE(child.Reaped());
  dir.Write("flag", "");
  EXPECT_TRUE(Eventually([&] { return !child.Is_Running(); }));
  // No Wait has run so far; the polling of Is_Running noticed the end and reaped the child,
  // keeping its status.
  EXPECT_TRUE(child.Reaped());
  ASSERT_TRUE(child.Status());
  EXPECT_EQ(WEXITSTATUS(*child.Status()), 3);
  // Nothing is signalled or waited for once the child is reaped.
  EXPECT_FALSE(child.Kill(SIGKILL));
  EXPECT_FALSE(child.Wait());
}

TEST(ChildProcess, KillsOnlyAStartedUnreapedChild) {
  Child_Process never;
  EXPECT_FALSE(never.Kill(SIGKILL));
  EXPECT_FALSE(never.Is_Running());
  EXPECT_FALSE(never.Wait());

  Child_Process child;
  ASSERT_TRUE(child.Start({"sleep", "30"}));
  EXPECT_TRUE(child.Kill(SIGKILL));
  const auto status = child.Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  EXPECT_FALSE(child.Is_Running());
}

TEST(ChildProcess, RefusesASecondStartWhileTheFirstRunsAndReapsAnEndedOne) {
  Child_Process child;
  ASSERT_TRUE(child.Start({"sleep", "30"}));
  const pid_t first = child.Pid();
  std::string error;
  EXPECT_FALSE(child.Start({"true"}, {}, &error));
  EXPECT_EQ(error, "the previous child is still running");
  EXPECT_EQ(child.Pid(), first);
  ASSERT_TRUE(child.Kill(SIGTERM));
  // Ended but not yet reaped: the next start reaps it, leaving no zombie.
  ASSERT_TRUE(Eventually([&] {
    // WNOWAIT leaves the ended child in place for Start to reap; with WNOHANG si_pid stays 0 until
    // there is one to report.
    siginfo_t info{};
    return ::waitid(P_PID, first, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == first;
  }));
  ASSERT_TRUE(child.Start({"true"}));
  siginfo_t info{};
  // ECHILD means the first child is no longer there to wait for, so Start has reaped it.
  EXPECT_EQ(::waitid(P_PID, first, &info, WEXITED | WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  child.Wait();
}

TEST(ChildProcess, DetachedChildHasItsOwnGroupNoInputNoOutputAndNoOurDescriptors) {
  TempDir dir;
  // A descriptor of ours a careless start would hand on.
  const int inherited = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(inherited, 0);
  // Reports process group and own pid, the targets of descriptors 0 to 2, whether input ended at
  // once and whether our descriptor is open. Field 5 of stat is the group as long as the script's
  // name has no blank.
  const std::string probe = Script(dir, "probe",
                                   "facts=\"$(cut -d' ' -f5 /proc/$$/stat) $$\"\n"
                                   "for fd in 0 1 2; do facts=\"$facts $(readlink /proc/$$/fd/$fd)\"; done\n"
                                   "if read line; then facts=\"$facts read\"; else facts=\"$facts eof\"; fi\n"
                                   "[ -e /proc/$$/fd/" + std::to_string(inherited) + " ] && facts=\"$facts leaked\" || facts=\"$facts closed\"\n"
                                   "printf '%s' \"$facts\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
  Child_Process child;
  std::string error;
  ASSERT_TRUE(child.Start({probe, (dir / "facts").string()}, {.detached = true}, &error)) << error;
  ASSERT_TRUE(child.Wait());
  ::close(inherited);
  const std::string pid = std::to_string(child.Pid());
  // The pid twice means the child leads its own group. Pid() still answers after Wait.
  EXPECT_EQ(dir.Read("facts"), pid + " " + pid + " /dev/null /dev/null /dev/null eof closed");
}

TEST(ChildProcess, KillOfADetachedChildEndsItsWholeGroup) {
  TempDir dir;
  // Writing to a .tmp file and renaming it makes the pid appear complete, so the test cannot read
  // half a number. The final wait keeps the parent alive until the kill.
  const std::string parent = Script(dir, "parent", "sleep 30 &\necho $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\nwait\n");
  Child_Process child;
  ASSERT_TRUE(child.Start({parent, (dir / "grandchild").string()}, {.detached = true}));
  ASSERT_TRUE(Eventually([&] { return Exists(dir / "grandchild"); }));
  const pid_t grandchild = std::stoi(dir.Read("grandchild"));
  ASSERT_EQ(::kill(grandchild, 0), 0);
  EXPECT_TRUE(child.Kill(SIGKILL));
  ASSERT_TRUE(child.Wait());
  // The grandchild is not our child and cannot be waited for, so its end is polled.
  EXPECT_TRUE(Eventually([&] { return testing_support::Process_Gone(grandchild); }));
}

}  // namespace
