#include "concentrator/channels/channel_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "channel_fixture.h"
#include "concentrator/channels/image_status_marks.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(ChannelThreadTest, ThreadOpensRunsItsLoopAndClosesOnStop) {
  Test_Thread& t = Make();
  std::atomic<bool> looped{false};
  t.Loop = [&](Test_Thread&) { looped = true; };
  t.Start();
  EXPECT_EQ(pty.Read_Text(6), "Start ");
  EXPECT_TRUE(Eventually([&] { return looped.load(); }));
  t.Stop();
  EXPECT_FALSE(t.Running());
}

// A port that never opens: the retry loop marks the controllers and the
// channel failed, and a stop request ends it at the next round.
TEST_F(ChannelThreadTest, StopEndsThePortOpenRetryLoop) {
  platform::Map_Serial_Port(7, (dir_ / "no-such-tty").string());
  Channels[1].Alive_Check = 1;
  Test_Thread& t = Make();
  t.Start();
  ASSERT_TRUE(Eventually([&] { return marks.Has('O', 900, 1); }));
  EXPECT_TRUE(marks.Has('S', 40, 11));
  EXPECT_TRUE(marks.Has('O', 102, 1));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Port_Failure);
  EXPECT_EQ(Channels[1].Alive_Check.load(), 0);
  const auto t0 = Clock::now();
  t.Stop();
  EXPECT_LT(Clock::now() - t0, 2s);
}

// Every controller slot of a channel whose port cannot be opened is marked
// failed, the configured but idle ones too.
TEST_F(ChannelThreadTest, APortThatCannotBeOpenedMarksEveryControllerSlotFailed) {
  platform::Map_Serial_Port(7, (dir_ / "no-such-tty").string());
  Channels[1].Controller_Count = 3;
  TControllerRec& idle = Channels[1].Controllers[3];
  idle.Number = 3;
  idle.In_Use = 0;
  idle.Sarvo_Address = 40;
  idle.Status_Point = 13;
  idle.Status_Object = 103;
  Test_Thread& t = Make();
  t.Start();
  ASSERT_TRUE(Eventually([&] { return marks.Has('O', 900, 1); }));
  t.Stop();
  EXPECT_TRUE(marks.Has('O', 103, 1));
  EXPECT_TRUE(marks.Has('S', 40, 13));
  EXPECT_EQ(Channels[1].Controllers[3].State.load(), State_Port_Failure);
  EXPECT_EQ(Channels[1].Controllers[32].State.load(), State_Port_Failure);
}

// While the port stays away the open is retried every 600 ms. The failure
// is marked once: marking it again at every round would add a Sarvo event
// and a status-object change per controller each time, pushing the real
// events out of the Sarvo rings and the value histories.
TEST_F(ChannelThreadTest, APortThatStaysAwayIsMarkedFailedOnce) {
  std::atomic<int> attempts{0};
  Channel_Thread_Services s = Services();
  s.Open_Line = [&](const std::string&, platform::Open_Mode) -> std::unique_ptr<platform::Serial_Line> {
    ++attempts;
    return nullptr;
  };
  Test_Thread t(Thread_Class::comm_IEC_acq, 1, 0, s);
  t.Start();
  ASSERT_TRUE(Eventually([&] { return attempts.load() >= 4; }));
  t.Stop();
  auto count = [&](char kind, int32_t a, int32_t b) {
    int n = 0;
    for (const auto& m : marks.Marks()) n += m.Kind == kind && m.A == a && m.B == b;
    return n;
  };
  EXPECT_EQ(count('S', 40, 11), 1);
  EXPECT_EQ(count('S', 40, 3), 1);
  EXPECT_EQ(count('O', 101, 1), 1);
  EXPECT_EQ(count('O', 900, 1), 1);
}

