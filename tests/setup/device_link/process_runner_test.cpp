// The console runner against real children (sh and its tools): event
// order, chunking, output left at the end, stops, input, several runners.
#include "setup/device_link/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui_invoker.h"
#include "support/eventually.h"
#include "support/proc_files.h"
#include "setup/model/setup_log.h"

namespace setup {
namespace {

// Output and exit go into one list, so that their order can be checked. The sender is only
// compared, never followed, so an entry may outlive its runner.
struct Event {
  const void* sender;
  int kind;  // -1 for the exit event
  std::string text;
  int exit_code;
};

// The test's thread is the GUI thread: it serves the runner's calls.
class RunnerTest : public ::testing::Test {
 protected:
  // The handlers are called while the test serves gui_, so the event list needs no lock. They hold
  // the fixture's address, which stays good because the runners are locals of the tests.
  std::unique_ptr<TDosThread> MakeRunner(std::vector<std::string> argv) {
    auto runner = std::make_unique<TDosThread>(gui_);
    runner->SetCommandLine(std::move(argv));
    runner->SetOnOutput([this](TDosThread* sender, std::string_view text, int kind, const void*) {
      // The text is copied, since the view is only handed in for the duration of the call.
      events_.push_back({sender, kind, std::string(text), 0});
    });
    runner->SetOnExit([this](TDosThread* sender, std::string_view text, int code) {
      events_.push_back({sender, -1, std::string(text), code});
    });
    return runner;
  }
  // Joins the pieces of kind 1 from one runner, because a single write of the child may arrive in
  // several. The runner's own "Thread ..." lines have the same kind and are told apart only by how
  // they begin, so a test script must not print text that begins that way.
  std::string Output(const TDosThread* runner, bool child_only = true) const {
    std::string text;
    for (const Event& e : events_) {
      if (e.sender != runner || e.kind != 1) continue;
      if (child_only && e.text.rfind("Thread ", 0) == 0) continue;
      text += e.text;
    }
    return text;
  }
  std::string No(const TDosThread& runner) const { return std::to_string(runner.ThreadNo()); }

