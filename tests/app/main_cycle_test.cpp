#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/program_errors.h"
#include "concentrator/image/controller_commands.h"
#include "program_fixture.h"
#include "support/eventually.h"
#include "support/time_zone.h"

namespace conc {
namespace {

using MainCycleTest = ProgramTest;

TEST_F(MainCycleTest, StalledSupervisionShutsDownAtThe121stTick) {
  Start(Recording_Services());  // the first tick counted 1
  Tick(119);
  EXPECT_FALSE(view_.restart_visible);
  Tick();
  EXPECT_TRUE(view_.restart_visible);
  EXPECT_TRUE(Logged("Automatic Shutdown"));
  EXPECT_EQ(program_->Shutdown_Reason, Reason_Supervision);
}

TEST_F(MainCycleTest, SupervisionEveryMinuteKeepsTheProgramRunning) {
  Start(Recording_Services());
  for (int minute = 0; minute < 5; ++minute) {
    Tick(60);
    Supervise();
  }
  EXPECT_FALSE(Logged("Automatic Shutdown"));
  EXPECT_LE(program_->Main_Cycle_Guard, 60);
}

TEST_F(MainCycleTest, TickThatThrowsDoesNotBlockTheNextTicks) {
  int writes = 0;
  bool fail = false;
  auto services = Recording_Services();
  services.Write_New_Sarvo_Events = [&] {
    ++writes;
    if (fail) throw TIntOverflowError("overflow in the event writer");
  };
  Write_Conf("watchdog = true\n");
  Start(std::move(services));
  fail = true;
  Tick();
  EXPECT_TRUE(Logged("HandleException (Message, Class) - overflow in the event writer - EIntOverflow"));
  EXPECT_EQ(program_->Cycle_Busy, 0);
  fail = false;
  const int before = writes;
  const int kicks = watchdog_->kicks;
  Tick(3);
  EXPECT_EQ(writes, before + 3);
  EXPECT_EQ(watchdog_->kicks, kicks + 3);
}

TEST_F(MainCycleTest, ExpiredCommandBusyDropsThePendingCommands) {
  table_channels[1] = Iec_Channel(1, 3);
  Start(Recording_Services());
  TChannelRec& ch = Channels[1];
  const int16_t ticket = Claim_Command_Answer();
  ch.Controllers[1].Command_Ticket = ticket;
  ch.Controllers[1].Command_Address = 77;
  ch.Controllers[1].Pending_Command = 1;
  ch.Controllers[5].Pending_Command = 1;
  ch.Command_Busy = 1;
  Tick();
  EXPECT_EQ(ch.Command_Busy, 0);
  // Dropped by their flags: no thread takes them, and their requesters
  // hear so. The fields stay, dead with the request (a requester may be
  // writing them for its next command), and no thread reads them without it.
  EXPECT_EQ(ch.Controllers[1].Pending_Command, 0);
  EXPECT_EQ(ch.Controllers[5].Pending_Command, 0);
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  EXPECT_EQ(Command_End_Reason(ticket), TCommandEnd::Not_Answered);
  Release_Command_Answer(ticket);
}

TEST_F(MainCycleTest, ExpiredCommandBusyDropsTheRunningCommandAloneAndFreesTheChannelLast) {
  table_channels[1] = Iec_Channel(1, 3);
  Start(Recording_Services());
  TChannelRec& ch = Channels[1];
  const int16_t running = Claim_Command_Answer();
  const int16_t waiting = Claim_Command_Answer();
  TControllerRec& taken = ch.Controllers[1];
  taken.Command_Ticket = running;
  taken.Command_Address = 77;
  taken.Pending_Command = Command_Sent;
  Start_Running_Command(ch, 1, running, 2);
  TControllerRec& next = ch.Controllers[5];
  next.Command_Ticket = waiting;
  next.Command_Address = 78;
  next.Pending_Command = 1;
  Tick();
  EXPECT_EQ(ch.Command_Busy, 1);
  EXPECT_EQ(Command_Result(running), Command_Idle) << "its time has not run out yet";
  Tick();
  EXPECT_EQ(ch.Command_Busy, 0);
  EXPECT_EQ(ch.Running_Command_Slot, 0);
  EXPECT_EQ(taken.Pending_Command, Command_Idle);
  EXPECT_EQ(taken.Command_Address, 0);
  EXPECT_EQ(Command_Result(running), Command_Failed);
  EXPECT_EQ(Command_End_Reason(running), TCommandEnd::Not_Answered);
  // The other station's command waits for the thread's next turn, whole.
  EXPECT_EQ(next.Pending_Command, 1);
  EXPECT_EQ(next.Command_Address, 78);
  EXPECT_EQ(next.Command_Ticket, waiting);
  EXPECT_EQ(Command_Result(waiting), Command_Idle);
  Release_Command_Answer(running);
  Release_Command_Answer(waiting);
}

TEST_F(MainCycleTest, ResultReportedWhileTheCycleCountsDownIsKept) {
  // Channel threads that finish one command after another: busy while a
  // command runs, the result 3 reported and the busy count cleared at its
  // end. Only a count the cycle itself takes to 0 drops the commands, and
  // none of these counts can get there (a tick takes one of 200).
  for (int c = 1; c <= 4; ++c) table_channels[c] = Iec_Channel(static_cast<uint8_t>(c), static_cast<uint16_t>(c));
  Start(Recording_Services());
  for (int c = 1; c <= 4; ++c) {
    Channels[static_cast<size_t>(c)].Controllers[1].Command_Address = 77;
    Channels[static_cast<size_t>(c)].Controllers[1].Pending_Command = 3;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> reporters;
  for (int c = 1; c <= 4; ++c)
    reporters.emplace_back([&stop, &ch = Channels[static_cast<size_t>(c)]] {
      while (!stop.load()) {
        ch.Command_Busy = 200;
        ch.Command_Busy = 0;
      }
    });
  auto all_kept = [] {
    for (int c = 1; c <= 4; ++c)
      if (Channels[static_cast<size_t>(c)].Controllers[1].Command_Address != 77) return false;
    return true;
  };
  for (int i = 0; i < 3000 && all_kept(); ++i) Tick();
  stop = true;
  for (auto& t : reporters) t.join();
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Channels[static_cast<size_t>(c)].Controllers[1].Pending_Command, 3);
    EXPECT_EQ(Channels[static_cast<size_t>(c)].Controllers[1].Command_Address, 77);
  }
}

struct CounterCase {
  const char* name;
  uint32_t check, check_after;  // before the tick, then after it
  uint32_t max_time, max_time_after;
  int32_t link_delay, link_delay_after;  // a GPRS channel's wait after its modem registered
};

TEST_F(MainCycleTest, PerSecondCountersOfEveryChannel) {
  const CounterCase cases[] = {
      {"counting", 5, 4, 3, 2, 6, 5},
      {"at the bounds", 1, 0, 1, 0, 1, 0},
      {"held", 0, 0, 0, 0, 0, 0},
  };
  Start(Recording_Services());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const int c : {1, 100}) {  // in use or not, every channel counts
      TChannelRec& ch = Channels[static_cast<size_t>(c)];
      ch.Check_Countdown = k.check;
      ch.Max_Time_Left = k.max_time;
      ch.Link_Delay = k.link_delay;
    }
    Tick();
    for (const int c : {1, 100}) {
      const TChannelRec& ch = Channels[static_cast<size_t>(c)];
      EXPECT_EQ(ch.Check_Countdown.load(), k.check_after);
      EXPECT_EQ(ch.Max_Time_Left.load(), k.max_time_after);
      EXPECT_EQ(ch.Link_Delay.load(), k.link_delay_after);
    }
  }
}

