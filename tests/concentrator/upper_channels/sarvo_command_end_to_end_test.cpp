// An upper Sarvo master's command end to end: our Sarvo master polls our
// Sarvo slave over a socat pty pair and commands a point of the slave's
// address; the slave finds the IEC object behind that point and hands the
// command to its controller, and the real IEC master carries it on a
// second pty to the scripted IEC 101 station.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/field_protocols/sarvo_master.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "iec_master/scripted_iec101_slave.h"
#include "platform/serial_port_names.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"
#include "support/socat_pty_link.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int32_t A = 5;   // served by the slave, fed by the IEC object
constexpr int32_t B = 9;   // where the Sarvo master keeps what it reads of A
constexpr uint8_t Upper = 1;
constexpr int16_t Iec_Controller = 21;
constexpr int32_t Station_Ioa = 1234;
constexpr uint8_t Point = 7;  // the command's point at address A

class SarvoCommandEndToEnd : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    dir_path = fs::path(dir_.path());
    socat = std::make_unique<testing_support::Socat_Pty_Link>(dir_path / "upper", dir_path / "lower");
    ASSERT_TRUE(socat->Ready());
    ASSERT_TRUE(station_pty.Ok());
    platform::Map_Serial_Port(7, (dir_path / "lower").string());
    platform::Map_Serial_Port(8, (dir_path / "upper").string());
    platform::Map_Serial_Port(9, station_pty.Slave_Path());
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Clear_Object_Index();
    Is_Active = 1;
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    // A whole read may take a second: socat, a process of its own, passes
    // every frame on between the master and the slave, and on a loaded
    // machine under ThreadSanitizer the select was seen to reach the slave
    // over a third of a second after it was sent. A select read out before
    // its answer came is a failed select, and the command is rightly not
    // executed. The limit costs time only where no answer comes.
    Comm_Timeouts_Table.Read_Total_Constant[8] = 1000;
    for (int32_t a : {A, B}) {
      Sarvo_Address_In_Use[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Ready[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Blocked[static_cast<size_t>(a)] = 0;
    }

    // The upper channel: a Sarvo slave answering as "any other" kind.
    TUpperChannelRec& u = Upper_Channels[Upper];
    u.Number = Upper;
    u.Protocol = TUpperProtocol::Sarvo;
    u.In_Use = 1;
    u.Port = 8;
    u.Baud_Index = 8;
    u.Prot_Ver = 5;

    // Channel 1: the Sarvo master, one RTU of kind 5 at station A.
    TChannelRec& sarvo = Channels[1];
    sarvo.Number = 1;
    sarvo.Protocol = TChannelProtocol::Sarvo;
    sarvo.Port = 7;
    sarvo.Baud_Index = 8;
    sarvo.In_Use = 1;
    sarvo.Controller_Count = 1;
    TControllerRec& rtu = sarvo.Controllers[1];
    rtu.Number = 11;
    rtu.In_Use = 1;
    rtu.Prot_Ver = 5;
    rtu.Link_Addr = A;
    rtu.Retr_Addr = B;
    // In contact only once its master has heard it.
    rtu.State = State_Not_Yet_In_Contact;

    // Channel 2: the IEC master and its station.
    TChannelRec& iec = Channels[2];
    iec.Number = 2;
    iec.Protocol = TChannelProtocol::Iec;
    iec.Port = 9;
    iec.Baud_Index = 8;
    iec.In_Use = 1;
    iec.Controller_Count = 1;
    iec.GI_Interval = -16;
    TControllerRec& c = iec.Controllers[1];
    c.Number = Iec_Controller;
    c.In_Use = 1;
    c.Prot_Ver = 101;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 1;
    c.ASDU_Addr = 1;
    c.IOA_Len = 2;
    c.Active_Control_Channel = 255;

    // The single command the station executes, shown at A as point 7.
    TObjectRec o;
    o.Id = 4321;
    o.Object_Type = TObjectType::BO_S_E;
    o.Routing = TRoutingCode::Iec_To_Svx;
    o.Source_Controller = Iec_Controller;
    o.Source_Address = Station_Ioa;
    o.Upper_Controllers[1] = A;
    o.Upper_Address = Point;
    o.Active_Control_Channel = 255;
    o.Scale_Max = 100;
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();

    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    station = std::make_unique<testing_support::Scripted_Iec101_Slave>(station_pty.Master_Fd(),
                                                                        testing_support::Slave_Config{});
    station->Start();
    iec_master = std::make_unique<comm_IEC_acq>(2, 0, Services());
    iec_master->Start();
    ASSERT_TRUE(testing_support::Eventually([] { return Channels[2].Controllers[1].GI_Answered.load() != 0; },
                                            10000ms));
    slave = std::make_unique<comm_Svx_retr>(Upper, Services());
    slave->Start();
    sarvo_master = std::make_unique<comm_Svx_acq>(1, Services());
    sarvo_master->Start();
    ASSERT_TRUE(testing_support::Eventually([] { return Channels[1].Controllers[1].State.load() == 0; }, 10000ms));
  }
  void TearDown() override {
    sarvo_master.reset();
    slave.reset();
    iec_master.reset();
    station.reset();
    socat.reset();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    return s;
  }
  std::vector<testing_support::Slave_Request> Station_Commands() const {
    std::vector<testing_support::Slave_Request> out;
    for (const auto& r : station->Requests())
      if (r.Variable && r.Type == 45) out.push_back(r);
    return out;
  }

  fs::path dir_path;
  std::unique_ptr<testing_support::Socat_Pty_Link> socat;
  testing_support::PtyPair station_pty;
  platform::FakeClock clock{{2026, 3, 1, 2, 5, 10, 20, 0}};
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station;
  std::unique_ptr<comm_IEC_acq> iec_master;
  std::unique_ptr<comm_Svx_retr> slave;
  std::unique_ptr<comm_Svx_acq> sarvo_master;
};

struct Switch_Case {
  const char* Name;
  bool On;
  uint8_t Sco;  // the single command octet the station receives
};

class SarvoCommandsThroughTheSlave : public SarvoCommandEndToEnd,
                                     public testing::WithParamInterface<Switch_Case> {};

TEST_P(SarvoCommandsThroughTheSlave, ReachTheIecStation) {
  TControllerRec& rtu = Channels[1].Controllers[1];
  TControllerCommand command;
  command.Address = (GetParam().On ? 0x80 : 0x00) | Point;
  command.Pending = 1;
  ASSERT_EQ(Give_Command(Channels[1], rtu, command), THandOver::Given);
  ASSERT_TRUE(testing_support::Eventually([&] { return !Station_Commands().empty(); }, 15000ms));
  const auto commands = Station_Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Ioa, static_cast<uint32_t>(Station_Ioa));
  ASSERT_FALSE(commands[0].Info.empty());
  EXPECT_EQ(commands[0].Info[0], GetParam().Sco);
  EXPECT_TRUE(testing_support::Eventually([&] { return rtu.Pending_Command.load() == Command_Done; }));
}

INSTANTIATE_TEST_SUITE_P(Switches, SarvoCommandsThroughTheSlave,
                         testing::Values(Switch_Case{"on", true, 0x01}, Switch_Case{"off", false, 0x00}),
                         [](const testing::TestParamInfo<Switch_Case>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
