// The controller's reading of tool output and its step decisions, fed
// piece by piece as runners relay it (no device needed).
#include "setup/device_link/transfer_controller.h"

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "setup/device_link/device_query.h"

namespace setup {
namespace {

// Each question is logged with a prefix, so a test sees which of the two was asked as well as the
// fingerprint passed. A new key gets "y" and a changed key gets the empty answer, which the tests
// below treat as abandoning the connection.
class Questions final : public THostKeyQuestions {
 public:
  std::string ConfirmNewHostKey(const std::string& fingerprint) override {
    asked.push_back("new:" + fingerprint);
    return "y";
  }
  std::string ConfirmChangedHostKey(const std::string& fingerprint) override {
    asked.push_back("changed:" + fingerprint);
    return "";
  }
  std::vector<std::string> asked;
};

// Plays the runner's part by hand: runner_ is given a task id and an owner, then Out and Exit call
// the controller's handlers directly. The handlers run inside those calls, so a test can look at
// reports_ straight afterwards without serving gui_.
class ControllerLines : public ::testing::Test {
 protected:
  ControllerLines() : settings_(""), link_(gui_, settings_.get()), runner_(gui_) {
    // Values no tool may take: any step the controller starts ends at once.
    link_.SetUserAtHost("-refused");
    link_.OnStep = [this](const void*, int step, int state, std::string_view text) {
      reports_.push_back({step, state, std::string(text)});
    };
    link_.Questions = &questions_;
    runner_.SetOwner(link_.BinLink.get());
  }
  // Cancels while reports_ and questions_ still exist. Both are declared after link_ and so are
  // destroyed before it, and a step reported from link_'s own destruction would reach a dead
  // vector.
  ~ControllerLines() override { link_.CancelTransfer(); }
  void Out(std::string_view text) { link_.OnProcessOutput(&runner_, text, TaskOutputText, link_.BinLink.get()); }
  void Exit(int code) { link_.OnProcessExit(&runner_, "", code); }
  bool Has(const Report& r) const { return std::find(reports_.begin(), reports_.end(), r) != reports_.end(); }
  bool HasStep(int step) const {
    return std::any_of(reports_.begin(), reports_.end(), [&](const Report& r) { return r.step == step; });
  }

  // Declared first because link_ and runner_ are constructed with it; being destroyed last, it
  // outlives them both.
  platform::Queued_Gui_Invoker gui_;
  LinkSettings settings_;
  TPuttySSHComX link_;
  TDosThread runner_;
  Questions questions_;
  std::vector<Report> reports_;
};

// The cut falls inside a word: "md5sum er" and "ror\r\n" must be joined into one line before it is
// judged. The report carries the line without its line break.
TEST_F(ControllerLines, AnswerCutBetweenPiecesIsSeen) {
  runner_.SetTaskId(StepUploadMd5);
  Out("md5sum er");
  Out("ror\r\n");
  EXPECT_EQ(reports_, (std::vector<Report>{{2, 4, "md5sum error"}}));
  EXPECT_FALSE(link_.BinLink->Md5Ok);
}

// The first failure of a check sticks. "NA" arrives in the same piece as the error and "ok" in a
// later one, and neither may set Md5Ok; even exit code 0 then leads to no apply question.
TEST_F(ControllerLines, ErrorIsNeverOverriddenWithinOneCheck) {
  runner_.SetTaskId(StepUploadMd5);
  Out("md5sum error\nmd5sum NA\n");
  Out("md5sum ok\n");
  EXPECT_FALSE(link_.BinLink->Md5Ok);
  EXPECT_FALSE(Has({2, 2, "md5sum not available"}));
  Exit(0);
  EXPECT_FALSE(HasStep(StepAskApply));
}

struct FailureCase {
  const char* name;
  const char* output;
  int exit_code;
  Report last;
};

class ControllerFailure : public ControllerLines, public ::testing::WithParamInterface<FailureCase> {};

// With checking off and AutoApply on, nothing stands between a finished upload and the apply step,
// so a failure that went unnoticed would show up as StepAskApply or StepApply. CurrentStep is set
// by hand because no upload was started here.
TEST_P(ControllerFailure, FailsTheStepWhateverTheExitCode) {
  runner_.SetTaskId(StepUpload);
  link_.BinLink->VerifyMd5 = false;
  link_.AutoApply = true;
  link_.CurrentStep = StepUpload;
  Out(GetParam().output);
  Exit(GetParam().exit_code);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), GetParam().last);
  EXPECT_FALSE(HasStep(StepAskApply));
  EXPECT_FALSE(HasStep(StepApply));
}

