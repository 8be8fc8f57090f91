// A control centre's commands end to end: a scripted IEC 104 client on
// loopback commands the concentrator's upper channel, the command travels
// through the real IEC master on a pty to a scripted IEC 101 station, and
// the confirmation and termination come back to the control centre; a
// station that stays silent gives a negative termination (cause 71).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/side_files.h"
#include "concentrator/upper_channels/iec104_server.h"
#include "concentrator/upper_channels/iec_upper_thread.h"
#include "concentrator/upper_channels/server_dispatch.h"
#include "concentrator/upper_channels/upper_server_link.h"
#include "iec_master/iec_image_fixture.h"
#include "iec_master/scripted_iec101_slave.h"
#include "platform/serial_port_names.h"
#include "scripted_iec104_client.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"
#include "support/no_status_marks.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace testing_support::iec104_frames;
using Bytes = std::vector<uint8_t>;

constexpr int32_t Double_Ioa = 5000;
constexpr int32_t Single_Ioa = 5001;

class UpperCommandEndToEnd : public IecImageTest {
 protected:
  void SetUp() override {
    IecImageTest::SetUp();
    ASSERT_TRUE(pty_.Ok());
    platform::Map_Serial_Port(7, pty_.Slave_Path());
    Is_Active = 1;
    Serial_Iec_Channel(101);

    TUpperChannelRec& u = Upper_Channels[1];
    u.Number = 1;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
    u.Prot_Ver = 104;
    u.Prot_Sub = 109;
    u.Link_Addr_Len = 1;
    u.ASDU_Addr = 7;
    u.ASDU_Addr_Len = 2;
    u.IOA_Len = 3;
    u.Init_Done = 1;

    Add_Command(TObjectType::BO_D_SE, 400, Double_Ioa);
    Add_Command(TObjectType::BO_S_E, 401, Single_Ioa);
    {
      auto lock = Lock_Image();
      Object_Event_Write_Index = 1;
      u.Event_Read_Index = 1;
    }
    gui_thread_ = std::make_unique<testing_support::GuiThread>(gui_);
    station_ = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty_.Master_Fd(), testing_support::Slave_Config{});
    station_->Start();
    Channel_Thread_Services s;
    s.Gui = &gui_;
    s.Marks = &marks_;
    s.Wait_Scale = 0.05;
    master_ = std::make_unique<comm_IEC_acq>(1, 0, s);
    master_->Start();
    ASSERT_TRUE(Eventually([] { return Channels[1].Controllers[1].GI_Answered.load() != 0; }));

    server_ = std::make_unique<Iec104_Server>(Iec104_Server_Services{});
    ASSERT_TRUE(server_->Open("127.0.0.1", 0));
    Iec_Upper_Services us;
    us.Marks = &upper_marks_;
    us.Server = server_.get();
    upper_ = std::make_unique<comm_IEC_retr>(1, us);
    upper_->Start();
    ASSERT_TRUE(client_.Connect(server_->Port()));
    ASSERT_TRUE(client_.Send(Startdt_Act));
    ASSERT_EQ(client_.Read_Non_S(), Startdt_Con);
  }
  void TearDown() override {
    upper_.reset();
    server_.reset();
    master_.reset();
    station_.reset();
    gui_thread_->Stop();
    Reset_Process_Image();
    IecImageTest::TearDown();
  }
  void Add_Command(TObjectType type, int32_t station_ioa, int32_t upper_ioa) {
    TObjectRec o = Data(static_cast<int32_t>(Objects.size() + 1), type, station_ioa);
    o.Upper_Controllers[1] = 1;
    o.Upper_Address = upper_ioa;
    Add(o);
  }
  // Sends a command and returns the causes of its answers, up to the
  // termination (or what came within the time).
  std::vector<uint8_t> Command(uint8_t type, int32_t ioa, uint8_t octet, size_t answers) {
    const Bytes asdu{type, 1, 6, 0, 7, 0, static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8),
                     static_cast<uint8_t>(ioa >> 16), octet};
    EXPECT_TRUE(client_.Send(I_Frame(ns_, nr_, asdu)));
    ns_ = Next_Sequence(ns_);
    std::vector<uint8_t> causes;
    while (causes.size() < answers) {
      const Bytes a = client_.Read_Non_S(std::chrono::milliseconds(10000));
      if (a.size() < 16) break;
      nr_ = Next_Sequence(nr_);
      if (a[6] != type) continue;
      EXPECT_EQ(Bytes(a.begin() + 12, a.end()), (Bytes{static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8),
                                                         static_cast<uint8_t>(ioa >> 16), octet}));
      causes.push_back(a[8]);
    }
    EXPECT_TRUE(client_.Send(S_Frame(nr_)));
    return causes;
  }
  uint8_t Station_Commands(uint8_t type) {
    uint8_t n = 0;
    for (const auto& r : station_->Requests()) n += r.Variable && r.Type == type ? 1 : 0;
    return n;
  }

  testing_support::PtyPair pty_;
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<testing_support::GuiThread> gui_thread_;
  Image_Status_Marks marks_;
  testing_support::No_Status_Marks upper_marks_;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station_;
  std::unique_ptr<comm_IEC_acq> master_;
  std::unique_ptr<Iec104_Server> server_;
  std::unique_ptr<comm_IEC_retr> upper_;
  testing_support::Scripted_Iec104_Client client_;
  uint16_t ns_ = 0, nr_ = 0;
};

