// Two Modbus channels side by side, as a gateway runs them: a Modbus TCP
// channel to a working slave, and a dead RTU line whose thread re-opens
// its port after every failure. The working channel's answers must go
// into the image whole while the other thread re-opens (under
// ThreadSanitizer: without a race on anything the decoders read).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "modbus_step_fixture.h"
#include "concentrator/image/object_record.h"
#include "support/eventually.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

constexpr int16_t Dead_Controller = 8;
constexpr int32_t Registers = 24;  // variant 4 reads registers 1..24

class ModbusTwoChannels : public ModbusStepTest {
 protected:
  void SetUp() override {
    ModbusStepTest::SetUp();
    // Every failed exchange of the dead line fails its controller and
    // re-opens its port.
    Settings.allowed_comm_err = 1;
    Settings.error_count_for_reinit = 0;
    Settings.delay_before_reinit = 0;
    Comm_Timeouts_Table.Read_Interval[8] = 5;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 0;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 5;
    Channels[1].Controllers[1].Prot_Ver = 4;
    TChannelRec& dead = Set_Up_Modbus_Line(2, Unit_Id, Dead_Controller);
    dead.Protocol = TChannelProtocol::Modbus;
    dead.Port = 8;
    dead.Controllers[1].Prot_Ver = 4;
    // In address order, as the loader sorts them.
    for (int32_t a = 1; a <= Registers; ++a) {
      Add(TObjectType::AI, a, 0, 1000);
      Objects.push_back(Modbus_Object(TObjectType::AI, Dead_Controller, a, 0, 0, 1000));
      Object_Count = static_cast<int32_t>(Objects.size());
    }
  }
  void TearDown() override {
    dead_thread.reset();
    working_thread.reset();
    ModbusStepTest::TearDown();
  }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = Wait_Scale;
    return s;
  }
  // The working channel's objects hold `base` + their register number.
  bool Holds(double base) {
    auto lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      if (o.Source_Controller != Controller_Number) continue;
      if (!o.Valid || std::abs(o.Values[o.Slot] - (base + o.Source_Address) / 31430.0) > 1e-9) return false;
    }
    return true;
  }
  void Set_Registers(uint16_t base) {
    for (uint16_t a = 0; a < Registers; ++a) slave->Set_Register(a, static_cast<uint16_t>(base + a + 1));
  }

  std::shared_ptr<platform::Fake_Serial_Port> dead_line = std::make_shared<platform::Fake_Serial_Port>();
  std::unique_ptr<comm_MODB_acq> dead_thread;
  std::unique_ptr<comm_MODB_acq> working_thread;
  std::atomic<int> opens{0};
};

TEST_F(ModbusTwoChannels, ADeadLineReopeningBesideAWorkingChannelLeavesItsValuesWhole) {
  Serve(testing_support::Modbus_Carrier::Tcp);
  Set_Registers(1000);
  Build_Object_Index();
  Channel_Thread_Services s = Services();
  s.Open_Line = [this](const std::string&, platform::Open_Mode) {
    ++opens;
    return dead_line->Open();
  };
  dead_thread = std::make_unique<comm_MODB_acq>(2, std::move(s));
  working_thread = std::make_unique<comm_MODB_acq>(1, Services());
  dead_thread->Start();
  working_thread->Start();

  ASSERT_TRUE(testing_support::Eventually([&] { return Holds(1000); }, 20s));
  // Values keep coming (each step beyond the dead band) while the dead line
  // is opened again and again.
  for (uint16_t base : {3000, 5000, 7000}) {
    const int before = opens.load();
    Set_Registers(base);
    ASSERT_TRUE(testing_support::Eventually([&] { return Holds(base) && opens.load() > before + 2; }, 20s))
        << "opens " << opens.load();
  }
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);
  EXPECT_EQ(Channels[2].Controllers[1].State.load(), State_Failed);
}

}  // namespace
}  // namespace conc
