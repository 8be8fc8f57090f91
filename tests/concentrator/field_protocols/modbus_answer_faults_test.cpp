// The master's reaction to answers a slave library never sends, against a
// scripted slave (tests/.../scripted_modbus_slave.*): another slave's sound
// frame, bad CRC, byte counts that do not match, exceptions, stale Modbus
// TCP transactions, an MBAP length out of range and an answer abandoned by
// the minute change. The master's steps are run one by one on the test's
// thread, so every exchange is the one the test means.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "concentrator/core/image_services.h"
#include "concentrator/core/object_index.h"
#include "concentrator/core/settings_fixture.h"
#include "concentrator/field_protocols/modbus_master.h"
#include "concentrator/serial/image_status_marks.h"
#include "concentrator/serial/write_pause.h"
#include "platform/gui_invoker.h"
#include "platform/serial_port_names.h"
#include "scripted_modbus_slave.h"
#include "support/eventually.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Modbus_Carrier;
using testing_support::Modbus_Spoil;
using testing_support::Scripted_Modbus_Slave;
using Clock = std::chrono::steady_clock;

constexpr uint8_t Unit_Id = 17;
constexpr int16_t Controller_Number = 7;
constexpr double Wait_Scale = 0.05;

class ModbusAnswerFaultTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Clear_Object_Index();
    Is_Active = 1;
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    Settings.ip_timeout = 100;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.In_Use = 1;
    ch.Baud_Index = 8;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = Controller_Number;
    c.In_Use = 1;
    c.Link_Addr = Unit_Id;
    Comm_Timeouts_Table.Read_Interval[8] = 50;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 200;
  }
  void TearDown() override {
    thread.reset();
    if (slave) slave->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  int32_t Add(TObjectType type, int32_t address, float min = 0, float max = 0) {
    TObjectRec o;
    o.Id = 1000 + Object_Count;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Mod_To_Iec;
    o.Source_Controller = Controller_Number;
    o.Source_Address = address;
    o.Scale_Min = min;
    o.Scale_Max = max;
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }
  bool Valid(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Valid != 0;
  }

  // The slave on the carrier, the channel on the matching protocol, and
  // the master opened but not started.
  void Open(Modbus_Carrier carrier, int16_t variant) {
    TChannelRec& ch = Channels[1];
    ch.Controllers[1].Prot_Ver = variant;
    if (carrier == Modbus_Carrier::Rtu) {
      ASSERT_TRUE(pty.Ok());
      slave = std::make_unique<Scripted_Modbus_Slave>(carrier, Unit_Id, pty.Master_Fd());
      ch.Protocol = TChannelProtocol::Modbus;
      ch.Port = 7;
      platform::Map_Serial_Port(7, pty.Slave_Path());
    } else {
      slave = std::make_unique<Scripted_Modbus_Slave>(carrier, Unit_Id);
      ch.Protocol = TChannelProtocol::Modbus_Tcp;
      ch.Phone = "127.0.0.1";
      ch.Port = slave->Port();
    }
    slave->Start();
    Build_Object_Index();
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = Wait_Scale;
    thread = std::make_unique<comm_MODB_acq>(1, s);
    thread->Open_Port();
  }
  // Runs the steps until the one given is next (at most 30 steps).
  bool Run_Until(int32_t step) {
    for (int i = 0; i < 30; ++i) {
      if (thread->Step() == step) return true;
      thread->Run_Step();
    }
    return thread->Step() == step;
  }

  // Wednesday 6.3.2024 10:20:30.456
  platform::FakeClock clock{{2024, 3, 3, 6, 10, 20, 30, 456}};
  testing_support::PtyPair pty;
  platform::Queued_Gui_Invoker gui;  // the master logs nothing while it runs
  Image_Status_Marks marks;
  std::unique_ptr<Scripted_Modbus_Slave> slave;
  std::unique_ptr<comm_MODB_acq> thread;
};

struct Answer_Fault_Case {
  const char* Name;
  Modbus_Carrier Carrier;
  Modbus_Spoil Spoil;
  std::chrono::milliseconds Good_After;  // the good answer after the stale ones
  modbus::Answer_Fault Fault;            // what the master makes of it
  std::chrono::milliseconds Pause;       // the least the exchange takes (unscaled)
};

class ModbusAnswerFaults : public ModbusAnswerFaultTest, public testing::WithParamInterface<Answer_Fault_Case> {};

