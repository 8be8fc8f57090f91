#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/program_errors.h"
#include "program_fixture.h"
#include "support/eventually.h"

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
  Tick_100ms(300);
  EXPECT_TRUE(power_->actions.empty());
}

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
  services.Write_New_Sarvo_Events = [] { throw std::runtime_error("disk"); };
  Start(std::move(services));
  program_->AutomaticShutdown(Reason_Supervision);
  EXPECT_TRUE(Logged("Error on Shutdown (RTR_SVX_events_to_file)"));
  EXPECT_EQ(calls["Save_Error_Counters"], 1);
  EXPECT_TRUE(view_.restart_visible);
}

// ------------------------------------------------------------ order

// The ways the program ends.
class ShutdownWays : public ProgramTest {
 public:
  void Close() { program_->FormClose(); }
  void Shutdown(uint8_t reason) {
    program_->AutomaticShutdown(reason);
    Tick_100ms(310);
  }
  void Fail() {
    program_->Run_Guarded([] { throw std::out_of_range("index"); });
  }
  void Cancelled_Shutdown() {
    program_->AutomaticShutdown(Reason_Supervision);
    program_->Cancel_Restart();
    Tick_100ms();
  }
};
using TWay = std::function<void(ShutdownWays&)>;

struct OrderCase {
  const char* name;
  TWay trigger;
  const char* power;  // the power action, as the moment it is asked for finds things
};

class ShutdownOrderTest : public ShutdownWays, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ShutdownOrderTest, ThreadsStopAndObjectsAreWrittenBackBeforeThePowerAction) {
  const OrderCase c = GetParam();
  table_channels[1] = Iec_Channel(1, 1);
  Write_Conf("failure_command = reset\nwatchdog = true\n");
  std::mutex mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] { note("write back, " + std::to_string(threads_log_.joined) + " joined"); };
  Start(std::move(services));
  power_->on_force = [&](platform::TPowerAction a) {
    note(std::string(platform::Power_Action_Name(a)) + (watchdog_->disabled ? ", watchdog off" : ""));
  };
  c.trigger(*this);
  program_->FormDestroy();  // what the program does once its event loop has ended
  EXPECT_EQ(order, (std::vector<std::string>{"write back, 1 joined", c.power}));
  EXPECT_EQ(view_.quits, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ShutdownOrderTest,
    ::testing::Values(OrderCase{"SupervisionReboot", [](ShutdownWays& t) { t.Shutdown(Reason_Supervision); },
                                "reboot, watchdog off"},
                      OrderCase{"UpsPowerOff", [](ShutdownWays& t) { t.Shutdown(Reason_UPS); }, "power-off, watchdog off"},
                      OrderCase{"ExceptionReboot", [](ShutdownWays& t) { t.Fail(); }, "reboot, watchdog off"}),
    [](const auto& info) { return std::string(info.param.name); });

// The orderly stop in its order: acquisition ends, then the upper channels
// deliver what is queued for their control centres; once every thread has
// been joined, what they could not deliver is kept, and only then are the
// objects written back (which keeps no tag of a change that went nowhere).
TEST_F(ShutdownWays, AcquisitionEndsBeforeTheUpperChannelsDeliverAndWhatIsKeptBeforeTheWriteBack) {
  table_channels[1] = Iec_Channel(1, 1);
  Upper_Channels[1].In_Use = 1;
  Upper_Channels[1].Protocol = TUpperProtocol::Iec_Tcp_Ip;
  std::mutex mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  auto services = Recording_Services();
  services.Keep_Undelivered_Events = [&] {
    note("keep, " + std::to_string(threads_log_.joined) + " joined");
    return true;
  };
  services.Write_Back_Objects = [&] { note("write back"); };
  Start(std::move(services));
  Close();
  program_->FormDestroy();
  EXPECT_EQ(threads_log_.Stops(), (std::vector<std::string>{"terminate comm_IEC_acq 1", "deliver comm_IEC_retr 1"}));
  EXPECT_EQ(order, (std::vector<std::string>{"keep, 2 joined", "write back"}));
}

