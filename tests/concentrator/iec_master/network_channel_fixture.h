#pragma once
// IEC master channels over the network against scripted stations on
// loopback sockets: channel 1 (and 2 for a redundant pair) with controller
// 1 (number 1, common address 1), the real image services, a "GUI" thread
// that drains the invoker, the thread's pauses scaled down, and objects of
// controller 1 at the addresses the scripted stations answer with.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/server_link/server_link.h"
#include "iec_image_fixture.h"
#include "scripted_station_asdus.h"
#include "support/eventually.h"
#include "support/gui_thread.h"

namespace conc {

class NetworkChannelTest : public IecImageTest {
 public:
  static constexpr int32_t Controller_Status = 500;
  static constexpr int32_t Channel_Status = 600;
  static constexpr double Wait_Scale = 0.02;

  void SetUp() override {
    IecImageTest::SetUp();
    Clear_Object_Index();
    Clear_Sarvo_Image();
    Reset_Gprs_Clients();
    Is_Active = 1;
    Settings.ip_timeout = 200;
    for (auto& t : Settings.Timer_Sets_104) {
      t.ip_timeout_104 = 50;
      t.delay_before_restoration_104 = 1;  // 100 ms, scaled
    }
    Add(Status_Object(Controller_Status));
    Add(Status_Object(Channel_Status));
    sp = Add(Data(1, TObjectType::BI, 100));
    dp = Add(Data(2, TObjectType::BI, 101));
    nva = Add(Data(3, TObjectType::AI, 200));
    flt = Add(Data(5, TObjectType::AI, 202));
    cnt = Add(Data(6, TObjectType::II, 300));
    Objects[static_cast<size_t>(cnt - 1)].Scale_Max = 0;  // counts as received
    flt_time = Add(Data(8, TObjectType::AI, 210));
    command = Add(Data(9, TObjectType::BO_D_SE, 400));
    Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }

  void TearDown() override {
    threads.clear();
    gui_thread->Stop();
    Install_Server_Link(Server_Link_1, nullptr);
    Install_Gprs_Server(nullptr);
    Reset_Gprs_Clients();
    Clear_Object_Index();
    Reset_Process_Image();
    IecImageTest::TearDown();
  }

  // A channel of `protocol` to 127.0.0.1:port with controller 1 of
  // `version` (link address 1, common address 1 of `common_len` octets,
  // IOA of `ioa_len`).
  static void Setup_Channel(uint8_t index, TChannelProtocol protocol, uint16_t port, int16_t version,
                            uint8_t common_len = 2, uint8_t ioa_len = 3) {
    TChannelRec& ch = Channels[index];
    ch.Number = index;
    ch.Protocol = protocol;
    ch.Port = port;
    ch.Phone = "127.0.0.1";
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.GI_Interval = -16;
    ch.Sarvo_Address = 5;
    ch.Status_Point = static_cast<uint8_t>(20 + index);
    ch.Status_Object = Channel_Status;
    ch.Timer_Set_104 = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Prot_Ver = version;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = common_len;
    c.ASDU_Addr = 1;
    c.IOA_Len = ioa_len;
    c.Time_Sync = 1;
    c.Sarvo_Address = 5;
    c.Status_Point = static_cast<uint8_t>(10 + index);
    c.Status_Object = Controller_Status;
  }

  static std::vector<testing_support::Slave_Point> Station_Points() {
    return {{1, 100, 1, 0, {}},
            {3, 101, 2, 0, {}},
            {9, 200, 0.5, 0, {}},
            {13, 202, 12.5, 0x80, {}},
            {15, 300, 4711, 3, {}},
            {36, 210, 21.5, 0, {0x10, 0x27, 0x85, 14, 3, 4, 24}}};
  }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = Wait_Scale;
    s.Make_Transport = Iec_Master_Transports();
    return s;
  }

  comm_IEC_acq& Start_Thread(uint8_t channel) {
    threads.push_back(std::make_unique<comm_IEC_acq>(channel, 0, Services()));
    threads.back()->Start();
    return *threads.back();
  }

  // A thread object that is never started: the test drives its link.
  comm_IEC_acq& Idle_Thread(uint8_t channel) {
    threads.push_back(std::make_unique<comm_IEC_acq>(channel, 0, Services()));
    return *threads.back();
  }

  static Iec104_Link* Link_Of(comm_IEC_acq& t) {
    return dynamic_cast<Iec104_Link*>(t.Transport(Transport_Kind::Iec_104));
  }

  static bool Gi_Done(uint8_t channel = 1) { return Channels[channel].Controllers[1].GI_Answered.load() != 0; }
  bool Log_Has(const std::string& text) { return dir_.Read("cs_log.txt").find(text) != std::string::npos; }
  std::string Log_Text() { return dir_.Read("cs_log.txt"); }

  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::vector<std::unique_ptr<comm_IEC_acq>> threads;  // stopped first in TearDown
  int32_t sp = 0, dp = 0, nva = 0, flt = 0, cnt = 0, flt_time = 0, command = 0;
};

}  // namespace conc
