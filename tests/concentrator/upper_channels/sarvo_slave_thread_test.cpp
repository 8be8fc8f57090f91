// The Sarvo slave thread on a pseudo-terminal, played by a scripted upper
// master written from the protocol's description alone: requests of 4
// bytes (wire address, command, data, 8-bit sum), 0x55 alone as the
// acknowledge, other stations' answers on the same line, radio trailers.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "platform/clock_setter.h"
#include "platform/text_helpers.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int32_t A = 3;
constexpr uint8_t Upper = 2;
constexpr int32_t Upper_Status = 700;

// The upper master's side of the line.
Bytes Request(int station, uint8_t command, uint8_t data) {
  Bytes r{static_cast<uint8_t>(station - 1), command, data};
  r.push_back(static_cast<uint8_t>(r[0] + r[1] + r[2]));
  return r;
}

// Address A's status answer for emulated kind 5: five bytes, the fifth
// the flag byte (no unread events, no overrun, not blocked).
Bytes Status_Answer() {
  Bytes a{A - 1, 0xC6, 0x11, 0x22, 0x33, 0x44, 0x50};
  unsigned sum = 0;
  for (uint8_t b : a) sum += b;
  a.push_back(static_cast<uint8_t>(sum));
  return a;
}

class SarvoSlaveThread : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(9, pty.Slave_Path());
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Is_Active = 1;
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 50;
    TUpperChannelRec& u = Upper_Channels[Upper];
    u.Number = Upper;
    u.Protocol = TUpperProtocol::Sarvo;
    u.In_Use = 1;
    u.Port = 9;
    u.Baud_Index = 8;
    u.Prot_Ver = 5;
    u.Sarvo_Address = 40;
    u.Status_Point = 30;
    u.Status_Object = Upper_Status;
    Sarvo_Address_In_Use[A] = 1;
    Sarvo_Address_Ready[A] = 1;
    Sarvo_Address_Blocked[A] = 0;
    {
      std::lock_guard lock(Sarvo_Mutex);
      Sarvo_Status_Bits[A] = {0x11, 0x22, 0x33, 0x44, 0x50, 0, 0, 0, 0, 0};
    }
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    thread.reset();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  void Start() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    thread = std::make_unique<comm_Svx_retr>(Upper, s);
    thread->Start();
  }
  Bytes Read(size_t n, std::chrono::milliseconds limit = 2000ms) { return Read_From(pty.Master_Fd(), n, limit); }
  static Bytes Read_From(int fd, size_t n, std::chrono::milliseconds limit) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t b[64];
      const ssize_t got = ::read(fd, b, std::min(sizeof b, n - out.size()));
      if (got > 0) out.insert(out.end(), b, b + got);
    }
    return out;
  }
  // Everything that comes within `quiet` of silence.
  Bytes Drain(std::chrono::milliseconds quiet = 150ms) {
    Bytes out;
    for (;;) {
      const Bytes b = Read(64, quiet);
      if (b.empty()) return out;
      out.insert(out.end(), b.begin(), b.end());
    }
  }
  testing_support::PtyPair pty;
  platform::FakeClock clock{{2026, 3, 1, 2, 5, 10, 20, 0}};
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<comm_Svx_retr> thread;
};

struct Request_Case {
  const char* Name;
  Bytes Sent;      // what the upper master writes
  Bytes Expected;  // what the slave answers
};

class SarvoSlaveLine : public SarvoSlaveThread, public testing::WithParamInterface<Request_Case> {};