  platform::Queued_Gui_Invoker gui_;
  // Filled by all runners of a test in the order their calls are served.
  std::vector<Event> events_;
};

// A child without output leaves only the runner's own events, so the count can be exact. The
// command line comes first, with the argument that holds a blank put in quotes, and the exit event
// comes last, after the end line.
TEST_F(RunnerTest, SilentChildGivesCommandLineStartEndThenExit) {
  auto runner = MakeRunner({"sh", "-c", "exit 0"});
  runner->Start();
  runner->ServeUntilDone();
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[0].kind, 2);
  EXPECT_EQ(events_[0].text, "sh -c \"exit 0\"\r\n");
  EXPECT_EQ(events_[1].text, "Thread " + No(*runner) + " start\r\n");
  EXPECT_EQ(events_[2].text, "Thread " + No(*runner) + " end\r\n");
  EXPECT_EQ(events_[3].kind, -1);
  EXPECT_EQ(events_[3].exit_code, 0);
  EXPECT_EQ(events_[3].text, "");
  EXPECT_TRUE(runner->Finished());
  EXPECT_EQ(runner->GetExitCode(), 0);
}

struct ExitCase {
  const char* name;
  const char* script;
  int exit_code;
};

class RunnerExitCode : public RunnerTest, public ::testing::WithParamInterface<ExitCase> {};

// The status must be the same in both places a caller can read it: the runner itself and its exit
// event. A child killed by signal 9 reports 137, as a shell would.
TEST_P(RunnerExitCode, ReportsTheChildsStatus) {
  auto runner = MakeRunner({"sh", "-c", GetParam().script});
  runner->Start();
  runner->ServeUntilDone();
  EXPECT_EQ(runner->GetExitCode(), GetParam().exit_code);
  EXPECT_EQ(events_.back().exit_code, GetParam().exit_code);
}

INSTANTIATE_TEST_SUITE_P(Runner, RunnerExitCode,
                         ::testing::Values(ExitCase{"zero", "exit 0", 0}, ExitCase{"one", "exit 1", 1},
                                           ExitCase{"login_test", "exit 77", 77},
                                           ExitCase{"killed_by_signal", "kill -9 $$", 128 + 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, LargeOutputComesInChunksOfAtMost2400BytesWithNothingLost) {
  // Far more than a pipe holds, and left in the pipe when the child ends.
  auto runner = MakeRunner({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; exit 3"});
  runner->Start();
  runner->ServeUntilDone();
  size_t total = 0;
  for (const Event& e : events_) {
    // The runner's own lines are left out, or the byte count would be too high.
    if (e.kind != 1 || e.text.rfind("Thread ", 0) == 0) continue;
    EXPECT_LE(e.text.size(), RunnerReadSize);
    EXPECT_EQ(e.text.find_first_not_of('a'), std::string::npos);
    total += e.text.size();
  }
  // The sum catches lost and doubled bytes alike; the checks above catch oversized pieces and
  // foreign characters.
  EXPECT_EQ(total, 300000u);
  EXPECT_EQ(runner->GetExitCode(), 3);
}

// The background helper keeps the output pipe open after sh has gone. The runner must therefore
// read to the end of the pipe and not stop at the child's exit, or the whole text would be
// missing.
TEST_F(RunnerTest, OutputStillInThePipeAfterTheExitIsAllRelayed) {
  // A helper writes after its parent has ended.
  auto runner = MakeRunner({"sh", "-c", "(sleep 0.3; head -c 20000 /dev/zero | tr '\\0' b; echo tail) & exit 0"});
  runner->Start();
  runner->ServeUntilDone();
  const std::string out = Output(runner.get());
  EXPECT_EQ(out, std::string(20000, 'b') + "tail\n");
}

// The pause puts the two bytes of one character, C3 and A9, into separate reads, so the first has
// to be held back until the second arrives. The byte FF can never be part of UTF-8 and becomes the
// replacement character EF BF BD.
TEST_F(RunnerTest, CharacterSplitBetweenReadsSurvives) {
  auto runner = MakeRunner({"sh", "-c", "printf 'caf\\303'; sleep 0.3; printf '\\251 \\377 ok'"});
  runner->Start();
  runner->ServeUntilDone();
  EXPECT_EQ(Output(runner.get()), "caf\xC3\xA9 \xEF\xBF\xBD ok");
}

TEST_F(RunnerTest, StopGivesTerminatedEndAndMinusOneWithChildAndItsChildGone) {
  auto runner = MakeRunner({"sh", "-c", "sleep 100 & echo $!; wait"});
  runner->Start();
  pid_t grandchild = 0;
  // Serves events until the helper's process number has come in whole, which the line end shows.
  // If the runner finishes early the loop ends too, and the check below fails instead of the test
  // hanging.
  while (grandchild == 0 && !runner->Finished()) {
    gui_.Run_Pending_For(std::chrono::milliseconds(20));
    const std::string out = Output(runner.get());
    if (out.find('\n') != std::string::npos) grandchild = std::stoi(out);
  }
  ASSERT_GT(grandchild, 0);
  // Read before the stop, because the runner reports 0 afterwards.
  const pid_t child = runner->ChildThreadId();
  ASSERT_GT(child, 0);
  runner->StopAndWait();
  ASSERT_GE(events_.size(), 3u);
  // How many events came before the stop is not fixed, so the last three are counted from the end.
  const size_t n = events_.size();
  EXPECT_EQ(events_[n - 3].text, "Thread " + No(*runner) + " terminated\r\n");
  EXPECT_EQ(events_[n - 2].text, "Thread " + No(*runner) + " end\r\n");
  EXPECT_EQ(events_[n - 1].kind, -1);
  EXPECT_EQ(events_[n - 1].exit_code, -1);
  EXPECT_EQ(runner->GetExitCode(), -1);
  EXPECT_EQ(runner->ChildThreadId(), 0);
  EXPECT_TRUE(testing_support::Process_Gone(child));
  // SIGKILL has reached the whole group; the kernel ends the helper a
  // moment later.
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::Process_Gone(grandchild); }));
}

// Input waiting to be sent has one place, and the newer text takes it. The script reads a single
// line, so a queue would have answered "got:first".
TEST_F(RunnerTest, TwoInputsBeforeThePassSendOnlyTheSecond) {
  auto runner = MakeRunner({"sh", "-c", "read a; echo got:$a"});
  runner->SendInput("first\n");
  runner->SendInput("second\n");
  runner->Start();
  runner->ServeUntilDone();
  EXPECT_EQ(Output(runner.get()), "got:second\n");
}

TEST_F(RunnerTest, InputToAChildThatClosedItsInputIsLostQuietly) {
  auto runner = MakeRunner({"sh", "-c", "exec 0<&-; sleep 0.4; echo still here"});
  runner->Start();
  // Gives the shell time to close its input before anything is sent, while its own sleep keeps it
  // running. The failed write must neither end the run nor show up in its output or status.
  gui_.Run_Pending_For(std::chrono::milliseconds(100));
  runner->SendInput("y\r");
  runner->ServeUntilDone();
  EXPECT_EQ(Output(runner.get()), "still here\n");
  EXPECT_EQ(runner->GetExitCode(), 0);
}

// A program that cannot be started runs through the same events as any other: command line first,
// exit event last, with -1 as the code. Anyone waiting for the exit event is served here too.
TEST_F(RunnerTest, UnstartableProgramEndsItsStepWithTheReason) {
  auto runner = MakeRunner({"/nonexistent/plink", "-v"});
  runner->Start();
  runner->ServeUntilDone();
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().kind, 2);
  EXPECT_NE(Output(runner.get(), false).find("exception: (EStartError) /nonexistent/plink"), std::string::npos);
  EXPECT_EQ(events_.back().kind, -1);
  EXPECT_EQ(events_.back().exit_code, -1);
  EXPECT_EQ(runner->GetExitCode(), -1);
}

TEST_F(RunnerTest, PreparationCompletesTheArgumentsOrRefuses) {
  auto runner = MakeRunner({"sh", "-c", "<later>"});
  // The preparation edits the arguments in place and runs before the command line is reported, so
  // the first event already shows the completed text.
  runner->SetPrepare([](std::vector<std::string>& argv) {
    argv.back() = "echo prepared";
    return platform::TextOutcome::Accepted();
  });
  runner->Start();
  runner->ServeUntilDone();
  EXPECT_EQ(events_.front().text, "sh -c \"echo prepared\"\r\n");
  EXPECT_EQ(Output(runner.get()), "prepared\n");

  auto refused = MakeRunner({"sh", "-c", "echo never"});
  // A refusal takes the path of a failed start, with -1 as the exit code, and its reason can be
  // read both in the output and from FailureText.
  refused->SetPrepare([](std::vector<std::string>&) { return platform::TextOutcome::Refused("file missing"); });
  refused->Start();
  refused->ServeUntilDone();
  EXPECT_NE(Output(refused.get(), false).find("exception: (ERefused) file missing"), std::string::npos);
  EXPECT_EQ(refused->FailureText(), "file missing");
  EXPECT_EQ(refused->GetExitCode(), -1);
}

TEST_F(RunnerTest, SeveralRunnersEachSeeTheirOwnOutputAndEnd) {
  std::vector<std::unique_ptr<TDosThread>> runners;
  for (int i = 0; i < 4; ++i) {
    runners.push_back(MakeRunner({"sh", "-c", "for n in 1 2 3; do echo r" + std::to_string(i) + "; done; exit " +
                                                  std::to_string(i)}));
  }
  // All four are started before the first is waited for, so their runs can overlap. They share
  // gui_, so waiting for one may also deliver events of the others; Output sorts them by sender.
  for (auto& r : runners) r->Start();
  for (auto& r : runners) r->ServeUntilDone();
  for (int i = 0; i < 4; ++i) {
    const std::string tag = "r" + std::to_string(i) + "\n";
    EXPECT_EQ(Output(runners[i].get()), tag + tag + tag);
    EXPECT_EQ(runners[i]->GetExitCode(), i);
  }
}

TEST_F(RunnerTest, RemovesItsPasswordFileWhenTheRunEnds) {
  const std::string file = (std::filesystem::temp_directory_path() / "vnk-runner-pw-test").string();
  std::ofstream(file) << "secret";
  auto runner = MakeRunner({"sh", "-c", "exit 0"});
  runner->SetRemoveAtEnd(file);
  runner->Start();
  runner->ServeUntilDone();
  // Checked directly after the wait, so the file has to be gone by the time ServeUntilDone
  // returns.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RunnerTest, LogEntriesGoUnderTheRunnersCategoryWithoutLineEnds) {
  std::vector<std::string> entries;
  SetupLog().SetSink([&](std::string_view category, int level, std::string_view text) {
    entries.push_back(std::string(category) + "|" + std::to_string(level) + "|" + std::string(text));
  });
  auto runner = MakeRunner({"sh", "-c", "echo hello"});
  runner->Start();
  runner->ServeUntilDone();
  // The log is shared by the whole program and the sink refers to a local list, so it is taken out
  // before that list goes away.
  SetupLog().SetSink({});
  const std::string category = "TDosThread " + No(*runner);
  EXPECT_NE(std::find(entries.begin(), entries.end(), category + "|2|hello"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), category + "|2|Thread " + No(*runner) + " end"), entries.end());
}