// A re-open whose port stays away (an unplugged adapter) keeps trying; the
// other channels meanwhile send without waiting for it.
TEST_F(ChannelThreadTest, AReopenWhosePortStaysAwayDoesNotHoldUpTheOtherChannels) {
  Settings.error_count_for_reinit = 0;
  Settings.delay_before_reinit = 0;
  testing_support::PtyPair& pty2 = Add_Second_Channel();
  Channels[2].Status_Object = 901;
  const std::string port7 = platform::Serial_Device_Path(7);
  std::atomic<bool> unplugged{false};
  Channel_Thread_Services s = Services();
  s.Open_Line = [&, lines = lines](const std::string& path,
                                   platform::Open_Mode mode) -> std::unique_ptr<platform::Serial_Line> {
    if (unplugged.load() && path == port7) return nullptr;
    return platform::Open_Serial_Line(path, mode, lines);
  };
  Test_Thread& other = Make(Thread_Class::comm_IEC_acq, 2);
  other.Open_Port();
  EXPECT_EQ(pty2.Read_Text(6), "Start ");

  Test_Thread reopening(Thread_Class::comm_IEC_acq, 1, 0, s);
  reopening.Loop = [&](Test_Thread& self) {
    self.Controller(1).State = State_Failed;
    self.Controller(2).State = State_Failed;
    unplugged = true;
    self.Reopen_Port();
  };
  reopening.Start();
  ASSERT_TRUE(Eventually([&] { return marks.Has('O', 900, 1); }));  // retrying its open
  EXPECT_FALSE(Write_Pause.Held());
  const auto t0 = Clock::now();
  ASSERT_TRUE(other.Send_Frame(std::vector<uint8_t>{0x10, 0x49, 0x05, 0x4E, 0x16}, 1));
  EXPECT_LT(Clock::now() - t0, 31 * 15ms);  // less than the 31 waits of 300 ms, scaled by 1/20
  EXPECT_EQ(pty2.Read(5).size(), 5u);
  reopening.Stop();
}

// An open that never returns (a driver hung on an unplugged adapter): the
// other channels wait once for the re-open, then send without waiting.
TEST_F(ChannelThreadTest, AReopenWhoseOpenHangsHoldsUpTheOtherChannelsOnlyOnce) {
  Settings.error_count_for_reinit = 0;
  Settings.delay_before_reinit = 0;
  testing_support::PtyPair& pty2 = Add_Second_Channel();
  const std::string port7 = platform::Serial_Device_Path(7);
  std::mutex m;
  std::condition_variable cv;
  bool hanging = false, released = false;
  Channel_Thread_Services s = Services();
  s.Open_Line = [&, lines = lines](const std::string& path,
                                   platform::Open_Mode mode) -> std::unique_ptr<platform::Serial_Line> {
    if (path == port7) {
      std::unique_lock lock(m);
      if (hanging) {
        cv.wait(lock, [&] { return released; });
        return nullptr;
      }
    }
    return platform::Open_Serial_Line(path, mode, lines);
  };
  Test_Thread& other = Make(Thread_Class::comm_IEC_acq, 2);
  other.Open_Port();
  EXPECT_EQ(pty2.Read_Text(6), "Start ");

  Test_Thread reopening(Thread_Class::comm_IEC_acq, 1, 0, s);
  std::atomic<bool> reopened{false};
  reopening.Loop = [&](Test_Thread& self) {
    if (reopened.exchange(true)) return;
    self.Controller(1).State = State_Failed;
    self.Controller(2).State = State_Failed;
    {
      std::lock_guard lock(m);
      hanging = true;
    }
    self.Reopen_Port();
  };
  reopening.Start();
  ASSERT_TRUE(Eventually([&] { return Write_Pause.Owner() == 1; }));

  const std::vector<uint8_t> poll{0x10, 0x49, 0x05, 0x4E, 0x16};
  const auto t0 = Clock::now();
  ASSERT_TRUE(other.Send_Frame(poll, 1));
  EXPECT_GE(Clock::now() - t0, 31 * 15ms - 10ms);  // the longest wait, scaled by 1/20
  EXPECT_EQ(pty2.Read(5), poll);
  // The gate was freed from the hung owner, so the next send does not
  // wait (on a busy machine a send alone can take a wait's 15 ms: what
  // must not come again is the longest wait).
  EXPECT_FALSE(Write_Pause.Held());
  const auto t1 = Clock::now();
  ASSERT_TRUE(other.Send_Frame(poll, 1));
  EXPECT_LT(Clock::now() - t1, 31 * 15ms - 10ms);
  EXPECT_EQ(pty2.Read(5), poll);

  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  reopening.Stop();
  EXPECT_FALSE(Write_Pause.Held());
}

// The GUI thread reads the controllers' protocol versions (day-change clock
// synchronisation, the dial-up test) while a channel thread starts and
// reduces them to the version.
TEST_F(ChannelThreadTest, ProtocolVersionsCanBeReadWhileAThreadStarts) {
  Channels[1].Controllers[1].Prot_Ver = 1101;
  Channels[1].Controllers[2].Prot_Ver = 12101;
  std::atomic<bool> looped{false};
  std::atomic<int> odd_reads{0};
  std::jthread gui_side([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (uint8_t k = 1; k <= 2; ++k) {
        const int v = Channels[1].Controllers[k].Prot_Ver;
        if (v != 101 && v != 1101 && v != 12101) ++odd_reads;
      }
    }
  });
  Test_Thread& t = Make();
  t.Loop = [&](Test_Thread&) { looped = true; };
  t.Start();
  ASSERT_TRUE(Eventually([&] { return looped.load(); }));
  gui_side.request_stop();
  gui_side.join();
  EXPECT_EQ(odd_reads.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Prot_Ver, 101);
  EXPECT_EQ(Channels[1].Controllers[2].Prot_Ver, 101);
}