// A spoilt answer fails the exchange, counts towards the controller's
// failure and stores nothing; a sound one (also after one stale Modbus TCP
// answer, whose successor may take ten times the time-out) stores the value.
TEST_P(ModbusAnswerFaults, FailTheExchangeAndStoreNothing) {
  const Answer_Fault_Case& c = GetParam();
  const int32_t n = Add(TObjectType::AI, 1, 0, 500);
  Open(c.Carrier, 4);
  slave->Set_Register(0, 100);
  slave->Spoil_Next(c.Spoil, 0ms, c.Good_After);
  ASSERT_TRUE(Run_Until(5));  // the read request is out
  const auto t0 = Clock::now();
  thread->Run_Step();
  const auto took = Clock::now() - t0;
  EXPECT_EQ(thread->Last_Fault(), c.Fault) << modbus::Fault_Text(thread->Last_Fault());
  const bool good = c.Fault == modbus::Answer_Fault::None;
  EXPECT_EQ(thread->Failed_Exchanges_Of(1), good ? 0 : 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), good ? State_In_Contact : State_Link_Down);
  EXPECT_GE(took, std::chrono::duration_cast<std::chrono::nanoseconds>(c.Pause * Wait_Scale));
  if (!good) EXPECT_FALSE(Valid(n)) << "a spoilt answer stores nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModbusAnswerFaults,
    testing::Values(
        Answer_Fault_Case{"rtu_sound", Modbus_Carrier::Rtu, Modbus_Spoil::None, 0ms, modbus::Answer_Fault::None, 0ms},
        // Another slave answers on the line: it is let finish, 2 s and 0.5 s.
        Answer_Fault_Case{"rtu_foreign_address", Modbus_Carrier::Rtu, Modbus_Spoil::Foreign_Address, 0ms,
                          modbus::Answer_Fault::Foreign_Address, 2500ms},
        Answer_Fault_Case{"rtu_bad_crc", Modbus_Carrier::Rtu, Modbus_Spoil::Bad_Crc, 0ms, modbus::Answer_Fault::Bad_Crc, 0ms},
        Answer_Fault_Case{"rtu_short_byte_count", Modbus_Carrier::Rtu, Modbus_Spoil::Short_Byte_Count, 0ms,
                          modbus::Answer_Fault::Bad_Byte_Count, 0ms},
        Answer_Fault_Case{"rtu_byte_count_255", Modbus_Carrier::Rtu, Modbus_Spoil::Byte_Count_255, 0ms,
                          modbus::Answer_Fault::Bad_Byte_Count, 0ms},
        Answer_Fault_Case{"rtu_exception", Modbus_Carrier::Rtu, Modbus_Spoil::Exception, 0ms,
                          modbus::Answer_Fault::Exception, 0ms},
        Answer_Fault_Case{"tcp_sound", Modbus_Carrier::Tcp, Modbus_Spoil::None, 0ms, modbus::Answer_Fault::None, 0ms},
        Answer_Fault_Case{"tcp_stale_once", Modbus_Carrier::Tcp, Modbus_Spoil::Stale_Once, 0ms,
                          modbus::Answer_Fault::None, 0ms},
        // The re-read after a stale answer waits ten times the time-out.
        Answer_Fault_Case{"tcp_stale_once_then_slow", Modbus_Carrier::Tcp, Modbus_Spoil::Stale_Once, 300ms,
                          modbus::Answer_Fault::None, 0ms},
        Answer_Fault_Case{"tcp_stale_twice", Modbus_Carrier::Tcp, Modbus_Spoil::Stale_Twice, 0ms,
                          modbus::Answer_Fault::Stale_Transaction, 0ms},
        Answer_Fault_Case{"tcp_foreign_unit", Modbus_Carrier::Tcp, Modbus_Spoil::Foreign_Address, 0ms,
                          modbus::Answer_Fault::Foreign_Address, 0ms},
        Answer_Fault_Case{"tcp_byte_count_255", Modbus_Carrier::Tcp, Modbus_Spoil::Byte_Count_255, 0ms,
                          modbus::Answer_Fault::Bad_Byte_Count, 0ms},
        Answer_Fault_Case{"tcp_mbap_length_255", Modbus_Carrier::Tcp, Modbus_Spoil::Mbap_Length_255, 0ms,
                          modbus::Answer_Fault::Bad_Mbap_Length, 0ms},
        Answer_Fault_Case{"tcp_exception", Modbus_Carrier::Tcp, Modbus_Spoil::Exception, 0ms,
                          modbus::Answer_Fault::Exception, 0ms}),
    [](const testing::TestParamInfo<Answer_Fault_Case>& i) { return std::string(i.param.Name); });

// A meter's read answer that the minute change abandons is still on the
// line when the tariff write goes out; it must not be taken for the
// write's echo.
TEST_F(ModbusAnswerFaultTest, AnAnswerAbandonedByTheMinuteChangeIsNotTakenForTheNextEcho) {
  Add(TObjectType::AO_T, 40101);
  Open(Modbus_Carrier::Rtu, 101);
  ASSERT_TRUE(Run_Until(5));  // the first tariff round is over, the read is out
  ASSERT_TRUE(testing_support::Eventually([&] { return slave->Answers() >= 2; }));  // tariff echo, read answer
  const size_t before = slave->Requests().size();
  clock.Advance(60s);
  thread->Run_Step();  // the minute change: the tariff write, not the read's answer
  const auto requests = slave->Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests[before], (std::vector<uint8_t>{Unit_Id, 6, 0, 100, 0, 1}));
  EXPECT_EQ(thread->Last_Fault(), modbus::Answer_Fault::None) << modbus::Fault_Text(thread->Last_Fault());
  EXPECT_EQ(thread->Failed_Exchanges_Of(1), 0);
}

}  // namespace
}  // namespace conc
