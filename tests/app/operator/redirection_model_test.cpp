/*
 * Tests the redirection form without a view, first on a scripted mailbox and then on the real one.
 * A click posts one word and PollTick carries the command on; a failed or timed-out activation is
 * followed by an undo that posts 0, and the status keeps the activation's outcome. The second half
 * uses the process-wide channel table and a thread that plays the channel, so its fixture must
 * reset that table before and after each test.
 */
#include "app/operator/redirection_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/image/process_image.h"

namespace conc {
namespace {

using Form = TQB4_LyvA_RedirForm;

// A mailbox that answers a scripted state and records what was posted.
struct ScriptedMailbox {
  struct PostRec {
    int16_t controller;
    std::vector<uint16_t> words;
    uint8_t parameter;
  };
  // One entry for each post in order, so a failed activation of 5 leaves the words 5 and 0.
  std::vector<PostRec> posts;
  uint8_t state = 0;      // for every device number but the undo's 0
  uint8_t zero_state = 0;  // for a posted 0
  int polls = 0;

  TRedirMailbox Mailbox() {
    // The words are copied, since the span need not outlive the call. Each post is accepted; only
    // the state read afterwards decides the outcome.
    return {[this](int16_t c, std::span<const uint16_t> w, uint8_t p) {
              posts.push_back({c, {w.begin(), w.end()}, p});
              return true;
            },
            [this](int16_t) {
              ++polls;
              // The answer follows the latest post, which lets an activation fail while its undo
              // succeeds. The state may be read only after a post, as back() on an empty list is
              // undefined.
              return posts.back().words.at(0) == 0 ? zero_state : state;
            }};
  }
};

// Ticks until the command and its undo are over and returns how many ticks that took. The limit of
// 20000 turns a form that never finishes into a failed check instead of a hang.
int RunToEnd(Form& form) {
  int ticks = 0;
  while (form.Busy() && ticks < 20000) {
    form.PollTick();
    ++ticks;
  }
  return ticks;
}

class RedirectionForm : public testing::Test {
 protected:
  // Declared before form, because the lambdas handed to the form point back into this box.
  ScriptedMailbox box;
  Form form{box.Mailbox()};
  void SetUp() override {
    form.GetControllerNumber = [] { return std::string("7"); };
  }
  // Sets the text directly, past the key filter, so any text can be tried.
  void Activate(const std::string& text) {
    form.DeviceNoText = text;
    form.ActivateClick();
    RunToEnd(form);
  }
};

TEST_F(RedirectionForm, ActivatingFiveShowsItActiveAndReopeningShowsFive) {
  Activate("5");
  ASSERT_EQ(box.posts.size(), 1u);
  EXPECT_EQ(box.posts[0].controller, 7);
  EXPECT_EQ(box.posts[0].words, std::vector<uint16_t>{5});
  EXPECT_EQ(box.posts[0].parameter, 128);
  EXPECT_TRUE(form.StatusVisible);
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection active!! (5)");
  EXPECT_TRUE(form.DeactivateEnabled);
  EXPECT_FALSE(form.ActivateEnabled);
  // Stands for text typed after the activation; FormShow overwrites it with the active number.
  form.DeviceNoText = "17";
  form.FormShow();
  EXPECT_EQ(form.DeviceNoText, "5");

  form.DeactivateClick();
  RunToEnd(form);
  EXPECT_EQ(box.posts.back().words, std::vector<uint16_t>{0});
  EXPECT_EQ(form.ActiveDevNo, 0);
  EXPECT_FALSE(form.DeactivateEnabled);
  EXPECT_TRUE(form.ActivateEnabled);
  EXPECT_FALSE(form.StatusVisible);
  EXPECT_EQ(form.DeviceNoText, "0");
}

TEST_F(RedirectionForm, ActivatingZeroEndsTheRedirection) {
  Activate("0");
  ASSERT_EQ(box.posts.size(), 1u);
  EXPECT_EQ(box.posts[0].words, std::vector<uint16_t>{0});
  EXPECT_FALSE(form.DeactivateEnabled);
  EXPECT_TRUE(form.ActivateEnabled);
  EXPECT_FALSE(form.StatusVisible);
}

// Both posts read busy, so each uses up its own 60 polls: the 60th sends the 0, the 120th ends the
// command. The 59 polls before it show that the undo does not come early.
TEST_F(RedirectionForm, AMailboxBusyForEverWaitsSixtyPollsThenSendsZeroThenTimesOut) {
  box.state = Mailbox_Result_Busy;
  box.zero_state = Mailbox_Result_Busy;
  form.DeviceNoText = "5";
  form.ActivateClick();
  for (int i = 0; i < 59; ++i) form.PollTick();
  EXPECT_EQ(box.posts.size(), 1u);
  form.PollTick();  // the 60th
  ASSERT_EQ(box.posts.size(), 2u);
  EXPECT_EQ(box.posts[1].words, std::vector<uint16_t>{0});
  EXPECT_EQ(RunToEnd(form), 60);
  EXPECT_EQ(box.polls, 120);
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection timed out");
  EXPECT_TRUE(form.StatusVisible);
  EXPECT_TRUE(form.ActivateEnabled);
  EXPECT_EQ(form.ActiveDevNo, 0);
}

// One way an activation can end: the state it reads, the polls until the undo is posted, and the
// status left behind.
struct EndCase {
  const char* name;
  uint8_t state;
  int polls;  // of the activation
  const char* status;
};

class RedirectionEnds : public RedirectionForm, public testing::WithParamInterface<EndCase> {};

// The loop stops as soon as the second post appears, so the count covers the activation alone. The
// undo reads zero_state, here 0, and so its success must not wipe out the reported status.
TEST_P(RedirectionEnds, AFailedActivationIsUndoneAndReported) {
  box.state = GetParam().state;
  form.DeviceNoText = "5";
  form.ActivateClick();
  int polls = 0;
  while (box.posts.size() == 1 && polls < 10000) {
    form.PollTick();
    ++polls;
  }
  EXPECT_EQ(polls, GetParam().polls);
  RunToEnd(form);
  ASSERT_EQ(box.posts.size(), 2u);
  EXPECT_EQ(box.posts[1].words, std::vector<uint16_t>{0});
  EXPECT_EQ(form.StatusText, GetParam().status);
  EXPECT_TRUE(form.ActivateEnabled);
  EXPECT_FALSE(form.DeactivateEnabled);
}

// States 1, 250 and 251 end the activation at its first poll. State 2 is waited on until the 40th
// poll and leaves an empty status, yet is undone all the same.
INSTANTIATE_TEST_SUITE_P(States, RedirectionEnds,
                         testing::Values(EndCase{"failed", 1, 1, "QB4/Lyv-A redirection error"},
                                         EndCase{"no_controller_at_once", 250, 1, "QB4/Lyv-A redirection error"},
                                         EndCase{"nothing_pending_at_once", 251, 1, "QB4/Lyv-A redirection error"},
                                         EndCase{"read_finished", 2, 40, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The mailbox word has 16 bits: cut to fit, 70000 would become 4464 and redirect another device.
// 65535 is the largest number that goes out.
TEST_F(RedirectionForm, NumbersAbove65535AreRefusedAndNothingIsSent) {
  Activate("70000");
  EXPECT_TRUE(box.posts.empty());
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection error");
  EXPECT_TRUE(form.ActivateEnabled);
  Activate("65535");
  ASSERT_EQ(box.posts.size(), 1u);
  EXPECT_EQ(box.posts[0].words, std::vector<uint16_t>{65535});
}

// The first poll ends the activation and the second ends its undo; neither has a controller to
// post to.
TEST_F(RedirectionForm, NoControllerNumberPostsNothingAndEndsAsAnErrorAtTheFirstPoll) {
  form.GetControllerNumber = [] { return std::string(); };
  form.DeviceNoText = "5";
  form.ActivateClick();
  form.PollTick();
  EXPECT_TRUE(form.Busy());  // the undo's own first poll follows
  form.PollTick();
  EXPECT_FALSE(form.Busy());
  EXPECT_TRUE(box.posts.empty());
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection error");
}

// Only the single 0 of a deactivation goes out, and the field then shows 0 instead of the empty
// text.
TEST_F(RedirectionForm, ATextThatIsNoNumberRunsDeactivate) {
  Activate("");
  ASSERT_EQ(box.posts.size(), 1u);
  EXPECT_EQ(box.posts[0].words, std::vector<uint16_t>{0});
  EXPECT_EQ(form.DeviceNoText, "0");
}

TEST_F(RedirectionForm, OnlyBackspaceEnterDeleteAndMainDigitsChangeTheField) {
  form.DeviceNoText = "12";
  // The key comes before the change, and its kind decides whether the new text is taken or the old
  // one stays.
  form.DeviceNoKeyDown(TRedirKey::Other);
  form.DeviceNoChanged("12a");
  EXPECT_EQ(form.DeviceNoText, "12");
  for (TRedirKey key : {TRedirKey::MainDigit, TRedirKey::Backspace, TRedirKey::Delete, TRedirKey::Enter}) {
    form.DeviceNoKeyDown(key);
    form.DeviceNoChanged("1");
    EXPECT_EQ(form.DeviceNoText, "1");
    // Puts the longer text back so that the next key has a change to make.
    form.DeviceNoText = "12";
  }
}

// The busy state keeps the first command running, so the two later clicks must add no post.
TEST_F(RedirectionForm, ClicksDuringACommandStartNothing) {
  box.state = Mailbox_Result_Busy;
  form.DeviceNoText = "5";
  form.ActivateClick();
  form.DeactivateClick();
  form.ActivateClick();
  EXPECT_EQ(box.posts.size(), 1u);
}

// ------------------------------------------------ against the real mailbox

// The channel thread's side of the mailbox: it takes each posted write
// and finishes it as the mode says, the way the IEC master thread ends a
// transfer (state written last).
class StandInChannel {
 public:
  // BusyForEver takes the request but writes no state, so the transfer stays pending on the
  // channel.
  enum class Mode { Done, Failed, BusyForEver };
  explicit StandInChannel(uint8_t channel) : ch_(Channels[channel]), box_(Mailbox_Of(channel)) {
    // Started in the constructor body, when all members that Run uses are already initialised.
    thread_ = std::thread([this] { Run(); });
  }
  // The thread must be joined before the members go, as destroying a running std::thread ends the
  // program.
  ~StandInChannel() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<Mode> mode{Mode::Done};
  std::atomic<int> taken{0};
  // The words the channel read from its copy, after the command ended.
  std::vector<uint16_t> LastWords() {
    // The form's thread writes the words, so they are copied out under the mailbox mutex.
    std::lock_guard lock(box_.Mutex);
    return box_.Words;
  }

 private:
  void Run() {
    while (!stop_) {
      if (ch_.Mailbox_Request.load() == 1) {
        // Clearing the request takes it, so that one post is counted once.
        ch_.Mailbox_Request = 0;
        ++taken;
        switch (mode.load()) {
          case Mode::Done:
            ch_.Mailbox_Timeout = 0;
            ch_.Mailbox_State = Mailbox_Write_Done;
            break;
          case Mode::Failed:
            // A failure ends with the same done state as a success and differs in the direction.
            // Written after the state, it could let a poll take the transfer for a success.
            ch_.Mailbox_Direction = Mailbox_Dir_Failed;
            ch_.Mailbox_Timeout = 0;
            ch_.Mailbox_State = Mailbox_Write_Done;
            break;
          case Mode::BusyForEver: break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TChannelRec& ch_;
  Channel_Mailbox& box_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RedirectionOnTheMailbox : public testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_Image();
    // Number 42 on channel 3 is the only controller the form can find, which makes 43 an unknown
    // one.
    TChannelRec& ch = Channels[3];
    ch.Protocol = TChannelProtocol::Iec;
    ch.In_Use = 1;
    ch.Controllers[1].Number = 42;
    ch.Controllers[1].In_Use = 1;
    form.GetControllerNumber = [] { return std::string("42"); };
  }
  // A test's StandInChannel is local to its body, so its thread has already joined when the
  // channels are reset here.
  void TearDown() override {
    {
      std::lock_guard lock(Mailbox_Of(3).Mutex);
      Mailbox_Of(3).Words.clear();
    }
    Reset_Process_Image();
  }
  // Polls as the view's timer does, with a short real pause so the
  // channel thread can answer.
  void Run() {
    for (int i = 0; form.Busy() && i < 5000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      form.PollTick();
    }
  }
  // Built without a mailbox argument, so it works on the real one.
  Form form;
};

TEST_F(RedirectionOnTheMailbox, AnActivationTheChannelFinishesShowsTheDevice) {
  StandInChannel channel(3);
  form.DeviceNoText = "5";
  form.ActivateClick();
  Run();
  EXPECT_EQ(channel.taken.load(), 1);
  EXPECT_EQ(channel.LastWords(), std::vector<uint16_t>{5});
  EXPECT_EQ(Channels[3].Mailbox_Asdu_Type.load(), 128);
  EXPECT_EQ(Channels[3].Mailbox_Length.load(), 1);
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection active!! (5)");
}

// The channel fails both writes, 9 and the undo's 0. The undo's own failure still leaves the
// activation's error on show.
TEST_F(RedirectionOnTheMailbox, AFailedActivationSendsZeroAndShowsTheError) {
  StandInChannel channel(3);
  channel.mode = StandInChannel::Mode::Failed;
  form.DeviceNoText = "9";
  form.ActivateClick();
  Run();
  EXPECT_EQ(channel.taken.load(), 2);
  EXPECT_EQ(channel.LastWords(), std::vector<uint16_t>{0});
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection error");
}

TEST_F(RedirectionOnTheMailbox, ATimedOutCommandLeavesTheChannelItsOwnCopyOfTheWord) {
  StandInChannel channel(3);
  channel.mode = StandInChannel::Mode::BusyForEver;
  form.DeviceNoText = "5";
  form.ActivateClick();
  // These polls need no pauses, as the channel never answers: they just use up the activation's
  // 60.
  for (int i = 0; i < 60; ++i) form.PollTick();
  // The undo's post is refused while the first transfer holds the
  // channel: nothing of ours is read as its outcome.
  Run();
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection timed out");
  EXPECT_EQ(channel.LastWords(), std::vector<uint16_t>{5});
}

// No channel is involved, so one poll ends the activation and one the undo.
TEST_F(RedirectionOnTheMailbox, AControllerNoChannelHoldsEndsAtOnce) {
  form.GetControllerNumber = [] { return std::string("43"); };
  form.DeviceNoText = "5";
  form.ActivateClick();
  form.PollTick();
  form.PollTick();
  EXPECT_FALSE(form.Busy());
  EXPECT_EQ(form.StatusText, "QB4/Lyv-A redirection error");
}

}  // namespace
}  // namespace conc
