#pragma once
// A channel thread on a real pseudo-terminal: channel 1 (IEC, port 7,
// 9600 baud, controllers 1 and 2 at link addresses 5 and 6), fake modem
// lines, a "GUI" thread that drains the invoker, recorded status marks and
// pauses scaled down to a twentieth. A test that needs the timing of a real
// line puts the channel on a fake port instead (Use_Fake_Port).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/settings/settings_fixture.h"
#include "platform/fake_serial_port.h"
#include "platform/serial_port_names.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"
#include "wait_log.h"

namespace conc {

class Recording_Marks final : public Status_Marks {
 public:
  struct Mark {
    char Kind;  // 'S' set point, 'C' clear point, 'O' status object
    int32_t A;
    int32_t B;
    bool Log = false;  // a Sarvo point change that writes a Sarvo event
  };
  void Set_Sarvo_Point(uint8_t address, uint8_t point, bool log) override { Add({'S', address, point, log}); }
  void Clear_Sarvo_Point(uint8_t address, uint8_t point, bool log) override { Add({'C', address, point, log}); }
  void Set_Status_Object(int32_t id, uint8_t value) override { Add({'O', id, value}); }
  std::vector<Mark> Marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
  }
  bool Has(char kind, int32_t a, int32_t b) const {
    for (const Mark& m : Marks())
      if (m.Kind == kind && m.A == a && m.B == b) return true;
    return false;
  }

 private:
  void Add(Mark m) {
    std::lock_guard lock(mutex_);
    marks_.push_back(m);
  }
  mutable std::mutex mutex_;
  std::vector<Mark> marks_;
};

class Test_Thread final : public Channel_Thread {
 public:
  using Channel_Thread::Channel_Thread;
  ~Test_Thread() override { Stop(); }
  std::function<void(Test_Thread&)> Loop;

 protected:
  void Main_Loop() override {
    if (Loop) Loop(*this);
    while (!Terminated()) Wait(std::chrono::milliseconds(20));
  }
};

class ChannelThreadTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    Settings.port_failure_causes_restart = 0;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 2;
    ch.Sarvo_Address = 40;
    ch.Status_Point = 3;
    ch.Status_Object = 900;
    for (uint8_t k = 1; k <= 2; ++k) {
      TControllerRec& c = ch.Controllers[k];
      c.Number = k;
      c.In_Use = 1;
      c.Prot_Ver = 101;
      c.Link_Addr_Len = 1;
      c.Link_Addr = 4 + k;
      c.ASDU_Addr_Len = 1;
      c.ASDU_Addr = 4 + k;
      c.Sarvo_Address = 40;
      c.Status_Point = static_cast<uint8_t>(10 + k);
      c.Status_Object = 100 + k;
    }
    // Short line time-outs at 9600 baud: 20 ms between bytes, 1 ms a byte
    // plus 100 ms for a whole read.
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 100;
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    thread.reset();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Open_Line = [lines = lines, port = fake_port](const std::string& path, platform::Open_Mode mode) {
      return port ? port->Open() : platform::Open_Serial_Line(path, mode, lines);
    };
    s.Wait_Scale = wait_scale;
    return s;
  }
  // Channel 2: a copy of channel 1 on port 8, played on its own pty.
  testing_support::PtyPair& Add_Second_Channel() {
    pty2 = std::make_unique<testing_support::PtyPair>();
    EXPECT_TRUE(pty2->Ok());
    platform::Map_Serial_Port(8, pty2->Slave_Path());
    Channels[2] = Channels[1];
    Channels[2].Number = 2;
    Channels[2].Port = 8;
    return *pty2;
  }
  // The threads made from now on open a port with line timing, whose modem
  // lines are `lines`.
  platform::Fake_Serial_Port& Use_Fake_Port() {
    fake_port = std::make_shared<platform::Fake_Serial_Port>(lines);
    return *fake_port;
  }
  Test_Thread& Make(Thread_Class c = Thread_Class::comm_IEC_acq, uint8_t channel = 1) {
    thread = std::make_unique<Test_Thread>(c, channel, 0, Services());
    return *thread;
  }
  static bool Eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return testing_support::Eventually(done, limit);
  }

  testing_support::PtyPair pty;
  std::unique_ptr<testing_support::PtyPair> pty2;
  std::shared_ptr<platform::Fake_Modem_Lines> lines = std::make_shared<platform::Fake_Modem_Lines>();
  std::shared_ptr<platform::Fake_Serial_Port> fake_port;
  double wait_scale = 0.05;
  Recording_Marks marks;
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<Test_Thread> thread;
};

}  // namespace conc