// A speed that matches no entry of the speed table: the port keeps the
// speed it had, but the line is still made raw and its reads still end.
TEST_F(ChannelThreadTest, AnUnknownSpeedStillGivesARawLineWhoseReadsEnd) {
  testing_support::PtyPair cooked(testing_support::PtyPair::Mode::Cooked);
  ASSERT_TRUE(cooked.Ok());
  platform::Map_Serial_Port(7, cooked.Slave_Path());
  Channels[1].Baud_Index = 0;
  for (uint8_t i = 0; i <= Speed_Count; ++i) {
    Comm_Timeouts_Table.Read_Interval[i] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[i] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[i] = 100;
  }
  const std::vector<uint8_t> frame = {0x10, 0x0A, 0x05, 0x0F, 0x16};
  std::atomic<bool> answered{false};
  std::atomic<int> received{-1};
  Test_Thread& t = Make();
  t.Loop = [&](Test_Thread& self) {
    self.Send_Frame(frame, 1);
    while (!answered.load() && !self.Terminated()) self.Wait(20ms);
    std::array<uint8_t, 5> in{};
    const Receive_Result r = self.Receive_Frame(in, 1);
    received = static_cast<int>(r.Received);
  };
  t.Start();
  EXPECT_EQ(cooked.Read_Text(6), "Start ");
  EXPECT_EQ(cooked.Read(5), frame);  // LF goes out as it is
  cooked.Write(std::vector<uint8_t>{0x10, 0x0B});
  EXPECT_TRUE(cooked.Drain(50ms).empty());  // nothing echoed back to the device
  answered = true;
  EXPECT_TRUE(Eventually([&] { return received.load() >= 0; }));
  t.Stop();
  EXPECT_EQ(received.load(), 2);
}

TEST_F(ChannelThreadTest, WithRestartOnPortFailureNothingIsMarkedAndStopStillEndsTheLoop) {
  Settings.port_failure_causes_restart = 1;
  platform::Map_Serial_Port(7, (dir_ / "no-such-tty").string());
  Test_Thread& t = Make();
  t.Start();
  std::this_thread::sleep_for(100ms);
  const auto t0 = Clock::now();
  t.Stop();
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(marks.Marks().empty());
  EXPECT_NE(Channels[1].Controllers[1].State.load(), State_Port_Failure);
}

// A COM port that does not exist is said once: the Kanal row and the
// Vnk.conf line its number and device come from and how to mend them, and
// what the lost line brings about. Each station in use on it is said lost
// once, however often the open is tried, and back at its first answer
// once the port opens.
struct Missing_Port_Case {
  const char* Name;
  uint16_t Port;
  bool Mapped;      // a comN line names a device that is not there
  uint8_t Restart;  // port_failure_causes_restart
  const char* Source;
};

class MissingPort : public ChannelThreadTest, public ::testing::WithParamInterface<Missing_Port_Case> {};