struct Command_Case {
  const char* name;
  uint8_t type;
  int32_t ioa;
  uint8_t octet;
  std::vector<uint8_t> causes;
  uint8_t station_commands;  // what reached the station (the master selects, then executes)
};
class UpperCommandsThroughTheMaster : public UpperCommandEndToEnd,
                                      public ::testing::WithParamInterface<Command_Case> {};

TEST_P(UpperCommandsThroughTheMaster, ReachTheStationAndReportBack) {
  const Command_Case& c = GetParam();
  EXPECT_EQ(Command(c.type, c.ioa, c.octet, c.causes.size()), c.causes);
  EXPECT_TRUE(Eventually([&] { return Station_Commands(c.type) == c.station_commands; }));
  // Its answer goes up the moment it is written, as the master frees the
  // channel.
  EXPECT_TRUE(Eventually([] { return Channels[1].Command_Busy.load() == 0; }));
}
INSTANTIATE_TEST_SUITE_P(
    Table, UpperCommandsThroughTheMaster,
    ::testing::Values(Command_Case{"double_execute", 46, Double_Ioa, 0x02, {7, 10}, 2},
                      Command_Case{"single_execute", 45, Single_Ioa, 0x01, {7, 10}, 1},
                      Command_Case{"double_select_only", 46, Double_Ioa, 0x82, {7}, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// The station falls silent: the master cannot deliver the command, and the
// main cycle drops it when its time is up (played here second by second);
// the control centre hears cause 71.
TEST_F(UpperCommandEndToEnd, ACommandTheStationNeverTakesEndsWithCause71) {
  station_->Set_Silent(true);
  std::atomic<bool> done{false};
  std::jthread main_cycle([&done] {
    TChannelRec& ch = Channels[1];
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Count_Down_Command_Busy(ch)) Expire_Running_Command(ch);
    }
  });
  EXPECT_EQ(Command(46, Double_Ioa, 0x01, 1), (std::vector<uint8_t>{71}));
  done = true;
}

// The station confirms the command and never terminates it; the master's
// thread is stopped (a reconfiguration) while it awaits the termination:
// the command is closed at once, not after the 120 s wait, and its answer
// slot is free again. The control centre gets no negative termination:
// the station may still carry the command out.
TEST_F(UpperCommandEndToEnd, AStoppedMasterClosesTheAwaitedTerminationWithoutANegativeOne) {
  station_->Withhold_Command_Terminations(true);
  EXPECT_EQ(Command(45, Single_Ioa, 0x01, 1), (std::vector<uint8_t>{7}));
  master_->Stop();
  EXPECT_TRUE(Eventually([] {
    for (const TCommandAnswer& a : Command_Answers)
      if (a.Held.load() != 0) return false;
    return true;
  }));
  std::vector<uint8_t> causes;
  for (Bytes a = client_.Read_Non_S(std::chrono::milliseconds(300)); a.size() >= 16;
       a = client_.Read_Non_S(std::chrono::milliseconds(300))) {
    nr_ = Next_Sequence(nr_);
    if (a[6] == 45) causes.push_back(a[8]);
  }
  EXPECT_TRUE(causes.empty()) << "an answer for the closed command, cause " << int(causes.front());
  EXPECT_TRUE(client_.Send(S_Frame(nr_)));
}

// The upper server's "Ca" takes the same way down: through the server link
// and its message handler into the controller's command fields, then the
// real IEC master selects and executes it at the station. The IEC path
// has no reply of its own: the server hears the object's new state. A
// value other than 1 or 2 is refused on the link and reaches no station.
TEST_F(UpperCommandEndToEnd, AServerCommandReachesTheStationThroughTheMaster) {
  testing_support::ScriptedUpperServer upper;
  Concentrator_Number = 3;
  Settings.Server_Link_Configured = 1;
  Settings.server_ip = "127.0.0.1";
  Settings.server_port = upper.Port();
  // The link's own GUI side is this thread.
  platform::Queued_Gui_Invoker link_gui;
  std::unique_ptr<Server_Message_Dispatcher> dispatcher;
  Server_Dispatch_Services d;
  d.Reply = [](int link, std::span<const uint8_t> frame) { return Send_To_Server_Socket(link, frame); };
  dispatcher = std::make_unique<Server_Message_Dispatcher>(std::move(d));
  Upper_Server_Link_Services l;
  l.Gui = &link_gui;
  l.Dispatch = [&dispatcher](int link, std::span<const uint8_t> frame) {
    return dispatcher->DispatchServerMessage(link, frame);
  };
  Upper_Server_Link link(std::move(l));
  link.Create_socket();
  ASSERT_TRUE(upper.Accept());
  ASSERT_TRUE(testing_support::Pump_Until(link_gui, [&] { return link.Connected(1) && upper.Frame_Count() >= 1; }));
  upper.Take_Frames();  // the keep-alive of the connect

  // Object 1 is the double command at the station's address 400.
  auto ca = [](uint16_t v) {
    return Bytes{0x00, 0x08, 0x00, 'C', 'a', 0x01, 0x00, 0x00, 0x00, uint8_t(v), uint8_t(v >> 8), 0xFF};
  };
  ASSERT_TRUE(upper.Write(ca(2)));
  ASSERT_TRUE(testing_support::Pump_Until(link_gui, [&] { return Station_Commands(46) == 2; }, std::chrono::seconds(10)));
  const auto requests = station_->Requests();
  const auto execute = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.Variable && r.Type == 46; });
  ASSERT_NE(execute, requests.rend());
  EXPECT_EQ(execute->Ioa, 400u);
  ASSERT_EQ(execute->Info.size(), 1u);
  EXPECT_EQ(execute->Info[0], 0x02);  // execute, on
  EXPECT_TRUE(Eventually([] { return Channels[1].Command_Busy.load() == 0; }));
  // What the server hears is the object's new state as a value frame.
  ASSERT_TRUE(testing_support::Pump_Until(link_gui, [&] { return upper.Frame_Count() >= 1; }));
  const std::vector<Bytes> heard = upper.Take_Frames();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(Bytes(heard[0].begin(), heard[0].begin() + 11),
            (Bytes{0x00, 0x12, 0x00, 'C', 'a', 0x01, 0x00, 0x03, 0x00, 0x02, 0x00}));

  ASSERT_TRUE(upper.Write(ca(3)));
  Bytes refused(22, 0x00);
  refused[1] = 18;
  refused[3] = 'C';
  refused[4] = 'x';
  refused[5] = 0x01;
  refused[7] = 0x03;  // the object's address on the server: 3 x 65536 + 1
  refused[21] = 0xFF;
  ASSERT_TRUE(testing_support::Pump_Until(link_gui, [&] { return upper.Frame_Count() >= 1; }));
  EXPECT_EQ(upper.Take_Frames(), (std::vector<Bytes>{refused}));
  testing_support::Pump_For(link_gui, std::chrono::milliseconds(300));
  EXPECT_EQ(Station_Commands(46), 2);
  EXPECT_EQ(Channels[1].Request.load(), 0);
}

}  // namespace
}  // namespace conc
