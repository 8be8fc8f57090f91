/*
 * Runs Serve_Poll_Step one step at a time and checks which handler it calls, which step it leaves
 * for the next round and which pauses it asks for. The thread object is never started and the step
 * handlers only record their calls, so each case is decided by the step, the modem flag and the
 * current controller. The fixture resets the process image before and after each test, because
 * that state is shared across tests.
 */
#include "concentrator/channels/poll_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "support/quiet_services.h"

namespace conc {
namespace {

using std::chrono::milliseconds;

// A thread object that is never started: the loop's pauses are recorded,
// not waited.
class Idle_Thread final : public Channel_Thread {
 public:
  using Channel_Thread::Channel_Thread;

 protected:
  void Main_Loop() override {}
};

// Records which step the loop handed to the thread.
class Recorded_Steps final : public Poll_Loop_Steps {
 public:
  bool Modem = false;
  bool Pause_Ends_Thread = false;
  std::vector<std::string> Calls;

  Poll_Step Step_After_Start() override { return Modem ? Poll_Step::Modem_Line : Poll_Step::Send; }
  // Returning false without recording tells the loop that this thread has no such step. The loop
  // then reports step 1 through Step_Unknown and goes back to step 0.
  bool Step_Modem_Line() override {
    if (!Modem) return false;
    Calls.push_back("modem");
    return true;
  }
  void Step_Send() override { Calls.push_back("send"); }
  void Step_Receive() override { Calls.push_back("receive"); }
  void Step_After_Exchange() override { Calls.push_back("after"); }
  // False means the thread is to end: Serve_Poll_Step then returns false and leaves the step where
  // it was.
  bool Step_No_Controller() override {
    Calls.push_back("none");
    return !Pause_Ends_Thread;
  }
  void Step_Unknown(Poll_Step step) override { Calls.push_back("unknown " + std::to_string(Step_Number(step))); }
};

class PollLoop : public ::testing::Test {
 protected:
  void SetUp() override { Reset_Process_Image(); }
  void TearDown() override { Reset_Process_Image(); }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    // Scale 0 makes the pauses take no real time. The observer still gets the nominal length, so
    // the table can expect 100 ms after step 0.
    s.Wait_Scale = 0;
    s.Wait_Observer = [this](milliseconds d) { waits.push_back(d); };
    return s;
  }

  testing_support::Inline_Gui gui;
  testing_support::No_Status_Marks marks;
  std::vector<milliseconds> waits;
  // Must stay below gui, marks and waits: Services() hands out pointers to the first two and a
  // callback that fills the third, so they have to be built before the thread and outlive it.
  Idle_Thread thread{Thread_Class::comm_IEC_acq, 1, 0, Services()};
  Recorded_Steps steps;
};

struct Step_Case {
  int32_t Served;
  bool Modem;
  // Decides the outcome of step 6: with controller 3 the next step is 2, with 0 it is 106.
  uint8_t Controller;
  int32_t Next;
  std::vector<std::string> Calls;
  std::vector<milliseconds> Waits;
};

class PollLoopSteps : public PollLoop, public ::testing::WithParamInterface<Step_Case> {};

// The numbers are those the log shows: they must not change.
TEST_P(PollLoopSteps, ServesTheStepAndLeavesTheNext) {
  const Step_Case& c = GetParam();
  steps.Modem = c.Modem;
  thread.Current_Controller = c.Controller;
  Poll_Step step = static_cast<Poll_Step>(c.Served);
  ASSERT_TRUE(Serve_Poll_Step(step, step, thread, steps));
  EXPECT_EQ(Step_Number(step), c.Next);
  EXPECT_EQ(steps.Calls, c.Calls);
  EXPECT_EQ(waits, c.Waits);
}

// The steps themselves leave the next step; the loop does not touch it.
INSTANTIATE_TEST_SUITE_P(
    Table, PollLoopSteps,
    ::testing::Values(Step_Case{0, false, 1, 2, {}, {milliseconds(100)}},
                      Step_Case{0, true, 1, 1, {}, {milliseconds(100)}},
                      Step_Case{1, true, 1, 1, {"modem"}, {}},
                      // A thread without a modem line has no step 1.
                      Step_Case{1, false, 1, 0, {"unknown 1"}, {}},
                      Step_Case{2, false, 1, 2, {"send"}, {}},
                      Step_Case{3, false, 1, 3, {"receive"}, {}},
                      Step_Case{5, false, 1, 5, {"after"}, {}},
                      Step_Case{6, false, 3, 2, {}, {}},
                      Step_Case{6, false, 0, 106, {}, {}},
                      Step_Case{106, false, 0, 5, {"none"}, {}},
                      Step_Case{4, false, 1, 0, {"unknown 4"}, {}},
                      Step_Case{7, true, 1, 0, {"unknown 7"}, {}}));

TEST_F(PollLoop, StandbyServesTheStartButKeepsTheStepForLater) {
  // The IEC master in Standby serves only the start; its step is left as
  // the start leaves it.
  Poll_Step step = Poll_Step::Receive;
  // The served step and the stored step are separate arguments: Start is served although Receive
  // is stored, and the result overwrites Receive.
  ASSERT_TRUE(Serve_Poll_Step(Poll_Step::Start, step, thread, steps));
  EXPECT_EQ(step, Poll_Step::Send);
  EXPECT_TRUE(steps.Calls.empty());
}

TEST_F(PollLoop, AStopDuringAPauseEndsTheThreadWithoutMovingOn) {
  Poll_Step step = Poll_Step::No_Controller;
  steps.Pause_Ends_Thread = true;
  EXPECT_FALSE(Serve_Poll_Step(step, step, thread, steps));
  EXPECT_EQ(step, Poll_Step::No_Controller);

  // Stopping beforehand makes the pause of the start step report the end, so the step stays at
  // Start and does not become Send.
  thread.Stop();
  step = Poll_Step::Start;
  EXPECT_FALSE(Serve_Poll_Step(step, step, thread, steps));
  EXPECT_EQ(step, Poll_Step::Start);
}

}  // namespace
}  // namespace conc