TEST_P(SarvoSlaveLine, AnswersWhatIsItsOwn) {
  const Request_Case& c = GetParam();
  Start();
  pty.Write(c.Sent);
  EXPECT_EQ(Drain(), c.Expected);
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveLine,
    testing::Values(
        Request_Case{"status", Request(A, 0xC6, 0), Joined({{0x55}, Status_Answer()})},
        // Another station's acknowledge before the request is skipped.
        Request_Case{"leading_acknowledge", Joined({{0x55}, Request(A, 0xC6, 0)}), Joined({{0x55}, Status_Answer()})},
        Request_Case{"bad_sum", {A - 1, 0xC6, 0, 0x00}, {}},
        Request_Case{"other_station", Request(4, 0xC6, 0), {}},
        Request_Case{"address_above_48", Request(49, 0xC6, 0), {}},
        Request_Case{"clock_part_acknowledged_only", Request(A, 0xF6, 0x10), {0x55}}),
    [](const testing::TestParamInfo<Request_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoSlaveThread, HearsAnotherStationsAnswerThrough) {
  Start();
  // Station 4 is asked and answers (0x55 and 8 bytes); then our own.
  Bytes other{3, 0xC6, 1, 2, 3, 4, 5};
  unsigned sum = 0;
  for (uint8_t b : other) sum += b;
  other.push_back(static_cast<uint8_t>(sum));
  pty.Write(Request(4, 0xC6, 0));
  std::this_thread::sleep_for(20ms);
  pty.Write(Joined({{0x55}, other}));
  std::this_thread::sleep_for(50ms);
  pty.Write(Request(A, 0xC6, 0));
  EXPECT_EQ(Drain(), Joined({{0x55}, Status_Answer()}));
}

TEST_F(SarvoSlaveThread, RadioAnswersCarryTheTrailer) {
  Upper_Channels[Upper].Radio = 1;
  Start();
  pty.Write(Request(A, 0xC6, 0));
  EXPECT_EQ(Drain(), Joined({{0x55}, Status_Answer(), {0xFF, 0xFF}}));
}

TEST_F(SarvoSlaveThread, SilenceFailsTheChannelAndARequestRestoresIt) {
  // Reads of 1 s each: 8 failed reads make the 8 s of silence.
  Comm_Timeouts_Table.Read_Total_Multiplier[8] = 0;
  Comm_Timeouts_Table.Read_Total_Constant[8] = 1000;
  Start();
  pty.Write(Request(A, 0xC6, 0));
  Drain();
  ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[Upper].State.load() == 0; }));
  ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[Upper].State.load() == 1; }, 30000ms));
  EXPECT_TRUE(Sarvo_Point(40, 30));
  pty.Write(Request(A, 0xC6, 0));
  Drain();
  ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[Upper].State.load() == 0; }));
  EXPECT_FALSE(Sarvo_Point(40, 30));
}

TEST_F(SarvoSlaveThread, IncrementsTwiceGiveZerosTheSecondTime) {
  Add_Sarvo_Increments(A, 5, 6);
  Start();
  pty.Write(Request(A, 0xBD, 0));
  const Bytes first = Drain();
  pty.Write(Bytes{0x55});
  pty.Write(Request(A, 0xBD, 0));
  const Bytes second = Drain();
  EXPECT_EQ(first, (Bytes{0x55, A - 1, 0xBD, 5, 0, 6, 0, static_cast<uint8_t>(A - 1 + 0xBD + 11)}));
  EXPECT_EQ(second, (Bytes{0x55, A - 1, 0xBD, 0, 0, 0, 0, static_cast<uint8_t>(A - 1 + 0xBD)}));
}

// The upper master's select and execute of point 5 at address A, which a
// Sarvo station of channel 1 (no thread runs it) is to carry out.
class SarvoSlaveThreadCommands : public SarvoSlaveThread {
 protected:
  void SetUp() override {
    SarvoSlaveThread::SetUp();
    Settings.log_level = 1;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Sarvo;
    ch.In_Use = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 9;
    c.In_Use = 1;
    c.Retr_Addr = A;
    c.Active_Control_Channel = 255;
  }
  // The command waits at the station, untaken; its answer slot.
  int16_t Select_And_Execute() {
    Start();
    pty.Write(Request(A, 0xE7, 0x86));
    const Bytes select = Drain();
    pty.Write(Bytes{0x55});
    EXPECT_EQ(select, Joined({{0x55}, Request(A, 0xE7, 0x86)}));
    pty.Write(Request(A, 0x2F, 0x86));
    EXPECT_EQ(Drain(), Bytes{0x55});
    EXPECT_TRUE(testing_support::Eventually([] { return Channels[1].Request.load() == 1; }));
    return Channels[1].Controllers[1].Command_Ticket.load();
  }
  static TCommandTake Take() {
    return Take_Command(Channels[1], 6, [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; });
  }
  size_t Count_In_Log(const std::string& line) const {
    const std::string log = dir_.Read("cs_log.txt");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  static constexpr const char* Line_Start = "Sarvo Up command at address 3, point 5 from channel 2 to channel 1, station 9: ";
};

// The thread stops in order while the command waits untaken: the thread
// writes its line itself, before its end's, while the GUI thread (stopping
// the program) serves nothing; the command is withdrawn and never goes.
TEST_F(SarvoSlaveThreadCommands, AtItsStopACommandNoThreadTookIsWithdrawnAndLogged) {
  ASSERT_NE(Select_And_Execute(), 0);
  gui_thread->Stop();
  thread.reset();
  const std::string line = std::string(Line_Start) + "not sent before the stop";
  EXPECT_EQ(Count_In_Log(line), 1u) << dir_.Read("cs_log.txt");
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_LT(log.find(line), log.find("Sarvo Up thread ended; upper channel 2")) << log;
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 0);
  EXPECT_EQ(Channels[1].Request.load(), 0);
  EXPECT_EQ(Take().Taken.Slot, 0) << "its channel's thread never takes it";
}