TEST_P(MissingPort, IsNamedWithItsRowAndSettingAndItsStationsAreSaidLostOnce) {
  const Missing_Port_Case& p = GetParam();
  const std::string missing = (dir_ / "ttyUSB9").string();
  TChannelRec& ch = Channels[1];
  ch.Port = p.Port;
  ch.Comment = "Substation A";
  ch.Controllers[1].Comment = "Feeder 5";
  ch.Controllers[2].In_Use = 0;
  if (p.Mapped) platform::Map_Serial_Port(p.Port, missing);
  Settings.port_failure_causes_restart = p.Restart;
  std::atomic<int> attempts{0};
  Channel_Thread_Services s = Services();
  s.Open_Line = [&attempts](const std::string& path, platform::Open_Mode mode) {
    ++attempts;
    return platform::Open_Serial_Line(path, mode);
  };
  thread = std::make_unique<Test_Thread>(Thread_Class::comm_IEC_acq, 1, 0, s);
  Test_Thread& t = *thread;
  // The first answer after the port opened: the station is back.
  t.Loop = [](Test_Thread& self) { Show_Controller_In_Contact(self, self.Controller(1), false, {}); };
  ch.Alive_Check = 1;
  ::testing::internal::CaptureStderr();
  t.Start();
  ASSERT_TRUE(Eventually([&] { return attempts.load() >= 6; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::string source = p.Source;
  const std::string device = p.Mapped ? missing : "/dev/ttyS" + std::to_string(p.Port - 1);
  source.replace(source.find("DEVICE"), 6, device);
  const std::string said = "Channel 1: COM port " + std::to_string(p.Port) + " (" + device +
                           ") cannot be opened: No such file or directory; " + source +
                           (p.Restart ? "; with port_failure_causes_restart = yes the supervision restarts the machine "
                                        "once it finds the line hung, within 2 minutes"
                                      : "");
  EXPECT_NE(err.find(said + "\n"), std::string::npos) << err;
  // Trying the port again marks no progress: with the restart asked for,
  // the supervision finds the channel hung.
  if (p.Restart) {
    EXPECT_EQ(ch.Alive_Check.load(), 1);
  }
  const std::string lost = "Station lost: controller 1 (Feeder 5) of channel 1 (Substation A)\r\n";
  const std::string back = "Station back: controller 1 (Feeder 5) of channel 1 (Substation A)\r\n";
  auto count = [&](const std::string& line) {
    const std::string log = dir_.Read("cs_log.txt");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return count(lost) == 1; })) << dir_.Read("cs_log.txt");
  EXPECT_EQ(count(said + "\r\n"), 1u);
  EXPECT_EQ(dir_.Read("cs_log.txt").find("Station lost: controller 2"), std::string::npos);
  platform::Map_Serial_Port(p.Port, pty.Slave_Path());
  ASSERT_TRUE(Eventually([&] { return count(back) == 1; })) << dir_.Read("cs_log.txt");
  t.Stop();
  EXPECT_EQ(count(lost), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissingPort,
    ::testing::Values(Missing_Port_Case{"device_of_a_comn_line", 7, true, 0,
                                        "PORT 7 of table Kanal row 1 names the port, and the line com7 = DEVICE of "
                                        "Vnk.conf its device: mend the one that is wrong"},
                      Missing_Port_Case{"default_device_restart_asked", 99, false, 1,
                                        "PORT 99 of table Kanal row 1 names the port, and Vnk.conf has no line com99, "
                                        "so its device is DEVICE: write the number of a port this machine has into "
                                        "PORT, or name its device in Vnk.conf (com99 = /dev/ttyUSB0)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ChannelThreadTest, StopEndsAReadThatWaitsOnTheLine) {
  Comm_Timeouts_Table.Read_Total_Constant[8] = 60000;
  Test_Thread& t = Make();
  std::atomic<bool> reading{false};
  t.Loop = [&](Test_Thread& self) {
    std::array<uint8_t, 100> in{};
    reading = true;
    self.Receive_Frame(in, 1);
  };
  t.Start();
  ASSERT_TRUE(Eventually([&] { return reading.load(); }));
  std::this_thread::sleep_for(20ms);
  const auto t0 = Clock::now();
  t.Stop();
  EXPECT_LT(Clock::now() - t0, 3s);
}

TEST_F(ChannelThreadTest, LogLinesReachTheLogThroughTheGuiThread) {
  Test_Thread& t = Make();
  std::atomic<bool> logged{false};
  t.Loop = [&](Test_Thread& self) {
    self.Log("Channel test line");
    logged = true;
  };
  t.Start();
  ASSERT_TRUE(Eventually([&] { return logged.load(); }));
  EXPECT_TRUE(Eventually([&] { return dir_.Read("cs_log.txt").find("Channel test line; channel 1, COM port 7\r\n") != std::string::npos; }));
}

TEST_F(ChannelThreadTest, SeveralThreadsTraceAndLogAtOnce) {
  // Channel 2 on its own pty, both channels traced.
  testing_support::PtyPair& pty2 = Add_Second_Channel();
  Channels[1].Controllers[1].Comment = "LLL";
  Channels[2].Controllers[1].Comment = "LLL";
  CommTraceControls trace;
  trace.Start();
  auto loop = [](Test_Thread& self) {
    const std::vector<uint8_t> frame = {0x10, 0x49, 0x05, 0x4E, 0x16};
    for (int i = 0; i < 20; ++i) {
      self.Send_Frame(frame, 1);
      self.Log("Sent");
    }
  };
  Test_Thread& a = Make();
  a.Loop = loop;
  Test_Thread b(Thread_Class::comm_IEC_acq, 2, 0, Services());
  b.Loop = loop;
  a.Start();
  b.Start();
  EXPECT_EQ(pty.Read(6 + 100).size(), 106u);
  EXPECT_EQ(pty2.Read(6 + 100).size(), 106u);
  a.Stop();
  b.Stop();
  trace.Stop();
  const std::string text = dir_.Read("Comm_log.txt");
  size_t lines = 0;
  for (size_t p = text.find(" -> 10 49 05 4E 16 \r\n"); p != std::string::npos; p = text.find(" -> ", p + 1)) ++lines;
  EXPECT_EQ(lines, 40u);
}

}  // namespace
}  // namespace conc