// The GPRS socket opens once the channel threads exist; its repair runs on
// the second tick, its re-check countdowns on the minute timer.
TEST_F(MainCycleTest, TheGprsSocketOpensAfterTheThreadsAndIsTicked) {
  TCoreServices s = Recording_Services();
  std::vector<std::string> order;
  s.Open_104_Server = [&] { order.push_back("104"); };
  s.Open_Gprs_Server = [&] {
    order.push_back("gprs");
    EXPECT_FALSE(program_->Threads().Threads_Stopped);
  };
  int seconds = 0, minutes = 0;
  s.Tick_Gprs_Server = [&](bool every_minute) { ++(every_minute ? minutes : seconds); };
  Start(std::move(s));
  EXPECT_EQ(order, (std::vector<std::string>{"104", "gprs"}));
  const int before = seconds;
  Tick(3);
  EXPECT_EQ(seconds - before, 3);
  EXPECT_EQ(minutes, 0);
  Supervise();
  EXPECT_EQ(minutes, 1);
}

// Repeated failed repairs of the GPRS tables ask for the restart, which the
// next tick carries out.
TEST_F(MainCycleTest, ASoftRestartRequestRestartsWithReason82) {
  Start(Recording_Services());
  program_->Soft_Restart_Request = 1;
  Tick();
  EXPECT_TRUE(Logged("soft_restart_II"));
  EXPECT_EQ(program_->Shutdown_Reason, 82);
  EXPECT_EQ(program_->Soft_Restart_Request, 0);
}

