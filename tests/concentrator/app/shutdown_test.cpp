/*
 * Drives the program's shutdown countdown in simulated 100 ms steps and checks what reaches the
 * fake power control, the watchdog and the view. AutomaticShutdown saves the data and starts the
 * countdown; its end reboots or powers off, unless Cancel_Restart turns it into a plain exit.
 * Exceptions passed through Run_Guarded are logged, and those of an unlisted class lead to a
 * reboot too.
 */
#include "concentrator/app/program_errors.h"
#include "program_fixture.h"

namespace conc {
namespace {

using ShutdownTest = ProgramTest;

TEST_F(ShutdownTest, CountdownEndsInARebootWithFailureCommandReset) {
  Write_Conf("failure_command = reset\nwatchdog = true\n");
  Start(Recording_Services());
  program_->AutomaticShutdown(Reason_Supervision);
  EXPECT_FALSE(program_->Timer1_Enabled);
  EXPECT_EQ(view_.restart_counter, 31);
  EXPECT_EQ(calls["Save_Error_Counters"], 1);
  const int kicks = watchdog_->kicks;
  Tick(5);
  EXPECT_EQ(watchdog_->kicks, kicks);  // the main cycle no longer kicks
  // The counter starts at 31 seconds, which is 310 steps of 100 ms. After 309 it already shows 0
  // but nothing has happened yet; the next step carries out the reboot.
  Tick_100ms(309);
  EXPECT_EQ(view_.restart_counter, 0);
  EXPECT_TRUE(power_->actions.empty());
  Tick_100ms();
  ASSERT_EQ(power_->actions.size(), 1u);
  EXPECT_EQ(power_->actions[0], platform::TPowerAction::Reboot);
  EXPECT_EQ(power_->beeps, 6);
  EXPECT_EQ(view_.quits, 1);
}

TEST_F(ShutdownTest, CountdownCanBeCancelled) {
  Start(Recording_Services());
  program_->AutomaticShutdown(Reason_Supervision);
  Tick_100ms(100);
  program_->Cancel_Restart();
  Tick_100ms();
  EXPECT_TRUE(Logged("Exit_Instead_of_Shutdown"));
  EXPECT_EQ(view_.quits, 1);
  // With the 101 steps before, this goes well past the 310 at which an uncancelled countdown would
  // have acted.
  Tick_100ms(300);
  EXPECT_TRUE(power_->actions.empty());
}

// The settings are the same as in the reboot test, so powering off comes from the reason given and
// not from failure_command.
TEST_F(ShutdownTest, UpsShutdownSwitchesTheWatchdogOffAndPowersOff) {
  Write_Conf("failure_command = reset\nwatchdog = true\n");
  Start(Recording_Services());
  program_->AutomaticShutdown(Reason_UPS);
  Tick_100ms(310);
  EXPECT_TRUE(watchdog_->disabled);
  ASSERT_EQ(power_->actions.size(), 1u);
  EXPECT_EQ(power_->actions[0], platform::TPowerAction::Power_Off);
  EXPECT_EQ(power_->beeps, 12);
}

TEST_F(ShutdownTest, ShutdownSavesEvenWhenTheSavingFails) {
  auto services = Recording_Services();
  // One failing save must be logged without keeping the error counters from being saved or the
  // countdown from appearing.
  services.Write_New_Sarvo_Events = [] { throw std::runtime_error("disk"); };
  Start(std::move(services));
  program_->AutomaticShutdown(Reason_Supervision);
  EXPECT_TRUE(Logged("Error on Shutdown (RTR_SVX_events_to_file)"));
  EXPECT_EQ(calls["Save_Error_Counters"], 1);
  EXPECT_TRUE(view_.restart_visible);
}

struct ExceptionCase {
  const char* name;
  std::function<void()> raise;
  // The class name expected in the log, which for the program's own errors differs from the C++
  // type: TDatabaseError is logged as EDatabaseError.
  const char* cls;
  bool reboot;
};

TEST_F(ShutdownTest, ExceptionHandlerRestartsOnlyOnUnlistedClasses) {
  const ExceptionCase cases[] = {
      {"database", [] { throw TDatabaseError("no table"); }, "EDatabaseError", false},
      {"file", [] { throw TFileCreateError("no file"); }, "EFCreateError", false},
      {"overflow", [] { throw TIntOverflowError("big"); }, "EIntOverflow", false},
      {"socket", [] { throw TSocketError("reset"); }, "ESocketError", false},
      {"other", [] { throw std::out_of_range("index"); }, "std::out_of_range", true},
  };
  Start(Recording_Services());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One program serves all the cases, so the recorded actions are emptied to keep a reboot from
    // counting for a later case.
    power_->actions.clear();
    program_->Run_Guarded(c.raise);
    EXPECT_TRUE(Logged(std::string(" - ") + c.cls));
    EXPECT_EQ(!power_->actions.empty(), c.reboot);
    if (c.reboot) {
      EXPECT_EQ(power_->actions[0], platform::TPowerAction::Reboot);
    }
  }
  EXPECT_TRUE(Logged("Shutdown due to Exception! "));
}

}  // namespace
}  // namespace conc