// The first two cases exit with 0, so the output alone has to fail the step. "cut_upload" is the
// reverse: its text is harmless and exit code 1 decides. "stopped" has no output at all, and -1
// gives "Canceled".
INSTANTIATE_TEST_SUITE_P(
    Controller, ControllerFailure,
    ::testing::Values(
        FailureCase{"abandoned_host_key", "Store key in cache? (y/n) \nUser aborted at host key verification\n", 0,
                    {1, 4, "User aborted at host key verification"}},
        FailureCase{"fatal_error", "FATAL ERROR: Network error: Connection refused\n", 0,
                    {1, 4, "FATAL ERROR: Network error: Connection refused"}},
        FailureCase{"password_refused",
                    "Configured password was not accepted\nFATAL ERROR: Configured password was not accepted\n", 1,
                    {1, 4, "Wrong password or username?"}},
        FailureCase{"cut_upload", "Sending file gwSetup.bin\n", 1, {1, 4, "#Error: check log"}},
        FailureCase{"stopped", "", -1, {1, 4, "Canceled"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The prompt ends without a line break, so waiting for a whole line would leave the tool waiting
// for its answer. The fingerprint is cut as well: "SHA256:abc" and "DEF" must be joined before the
// question is put, and the output that follows must not put it a second time.
TEST_F(ControllerLines, PromptWithoutLineBreakIsAnsweredOnceWithTheFingerprint) {
  runner_.SetTaskId(StepDownload);
  Out("Host key fingerprint is:\r\nssh-ed25519 255 SHA256:abc");
  Out("DEF\r\nStore key in cache? (y/n, Return cancels connection, i for more info) ");
  Out("Initialised AES-256 SDCTR\r\n");
  EXPECT_EQ(questions_.asked, std::vector<std::string>{"new:ssh-ed25519 255 SHA256:abcDEF"});
  EXPECT_EQ(link_.HostKeyFingerprint, "ssh-ed25519 255 SHA256:abcDEF");
}

// The empty answer abandons the connection, and the step fails although the tool exits with 0.
TEST_F(ControllerLines, ChangedKeyAbandonedFailsTheStep) {
  runner_.SetTaskId(StepDownload);
  Out("WARNING - POTENTIAL SECURITY BREACH!\nThe server's ssh-ed25519 key fingerprint is:\n  ssh-ed25519 255 SHA256:x\n");
  Out("Update cached key? (y/n, Return cancels connection, i for more info) ");
  Exit(0);
  EXPECT_EQ(questions_.asked, std::vector<std::string>{"changed:ssh-ed25519 255 SHA256:x"});
  EXPECT_EQ(reports_.back(), (Report{3, 4, "Host key changed"}));
}

// Runs the same successful check twice with no OnAskApply handler set. With AutoApply off the
// question ends in "Cancel"; with it on, the question ends in "Continue" and step 6 starts.
TEST_F(ControllerLines, AutoApplyWithoutAQuestionApplies) {
  runner_.SetTaskId(StepUploadMd5);
  Out("md5sum ok\n");
  Exit(0);
  const std::vector<Report> expected = {
      {2, 2, "md5sum ok"}, {14, 2, ""}, {14, 3, ""}, {14, 4, "Cancel"}};
  EXPECT_EQ(reports_, expected);  // AutoApply off, nobody asked: not applied
  reports_.clear();
  link_.AutoApply = true;
  Out("md5sum ok\n");
  Exit(0);
  EXPECT_TRUE(Has({14, 3, "Continue"}));
  EXPECT_TRUE(Has({6, 2, ""}));
  ASSERT_TRUE(link_.BinLink->ApplySlot);
  EXPECT_EQ(link_.BinLink->ApplySlot->TaskId(), TaskApply);
}

// Builds its own link because the fixture's refused host would end the step before the file or
// tool is looked at.
TEST(ControllerSteps, MissingToolOrWorkFileFailsTheStepWithTheReason) {
  platform::Queued_Gui_Invoker gui;
  LinkSettings settings("");
  settings->PscpPath = "/nonexistent/pscp";
  TPuttySSHComX link(gui, settings.get());
  link.SetUserAtHost("u@127.0.0.1");
  std::vector<Report> reports;
  link.OnStep = [&](const void*, int step, int state, std::string_view text) {
    reports.push_back({step, state, std::string(text)});
  };
  // Serves the GUI queue until a first report arrives or 20 seconds pass. It returns at once if
  // reports already holds something, hence the clear before the second run.
  auto run = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reports.empty() && std::chrono::steady_clock::now() < until) gui.Run_Pending_For(std::chrono::milliseconds(10));
  };
  link.WriteConfiguration();  // no work file written
  run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].step, 1);
  EXPECT_EQ(reports[0].state, StateFailed);
  // Tests for a prefix: rfind from position 0 can match at the start only.
  EXPECT_EQ(reports[0].text.rfind("Local file missing: ", 0), 0u) << reports[0].text;
  reports.clear();
  link.ReadConfiguration();
  run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Report{3, 4, "/nonexistent/pscp: No such file or directory"}));
  link.CancelTransfer();
}