TEST_F(MainCycleTest, PeriodicInterrogationSkipsChannelsWithTheirOwnInterval) {
  table_channels[1] = Iec_Channel(1, 3);
  table_channels[2] = Iec_Channel(2, 4);
  table_channels[2].GI_Interval = 15;
  Write_Conf("gi_time_sending_minute = 12\n");
  Start(Recording_Services());  // 01:10:21
  auto& t1 = static_cast<TFakeWorkerThread&>(*program_->Threads().Iec_Acq_Threads[1].Thread);
  auto& t2 = static_cast<TFakeWorkerThread&>(*program_->Threads().Iec_Acq_Threads[2].Thread);
  Tick(38);  // 01:10:59
  EXPECT_TRUE(t1.gi_due.empty());
  Tick(60);  // 01:11:59 -> the next tick turns to minute 12
  Tick();
  EXPECT_EQ(t1.gi_due.size(), 32u);
  EXPECT_TRUE(t2.gi_due.empty());
}

TEST_F(MainCycleTest, AlarmAcknowledgementDelaySetByAThreadIsCountedDown) {
  std::vector<int> acknowledged;
  auto services = Recording_Services();
  services.Acknowledge_Objects = [&](int type) { acknowledged.push_back(type); };
  Start(std::move(services));
  Acknowledge_Delay_Counter = 2;  // as the IEC master sets it when an alarm object turns on
  Tick();
  EXPECT_TRUE(acknowledged.empty());
  Tick();
  EXPECT_EQ(acknowledged, std::vector<int>{71});
  Tick(3);
  EXPECT_EQ(acknowledged.size(), 1u);
}

TEST_F(MainCycleTest, WriteBackRequestedByAThreadRunsAtTheNextMinute) {
  Start(Recording_Services());  // 01:10:21
  const int before = write_backs;
  Objects_Write_Back_Request = 1;
  Tick(38);  // 01:10:59
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs, before);
  Tick();  // 01:11:00
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs, before + 1);
  EXPECT_EQ(Objects_Write_Back_Request.load(), 0);
  Tick(60);
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs, before + 1);
}