// Sends the container's events into the same list. Its handlers are set once and serve each runner
// that a Run creates; their parameters come in a different order from the runner's own.
class ContainerTest : public RunnerTest {
 protected:
  ContainerTest() {
    container_.Events->OnOutput = [this](const void* sender, std::string_view text, const void*, int kind) {
      events_.push_back({sender, kind, std::string(text), 0});
    };
    container_.Events->OnExit = [this](const void* sender, std::string_view text, int code) {
      events_.push_back({sender, -1, std::string(text), code});
    };
  }
  // As a member of the derived class it is destroyed before gui_ and the event list, both of which
  // it uses.
  TDosThreadCont container_{gui_};
};

TEST_F(ContainerTest, RunOverARunningOneStopsItFirst) {
  std::string echo;
  container_.Run({"sleep", "100"}, 0, 0, echo);
  EXPECT_EQ(echo, "sleep 100");
  // Kept only to be compared with the sender later; the second Run replaces this runner.
  const TDosThread* first = container_.Thread();
  while (first->ChildThreadId() == 0) gui_.Run_Pending_For(std::chrono::milliseconds(10));
  // The process number is read now, while the first runner is still the current one.
  const pid_t first_child = first->ChildThreadId();
  container_.Run({"sh", "-c", "echo second"}, 0, 0, echo);
  // The first runner's end came during the second Run, before it returned.
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().sender, first);
  EXPECT_EQ(events_.back().exit_code, -1);
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::Process_Gone(first_child); }));
  EXPECT_EQ(container_.WaitForExit(), 0);
  EXPECT_EQ(Output(container_.Thread()), "second\n");
  // Stopping after a normal end returns that run's 0 and lets go of the runner. A second Stop
  // finds none and returns 0 again.
  EXPECT_EQ(container_.Stop(), 0);
  EXPECT_EQ(container_.Thread(), nullptr);
  EXPECT_EQ(container_.Stop(), 0);
}