// The upper server's commands still open are closed, each with its line,
// once every thread has been joined (the stations' threads have told what
// they know of them), before what was not delivered is kept and the
// objects are written back.
TEST_F(ShutdownWays, TheServersOpenCommandsAreClosedOnceEveryThreadHasEnded) {
  table_channels[1] = Iec_Channel(1, 1);
  Upper_Channels[1].In_Use = 1;
  Upper_Channels[1].Protocol = TUpperProtocol::Iec_Tcp_Ip;
  std::mutex mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  auto services = Recording_Services();
  services.Close_Server_Commands = [&] { note("server commands, " + std::to_string(threads_log_.joined) + " joined"); };
  services.Keep_Undelivered_Events = [&] {
    note("keep");
    return true;
  };
  services.Write_Back_Objects = [&] { note("write back"); };
  Start(std::move(services));
  Close();
  program_->FormDestroy();
  EXPECT_EQ(order, (std::vector<std::string>{"server commands, 2 joined", "keep", "write back"}));
}

// The program waits for its threads on its own clock, which does not move
// here: a thread that ends later than the wait's looks add up to (a second
// each in the program) is still joined before the objects are written back.
TEST_F(ShutdownWays, AThreadThatEndsLateIsJoinedBeforeTheWriteBack) {
  table_channels[1] = Iec_Channel(1, 1);
  std::atomic<int> joined_at_write_back{-1};
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] {
    joined_at_write_back = threads_log_.joined.load();
    ++write_backs;
  };
  Start(std::move(services));
  threads_log_.stop_delay = std::chrono::milliseconds(3 * Thread_Stop_Looks);
  Close();
  program_->FormDestroy();
  EXPECT_EQ(joined_at_write_back, 1);
  EXPECT_EQ(write_backs, 1);
  EXPECT_FALSE(Logged("Threads does not stop!")) << Log();
}

