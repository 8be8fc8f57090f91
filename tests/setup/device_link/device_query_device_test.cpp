// The device query and keep-alive against a real SSH device: OpenSSH's
// sshd on loopback with plink, the device's fast sleep, time on a fake
// clock so run lengths and the alive window are exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "link_fixture.h"
#include "platform/clock.h"
#include "setup/device_link/device_query.h"

namespace setup {
namespace {

using testing_support::DevicePassword;
using testing_support::DeviceUser;
using testing_support::LoopbackSshd;

// Runs TXDevQuery with a real plink against an sshd on loopback and checks its answers, retries,
// keep-alive and host key questions. SetUp starts the server, connects the query's events to
// counters and skips the test if the server cannot start. A test then calls Run, lets ServeUntil
// drain the queued GUI calls until a counter or state changes, and ticks the timers by hand. Run
// lengths and the alive window follow clock_, which moves only when a test advances it. Tests
// about the host key question leave out Trust_Host_Key, since a trusted key raises no question.
class DeviceQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sshd_.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
    settings_ = std::make_unique<LinkSettings>(sshd_.Root());
    query_ = std::make_unique<TXDevQuery>(gui_, settings_->get(), &clock_);
    query_->ToolEnvironment = sshd_.Client_Environment();
    query_->SetUser(DeviceUser);
    query_->SetUserAtHost("127.0.0.1");
    query_->SetPassword(DevicePassword());
    query_->OnQueryDone = [this](const void*, std::string_view, int) { ++queries_done_; };
    query_->OnHostKeyPrompt = [this](const void*, std::string_view, int, const void*) { ++prompts_; };
    query_->OnExit = [this](const void* sender, std::string_view, int) { ended_.push_back(sender); };
  }
  // The query is destroyed here, while ended_ and the counters still exist. They are declared
  // after query_, so ordinary member destruction would remove them first, although the query's
  // handlers write to them. After a skipped SetUp the pointer is null and nothing happens.
  void TearDown() override { query_.reset(); }

  // Serves the GUI thread until `done` or the limit.
  template <typename Done>
  bool ServeUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The limit uses the real clock because plink and sshd run in real time, and clock_ would
    // never reach a limit by itself. The condition is tested after each drain of up to 20 ms;
    // false means the limit passed first.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      gui_.Run_Pending_For(std::chrono::milliseconds(20));
      if (done()) return true;
    }
    return false;
  }
  // Compares addresses with the runner that is current now, so the end of a replaced runner does
  // not count.
  bool CurrentEnded() {
    return std::find(ended_.begin(), ended_.end(), query_->CurrentRunner) != ended_.end();
  }
  // The file where plink keeps accepted host keys; whether it exists tells the tests if a key was
  // accepted for good.
  std::string HostKeyCache() const { return sshd_.Putty_Dir() + "/sshhostkeys"; }

  LoopbackSshd sshd_;
  platform::FakeClock clock_;
  std::unique_ptr<LinkSettings> settings_;
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<TXDevQuery> query_;
  int queries_done_ = 0;
  int prompts_ = 0;
  // Senders of OnExit, kept for comparing addresses only and never dereferenced.
  std::vector<const void*> ended_;
};

TEST_F(DeviceQuery, AnswersWithTheFakeDevicesValues) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  query_->Run();
  // Copied before the run is served, so the answer is compared with the marker this run started
  // with.
  const std::string marker = query_->Marker;
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 1; }));
  const TLinuxDeviceInfo& info = query_->DeviceInfo;
  // The script reads absolute device paths the test machine does not have.
  EXPECT_EQ(info.GetValue(TLinuxDeviceInfo::DynmotdZup), "0");
  EXPECT_EQ(info.GetValue(TLinuxDeviceInfo::Md5sum), "1");
  EXPECT_EQ(info.GetValue(TLinuxDeviceInfo::Version), "");
  EXPECT_EQ(info.ValueOf("QueryDone"), marker);
  EXPECT_TRUE(info.IsQueryDone());
  // The answer is complete but carries no product name or order code, which gives "Unknown" and
  // not an empty name.
  EXPECT_EQ(info.GetDeviceTypeName(), "Unknown");
  ASSERT_FALSE(query_->GetAnswer().empty());
  EXPECT_EQ(query_->GetAnswer().front(), "QueryStart=" + marker);
  EXPECT_TRUE(query_->IsAlive());  // "Opened channel for session"
}