// Run itself does not report the failed start; the caller learns of it from the -1 of WaitForExit.
TEST_F(ContainerTest, UnstartableToolReadsMinusOne) {
  std::string echo;
  container_.Run({"/nonexistent/7zz", "x"}, 0, 0, echo);
  EXPECT_EQ(container_.WaitForExit(), -1);
}

// Bad input is replaced byte by byte: the overlong C0 AF gives two replacement characters and the
// surrogate ED A0 80 gives three. A character cut off at the end is different, since its start was
// valid: E2 82 gives one for both bytes.
TEST(Utf8ChunkDecoder, KeepsSplitCharactersAndReplacesBadBytes) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"ab", "c"}, "abc"},
      {{"\xE2\x82", "\xAC"}, "\xE2\x82\xAC"},
      {{"\xF0", "\x9F\x98", "\x80!"}, "\xF0\x9F\x98\x80!"},
      {{"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong
      {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {{"a\xE2\x82"}, "a\xEF\xBF\xBD"},             // cut at the end
      {{"\x1B[1m\x07"}, "\x1B[1m\x07"},             // controls pass as text
  };
  for (const Case& c : cases) {
    // A new decoder for each case, because it carries unfinished bytes from one chunk to the next.
    TUtf8ChunkDecoder decoder;
    std::string out;
    for (const std::string& chunk : c.chunks) out += decoder.Decode(chunk);
    // Decode holds back an unfinished character at the end of a chunk. For E2 82 followed by AC it
    // returns nothing, then the whole character; Flush turns whatever is still held into a
    // replacement.
    out += decoder.Flush();
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace setup