TEST_F(MainCycleTest, HourlyWriteBackRunsBesideTheCycleAndTheWatchdogKicks) {
  // A big object table: its write-back lasts until the test lets it end.
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  bool gave_up = false;
  std::atomic<bool> writing{false};
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] {
    writing = true;
    std::unique_lock lock(mutex);
    gave_up = !released_cv.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
    writing = false;
  };
  Write_Conf("watchdog = true\n");
  clock_.Set_Local(platform::TSystemTime{2024, 3, 5, 2, 10, 59, 50, 0});
  Start(std::move(services));  // 10:59:51
  Tick(9);                     // 11:00:00: the hourly write-back starts
  ASSERT_TRUE(testing_support::Eventually([&] { return writing.load(); }));
  const int kicks = watchdog_->kicks;
  const uint32_t poll = Poll_Tick;
  Tick(5);
  EXPECT_TRUE(writing);  // the table is still being written...
  EXPECT_EQ(watchdog_->kicks, kicks + 5);  // ...while every second is kicked and counted
  EXPECT_EQ(Poll_Tick, poll + 5);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  program_->Await_Write_Back();
  EXPECT_FALSE(writing);
  EXPECT_FALSE(gave_up);
}

TEST_F(MainCycleTest, AtMidnightHourWorkCounterResetAndDayChangeClockSyncRunInOneTick) {
  table_channels[1] = Iec_Channel(1, 3);
  table_channels[1].Controllers[1].Prot_Ver = 102;
  Write_Conf("clear_comm_errors_on_daychange = yes\ngi_time_sending_minute = 30\n");
  std::mutex order_mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  auto services = Recording_Services();
  auto note = [&order, &order_mutex](const char* name) {
    return [&order, &order_mutex, name] {
      std::lock_guard lock(order_mutex);
      order.emplace_back(name);
    };
  };
  services.Rotate_Events_File = note("rotate");
  services.Save_Error_Counters = note("save");
  services.Keep_alive_message = note("keep-alive");
  services.Write_Back_Objects = note("write back");
  services.Reset_Comm_Counters = [&order, &order_mutex](int channel, int controller) {
    std::lock_guard lock(order_mutex);
    order.push_back("reset " + std::to_string(channel) + "/" + std::to_string(controller));
  };
  clock_.Set_Local(platform::TSystemTime{2024, 3, 5, 1, 23, 59, 50, 0});
  Start(std::move(services));  // 23:59:51
  Tick(8);                     // 23:59:59
  order.clear();
  Counters_Changed = 0;
  EXPECT_FALSE(Logged("Time sync. on day change"));
  Tick();  // 00:00:00 of the next day
  program_->Await_Write_Back();
  // The write-back starts between the two keep-alive messages and runs
  // beside the cycle; it may end at any later point.
  const auto write_back = std::find(order.begin(), order.end(), "write back");
  ASSERT_NE(write_back, order.end());
  EXPECT_GT(write_back - order.begin(), 2);
  order.erase(write_back);
  EXPECT_EQ(order, (std::vector<std::string>{"rotate", "save", "keep-alive", "keep-alive", "reset 0/0"}));
  EXPECT_TRUE(Logged("Time sync. on day change"));
  EXPECT_EQ(Channels[1].Controllers[1].Clock_Sync_Request.load(), 1);
  EXPECT_EQ(Channels[1].Controllers[2].Clock_Sync_Request.load(), 0);
}

// The hour's work (the table's write-back among it) and the day's work are
// due once for each hour (day) the clock shows for the first time,
// whichever way it moved: a step over the full hour or over midnight (NTP,
// the operator, a control centre) must not skip them, and a step back into
// an hour or a day already served must not serve it again. An hour served
// by a clock that was ahead, and was then set back before it, is served
// once more at its real start; a day is served once.
struct ClockStepCase {
  const char* name;
  platform::TSystemTime start;  // the clock a second before the first tick
  platform::TSystemTime step;   // where the clock is set, then one tick
  int hour_work;                // write-backs after the step(s) and 5 more ticks each
  int day_work;                 // day changes served
  const char* zone = "UTC0";
  // A second step, after the first one's ticks.
  std::optional<platform::TSystemTime> then = std::nullopt;
};

class ClockSteps : public ProgramTest, public ::testing::WithParamInterface<ClockStepCase> {};