// run_seconds is how far the fake clock moves during the query; at_once tells whether the
// keep-alive is expected without waiting for the retry timer.
struct RetryCase {
  const char* name;
  int run_seconds;
  bool at_once;
};

class QueryRetry : public DeviceQuery, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(QueryRetry, FollowsAQuickRunAfterElevenSecondsAndALongOneAtOnce) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  query_->Run();
  TDosThread* first = query_->CurrentRunner;
  // The clock moves after the start but before any GUI call is served, so the query sees a run of
  // exactly this many seconds however fast plink really was.
  clock_.Advance(std::chrono::seconds(GetParam().run_seconds));
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 1; }));
  if (GetParam().at_once) {
    EXPECT_FALSE(query_->RetryTimer.Enabled);
    ASSERT_NE(query_->CurrentRunner, first);
    EXPECT_EQ(query_->CurrentRunner->TaskId(), TaskKeepAlive);
  } else {
    EXPECT_TRUE(query_->RetryTimer.Enabled);
    EXPECT_EQ(query_->RetryTimer.IntervalMs, 11000);
    // While the timer waits the finished runner stays current; the tick is what replaces it with
    // the keep-alive.
    EXPECT_EQ(query_->CurrentRunner, first);
    query_->RetryTimerTick();
    EXPECT_FALSE(query_->RetryTimer.Enabled);
    ASSERT_NE(query_->CurrentRunner, first);
    EXPECT_EQ(query_->CurrentRunner->TaskId(), TaskKeepAlive);
  }
}

// The rows close in on the border: a run of 9 seconds still waits 11000 ms, one of 10 seconds is
// followed at once.
INSTANTIATE_TEST_SUITE_P(Device, QueryRetry,
                         ::testing::Values(RetryCase{"after_3_s", 3, false}, RetryCase{"after_9_s", 9, false},
                                           RetryCase{"after_10_s", 10, true}, RetryCase{"after_12_s", 12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceQuery, KeepAliveEchoesKeepTheDeviceAliveForNinetySeconds) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  query_->Run();
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 1; }));
  // The fake clock has not moved, so the query counts as a run of zero seconds and the timer path
  // is taken.
  ASSERT_TRUE(query_->RetryTimer.Enabled);
  query_->RetryTimerTick();  // the keep-alive
  TDosThread* keep_alive = query_->CurrentRunner;
  ASSERT_EQ(keep_alive->TaskId(), TaskKeepAlive);
  const std::string marker = query_->Marker;
  // Forgets the sign of life left by the query, so that IsAlive below can be true only because of
  // the keep-alive's own output.
  query_->LastSeen.reset();
  int echoes = 0;
  query_->OnConnected = [&](const void*, std::string_view text, int, const void*) {
    if (text.find(marker) != std::string_view::npos) ++echoes;
  };
  ASSERT_TRUE(ServeUntil([&] { return CurrentEnded(); }));
  // The fast sleep runs all 120 rounds at once.
  EXPECT_EQ(echoes, 120);
  EXPECT_TRUE(query_->IsAlive());
  // The end of the window is exclusive: 89 seconds after the last echo the device is alive, at 90
  // it is not.
  clock_.Advance(std::chrono::seconds(89));
  EXPECT_TRUE(query_->IsAlive());
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(query_->IsAlive());
  // The answer stays: the next run is another keep-alive.
  EXPECT_TRUE(query_->RetryTimer.Enabled);
  query_->RetryTimerTick();
  EXPECT_EQ(query_->CurrentRunner->TaskId(), TaskKeepAlive);
}

// In batch mode (as the transfer controller runs it) a refused login
// ends plink at once, and the query says why.
TEST_F(DeviceQuery, ARefusedLoginInBatchModeEndsTheRunAndSaysWhy) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  query_->ToolsInBatchMode = [] { return true; };
  query_->SetPassword("not-the-device-password");
  std::vector<std::string> told;
  query_->OnLoginRefused = [&](const void*, std::string_view text, int, const void*) { told.emplace_back(text); };
  query_->Run();
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 1; }, std::chrono::seconds(20)));
  // Comparing the whole list also proves that the refusal was told exactly once.
  EXPECT_EQ(told, std::vector<std::string>{"Wrong password or username?"});
  EXPECT_EQ(query_->LoginRefusal, "Wrong password or username?");
  EXPECT_FALSE(query_->IsAlive());
  // The right password: the next run logs in and the refusal is gone.
  query_->SetPassword(DevicePassword());
  query_->StartQuery();
  // The counter runs on from the refused run, so the second query is done at 2.
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 2; }));
  EXPECT_EQ(query_->LoginRefusal, "");
  EXPECT_TRUE(query_->DeviceInfo.IsQueryDone());
}