// A thread that does not stop in the time a restart gives it: the values
// are saved when that time has passed, and once more when the thread has
// ended and been joined, so that nothing it stored after the first write
// is lost.
TEST_F(ShutdownWays, AThreadThatOutlastsTheWaitHasTheObjectsWrittenBackAgainOnceJoined) {
  table_channels[1] = Iec_Channel(1, 1);
  std::mutex mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  std::atomic<bool> written{false};
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] {
    {
      std::lock_guard lock(mutex);
      order.push_back("write back, " + std::to_string(threads_log_.joined) + " joined");
    }
    written = true;
    threads_log_.hang = false;  // the thread comes to and ends
  };
  Start(std::move(services));
  threads_log_.hang = true;
  // The program's clock runs on while the program waits, until the first
  // write has begun.
  std::atomic<bool> destroyed{false};
  std::thread clock_runs([&] {
    while (!written && !destroyed) {
      clock_.Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Close();
  program_->FormDestroy();
  destroyed = true;
  clock_runs.join();
  EXPECT_EQ(order, (std::vector<std::string>{"write back, 0 joined", "write back, 1 joined"}));
  EXPECT_TRUE(Logged("Threads does not stop!")) << Log();
  EXPECT_TRUE(Logged("  Normal Shutdown, the objects' values written back\r\n")) << Log();
}

// A thread that never ends: after the write-back the program waits for it
// once more as long, on its own clock, and then ends without it, naming
// it, with a failure, and without freeing what the thread may still use.
TEST_F(ShutdownWays, AThreadThatNeverEndsIsWaitedForAsLongOnceMoreThenNamedAndLeft) {
  table_channels[1] = Iec_Channel(1, 1);
  Start(Recording_Services());
  threads_log_.hang = true;
  std::atomic<bool> destroyed{false};
  std::thread clock_runs([&] {
    while (!destroyed) {
      clock_.Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Close();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  const std::string said = ::testing::internal::GetCapturedStderr();
  destroyed = true;
  clock_runs.join();
  EXPECT_TRUE(program_->Threads_Abandoned());
  EXPECT_EQ(program_->Exit_Status(), 1);
  EXPECT_EQ(write_backs, 1);
  EXPECT_NE(said.find("Shutdown: comm_IEC_acq 1 did not stop within 120 s; the program ends without it"),
            std::string::npos)
      << said;
  EXPECT_TRUE(Logged("Shutdown ended on a failure, the objects' values written back")) << Log();
  threads_log_.hang = false;  // so that the fixture may end it
}

// A thread held in a call that never returns (a port or socket call) does
// not hold the stop: whatever the thread, the line that names it comes
// when the stop's budget of the program's clock has passed, what the
// groups' stores hold is kept, and the status says what happened: 1 for
// a station's thread left behind, 6 when an upper channel's thread held
// changes that are lost with it (its group marked so for the write-back).
struct Held_Case {
  const char* Name;
  TThreadKind Held;
  const char* Named;                   // on stderr
  std::vector<std::string> Order;      // the keep and the write-backs
  int Status;
  const char* Last;
};
void PrintTo(const Held_Case& c, std::ostream* os) { *os << c.Name; }
class ShutdownHeldThread : public ShutdownWays, public ::testing::WithParamInterface<Held_Case> {};

TEST_P(ShutdownHeldThread, EndsWithinItsBudgetNamingTheThreadKeepingWhatItCanWithItsStatus) {
  const Held_Case& c = GetParam();
  table_channels[1] = Iec_Channel(1, 1);
  Upper_Channels[1].In_Use = 1;
  Upper_Channels[1].Protocol = TUpperProtocol::Iec_Tcp_Ip;
  std::mutex mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  std::optional<std::chrono::steady_clock::duration> first_after;  // of the program's clock, from the stop
  std::chrono::steady_clock::time_point stop_began;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    if (!first_after) first_after = clock_.Now_Steady() - stop_began;
    order.push_back(what);
  };
  auto services = Recording_Services();
  services.Keep_Undelivered_Events = [&] {
    note("keep");
    return true;
  };
  services.Write_Back_Objects = [&] { note("write back"); };
  Start(std::move(services));
  threads_log_.hang_kind = static_cast<int>(c.Held);
  threads_log_.hang = true;
  // The program's clock moves a tenth of a second with each look at a
  // thread: however long the machine takes, the budget is counted in looks
  // (and the few looks after a wait, naming the threads, add a little).
  threads_log_.on_look = [this] { clock_.Advance(std::chrono::milliseconds(100)); };
  Close();
  stop_began = clock_.Now_Steady();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  const std::string said = ::testing::internal::GetCapturedStderr();
  const auto took = clock_.Now_Steady() - stop_began;
  threads_log_.on_look = nullptr;
  EXPECT_TRUE(Logged("Threads does not stop!")) << Log();
  ASSERT_TRUE(first_after);
  EXPECT_GE(*first_after, Thread_Stop_Time) << "the delivery had its time";
  EXPECT_LE(*first_after, Thread_Stop_Time + std::chrono::seconds(2)) << "the line, then the keep or write-back";
  EXPECT_LE(took, 2 * Thread_Stop_Time + std::chrono::seconds(4));
  EXPECT_NE(said.find(c.Named), std::string::npos) << said;
  EXPECT_EQ(order, c.Order);
  EXPECT_TRUE(program_->Threads_Abandoned());
  EXPECT_EQ(program_->Exit_Status(), c.Status);
  EXPECT_TRUE(Logged(std::string("  ") + c.Last + "\r\n")) << Log();
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), c.Status == Events_Lost_Exit_Status ? 1 : 0);
  threads_log_.hang = false;  // so that the fixture may end it
}

INSTANTIATE_TEST_SUITE_P(
    , ShutdownHeldThread,
    ::testing::Values(
        Held_Case{"a_stations_thread", TThreadKind::Iec_Acq, "Shutdown: comm_IEC_acq 1 did not stop within 60 s",
                  {"keep", "write back"}, 1, "Shutdown ended on a failure, the objects' values written back"},
        Held_Case{"an_upper_channels_thread", TThreadKind::Iec_Retr,
                  "Shutdown: comm_IEC_retr 1 did not stop within 60 s", {"write back", "keep", "write back"},
                  Events_Lost_Exit_Status,
                  "Shutdown ended on a failure, changes for the control centres lost, the objects' values written "
                  "back"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A write-back of the objects held by a disk or table that does not
// answer (a hung mount, a lock a stuck thread holds) does not hold the
// stop, with or without a hardware watchdog: once its time of the
// program's clock has passed, the stop names it, keeps what it kept, ends
// without waiting for it (as for a thread that does not stop) with its
// status. A write that is long but ends within its time is waited for.
struct Held_Write_Case {
  const char* Name;
  // How long of the program's clock the write takes; nullopt: it never ends.
  std::optional<std::chrono::seconds> Takes;
  bool Keep_Fails;
  int Status;
  const char* Last;
};
void PrintTo(const Held_Write_Case& c, std::ostream* os) { *os << c.Name; }
class ShutdownHeldWriteBack : public ShutdownWays, public ::testing::WithParamInterface<Held_Write_Case> {};

TEST_P(ShutdownHeldWriteBack, EndsWithinItsTimeNamingTheWriteBackKeepingWhatItCanWithItsStatus) {
  const Held_Write_Case& c = GetParam();
  table_channels[1] = Iec_Channel(1, 1);
  std::mutex mutex;  // the write-back notes from its own thread
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  std::atomic<bool> stopping{false}, stopped{false}, released{false};
  auto services = Recording_Services();
  services.Keep_Undelivered_Events = [&] {
    note("keep");
    return !c.Keep_Fails;
  };
  // The program's clock runs while the write is under way (until the stop
  // has returned, so that the stop's own time can be measured).
  services.Write_Back_Objects = [&] {
    if (!stopping) return;
    note("write back");
    const auto began = clock_.Now_Steady();
    while (!released && !stopped) {
      if (c.Takes && clock_.Now_Steady() - began >= *c.Takes) return;
      clock_.Advance(std::chrono::milliseconds(250));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!released && !c.Takes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Start(std::move(services));
  Close();
  stopping = true;
  const auto stop_began = clock_.Now_Steady();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  stopped = true;
  const std::string said = ::testing::internal::GetCapturedStderr();
  const auto took = clock_.Now_Steady() - stop_began;
  const int status = program_->Exit_Status();
  const bool abandoned = program_->Threads_Abandoned();
  released = true;
  program_.reset();  // the write ends here, while what it uses lives
  EXPECT_EQ(order, (std::vector<std::string>{"keep", "write back"}));
  EXPECT_EQ(status, c.Status);
  EXPECT_TRUE(Logged(std::string("  ") + c.Last + "\r\n")) << Log();
  const std::string named =
      "Shutdown: the objects' write-back did not end within 600 s; the objects' last values NOT written back, the "
      "program ends without waiting for it";
  EXPECT_EQ(said.find(named) != std::string::npos, !c.Takes) << said;
  EXPECT_EQ(Logged(named), !c.Takes) << Log();
  EXPECT_EQ(abandoned, !c.Takes);
  if (!c.Takes) {
    EXPECT_GE(took, Write_Back_Time) << "the write had its time";
    EXPECT_LE(took, Write_Back_Time + Thread_Stop_Time) << "the line, then the end";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , ShutdownHeldWriteBack,
    ::testing::Values(
        Held_Write_Case{"a_write_that_never_ends", std::nullopt, false, 1,
                        "Shutdown ended on a failure, the objects' last values NOT written back"},
        // A lost change says so in the status, as where a thread was left.
        Held_Write_Case{"a_write_that_never_ends_and_lost_changes", std::nullopt, true, Events_Lost_Exit_Status,
                        "Shutdown ended on a failure, changes for the control centres lost, the objects' last values "
                        "NOT written back"},
        Held_Write_Case{"a_long_write_within_its_time", Write_Back_Time - std::chrono::seconds(10), false, 0,
                        "Normal Shutdown, the objects' values written back"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A stop that loses changes the stations were acknowledged for (the kept
// file not written, or changes neither delivered nor kept) is no normal
// stop: said on stderr and in the end line, with a status of its own,
// which the service unit does not take for a clean end.
TEST_F(ShutdownWays, AStopThatLosesChangesForTheControlCentresEndsWithStatus6) {
  auto services = Recording_Services();
  services.Keep_Undelivered_Events = [] { return false; };
  Start(std::move(services));
  Close();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(program_->Exit_Status(), Events_Lost_Exit_Status);
  EXPECT_NE(said.find("Shutdown: changes the stations were acknowledged for are lost (neither delivered to their "
                      "control centres nor kept); the program ends with status 6"),
            std::string::npos)
      << said;
  EXPECT_TRUE(Logged("  Shutdown ended on a failure, changes for the control centres lost, the objects' values "
                     "written back\r\n"))
      << Log();
  EXPECT_FALSE(Logged("Normal Shutdown")) << Log();
}

// --------------------------------------------------------- watchdog

struct TimeoutCase {
  const char* name;
  platform::TWatchdogTimeout answer;  // what the device makes of the request
  const char* logged;
};

class WatchdogTimeoutTest : public ProgramTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(WatchdogTimeoutTest, SetWhenOpenedAndLogged) {
  const TimeoutCase c = GetParam();
  Write_Conf("watchdog = true\n");
  Make_Program(Recording_Services());
  program_->FormCreate();
  watchdog_answer_ = c.answer;
  Tick();
  ASSERT_NE(watchdog_, nullptr);
  EXPECT_EQ(watchdog_->asked_timeout, 60);  // covers the 31 s countdown, the longest time without kicks
  EXPECT_TRUE(Logged(c.logged)) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WatchdogTimeoutTest,
    ::testing::Values(
        TimeoutCase{"Taken", {true, 60}, "  Watchdog time-out 60 s\r\n"},
        TimeoutCase{"TakenShorter", {true, 45}, "  Watchdog time-out 45 s (60 s asked for)\r\n"},
        TimeoutCase{"TooShortForTheCountdown", {true, 16},
                    "  Watchdog time-out 16 s (60 s asked for), shorter than the 31 s shutdown countdown\r\n"},
        TimeoutCase{"RefusedKeepsItsOwn", {false, 30},
                    "  Watchdog time-out of 60 s refused, the device keeps 30 s, shorter than the 31 s shutdown "
                    "countdown\r\n"},
        TimeoutCase{"RefusedKeepsALongOne", {false, 120},
                    "  Watchdog time-out of 60 s refused, the device keeps 120 s\r\n"},
        TimeoutCase{"RefusedUnknown", {false, 0}, "  Watchdog time-out of 60 s refused, the device keeps its own\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

using WatchdogTest = ProgramTest;

TEST_F(WatchdogTest, NoPauseBetweenKicksReachesTheTimeoutThroughAStandbyReloadAndAShutdown) {
  table_channels[1] = Iec_Channel(1, 1);
  Write_Conf("watchdog = true\nfailure_command = reset\nmirror_data_path = /nonexistent/\nno_sarvo_event_sync = yes\n"
             "server_connection_delay_for_standby = 90000\n");
  Start(Recording_Services());
  ASSERT_EQ(Is_Active, 0);
  Tick(5);
  std::filesystem::create_directories(dir_ / "Svx_Gateway_config_replace");
  dir_.Write("Svx_Gateway_config_replace/Refresh.cmp", "0");  // no tables: the running set is loaded again
  program_->Run_Guarded([this] { program_->Timer4Timer(); });
  Wait_Threads_Ended();
  for (int s = 1; s <= 120; ++s) {
    Tick();
    if (s % 60 == 0) Supervise();
  }
  ASSERT_TRUE(Logged("* Restarting threads ")) << Log();
  program_->AutomaticShutdown(Reason_Supervision);
  Tick_100ms(310);
  program_->FormDestroy();
  ASSERT_EQ(power_->actions.size(), 1u);
  const auto end = clock_.Now_Steady();  // the machine goes down

  const int timeout = watchdog_->asked_timeout;
  ASSERT_GT(timeout, 0);
  std::vector<std::chrono::steady_clock::time_point> times = watchdog_->kick_times;
  times.push_back(end);
  std::chrono::steady_clock::duration longest{};
  for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
  EXPECT_LT(longest, std::chrono::seconds(timeout));
}

TEST_F(ShutdownWays, TheConfiguratorsTransfersAreWithdrawnBeforeTheThreadsStop) {
  table_channels[1] = Iec_Channel(1, 1);
  Start(Recording_Services());
  int joined_then = -1;
  view_.on_withdraw = [&] { joined_then = threads_log_.joined; };
  Close();
  program_->FormDestroy();
  EXPECT_EQ(joined_then, 0);
  EXPECT_GT(threads_log_.joined, 0);
}

struct CloseCase {
  const char* name;
  TWay close;
};

class CloseKicksTest : public ShutdownWays, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseKicksTest, WatchdogIsKickedWhileTheObjectsAreWrittenBack) {
  std::atomic<bool> kicked_meanwhile{false};
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] {
    const int at_start = watchdog_->kicks;
    kicked_meanwhile = testing_support::Eventually([&] { return watchdog_->kicks >= at_start + 3; });
  };
  Write_Conf("watchdog = true\n");
  Start(std::move(services));
  GetParam().close(*this);
  program_->FormDestroy();
  EXPECT_TRUE(kicked_meanwhile);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseKicksTest,
                         ::testing::Values(CloseCase{"OperatorCloses", [](ShutdownWays& t) { t.Close(); }},
                                           CloseCase{"UpsShutdown", [](ShutdownWays& t) { t.Shutdown(Reason_UPS); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The status the process ends with: a service manager tells a stop it
// asked for from a failure by it (and restarts the program on a failure).
struct ExitStatusCase {
  const char* name;
  TWay way;
  int status;
};

class ExitStatusTest : public ShutdownWays, public ::testing::WithParamInterface<ExitStatusCase> {};

TEST_P(ExitStatusTest, OnlyAStopAskedForEndsWithStatus0) {
  Start(Recording_Services());
  GetParam().way(*this);
  program_->FormDestroy();
  EXPECT_EQ(program_->Exit_Status(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExitStatusTest,
    ::testing::Values(ExitStatusCase{"OperatorCloses", [](ShutdownWays& t) { t.Close(); }, 0},
                      ExitStatusCase{"ShutdownCancelled", [](ShutdownWays& t) { t.Cancelled_Shutdown(); }, 0},
                      ExitStatusCase{"AutomaticShutdown", [](ShutdownWays& t) { t.Shutdown(Reason_Supervision); }, 1},
                      ExitStatusCase{"UnexpectedException", [](ShutdownWays& t) { t.Fail(); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The log's last line says how the run ended and whether its values were
// written, and comes after the write-back: "Normal Shutdown" was written
// when the window closed, before it, and a stop cut short in between
// (SIGQUIT, SIGXCPU, a failed write) left a log that claimed a normal end.
struct EndLineCase {
  const char* name;
  TWay way;
  bool write_back_fails;
  const char* last_line;
  // The write-back wrote some objects and not others, and says so.
  const char* written_part = nullptr;
};

class EndLineTest : public ShutdownWays, public ::testing::WithParamInterface<EndLineCase> {};

TEST_P(EndLineTest, FollowsTheWriteBackAndSaysWhatItWrote) {
  const EndLineCase& c = GetParam();
  auto services = Recording_Services();
  bool ended_before_the_write = false;
  services.Write_Back_Objects = [this, &c, &ended_before_the_write] {
    ended_before_the_write = Logged("Normal Shutdown") || Logged("Shutdown ended");
    if (c.written_part) throw TWriteBackIncomplete("table Objektid in /site", c.written_part);
    if (c.write_back_fails) throw TFileCreateError("table Objektid in /site not written back");
  };
  Start(std::move(services));
  c.way(*this);
  EXPECT_FALSE(Logged("Normal Shutdown")) << "before the write-back";
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ended_before_the_write);
  const std::string log = Log();
  const size_t last = log.rfind("\r\n", log.size() - 3);
  EXPECT_EQ(log.substr(last + 2 + 21), std::string(c.last_line) + "\r\n") << log;  // after the date and time
  if (std::string_view(c.last_line).find("Normal Shutdown") == std::string_view::npos) {
    EXPECT_FALSE(Logged("Normal Shutdown")) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndLineTest,
    ::testing::Values(
        EndLineCase{"OperatorCloses", [](ShutdownWays& t) { t.Close(); }, false,
                    "Normal Shutdown, the objects' values written back"},
        EndLineCase{"OperatorClosesAndTheWriteBackFails", [](ShutdownWays& t) { t.Close(); }, true,
                    "Shutdown ended on a failure, the objects' last values NOT written back"},
        // A table replaced under the program, without one object's row:
        // the other four were written, and the line says so.
        EndLineCase{"OperatorClosesAndTheWriteBackLeavesOneOut", [](ShutdownWays& t) { t.Close(); }, true,
                    "Shutdown ended on a failure, 4 of 5 objects' last values written back, NOT those of object "
                    "1005 (no row with that MOOTMISE_ID)",
                    "4 of 5 objects' last values written back, NOT those of object 1005 (no row with that "
                    "MOOTMISE_ID)"},
        EndLineCase{"ShutdownCancelled", [](ShutdownWays& t) { t.Cancelled_Shutdown(); }, false,
                    "Shutdown ended, the objects' values written back"},
        EndLineCase{"AutomaticShutdown", [](ShutdownWays& t) { t.Shutdown(Reason_Supervision); }, false,
                    "Shutdown ended on a failure, the objects' values written back"}),
    [](const auto& info) { return std::string(info.param.name); });

// A program stopped before its configuration loaded writes nothing back,
// and says so.
TEST_F(ShutdownWays, AStopBeforeTheConfigurationLoadedSaysNothingWasWrittenBack) {
  Make_Program(Recording_Services());
  program_->FormCreate();
  Close();
  program_->FormDestroy();
  EXPECT_TRUE(Logged("  Normal Shutdown, no configuration loaded, no objects to write back\r\n")) << Log();
  EXPECT_EQ(write_backs, 0);
}

// The values of the run that cannot be written back at the end are said
// where a service manager looks, and the program ends with a failure.
TEST_F(ShutdownTest, AWriteBackThatFailsAtTheEndIsSaidAndEndsWithStatus1) {
  auto services = Recording_Services();
  services.Write_Back_Objects = [] { throw TFileCreateError("table Objektid in /site not written back"); };
  Start(std::move(services));
  program_->FormClose();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  const std::string said =
      "Shutdown: the objects' last values were not written back (table Objektid in /site not written back)";
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(said), std::string::npos);
  EXPECT_TRUE(Logged(said));
  EXPECT_EQ(program_->Exit_Status(), 1);
}

// A write-back that wrote some objects and not others says which, where a
// service manager looks, and the program ends with a failure.
TEST_F(ShutdownTest, AWriteBackThatLeavesObjectsOutAtTheEndNamesThemAndEndsWithStatus1) {
  auto services = Recording_Services();
  services.Write_Back_Objects = [] {
    throw TWriteBackIncomplete("table Objektid in /site",
                               "4 of 5 objects' last values written back, NOT those of object 1005 (no row with "
                               "that MOOTMISE_ID)");
  };
  Start(std::move(services));
  program_->FormClose();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  const std::string said =
      "Shutdown: not every object's last values were written back (table Objektid in /site: 4 of 5 objects' last "
      "values written back, NOT those of object 1005 (no row with that MOOTMISE_ID))";
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(said), std::string::npos);
  EXPECT_TRUE(Logged(said)) << Log();
  EXPECT_EQ(program_->Exit_Status(), 1);
}

// A step of the stop that fails with an exception once left the status at
// 0: the service manager took a stop that may have left threads running or
// values unsaved for an orderly one. The step is said where it looks, the
// status is 1, and the steps after it run all the same.
enum class TBrokenStep { Thread_Stop, Write_Back_Wait, Transfers, Server_Sockets, Saving };

struct BrokenStepCase {
  const char* name;
  TBrokenStep step;
  const char* said;
  // A stop that failed left the thread unjoined at the first write: the
  // objects are written again once it has been joined.
  int write_backs = 1;
};

class BrokenStepTest : public ProgramTest, public ::testing::WithParamInterface<BrokenStepCase> {};

TEST_P(BrokenStepTest, IsSaidAndEndsWithStatus1AndTheStepsAfterItRun) {
  const BrokenStepCase& c = GetParam();
  table_channels[1] = Iec_Channel(1, 1);
  Write_Conf("watchdog = true\n");
  auto services = Recording_Services();
  services.Write_Back_Objects = [this, &c] {
    // The GUI thread kicks the watchdog while it waits for this write.
    if (c.step == TBrokenStep::Write_Back_Wait) watchdog_->kick_throws = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++write_backs;
  };
  if (c.step == TBrokenStep::Server_Sockets) services.Close_Server_Sockets = [] { throw TSocketError("reset"); };
  if (c.step == TBrokenStep::Saving) services.Save_Error_Counters = [] { throw std::runtime_error("disk full"); };
  Start(std::move(services));
  if (c.step == TBrokenStep::Thread_Stop) threads_log_.terminate_throws = true;
  if (c.step == TBrokenStep::Transfers) view_.on_withdraw = [] { throw std::logic_error("no such transfer"); };
  program_->FormClose();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.said), std::string::npos) << c.said;
  EXPECT_TRUE(Logged(c.said)) << Log();
  EXPECT_TRUE(Logged("FD Shutdown Exception!")) << Log();
  EXPECT_EQ(program_->Exit_Status(), 1);
  EXPECT_EQ(threads_log_.joined, 1);
  program_.reset();  // a write the GUI thread stopped waiting for ends here
  EXPECT_EQ(write_backs, c.write_backs);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BrokenStepTest,
    ::testing::Values(
        BrokenStepCase{"ThreadStop", TBrokenStep::Thread_Stop,
                       "Shutdown: stopping the threads failed (the thread's stop request failed); the program ends "
                       "with status 1",
                       2},
        BrokenStepCase{"WriteBackWait", TBrokenStep::Write_Back_Wait,
                       "Shutdown: writing the objects back failed (watchdog device gone); the program ends with "
                       "status 1"},
        BrokenStepCase{"Transfers", TBrokenStep::Transfers,
                       "Shutdown: withdrawing the configurator's transfers failed (no such transfer)"},
        BrokenStepCase{"ServerSockets", TBrokenStep::Server_Sockets, "Shutdown: closing the server sockets failed (reset)"},
        BrokenStepCase{"Saving", TBrokenStep::Saving,
                       "Shutdown: saving the Sarvo events and the error counters failed (disk full)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExceptionCase {
  const char* name;
  std::function<void()> raise;
  const char* cls;
  bool reboot;
};

TEST_F(ShutdownTest, ExceptionHandlerRestartsOnlyOnUnlistedClasses) {
  const ExceptionCase cases[] = {
      {"database", [] { throw TDatabaseError("no table"); }, "Configuration not loaded: no table", false},
      {"file", [] { throw TFileCreateError("no file"); }, "EFCreateError", false},
      {"overflow", [] { throw TIntOverflowError("big"); }, "EIntOverflow", false},
      {"socket", [] { throw TSocketError("reset"); }, "ESocketError", false},
      {"other", [] { throw std::out_of_range("index"); }, "std::out_of_range", true},
  };
  Start(Recording_Services());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    power_->actions.clear();
    program_->Run_Guarded(c.raise);
    // A database failure is said in the engineer's words, not the class's.
    EXPECT_TRUE(Logged(c.name == std::string("database") ? c.cls : std::string(" - ") + c.cls));
    EXPECT_EQ(!power_->actions.empty(), c.reboot);
    if (c.reboot) {
      EXPECT_EQ(power_->actions[0], platform::TPowerAction::Reboot);
    }
  }
  EXPECT_TRUE(Logged("Shutdown due to Exception! "));
}

TEST_F(ProgramTest, TheFirstExceptionHandlerSeesEachExceptionBeforeTheProgram) {
  Start(Recording_Services());
  std::vector<std::string> seen;
  program_->Before_Exception_Handling = [&](const std::exception& e) {
    seen.emplace_back(e.what());
    EXPECT_FALSE(Logged("no table"));  // before the program's own handling
    throw std::runtime_error("display gone");
  };
  program_->Run_Guarded([] { throw TDatabaseError("no table"); });
  EXPECT_EQ(seen, std::vector<std::string>{"no table"});
  // A failing first handler leaves the program's handling as it was.
  EXPECT_TRUE(Logged("display gone"));
  EXPECT_TRUE(Logged("Configuration not loaded: no table"));
  EXPECT_FALSE(Logged("EDatabaseError"));
}

}  // namespace
}  // namespace conc
