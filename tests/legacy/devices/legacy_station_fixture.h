#pragma once
// The legacy configurators end to end: the real IEC master thread of
// channel 1 on a pseudo-terminal, the scripted IEC 101 station with its
// parameter store on the other side, and the window models driven by the
// test as the GUI thread, their one-second timer ticked by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/iec_master/iec_image_fixture.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/iec_master/scripted_iec101_slave.h"
#include "concentrator/image/object_index.h"
#include "platform/serial_line.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"

namespace legacy_test {

using namespace conc;

inline void Clear_Legacy_Transfers() {
  Legacy_Transfer& lt = Legacy_Transfers();
  {
    std::lock_guard lock(lt.Mutex);
    lt.Tables = {};
    lt.Owner = {};
    lt.Views = {};
  }
  for (Shared<uint8_t>* f : {&lt.Conv_Transfer_Active, &lt.Conv_Common_Write, &lt.Conv_Io_Write, &lt.QB1_Transfer_Active,
                             &lt.QB1_Write_Pending, &lt.Module_Read_Pending, &lt.Module_Common_Write,
                             &lt.Module_AI_Transfer, &lt.Module_DI_Transfer, &lt.Module_DO_Transfer})
    *f = 0;
  lt.Transfer_Byte_Count = 0;
  lt.Transfer_Total_Words = 0;
}

class LegacyStationTest : public IecImageTest {
 protected:
  void SetUp() override {
    IecImageTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    Clear_Object_Index();
    Clear_Legacy_Transfers();
    Is_Active = 1;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.GI_Interval = -16;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Prot_Ver = 101;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 1;
    c.ASDU_Addr = 1;
    c.IOA_Len = 2;
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 100;
    Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    thread.reset();
    slave.reset();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    Clear_Legacy_Transfers();
    Clear_Object_Index();
    Reset_Process_Image();
    IecImageTest::TearDown();
  }

  // `script` fills the station's store before the master starts; returns
  // when the station is in contact.
  void Start(const std::function<void(testing_support::Scripted_Iec101_Slave&)>& script = {},
             const testing_support::Slave_Config& config = {}) {
    slave = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty.Master_Fd(), config);
    if (script) script(*slave);
    slave->Start();
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    thread = std::make_unique<comm_IEC_acq>(1, 0, s);
    thread->Start();
    ASSERT_TRUE(Eventually([&] { return Channels[1].Controllers[1].State.load() == State_In_Contact; }));
  }

  // Ticks a window's timer every `every` until `done`; false when it never
  // came. The countdowns run on these ticks: a test's second is `every`.
  static bool Tick_Until(const std::function<void()>& tick, const std::function<bool()>& done,
                         std::chrono::milliseconds every = std::chrono::milliseconds(40),
                         std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      tick();
      if (done()) return true;
      std::this_thread::sleep_for(every);
    }
    return false;
  }

  // The type 110 words the master wrote (address -> value), in order.
  std::vector<std::pair<uint32_t, uint16_t>> Written_Words() const {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (const auto& r : slave->Requests()) {
      if (!r.Variable || r.Type != 110) continue;
      const size_t count = r.Vsq & 0x7F;
      size_t at = 0;
      uint32_t ioa = r.Ioa;
      for (size_t k = 0; k < count; ++k) {
        if (k > 0) {
          ioa = r.Info.at(at) | (r.Info.at(at + 1) << 8);
          at += 2;
        }
        out.emplace_back(ioa, static_cast<uint16_t>(r.Info.at(at) | (r.Info.at(at + 1) << 8)));
        at += 3;
      }
    }
    return out;
  }

  // The variable frames the master wrote on the line, whole, in order.
  std::vector<std::vector<uint8_t>> Written_Frames() const {
    const std::vector<uint8_t> w = slave->Written();
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at < w.size()) {
      if (w[at] == 0x10) {
        at += 5;
      } else if (w[at] == 0x68 && at + 3 < w.size() && w[at + 1] == w[at + 2]) {
        const size_t n = size_t{w[at + 1]} + 6;
        if (at + n > w.size()) break;
        frames.emplace_back(w.begin() + static_cast<long>(at), w.begin() + static_cast<long>(at + n));
        at += n;
      } else {
        ++at;  // a single character or a greeting
      }
    }
    return frames;
  }

  testing_support::PtyPair pty;
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> slave;
  std::unique_ptr<comm_IEC_acq> thread;
};

}  // namespace legacy_test