TEST_F(DeviceQuery, UnansweredHostKeyQuestionGetsABareReturnAfterFiveSeconds) {
  query_->Run();
  ASSERT_TRUE(ServeUntil([&] { return query_->PendingPrompt != 0; }));
  EXPECT_EQ(query_->PendingPrompt, TXDevQuery::PromptNewKey);
  EXPECT_EQ(prompts_, 1);
  EXPECT_NE(query_->HostKeyFingerprint.find(sshd_.Fingerprint()), std::string::npos) << query_->HostKeyFingerprint;
  EXPECT_TRUE(query_->AnswerTimer.Enabled);
  EXPECT_EQ(query_->AnswerTimer.IntervalMs, 5000);
  // While the window's dialog is open the timer waits in 1-second steps.
  query_->Deciding = true;
  // With Deciding set, the tick sends nothing: it keeps the question pending and arms the timer
  // again with 1000 ms in place of 5000.
  query_->AnswerTimerTick();
  EXPECT_TRUE(query_->AnswerTimer.Enabled);
  EXPECT_EQ(query_->AnswerTimer.IntervalMs, 1000);
  EXPECT_EQ(query_->PendingPrompt, TXDevQuery::PromptNewKey);
  query_->Deciding = false;
  // Now the tick sends the bare return and clears the question. The key is not accepted, so the
  // run ends without a login, an answer or a key file.
  query_->AnswerTimerTick();
  EXPECT_FALSE(query_->AnswerTimer.Enabled);
  EXPECT_EQ(query_->PendingPrompt, TXDevQuery::PromptNone);
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 1; }));
  EXPECT_FALSE(query_->DeviceInfo.IsQueryDone());
  EXPECT_TRUE(query_->GetAnswer().empty());
  EXPECT_FALSE(std::filesystem::exists(HostKeyCache()));
  EXPECT_TRUE(query_->RetryTimer.Enabled);
}

TEST_F(DeviceQuery, AnsweredHostKeyQuestionCachesTheKey) {
  query_->Run();
  ASSERT_TRUE(ServeUntil([&] { return query_->PendingPrompt != 0; }));
  query_->Deciding = true;
  // The question is captured before it is answered, because AnswerHostKeyPrompt checks that it
  // still belongs to the current runner.
  const TXDevQuery::TPromptQuestion question = query_->CurrentQuestion();
  EXPECT_TRUE(query_->AnswerHostKeyPrompt(question, "y"));
  query_->Deciding = false;
  EXPECT_FALSE(query_->AnswerTimer.Enabled);
  ASSERT_TRUE(ServeUntil([&] { return queries_done_ == 1; }));
  EXPECT_TRUE(query_->DeviceInfo.IsQueryDone());
  EXPECT_TRUE(std::filesystem::exists(HostKeyCache()));
}

TEST_F(DeviceQuery, AnswerForAReplacedRunnerIsDropped) {
  query_->Run();
  ASSERT_TRUE(ServeUntil([&] { return query_->PendingPrompt != 0; }));
  const TXDevQuery::TPromptQuestion question = query_->CurrentQuestion();
  // The dialog stays open; meanwhile the query starts again and the new
  // runner asks its own question.
  query_->StartQuery();
  // A pending prompt alone could still be the first runner's; the second count shows that the new
  // runner has asked.
  ASSERT_TRUE(ServeUntil([&] { return query_->PendingPrompt != 0 && prompts_ == 2; }));
  EXPECT_FALSE(query_->AnswerHostKeyPrompt(question, "y"));
  EXPECT_EQ(prompts_, 3);  // raised again
  EXPECT_EQ(query_->PendingPrompt, TXDevQuery::PromptNewKey);
  // The new question is left to the timer's bare return, so a key file afterwards could only come
  // from the outdated "y".
  query_->AnswerTimerTick();
  ASSERT_TRUE(ServeUntil([&] { return CurrentEnded(); }));
  EXPECT_FALSE(std::filesystem::exists(HostKeyCache()));
}

}  // namespace
}  // namespace setup