// The station's channel ends the command as it stops, while the slave
// still runs and the GUI thread serves nothing: its line is in the log at
// once, and once only.
TEST_F(SarvoSlaveThreadCommands, ACommandEndedAsItsStationsChannelStopsIsLoggedOnce) {
  const int16_t ticket = Select_And_Execute();
  ASSERT_NE(ticket, 0);
  ASSERT_EQ(Take().Taken.Slot, 1);
  gui_thread->Stop();
  // As the IEC master ends a command whose execute had not gone out.
  ASSERT_TRUE(Answer_Command(ticket, Command_Failed, TCommandEnd::Not_Sent_At_Stop));
  Drop_Running_Command(Channels[1]);
  const std::string line = std::string(Line_Start) + "not sent before the stop";
  EXPECT_TRUE(testing_support::Eventually([&] { return Count_In_Log(line) == 1; })) << dir_.Read("cs_log.txt");
  thread.reset();
  EXPECT_EQ(Count_In_Log(line), 1u) << dir_.Read("cs_log.txt");
  EXPECT_EQ(Count_In_Log(Line_Start), 1u) << dir_.Read("cs_log.txt");
}

// A date sent alone waits for a time of day that may follow in the same
// setting; once the master moves on to another station, or stays silent
// longer than its retries of the parts to come would take, the date is
// set alone, with the PC's time of day: months from the PC's, it cannot
// be a day wrong for the PC's time of day.
struct Lone_Date_Case {
  const char* Name;
  Bytes Then;  // what the master sends after the date
};

class SarvoSlaveLoneDate : public SarvoSlaveThread, public testing::WithParamInterface<Lone_Date_Case> {};