TEST_P(ClockSteps, ServeEachNewHourAndDayOnce) {
  const ClockStepCase& c = GetParam();
  testing_support::ScopedTimeZone zone(c.zone);
  Write_Conf("clear_comm_errors_on_daychange = yes\n");
  int resets = 0;
  auto services = Recording_Services();
  services.Reset_Comm_Counters = [&resets](int, int) { ++resets; };
  clock_.Set_Local(c.start);
  Start(std::move(services));
  program_->Await_Write_Back();
  const int before = write_backs;
  clock_.Set_Local(c.step);
  Tick(6);
  if (c.then) {
    program_->Await_Write_Back();
    clock_.Set_Local(*c.then);
    Tick(6);
  }
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs - before, c.hour_work);
  EXPECT_EQ(resets, c.day_work);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockSteps,
    ::testing::Values(
        ClockStepCase{"within_the_hour", {2024, 3, 0, 5, 10, 20, 0, 0}, {2024, 3, 0, 5, 10, 40, 0, 0}, 0, 0},
        // Found by testers: a step from 10:59:30 to 11:05 skipped the
        // hour's table save.
        ClockStepCase{"forward_over_the_full_hour", {2024, 3, 0, 5, 10, 59, 30, 0}, {2024, 3, 0, 5, 11, 5, 0, 0}, 1, 0},
        ClockStepCase{"forward_by_hours", {2024, 3, 0, 5, 10, 20, 0, 0}, {2024, 3, 0, 5, 13, 20, 0, 0}, 1, 0},
        ClockStepCase{"back_over_the_full_hour", {2024, 3, 0, 5, 11, 0, 10, 0}, {2024, 3, 0, 5, 10, 59, 0, 0}, 1, 0},
        ClockStepCase{"forward_over_midnight", {2024, 3, 0, 5, 23, 59, 30, 0}, {2024, 3, 0, 6, 0, 10, 0, 0}, 1, 1},
        ClockStepCase{"forward_by_a_whole_day", {2024, 3, 0, 5, 10, 20, 0, 0}, {2024, 3, 0, 6, 10, 20, 0, 0}, 1, 1},
        ClockStepCase{"into_the_repeated_autumn_hour", {2024, 10, 0, 27, 3, 59, 58, 0, true},
                      {2024, 10, 0, 27, 3, 59, 59, 0, true}, 1, 0, testing_support::Tallinn},
        ClockStepCase{"over_the_spring_gap", {2024, 3, 0, 31, 2, 59, 58, 0}, {2024, 3, 0, 31, 2, 59, 59, 0}, 1, 0,
                      testing_support::Tallinn},
        // Found by testers: a step back over midnight ran the day's work
        // again, and again at the next midnight (the counters cleared
        // twice in one day).
        ClockStepCase{"back_over_midnight_and_forward_again", {2024, 3, 0, 5, 23, 59, 58, 0},
                      {2024, 3, 0, 6, 0, 0, 3, 0}, 2, 1, "UTC0", platform::TSystemTime{2024, 3, 0, 5, 23, 59, 58, 0}},
        ClockStepCase{"back_over_the_full_hour_and_forward_again", {2024, 3, 0, 5, 10, 59, 58, 0},
                      {2024, 3, 0, 5, 11, 0, 30, 0}, 2, 0, "UTC0",
                      platform::TSystemTime{2024, 3, 0, 5, 10, 59, 58, 0}},
        ClockStepCase{"back_within_the_hour_it_served", {2024, 3, 0, 5, 10, 59, 58, 0},
                      {2024, 3, 0, 5, 11, 0, 30, 0}, 1, 0, "UTC0", platform::TSystemTime{2024, 3, 0, 5, 11, 0, 1, 0}},
        ClockStepCase{"back_into_the_first_pass_of_the_autumn_hour", {2024, 10, 0, 27, 3, 59, 58, 0, true},
                      {2024, 10, 0, 27, 3, 0, 30, 0, false}, 2, 0, testing_support::Tallinn,
                      platform::TSystemTime{2024, 10, 0, 27, 3, 59, 58, 0, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Found by testers: a clock set a few seconds ahead ran the hour's work
// at its midnight, and once set back to the last seconds of the old year
// it ran none at the real midnight, so the stations' clocks were set from
// a clock that was wrong and the table was saved before the hour's end.
// The real start of the hour runs the hour's work once more (the station
// clock synchronisation and the table save); the day's work stays done.
TEST_F(MainCycleTest, AClockSetBackBeforeAServedHourRunsItsWorkOnceAtItsRealStart) {
  testing_support::ScopedTimeZone zone("UTC0");
  table_channels[1] = Iec_Channel(1, 3);
  Write_Conf("clear_comm_errors_on_daychange = yes\n");
  int resets = 0;
  auto services = Recording_Services();
  services.Reset_Comm_Counters = [&resets](int, int) { ++resets; };
  clock_.Set_Local({2026, 12, 4, 31, 23, 59, 57, 0});
  Start(std::move(services));  // 23:59:58
  auto& station = static_cast<TFakeWorkerThread&>(*program_->Threads().Iec_Acq_Threads[1].Thread);
  program_->Await_Write_Back();
  const int before = write_backs;
  Tick(3);  // 00:00:01 of a clock 3 s ahead
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs - before, 1);
  EXPECT_EQ(station.clock_requests.size(), 32u);
  EXPECT_EQ(resets, 1);
  // Set back to 23:59:58 of the old year (an hour already served).
  clock_.Set_Local({2026, 12, 4, 31, 23, 59, 57, 0});
  Tick();
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs - before, 1);
  EXPECT_EQ(station.clock_requests.size(), 32u);
  Tick(2);  // the real midnight
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs - before, 2);
  EXPECT_EQ(station.clock_requests.size(), 64u);
  Tick(10);
  program_->Await_Write_Back();
  EXPECT_EQ(write_backs - before, 2);
  EXPECT_EQ(station.clock_requests.size(), 64u);
  EXPECT_EQ(resets, 1);
}