// Nobody answers the device query's questions, whoever answers the
// transfers': its plink runs in batch mode either way.
TEST_F(ControllerLines, TheDeviceQueryRunsInBatchModeWhoeverAnswersTheTransfers) {
  EXPECT_FALSE(link_.Login(false).Batch);
  EXPECT_TRUE(link_.Query->Login(false).Batch);
  link_.Questions = nullptr;
  EXPECT_TRUE(link_.Login(false).Batch);
  EXPECT_TRUE(link_.Query->Login(false).Batch);
}

// The "|" comes from the handler and marks where each relayed text ends, so the blank after 77
// belongs to the controller's own line.
TEST_F(ControllerLines, ExitLogLinesGoToTheOutput) {
  std::string log;
  link_.OnOutput = [&](const void*, std::string_view text, int, const void*) { log += std::string(text) + "|"; };
  runner_.SetThreadNo(42);
  Exit(0);
  Exit(77);
  EXPECT_EQ(log, "OK|Thread 42 exitcode = 77 |");
  // The handler refers to the local log, which is gone by the time the fixture's destructor
  // cancels the transfer.
  link_.OnOutput = nullptr;
}

// A bare "\n" becomes "\r\n", an existing "\r\n" is not doubled, and a "\r" at the end of a piece
// passes through as it is.
TEST_F(ControllerLines, NormalisesLineEnds) {
  std::string seen;
  link_.OnOutput = [&](const void*, std::string_view text, int, const void*) { seen += text; };
  Out("a\r\nb\nc\r");
  EXPECT_EQ(seen, "a\r\nb\r\nc\r");
  link_.OnOutput = nullptr;
}

// The limit is 4 characters: ten z's without a line break give "zzzz" twice and leave "zz" as the
// tail. An empty line counts as a line, as the second case shows.
TEST(OutputLines, AssemblesCutsAndFlushes) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {{"ab", "c\r\n", "d"}, {"abc"}, "d"},
      {{"x\ny\r\n\n"}, {"x", "y", ""}, ""},
      {{std::string(10, 'z')}, {"zzzz", "zzzz"}, "zz"},  // cut at 4
  };
  for (const Case& c : cases) {
    TOutputLines lines(4);
    std::vector<std::string> got;
    for (const std::string& piece : c.pieces) lines.Feed(piece, [&](std::string_view l) { got.emplace_back(l); });
    // Compared before Flush, so an unfinished piece must still be in Tail and not among the lines.
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(lines.Tail(), c.tail);
    lines.Flush([&](std::string_view l) { got.emplace_back(l); });
    EXPECT_TRUE(lines.Tail().empty());
  }
}

// Steps 5 and 9 have no key and must give an empty one.
TEST(StepKeys, FollowTheStepTable) {
  const std::vector<std::pair<int, std::string_view>> table = {
      {1, "UPLOAD"}, {2, "MD5"},  {3, "DOWNLOAD"}, {4, "MD5"},  {6, "APPLY"},    {7, "CMD"},
      {8, "REMPROGRES"}, {11, "DONE"}, {12, "OPEN"}, {13, "SAVE"}, {14, "ASKAPPLY"}, {5, ""}, {9, ""}};
  for (const auto& [step, key] : table) EXPECT_EQ(StepKey(step), key) << step;
}

TEST(HostKeyTexts, AreTheDialogsTexts) {
  EXPECT_EQ(NewHostKeyText("FP"),
            "The server's host key is not cached in the registry.\r\nYou have no guarantee that the server isthe "
            "computer you think it is.\r\nThe server's rsa2 key fingerprint is: FP\r\n[Yes] If you trust this host "
            "and to add the key toPuTTY's cache and carry on connecting.\r\n[No] If you want to carry on connecting "
            "just once, withoutadding the key to the cache.\r\n[Cancel] If you do not trust this hostand to abandon "
            "the connection.");
  const std::string changed = ChangedHostKeyText("FP");
  EXPECT_EQ(changed.rfind("WARNING - POTENTIAL SECURITY BREACH! \r\n", 0), 0u);
  EXPECT_NE(changed.find("The new rsa2 key fingerprint is: FP\r\nIf you were expecting"), std::string::npos);
  EXPECT_NE(changed.find("the cache. \r\n[Cancel] if you want to abandon the connection completely.  Cancel is the "
                         "ONLY guaranteed safe choice."),
            std::string::npos);
}

}  // namespace
}  // namespace setup