TEST_P(SarvoSlaveLoneDate, IsSetOnceTheMasterMovesOn) {
  platform::FakeClockSetter setter;
  platform::Install_Clock_Setter(&setter);
  Start();
  for (const auto& [command, value] : {std::pair{0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x24}}) {
    pty.Write(Request(A, static_cast<uint8_t>(command), static_cast<uint8_t>(value)));
    EXPECT_EQ(Read(1), Bytes{0x55});
  }
  const bool silence = GetParam().Then.empty();
  if (silence) {
    // Reads time out meanwhile: a pause a retry may make ends nothing.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(setter.Count(), 0) << "the date waits through the master's pause";
    clock.Advance(Sarvo_Clock_Half_Wait(Upper_Channels[Upper].Baud_Index));
  }
  platform::TSystemTime expected = clock.Now_Local();
  expected.Month = 12;
  expected.Day = 24;
  expected.Day_Of_Week = 4;
  pty.Write(GetParam().Then);
  EXPECT_TRUE(testing_support::Eventually([&] { return setter.Count() == 1; }));
  thread.reset();
  platform::Install_Clock_Setter(nullptr);
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(*setter.Last(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoSlaveLoneDate,
                         testing::Values(Lone_Date_Case{"another_station_asked", Request(4, 0xC6, 0)},
                                         Lone_Date_Case{"silence", {}}),
                         [](const testing::TestParamInfo<Lone_Date_Case>& i) { return std::string(i.param.Name); });

// A Sarvo master sends the second, then year, month, day, hour and minute,
// each awaiting its acknowledge, and pauses 400 ms after one it missed
// before it sends the part again. Found by testers: one such retry between
// the date and the time, longer than a read's time-out, had the date set
// alone with the PC's time of day and then the time alone, and with the
// master and the PC on either side of midnight the clock ended a day off.
// The date waits through the pause; the clock is set once, to the
// master's instant.
struct Paused_Setting_Case {
  const char* Name;
  platform::TSystemTime Pc;
  platform::TSystemTime Master;
  std::chrono::milliseconds Pause;  // between the day and the hour
};

class SarvoSlavePausedSetting : public SarvoSlaveThread, public testing::WithParamInterface<Paused_Setting_Case> {};

TEST_P(SarvoSlavePausedSetting, SetsTheMastersInstantOnce) {
  const Paused_Setting_Case& c = GetParam();
  platform::FakeClockSetter setter;
  platform::Install_Clock_Setter(&setter);
  clock.Set_Local(c.Pc);
  Refresh_Local_Time();
  Start();
  const platform::TSystemTime& m = c.Master;
  const auto send = [&](uint8_t command, int value) {
    pty.Write(Request(A, command, platform::Byte_To_BCD(static_cast<uint8_t>(value))));
    EXPECT_EQ(Read(1), Bytes{0x55}) << std::hex << int{command};
  };
  send(0xF6, m.Second);
  send(0xF1, m.Year % 100);
  send(0xF2, m.Month);
  send(0xF3, m.Day);
  std::this_thread::sleep_for(c.Pause);
  // The master missed the acknowledge of the day: it sends it again.
  send(0xF3, m.Day);
  send(0xF4, m.Hour);
  EXPECT_EQ(setter.Count(), 0) << "nothing set before the minute";
  send(0xF5, m.Minute);
  EXPECT_TRUE(testing_support::Eventually([&] { return setter.Count() >= 1; }));
  // Whatever might follow has had time to come.
  std::this_thread::sleep_for(300ms);
  thread.reset();
  platform::Install_Clock_Setter(nullptr);
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(*setter.Last(), platform::Instant_To_Local(platform::Local_To_Instant(c.Master)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlavePausedSetting,
    testing::Values(
        Paused_Setting_Case{"master_before_the_year_end_pause_150_ms", {2027, 1, 5, 1, 0, 0, 2, 0},
                            {2026, 12, 4, 31, 23, 59, 58, 0}, 150ms},
        Paused_Setting_Case{"master_before_the_year_end_pause_400_ms", {2027, 1, 5, 1, 0, 0, 2, 0},
                            {2026, 12, 4, 31, 23, 59, 58, 0}, 400ms},
        Paused_Setting_Case{"master_after_midnight", {2026, 12, 4, 31, 23, 59, 58, 0}, {2027, 1, 5, 1, 0, 0, 2, 0},
                            400ms},
        Paused_Setting_Case{"master_on_29_february", {2028, 3, 3, 1, 0, 0, 2, 0}, {2028, 2, 2, 29, 23, 59, 58, 0},
                            400ms},
        Paused_Setting_Case{"pc_an_hour_slow_at_the_year_end", {2026, 12, 4, 31, 23, 30, 0, 0},
                            {2027, 1, 5, 1, 0, 30, 0, 0}, 250ms}),
    [](const testing::TestParamInfo<Paused_Setting_Case>& i) { return std::string(i.param.Name); });

// Two upper Sarvo masters, each on its own upper channel and line, both
// polling address A: each master's clock setting is its own. Found by
// testers: the parts were assembled once for the address, whoever sent
// them. The other master's status polls ended the first master's waiting
// date (set alone with the PC's time of day, a day back just after
// midnight) and threw its parts away; two masters setting at once mixed
// their parts into a time neither sent; a part sent again after a missed
// acknowledge counted as the next one; and a date set alone after a pause
// took the PC's time of day after midnight, a day back.
struct Master_Step {
  enum Kind : uint8_t { Part, Poll, Pause } What;
  int Master = 1;                        // 1 or 2
  uint8_t Command = 0;                   // Part: 0xF1..0xF6
  int Value = 0;                         // Part: the value, sent in BCD
  std::chrono::milliseconds Advance{0};  // Pause: the PC's clock moves on meanwhile
  size_t Settings_After = 0;             // Pause: the settings made by its end
};

Master_Step Part(int master, uint8_t command, int value) {
  return {Master_Step::Part, master, command, value, {}, 0};
}
Master_Step Poll(int master) { return {Master_Step::Poll, master, 0, 0, {}, 0}; }
Master_Step Pause(std::chrono::milliseconds advance, size_t settings_after) {
  return {Master_Step::Pause, 1, 0, 0, advance, settings_after};
}
// The six parts of a master's instant in the order a Sarvo master sends
// them: the second first.
std::vector<Master_Step> Setting(int master, const platform::TSystemTime& t) {
  return {Part(master, 0xF6, t.Second), Part(master, 0xF1, t.Year % 100), Part(master, 0xF2, t.Month),
          Part(master, 0xF3, t.Day),    Part(master, 0xF4, t.Hour),       Part(master, 0xF5, t.Minute)};
}
std::vector<Master_Step> Steps(std::initializer_list<std::vector<Master_Step>> parts) {
  std::vector<Master_Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Two settings sent part by part in turns.
std::vector<Master_Step> Interleaved(const std::vector<Master_Step>& a, const std::vector<Master_Step>& b) {
  std::vector<Master_Step> out;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size()) out.push_back(a[i]);
    if (i < b.size()) out.push_back(b[i]);
  }
  return out;
}

// Every setting of the PC clock, in the order made.
class Recording_Clock_Setter final : public platform::ClockSetter {
 public:
  platform::Clock_Set_Result Set_Local_Time(const platform::TSystemTime& t) override {
    std::lock_guard lock(mutex_);
    set_.push_back(t);
    return {};
  }
  std::vector<platform::TSystemTime> Set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::TSystemTime> set_;
};

struct Two_Masters_Case {
  const char* Name;
  platform::TSystemTime Pc;
  std::vector<Master_Step> Script;
  std::vector<platform::TSystemTime> Set;  // the settings, in any order
};

class SarvoSlaveTwoMasters : public SarvoSlaveThread, public testing::WithParamInterface<Two_Masters_Case> {
 protected:
  static constexpr uint8_t Second_Upper = 3;

  void SetUp() override {
    SarvoSlaveThread::SetUp();
    ASSERT_TRUE(pty_2.Ok());
    platform::Map_Serial_Port(10, pty_2.Slave_Path());
    TUpperChannelRec& u = Upper_Channels[Second_Upper];
    u = Upper_Channels[Upper];
    u.Number = Second_Upper;
    u.Port = 10;
    u.Sarvo_Address = 41;
    u.Status_Object = Upper_Status + 1;
    platform::Install_Clock_Setter(&setter);
  }
  void TearDown() override {
    thread_2.reset();
    thread.reset();
    platform::Install_Clock_Setter(nullptr);
    SarvoSlaveThread::TearDown();
  }
  void Start_Both() {
    Start();
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    thread_2 = std::make_unique<comm_Svx_retr>(Second_Upper, s);
    thread_2->Start();
  }
  int Line(int master) const { return master == 1 ? pty.Master_Fd() : pty_2.Master_Fd(); }
  void Write(int master, const Bytes& bytes) {
    testing_support::Write_All(Line(master), bytes.data(), bytes.size());
  }
  Bytes Read_Line(int master, size_t n) { return Read_From(Line(master), n, testing_support::Scaled(2000ms)); }

  // One step of the script, as the master plays it: each request awaits
  // its acknowledge, a poll its answer, which the master acknowledges.
  void Play(const Master_Step& step) {
    switch (step.What) {
      case Master_Step::Part:
        Write(step.Master,
              Request(A, step.Command, platform::Byte_To_BCD(static_cast<uint8_t>(step.Value))));
        ASSERT_EQ(Read_Line(step.Master, 1), Bytes{0x55})
            << "master " << step.Master << ", part " << std::hex << int{step.Command};
        break;
      case Master_Step::Poll: {
        // A slave whose read has just timed out purges its line, and a poll
        // that came in that instant is lost: the master asks again, as a
        // real one does when no answer comes.
        Bytes answer;
        for (int attempt = 0; attempt < 3 && answer.empty(); ++attempt) {
          Write(step.Master, Request(A, 0xC6, 0));
          answer = Read_Line(step.Master, 1 + Status_Answer().size());
        }
        ASSERT_EQ(answer, Joined({{0x55}, Status_Answer()})) << "master " << step.Master << ", status";
        Write(step.Master, {0x55});
        break;
      }
      case Master_Step::Pause:
        clock.Advance(step.Advance);
        // The slaves' reads time out meanwhile and see the time gone by.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(testing_support::Eventually([&] { return setter.Set().size() == step.Settings_After; }))
            << setter.Set().size() << " settings after the pause";
        break;
    }
  }

  testing_support::PtyPair pty_2;
  std::unique_ptr<comm_Svx_retr> thread_2;
  Recording_Clock_Setter setter;
};

TEST_P(SarvoSlaveTwoMasters, EachMastersSettingIsItsOwn) {
  const Two_Masters_Case& c = GetParam();
  clock.Set_Local(c.Pc);
  Refresh_Local_Time();
  Start_Both();
  for (const Master_Step& step : c.Script) ASSERT_NO_FATAL_FAILURE(Play(step));
  EXPECT_TRUE(testing_support::Eventually([&] { return setter.Set().size() >= c.Set.size(); }));
  // Both masters poll on: whatever might follow has had time to come.
  for (int master : {1, 2}) ASSERT_NO_FATAL_FAILURE(Play(Poll(master)));
  std::this_thread::sleep_for(200ms);
  thread_2.reset();
  thread.reset();
  // As text, earliest first: "2026-12-31 23:59:58.000 (4)", the day of
  // week in brackets.
  const auto texts = [](const std::vector<platform::TSystemTime>& times) {
    std::vector<std::string> out;
    for (const platform::TSystemTime& t : times) {
      char text[80];
      std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u (%u)%s", t.Year, t.Month, t.Day, t.Hour,
                    t.Minute, t.Second, t.Milliseconds, t.Day_Of_Week, t.Summer_Time ? " summer" : "");
      out.emplace_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(texts(setter.Set()), texts(c.Set));
}

constexpr platform::TSystemTime Before_Midnight{2026, 12, 4, 31, 23, 59, 58, 0};
constexpr platform::TSystemTime After_Midnight{2027, 1, 5, 1, 0, 0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveTwoMasters,
    testing::Values(
        // The date of master 1 waits for its time while master 2 polls.
        Two_Masters_Case{"other_master_polls_while_one_sets_near_midnight", After_Midnight,
                         Steps({{Part(1, 0xF6, 58), Part(1, 0xF1, 26), Part(1, 0xF2, 12), Part(1, 0xF3, 31)},
                                {Poll(2), Poll(2)},
                                {Part(1, 0xF4, 23), Part(1, 0xF5, 59)}}),
                         {Before_Midnight}},
        Two_Masters_Case{"other_master_polls_between_every_part", After_Midnight,
                         Interleaved(Setting(1, Before_Midnight),
                                     {Poll(2), Poll(2), Poll(2), Poll(2), Poll(2), Poll(2)}),
                         {Before_Midnight}},
        // Master 1 missed the acknowledge of its hour and sends it again.
        Two_Masters_Case{"repeated_part", After_Midnight,
                         Steps({{Part(1, 0xF6, 58), Part(1, 0xF1, 26), Part(1, 0xF2, 12), Part(1, 0xF3, 31),
                                 Part(1, 0xF4, 23)},
                                {Poll(2)},
                                {Part(1, 0xF4, 23), Part(1, 0xF5, 59)}}),
                         {Before_Midnight}},
        // Master 1 falls silent after its date for longer than the slave
        // waits, across midnight: the date is set alone, as of the
        // instant it came, 30 s on.
        Two_Masters_Case{"pause_past_the_wait_across_midnight", {2026, 12, 4, 31, 23, 59, 50, 0},
                         Steps({{Part(1, 0xF6, 50), Part(1, 0xF1, 26), Part(1, 0xF2, 12), Part(1, 0xF3, 31)},
                                {Pause(30s, 1)}}),
                         {{2027, 1, 5, 1, 0, 0, 20, 0}}},
        // Master 1 reads its clock for each part: its date, a pause past
        // the slave's wait across midnight, its time then. The date, a day
        // from the PC's, waits for it: one setting, the master's instant.
        Two_Masters_Case{"date_then_time_after_a_pause_past_the_wait", After_Midnight,
                         Steps({{Part(1, 0xF1, 26), Part(1, 0xF2, 12), Part(1, 0xF3, 31)},
                                {Pause(30s, 0)},
                                {Part(1, 0xF4, 0), Part(1, 0xF5, 0), Part(1, 0xF6, 28)}}),
                         {{2027, 1, 5, 1, 0, 0, 28, 0}}},
        // Both masters set the clock at once, part for part in turns.
        Two_Masters_Case{"both_masters_set_at_once", {2026, 12, 4, 31, 23, 0, 30, 0},
                         Interleaved(Setting(1, {2026, 12, 4, 31, 23, 0, 10, 0}),
                                     Setting(2, {2026, 12, 4, 31, 22, 59, 58, 0})),
                         {{2026, 12, 4, 31, 23, 0, 10, 0}, {2026, 12, 4, 31, 22, 59, 58, 0}}}),
    [](const testing::TestParamInfo<Two_Masters_Case>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