struct UpsCase {
  const char* name;
  int port;              // shutdown_port
  bool cts_at_start;
  bool cts_edge;         // CTS after the edge
  bool cts_at_confirm;   // CTS when the confirmation reads the line
  bool shutdown;
};

class UpsTest : public ProgramTest, public ::testing::WithParamInterface<UpsCase> {};

TEST_P(UpsTest, ConfirmationByTimerWhileTheWatchdogIsKicked) {
  const UpsCase c = GetParam();
  Write_Conf("watchdog = true\nshutdown_port = " + std::to_string(c.port) + "\n");
  ups_cts_at_open = c.cts_at_start;
  Start(Recording_Services());
  ASSERT_NE(ups_, nullptr);
  Tick();
  ups_->cts = c.cts_edge;
  const int kicks = watchdog_->kicks;
  Tick(60);  // the edge is seen by the first of these; the confirmation waits 120 s
  Supervise();
  Tick(60);
  EXPECT_EQ(watchdog_->kicks, kicks + 120);  // the GUI thread never stood still
  EXPECT_FALSE(view_.restart_visible);
  ups_->cts = c.cts_at_confirm;
  Tick();
  EXPECT_EQ(view_.restart_visible, c.shutdown);
  EXPECT_EQ(Logged("UPS Shutdown signal"), c.shutdown);
  if (c.shutdown) {
    EXPECT_EQ(program_->Shutdown_Reason, Reason_UPS);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UpsTest,
    ::testing::Values(UpsCase{"NormalEdgeConfirmed", 1, false, true, true, true},
                      UpsCase{"NormalEdgeGoneAtConfirmation", 1, false, true, false, false},
                      UpsCase{"NormalHighFromStart", 1, true, true, true, false},
                      UpsCase{"InvertedEdgeConfirmed", -2, true, false, false, true},
                      UpsCase{"InvertedLowFromStart", -2, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
