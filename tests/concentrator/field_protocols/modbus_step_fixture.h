#pragma once
// The Modbus master opened on a channel but not started: the tests run its
// steps one by one on their own thread, against a scripted slave on a
// pseudo-terminal or loopback, or on a fake serial port with modem lines.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "channels/wait_log.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/field_protocols/modbus_master.h"
#include "concentrator/image/object_index.h"
#include "platform/fake_serial_port.h"
#include "platform/gui_invoker.h"
#include "platform/serial_port_names.h"
#include "scripted_modbus_slave.h"
#include "support/pty_pair.h"

namespace conc {

// Channel `n` at 9600 bit/s with one in-use controller `number` at unit
// id `unit`.
inline TChannelRec& Set_Up_Modbus_Line(uint8_t n, uint8_t unit, int16_t number) {
  TChannelRec& ch = Channels[n];
  ch.Number = n;
  ch.In_Use = 1;
  ch.Baud_Index = 8;
  ch.Controller_Count = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Number = number;
  c.In_Use = 1;
  c.Link_Addr = unit;
  return ch;
}

// Channel 1 so; the third failed exchange fails the controller; TCP waits
// `ip_timeout_ms`, a serial read at most `read_total_ms` (plus 1 ms a
// byte).
inline void Set_Up_Modbus_Channel(uint8_t unit, int16_t number, uint32_t ip_timeout_ms, uint32_t read_total_ms) {
  Is_Active = 1;
  Settings.allowed_comm_err = 3;
  Settings.error_count_for_reinit = 1000;
  Settings.ip_timeout = static_cast<uint16_t>(ip_timeout_ms);
  Set_Up_Modbus_Line(1, unit, number);
  Comm_Timeouts_Table.Read_Interval[8] = 50;
  Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
  Comm_Timeouts_Table.Read_Total_Constant[8] = read_total_ms;
}

// An object of controller `number` routed from Modbus to IEC; its id
// follows the objects already there.
inline TObjectRec Modbus_Object(TObjectType type, int16_t number, int32_t address, int32_t qualifier, float min,
                                float max) {
  TObjectRec o;
  o.Id = 1000 + Object_Count;
  o.Object_Type = type;
  o.Routing = TRoutingCode::Mod_To_Iec;
  o.Source_Controller = number;
  o.Source_Address = address;
  o.Command_Qualifier = qualifier;
  o.Scale_Min = min;
  o.Scale_Max = max;
  return o;
}

class ModbusStepTest : public SettingsFolderTest {
 protected:
  static constexpr uint8_t Unit_Id = 17;
  static constexpr int16_t Controller_Number = 7;
  static constexpr double Wait_Scale = 0.05;

  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Clear_Object_Index();
    Set_Up_Modbus_Channel(Unit_Id, Controller_Number, 100, 200);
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
    Objects.push_back(Modbus_Object(type, Controller_Number, address, 0, min, max));
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }
  bool Valid(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Valid != 0;
  }

  // The slave on the carrier, the channel on the matching protocol, and
  // the master opened but not started.
  void Open(testing_support::Modbus_Carrier carrier, int16_t variant) {
    Channels[1].Controllers[1].Prot_Ver = variant;
    Serve(carrier);
    Open_Thread(Channel_Thread_Services{});
  }
  // The slave started on the carrier, channel 1 on the matching protocol.
  void Serve(testing_support::Modbus_Carrier carrier) {
    TChannelRec& ch = Channels[1];
    if (carrier == testing_support::Modbus_Carrier::Rtu) {
      ASSERT_TRUE(pty.Ok());
      slave = std::make_unique<testing_support::Scripted_Modbus_Slave>(carrier, Unit_Id, pty.Master_Fd());
      ch.Protocol = TChannelProtocol::Modbus;
      ch.Port = 7;
      platform::Map_Serial_Port(7, pty.Slave_Path());
    } else {
      slave = std::make_unique<testing_support::Scripted_Modbus_Slave>(carrier, Unit_Id);
      ch.Protocol = TChannelProtocol::Modbus_Tcp;
      ch.Phone = "127.0.0.1";
      ch.Port = slave->Port();
    }
    slave->Start();
  }
  // The channel on a fake serial port whose modem lines are `lines`.
  platform::Fake_Serial_Port& Open_Fake_Line(int16_t variant, double wait_scale) {
    TChannelRec& ch = Channels[1];
    ch.Controllers[1].Prot_Ver = variant;
    ch.Protocol = TChannelProtocol::Modbus;
    ch.Port = 7;
    fake_port = std::make_shared<platform::Fake_Serial_Port>(lines);
    Channel_Thread_Services s;
    s.Open_Line = [port = fake_port](const std::string&, platform::Open_Mode) { return port->Open(); };
    Open_Thread(std::move(s), wait_scale);
    return *fake_port;
  }
  void Open_Thread(Channel_Thread_Services s, double wait_scale = Wait_Scale) {
    Build_Object_Index();
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = wait_scale;
    waits.Attach(s);
    thread = std::make_unique<comm_MODB_acq>(1, std::move(s));
    thread->Open_Port();
    waits.Clear();
  }
  // Runs the steps until the one given is next (at most 30 steps).
  bool Run_Until(int32_t step) {
    for (int i = 0; i < 30; ++i) {
      if (thread->Step() == step) return true;
      thread->Run_Step();
    }
    return thread->Step() == step;
  }
  // Runs the steps until the slave has answered a poll and the next step
  // is a read request, where the master takes a command (at most 60
  // steps): a command is taken only for a device in contact.
  bool Run_Until_In_Contact() {
    for (int i = 0; i < 60; ++i) {
      if (Channels[1].Controllers[1].State.load() == State_In_Contact &&
          thread->Step() == static_cast<int32_t>(Modbus_Step::Poll_Request))
        return true;
      thread->Run_Step();
    }
    return false;
  }

  // Wednesday 6.3.2024 10:20:30.456
  platform::FakeClock clock{{2024, 3, 3, 6, 10, 20, 30, 456}};
  testing_support::PtyPair pty;
  std::shared_ptr<platform::Fake_Modem_Lines> lines = std::make_shared<platform::Fake_Modem_Lines>();
  std::shared_ptr<platform::Fake_Serial_Port> fake_port;
  platform::Queued_Gui_Invoker gui;  // the master logs nothing while it runs
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::Scripted_Modbus_Slave> slave;
  std::unique_ptr<comm_MODB_acq> thread;
  Wait_Log waits;  // the pauses of the master once it is open
};

}  // namespace conc
